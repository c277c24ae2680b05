#pragma once
// One session of the install protocol: a connected stream socket, over TCP or
// over the local Unix-domain socket, that carries frames (NXNetFrame.h).
//
// A session is either accepted (served by CNxNetworkListener: the Hubnode's
// side) or connected (opened with ConnectTcp, ConnectTls or ConnectLocal: a
// client's side). Its origin follows from its transport: remote peer over
// TCP, local peer over the local socket. A TCP session may be encrypted with
// TLS (NXNetTls.h): an accepted one when the peer opens it with a TLS
// handshake (Negotiate), a connected one opened with ConnectTls.
//
// Every wait is bounded by the session's time-out, and the first failure ends
// the session: the socket is shut down, the failure is logged (accepted
// sessions) and kept (GetLastError, GetLastErrorText), and every later call
// fails with it at once. A session is used by one thread at a time.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/CZuError.h"
#include "platform/message/CNMessageBase.h"
#include "platform/net/NXNetFrame.h"
#include "platform/net/NXNetFrameBudget.h"

typedef struct ssl_st SSL;
class NXNetTlsContext;

enum class NXNetTransport : std::uint8_t {
    Tcp,
    Local,
};

// Limits of a session.
struct NXNetLimits {
    // The presets below that are settings of the listener ("Network"
    // nMaxFrameSize, nReceiveTimeout, nHandshakeTimeout, nMaxUploadSize and
    // nMaxUploadTotalSize): the host's key table shows these same constants.
    static constexpr std::size_t kDefaultMaxFrameSize = 16u << 20;
    static constexpr std::chrono::seconds kDefaultTimeout{300};
    static constexpr std::chrono::seconds kDefaultHandshakeTimeout{10};
    static constexpr std::uint64_t kDefaultMaxUploadSize = 256u << 20;
    static constexpr std::uint64_t kDefaultMaxUploadTotalSize = std::uint64_t{4} << 30;
    // "Network" nMaxAnswerSize: the largest message the service sends (an
    // answer on a session, a response it pushes). It fits the full client
    // list of a domain of 100,000 clients with a few packages each (about
    // 47 MB) twice over.
    static constexpr std::size_t kDefaultMaxAnswerSize = 128u << 20;

    // Largest frame, header included, that is received. The XML codec's
    // size limit on what peers send is the same number.
    std::size_t maxFrameSize = kDefaultMaxFrameSize;
    // Largest frame, header included, that is sent: the bound of an answer,
    // which is the service's own text and not bounded by what it reads.
    std::size_t maxAnswerSize = kDefaultMaxAnswerSize;
    // Longest wait for the rest of a frame once its first byte has come;
    // also the longest wait while a frame is sent and while a connection is
    // opened.
    std::chrono::milliseconds timeout{kDefaultTimeout};
    // Longest wait for the first byte of the next frame, while the session
    // is idle between messages; zero: the time-out above.
    std::chrono::milliseconds idleTimeout{0};
    // Longest wait, on the serving side, for a TCP peer to open its session:
    // its first byte and the whole TLS handshake (Negotiate).
    std::chrono::milliseconds handshakeTimeout{kDefaultHandshakeTimeout};
    // Longest wait, on the serving side, for the first byte of a session's
    // first frame, once its handshake is done; zero: the idle wait. A peer
    // that opens a session and sends nothing gives it back soon.
    std::chrono::milliseconds firstFrameTimeout{0};
    // On the serving side, the time a frame has from its first byte, beyond
    // which its bytes must keep arriving at `minFrameRate` bytes a second:
    // each byte that came gives the frame 1/minFrameRate s more, never
    // beyond the time-out above; nor may a frame go this long without a
    // byte. The frame's waits for room in the frame budget do not count.
    // Zero: the time-out alone bounds a frame.
    std::chrono::milliseconds frameTimeout{0};
    std::size_t minFrameRate = 0;
    // Largest file that a peer may upload on the session (PutFileResponse).
    std::uint64_t maxUploadSize = kDefaultMaxUploadSize;
    // Largest total in bytes of the files under the directory that uploads
    // land in, the file being uploaded included (PutFileResponse).
    std::uint64_t maxUploadTotalSize = kDefaultMaxUploadTotalSize;

    std::chrono::milliseconds idle() const { return idleTimeout > idleTimeout.zero() ? idleTimeout : timeout; }
};

