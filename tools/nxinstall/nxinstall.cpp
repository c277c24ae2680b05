// nxinstall: the command-line client of the install manager.
//
//   nxinstall check FILE   read a client-setup request file and print it back
//                          in normal form, warning about what the message
//                          schema does not know
//   nxinstall send FILE    send the request to the service and print the
//                          response; over TCP the session is always
//                          encrypted and the service verified against a CA
//                          certificate file
//   nxinstall query KIND   ask the service a server query and print the answer
//   nxinstall upload FILE  upload a file to the service
//
// The commands, the query kinds and the options are described by the tables
// below (kCommands, queryKinds(), kOptions); the help text is made from them,
// so that what the tool takes and what it says it takes cannot drift apart.
// Options are read with getopt_long: "--name value" and "--name=value" both
// work, anywhere after the command.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/message/CNMessageStorage.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXAnswerError.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetTls.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/sdk/YsdkApi.h"

#ifndef NX_VERSION
#error "NX_VERSION is the version of the build"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1; // a bad file, or an answer that reports a failure
constexpr int kExitUsage = 2;
constexpr int kExitNoResponse = 3; // no valid answer came

constexpr unsigned kDefaultTimeoutSeconds = 600;
// The local socket of a service started with its default configuration
// (var/hub.conf) from the same directory.
constexpr const char* kDefaultSocket = "var/socket/nxhub.sock";
// The CA certificate file that a service started from the same directory
// with its default configuration writes.
constexpr const char* kDefaultCaFile = "var/certs/domain-ca.pem";

// ---- The commands, the query kinds and the options ---------------------------

enum Command : unsigned {
    kCheck = 1u << 0,
    kSend = 1u << 1,
    kQuery = 1u << 2,
    kUpload = 1u << 3,
};
constexpr unsigned kConnecting = kSend | kQuery | kUpload;
constexpr unsigned kEveryCommand = kCheck | kConnecting;

struct CommandDef {
    const char* name;
    Command command;
    const char* operand; // what the command takes after its name
    const char* help;
};

constexpr CommandDef kCommands[] = {
    {"check", kCheck, "FILE",
     "Read the client-setup request in FILE and print it back in normal form (exit 0). Each attribute or element "
     "that the message schema does not know is named in a warning on stderr: the service would keep it but act as "
     "if it were not there (send warns the same way). A bad file is one line on stderr (exit 1)."},
    {"send", kSend, "FILE",
     "Send the client-setup request in FILE to the service and print its answer. Exit 0 when the answer reports "
     "success, a saved request's acknowledgement or a redirect to another Hubnode (these carry no error element); "
     "exit 1 when it reports a failure, whose text (the first failed client entry's, with its client, else the "
     "request's) is also the one line on stderr. A person's password may be "
     "written in plain form as password=\"{NXPLAIN}text\": the service takes it on its local socket and over TCP, "
     "whose sessions are encrypted, and stores it as it arrives. With --user and --password-file (or --token-file) "
     "the request logs that user in, in place of a login block in FILE. The common operations are below; "
     "data/examples/ holds a request for each."},
    {"query", kQuery, "KIND",
     "Ask the service a server query (the kinds below) and print its answer, followed by what its codes mean "
     "(<!-- osType 11: OS_WINDOWS -->) where the message catalogue names them. Exit 0 when the answer reports "
     "success; exit 1 when it reports a failure, whose text is also the one line on stderr."},
    {"upload", kUpload, "FILE",
     "Upload FILE to the service, which stores it by the base name of --name (default: FILE's) under its upload "
     "directory and answers the name it was stored under, which is printed. Over TCP the service takes a file only "
     "from a client that presents its credential (--client with --client-password-file) or from a user (--user "
     "with --password-file or --token-file); on its local socket operators upload without either."},
};

const CommandDef& commandDef(Command command)
{
    for (const CommandDef& def : kCommands)
        if (def.command == command)
            return def;
    return kCommands[0];
}

enum OptionId : int {
    kOptHelp = 'h',
    kOptServer = 256,
    kOptSocket,
    kOptCaFile,
    kOptTimeout,
    kOptClient,
    kOptHost,
    kOptRelease,
    kOptAppType,
    kOptName,
    kOptClientPasswordFile,
    kOptUser,
    kOptPasswordFile,
    kOptTokenFile,
    kOptForce,
    kOptVersion,
};

// One option: its long name, the name of its value (null: it takes none),
// the commands that take it, and its help.
struct OptionDef {
    const char* name;
    const char* value;
    OptionId id;
    unsigned commands;
    const char* help;
};

