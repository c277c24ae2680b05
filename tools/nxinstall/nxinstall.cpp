// nxinstall: the command-line client of the install manager.
//
//   nxinstall check FILE   read a client-setup request file and print it back
//                          in normal form; a bad file gets one line on stderr
//                          and a non-zero exit.
//   nxinstall send FILE    send the request to the service over TCP (always
//                          encrypted, the service verified against a CA
//                          certificate file) or the local socket and print
//                          the response.
//   nxinstall query KIND   ask the service a server query and print the answer.
//   nxinstall upload FILE  upload a file to the service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetTls.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/sdk/YsdkApi.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;   // a bad request file, or a response with an error
constexpr int kExitUsage = 2;
constexpr int kExitNoResponse = 3; // no valid response came

constexpr unsigned kDefaultTimeoutSeconds = 600;
// The CA certificate file that the service writes with its defaults.
constexpr const char* kDefaultCaFile = "var/certs/domain-ca.pem";

const char kUsage[] =
    "usage: nxinstall COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  check FILE   read the client-setup request in FILE and print it back in\n"
    "               normal form (exit 0); on a bad file print what is wrong on\n"
    "               stderr (exit 1)\n"
    "  send FILE (--server HOST:PORT | --socket PATH) [--timeout SECONDS]\n"
    "            [--ca-file FILE]\n"
    "               send the client-setup request in FILE to the service, over\n"
    "               TCP or over its local socket, and print the response; exit 0\n"
    "               when the response's request-level error code is 0, else 1\n"
    "               --server HOST:PORT  the service's TCP address ([::1]:PORT\n"
    "                                   for an IPv6 address); the session is\n"
    "                                   encrypted, and the service must present\n"
    "                                   a certificate of the CA file that names\n"
    "                                   HOST\n"
    "               --socket PATH       the service's local socket\n"
    "               --ca-file FILE      the CA certificate the service is\n"
    "                                   verified with (default\n"
    "                                   var/certs/domain-ca.pem, the one the\n"
    "                                   service writes)\n"
    "               --timeout SECONDS   longest wait to connect, to send, and\n"
    "                                   for the response (default 600)\n"
    "               A person's password may be written in plain form as\n"
    "               password=\"{NXPLAIN}text\"; the service stores it as it\n"
    "               arrives.\n"
    "  upload FILE (--server HOST:PORT [--ca-file FILE] | --socket PATH)\n"
    "              [--name NAME]\n"
    "              [--client NAME --client-password-file FILE]\n"
    "              [--user NAME (--password-file FILE | --token-file FILE)]\n"
    "               upload FILE to the service, which stores it by the base\n"
    "               name of NAME (default: FILE's) and prints the name it was\n"
    "               stored under. Over TCP the service takes a file only from a\n"
    "               client that presents its credential (its name and the\n"
    "               password the service gave it, in a file) or from a user\n"
    "               (a password or a session token, in a file)\n"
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
    std::string caFile = kDefaultCaFile;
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
                             : argument == "--ca-file" ? &options.caFile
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

