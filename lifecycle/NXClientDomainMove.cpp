// Moving a client to another managed domain: its configuration read here, its
// registration with the target Hubnode, then its uninstall here.
#include "lifecycle/NXClientDomainMove.h"

#include <memory>
#include <string>

#include "application/NXInstallMgrSurvey.h"
#include "foundation/NXClientSetupBuild.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXYLogin.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/Db/Tbl/APP_OrbisInfo.h"
#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXClientLifecyclePending.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

constexpr const char* kFunction = "RegisterClientToNewOB";

void setErrorText(CZuString* errorText, const std::string& text)
{
    if (errorText)
        *errorText = CZuString(text);
}

// The error text of the first client entry of `answer`, when it has one.
void setFirstEntryErrorText(CZuString* errorText, const CNMessageBase& answer)
{
    const CNMessageList* clients = answer.getlistobject(ClientSetup::clients);
    if (!clients || clients->empty())
        return;
    const CNMessageBase* error = (*clients)[0].getObjectAccessor(ClientsComposition::error);
    if (error && error->isSet(KELError::errorString))
        setErrorText(errorText, error->getstring(KELError::errorString));
}

// The request-level code of a pipeline answer; the pipeline's own result
// when that is not 0, and -1 when the answer carries no code although the
// call failed.
long answerCode(int result, CNMessageBase* answer)
{
    long code = answer && answer->getTagID() == ClientSetup::classId
                    ? GetKELErrorCodeFromXML(static_cast<ClientSetup*>(answer))
                    : -1;
    if (result != 0 && code == 0)
        code = result;
    return code;
}

// Whether the pipeline answer reports a failure: a non-zero result, or a
// non-zero request-level code.
bool failed(int result, CNMessageBase* answer)
{
    if (result != 0 || !answer)
        return true;
    const CNMessageBase* error = answer->getObjectAccessor(ClientSetup::error);
    return error && error->isSet(KELError::errorCode) && error->getint64(KELError::errorCode) != 0;
}

// Whether `target` is a known domain other than this one: above this
// server's own id, not the configured id of this domain, with its
// connection data recorded.
bool isKnownOtherDomain(int target, NXKelLog& log)
{
    if (target <= NX_LOCAL_ORBIS_ID || target == NXCache::GetOrbisId())
        return false;
    APP_OrbisInfo_t row;
    std::string error;
    const int rc = nxdbSelectOne<APP_OrbisInfo>(nullptr, row, &error, "orbisId = %d", target);
    if (rc != 0 && rc != 100)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to read the connection data of HN [%d]: %s", target,
                        error.c_str());
    return rc == 0;
}

// The uninstall of the client here, from its configuration answer, run for
// the requester: only the requester's own user id decides whether it may
// run, so nothing that would stand in for it is taken over (a login account,
// an authorization code, the client's GUID, another user id).
std::unique_ptr<ClientSetup> makeUninstall(const ClientSetup& configuration, unsigned long userId)
{
    auto request = std::make_unique<ClientSetup>();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::remoteClient, 1);
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    request->setint64(ClientSetup::operationType, NXInstallManager::UNINSTALL_CLIENT);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, static_cast<std::int64_t>(userId));
    if (configuration.isSet(ClientSetup::localeId))
        request->setint64(ClientSetup::localeId, configuration.getint64(ClientSetup::localeId));
    if (configuration.isSet(ClientSetup::instanceName))
        request->setstring(ClientSetup::instanceName, configuration.getstring(ClientSetup::instanceName));
    if (const CNMessageList* clients = configuration.getlistobject(ClientSetup::clients))
        request->setlistobject(ClientSetup::clients, *clients);
    ClientEntity* entity = NXFirstClientEntity(*request);
    ClientEntity identity;
    for (CNFieldKey key : {ClientEntity::clientName, ClientEntity::hostName})
        if (entity->isSet(key))
            identity.setstring(key, entity->getstring(key));
    if (entity->isSet(ClientEntity::clientId))
        identity.setint64(ClientEntity::clientId, entity->getint64(ClientEntity::clientId));
    auto& entry = (*request->getlistobject(ClientSetup::clients, true))[0];
    entry.getObjectAccessor(ClientsComposition::clientInfo, true)
        ->getObjectAccessor(App::ClientInfo::client, true)
        ->setObjectAccessor(App::Client::clientEntity, identity);
    // The packages go as the configuration lists them; their common
    // information starts empty: the storage policy the configuration names
    // (none, for a client without one) is no concern of an uninstall.
    CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components, true);
    components->setObjectAccessor(NXInstallManager::Components::commonInfo, NXInstallManager::CommonInfo());
    return request;
}

