// Pushes of a recorded client's registry settings and firewall configuration
// to the client, as work items of the host's work queue.
#include "lifecycle/NXClientSettingsPush.h"

#include <memory>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallRequestUtils.h"
#include "include/NXInstallManagerApi.h"
#include "include/NXInstallManagerInternal.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/appmodel/NXClient.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/registry/NxRegistryManagerSvr.h"
#include "platform/security/NxFwCtrl.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;

// A request of `operation` for recorded client `clientId`, addressed to its
// recorded host and ports; null with `reason` when the client is not
// recorded, is deleted or has no host name. `entry` is the request's entry.
std::unique_ptr<ClientSetup> requestForRecordedClient(long long clientId, long long operation,
                                                      ClientsComposition*& entry, std::string& reason)
{
    NXClient record(static_cast<unsigned long>(clientId));
    bool deleted = false;
    std::string name, host;
    int port = 0, eventPort = 0;
    // The chain stops at the first test that fails, so the later reads run only for a record that
    // was found. An unreadable deletion state counts the same as a deleted client: no request is
    // built. The one reason text covers all of these cases.
    if (clientId <= 0 || record.lookup(nullptr) != 0 || record.isDeleted(deleted, nullptr) != 0 || deleted ||
        record.getName(name, nullptr) != 0 || record.getNetworkHostname(host, nullptr) != 0) {
        reason = "client " + std::to_string(clientId) + " is not a recorded client with a host name";
        return nullptr;
    }
    // The results of both port reads are ignored on purpose of the checks below: a port that
    // cannot be read stays 0 and is left out of the request, while a missing host name has already
    // ended the function.
    record.getNXDPort(port, nullptr);
    record.getevmgrcPort(eventPort, nullptr);
    auto request = std::make_unique<ClientSetup>();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::operationType, operation);
    // entry points into the request's own client list and owns nothing, so it may be used only
    // while the returned request is alive.
    entry = static_cast<ClientsComposition*>(&request->getlistobject(ClientSetup::clients, true)->append());
    auto* client = entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
                       ->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
    entity->setint64(ClientEntity::clientId, clientId);
    entity->setstring(ClientEntity::clientName, name);
    entity->setstring(ClientEntity::hostName, host);
    if (port > 0)
        client->setint64(App::Client::nxdPort, port);
    if (eventPort > 0)
        client->setint64(App::Client::evmgrcPort, eventPort);
    return request;
}

// Sends the request; true when the client took it, else false with `reason`
// (the session layer's text of the failure, when there is one).
bool delivered(ClientSetup& request, std::string& reason)
{
    CNMessageBase* out = nullptr;
    const int rc = SendNXInstallRequestToClient(&request, &out, false);
    // Takes ownership of the answer before anything is tested, so that it is freed on each way
    // out, also when the call failed but still handed back a message.
    std::unique_ptr<CNMessageBase> response(out);
    // Three things must hold: the call returned 0, an answer came back, and that answer carries no
    // error code. A result of 0 without an answer is therefore a failed push.
    if (rc == 0 && response && GetKELErrorCodeFromXML(static_cast<ClientSetup*>(response.get())) == 0)
        return true;
    reason = "the client did not take the push";
    // Without an answer, entries is null and the general text stands alone. Otherwise the first
    // entry error with a non-empty text is appended: for the text "busy" the reason becomes "the
    // client did not take the push: busy".
    if (const CNMessageList* entries = response ? response->getlistobject(ClientSetup::clients) : nullptr)
        for (const CNMessageBase& entry : *entries)
            if (const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error))
                if (!error->getstring(NXInstallManager::KELError::errorString).empty()) {
                    reason += ": " + error->getstring(NXInstallManager::KELError::errorString);
                    break;
                }
    return false;
}

} // namespace