// Opens the encrypted session to the service at `host`:`port`, which must
// present a certificate that an authority of `caFile` signed and that names
// `host`. Null with `problem` when it cannot be opened or verified.
std::unique_ptr<CNxNetwork> connectTls(const std::string& host, unsigned port, const NXNetLimits& limits,
                                       const std::string& caFile, std::string& problem)
{
    std::shared_ptr<const NXNetTlsContext> tls = NXNetTlsContext::ForClient(caFile, problem);
    if (!tls)
        return nullptr;
    return CNxNetwork::ConnectTls(host, port, limits, *tls, problem);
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

// Sends `message` on the session, prints the answer (a message of the
// message's answer class `answerClass`, named `answerName`) and returns the
// exit code: 0 when the answer's error element (`errorField`) says 0.
int exchange(CNxNetwork& session, CNMessageBase& message, CNFieldKey errorField, const char* what,
             const char* answerName, std::uint32_t answerClass, const std::string& target, unsigned timeoutSeconds)
{
    NXInstallNetwork network(&session, 0);
    if (network.SendMessage(message, nullptr, 0) != NXNET_OK)
        return sendFailure(std::string("cannot send the ") + what + " to " + target + ": " +
                           network.GetLastNXSessionErrorString());
    CNMessageBase* received = nullptr;
    nxsDatabuf_v2* buffer = nullptr;
    unsigned long type = 0;
    if (network.ReceiveMessageAndWait(received, buffer, type) != NXNET_OK)
        return sendFailure(receiveFailure(network, target, timeoutSeconds));
    std::unique_ptr<CNMessageBase> response(received);
    if (!response || response->getTagID() != answerClass) {
        char typeText[32];
        std::snprintf(typeText, sizeof typeText, "0x%lx", type);
        return sendFailure("malformed answer from " + target + ": a message of type " + typeText + " instead of " +
                           answerName);
    }
    std::string problem;
    if (!print(*response, problem))
        return sendFailure(problem);

    // The message succeeded when the answer's own error code says 0; an
    // answer without one did not report success.
    const auto* error = response->getObjectAccessor(errorField);
    const bool succeeded = error != nullptr && error->isSet(NXInstallManager::KELError::errorCode) &&
                           error->getint64(NXInstallManager::KELError::errorCode) == 0;
    return succeeded ? kExitOk : kExitBadInput;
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
                                              : connectTls(host, port, limits, options.caFile, problem);
    if (!session)
        return sendFailure(problem);

    return exchange(*session, request, NXInstallManager::ClientSetup::error, "request", "a client-setup response",
                    NXInstallManager::ClientSetup::classId, target, options.timeoutSeconds);
}


// ---- query and upload ----------------------------------------------------------

// The arguments after the command: the connection options, the value
// options named in `valueOptions`, and positional arguments.
struct CommandOptions {
    std::string server;
    std::string socket;
    std::string caFile = kDefaultCaFile;
    unsigned timeoutSeconds = kDefaultTimeoutSeconds;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
};

std::string parseCommandOptions(int argc, char** argv, const std::set<std::string>& valueOptions,
                                CommandOptions& options)
{
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] != '-') {
            options.positional.push_back(argument);
            continue;
        }
        const bool known = argument == "--server" || argument == "--socket" || argument == "--timeout" ||
                           argument == "--ca-file" || valueOptions.count(argument) != 0;
        if (!known)
            return "unknown option '" + argument + "'";
        if (i + 1 >= argc)
            return argument + " needs a value";
        const std::string given = argv[++i];
        unsigned long seconds = 0;
        if (argument == "--server")
            options.server = given;
        else if (argument == "--socket")
            options.socket = given;
        else if (argument == "--ca-file")
            options.caFile = given;
        else if (argument != "--timeout")
            options.values[argument] = given;
        else if (parseNumber(given, 1000000, seconds))
            options.timeoutSeconds = static_cast<unsigned>(seconds);
        else
            return "--timeout takes a number of seconds from 1 to 1000000, not '" + given + "'";
    }
    if (options.server.empty() == options.socket.empty())
        return "give either --server HOST:PORT or --socket PATH";
    return {};
}

