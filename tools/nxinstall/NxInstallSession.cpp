// The session with the service: where the options send to, opening it (a
// local socket, or TLS verified against a CA file), and one exchange of a
// message and its answer, printed with what its codes mean.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/message/NXAnswerError.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetTls.h"
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {
namespace {

// The local socket of a service started with its default configuration
// (var/hub.conf) from the same directory.
constexpr const char* kDefaultSocket = "var/socket/nxhub.sock";
// The CA certificate file that a service started from the same directory
// with its default configuration writes.
constexpr const char* kDefaultCaFile = "var/certs/domain-ca.pem";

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

// What a failed receive means to the person who sent the request. An
// answer that came but cannot be read (a frame over the receive limit, or a
// frame that holds no message of its type) sets `exitCode` to
// kExitUnreadableAnswer; no answer, or one that broke off, to
// kExitNoResponse.
std::string receiveFailure(const NXInstallNetwork& network, const std::string& target, unsigned timeoutSeconds,
                           int& exitCode)
{
    const std::string why = network.GetLastNXSessionErrorString();
    exitCode = kExitNoResponse;
    switch (network.GetLastNXSessionError()) {
    case NXNET_CLOSED:
        return target + " closed the session without answering";
    case NXNET_TIMED_OUT:
        return "no answer from " + target + " within " + std::to_string(timeoutSeconds) + " s";
    case NXNET_TRUNCATED:
        return "no whole answer from " + target + ": " + why;
    case NXNET_OVERSIZED:
        exitCode = kExitUnreadableAnswer;
        return "answer from " + target + " too large to read: " + why;
    case NXNET_MALFORMED:
        exitCode = kExitUnreadableAnswer;
        return "malformed answer from " + target + ": " + why;
    default:
        return "the session with " + target + " failed: " + why;
    }
}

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

} // namespace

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

// Opens the session to the target; null with the failure said, and what to
// check. What comes on it is the service's answers, which are bounded by
// what the service sends (its default answer limit, a full client list of a
// large domain) and not by what it takes from its peers: the session
// receives frames that large.
std::unique_ptr<CNxNetwork> connect(const Target& target, unsigned timeoutSeconds, std::string& problem)
{
    NXNetLimits limits;
    limits.timeout = std::chrono::seconds(timeoutSeconds);
    limits.maxFrameSize = NXNetLimits::kDefaultMaxAnswerSize;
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

// Sends `message` on the session and waits for its answer, which must be
// of `kind`'s class; null with the failure, one line, in `problem` and the
// exit code it ends the tool with in `exitCode`: kExitUnreadableAnswer for
// an answer that came but cannot be read (malformed, too large, of another
// class), else kExitNoResponse. The answer is the service's own text: it is
// read under limits sized from its length, not under those on what peers
// send, so that a list of every client of a large domain is read whole.
std::unique_ptr<CNMessageBase> ask(CNxNetwork& session, CNMessageBase& message, const Exchange& kind,
                                   const Target& target, unsigned timeoutSeconds, std::string& problem, int& exitCode)
{
    exitCode = kExitNoResponse;
    NXInstallNetwork network(&session, 0);
    network.ReadOwnOutput(true);
    if (network.SendMessage(message, nullptr, 0) != NXNET_OK) {
        problem = std::string("cannot send the ") + kind.what + " to " + target.name + ": " +
                  network.GetLastNXSessionErrorString();
        return nullptr;
    }
    CNMessageBase* received = nullptr;
    nxsDatabuf_v2* buffer = nullptr;
    unsigned long type = 0;
    if (network.ReceiveMessageAndWait(received, buffer, type) != NXNET_OK) {
        problem = receiveFailure(network, target.name, timeoutSeconds, exitCode);
        return nullptr;
    }
    std::unique_ptr<CNMessageBase> response(received);
    if (!response || response->getTagID() != kind.answerClass) {
        char typeText[32];
        std::snprintf(typeText, sizeof typeText, "0x%lx", type);
        problem = "malformed answer from " + target.name + ": a message of type " + typeText + " instead of " +
                  kind.answerName;
        exitCode = kExitUnreadableAnswer;
        return nullptr;
    }
    return response;
}

namespace {

// The failure an answer reports, in one line with its code: the code of
// the text it gives (the failed entry's, else the request's), in
// hexadecimal, and the catalogue id of the text when it is another message's
// ("error 0x4000289, text 0x4000397"); a negative code, which names no
// message, is left out.
// `explained` is what the answer means of the entry's client, when the tool
// learnt more than the answer says.
std::string failureLine(const char* what, const NXAnswerError& error, const std::string& explained)
{
    const bool ofEntry = !error.text.empty() && (!error.client.empty() || error.clientCode != 0);
    const long long code = ofEntry ? error.clientCode : error.code;
    const std::string codeNote = !ofEntry && !error.hasCode ? "error without a code"
                                 : code > 0                 ? NXAnswerCodesOf(code, error.text)
                                                            : std::string();
    std::string line = std::string("the ") + what + " failed";
    if (!ofEntry && explained.empty()) {
        if (!codeNote.empty())
            line += " (" + codeNote + ")";
        return error.text.empty() ? line : line + ": " + error.text;
    }
    const std::string who = !explained.empty()     ? explained
                            : error.client.empty() ? std::string("a client entry")
                                                   : "client " + error.client;
    line += ": " + who;
    if (!error.text.empty())
        line += ": " + error.text;
    return codeNote.empty() ? line : line + " (" + codeNote + ")";
}

} // namespace

// Sends `message` on the session, prints the answer and returns the exit
// code: 0 when the answer reports success and says nothing else of the
// client it named. An answer that reports a failure, or that `kind.explain`
// explains, is also said in one line on stderr.
int exchange(std::unique_ptr<CNxNetwork> session, CNMessageBase& message, const Exchange& kind, const Target& target,
             unsigned timeoutSeconds)
{
    std::string problem;
    int exitCode = kExitNoResponse;
    std::unique_ptr<CNMessageBase> response = ask(*session, message, kind, target, timeoutSeconds, problem, exitCode);
    // The session is over once answered: what explains the answer asks in
    // a session of its own.
    session.reset();
    if (!response)
        return sendFailure(problem, exitCode);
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
    const std::string explained = kind.explain ? kind.explain(*response, error) : std::string();
    if (!error.failed)
        return explained.empty() ? kExitOk : failure(target.name, explained);
    return failure(target.name, failureLine(kind.what, error, explained));
}

} // namespace NxInstallTool