constexpr OptionDef kOptions[] = {
    {"server", "HOST:PORT", kOptServer, kConnecting,
     "the service's TCP address ([::1]:PORT for an IPv6 address); the session is encrypted, and the service must "
     "present a certificate that an authority of the CA file signed and that names HOST"},
    {"socket", "PATH", kOptSocket, kConnecting,
     "the service's local socket; without --server or --socket: var/socket/nxhub.sock, where a service started "
     "from this directory with its default configuration listens"},
    {"ca-file", "FILE", kOptCaFile, kConnecting,
     "the CA certificate file that the service is verified with over TCP (default var/certs/domain-ca.pem, the one "
     "a service started from this directory with its default configuration writes)"},
    {"timeout", "SECONDS", kOptTimeout, kConnecting,
     "longest wait to connect, to send, and for the answer (1 to 1000000; default 600)"},
    {"client", "NAME", kOptClient, kQuery | kUpload,
     "query: the client asked about; upload: the client that presents its credential"},
    {"host", "NAME", kOptHost, kQuery, "the host name of the query (see the kinds)"},
    {"release", "ID", kOptRelease, kQuery, "the release id of the query fresh-install"},
    {"app-type", "ID", kOptAppType, kQuery, "the application type of the job queries (default: all)"},
    {"name", "NAME", kOptName, kUpload, "the name to store the file under; only its base name is used"},
    {"client-password-file", "FILE", kOptClientPasswordFile, kQuery | kUpload,
     "a file that holds the client's credential: the password its installer chose (sent in its transport form, "
     "which the service takes only on its local socket or an encrypted session), or the stored form {NXPW3}... "
     "that the answer to the registration carries"},
    {"user", "NAME", kOptUser, kConnecting,
     "a user that logs in with its password (--password-file) or a session token (--token-file)"},
    {"password-file", "FILE", kOptPasswordFile, kConnecting,
     "a file that holds the password of --user, in plain text; it is sent in its transport form, which the "
     "service takes only on its local socket or an encrypted session"},
    {"token-file", "FILE", kOptTokenFile, kConnecting, "a file that holds a session token of --user"},
    {"force", nullptr, kOptForce, kSend,
     "send the request even when an attribute the schema does not know is a near miss of one it knows (such as "
     "operationTyep for operationType), which send otherwise refuses: the service would act as if it were not "
     "there"},
    {"help", nullptr, kOptHelp, kEveryCommand, "print the help of the command and exit"},
    {"version", nullptr, kOptVersion, kEveryCommand, "print the version and exit"},
};

const OptionDef* findOption(int id)
{
    for (const OptionDef& option : kOptions)
        if (option.id == id)
            return &option;
    return nullptr;
}

// A server query: its name on the command line, its query type, the options
// it needs and those it may take besides the connection's and the
// credentials'.
struct QueryKind {
    const char* name;
    int type;
    std::vector<OptionId> needs;
    std::vector<OptionId> takes;
    const char* help;
};

const std::vector<QueryKind>& queryKinds()
{
    using namespace NXInstallManager;
    static const std::vector<QueryKind> kinds = {
        {"version", QUERY_GET_HN_VERSION, {}, {}, "the service's version; a liveness check"},
        {"db-mode", QUERY_GET_HN_CUSTOMER_DB_MODE, {}, {}, "whether the domain database is in customer mode"},
        {"install-location", QUERY_GET_HN_INSTALL_LOCATION, {}, {}, "where the service is installed"},
        {"os", QUERY_GET_OS_INFO, {kOptClient}, {}, "the operating-system family of client NAME"},
        {"job-status", QUERY_GET_CLIENT_JOB_STATUS, {kOptClient}, {kOptAppType}, "whether jobs run for client NAME"},
        {"job-running",
         QUERY_IS_JOB_RUNNING_FOR_CLIENT,
         {kOptClient},
         {kOptAppType},
         "whether any job, requested ones included, runs for client NAME"},
        {"fresh-install",
         QUERY_IS_CLIENT_FRESHLY_INSTALLED,
         {kOptClient, kOptRelease},
         {},
         "whether client NAME was freshly installed on or before release ID"},
        {"client-names",
         QUERY_GET_CLIENT_NAMES,
         {kOptHost},
         {},
         "the client name and host name of the client on host NAME"},
        {"rename-host",
         QUERY_RENAME_CLIENT,
         {kOptClient, kOptHost},
         {},
         "give client NAME the host name of --host; over TCP the client's credential or a user with the right on "
         "it is needed"},
        {"rename-client",
         QUERY_RENAME_CLIENT,
         {kOptClient, kOptHost},
         {},
         "give the client on host --host the client name of --client; the same credentials as rename-host"},
    };
    return kinds;
}

// The common operations of a client-setup request: its operationType, the
// requestType that goes with it, who may send it over TCP, and its example
// request in data/examples/ (empty when none).
struct OperationDef {
    int operationType;
    const char* requestType;
    const char* what;
    const char* who;
    const char* example;
};

constexpr OperationDef kOperations[] = {
    {NXInstallManager::INSTALL_CLIENT, "0 or 1", "declare (0) or register as its installer (1) a new client",
     "anyone; with secure agent install on, a user, an authcode or a push-install job",
     "install-new-client.xml, register-client-with-password.xml"},
    {NXInstallManager::INSTALL_CLIENT, "1", "re-install a recorded client", "the client or a user with the right", ""},
    {NXInstallManager::GET_CLIENT_CONFIG, "1", "read a client's configuration", "the client or a user with the right",
     "read-client-configuration.xml"},
    {NXInstallManager::UNINSTALL_CLIENT, "1", "uninstall a client", "the client or a user with the right",
     "uninstall-client.xml"},
    {NXInstallManager::DECONFIGURE_CLIENT, "1", "de-configure a client", "the client or a user with the right",
     "deconfigure-client.xml"},
    {NXInstallManager::GET_CLIENT_LIST, "none", "list the clients", "a user", "list-clients.xml"},
};

