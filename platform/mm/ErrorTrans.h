#pragma once
// The message of the localized catalogue that describes a media-management
// error code, for the texts the install manager records for a client.

// Messages of the media-management errors (each has a catalogue text).
inline constexpr int NXMM_MSG_HOST_UNCHANGED = 0x40003a0;      // the host row is already as asked
inline constexpr int NXMM_MSG_NO_SUCH_MEDIA_AGENT = 0x40003a1; // no client or media agent of that name
inline constexpr int NXMM_MSG_DATABASE_ERROR = 0x40003a2;      // any other failure of the database

class ErrorTrans {
public:
    static int getEvEventErrorCodeID(int mediaManagementError);
};
