// The command send: a client-setup request from a file to the service, and
// what its answer means of the client it named.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/message/NxEntitiesMessages.h"
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {
namespace {

using NXInstallManager::ClientSetup;

// The operations whose answer to an operator says no more than a blank
// configuration (a read of a client that is not installed) or a bare
// failure code (a de-configure or uninstall of one).
bool namesRecordedClient(std::int64_t operation)
{
    return operation == NXInstallManager::GET_CLIENT_CONFIG || operation == NXInstallManager::UNINSTALL_CLIENT ||
           operation == NXInstallManager::DECONFIGURE_CLIENT;
}

// The codes of the service's refusals of the requester itself: no user
// identified (a failed login among them), and a requester not admitted for
// the client. Asked again with the same credentials, the service would only
// refuse again (and count a failed login twice).
constexpr std::int64_t kRequesterRefusals[] = {0x4000288, 0x4000289};

// The client of the answer that says less than what is the case: the
// client of the failed entry, or of the first entry of a read whose
// configuration is blank (no client id). Empty when there is none.
std::string clientToExplain(const ClientSetup& request, const CNMessageBase& answer, const NXAnswerError& error)
{
    const CNMessageList* asked = request.getlistobject(ClientSetup::clients);
    if (error.failed) {
        const std::int64_t code = error.client.empty() && error.clientCode == 0 ? error.code : error.clientCode;
        if (std::find(std::begin(kRequesterRefusals), std::end(kRequesterRefusals), code) !=
            std::end(kRequesterRefusals))
            return {};
        // A failure that names no client is of the request's one entry.
        if (error.client.empty() && asked && asked->size() == 1)
            return NXAnswerEntryClientName((*asked)[0]);
        return error.client;
    }
    if (request.getint64(ClientSetup::operationType) != NXInstallManager::GET_CLIENT_CONFIG)
        return {};
    const CNMessageList* entries = answer.getlistobject(ClientSetup::clients);
    for (std::size_t n = 0; entries && n < entries->size(); ++n) {
        const CNMessageBase* entity = NXAnswerEntryClientEntity((*entries)[n]);
        if (entity && entity->getint64(NxEntities::ClientEntity::clientId) != 0)
            continue;
        std::string name = NXAnswerEntryClientName((*entries)[n]);
        if (name.empty() && asked && n < asked->size())
            name = NXAnswerEntryClientName((*asked)[n]);
        return name;
    }
    return {};
}

// Asks the service, as the operator that sent `request` (with its login
// block, if any), whether client `name` is recorded and installed: the
// query about its operating system tells an operator that a client is not
// recorded or is uninstalled. What it says of the client, as a part of a
// line; empty when it says nothing of it, or cannot be asked.
std::string askWhatIsTheCase(const ClientSetup& request, const std::string& name, const Target& target,
                             unsigned timeoutSeconds)
{
    using NXInstallManager::KelServerQueryRequest;
    KelServerQueryRequest query;
    query.setint64(KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_OS_INFO);
    query.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::client, true)
        ->setstring(NxEntities::ClientEntity::clientName, name);
    if (const CNMessageBase* login = request.getObjectAccessor(ClientSetup::clientAuthentication))
        query.setObjectAccessor(KelServerQueryRequest::clientAuthentication, *login);
    std::string problem;
    std::unique_ptr<CNxNetwork> session = connect(target, timeoutSeconds, problem);
    if (!session)
        return {};
    const Exchange kind{"query", "a server-query answer", NXInstallManager::KelServerQueryResponse::classId,
                        NXInstallManager::KelServerQueryResponse::error, false};
    // What the query cannot learn is left unsaid: its failure ends nothing.
    int unsaid = 0;
    std::unique_ptr<CNMessageBase> answer = ask(*session, query, kind, target, timeoutSeconds, problem, unsaid);
    if (!answer)
        return {};
    // A failure that names the client ("No client NAME is recorded on this
    // Hubnode.", "Client NAME is uninstalled on this Hubnode: ...") says
    // what is the case; any other (a failed login) says nothing of it.
    const NXAnswerError error = NXAnswerErrorOf(*answer, kind.errorField);
    std::string text = error.text;
    if (!error.failed || text.find(" " + name + " ") == std::string::npos)
        return {};
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

int send(const Options& options)
{
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &commandDef(kSend));
    const std::string& file = options.operands[0];
    ClientSetup request;
    problem = loadRequest(file, request);
    if (!problem.empty())
        return failure(file, problem);
    // Each unknown name is one line: a near miss of a known one refuses the
    // request unless --force sends it as it is.
    std::vector<UnknownName> unknown = unknownIn(request);
    const auto miss = std::find_if(unknown.begin(), unknown.end(), [](const UnknownName& u) { return u.nearMiss; });
    if (miss != unknown.end() && !options.has(kOptForce)) {
        const std::string refusal = miss->text + " (--force sends it as it is)";
        unknown.erase(std::remove_if(unknown.begin(), unknown.end(), [](const UnknownName& u) { return u.nearMiss; }),
                      unknown.end());
        warnUnknown(file, unknown);
        return failure(file, refusal);
    }
    warnUnknown(file, unknown);
    // A user of --user logs in with the request, in place of the login
    // block of the file. Send takes no client password option: the client's
    // credential is the password attribute of <client> in the file.
    std::string secretFile;
    problem = presentCredentials(options, request, ClientSetup::clientAuthentication, ClientSetup::clientAuthentication,
                                 secretFile);
    if (!problem.empty())
        return failure(secretFile, problem);
    // The peers of the local socket are operators: the service runs their
    // requests without checking a login that comes with them.
    if (options.has(kOptUser) && target.server.empty())
        std::fprintf(stderr,
                     "nxinstall: warning: %s does not check the login of --user: its peers are operators; the "
                     "request is sent as it is\n",
                     target.name.c_str());

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    Exchange kind{"request", "a client-setup response", ClientSetup::classId, ClientSetup::error, true};
    // An operator (on the local socket, or a user who logs in) is told what
    // is the case of a client that the answer leaves blank or fails on; a
    // requester with no more than a client's credential learns only what
    // the service answers it.
    const CNMessageBase* login = request.getObjectAccessor(ClientSetup::clientAuthentication);
    const bool operatorRequest =
        target.server.empty() ||
        (login && login->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount));
    if (operatorRequest && namesRecordedClient(request.getint64(ClientSetup::operationType)))
        kind.explain = [&](const CNMessageBase& answer, const NXAnswerError& error) -> std::string {
            const std::string name = clientToExplain(request, answer, error);
            if (name.empty())
                return {};
            const std::string theCase = askWhatIsTheCase(request, name, target, options.timeoutSeconds);
            if (theCase.empty() || error.failed)
                return theCase;
            return theCase + ": the answer is the blank configuration that a read of such a client gets";
        };
    return exchange(std::move(session), request, kind, target, options.timeoutSeconds);
}

} // namespace NxInstallTool