int usageFailure(const std::string& problem)
{
    std::fprintf(stderr, "nxinstall: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// Opens the session of the options; null with the failure said.
std::unique_ptr<CNxNetwork> connect(const CommandOptions& options, std::string& target, std::string& problem)
{
    std::string host;
    unsigned port = 0;
    if (!options.server.empty() && !splitServer(options.server, host, port)) {
        problem = "--server takes HOST:PORT, not '" + options.server + "'";
        return nullptr;
    }
    NXNetLimits limits;
    limits.timeout = std::chrono::seconds(options.timeoutSeconds);
    target = options.server.empty() ? "the local socket " + options.socket : options.server;
    return options.server.empty() ? CNxNetwork::ConnectLocal(options.socket, limits, problem)
                                  : connectTls(host, port, limits, options.caFile, problem);
}

// The first line of a small secret file, without its line end.
std::string readSecretFile(const std::string& path, std::string& secret)
{
    std::string text;
    std::string problem = readFile(path, 4096, text);
    if (!problem.empty())
        return problem;
    if (text.size() > 4096)
        return "the file is too large for a password";
    secret = text.substr(0, text.find_first_of("\r\n"));
    explicit_bzero(text.data(), text.size());
    return secret.empty() ? "the file holds no password" : std::string();
}

// The value of option `name`, empty when it was not given.
std::string optionValue(const CommandOptions& options, const char* name)
{
    auto found = options.values.find(name);
    return found == options.values.end() ? std::string() : found->second;
}

// What is wrong with the options that present a user (--user with
// --password-file, or with --token-file where `tokens`); empty when nothing.
std::string checkUserOptions(const CommandOptions& options, bool tokens)
{
    const bool user = !optionValue(options, "--user").empty();
    const int secrets =
        !optionValue(options, "--password-file").empty() + !optionValue(options, "--token-file").empty();
    if (user ? secrets == 1 : secrets == 0)
        return {};
    return tokens ? "--user goes with either --password-file or --token-file"
                  : "--user and --password-file go together";
}

// Puts what the options present into `message`: the client's password in
// its stored form from --client-password-file at `passwordField`, and the
// user of --user at `authenticationField` (a ClientAuthentication), with the
// password of --password-file in its transport form, or the session token of
// --token-file. Empty on success, else what is wrong
// with the file named in `file`.
std::string presentCredentials(const CommandOptions& options, CNMessageBase& message, CNFieldKey passwordField,
                               CNFieldKey authenticationField, std::string& file)
{
    std::string secret;
    file = optionValue(options, "--client-password-file");
    if (!file.empty()) {
        std::string problem = readSecretFile(file, secret);
        if (!problem.empty())
            return problem;
        bstring password;
        password = secret;
        message.setpstringobject(passwordField, password);
        explicit_bzero(secret.data(), secret.size());
        explicit_bzero(password.str().data(), password.str().size());
    }
    if (optionValue(options, "--user").empty())
        return {};
    const bool token = !optionValue(options, "--token-file").empty();
    file = optionValue(options, token ? "--token-file" : "--password-file");
    std::string problem = readSecretFile(file, secret);
    if (!problem.empty())
        return problem;
    auto* login = message.getObjectAccessor<NXInstallManager::ClientAuthentication>(authenticationField, true);
    auto* account =
        login->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
    account->setstring(Common::UserPassword::userName, optionValue(options, "--user"));
    bstring password;
    password = (token ? std::string(NX_YSDK_TOKEN_PREFIX) : std::string(NX_TRANSPORT_PASSWORD_TAG)) + secret;
    account->setpstringobject(Common::UserPassword::password, password);
    explicit_bzero(secret.data(), secret.size());
    explicit_bzero(password.str().data(), password.str().size());
    return {};
}

int query(int argc, char** argv)
{
    using NXInstallManager::KelServerQueryRequest;
    CommandOptions options;
    std::string problem = parseCommandOptions(
        argc, argv,
        {"--client", "--host", "--release", "--app-type", "--user", "--password-file", "--client-password-file"},
        options);
    if (problem.empty() && options.positional.size() != 1)
        problem = "query takes one KIND";
    if (!problem.empty())
        return usageFailure(problem);
    const std::string kind = options.positional[0];
    const auto value = [&options](const char* name) { return optionValue(options, name); };
    static const std::map<std::string, std::pair<int, std::vector<std::string>>> kinds = {
        {"os", {NXInstallManager::QUERY_GET_OS_INFO, {"--client"}}},
        {"job-status", {NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS, {"--client"}}},
        {"job-running", {NXInstallManager::QUERY_IS_JOB_RUNNING_FOR_CLIENT, {"--client"}}},
        {"fresh-install", {NXInstallManager::QUERY_IS_CLIENT_FRESHLY_INSTALLED, {"--client", "--release"}}},
        {"version", {NXInstallManager::QUERY_GET_HN_VERSION, {}}},
        {"db-mode", {NXInstallManager::QUERY_GET_HN_CUSTOMER_DB_MODE, {}}},
        {"install-location", {NXInstallManager::QUERY_GET_HN_INSTALL_LOCATION, {}}},
        {"client-names", {NXInstallManager::QUERY_GET_CLIENT_NAMES, {"--host"}}},
        {"rename-host", {NXInstallManager::QUERY_RENAME_CLIENT, {"--client", "--host"}}},
        {"rename-client", {NXInstallManager::QUERY_RENAME_CLIENT, {"--client", "--host"}}},
    };
    auto found = kinds.find(kind);
    if (found == kinds.end())
        return usageFailure("unknown query kind '" + kind + "'");
    for (const std::string& needed : found->second.second)
        if (value(needed.c_str()).empty())
            return usageFailure("query " + kind + " needs " + needed);
    unsigned long number = 0;
    for (const char* numeric : {"--release", "--app-type"})
        if (!value(numeric).empty() && !parseNumber(value(numeric), 0xffffffffUL, number))
            return usageFailure(std::string(numeric) + " takes a positive number, not '" + value(numeric) + "'");
    problem = checkUserOptions(options, false);
    if (!problem.empty())
        return usageFailure(problem);

    if (CNMessageBase::Initialize() != 0)
        return sendFailure("the message library could not be set up");
    KelServerQueryRequest request;
    request.setint64(KelServerQueryRequest::queryType, found->second.first);
    // Every query names a client, empty for the questions about the service.
    auto* client = request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::client, true);
    client->setstring(NxEntities::ClientEntity::clientName, value("--client"));
    if (kind == "rename-host" || kind == "rename-client")
        client->setstring(NxEntities::ClientEntity::hostName, value("--host"));
    if (kind == "client-names")
        request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::hubnodeInfo, true)
            ->setstring(NxEntities::ClientEntity::hostName, value("--host"));
    if (kind == "fresh-install")
        request.setstring(KelServerQueryRequest::clientName, value("--client"));
    if (!value("--release").empty())
        request.setint64(KelServerQueryRequest::releaseId, std::stoll(value("--release")));
    if (!value("--app-type").empty())
        request.setint64(KelServerQueryRequest::appType, std::stoll(value("--app-type")));
    if (kind == "rename-host")
        request.setint64(KelServerQueryRequest::setHostName, 1);
    if (kind == "rename-client")
        request.setint64(KelServerQueryRequest::setShortName, 1);
    std::string secretFile;
    problem = presentCredentials(options, request, KelServerQueryRequest::clientPassword,
                                 KelServerQueryRequest::clientAuthentication, secretFile);
    if (!problem.empty())
        return failure(secretFile, problem);

    std::string target;
    std::unique_ptr<CNxNetwork> session = connect(options, target, problem);
    if (!session)
        return sendFailure(problem);
    return exchange(*session, request, NXInstallManager::KelServerQueryResponse::error,
                    "query", "a server-query answer", NXInstallManager::KelServerQueryResponse::classId, target,
                    options.timeoutSeconds);
}