// ---- Help ------------------------------------------------------------------------

// `text` broken into lines of at most `width` columns, each but the first
// indented by `indent` columns.
std::string wrap(const std::string& text, std::size_t indent, std::size_t width = 79)
{
    std::string out;
    std::size_t column = indent;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out + "\n";
}

// A line of a two-column list: `left` in a column of `width`, then the
// wrapped `right`.
std::string item(const std::string& left, const std::string& right, std::size_t width = 30)
{
    std::string line = "  " + left;
    if (line.size() + 1 > width)
        line += "\n" + std::string(width, ' ');
    else
        line += std::string(width - line.size(), ' ');
    return line + wrap(right, width);
}

std::string optionLabel(const OptionDef& option)
{
    std::string label = std::string("--") + option.name;
    if (option.value)
        label += std::string(" ") + option.value;
    return label;
}

// The options of the commands in `commands`.
std::string optionsHelp(unsigned commands)
{
    std::string out;
    for (const OptionDef& option : kOptions) {
        if ((option.commands & commands) == 0)
            continue;
        std::string help = option.help;
        if (commands == kEveryCommand && option.commands != kEveryCommand) {
            std::string which;
            for (const CommandDef& command : kCommands)
                if (option.commands & command.command)
                    which += std::string(which.empty() ? "" : ", ") + command.name;
            help += " [" + which + "]";
        }
        out += item(optionLabel(option), help);
    }
    return out;
}

std::string queryKindsHelp()
{
    std::string out;
    for (const QueryKind& kind : queryKinds()) {
        std::string label = kind.name;
        for (OptionId id : kind.needs)
            label += " " + optionLabel(*findOption(id));
        for (OptionId id : kind.takes)
            label += " [" + optionLabel(*findOption(id)) + "]";
        out += item(label, kind.help, 44);
    }
    return out;
}

// The table of the common operations, and what "the client" and "a user"
// present.
std::string operationsHelp()
{
    std::string out = "  operationType  requestType  what: who may send it over TCP (example)\n";
    for (const OperationDef& op : kOperations) {
        std::string help = std::string(op.what) + ": " + op.who;
        if (op.example[0])
            help += std::string(" (") + op.example + ")";
        std::string label = std::to_string(op.operationType);
        label += std::string(15 - label.size(), ' ') + op.requestType;
        out += item(label, help, 30);
    }
    out += "\n  " + wrap("The client presents its credential in the password attribute of <client>: the password "
                         "its installer chose, after {NXPLAIN}, or the stored form {NXPW3}... that the answer to "
                         "the registration carries. A user logs in with --user and --password-file, or with the "
                         "login block <clientAuthentication><userAccount userName=\"NAME\" "
                         "password=\"{NXPLAIN}...\"/></clientAuthentication>. On the local socket operators may "
                         "send every operation. The example requests are in data/examples/ (installed: "
                         "share/nxinstallmgr/examples/).",
                         2);
    return out;
}

std::string commandHelp(const CommandDef& command)
{
    std::string out = std::string("usage: nxinstall ") + command.name + " " + command.operand;
    if (command.command & kConnecting)
        out += " [--server HOST:PORT [--ca-file FILE] | --socket PATH] [OPTIONS]";
    out += "\n\n" + wrap(command.help, 0) + "\noptions:\n" + optionsHelp(command.command);
    if (command.command == kQuery)
        out += "\nkinds:\n" + queryKindsHelp();
    if (command.command == kSend)
        out += "\noperations:\n" + operationsHelp();
    return out;
}

std::string usageText()
{
    std::string out = "usage: nxinstall COMMAND OPERAND [OPTIONS]\n\ncommands:\n";
    for (const CommandDef& command : kCommands)
        out += item(std::string(command.name) + " " + command.operand, command.help, 16);
    out += "\noptions:\n" + optionsHelp(kEveryCommand);
    out += "\nquery kinds:\n" + queryKindsHelp();
    out += "\n" + wrap("'nxinstall COMMAND --help' prints the help of one command. Every failure is one line on "
                       "stderr. Exit codes: 0 success, 1 a bad file or an answer that reports a failure, 2 wrong "
                       "usage, 3 no valid answer (cannot connect, refused, time-out, malformed answer).",
                       0);
    return out;
}

// A usage error: one line and where the help is.
int usageFailure(const std::string& problem, const CommandDef* command)
{
    std::fprintf(stderr, "nxinstall: %s (see 'nxinstall %s--help')\n", problem.c_str(),
                 command ? (std::string(command->name) + " ").c_str() : "");
    return kExitUsage;
}

// ---- Options -------------------------------------------------------------------

struct Options {
    std::vector<std::string> operands;
    std::map<int, std::string> values; // by option id
    bool help = false;
    bool version = false;
    unsigned timeoutSeconds = kDefaultTimeoutSeconds;

    bool has(OptionId id) const { return values.count(id) != 0; }
    std::string value(OptionId id) const
    {
        auto found = values.find(id);
        return found == values.end() ? std::string() : found->second;
    }
};

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= max;
}

