// The bulk upgrade of de-configured clients: the clients listed and marked,
// each step run through the pipeline and its outcome settled per client.
#include "lifecycle/NXClientUpgrade.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXClientLifecyclePending.h"
#include "lifecycle/NXClientUpgradeRuns.h"
#include "packages/NXVirtualServerAgent.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXUpdates.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using namespace nxupgrade;

namespace {

// One client of a bulk step: its identity for the report ("id/name").
std::string describeEntity(const CNMessageBase& entity)
{
    return std::to_string(entity.getint64(ClientEntity::clientId)) + "/" + entity.getstring(ClientEntity::clientName);
}

// Settles one step of the de-configured-client upgrade. The answer's client
// entries follow the order of the request's (`sent`, one identity per
// entry); the pipeline stops at a client it cannot take and answers only the
// clients up to it. A client fails the step when its entry carries an
// error, when the answer has no entry for it, or (with `needsRecord`) when
// its entry names no recorded client: a configuration read for a client it
// cannot find answers an entry with client id 0 and no error. Each failing
// client is logged with its identity and its code, the first code is kept in
// `firstFailure`, and the client is taken out of `next` (the request of the
// following step, whose entries follow the same order). False when the step
// failed as a whole: its own result, no answer, or a request-level error
// that no client accounts for; `stepCode` then holds the code.
bool settleStep(const char* step, int result, const std::unique_ptr<ClientSetup>& answer,
                const std::vector<std::string>& sent, bool needsRecord, ClientSetup* next, long& firstFailure,
                long& stepCode, NXKelLog& log)
{
    constexpr const char* kFunction = "UpgradeAllDeconfiguredClients";
    if (result != 0 || !answer) {
        stepCode = result != 0 ? result : -1;
        return false;
    }
    const long requestCode = answerCode(answer.get());
    const CNMessageList* answered = answer->getlistobject(ClientSetup::clients);
    const std::size_t answeredCount = answered ? answered->size() : 0;
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        long code = 0;
        std::string text;
        if (i >= answeredCount) {
            code = requestCode != 0 ? requestCode : -1;
            text = "the client was not processed";
        } else {
            const CNMessageBase& entry = (*answered)[i];
            code = entryCode(entry);
            text = entryText(entry);
            const CNMessageBase* entity = entryEntity(entry);
            if (code == 0 && needsRecord && (!entity || entity->getint64(ClientEntity::clientId) <= 0)) {
                code = static_cast<long>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED);
                text = "the client is not recorded";
            }
        }
        if (code == 0)
            continue;
        log.LogMessageV(kFunction, NX_LOG_ERROR, "%s failed for client [%s] with error %ld: %s", step, sent[i].c_str(),
                        code, text.c_str());
        if (firstFailure == 0)
            firstFailure = code;
        failed.push_back(i);
    }
    if (requestCode != 0 && failed.empty()) {
        stepCode = requestCode;
        return false;
    }
    if (next)
        if (CNMessageList* clients = next->getlistobject(ClientSetup::clients, false))
            for (auto it = failed.rbegin(); it != failed.rend(); ++it)
                if (*it < clients->size())
                    clients->erase(clients->begin() + static_cast<std::ptrdiff_t>(*it));
    return true;
}

bool hasEntries(const ClientSetup& request)
{
    const CNMessageList* clients = request.getlistobject(ClientSetup::clients);
    return clients && !clients->empty();
}

// The identities of the entries of `request`, in order.
std::vector<std::string> identitiesOf(const ClientSetup& request)
{
    std::vector<std::string> out;
    if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *clients)
            out.push_back(describe(entry));
    return out;
}

// The client ids of the entries of `request`, in order.
std::vector<unsigned long> clientIdsOf(const ClientSetup& request)
{
    std::vector<unsigned long> out;
    if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& entry : *clients)
            if (const CNMessageBase* entity = entryEntity(entry);
                entity && entity->getint64(ClientEntity::clientId) > 0)
                out.push_back(static_cast<unsigned long>(entity->getint64(ClientEntity::clientId)));
    return out;
}

