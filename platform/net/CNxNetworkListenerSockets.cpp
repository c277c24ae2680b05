// The listener's listening sockets: the TCP address and the local socket
// (made with its rights in a directory of its own), opened and closed.
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetOwnEndpoints.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/net/CNxNetworkListenerInternal.h"
#include "platform/net/NXNetSocket.h"

namespace {

using nxnet_listener::closeFd;

bool fillAddress(sockaddr_un& address, const std::string& path)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a service answers on the local socket at `path`.
bool answersOn(const std::string& path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    bool answers = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return answers;
}

} // namespace

bool CNxNetworkListener::openTcp(std::string& error)
{
    const std::string& host = m_settings.tcpAddress;
    const std::string wanted =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(m_settings.tcpPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(m_settings.tcpPort).c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + wanted + ": " + ::gai_strerror(rc);
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Without encryption the TCP listener stays on loopback.
    if (!m_settings.tls && !NxNetIsLoopback(found->ai_addr)) {
        error = "cannot listen on " + wanted +
                ": without a certificate, plain TCP is served only on a loopback "
                "address";
        return false;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = "cannot listen on " + wanted + ": " + NxNetErrorText(errno);
        closeFd(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    m_tcpEndpoint = NxNetAddressText(reinterpret_cast<sockaddr*>(&bound), size);
    m_tcpPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_tcpListener = fd;
    m_tcpBound = bound;
    m_tcpBoundLength = size;
    if (m_settings.serviceEndpoint)
        NxNetAddOwnEndpoint(reinterpret_cast<sockaddr*>(&bound), size);
    return true;
}

bool CNxNetworkListener::openLocal(std::string& error)
{
    namespace fs = std::filesystem;
    const std::string& path = m_settings.socketPath;
    const std::string prefix = "cannot create the local socket " + path + ": ";
    sockaddr_un address;
    if (!fillAddress(address, path)) {
        error = prefix + "the path is too long";
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = prefix + "a file that is not a socket is in the way";
            return false;
        }
        if (answersOn(path)) {
            error = prefix + "another service is listening on it";
            return false;
        }
    }

    // The socket's own directory is made when missing, open to the
    // service's group (which may then reach the socket) and to nobody else.
    // Its own parent must exist: no deeper tree is made on a guess.
    std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty() && ::mkdir(parent.c_str(), 0750) == 0) {
        if (::chmod(parent.c_str(), 0750) != 0) {
            error = prefix + NxNetErrorText(errno);
            return false;
        }
    } else if (!parent.empty() && errno != EEXIST) {
        error = prefix + NxNetErrorText(errno);
        return false;
    }

    // The socket is made in a private directory beside its path, given its
    // mode there and then moved into place, so that it never appears with
    // other rights, whatever the process's umask.
    std::string privateDir = (parent.empty() ? std::string(".") : parent) + "/.nxsock.XXXXXX";
    if (::mkdtemp(privateDir.data()) == nullptr) {
        error = prefix + NxNetErrorText(errno);
        return false;
    }
    const std::string madePath = privateDir + "/s";
    int fd = -1;
    bool ok = fillAddress(address, madePath);
    if (!ok)
        error = prefix + "the path is too long";
    if (ok) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::chmod(madePath.c_str(), 0660) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
             ::rename(madePath.c_str(), path.c_str()) == 0;
        if (!ok)
            error = prefix + NxNetErrorText(errno);
    }
    ::unlink(madePath.c_str());
    ::rmdir(privateDir.c_str());
    struct stat made {};
    if (ok && ::lstat(path.c_str(), &made) != 0) {
        error = prefix + NxNetErrorText(errno);
        ok = false;
    }
    if (!ok) {
        closeFd(fd);
        return false;
    }
    m_socketDevice = made.st_dev;
    m_socketInode = made.st_ino;
    m_localListener = fd;
    return true;
}

void CNxNetworkListener::closeListeners()
{
    if (m_tcpListener >= 0 && m_settings.serviceEndpoint)
        NxNetRemoveOwnEndpoint(reinterpret_cast<sockaddr*>(&m_tcpBound), m_tcpBoundLength);
    closeFd(m_tcpListener);
    if (m_localListener >= 0) {
        // The file goes only when it is still the one this listener made.
        struct stat current {};
        const std::string& path = m_settings.socketPath;
        if (::lstat(path.c_str(), &current) == 0 && current.st_dev == m_socketDevice && current.st_ino == m_socketInode)
            ::unlink(path.c_str());
    }
    closeFd(m_localListener);
}