class CNxNetwork {
public:
    // Takes over `socket`, a connected stream socket (made non-blocking here).
    // `stopSignal`, when not -1, is a descriptor that becomes readable when
    // the session should end as soon as it waits for bytes of a frame; it
    // stays owned by the caller and must outlive the session. `budget`, when
    // given, is the frame budget (NXNetFrameBudget.h) that the bytes of every
    // received frame are taken from, as they arrive; it must outlive the
    // session too. `address` is the TCP peer's address without its port, whose
    // share of the budget the session's frames take.
    CNxNetwork(int socket, NXNetTransport transport, bool accepted, std::string peerName, NXNetLimits limits,
               int stopSignal = -1, NXNetFrameBudget* budget = nullptr, std::string address = {});
    ~CNxNetwork();
    CNxNetwork(const CNxNetwork&) = delete;
    CNxNetwork& operator=(const CNxNetwork&) = delete;

    // Opens a session to `host`:`port` (a name or a numeric address) within
    // the limits' time-out. Null on failure, with one line in `error`.
    static std::unique_ptr<CNxNetwork> ConnectTcp(const std::string& host, unsigned port, const NXNetLimits& limits,
                                                  std::string& error);
    // Opens a session to `host`:`port` as ConnectTcp does and encrypts it
    // under `tls` (a client's context): the service must present a
    // certificate that an authority of the context signed and that names
    // `host`, the host name or the address as given. Null on failure (the
    // service unverified included), with one line in `error`.
    static std::unique_ptr<CNxNetwork> ConnectTls(const std::string& host, unsigned port, const NXNetLimits& limits,
                                                  const NXNetTlsContext& tls, std::string& error);
    // Opens a session to the local socket at `path`.
    static std::unique_ptr<CNxNetwork> ConnectLocal(const std::string& path, const NXNetLimits& limits,
                                                    std::string& error);

    // Encrypts a session this side opened over TCP (before its first frame)
    // under `tls` (a client's context), as ConnectTls does: the peer must
    // present a certificate that an authority of the context signed and that
    // names `host`. The handshake is awaited within the time-out; the stop
    // signal ends the wait. NXNET_OK, or the session fails.
    int StartClientTls(const NXNetTlsContext& tls, const std::string& host);

    // Serving side of an accepted TCP session, before its first frame: the
    // peer's first byte tells how it speaks. The beginning of a frame is
    // plain TCP, taken only when `plainRefusal` is empty (else the session
    // ends with NXNET_REFUSED and that reason); anything else is taken as a
    // TLS handshake, answered under `tls` (a serving side's context; without
    // one every session is plain TCP). The first byte and the whole handshake
    // are awaited within the handshake time-out, so that a peer that opens a
    // connection and then stalls gives it back soon. NXNET_OK when the
    // session goes on.
    int Negotiate(const NXNetTlsContext* tls, const std::string& plainRefusal);

    NXNetTransport GetTransport() const { return m_transport; }
    // Whether the session is encrypted with TLS.
    bool IsEncrypted() const { return m_tls != nullptr; }
    // Whether what the session carries is out of others' reach: the local
    // socket, or an encrypted TCP session.
    bool IsConfidential() const { return m_transport == NXNetTransport::Local || m_tls != nullptr; }
    CNMessageOrigin GetOrigin() const;
    bool IsAccepted() const { return m_accepted; }
    // The peer, for logs and messages: "192.0.2.1:40312", "[::1]:40312",
    // "local socket pid 4711 uid 1000".
    const std::string& GetPeerName() const { return m_peerName; }
    const NXNetLimits& GetLimits() const { return m_limits; }

