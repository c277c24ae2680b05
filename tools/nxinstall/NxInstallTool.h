#pragma once
// What the files of nxinstall share: the exit codes, the types of the
// tables that describe the commands and the options, the parsed options, the
// target of a session and the functions that one file gives the others.
// Each function is described where it is defined; the heading of each group
// names the file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/message/CNMessageBase.h"
#include "platform/message/NXAnswerError.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/CNxNetwork.h"

namespace NxInstallTool {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1; // a bad file, or an answer that reports a failure
constexpr int kExitUsage = 2;
constexpr int kExitNoResponse = 3;       // no answer came: no session, or it ended unanswered
constexpr int kExitUnreadableAnswer = 4; // an answer came that cannot be read

constexpr unsigned kDefaultTimeoutSeconds = 600;

// ---- The commands, the query kinds and the options (NxInstallTables.cpp) -----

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

extern const std::span<const CommandDef> kCommands;
extern const std::span<const OptionDef> kOptions;
extern const std::span<const OperationDef> kOperations;
const CommandDef& commandDef(Command command);
const OptionDef* findOption(int id);
const std::vector<QueryKind>& queryKinds();

// ---- Help (NxInstallHelp.cpp) --------------------------------------------------

std::string commandHelp(const CommandDef& command);
std::string usageText();
int usageFailure(const std::string& problem, const CommandDef* command);

// ---- Options (NxInstallOptions.cpp) --------------------------------------------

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

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value);
std::string parseOptions(int argc, char** argv, const CommandDef& command, Options& options);

// ---- Files and messages, and check (NxInstallCheck.cpp) ------------------------

int failure(const std::string& file, const std::string& what);
int sendFailure(const std::string& what, int exitCode = kExitNoResponse);
std::string readFile(const std::string& path, std::size_t limit, std::string& text);
std::string loadRequest(const std::string& path, NXInstallManager::ClientSetup& request);
bool print(const CNMessageBase& message, std::string& problem);
// A name of a request that the schema does not know, said in a line.
struct UnknownName {
    std::string text;
    bool nearMiss; // a near miss of a name the schema knows
};
std::vector<UnknownName> unknownIn(const NXInstallManager::ClientSetup& request);
void warnUnknown(const std::string& path, const std::vector<UnknownName>& unknown);
int check(const Options& options);

// ---- Sessions (NxInstallSession.cpp) -------------------------------------------

// Where the options send to: --server, --socket or the default local socket.
struct Target {
    std::string server; // HOST:PORT; empty for the local socket
    std::string host;
    unsigned port = 0;
    std::string socket;
    std::string caFile; // verifies the service over TCP
    std::string name;   // for messages
};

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
    // What the answer means of the client it named where it says less
    // (a blank configuration, a bare failure code); empty when it says
    // all. Null: nothing to add.
    std::function<std::string(const CNMessageBase& answer, const NXAnswerError& error)> explain = {};
};

std::string targetOf(const Options& options, Target& target);
std::unique_ptr<CNxNetwork> connect(const Target& target, unsigned timeoutSeconds, std::string& problem);
std::unique_ptr<CNMessageBase> ask(CNxNetwork& session, CNMessageBase& message, const Exchange& kind,
                                   const Target& target, unsigned timeoutSeconds, std::string& problem, int& exitCode);
int exchange(std::unique_ptr<CNxNetwork> session, CNMessageBase& message, const Exchange& kind, const Target& target,
             unsigned timeoutSeconds);

// ---- Send (NxInstallSend.cpp) --------------------------------------------------

int send(const Options& options);

// ---- Credentials (NxInstallCredentials.cpp) ------------------------------------

std::string presentCredentials(const Options& options, CNMessageBase& message, CNFieldKey passwordField,
                               CNFieldKey authenticationField, std::string& file);

// ---- Query and upload (NxInstallQuery.cpp, NxInstallUpload.cpp) ---------------

int query(const Options& options);
int upload(const Options& options);

} // namespace NxInstallTool