int upload(int argc, char** argv)
{
    CommandOptions options;
    std::string problem = parseCommandOptions(
        argc, argv, {"--name", "--client", "--client-password-file", "--user", "--password-file", "--token-file"},
        options);
    if (problem.empty() && options.positional.size() != 1)
        problem = "upload takes one FILE";
    if (problem.empty())
        problem = checkUserOptions(options, true);
    if (problem.empty() && optionValue(options, "--client").empty() !=
                               optionValue(options, "--client-password-file").empty())
        problem = "--client and --client-password-file go together";
    if (!problem.empty())
        return usageFailure(problem);
    const std::string file = options.positional[0];
    std::string name = options.values.count("--name") ? options.values["--name"] : file;
    // The service stores a file by its base name; the local directories are
    // not its business.
    if (!options.values.count("--name") && name.find('/') != std::string::npos)
        name = name.substr(name.rfind('/') + 1);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return failure(file, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return failure(file, "not a regular file");

    // What the service asks of an upload over TCP: the client's credential
    // or a user, presented with the file.
    std::string credential;
    if (!optionValue(options, "--client").empty() || !optionValue(options, "--user").empty()) {
        using NXInstallManager::KelFileUploadRequest;
        if (CNMessageBase::Initialize() != 0)
            return sendFailure("the message library could not be set up");
        KelFileUploadRequest presented;
        if (!optionValue(options, "--client").empty())
            presented.getObjectAccessor<NxEntities::ClientEntity>(KelFileUploadRequest::client, true)
                ->setstring(NxEntities::ClientEntity::clientName, optionValue(options, "--client"));
        std::string secretFile;
        problem = presentCredentials(options, presented, KelFileUploadRequest::clientPassword,
                                     KelFileUploadRequest::clientAuthentication, secretFile);
        if (!problem.empty())
            return failure(secretFile, problem);
        if (presented.serialize(credential, CNEncodeOptions{}, &problem) != CN_CODEC_OK)
            return failure(file, "the credential cannot be written: " + problem);
    }
    // The text holds secrets: it is wiped on every way out.
    struct Wipe {
        std::string& text;
        ~Wipe()
        {
            if (!text.empty())
                explicit_bzero(text.data(), text.size());
        }
    } wipeCredential{credential};

    std::string target;
    std::unique_ptr<CNxNetwork> session = connect(options, target, problem);
    if (!session)
        return sendFailure(problem);
    std::string stored;
    switch (session->SendFile(file, name, stored, problem, credential)) {
    case NXNET_OK:
        std::printf("%s\n", stored.c_str());
        return std::fflush(stdout) == 0 ? kExitOk : sendFailure("cannot write the result");
    case NXNET_REFUSED:
        return failure(file, "refused by " + target + ": " + problem);
    case NXNET_BAD_ARGUMENT:
        return failure(file, problem);
    default:
        return sendFailure("the upload to " + target + " failed: " + problem);
    }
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
    if (command == "query")
        return query(argc, argv);
    if (command == "upload")
        return upload(argc, argv);
    if (command == "check")
        std::fputs("nxinstall: check takes one FILE\n", stderr);
    else if (command.empty())
        std::fputs("nxinstall: no command given\n", stderr);
    else
        std::fprintf(stderr, "nxinstall: unknown command '%s'\n", command.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
