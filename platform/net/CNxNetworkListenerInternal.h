#pragma once
// What the parts of the listener share: a served session's record and the
// small helpers of its descriptors. Used by CNxNetworkListener*.cpp only.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/CNxNetworkListener.h"

struct CNxNetworkListener::Session {
    std::unique_ptr<CNxNetwork> network;
    std::thread thread;
    NXNetTransport transport = NXNetTransport::Tcp;
    std::string address;   // TCP: the peer's address, the key of its cap and of its share of the frame budget
    bool loopback = false; // TCP: the peer's address is a loopback address
    // Guarded by the listener's m_lock:
    bool handshaking = false;       // TCP: in its handshake (or waiting for room after it)
    bool handshakeReleased = false; // TCP: no longer counted among the handshakes (it gave way)
    bool gaveWay = false;           // TCP: another peer took its place
    Session* victim = nullptr;      // TCP, waiting for room: the session that gives way to it
    Session* evictedFor = nullptr;  // TCP: the session waiting for room that it gives way to
    bool done = false;
};

namespace nxnet_listener {

inline void signal(int eventFd)
{
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

inline void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace nxnet_listener
