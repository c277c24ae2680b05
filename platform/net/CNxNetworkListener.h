#pragma once
// The serving side of the install protocol: accepts sessions on a TCP
// address and on a local Unix-domain socket, and serves each session on a
// thread of its own by calling the session handler with it.
//
// At most maxSessions sessions are served at once; while that many are open,
// new connections wait in the system's queue and are taken as sessions end.
// Stop ends the serving cleanly: the listening sockets close at once (no new
// sessions), a session that waits for its next message ends, and a session
// in the middle of a message is served to the end of that message (its
// answer included) and then ends.
//
// The local socket is created with mode 0660, so that only the service's user
// and group may connect: they are trusted as operators of this Hubnode.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/CNxNetwork.h"

// Where and how the service listens. FromConfiguration reads them from the
// section "Network" of the configuration:
//
//   sTcpAddress      address of the TCP listener; default 127.0.0.1 (sessions
//                    are not encrypted); empty: no TCP listener
//   nTcpPort         its port; default 8410; 0 takes any free port
//   sLocalSocket     path of the local socket; default <run directory>/nxhub.sock;
//                    empty: no local socket
//   nMaxSessions     sessions served at once; default 128
//   nMaxFrameSize    largest frame in bytes; default 16777216
//   nReceiveTimeout  seconds a session waits for its next message, and again
//                    for the rest of a message that has begun; default 300
struct NXNetSettings {
    std::string tcpAddress = "127.0.0.1";
    unsigned tcpPort = 8410;
    std::string socketPath;
    unsigned maxSessions = 128;
    NXNetLimits limits;

    static NXNetSettings FromConfiguration();
};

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
    // Stops serving (see above) and returns when every session has ended.
    // May be called from any thread but a session's own, more than once.
    void Stop();

    // The TCP address as bound ("127.0.0.1:8410", the port chosen when 0 was
    // asked for); empty without a TCP listener.
    const std::string& GetTcpEndpoint() const { return m_tcpEndpoint; }
    unsigned GetTcpPort() const { return m_tcpPort; }
    // Path of the local socket; empty without one.
    const std::string& GetSocketPath() const { return m_settings.socketPath; }
    // Sessions being served now.
    std::size_t GetSessionCount() const;

private:
    struct Session;

    bool openTcp(std::string& error);
    bool openLocal(std::string& error);
    void closeListeners();
    void acceptLoop();
    void acceptOne(int listener, NXNetTransport transport);
    void serve(Session* session);
    // Joins the threads of sessions that have ended; with `all`, waits for
    // every session.
    void reap(bool all);

    NXNetSettings m_settings;
    SessionHandler m_handler;
    int m_tcpListener = -1;
    int m_localListener = -1;
    std::string m_tcpEndpoint;
    unsigned m_tcpPort = 0;
    dev_t m_socketDevice = 0; // the local socket file this listener made
    ino_t m_socketInode = 0;
    int m_stopSignal = -1;    // readable once Stop began; never drained
    int m_wake = -1;          // written when a session ends
    std::thread m_acceptThread;
    bool m_started = false;
    bool m_stopped = false;
    std::mutex m_stopLock;    // one Stop at a time

    mutable std::mutex m_lock; // guards the members below
    std::list<std::unique_ptr<Session>> m_sessions;
    std::size_t m_active = 0;
};
