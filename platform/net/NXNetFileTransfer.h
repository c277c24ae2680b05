#pragma once
// File uploads of the install protocol.
//
// A peer uploads a file in three steps on its session:
//   1. it sends a file-upload frame (NXNET_MSG_TYPE_FILE_UPLOAD) whose
//      payload is one nxsFilexferRequest record: the file's name and size,
//      followed by what the peer presents to be let upload (its credential,
//      see below) when the record says it has one;
//   2. the serving side answers with a file-reply frame: READY, or REFUSED
//      with the reason (the session goes on);
//   3. after READY the peer sends the file's bytes in file-data frames
//      (NXNET_MSG_TYPE_FILE_DATA), exactly the announced size in all, and the
//      serving side answers with STORED and the name the file was stored
//      under, or REFUSED with the reason.
//
// The credential is the XML text of an NXInstallManager_KelFileUploadRequest
// (a client's name with the password the Hubnode gave it, or a user's
// login); the record gives its size. The session layer only carries it:
// whoever serves the upload decides what a peer must present.
//
// The file lands in the destination directory that the serving side writes
// into the record, by the base name of the given name (the part after the
// last "/" or "\"); a base name that is empty, "..", or begins with a dot is
// refused. An existing file is never overwritten: the file is stored as
// "<name>.1", "<name>.2", ... instead, and the reply names the stored name.
// The bytes are written to a private temporary file first, so that a file
// appears under its name whole or not at all.
//
// The destination directory has a total cap (NXNetLimits): a file is taken
// only while the regular files under the directory, the files being
// uploaded into it in this process and the new file together stay within
// it. This is checked when the file is announced (nothing is sent beyond
// the cap) and again just before the file is stored (files may have come
// meanwhile); a file refused then is removed, never left half-written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/NXNetFrame.h"

// Session-layer frames of a file upload besides NXNET_MSG_TYPE_FILE_UPLOAD.
inline constexpr std::uint32_t NXNET_MSG_TYPE_FILE_DATA = 0x9000309;
inline constexpr std::uint32_t NXNET_MSG_TYPE_FILE_REPLY = 0x900030a;
// A file asked for on a session the Hubnode opened to a client: the payload
// is the name of the file asked for. The client answers by uploading it on
// the same session, in the three steps above, the Hubnode serving the upload
// (NXInstallNetwork::ReceiveFile).
inline constexpr std::uint32_t NXNET_MSG_TYPE_FILE_REQUEST = 0x900030b;

inline constexpr std::size_t NXS_FILEXFER_TEXT_SIZE = 1024;

// The record of one file transfer, as it travels in the file-upload frame.
// The texts are NUL-terminated within their field; the size is unsigned and
// in network byte order. The receiving side clears the destination and the
// reply mark of a received record: only the serving side sets them.
struct nxsFilexferRequest {
    char fileName[NXS_FILEXFER_TEXT_SIZE];    // offset 0: the file's name as the peer gives it
    char destination[NXS_FILEXFER_TEXT_SIZE]; // offset 1024: directory the file is stored in
    unsigned char fileSize[8];                // offset 2048: the file's size in bytes
    unsigned char credentialSize[8];          // offset 2056: bytes of the credential that follow the record
    std::int32_t replyMark;                   // offset 2064: set to 1 by the serving side before it replies
    unsigned char reserved2[12];              // offset 2068
};
static_assert(sizeof(nxsFilexferRequest) == 2080);

inline constexpr std::size_t NXS_FILEXFER_REQUEST_SIZE = sizeof(nxsFilexferRequest);

// Status of a file-reply frame: its payload is the status as 4 bytes in
// network byte order followed by a text (the stored name, or the reason of a
// refusal).
enum NXFileReplyStatus : std::uint32_t {
    NXS_FILEXFER_READY = 0,
    NXS_FILEXFER_STORED = 1,
    NXS_FILEXFER_REFUSED = 2,
};

// The size carried by a record.
std::uint64_t NXFilexferGetSize(const nxsFilexferRequest& request);
void NXFilexferSetSize(nxsFilexferRequest& request, std::uint64_t size);
// The size of the credential that follows a record.
std::uint64_t NXFilexferGetCredentialSize(const nxsFilexferRequest& request);
void NXFilexferSetCredentialSize(nxsFilexferRequest& request, std::uint64_t size);
// The credential that follows a record received by NXInstallNetwork (which
// has checked that the frame holds the record and exactly that many bytes
// after it); empty when the peer presented none.
std::string_view NXFilexferCredential(const nxsFilexferRequest& request);

// The name a file given as `given` is stored under (before a suffix for an
// existing file): true with `base`, or false with the reason in `why`. The
// base name must be valid UTF-8 without a control character, not hidden, and
// short enough for the file system with a suffix, so that a name is refused
// when the file is announced, before its bytes come.
bool NXNetUploadBaseName(const std::string& given, std::string& base, std::string& why);