    // Waits for the next frame and gives its type and payload. NXNET_CLOSED
    // when the peer closed the session between frames, NXNET_STOPPED when the
    // stop signal came while the session waited for a frame or for the rest
    // of one; a frame that has begun is received whole or the session fails.
    // The frame's bytes are taken from the frame budget as they arrive (the
    // payload's buffer grows with them too, never to the announced size at
    // once); a frame that finds no room within the time-out ends the session
    // with NXNET_BUSY. The bytes stay taken until EndFrame or the next
    // ReceiveFrame.
    int ReceiveFrame(std::uint32_t& type, std::string& payload);
    // Gives the last received frame's bytes back to the frame budget: the
    // caller is done decoding it.
    void EndFrame();
    // Sends one frame, waiting at most `timeout` (the limits' time-out when
    // zero) for the peer to take it.
    int SendFrame(std::uint32_t type, std::string_view payload,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

    // Answers a disconnect message with a disconnect message, waiting at most
    // `timeoutSeconds` for the peer to take it; `disconnected` tells whether
    // the answer went out. The session stays open: the peer ends it.
    CZuError ReplyDisconnect(int timeoutSeconds, bool& disconnected);

    // ---- File uploads (NXNetFileTransfer.h)
    // Serving side: answers the file-upload message whose record is
    // `request` (an nxsFilexferRequest with the destination filled in) and,
    // when `accept` is set and the file may be stored, receives the file.
    // `clientName` (may be null) names the serving side in the log;
    // `timeoutSeconds` above 0 bounds each wait instead of the session's
    // time-out. `received` tells whether the file was stored. An error
    // result when the file was refused (the peer has been told why; the
    // session goes on) or the session failed. Without `accept`, the peer is
    // told `refusal` (when given) as the reason. `storedName`, when given,
    // gets the name the file was stored under in the destination.
    CZuError PutFileResponse(bool accept, void* request, const char* clientName, int timeoutSeconds, bool& received,
                             const char* refusal = nullptr, std::string* storedName = nullptr);
    // Peer side: uploads the file at `localPath` under the name `remoteName`,
    // presenting `credential` (the XML text of a KelFileUploadRequest; none
    // when empty). NXNET_OK with the name the file was stored under;
    // NXNET_REFUSED with the serving side's reason in `error` (the session
    // goes on); any other NXNetResult with `error` telling what failed.
    int SendFile(const std::string& localPath, const std::string& remoteName, std::string& storedName,
                 std::string& error, std::string_view credential = {});

    // Ends the session with `result` (not NXNET_OK): logs `why` on an
    // accepted session, keeps both for later calls and shuts the socket down.
    // A session that has ended keeps its first failure.
    int Fail(int result, const std::string& why);

    // ---- Giving way (serving side; may be called from any thread)
    // Whether the session waits for its peer: for the first byte of its next
    // frame, or out of a login's back-off (idle), or in the middle of a frame
    // or an upload that has stalled: no byte has come for the frame time-out
    // (the receive time-out without one), or its average rate since it
    // began is below the minimum frame rate. `since` tells from when it has
    // waited (the last byte, for a frame).
    bool WaitsForPeer(std::chrono::steady_clock::time_point& since) const;
    // Whether a frame of the session has waited for room in the frame budget
    // for the frame time-out (the receive time-out without one); `since`
    // tells from when it has waited.
    bool WaitsForRoom(std::chrono::steady_clock::time_point& since) const;
    // Ends the session, when it waits for its peer or for room as the two
    // above tell (or whatever it does, with `always`: a connection in its
    // handshake), so that another peer may take its place: its socket is
    // shut down, a wait for room ends at once (whether or not it still
    // watches its peer), and its own thread ends it with NXNET_BUSY, giving
    // its frame's bytes back to the budget. False when it waits for neither
    // or gave way already.
    bool GiveWay(bool always = false);

    // ---- Waits of a request being served (serving side)
    // An event descriptor that wakes AwaitWhileServing (made on first use;
    // -1 when none can be made). Whoever the request waits for writes to it.
    int WakeDescriptor();
    // Waits, while a request of the session is being served, until the wake
    // descriptor is readable or `deadline` passes, watching the peer
    // meanwhile. With `idle` the session waits for nothing of the service
    // (a login waiting out a back-off): it counts as idle for giving way
    // meanwhile. NXNET_OK when woken or at the deadline; else the session
    // has ended: NXNET_CLOSED when the peer left, NXNET_STOPPED when the
    // service stops, NXNET_BUSY when it gave way.
    int AwaitWhileServing(std::chrono::steady_clock::time_point deadline, bool idle);

    // NXNET_OK while the session lasts; else the failure that ended it.
    int GetLastError() const { return m_lastError; }
    const std::string& GetLastErrorText() const { return m_lastErrorText; }

private:
    enum class Wait { Read, Write };
    // Encrypts the session under `tls` with a handshake by `deadline`; a
    // client checks the certificate against `host`. NXNET_OK, or the
    // session fails.
    int startTls(const NXNetTlsContext& tls, const std::string& host, std::chrono::steady_clock::time_point deadline);
    // Reads up to `size` bytes (of the TLS stream on an encrypted session):
    // the count; 0 when the peer closed; -1 with errno (EAGAIN: nothing yet).
    ssize_t readSome(char* into, std::size_t size);
    // Sends up to `size` bytes: the count; -1 with errno (EAGAIN: the peer
    // takes nothing now).
    ssize_t writeSome(const char* from, std::size_t size);
    // The result of a TLS call in the terms of readSome and writeSome.
    ssize_t tlsResult(int result);
    // The direction a wait of the session takes: a TLS call may need to send
    // while it reads, and to read while it sends.
    Wait pending(Wait wanted) const;
    // The text of errno `error`, or of the TLS failure that set it.
    std::string ioErrorText(int error) const;
    // Waits until the socket is ready for `wait` or the deadline passes; with
    // `stoppable` the stop signal ends the wait too. NXNET_OK when ready.
    int waitFor(Wait wait, std::chrono::steady_clock::time_point deadline, bool stoppable);
    // Reads exactly `size` bytes into `into` (continuing after `frameDone`
    // bytes of a frame already read).
    int readFrameBytes(char* into, std::size_t size, std::size_t frameDone, std::size_t frameSize,
                       std::chrono::steady_clock::time_point deadline);
    // Waits until bytes of a frame (after `frameDone` of them) can be read;
    // `available` tells how many have come (at least 1).
    int awaitFrameBytes(std::size_t& available, std::size_t frameDone, std::size_t frameSize,
                        std::chrono::steady_clock::time_point deadline);
    // After a read that gave `n` bytes (0: the peer closed; negative: errno
    // tells), fails the session or waits for more: NXNET_OK when the read
    // should be tried again.
    int noFrameBytes(ssize_t n, std::size_t done, std::size_t frameSize,
                     std::chrono::steady_clock::time_point deadline);
    // Takes up to `wanted` bytes of a frame from the frame budget (all of
    // them without a budget); `taken` tells how many.
    int takeFrameBytes(std::size_t wanted, std::size_t& taken, std::size_t frameDone, std::size_t frameSize,
                       std::chrono::steady_clock::time_point deadline);
    bool stopSignalled() const;
    // The latest moment by which a frame that began at m_frameStart must
    // have come whole, after `done` of its bytes came.
    std::chrono::steady_clock::time_point frameDeadline(std::size_t done) const;
    // Waits, for the frame budget, until room may have come (the budget's
    // signal), the deadline passes or the stop signal comes; false when the
    // wait should end: the service stops, or the peer left and the frame
    // cannot come whole (m_roomWaitEnd tells which).
    bool awaitRoom(std::chrono::steady_clock::time_point deadline, std::size_t frameDone, std::size_t frameSize);
    // Tells the listener what the session does (an activity below); false
    // when it gave way already.
    bool setActivity(int activity);
    // A frame, or an upload, begins: its rate counts from now.
    void beginProgress();
    // How long a frame may go without a byte, or wait for room, before it
    // may give way: the frame time-out, else the receive time-out.
    std::chrono::milliseconds silence() const;

    int m_socket;
    SSL* m_tls = nullptr;         // the TLS connection of an encrypted session
    bool m_tlsWantsRead = false;  // the last TLS call waits to read
    bool m_tlsWantsWrite = false; // the last TLS call waits to send
    std::string m_tlsFailure;     // the last TLS failure's text
    NXNetTransport m_transport;
    bool m_accepted;
    std::string m_peerName;
    NXNetLimits m_limits;
    int m_stopSignal;
    NXNetFrameBudget* m_budget;
    std::string m_budgetAddress;     // the key of the share: empty for the local socket
    NXNetFrameBudget::Frame m_frame; // the frame being read, in the frame budget
    std::size_t m_heldBytes = 0;     // of the frame being read, taken from the frame budget
    bool m_waitLogged = false;       // for the frame being read
    // The frame being read: its first byte came at m_frameStart; the rate
    // at which it must arrive counts from m_frameBegin, which its waits for
    // room in the frame budget move on.
    std::chrono::steady_clock::time_point m_frameStart;
    std::chrono::steady_clock::time_point m_frameBegin;
    std::chrono::milliseconds m_idleWait{0}; // of the current wait for a frame's first byte
    bool m_framesBegun = false;              // a frame's first byte came on this session
    int m_roomWake = -1;                     // the frame budget's signal to this session (eventfd)
    bool m_peerSentAll = false;              // while waiting for room: the peer has finished sending
    int m_roomWaitEnd = NXNET_OK;            // why the last wait for room was given up
    // What the session does, for the listener: its thread sets it; another
    // thread may end a wait for the peer (GiveWay).
    static constexpr int kBusy = 0;         // a handshake, a request being served
    static constexpr int kIdle = 1;         // waits for the first byte of a frame
    static constexpr int kInFrame = 2;      // waits for the rest of a frame, or for the next chunk of a file
    static constexpr int kGaveWay = 3;      // another peer took its place: it ends
    static constexpr int kAwaitingRoom = 4; // a frame waits for room in the frame budget
    // Set during a file upload: a wait for the next chunk is a wait in the
    // middle of the transfer, not an idle one, and the upload's rate counts
    // over all its chunks (PutFileResponse begins it).
    bool m_inTransfer = false;
    std::atomic<int> m_activity{kBusy};
    // When the activity began; in a frame, when its last byte came; waiting
    // for room, when the wait began (its wake-ups do not move it).
    std::atomic<std::chrono::steady_clock::rep> m_activitySince{0};
    // The frame or upload being received: when it began (its waits for room
    // in the frame budget left out) and the bytes that came since.
    std::atomic<std::chrono::steady_clock::rep> m_progressBegin{0};
    std::atomic<std::size_t> m_progressBytes{0};
    std::atomic<int> m_gaveWayLevel{1}; // the log level of the end of a session that gave way
    int m_lastError = NXNET_OK;
    std::string m_lastErrorText;
};