// Reads the arguments after the command; empty on success, else what is
// wrong. --help and --version are noted, whatever else is wrong.
std::string parseOptions(int argc, char** argv, const CommandDef& command, Options& options)
{
    std::vector<option> table;
    for (const OptionDef& def : kOptions)
        table.push_back({def.name, def.value ? required_argument : no_argument, nullptr, def.id});
    table.push_back({nullptr, 0, nullptr, 0});

    // getopt_long reads argv[1..]: the command stands in argv[0]'s place.
    std::vector<char*> arguments(argv + 1, argv + argc);
    arguments.push_back(nullptr);
    const int count = argc - 1;
    std::string problem;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int id = getopt_long(count, arguments.data(), ":h", table.data(), nullptr);
        if (id == -1)
            break;
        // The option that getopt_long stopped at: a known one by its id, else
        // as it was written.
        const OptionDef* known = findOption(optopt);
        const std::string given = known         ? std::string("--") + known->name
                                  : optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                : std::string(arguments[static_cast<std::size_t>(optind - 1)]);
        const OptionDef* def = findOption(id);
        std::string wrong;
        if (id == ':')
            wrong = given + " needs a value";
        else if (id == '?' && known)
            wrong = given + " takes no value";
        else if (id == '?' || !def)
            wrong = "unknown option '" + given.substr(0, given.find('=')) + "'";
        else if ((def->commands & command.command) == 0)
            wrong = std::string("--") + def->name + " is not an option of " + command.name;
        else if (id == kOptHelp)
            options.help = true;
        else if (id == kOptVersion)
            options.version = true;
        else if (options.has(static_cast<OptionId>(id)))
            wrong = std::string("--") + def->name + " is given twice";
        else
            options.values[id] = optarg ? optarg : "";
        if (problem.empty())
            problem = wrong;
    }
    for (int i = optind; i < count; ++i)
        options.operands.push_back(arguments[static_cast<std::size_t>(i)]);
    if (!problem.empty())
        return problem;

    if (options.operands.size() != 1)
        return std::string(command.name) + " takes one " + command.operand;
    if (options.has(kOptServer) && options.has(kOptSocket))
        return "give either --server HOST:PORT or --socket PATH, not both";
    unsigned long seconds = 0;
    if (options.has(kOptTimeout)) {
        if (!parseNumber(options.value(kOptTimeout), 1000000, seconds))
            return "--timeout takes a number of seconds from 1 to 1000000, not '" + options.value(kOptTimeout) + "'";
        options.timeoutSeconds = static_cast<unsigned>(seconds);
    }
    for (OptionId numeric : {kOptRelease, kOptAppType})
        if (options.has(numeric) && !parseNumber(options.value(numeric), 0xffffffffUL, seconds))
            return std::string("--") + findOption(numeric)->name + " takes a positive number, not '" +
                   options.value(numeric) + "'";
    const int secrets = options.has(kOptPasswordFile) + options.has(kOptTokenFile);
    if (options.has(kOptUser) ? secrets != 1 : secrets != 0)
        return "--user goes with either --password-file or --token-file";
    return {};
}

// ---- Files and messages --------------------------------------------------------

int failure(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "nxinstall: %s: %s\n", file.c_str(), what.c_str());
    return kExitBadInput;
}

int sendFailure(const std::string& what)
{
    std::fprintf(stderr, "nxinstall: %s\n", what.c_str());
    return kExitNoResponse;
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
        return "message of " + std::to_string(info.st_size) + " bytes is over the limit of " + std::to_string(limit) +
               " bytes";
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

// The name of the element whose XML `text` begins; "text" for a text that
// is no element.
std::string elementName(const std::string& text)
{
    if (text.empty() || text[0] != '<')
        return {};
    const std::size_t end = text.find_first_of(" \t\r\n/>", 1);
    return text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Calls `visit` with `record` and each record under it, each named by its
// place ("NXInstallManager_ClientSetup/clients[1]/clientInfo").
void eachRecord(const CNMessageBase& record, const std::string& place,
                const std::function<void(const CNMessageBase&, const std::string&)>& visit)
{
    visit(record, place);
    const CNClassDef& cls = record.messageClass();
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Record) {
            if (const CNMessageBase* child = record.getObjectAccessor(key))
                eachRecord(*child, place + "/" + field.name, visit);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (const CNMessageList* list = record.getlistobject(key))
                for (std::size_t n = 0; n < list->size(); ++n)
                    eachRecord((*list)[n], place + "/" + field.name + "[" + std::to_string(n + 1) + "]", visit);
        }
    }
}

// What the schema does not know in `record` and under it, each named by its
// place.
void unknownContent(const CNMessageBase& top, const std::string& topPlace, std::vector<std::string>& found)
{
    eachRecord(top, topPlace, [&found](const CNMessageBase& record, const std::string& place) {
        const CNUnknownContent* unknown = record.unknownContent();
        if (!unknown)
            return;
        for (const auto& attribute : unknown->attributes)
            found.push_back(place + ": unknown attribute '" + attribute.first + "'");
        for (const std::string& element : unknown->elements) {
            const std::string name = elementName(element);
            found.push_back(place +
                            (name.empty() ? ": text the schema does not know" : ": unknown element <" + name + ">"));
        }
    });
}

