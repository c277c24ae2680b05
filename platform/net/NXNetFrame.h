#pragma once
// Frames of the install protocol, and the results of the session calls.
//
// A frame is a fixed header of 16 bytes followed by its payload, the XML text
// of a message (or the raw bytes of a session-layer message). The header's
// numbers are unsigned and in network byte order:
//
//   offset  size  field
//   0       4     magic "NXIP"
//   4       2     protocol version, 1
//   6       2     flags; version 1 defines none, so they are 0
//   8       4     message type: the class id of the message the payload
//                 carries, or a session-layer type (disconnect, file upload)
//   12      4     payload length in bytes
//
// A frame is refused whole when its header is not of this form or when header
// and payload together are over the session's maximum frame size.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t NXNET_FRAME_HEADER_SIZE = 16;
inline constexpr std::uint32_t NXNET_FRAME_MAGIC = 0x4E584950; // "NXIP"
inline constexpr std::uint16_t NXNET_FRAME_VERSION = 1;

// Message types of the session layer itself: a peer ends its session politely
// with a disconnect message (answered by a disconnect message), and sends a
// file with a file-upload message.
inline constexpr std::uint32_t NXNET_MSG_TYPE_DISCONNECT = 0x9000102;
inline constexpr std::uint32_t NXNET_MSG_TYPE_FILE_UPLOAD = 0x9000308;
// Message types of the install protocol carried in frames: a client-setup
// request or response, and a server query or its answer.
inline constexpr std::uint32_t NXNET_MSG_TYPE_CLIENT_SETUP = 0x85fa552;
inline constexpr std::uint32_t NXNET_MSG_TYPE_SERVER_QUERY = 0x880efa5;

// Results of the session calls: 0 is success; every other value ends the
// session (see CNxNetwork).
enum NXNetResult : int {
    NXNET_OK = 0,
    NXNET_CLOSED = 1,         // the peer closed the session between two frames
    NXNET_STOPPED = 2,        // the listener is stopping: the session waited for a frame or its rest
    NXNET_TIMED_OUT = 3,      // nothing, or not all of a frame, came (or could be sent) in time
    NXNET_TRUNCATED = 4,      // the peer closed the session in the middle of a frame
    NXNET_OVERSIZED = 5,      // a frame over the maximum frame size
    NXNET_MALFORMED = 6,      // a header not of the form above, or a payload that is not a message of its type
    NXNET_REFUSED = 7,        // a message the session does not accept (a plain password where it is not allowed)
    NXNET_IO_ERROR = 8,       // the system failed a socket call
    NXNET_CONNECT_FAILED = 9, // no session could be opened to the peer
    NXNET_BAD_ARGUMENT = 10,  // the call cannot be made: no session, no message, a type out of range
    NXNET_BUSY = 11,          // a frame found no room in the frame budget in time
};

// The decoded header of a frame.
struct NXNetFrameHeader {
    std::uint32_t magic = NXNET_FRAME_MAGIC;
    std::uint16_t version = NXNET_FRAME_VERSION;
    std::uint16_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t length = 0;

    void encode(unsigned char (&bytes)[NXNET_FRAME_HEADER_SIZE]) const;
    static NXNetFrameHeader decode(const unsigned char (&bytes)[NXNET_FRAME_HEADER_SIZE]);

    // NXNET_OK when the header may be followed by its payload under
    // `maxFrameSize`; else NXNET_MALFORMED or NXNET_OVERSIZED, with the reason
    // in `why`.
    int check(std::size_t maxFrameSize, std::string& why) const;
};
