// The command query: a server query of one of the kinds of the table.
#include <algorithm>
#include <string>
#include <utility>

#include "platform/message/NxEntitiesMessages.h"
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {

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
    // An option given with an empty value, such as --client "", counts as missing too.
    for (OptionId needed : kind.needs)
        if (options.value(needed).empty())
            return usageFailure("query " + kindName + " needs --" + findOption(needed)->name, &command);
    Target target;
    std::string problem = targetOf(options, target);
    if (!problem.empty())
        return usageFailure(problem, &command);

    // Done before the request is built; for send, loadRequest does this step.
    if (CNMessageBase::Initialize() != 0)
        return sendFailure("the message library could not be set up");
    KelServerQueryRequest request;
    request.setint64(KelServerQueryRequest::queryType, kind.type);
    // Every query names a client, empty for the questions about the service.
    auto* client = request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::client, true);
    client->setstring(NxEntities::ClientEntity::clientName, options.value(kOptClient));
    // More than one kind name can have this type; they are told apart by name further down.
    const bool rename = kind.type == NXInstallManager::QUERY_RENAME_CLIENT;
    if (rename)
        client->setstring(NxEntities::ClientEntity::hostName, options.value(kOptHost));
    if (kind.type == NXInstallManager::QUERY_GET_CLIENT_NAMES)
        request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::hubnodeInfo, true)
            ->setstring(NxEntities::ClientEntity::hostName, options.value(kOptHost));
    // This query carries the client name twice, in the client entity above and in this field of
    // the request itself.
    if (kind.type == NXInstallManager::QUERY_IS_CLIENT_FRESHLY_INSTALLED)
        request.setstring(KelServerQueryRequest::clientName, options.value(kOptClient));
    // stoll cannot throw here: parseOptions let through only whole numbers from 1 to 4294967295,
    // which fit a signed 64-bit field.
    if (options.has(kOptRelease))
        request.setint64(KelServerQueryRequest::releaseId, std::stoll(options.value(kOptRelease)));
    if (options.has(kOptAppType))
        request.setint64(KelServerQueryRequest::appType, std::stoll(options.value(kOptAppType)));
    // The new name travels in `hostName` for both sorts of rename, and this flag says which name
    // it replaces. "rename-host" sets setHostName; another kind of the rename type sets
    // setShortName.
    if (rename)
        request.setint64(
            kindName == "rename-host" ? KelServerQueryRequest::setHostName : KelServerQueryRequest::setShortName, 1);
    // The secret files are read before connecting, so an unreadable one ends the command without a
    // session. `secretFile` receives the path of the file at fault for the message.
    std::string secretFile;
    problem = presentCredentials(options, request, KelServerQueryRequest::clientPassword,
                                 KelServerQueryRequest::clientAuthentication, secretFile);
    if (!problem.empty())
        return failure(secretFile, problem);

    std::unique_ptr<CNxNetwork> session = connect(target, options.timeoutSeconds, problem);
    if (!session)
        return sendFailure(problem);
    // Filled by position, so the order must follow the declaration of Exchange. Unlike the query
    // that send makes for its explanation, this one also passes the query type, and it sets no
    // `explain`.
    const Exchange exchanged{"query",
                             "a server-query answer",
                             NXInstallManager::KelServerQueryResponse::classId,
                             NXInstallManager::KelServerQueryResponse::error,
                             false,
                             kind.type};
    // The session is handed over and must not be used here afterwards; the result of the exchange
    // becomes that of the command.
    return exchange(std::move(session), request, exchanged, target, options.timeoutSeconds);
}

} // namespace NxInstallTool
