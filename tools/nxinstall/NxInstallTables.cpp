// The tables that describe nxinstall: its commands, its options, the server
// query kinds and the common operations of a client-setup request. The help
// text is made from them, and the options are read by them, so that what the
// tool takes and what it says it takes cannot drift apart.
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {

// Each command's `command` is a single bit, so the `commands` mask of an option can combine
// several. The first row is also what commandDef falls back to, so the order of the rows matters
// there. The exit codes in the help are plain text: a change to kExitOk or kExitBadInput has to be
// made here too. The help pieces are adjacent literals that join with nothing between them, so
// each piece that ends inside a sentence needs its own trailing space.
constexpr CommandDef kCommandTable[] = {
    {"check", kCheck, "FILE",
     "Read the client-setup request in FILE and print it back in normal form (exit 0). Each attribute or element "
     "that the message schema does not know is named in a warning on stderr, one line each, with the known name "
     "that it is a near miss of (\"did you mean\"): the service would keep it but act as if it were not there "
     "(send warns the same way). A bad file is one line on stderr (exit 1)."},
    {"send", kSend, "FILE",
     "Send the client-setup request in FILE to the service and print its answer. Exit 0 when the answer reports "
     "success, a saved request's acknowledgement or a redirect to another Hubnode (these carry no error element); "
     "exit 1 when it reports a failure, whose text (the first failed client entry's, with its client, else the "
     "request's) is also the one line on stderr, with one error code, in hexadecimal. When an operator (on the "
     "local socket, or --user) reads, de-configures or uninstalls a client that is not recorded or is uninstalled, "
     "the service answers a blank configuration or a bare failure: the tool asks it which is the case and says so "
     "in that line (exit 1). A person's password may be "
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

// The header declares the spans `extern`, which gives these const objects external linkage; the
// arrays themselves stay local to this file. The length comes from the array, four here, so a new
// row needs no count changed. With `constinit` the span is set before any dynamic initialisation
// runs, so static initialisers in other files may read it.
constinit const std::span<const CommandDef> kCommands = kCommandTable;

// Compares the whole value and not its bits: kSend gives the "send" row, while a mask such as
// kSend | kQuery (6) equals no row and gives the first one. The reference is to static storage and
// stays valid for the whole run.
const CommandDef& commandDef(Command command)
{
    for (const CommandDef& def : kCommands)
        if (def.command == command)
            return def;
    // Reached only for a value that is not exactly one of the four commands; a reference cannot be
    // null, so the row of "check" stands in.
    return kCommands[0];
}

// The fourth column is a mask to be tested with `&`: kConnecting is 2 | 4 | 8 = 14, so kCheck (1)
// shares no bit with it and "check" takes none of the connection options, while kEveryCommand (15)
// includes it. Defaults quoted in the help are literals that must follow their constants: 600 is
// kDefaultTimeoutSeconds, and the two paths are kDefaultSocket and kDefaultCaFile of the session
// code.
constexpr OptionDef kOptionTable[] = {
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

constinit const std::span<const OptionDef> kOptions = kOptionTable;

// Takes a plain int, so a value that is no OptionId can be looked up too and gives null, which the
// caller must check for. The ids cannot clash with a character: help is 'h' (104), and the others
// count up from 256, so "socket" is 257. Rows are found by id, so their order need not follow the
// enum.
const OptionDef* findOption(int id)
{
    for (const OptionDef& option : kOptions)
        if (option.id == id)
            return &option;
    return nullptr;
}

// The rows hold vectors, so this table is built at run time, unlike the constant ones: once, on
// the first call, which the language makes safe between threads. Later calls return the same
// object.
const std::vector<QueryKind>& queryKinds()
{
    using namespace NXInstallManager;
    // After the type come the needed options, then the optional ones; empty braces mean none. The
    // type does not identify a row: rename-host and rename-client share QUERY_RENAME_CLIENT and
    // need the same options, so only the name tells them apart. A query whose status answers yes
    // or no also needs a case in statusMeaning, as db-mode has: status 8 is reported as customer
    // mode, another value or an absent status as not.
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

// INSTALL_CLIENT has two rows, a new client and a re-install, so a search by operationType alone
// would find just the first. The requestType column is text to be shown, such as "0 or 1" or
// "none", and not a value to put in a request. The example column may name several files,
// separated by a comma.
constexpr OperationDef kOperationTable[] = {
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

// Has to follow the array, whose number of rows is known only once its initialiser is complete.
constinit const std::span<const OperationDef> kOperations = kOperationTable;

} // namespace NxInstallTool
