// nxinstall: the command-line client of the install manager.
//
//   nxinstall check FILE   read a client-setup request file and print it back
//                          in normal form; a bad file gets one line on stderr
//                          and a non-zero exit.
//   nxinstall send FILE    send the request to the service over TCP or the
//                          local socket and print the response.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXInstallNetwork.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;   // a bad request file, or a response with an error
constexpr int kExitUsage = 2;
constexpr int kExitNoResponse = 3; // no valid response came

constexpr unsigned kDefaultTimeoutSeconds = 600;

const char kUsage[] =
    "usage: nxinstall COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  check FILE   read the client-setup request in FILE and print it back in\n"
    "               normal form (exit 0); on a bad file print what is wrong on\n"
    "               stderr (exit 1)\n"
    "  send FILE (--server HOST:PORT | --socket PATH) [--timeout SECONDS]\n"
    "               send the client-setup request in FILE to the service, over\n"
    "               TCP or over its local socket, and print the response; exit 0\n"
    "               when the response's request-level error code is 0, else 1\n"
    "               --server HOST:PORT  the service's TCP address ([::1]:PORT\n"
    "                                   for an IPv6 address)\n"
    "               --socket PATH       the service's local socket\n"
    "               --timeout SECONDS   longest wait to connect, to send, and\n"
    "                                   for the response (default 600)\n"
    "               A person's password may be written in plain form as\n"
    "               password=\"{NXPLAIN}text\"; the service takes it only over\n"
    "               its local socket.\n"
    "  --help       print this text\n"
    "\n"
    "Every failure is one line on stderr. Exit codes: 0 success, 1 a bad file\n"
    "or a response with an error, 2 wrong usage, 3 no valid response (cannot\n"
    "connect, refused, time-out, malformed answer).\n";

int failure(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "nxinstall: %s: %s\n", file.c_str(), what.c_str());
    return kExitBadInput;
}

// Reads the whole file into `text`, or at most `limit` + 1 bytes of it so that
// a larger one is seen as too large without being loaded. Empty on success,
// else what went wrong.
std::string readFile(const std::string& path, std::size_t limit, std::string& text)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open: ") + std::strerror(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > limit) {
        ::close(fd);
        return "message of " + std::to_string(info.st_size) + " bytes is over the limit of " +
               std::to_string(limit) + " bytes";
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::string("cannot read: ") + std::strerror(err);
        }
        if (n == 0 || text.size() > limit)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

// Reads the request in the file at `path`; empty on success, else what is
// wrong.
std::string loadRequest(const std::string& path, NXInstallManager::ClientSetup& request)
{
    const CNDecodeOptions options;
    std::string text;
    std::string problem = readFile(path, options.maxSize, text);
    if (!problem.empty())
        return problem;
    if (CNMessageBase::Initialize() != 0)
        return "the message library could not be set up";
    if (request.unserialize(text, options, &problem) != CN_CODEC_OK)
        return problem;
    return {};
}

// Prints `message` in normal form; false when it cannot be written.
bool print(const CNMessageBase& message, std::string& problem)
{
    CNEncodeOptions out;
    out.indent = true;
    std::string normal;
    if (message.serialize(normal, out, &problem) != CN_CODEC_OK)
        return false;
    std::fwrite(normal.data(), 1, normal.size(), stdout);
    if (std::fflush(stdout) != 0) {
        problem = "cannot write the result";
        return false;
    }
    return true;
}

int check(const std::string& path)
{
    NXInstallManager::ClientSetup request;
    std::string problem = loadRequest(path, request);
    if (problem.empty() && print(request, problem))
        return kExitOk;
    return failure(path, problem);
}

// ---- send ----------------------------------------------------------------------

struct SendOptions {
    std::string file;
    std::string server; // HOST:PORT
    std::string socket; // PATH
    unsigned timeoutSeconds = kDefaultTimeoutSeconds;
};

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= max;
}

// Reads the arguments of send; empty on success, else what is wrong.
std::string parseSendOptions(int argc, char** argv, SendOptions& options)
{
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string* value = argument == "--server"    ? &options.server
                             : argument == "--socket"  ? &options.socket
                             : argument == "--timeout" ? nullptr
                                                       : &options.file;
        if (value == &options.file) {
            if (!argument.empty() && argument[0] == '-')
                return "unknown option '" + argument + "'";
            if (!options.file.empty())
                return "send takes one FILE";
            options.file = argument;
            continue;
        }
        if (i + 1 >= argc)
            return argument + " needs a value";
        const std::string given = argv[++i];
        unsigned long seconds = 0;
        if (value != nullptr)
            *value = given;
        else if (parseNumber(given, 1000000, seconds))
            options.timeoutSeconds = static_cast<unsigned>(seconds);
        else
            return "--timeout takes a number of seconds from 1 to 1000000, not '" + given + "'";
    }
    if (options.file.empty())
        return "send takes one FILE";
    if (options.server.empty() == options.socket.empty())
        return "send takes either --server HOST:PORT or --socket PATH";
    return {};
}