// Appends to `listed` the clients still marked for de-configuration that it
// does not hold, with the identity their records give. A marked client
// without a record is no longer here: its mark goes.
int addMarkedClients(std::vector<ClientEntity>& listed, NXKelLog& log)
{
    constexpr const char* kFunction = "UpgradeAllDeconfiguredClients";
    std::vector<unsigned long> marked;
    if (int rc = ListClientLifecyclePending(NX_PENDING_DECONFIGURE, marked); rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to list the clients left to de-configure: %d", rc);
        return rc;
    }
    for (unsigned long id : marked) {
        bool known = false;
        for (const ClientEntity& entity : listed)
            known = known || entity.getint64(ClientEntity::clientId) == static_cast<long long>(id);
        if (known)
            continue;
        NXClient client(id);
        std::string name, host, guid;
        if (client.lookup(nullptr) != 0 || client.getName(name, nullptr) != 0) {
            ClearClientLifecyclePending(id, NX_PENDING_DECONFIGURE);
            continue;
        }
        client.getNetworkHostname(host, nullptr);
        client.getGUIDStr(guid, nullptr);
        log.LogMessageV(kFunction, NX_LOG_INFO, "Client [%lu/%s] is still to be de-configured", id, name.c_str());
        ClientEntity entity;
        entity.setint64(ClientEntity::clientId, static_cast<long long>(id));
        entity.setstring(ClientEntity::clientName, name);
        entity.setstring(ClientEntity::hostName, host);
        entity.setstring(ClientEntity::GUID, guid);
        listed.push_back(entity);
    }
    return 0;
}

// Clears the marks of the clients whose entries of the de-configure answer
// carry no error; the answer's entries follow the request's order.
void clearDeconfigured(const ClientSetup& request, int result, const ClientSetup* answer, NXKelLog& log)
{
    if (result != 0 || !answer)
        return;
    const CNMessageList* answered = answer->getlistobject(ClientSetup::clients);
    const std::vector<unsigned long> ids = clientIdsOf(request);
    for (std::size_t i = 0; answered && i < answered->size() && i < ids.size(); ++i)
        if (entryCode((*answered)[i]) == 0)
            if (int rc = ClearClientLifecyclePending(ids[i], NX_PENDING_DECONFIGURE); rc != 0)
                log.LogMessageV("UpgradeAllDeconfiguredClients", NX_LOG_ERROR,
                                "Failed to clear the de-configure mark of client [%lu]: %d", ids[i], rc);
}

} // namespace