// The client's own verdict on the move: 0 when the answer's request-level
// code is 0 and it carries an entry of the client with no error in it; the
// entry's code when it refused there; -1 for an answer with no entry (an
// empty answer confirms nothing) or without any code of its own.
long clientVerdict(const CNMessageBase* answer)
{
    if (!answer || answer->getTagID() != ClientSetup::classId)
        return -1;
    const long code = GetKELErrorCodeFromXML(static_cast<ClientSetup*>(const_cast<CNMessageBase*>(answer)));
    const CNMessageList* clients = answer->getlistobject(ClientSetup::clients);
    if (clients && !clients->empty()) {
        const CNMessageBase* error = (*clients)[0].getObjectAccessor(ClientsComposition::error);
        if (error && error->isSet(KELError::errorCode) && error->getint64(KELError::errorCode) != 0)
            return static_cast<long>(error->getint64(KELError::errorCode));
    }
    if (code != 0)
        return code;
    return clients && !clients->empty() ? 0 : -1;
}

// Whether `userId` may remove the client here: with secure agent install on
// (or its setting unreadable) only a user with the right on the client may;
// otherwise the uninstall here asks nothing of the requester. 0, or the
// message id of the refusal with its text in `text`.
unsigned long requesterRefusal(unsigned long userId, int clientId, unsigned long localeId, std::string& text)
{
    NX_YSDKLogin login(nullptr, localeId);
    bool secure = false;
    login.IsAuthenticationEnabledOnHN(secure);
    if (!secure)
        return 0;
    std::string reason;
    if (userId > 0 && login.CanUserManageInstall(static_cast<unsigned long>(clientId), static_cast<int>(userId),
                                                 NXCache::GetOrbisId(), false, true, false, nullptr,
                                                 static_cast<int>(localeId), &reason))
        return 0;
    char buffer[1025] = {};
    const unsigned long id = reason.empty() ? NX_MSG_REQUESTER_NOT_ADMITTED : NX_MSG_USER_REFUSED_WITH_REASON;
    if (reason.empty())
        EvGetLocText(id, buffer, sizeof buffer, localeId);
    else
        EvGetLocText(id, buffer, sizeof buffer, localeId, reason.c_str());
    text = buffer;
    return id;
}

} // namespace