// The edit distance of `a` and `b` without letter case, up to `most` + 1.
std::size_t editDistance(const std::string& a, const std::string& b, std::size_t most)
{
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most)
        return most + 1;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Each attribute of `record` and under it that the schema does not know but
// that is within two edits of an attribute its element has, as "PLACE:
// 'given' is not an attribute of the request: did you mean 'known'?". Such a
// name is most likely misspelt, and the service would act as if it were not
// there (a misspelt operationType runs an install).
void nearMisses(const CNMessageBase& top, const std::string& topPlace, std::vector<std::string>& found)
{
    eachRecord(top, topPlace, [&found](const CNMessageBase& record, const std::string& place) {
        const CNUnknownContent* unknown = record.unknownContent();
        if (!unknown)
            return;
        const CNClassDef& cls = record.messageClass();
        for (const auto& attribute : unknown->attributes) {
            const std::string& given = attribute.first;
            if (given.size() < 4 || given.find(':') != std::string::npos)
                continue;
            for (int i = 0; i < cls.fieldCount; ++i) {
                const CNFieldDef& field = cls.fields[i];
                if (field.isScalar() && editDistance(given, field.name, 2) <= 2) {
                    found.push_back(place + ": '" + given + "' is not an attribute of the request: did you mean '" +
                                    field.name + "'?");
                    break;
                }
            }
        }
    });
}

// Warns on stderr about each attribute or element of the request in `path`
// that the schema does not know: the service keeps it but acts as if it
// were not there, so a misspelt name is said before it is sent.
void warnUnknown(const std::string& path, const NXInstallManager::ClientSetup& request)
{
    std::vector<std::string> unknown;
    unknownContent(request, request.messageClass().xmlName, unknown);
    for (const std::string& what : unknown)
        std::fprintf(stderr, "nxinstall: %s: warning: %s\n", path.c_str(), what.c_str());
}

int check(const Options& options)
{
    const std::string& path = options.operands[0];
    NXInstallManager::ClientSetup request;
    std::string problem = loadRequest(path, request);
    if (!problem.empty() || !print(request, problem))
        return failure(path, problem);
    warnUnknown(path, request);
    return kExitOk;
}

// ---- Sessions --------------------------------------------------------------------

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

// Where the options send to: --server, --socket or the default local socket.
struct Target {
    std::string server; // HOST:PORT; empty for the local socket
    std::string host;
    unsigned port = 0;
    std::string socket;
    std::string caFile; // verifies the service over TCP
    std::string name;   // for messages
};