extern "C" NX_EXPORT int UpgradeAllDeconfiguredClients(const char* instanceName, int releaseId)
{
    constexpr const char* kFunction = "UpgradeAllDeconfiguredClients";
    NXKelLog log;
    std::vector<ClientEntity> listed;
    if (int rc = NxInstallManagerDBReader(nullptr).GetDeconfiguredOldClients(releaseId, listed); rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to list the de-configured clients: %d", rc);
        return rc;
    }

    // Clients an earlier run configured at the new release and did not get
    // to de-configure again: the reader no longer lists them (they are at
    // the new release), so their marks bring them back.
    if (int rc = addMarkedClients(listed, log); rc != 0)
        return rc;

    ClientSetup configRequest;
    configRequest.setXmlWriteFlag(true);
    configRequest.setint64(ClientSetup::requestType, NXInstallManager::RequestType_DB_UPGRADE);
    configRequest.setstring(ClientSetup::hubnodeName, "DUMMY");
    configRequest.setint64(ClientSetup::remoteClient, 0);
    configRequest.setint64(ClientSetup::localeId, 0);
    configRequest.getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, 0);
    configRequest.setint64(ClientSetup::operationType, NXInstallManager::GET_CLIENT_CONFIG);
    CNMessageList* entries = configRequest.getlistobject(ClientSetup::clients, true);
    for (const ClientEntity& entity : listed) {
        log.LogMessageV(kFunction, NX_LOG_INFO, "Start to get client config for client [%d/%s]",
                        static_cast<int>(entity.getint64(ClientEntity::clientId)),
                        entity.getstring(ClientEntity::clientName).c_str());
        CNMessageBase& entry = entries->append();
        entry.getObjectAccessor(ClientsComposition::clientInfo, true)
            ->getObjectAccessor(App::ClientInfo::client, true)
            ->setObjectAccessor(App::Client::clientEntity, entity);
    }

    // The listed identities, kept apart from the request the pipeline may
    // rewrite, name the clients of the configuration read in its report.
    std::vector<std::string> listedNames;
    for (const ClientEntity& entity : listed)
        listedNames.push_back(describeEntity(entity));
    long firstFailure = 0;
    long stepCode = 0;
    std::unique_ptr<ClientSetup> configAnswer;
    int result = run(configRequest, configAnswer);
    std::unique_ptr<ClientSetup> request = configAnswer ? fromAnswer(*configAnswer) : nullptr;
    if (!settleStep("GET_CLIENT_CONFIG", result, configAnswer, listedNames, true, request.get(), firstFailure, stepCode,
                    log))
        return static_cast<int>(stepCode);
    if (!listed.empty() && !hasEntries(*request)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "No client is left to upgrade");
        return static_cast<int>(firstFailure);
    }

    if (CNMessageList* clients = request->getlistobject(ClientSetup::clients, true))
        for (CNMessageBase& entry : *clients) {
            log.LogMessageV(kFunction, NX_LOG_INFO, "Start to update release info for client [%s]",
                            describe(entry).c_str());
            auto* version = entry.getObjectAccessor(ClientsComposition::clientInfo, true)
                                ->getObjectAccessor(App::ClientInfo::client, true)
                                ->getObjectAccessor(App::Client::versionInfo, true);
            version->setstring(App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);
            version->getObjectAccessor(App::VersionInfo::release, true)
                ->setstring(NxEntities::ReleaseEntity::releaseString, NX_CURRENT_RELEASE_STRING);
        }

    // Each client to configure is marked, in one commit, before the
    // configure step: a run cut off before the de-configure step (or a
    // client whose de-configure fails) leaves it marked, and the next run
    // de-configures it.
    if (int rc = MarkClientsLifecyclePending(clientIdsOf(*request), NX_PENDING_DECONFIGURE); rc != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to mark the clients to de-configure: %d", rc);
        return rc;
    }

    log.LogMessage(kFunction, NX_LOG_INFO, "Start to config clients");
    request->setstring(ClientSetup::instanceName, instanceName ? instanceName : "");
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_DB_UPGRADE);
    request->setstring(ClientSetup::hubnodeName, "DUMMY");
    request->setint64(ClientSetup::remoteClient, 0);
    request->setint64(ClientSetup::localeId, 0);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, 0);
    request->setint64(ClientSetup::operationType, NXInstallManager::INSTALL_CLIENT);
    std::unique_ptr<ClientSetup> installAnswer;
    ClientSetup deconfigure(*request);
    const std::vector<std::string> installed = identitiesOf(deconfigure);
    result = run(*request, installAnswer);
    if (!settleStep("INSTALL_CLIENT", result, installAnswer, installed, false, &deconfigure, firstFailure, stepCode,
                    log))
        return static_cast<int>(stepCode);

    if (!installed.empty() && !hasEntries(deconfigure)) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "No client is left to de-configure");
        return static_cast<int>(firstFailure);
    }
    NxFaultInjection::pausePoint(NX_PAUSE_UPGRADE_CONFIGURED);
    log.LogMessage(kFunction, NX_LOG_INFO, "Start to deconfig clients");
    deconfigure.setint64(ClientSetup::operationType, NXInstallManager::DECONFIGURE_CLIENT);
    std::unique_ptr<ClientSetup> deconfigAnswer;
    const std::vector<std::string> deconfigured = identitiesOf(deconfigure);
    result = run(deconfigure, deconfigAnswer);
    clearDeconfigured(deconfigure, result, deconfigAnswer.get(), log);
    if (!settleStep("DECONFIGURE_CLIENT", result, deconfigAnswer, deconfigured, false, nullptr, firstFailure, stepCode,
                    log))
        return static_cast<int>(stepCode);
    log.LogMessage(kFunction, NX_LOG_INFO, "completed");
    return static_cast<int>(firstFailure);
}
