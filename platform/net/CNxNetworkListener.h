#pragma once
// The serving side of the install protocol: accepts sessions on a TCP
// address and on a local Unix-domain socket, and serves each session on a
// thread of its own by calling the session handler with it.
//
// TCP and the local socket have caps of their own, so that remote peers
// cannot take the operators' sessions: while the local socket has its cap of
// sessions open, its new connections wait in the system's queue and are taken
// as its sessions end (TCP: see below). A TCP connection from an address that
// has its cap of sessions open already is closed at once.
//
// A TCP session begins with its handshake (the peer's first byte and, over
// TLS, the whole TLS handshake), which has a short deadline of its own.
// Sessions in their handshake do not count against the TCP session cap: they
// have caps of their own, one per address (a connection beyond it is closed
// at once) and one for all addresses together, as large as the session cap.
// The listener keeps accepting while handshakes run: when the handshakes are
// at their cap, the oldest handshake of the address with the most gives way
// to the new connection. A session whose handshake is done takes its place
// under the session cap. When the cap is full, an idle session (one that
// waits for its next frame or out of a login's back-off, or has stalled in
// the middle of a frame or an upload: CNxNetwork::WaitsForPeer) of the
// address that holds the most sessions gives way to it, when that address
// holds at least two more than its own; where no address does, the session
// idle the longest, among those idle at least the first-frame time, whatever
// its address; where none is idle, a session whose frame has waited for
// room in the frame budget for the frame time-out (CNxNetwork::WaitsForRoom):
// of the address holding the most of the budget, the frame that has waited
// the longest (its wait ends at once, and its bytes go back to the budget);
// else it waits for a session to end, the peers of the addresses with the
// fewest sessions first. Sessions being served never give way. A give-way,
// with its reason, and the end of the session that gave way, are logged at
// the default level. Peers that keep every session busy (frames that keep
// the minimum rate, a request every few seconds) so hold the cap; the local
// socket stays open to the operators. Past its handshake a session has
// a short deadline for its first frame, and a frame once begun must keep
// arriving (CNxNetwork.h). Peers that open connections and then stall or
// send nothing therefore never keep the peers of other addresses out of the
// sessions. (A listener without a TLS context has no handshake: its sessions
// are served at once, and its new connections wait in the system's queue
// while the session cap is full.) Every per-address bound counts an IPv6
// peer by its network (NxNetAddressKey). Frames being read and decoded
// share a budget of bytes, taken as their bytes arrive, of which the frames
// of one TCP address hold at most a share (NXNetFrameBudget.h); a session
// whose frame waits for room there ends as soon as its peer leaves.
//
// Stop ends the serving cleanly: the listening sockets close at once (no new
// sessions), a session that waits for its next message or for the rest of a
// message ends at once, and a request being processed finishes (its answer
// included) before its session ends.
//
// The local socket is created with mode 0660 in a directory of its own, made
// with mode 0750 when missing, so that only the service's user and group may
// connect: they are trusted as operators of this Hubnode.
//
// TCP sessions are encrypted with TLS under the domain certificate (the
// settings' TLS context); a peer opens its session with a TLS handshake. A
// session in plain TCP (one that begins with a frame) is taken only when the
// configuration asks for it, and only from a loopback address; without a TLS
// context the TCP listener serves plain TCP only, and only on a loopback
// address.
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <unordered_map>

#include "platform/net/CNxNetwork.h"
#include "platform/net/NXNetFrameBudget.h"
#include "platform/net/NXNetTls.h"

// Named operation for the fault-injection hook: armed, a TCP peer counts as
// not on loopback (tests have no other address to connect from).
#define NXNET_OP_LOOPBACK_PEER "CNxNetworkListener::loopbackPeer"

