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

#include "platform/net/CNxNetwork.h"

namespace {

// What a refusal adds when the domain is served but the record of what its
// service listens on cannot be read: the address may be that service's.
std::string unrecorded(const NXHubRunningService& running)
{
    return running.served && !running.record
               ? "; the running nxhubd's record of what it listens on (in its run directory) cannot be read: run "
                 "--check as the service's user"
               : "";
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
    error = "cannot listen on " + wanted + ": " + std::strerror(why) + NXHubListenerSettings(NXNetTransport::Tcp) +
            (why == EADDRINUSE ? unrecorded(running) : "");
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
        std::string unused;
        if (CNxNetwork::ConnectLocal(path, NXNetLimits{}, unused)) {
            error = prefix + "another service is listening on it" + where + unrecorded(running);
            return false;
        }
        return true;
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
