// Whether the listeners of a configuration can be opened, tried without
// keeping anything open or made (NXHubListeners.h).
#include "host/nxhubd/NXHubListeners.h"

#include <netdb.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// What a listener held by a running service that records nothing (an
// older version) is said to be, and what a refusal adds when it cannot be
// told apart from another process's.
constexpr const char* kOlderVersion = " (it records no listen set: an older version)";
constexpr const char* kUnproven = "; a running nxhubd that records no listen set holds the domain: stop it, then check";

bool unrecorded(const NXHubRunningService& running)
{
    return running.served && !running.record;
}

// Whether a service listens on the local socket at `path`, and its process
// id as the system gives it to a peer (0 when it does not, or when the
// connection waits in a full backlog). The connection is closed at once.
std::optional<pid_t> localListener(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<pid_t> pid;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
    } else if (errno == EAGAIN) {
        pid = 0;
    }
    ::close(fd);
    return pid;
}

} // namespace

std::string NXHubListenerSettings(std::optional<NXNetTransport> failed)
{
    if (!failed)
        return {};
    auto place = [](const char* key) {
        return std::string(key) + " (" + NXPlatformInfo::KeyPlace("Network", key) + ")";
    };
    return *failed == NXNetTransport::Tcp
               ? " (set by " + place("sTcpAddress") + " and " + place("nTcpPort") + " in [Network])"
               : " (set by " + place("sLocalSocket") + " in [Network])";
}

bool NXHubCanListen(const NXNetSettings& settings, const NXHubRunningService& running, std::string& held,
                    std::string& error)
{
    if (settings.tcpAddress.empty())
        return true;
    const std::string& host = settings.tcpAddress;
    const std::string port = std::to_string(settings.tcpPort);
    const std::string wanted = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + wanted + ": " + ::gai_strerror(rc) + NXHubListenerSettings(NXNetTransport::Tcp);
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, found->ai_protocol);
    const int on = 1;
    const bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                       ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    const int why = errno;
    if (fd >= 0)
        ::close(fd);
    if (bound)
        return true;
    if (why == EADDRINUSE && running.record && NXHubHeldOnlyByRunning(found->ai_addr, *running.record)) {
        held = "TCP " + wanted + " is held by the running nxhubd; free at its restart";
        return true;
    }
    const NXHubPortKeeper keeper = !unrecorded(running) || why != EADDRINUSE ? NXHubPortKeeper::Other
                                   : running.holderSockets ? NXHubPortKeptBy(found->ai_addr, *running.holderSockets)
                                                           : NXHubPortKeeper::Unknown;
    if (keeper == NXHubPortKeeper::Holder) {
        held = "TCP " + wanted + " is held by the running nxhubd" + kOlderVersion + "; free at its restart";
        return true;
    }
    error = "cannot listen on " + wanted + ": " + std::strerror(why) + NXHubListenerSettings(NXNetTransport::Tcp) +
            (keeper == NXHubPortKeeper::Unknown ? kUnproven : "");
    return false;
}

bool NXHubCanListenLocal(const NXNetSettings& settings, const NXHubRunningService& running, std::string& held,
                         std::string& error)
{
    namespace fs = std::filesystem;
    const std::string& path = settings.socketPath;
    if (path.empty())
        return true;
    const std::string prefix = "cannot create the local socket " + path + ": ";
    const std::string where = NXHubListenerSettings(NXNetTransport::Local);
    const std::string parent = fs::path(path).parent_path().string();
    // The socket is made in a directory of its own beside its place first.
    const std::string made = (parent.empty() ? std::string(".") : parent) + "/.nxsock.XXXXXX/s";
    if (std::max(path.size(), made.size()) >= sizeof(sockaddr_un::sun_path)) {
        error = prefix + "the path is too long" + where;
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = prefix + "a file that is not a socket is in the way" + where;
            return false;
        }
        if (running.record && running.record->socketPath == path) {
            held = "the local socket " + path + " is held by the running nxhubd; free at its restart";
            return true;
        }
        const std::optional<pid_t> listener = localListener(path);
        if (!listener)
            return true;
        if (unrecorded(running) && running.holder > 0 && *listener == running.holder) {
            held =
                "the local socket " + path + " is held by the running nxhubd" + kOlderVersion + "; free at its restart";
            return true;
        }
        error = prefix + "another service is listening on it" + where +
                (unrecorded(running) && (running.holder <= 0 || *listener <= 0) ? kUnproven : "");
        return false;
    }
    // The socket's own directory is made when missing, in the one above it,
    // which must be there: the service writes in one of the two.
    struct stat directory {};
    const std::string own = parent.empty() ? std::string(".") : parent;
    const std::string above = fs::path(own).parent_path().string();
    std::string writtenIn = own;
    int why = 0;
    if (::stat(own.c_str(), &directory) != 0 && errno == ENOENT)
        writtenIn = above.empty() ? std::string(".") : above;
    if (::stat(writtenIn.c_str(), &directory) != 0)
        why = errno;
    else if (!S_ISDIR(directory.st_mode))
        why = ENOTDIR;
    else if (::access(writtenIn.c_str(), W_OK | X_OK) != 0)
        why = errno;
    if (why != 0) {
        error = prefix + std::strerror(why) + where;
        return false;
    }
    return true;
}