// Generates the configuration first, then builds the addressed request and sends it. True means
// that nothing is left to do, which includes the case of no configuration at all; each false
// return leaves its cause in reason for the caller.
bool NXPushFirewallConfigToClient(long long clientId, std::string& reason)
{
    const char* function = "NXPushFirewallConfigToClient";
    NXKelLog log;
    std::string blob;
    CZuError generated = NxFwCtrl::genFwConfig(static_cast<unsigned long>(clientId), blob);
    if (generated.IsError()) {
        reason = generated.AsString();
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to get Firewall Config blob for client [%lld]: %s", clientId,
                        reason.c_str());
        return false;
    }
    // An empty configuration counts as success and returns before the client's record is read, so
    // this case gives true even for a client that requestForRecordedClient would turn down.
    if (blob.empty()) {
        log.LogMessageV(function, NX_LOG_INFO, "No firewall configuration to push to client [%lld]", clientId);
        return true;
    }
    // The helper hands back the client's entry, but this push does not use it: the configuration
    // travels in the install options of the request as a whole.
    ClientsComposition* entry = nullptr;
    std::unique_ptr<ClientSetup> request =
        requestForRecordedClient(clientId, NXInstallManager::UPDATE_FIREWALL_CONFIG, entry, reason);
    if (!request) {
        log.LogMessageV(function, NX_LOG_ERROR, "Firewall configuration not pushed: %s", reason.c_str());
        return false;
    }
    request->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, true)
        ->getObjectAccessor<NXInstallManager::FirewallConfig>(NXInstallManager::InstallOptions::firewallConfig, true)
        ->setstring(NXInstallManager::FirewallConfig::configBlock, blob);
    if (!delivered(*request, reason)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Firewall configuration not pushed to client [%lld]: %s", clientId,
                        reason.c_str());
        return false;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Pushed the firewall configuration to client [%lld]", clientId);
    return true;
}

// Runs one queue item in a fixed order: read what waits, build the request, deliver it, and only
// then mark it delivered. A failure before the last step returns false with the marking not done,
// so the settings are still waiting when the item is run again.
extern "C" NX_EXPORT bool DeliverRegistrySettingsWorkItem(const NXWorkQueueItem& item, std::string& reason)
{
    const char* function = "DeliverRegistrySettingsWorkItem";
    NXKelLog log;
    NxRegistryManagerSvr registry(nullptr);
    std::vector<NxRegistrySetting> settings;
    std::string document;
    const unsigned long clientId = static_cast<unsigned long>(item.clientId);
    int rc = registry.getPendingPush(clientId, settings, document);
    // 100 means that no settings wait for the client. The item is then finished, not failed, so it
    // returns true without contacting the client.
    if (rc == 100) {
        log.LogMessageV(function, NX_LOG_INFO, "No registry settings wait for client [%lld]", item.clientId);
        return true;
    }
    if (rc != 0) {
        reason = "the registry settings waiting for the client cannot be read: error " + std::to_string(rc);
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to read the registry settings of client [%lld]: error [%d]",
                        item.clientId, rc);
        return false;
    }
    // Here the entry matters: the settings are attached to this client's entry, not to the
    // request's install options as the firewall configuration is.
    ClientsComposition* entry = nullptr;
    std::unique_ptr<ClientSetup> request =
        requestForRecordedClient(item.clientId, NXInstallManager::UPDATE_REGISTRY_SETTINGS, entry, reason);
    if (!request) {
        log.LogMessageV(function, NX_LOG_ERROR, "Registry settings not pushed: %s", reason.c_str());
        return false;
    }
    CNMessageList* list = entry->getlistobject(ClientsComposition::registrySettings, true);
    // Each setting becomes a node of its own, in the order in which getPendingPush returned them.
    // All of them go out in one request, so they are delivered or refused together from the point
    // of view of this function.
    for (const NxRegistrySetting& setting : settings) {
        CNMessageBase& node = list->append();
        node.setstring(NXInstallManager::RegistrySetting::keyPath, setting.keyPath);
        node.setstring(NXInstallManager::RegistrySetting::valueName, setting.valueName);
        node.setstring(NXInstallManager::RegistrySetting::valueType, setting.valueType);
        node.setstring(NXInstallManager::RegistrySetting::value, setting.value);
    }
    if (!delivered(*request, reason)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Registry settings not pushed to client [%lld]: %s", item.clientId,
                        reason.c_str());
        return false;
    }
    // Passes back the document that was read together with the settings, so the mark refers to
    // what was really sent. By now the client has taken the settings, so a failure to mark is
    // logged and the item still returns true.
    if (int marked = registry.markPushDelivered(clientId, document); marked != 0)
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to mark the registry push of client [%lld] done: error [%d]",
                        item.clientId, marked);
    log.LogMessageV(function, NX_LOG_INFO, "Pushed [%d] registry settings to client [%lld]",
                    static_cast<int>(settings.size()), item.clientId);
    return true;
}