extern "C" NX_EXPORT int RegisterClientToNewOB(unsigned long userId, unsigned long localeId, int clientId,
                                               int targetDomainId, CNMessageBase* registrationInfo,
                                               CZuString* errorText)
{
    NXKelLog log;
    NXClient client(static_cast<unsigned long>(clientId));
    if (clientId <= 0 || client.lookup(nullptr) != 0) {
        CZuString text;
        text.Format("Failed to get client with ID [%1]", CZuString(std::to_string(clientId)));
        setErrorText(errorText, text.c_str());
        return static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED);
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Start to register client [%d] to new HN [%d]", clientId, targetDomainId);

    // Only a domain this Hubnode knows, and not this one: a client told to
    // register with an unknown or its own Hubnode would be left without a
    // domain once it is removed here.
    if (!isKnownOtherDomain(targetDomainId, log)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "HN [%d] is not a known domain other than this one", targetDomainId);
        char text[1024] = {};
        EvGetLocText(NX_MSG_MOVE_TARGET_UNKNOWN, text, sizeof text, localeId, targetDomainId);
        setErrorText(errorText, text);
        return static_cast<int>(NX_MSG_MOVE_TARGET_UNKNOWN);
    }

    std::string name, hostName, guid, instance;
    client.getName(name, nullptr);
    client.getNetworkHostname(hostName, nullptr);
    client.getGUIDStr(guid, nullptr);
    if (!NXRecordedClientInstance(clientId, nullptr, instance))
        log.LogMessageV(kFunction, NX_LOG_INFO,
                        "Unable to get instance name for client Id [%d] from DB. Using default Instance", clientId);

    // The client's configuration as this server records it.
    ClientSetup configRequest;
    configRequest.setXmlWriteFlag(true);
    configRequest.setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    configRequest.getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, static_cast<std::int64_t>(userId));
    configRequest.setstring(ClientSetup::instanceName, instance);
    configRequest.setint64(ClientSetup::remoteClient, 0);
    configRequest.setint64(ClientSetup::localeId, static_cast<std::int64_t>(localeId));
    configRequest.setstring(ClientSetup::hubnodeName, "DUMMY");
    configRequest.setint64(ClientSetup::operationType, NXInstallManager::GET_CLIENT_CONFIG);
    ClientEntity* entity = NXFirstClientEntity(configRequest);
    (*configRequest.getlistobject(ClientSetup::clients, true))[0].setint64(
        ClientsComposition::includeDeconfiguredAgents, 1);
    entity->setint64(ClientEntity::clientId, clientId);
    entity->setstring(ClientEntity::GUID, guid);
    entity->setstring(ClientEntity::clientName, name);
    entity->setstring(ClientEntity::hostName, hostName);

    log.LogMessageV(kFunction, NX_LOG_INFO, "Retrieving existing client configuration for %d.", clientId);
    CNMessageBase* configOut = nullptr;
    const int configResult = ProcessClientSetupRequestOnHN(&configRequest, &configOut);
    std::unique_ptr<CNMessageBase> configAnswer(configOut);
    if (failed(configResult, configAnswer.get())) {
        const long code = answerCode(configResult, configAnswer.get());
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "GET_CLIENT_CONFIG failed with error %d", static_cast<int>(code));
        if (configAnswer)
            setFirstEntryErrorText(errorText, *configAnswer);
        return static_cast<int>(code);
    }
    auto& configuration = static_cast<ClientSetup&>(*configAnswer);

    // The request to the client: its configuration, to register with the
    // target Hubnode.
    log.LogMessageV(kFunction, NX_LOG_INFO, "Sending client config request to client %s.", hostName.c_str());
    ClientSetup request(configuration);
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::operationType, NXInstallManager::REGISTER_TO_NEW_ORBIS);
    const bool registrationGiven =
        registrationInfo && registrationInfo->getTagID() == NXInstallManager::ClientRegistrationInfo::classId;
    if (registrationInfo && !registrationGiven)
        log.LogMessage(kFunction, NX_LOG_ERROR, "The registration information is not of the expected kind; ignored");
    if (registrationGiven) {
        using NXInstallManager::ClientRegistrationInfo;
        if (const CNMessageBase* account =
                std::as_const(*registrationInfo).getObjectAccessor(ClientRegistrationInfo::userAccount))
            request.getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
                ->setObjectAccessor(NXInstallManager::ClientAuthentication::userAccount, *account);
        if (registrationInfo->isSet(ClientRegistrationInfo::authcode))
            request.getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(NXInstallManager::OrganizationInfo::authcode,
                            registrationInfo->getstring(ClientRegistrationInfo::authcode));
    }
    if (UpdateFWInfoForTargetHN(&request, targetDomainId, true))
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Updated FW config info for target HN [%d]", targetDomainId);

    // A move an earlier run cut off after the client confirmed it: the
    // client belongs to the target now and is only removed here.
    long long markedTarget = 0;
    const int markRead = GetClientLifecyclePending(static_cast<unsigned long>(clientId), NX_PENDING_MOVE, markedTarget);
    const bool confirmedBefore = markRead == 0 && markedTarget == targetDomainId;
    if (confirmedBefore) {
        log.LogMessageV(kFunction, NX_LOG_INFO,
                        "Client [%d] confirmed its registration to HN [%d] before; removing it here", clientId,
                        targetDomainId);
    } else if (markRead == 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Client [%d] already moved to HN [%d]; not sending it to HN [%d]",
                        clientId, static_cast<int>(markedTarget), targetDomainId);
        setErrorText(errorText, CZuString()
                                    .Format("Client [%1] already registered to HN [%2]", CZuString(hostName),
                                            CZuString(std::to_string(markedTarget)))
                                    .c_str());
        return -1;
    } else if (markRead != 100) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to read the move state of client [%d]: %d", clientId,
                        markRead);
        setErrorText(errorText, "Failed to read the move state of the client");
        return markRead;
    }

    // The requester must be one who may remove the client here before the
    // client is told anything.
    std::string refusal;
    if (const unsigned long refused = requesterRefusal(userId, clientId, localeId, refusal); refused != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "User [%lu] may not move client [%d]: %s", userId, clientId,
                        refusal.c_str());
        setErrorText(errorText, refusal);
        return static_cast<int>(refused);
    }

    CNMessageBase* clientOut = nullptr;
    if (!confirmedBefore)
        SendNXInstallRequestToClient(&request, &clientOut, false);
    std::unique_ptr<CNMessageBase> clientAnswer(clientOut);
    const long code = confirmedBefore ? 0 : clientVerdict(clientAnswer.get());
    if (code != 0) {
        std::string targetHost;
        if (const CNMessageBase* hubnode = std::as_const(request).getObjectAccessor(ClientSetup::hubnodeInfo))
            if (const CNMessageBase* hubnodeClient =
                    hubnode->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient))
                targetHost = hubnodeClient->getstring(ClientEntity::hostName);
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Client [%s] did not confirm its registration to HN [%s]: %d",
                        hostName.c_str(), targetHost.c_str(), static_cast<int>(code));
        setErrorText(errorText, CZuString()
                                    .Format("Failed to register client [%1] to HN [%2]", CZuString(hostName),
                                            CZuString(targetHost))
                                    .c_str());
        return static_cast<int>(code);
    }

    // The client is registered there now: it goes here.
    const std::string targetHost = [&] {
        const CNMessageBase* hubnode = std::as_const(request).getObjectAccessor(ClientSetup::hubnodeInfo);
        const CNMessageBase* hubnodeClient =
            hubnode ? hubnode->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient) : nullptr;
        return hubnodeClient ? hubnodeClient->getstring(ClientEntity::hostName) : std::string();
    }();
    // Committed before the records here change, so that a run cut off
    // from here on is completed by the next one without asking the client
    // again (it answers to the target now).
    if (!confirmedBefore)
        if (const int rc =
                MarkClientLifecyclePending(static_cast<unsigned long>(clientId), NX_PENDING_MOVE, targetDomainId);
            rc != 0)
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to record the confirmed move of client [%d]: %d", clientId,
                            rc);
    std::unique_ptr<ClientSetup> uninstall = makeUninstall(configuration, userId);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Uninstall client %d.", clientId);
    CNMessageBase* uninstallOut = nullptr;
    const int uninstallResult = ProcessClientSetupRequestOnHN(uninstall.get(), &uninstallOut);
    std::unique_ptr<CNMessageBase> uninstallAnswer(uninstallOut);
    if (failed(uninstallResult, uninstallAnswer.get())) {
        const long uninstallCode = answerCode(uninstallResult, uninstallAnswer.get());
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Unistall client [%d] failed with error %d", clientId,
                        static_cast<int>(uninstallCode));
        if (uninstallAnswer)
            setFirstEntryErrorText(errorText, *uninstallAnswer);
        // The client has left this domain: its packages are no longer here.
        if (NXInstalledPackages(nullptr).DeletePackageInfoForClient(clientId, true) == 0)
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Successfully deleted package records for client [%d]", clientId);
        else
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to delete package records for client [%d]", clientId);
        return static_cast<int>(uninstallCode);
    }
    if (const int rc = ClearClientLifecyclePending(static_cast<unsigned long>(clientId), NX_PENDING_MOVE); rc != 0)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to clear the move state of client [%d]: %d", clientId, rc);
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully registered client [%s] to new HN [%s]", hostName.c_str(),
                    targetHost.c_str());
    return 0;
}