// Where and how the service listens. FromConfiguration reads them from the
// section "Network" of the configuration:
//
//   sTcpAddress      address of the TCP listener; default 127.0.0.1; empty:
//                    no TCP listener
//   nTcpPort         its port; default 8410; 0 takes any free port
//   nPlainTcp        1: sessions in plain TCP are taken too, from loopback
//                    addresses only; default 0 (TCP sessions are encrypted)
//   sLocalSocket       path of the local socket; default
//                      <base directory>/socket/nxhub.sock (the directory is
//                      the socket's own: the service's group may enter it);
//                      empty: no local socket
//   nMaxTcpSessions    TCP sessions served at once; default 128
//   nMaxLocalSessions  local-socket sessions served at once; default 16
//   nMaxSessionsPerAddress  TCP sessions from one address; default 16
//   nMaxHandshakesPerAddress  TCP sessions from one address still in their
//                      handshake; default 8
//   nHandshakeTimeout  seconds a TCP peer has for its handshake, from its
//                      first byte to an encrypted session; default 10
//   nMaxFrameSize      largest frame in bytes; default 16777216
//   nFrameBudget       bytes of frames all sessions together may be reading
//                      and decoding; default 67108864 (four largest frames);
//                      at least twice the largest frame
//   nFrameBudgetPerAddress  bytes of the frame budget that the frames from one
//                      TCP address may hold; default 16777216 (a quarter of
//                      the budget); at least the largest frame
//   nIdleTimeout       seconds a session waits for its next message; default 60
//   nFirstFrameTimeout seconds a TCP session past its handshake waits for the
//                      first byte of its first message; default 10
//   nFrameTimeout      seconds a TCP peer has for a message from its first
//                      byte, beyond which it must keep arriving at
//                      nMinFrameRate, and that a message may go without a
//                      byte; default 10
//   nMinFrameRate      bytes a second at which a message must keep arriving
//                      after nFrameTimeout (each byte gives it 1/rate s
//                      more, up to nReceiveTimeout); default 16384; 0: none
//                      (nFrameTimeout bounds a message). A message, or an
//                      upload, whose average rate since it began is below
//                      it, or that had no byte for nFrameTimeout, has
//                      stalled: it may give way when the sessions are full
//   nIpv6PrefixLength  the leading bits of an IPv6 peer's address that its
//                      per-address bounds count it by; default 64
//   (not a setting) frames of TCP peers of at most smallFrameSize() bytes,
//                      header included (16 KiB, at most a sixteenth of the
//                      largest frame), take from room of their own beyond
//                      nFrameBudget: nMaxTcpSessions times that size
//   nReceiveTimeout    seconds a session waits for the rest of a message that
//                      has begun, at most; default 300
//   nMaxUploadSize     largest file in bytes that a client may upload;
//                      default 268435456
//   nMaxUploadTotalSize  largest total in bytes of the files under the
//                      upload directory, an upload included; default
//                      4294967296
struct NXNetSettings {
    // The default of each setting above, one constant each: the presets
    // below and FromConfiguration take them, and the host's key table shows
    // them (the limits' own are NXNetLimits's).
    static constexpr const char* kDefaultTcpAddress = "127.0.0.1";
    static constexpr unsigned kDefaultTcpPort = 8410;
    static constexpr bool kDefaultPlainTcp = false;
    // Below the base directory.
    static constexpr const char* kDefaultLocalSocket = "socket/nxhub.sock";
    static constexpr unsigned kDefaultMaxTcpSessions = 128;
    static constexpr unsigned kDefaultMaxLocalSessions = 16;
    static constexpr unsigned kDefaultMaxSessionsPerAddress = 16;
    static constexpr unsigned kDefaultMaxHandshakesPerAddress = 8;
    static constexpr unsigned kDefaultIpv6PrefixLength = 64;
    static constexpr std::size_t kDefaultFrameBudget = 64u << 20;
    static constexpr std::size_t kDefaultFrameBudgetPerAddress = 16u << 20;
    static constexpr std::chrono::seconds kDefaultIdleTimeout{60};
    static constexpr std::chrono::seconds kDefaultFirstFrameTimeout{10};
    static constexpr std::chrono::seconds kDefaultFrameTimeout{10};
    static constexpr std::size_t kDefaultMinFrameRate = 16384;
    // A small frame: a query, a short request.
    static constexpr std::size_t kSmallFrameSize = 16u << 10;

    std::string tcpAddress = kDefaultTcpAddress;
    unsigned tcpPort = kDefaultTcpPort;
    std::string socketPath;
    unsigned maxTcpSessions = kDefaultMaxTcpSessions;
    unsigned maxLocalSessions = kDefaultMaxLocalSessions;
    unsigned maxSessionsPerAddress = kDefaultMaxSessionsPerAddress;
    unsigned maxHandshakesPerAddress = kDefaultMaxHandshakesPerAddress;
    unsigned ipv6PrefixLength = kDefaultIpv6PrefixLength;
    std::size_t frameBudget = kDefaultFrameBudget;
    std::size_t frameBudgetPerAddress = kDefaultFrameBudgetPerAddress;
    NXNetLimits limits;
    bool plainTcp = kDefaultPlainTcp;
    // Whether this listener is the service's own (FromConfiguration): its TCP
    // endpoint is then one that connections to clients refuse
    // (NXNetOwnEndpoints.h). A listener that plays a client in tests is not.
    bool serviceEndpoint = false;
    // The serving side's TLS context (the domain certificate); not a setting
    // of the configuration: the host makes it.
    std::shared_ptr<const NXNetTlsContext> tls;

    static NXNetSettings FromConfiguration();

    // The largest frame that takes from the room kept for small frames:
    // kSmallFrameSize, or a sixteenth of the largest frame when that is
    // less (a small frame stays small beside the largest).
    std::size_t smallFrameSize() const { return std::min(kSmallFrameSize, limits.maxFrameSize / 16); }
};

// The key of NxNetAddressKey for a peer address written as text, as
// NXInstallNetwork::GetPeerAddress gives it ("192.0.2.1", "2001:db8::1"),
// with the configured IPv6 prefix length (nIpv6PrefixLength). The text itself
// when it is no address (empty for the local socket).
std::string NxNetPeerAddressKey(const std::string& address);

// "Network" nMaxAnswerSize: the largest message the service sends, to a
// session or in a push (NXNetLimits::maxAnswerSize).
std::size_t NxNetAnswerLimit();

class CNxNetworkListener {
public:
    // Called on the session's own thread; the session closes when it returns.
    using SessionHandler = std::function<void(CNxNetwork* session)>;