// Reads the target of the options; empty on success, else the usage error.
std::string targetOf(const Options& options, Target& target)
{
    target.server = options.value(kOptServer);
    if (!target.server.empty()) {
        if (!splitServer(target.server, target.host, target.port))
            return "--server takes HOST:PORT, not '" + target.server + "'";
        target.caFile = options.has(kOptCaFile) ? options.value(kOptCaFile) : kDefaultCaFile;
        if (target.caFile.empty())
            return "--ca-file takes a FILE";
        target.name = target.server;
        return {};
    }
    target.socket = options.has(kOptSocket) ? options.value(kOptSocket) : kDefaultSocket;
    if (target.socket.empty())
        return "--socket takes a PATH";
    target.name = "the local socket " + target.socket;
    return {};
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

// What to check when a session cannot be opened, from what the failure
// says; empty when there is nothing more to say.
std::string connectHint(const Target& target, const std::string& problem)
{
    const auto says = [&problem](int error) { return problem.find(std::strerror(error)) != std::string::npos; };
    if (target.server.empty()) {
        if (says(ENOENT) || says(ECONNREFUSED))
            return "is the service running (make run, or nxhubd --config FILE), and is this its socket? "
                   "--socket PATH names another, --server HOST:PORT its TCP address";
        if (says(EACCES) || says(EPERM))
            return "is this user in the service's group? only its members may use the local socket";
        return {};
    }
    if (says(ECONNREFUSED) || says(ETIMEDOUT) || problem.find("no answer within") != std::string::npos)
        return "is the service running and listening on " + target.server +
               " (sTcpAddress and nTcpPort in [Network] of its configuration)?";
    if (problem.find("certificate") != std::string::npos || problem.find("CA file") != std::string::npos)
        return "is " + target.caFile +
               " the domain-ca.pem of this service (in its certificate directory), and does its certificate name " +
               target.host + " (sHostName in [Hubnode])?";
    return {};
}

// Opens the session to the target; null with the failure said, and what to
// check.
std::unique_ptr<CNxNetwork> connect(const Target& target, unsigned timeoutSeconds, std::string& problem)
{
    NXNetLimits limits;
    limits.timeout = std::chrono::seconds(timeoutSeconds);
    std::unique_ptr<CNxNetwork> session = target.server.empty()
                                              ? CNxNetwork::ConnectLocal(target.socket, limits, problem)
                                              : connectTls(target.host, target.port, limits, target.caFile, problem);
    if (!session) {
        const std::string hint = connectHint(target, problem);
        if (!hint.empty())
            problem += " (" + hint + ")";
    }
    return session;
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

// What an exchange asks and expects.
struct Exchange {
    const char* what;       // "request", "query"
    const char* answerName; // "a client-setup response"
    std::uint32_t answerClass;
    CNFieldKey errorField; // the answer's error element
    // Whether an answer without an error element is a success: the
    // acknowledgement of a saved request and a redirect carry none.
    bool noErrorSucceeds;
    // The query's type, whose status codes have meanings of their own; 0
    // for a client-setup request.
    int queryType = 0;
};

// What a code of the answer means, where the message catalogue names its
// values: the field's name and the enum that names them.
constexpr struct {
    const char* field;
    const char* enumName;
} kNamedCodes[] = {
    {"osType", "KelOSType"},        {"operationType", "KELOperationType"}, {"clientOperationType", "KELOperationType"},
    {"requestType", "RequestType"}, {"errorLevel", "KELErrorLevel"},       {"queryType", "KelServerQueryType"},
};

// An error code as the message catalogue (data/messages.tsv) writes it: in
// hexadecimal, a negative one (no message) in decimal.
std::string codeText(std::int64_t code)
{
    return NXAnswerCodeText(code);
}

// What the status of a server query's answer says, by query type, whether
// the answer sets it or leaves it out (`set`); empty for the queries whose
// status is no more than success.
std::string statusMeaning(int queryType, bool set, std::int64_t status)
{
    using namespace NXInstallManager;
    switch (queryType) {
    case QUERY_GET_CLIENT_JOB_STATUS:
    case QUERY_IS_JOB_RUNNING_FOR_CLIENT:
        return set && status == 1 ? "jobs run for the client" : "no job runs for the client";
    case QUERY_IS_CLIENT_FRESHLY_INSTALLED:
        return set && status == 2 ? "freshly installed on or before the release"
                                  : "not freshly installed on or before the release";
    case QUERY_GET_HN_CUSTOMER_DB_MODE:
        return set && status == 8 ? "the domain database is in customer mode"
                                  : "the domain database is not in customer mode";
    default:
        return {};
    }
}

// The meanings of the codes in `record` and under it, each one line
// "PLACE/FIELD VALUE: MEANING".
void codeMeanings(const CNMessageBase& record, const std::string& place, int queryType, std::vector<std::string>& found)
{
    const CNClassDef& cls = record.messageClass();
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Int64 && record.isSet(key)) {
            const std::int64_t value = record.getint64(key);
            std::string meaning;
            for (const auto& named : kNamedCodes)
                if (std::strcmp(field.name, named.field) == 0)
                    meaning = CNMessageBase::getEnumString(NX_NSNUM_NXInstallManager, named.enumName, value);
            if (meaning == std::to_string(value))
                meaning.clear();
            if (meaning.empty() && queryType != 0 && std::strcmp(field.name, "status") == 0)
                meaning = statusMeaning(queryType, true, value);
            if (meaning.empty() && std::strcmp(field.name, "installHistoryValue") == 0)
                meaning = "the release id the client was installed with (0: none recorded)";
            if (meaning.empty() && std::strcmp(field.name, "errorCode") == 0 && value > 0)
                meaning = "message " + codeText(value) + " of the message catalogue";
            if (!meaning.empty())
                found.push_back(place + "/" + field.name + " " + std::to_string(value) + ": " + meaning);
        } else if (field.kind == CNFieldKind::Record) {
            if (const CNMessageBase* child = record.getObjectAccessor(key))
                codeMeanings(*child, place + "/" + field.name, queryType, found);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (const CNMessageList* list = record.getlistobject(key))
                for (std::size_t n = 0; n < list->size(); ++n)
                    codeMeanings((*list)[n], place + "/" + field.name + "[" + std::to_string(n + 1) + "]", queryType,
                                 found);
        }
    }
}