// HOST:PORT, with an IPv6 address in brackets.
bool splitServer(const std::string& server, std::string& host, unsigned& port)
{
    const std::size_t colon = server.rfind(':');
    unsigned long number = 0;
    if (colon == std::string::npos || !parseNumber(server.substr(colon + 1), 65535, number))
        return false;
    host = server.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    port = static_cast<unsigned>(number);
    return !host.empty();
}

int sendFailure(const std::string& what)
{
    std::fprintf(stderr, "nxinstall: %s\n", what.c_str());
    return kExitNoResponse;
}

// What a failed receive means to the person who sent the request.
std::string receiveFailure(const NXInstallNetwork& network, const std::string& target, unsigned timeoutSeconds)
{
    const std::string why = network.GetLastNXSessionErrorString();
    switch (network.GetLastNXSessionError()) {
    case NXNET_CLOSED:
        return target + " closed the session without answering";
    case NXNET_TIMED_OUT:
        return "no answer from " + target + " within " + std::to_string(timeoutSeconds) + " s";
    case NXNET_TRUNCATED:
    case NXNET_OVERSIZED:
    case NXNET_MALFORMED:
        return "malformed answer from " + target + ": " + why;
    default:
        return "the session with " + target + " failed: " + why;
    }
}

int send(int argc, char** argv)
{
    SendOptions options;
    std::string problem = parseSendOptions(argc, argv, options);
    std::string host;
    unsigned port = 0;
    if (problem.empty() && !options.server.empty() && !splitServer(options.server, host, port))
        problem = "--server takes HOST:PORT, not '" + options.server + "'";
    if (!problem.empty()) {
        std::fprintf(stderr, "nxinstall: %s\n%s", problem.c_str(), kUsage);
        return kExitUsage;
    }

    NXInstallManager::ClientSetup request;
    problem = loadRequest(options.file, request);
    if (!problem.empty())
        return failure(options.file, problem);

    NXNetLimits limits;
    limits.timeout = std::chrono::seconds(options.timeoutSeconds);
    const std::string target = options.server.empty() ? "the local socket " + options.socket : options.server;
    std::unique_ptr<CNxNetwork> session = options.server.empty()
                                              ? CNxNetwork::ConnectLocal(options.socket, limits, problem)
                                              : CNxNetwork::ConnectTcp(host, port, limits, problem);
    if (!session)
        return sendFailure(problem);

    NXInstallNetwork network(session.get(), 0);
    if (network.SendMessage(request, nullptr, 0) != NXNET_OK)
        return sendFailure("cannot send the request to " + target + ": " + network.GetLastNXSessionErrorString());
    CNMessageBase* received = nullptr;
    nxsDatabuf_v2* buffer = nullptr;
    unsigned long type = 0;
    if (network.ReceiveMessageAndWait(received, buffer, type) != NXNET_OK)
        return sendFailure(receiveFailure(network, target, options.timeoutSeconds));
    std::unique_ptr<CNMessageBase> response(received);
    if (!response || response->getTagID() != NXInstallManager::ClientSetup::classId) {
        char typeText[32];
        std::snprintf(typeText, sizeof typeText, "0x%lx", type);
        return sendFailure("malformed answer from " + target + ": a message of type " + typeText +
                           " instead of a client-setup response");
    }
    if (!print(*response, problem))
        return sendFailure(problem);

    // The request succeeded when the response's own error code says 0; a
    // response without one did not report success.
    const auto* error =
        response->getObjectAccessor(NXInstallManager::ClientSetup::error);
    const bool succeeded = error != nullptr && error->isSet(NXInstallManager::KELError::errorCode) &&
                           error->getint64(NXInstallManager::KELError::errorCode) == 0;
    return succeeded ? kExitOk : kExitBadInput;
}

} // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "check" && argc == 3)
        return check(argv[2]);
    if (command == "send")
        return send(argc, argv);
    if (command == "check")
        std::fputs("nxinstall: check takes one FILE\n", stderr);
    else if (command.empty())
        std::fputs("nxinstall: no command given\n", stderr);
    else
        std::fprintf(stderr, "nxinstall: unknown command '%s'\n", command.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