    CNxNetworkListener(NXNetSettings settings, SessionHandler handler);
    // Stops first when still serving.
    ~CNxNetworkListener();
    CNxNetworkListener(const CNxNetworkListener&) = delete;
    CNxNetworkListener& operator=(const CNxNetworkListener&) = delete;

    // Opens the listeners and starts serving. On failure nothing is left open
    // and `error` says in one line what failed. A listener starts once.
    bool Start(std::string& error);
    // The transport whose listener could not be opened by the last Start
    // (its address or path is in use, not allowed or not valid), so that the
    // caller can name the setting behind it; empty otherwise.
    std::optional<NXNetTransport> GetFailedTransport() const { return m_failedTransport; }
    // Stops serving (see above) and returns when every session has ended.
    // May be called from any thread but a session's own, more than once.
    void Stop();

    // The TCP address as bound ("127.0.0.1:8410", the port chosen when 0 was
    // asked for); empty without a TCP listener.
    const std::string& GetTcpEndpoint() const { return m_tcpEndpoint; }
    unsigned GetTcpPort() const { return m_tcpPort; }
    // Path of the local socket; empty without one.
    const std::string& GetSocketPath() const { return m_settings.socketPath; }
    // Sessions being served now, those in their handshake included.
    std::size_t GetSessionCount() const;
    // TCP sessions past their handshake that wait for their peer now (idle,
    // or stalled in a frame: CNxNetwork::WaitsForPeer).
    std::size_t GetSessionsWaitingForPeer() const;
    // TCP sessions whose frame has waited for room in the frame budget long
    // enough to give way now (CNxNetwork::WaitsForRoom).
    std::size_t GetSessionsWaitingForRoom() const;
    // Bytes of the frame budget taken now.
    std::size_t GetFrameBytesInUse() const { return m_budget ? m_budget->inUse() : 0; }

private:
    struct Session;

    bool openTcp(std::string& error);
    bool openLocal(std::string& error);
    void closeListeners();
    void acceptLoop();
    void acceptOne(int listener, NXNetTransport transport);
    void serve(Session* session);
    // Counts a session in (or out of) its transport's and its address's
    // caps, or out of the caps of handshakes when it is still in its
    // handshake; called with m_lock held.
    void count(const Session& session, bool in);
    // Moves a TCP session whose handshake has ended from the caps of
    // handshakes to the session cap, waiting for room under it when
    // `admitted`; false when the service stopped or the session gave way
    // meanwhile.
    bool endHandshake(Session& session, bool admitted);
    // Whether `session`, waiting for room under the session cap, is among
    // the first `room` in line; called with m_lock held.
    bool inLine(const Session& session, std::size_t room) const;
    // Makes an idle session give way to `waiting` (see above); null when
    // none may. Called with m_lock held.
    Session* makeRoomFor(Session& waiting);
    // Makes the oldest handshake of the address with the most give way to a
    // new connection; called with m_lock held.
    void giveWayToNewHandshake(const std::string& newAddress);
    // Sessions past their handshake from the address `address`; called
    // with m_lock held.
    unsigned activeFrom(const std::string& address) const;
    // Joins the threads of sessions that have ended; with `all`, waits for
    // every session.
    void reap(bool all);

    NXNetSettings m_settings;
    SessionHandler m_handler;
    // Made by Start; outlives every session (they are reaped before it goes).
    std::unique_ptr<NXNetFrameBudget> m_budget;
    int m_tcpListener = -1;
    int m_localListener = -1;
    std::string m_tcpEndpoint;
    std::optional<NXNetTransport> m_failedTransport;
    unsigned m_tcpPort = 0;
    sockaddr_storage m_tcpBound{}; // the TCP listener's endpoint, as bound
    socklen_t m_tcpBoundLength = 0;
    dev_t m_socketDevice = 0; // the local socket file this listener made
    ino_t m_socketInode = 0;
    int m_stopSignal = -1; // readable once Stop began; never drained
    int m_wake = -1;       // written when a session ends
    std::thread m_acceptThread;
    bool m_started = false;
    bool m_stopped = false;
    std::mutex m_stopLock; // one Stop at a time

    mutable std::mutex m_lock; // guards the members below
    std::list<std::unique_ptr<Session>> m_sessions;
    std::size_t m_activeTcp = 0;          // TCP sessions past their handshake
    std::size_t m_handshakes = 0;         // TCP sessions in their handshake, but those that gave way
    std::list<Session*> m_waitingForRoom; // TCP sessions past their handshake, in the order they came
    std::size_t m_activeLocal = 0;
    bool m_stopping = false;
    bool m_capLogged = false;          // the session cap is full, and a line said so
    std::condition_variable m_tcpRoom; // a TCP session ended, or a stop began
    struct AddressCount {
        unsigned sessions = 0;      // its handshakes included
        unsigned active = 0;        // past their handshake
        unsigned handshakes = 0;    // but those that gave way
        bool refusalLogged = false; // since it last dropped below the cap
    };
    std::unordered_map<std::string, AddressCount> m_perAddress;
};