// Sends `message` on the session, prints the answer and returns the exit
// code: 0 when the answer reports success. An answer that reports a failure
// is also said in one line on stderr, with its text.
int exchange(CNxNetwork& session, CNMessageBase& message, const Exchange& kind, const Target& target,
             unsigned timeoutSeconds)
{
    NXInstallNetwork network(&session, 0);
    if (network.SendMessage(message, nullptr, 0) != NXNET_OK)
        return sendFailure(std::string("cannot send the ") + kind.what + " to " + target.name + ": " +
                           network.GetLastNXSessionErrorString());
    CNMessageBase* received = nullptr;
    nxsDatabuf_v2* buffer = nullptr;
    unsigned long type = 0;
    if (network.ReceiveMessageAndWait(received, buffer, type) != NXNET_OK)
        return sendFailure(receiveFailure(network, target.name, timeoutSeconds));
    std::unique_ptr<CNMessageBase> response(received);
    if (!response || response->getTagID() != kind.answerClass) {
        char typeText[32];
        std::snprintf(typeText, sizeof typeText, "0x%lx", type);
        return sendFailure("malformed answer from " + target.name + ": a message of type " + typeText + " instead of " +
                           kind.answerName);
    }
    std::string problem;
    if (!print(*response, problem))
        return sendFailure(problem);
    // The meanings of the answer's codes follow it as XML comments, so that
    // the output stays one XML document.
    std::vector<std::string> meanings;
    codeMeanings(*response, response->messageClass().xmlName, kind.queryType, meanings);
    // A query whose status says yes or no leaves it out for no: that is
    // said too, once the answer reports success.
    if (kind.queryType != 0 && !response->isSet(NXInstallManager::KelServerQueryResponse::status) &&
        !NXAnswerErrorOf(*response, kind.errorField).failed) {
        const std::string meaning = statusMeaning(kind.queryType, false, 0);
        if (!meaning.empty())
            meanings.push_back(std::string(response->messageClass().xmlName) + "/status absent: " + meaning);
    }
    for (const std::string& meaning : meanings)
        std::printf("<!-- %s -->\n", meaning.c_str());
    if (!meanings.empty() && std::fflush(stdout) != 0)
        return sendFailure("cannot write the result");

    if (!response->getObjectAccessor(kind.errorField))
        return kind.noErrorSucceeds ? kExitOk
                                    : failure(target.name, std::string("the answer to the ") + kind.what +
                                                               " reports neither success nor a failure");
    const NXAnswerError error = NXAnswerErrorOf(*response, kind.errorField);
    if (!error.failed)
        return kExitOk;
    const std::string reason = NXAnswerErrorReason(error);
    const std::string code = error.hasCode ? codeText(error.code) : "without a code";
    return failure(target.name, std::string("the ") + kind.what + " failed (error " + code + ")" +
                                    (reason.empty() ? std::string() : ": " + reason));
}

std::string presentCredentials(const Options& options, CNMessageBase& message, CNFieldKey passwordField,
                               CNFieldKey authenticationField, std::string& file);

int send(const Options& options)
{
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &commandDef(kSend));
    const std::string& file = options.operands[0];
    NXInstallManager::ClientSetup request;
    problem = loadRequest(file, request);
    if (!problem.empty())
        return failure(file, problem);
    warnUnknown(file, request);
    if (!options.has(kOptForce)) {
        std::vector<std::string> misspelt;
        nearMisses(request, request.messageClass().xmlName, misspelt);
        if (!misspelt.empty())
            return failure(file, misspelt.front() + " (--force sends it as it is)");
    }
    // A user of --user logs in with the request, in place of the login
    // block of the file. Send takes no client password option: the client's
    // credential is the password attribute of <client> in the file.
    std::string secretFile;
    problem = presentCredentials(options, request, NXInstallManager::ClientSetup::clientAuthentication,
                                 NXInstallManager::ClientSetup::clientAuthentication, secretFile);
    if (!problem.empty())
        return failure(secretFile, problem);

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    const Exchange kind{"request", "a client-setup response", NXInstallManager::ClientSetup::classId,
                        NXInstallManager::ClientSetup::error, true};
    return exchange(*session, request, kind, target, options.timeoutSeconds);
}

// ---- Credentials -------------------------------------------------------------------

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

// Puts what the options present into `message`: the client's password in
// its stored form from --client-password-file at `passwordField`, and the
// user of --user at `authenticationField` (a ClientAuthentication), with the
// password of --password-file in its transport form, or the session token of
// --token-file. Empty on success, else what is wrong
// with the file named in `file`.
std::string presentCredentials(const Options& options, CNMessageBase& message, CNFieldKey passwordField,
                               CNFieldKey authenticationField, std::string& file)
{
    std::string secret;
    file = options.value(kOptClientPasswordFile);
    if (!file.empty()) {
        std::string problem = readSecretFile(file, secret);
        if (!problem.empty())
            return problem;
        // The password the installer chose goes in its transport form, which
        // the service stores as it arrives and matches with the client's;
        // a stored form (or a text already in transport form) goes as it is.
        const bool asGiven = secret.rfind("{NXPW", 0) == 0 || secret.rfind(NX_TRANSPORT_PASSWORD_TAG, 0) == 0;
        bstring password;
        password = asGiven ? secret : std::string(NX_TRANSPORT_PASSWORD_TAG) + secret;
        message.setpstringobject(passwordField, password);
        explicit_bzero(secret.data(), secret.size());
        explicit_bzero(password.str().data(), password.str().size());
    }
    if (!options.has(kOptUser))
        return {};
    const bool token = options.has(kOptTokenFile);
    file = options.value(token ? kOptTokenFile : kOptPasswordFile);
    std::string problem = readSecretFile(file, secret);
    if (!problem.empty())
        return problem;
    auto* login = message.getObjectAccessor<NXInstallManager::ClientAuthentication>(authenticationField, true);
    auto* account =
        login->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
    account->setstring(Common::UserPassword::userName, options.value(kOptUser));
    bstring password;
    password = (token ? std::string(NX_YSDK_TOKEN_PREFIX) : std::string(NX_TRANSPORT_PASSWORD_TAG)) + secret;
    account->setpstringobject(Common::UserPassword::password, password);
    explicit_bzero(secret.data(), secret.size());
    explicit_bzero(password.str().data(), password.str().size());
    return {};
}

// ---- Query and upload ----------------------------------------------------------------

int query(const Options& options)
{
    using NXInstallManager::KelServerQueryRequest;
    const CommandDef& command = commandDef(kQuery);
    const std::string& kindName = options.operands[0];
    const auto& kinds = queryKinds();
    auto found = std::find_if(kinds.begin(), kinds.end(), [&](const QueryKind& k) { return kindName == k.name; });
    if (found == kinds.end())
        return usageFailure("unknown query kind '" + kindName + "'", &command);
    const QueryKind& kind = *found;
    for (OptionId needed : kind.needs)
        if (options.value(needed).empty())
            return usageFailure("query " + kindName + " needs --" + findOption(needed)->name, &command);
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &command);

    if (CNMessageBase::Initialize() != 0)
        return sendFailure("the message library could not be set up");
    KelServerQueryRequest request;
    request.setint64(KelServerQueryRequest::queryType, kind.type);
    // Every query names a client, empty for the questions about the service.
    auto* client = request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::client, true);
    client->setstring(NxEntities::ClientEntity::clientName, options.value(kOptClient));
    const bool rename = kind.type == NXInstallManager::QUERY_RENAME_CLIENT;
    if (rename)
        client->setstring(NxEntities::ClientEntity::hostName, options.value(kOptHost));
    if (kind.type == NXInstallManager::QUERY_GET_CLIENT_NAMES)
        request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::hubnodeInfo, true)
            ->setstring(NxEntities::ClientEntity::hostName, options.value(kOptHost));
    if (kind.type == NXInstallManager::QUERY_IS_CLIENT_FRESHLY_INSTALLED)
        request.setstring(KelServerQueryRequest::clientName, options.value(kOptClient));
    if (options.has(kOptRelease))
        request.setint64(KelServerQueryRequest::releaseId, std::stoll(options.value(kOptRelease)));
    if (options.has(kOptAppType))
        request.setint64(KelServerQueryRequest::appType, std::stoll(options.value(kOptAppType)));
    if (rename)
        request.setint64(
            kindName == "rename-host" ? KelServerQueryRequest::setHostName : KelServerQueryRequest::setShortName, 1);
    std::string secretFile;
    problem = presentCredentials(options, request, KelServerQueryRequest::clientPassword,
                                 KelServerQueryRequest::clientAuthentication, secretFile);
    if (!problem.empty())
        return failure(secretFile, problem);

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    const Exchange exchanged{"query",
                             "a server-query answer",
                             NXInstallManager::KelServerQueryResponse::classId,
                             NXInstallManager::KelServerQueryResponse::error,
                             false,
                             kind.type};
    return exchange(*session, request, exchanged, target, options.timeoutSeconds);
}

int upload(const Options& options)
{
    const CommandDef& command = commandDef(kUpload);
    if (options.has(kOptClient) != options.has(kOptClientPasswordFile))
        return usageFailure("--client and --client-password-file go together", &command);
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &command);
    const std::string& file = options.operands[0];
    std::string name = options.has(kOptName) ? options.value(kOptName) : file;
    // The service stores a file by its base name; the local directories are
    // not its business.
    if (!options.has(kOptName) && name.find('/') != std::string::npos)
        name = name.substr(name.rfind('/') + 1);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return failure(file, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return failure(file, "not a regular file");

    // What the service asks of an upload over TCP: the client's credential
    // or a user, presented with the file.
    std::string credential;
    if (options.has(kOptClient) || options.has(kOptUser)) {
        using NXInstallManager::KelFileUploadRequest;
        if (CNMessageBase::Initialize() != 0)
            return sendFailure("the message library could not be set up");
        KelFileUploadRequest presented;
        if (options.has(kOptClient))
            presented.getObjectAccessor<NxEntities::ClientEntity>(KelFileUploadRequest::client, true)
                ->setstring(NxEntities::ClientEntity::clientName, options.value(kOptClient));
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

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    std::string stored;
    switch (session->SendFile(file, name, stored, problem, credential)) {
    case NXNET_OK:
        std::printf("%s\n", stored.c_str());
        return std::fflush(stdout) == 0 ? kExitOk : sendFailure("cannot write the result");
    case NXNET_REFUSED:
        return failure(file, "refused by " + target.name + ": " + problem);
    case NXNET_BAD_ARGUMENT:
        return failure(file, problem);
    default:
        return sendFailure("the upload to " + target.name + " failed: " + problem);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("nxinstall %s\n", NX_VERSION);
        return kExitOk;
    }
    if (first.empty())
        return usageFailure("no command given", nullptr);
    const CommandDef* command = nullptr;
    for (const CommandDef& def : kCommands)
        if (first == def.name)
            command = &def;
    if (!command)
        return usageFailure(first[0] == '-' ? "the command comes first, not '" + first + "'"
                                            : "unknown command '" + first + "'",
                            nullptr);

    Options options;
    const std::string problem = parseOptions(argc, argv, *command, options);
    if (options.help) {
        std::fputs(commandHelp(*command).c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("nxinstall %s\n", NX_VERSION);
        return kExitOk;
    }
    if (!problem.empty())
        return usageFailure(problem, command);
    switch (command->command) {
    case kCheck:
        return check(options);
    case kSend:
        return send(options);
    case kQuery:
        return query(options);
    case kUpload:
        return upload(options);
    }
    return kExitUsage;
}
