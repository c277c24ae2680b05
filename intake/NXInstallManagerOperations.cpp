// The operation entry points of the request processor: validate the request,
// then run one client-worker operation per client entry; the two read
// operations (a client's configuration, a request completed with defaults);
// and the follow-up of uninstalls that removes a virtual client left without
// physical machines.
#include <algorithm>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXYLogin.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NxEntities::ClientEntity;

namespace {

// GetAllClientGroups: the client groups could not be read.
constexpr unsigned int kClientGroupListFailed = 0x40001d0;

} // namespace

// ==== Per-client operations ===========================================================

bool NXInstallManagerClientProcessor::runPerClientOperation(const char* function, const char* startText,
                                                            const char* successText, ClientOperation operation,
                                                            const char* operationName, PostOperation postOperation)
{
    // Common course of the two requirement checks, the install and the uninstall, which differ in
    // the client operation, the texts and the follow-up they pass in. The function argument is the
    // caller's name, so the log shows the operation and not this helper.
    m_log.LogMessage(function, NX_LOG_INFO, startText);
    // Validation opens the transaction, so its failure has to be closed here with false. Once
    // ProcessClientRequest has been called, this method no longer ends the transaction itself,
    // whatever the outcome.
    if (!InitializeAndValidateXML()) {
        CompleteTransaction(false, nullptr);
        return false;
    }
    // A refusal is already in the response's error; each client operation
    // checks the user's right on its own client.
    IsClientConfigAllowed();
    if (!ProcessClientRequest(operation, operationName, postOperation))
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, successText);
    return true;
}

bool NXInstallManagerClientProcessor::CheckInstallRequirements()
{
    // Runs only the check for the client entries. The install mode is not set in the cache, which
    // is what separates this from InstallClients along with the operation passed.
    return runPerClientOperation(
        __func__, "Checking if the given client(s) can be installed", "Install requirements succeeded.",
        &NXInstallManagerClient::CheckClientInstallRequirements, "CheckClientInstallRequirements", nullptr);
}

bool NXInstallManagerClientProcessor::CheckUnInstallRequirements()
{
    // As with the install check, there is no mode change and no follow-up, so a virtual client's
    // associations are not looked at by this method.
    return runPerClientOperation(__func__, "Checking if the given client(s) can be uninstalled",
                                 "UnInstall requirements succeeded.", &NXInstallManagerClient::IsClientUnInstallAllowed,
                                 "IsClientUnInstallAllowed", nullptr);
}

bool NXInstallManagerClientProcessor::InstallClients()
{
    // Set before the common course starts, so that validation and the client operations both run
    // with the install mode already in the cache.
    m_cache.SetInstallMode(true);
    return runPerClientOperation(__func__, "Install client started", "Install client(s) succeeded.",
                                 &NXInstallManagerClient::InstallClient, "InstallClient", nullptr);
}

bool NXInstallManagerClientProcessor::UnInstallClients()
{
    // Has to precede the common course for the same reason as the install mode in InstallClients.
    m_cache.SetUnInstallMode(true);
    // The only one of the four operations with a follow-up: after a package uninstall, a virtual
    // client may be left without physical machines and then has to go as well.
    return runPerClientOperation(__func__, "UnInstall Client started", "UnInstall client(s) succeeded.",
                                 &NXInstallManagerClient::DeConfigureClient, "DeConfigureClient",
                                 &NXInstallManagerClientProcessor::DeConfigVirtualAndAssociatedClientsIfRequired);
}

// ==== Read operations =================================================================

bool NXInstallManagerClientProcessor::RetrieveClientsConfiguration()
{
    const char* const function = "RetrieveClientsConfiguration";
    // Built before validation opens the entry's transaction.
    NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(m_cache.GetLocaleID()));
    m_log.LogMessage(function, NX_LOG_INFO, "Got a request to get the existing client(s) configuration.");
    if (!InitializeAndValidateXML()) {
        m_log.LogMessage(function, NX_LOG_INFO, "XML validation Failed");
        CompleteTransaction(false, nullptr);
        return false;
    }
    // The type is compared only if the request sets it, so a request without a type is treated as
    // an ordinary one. A sync request skips the Hubnode description, the authentication setting
    // and the client groups, and goes straight to its client entries.
    const bool nxdSync = m_pRequest->isSet(ClientSetup::requestType) &&
                         m_pRequest->getint64(ClientSetup::requestType) == NXInstallManager::RequestType_NXD_SYNC;
    if (!nxdSync) {
        // The failures in this block follow one pattern: a localized global error for the
        // response, then the transaction closed with false before returning. A new early return
        // here must close it too, since validation left it open.
        if (!GetHubnodeInfo()) {
            EvGetLocText(NX_MSG_HUBNODE_INFO_FAILED, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
            SetGlobalError(NX_MSG_HUBNODE_INFO_FAILED, m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            SetError(function, "Failed to get HN information.");
            CompleteTransaction(false, nullptr);
            return false;
        }
        auto* source = m_pRequest->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, false);
        auto* target = m_pResponse->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true);
        if (!login.GetClientAuthenticationInfo(source, target, m_cache.IsAdminCapabilityRequired(nullptr))) {
            EvGetLocText(NX_MSG_AUTHENTICATION_SETTING_UNREADABLE, m_szLocText, sizeof m_szLocText,
                         m_cache.GetLocaleID());
            SetGlobalError(NX_MSG_AUTHENTICATION_SETTING_UNREADABLE, m_szLocText,
                           NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            SetError(function, "Unable to check whether authentication is enabled for HN");
            CompleteTransaction(false, nullptr);
            return false;
        }
        // A 0 also covers the case where the groups were skipped for lack of a user, so only a
        // failed read ends the request.
        if (GetAllClientGroups() != 0) {
            EvGetLocText(NX_MSG_CLIENT_GROUP_LIST_FAILED, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
            SetGlobalError(NX_MSG_CLIENT_GROUP_LIST_FAILED, m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            CompleteTransaction(false, nullptr);
            return false;
        }
    }
    // From here on the transaction is left to ProcessClientRequest; this method closes it only on
    // the earlier failures.
    if (!ProcessClientRequest(&NXInstallManagerClient::RetrieveClientConfiguration, "RetrieveClientConfiguration",
                              nullptr))
        return false;
    // Comes from the cache, not from the database, and is the value that GetHNHostNameFromDB
    // stores. It is set for sync requests too, but only after the client entries succeeded.
    m_pResponse->setstring(ClientSetup::hubnodeName, NXCache::GetHubnodeName());
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully retrieved the configuration of client(s) and packages");
    return true;
}

unsigned int NXInstallManagerClientProcessor::GetAllClientGroups()
{
    const char* const function = "GetAllClientGroups";
    NxInstallManagerDBReader reader(m_pDBTran);
    const int userId = m_cache.GetUserID(false);
    // The groups are skipped only if all three hold: authentication is enabled, no user is
    // established and no job is given. With authentication on, user 0 and job 0 the method returns
    // 0 without a list; with user 0 and job 7 it reads the groups, passing on user id 0.
    if (m_cache.GetClientAuthenticationEnabled() > 0 && userId <= 0 && m_cache.GetJobID() <= 0) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Client Authentication is enabled. skip getting client group for invalid user...");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Retrieving Client groups ...");
    // Created only past the check above, so a skipped request gets no group list from this method,
    // while a request whose read finds nothing gets an empty one.
    auto* groupList = m_pResponse->getObjectAccessor(ClientSetup::clientGroupList, true);
    CNMessageList* groups = groupList->getlistobject(NXInstallManager::ClientGroupList::clientGroups, true);
    // The reader fills the response's own list through the reference, so there is nothing to copy
    // afterwards.
    if (reader.GetClientGroupList(userId, 1, *groups) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Error getting client group list.");
        return kClientGroupListFailed;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Completed successfully returned [%d] client groups.",
                      static_cast<int>(groups->size()));
    return 0;
}

// Runs no client operation: the completing of the request happens within InitializeAndValidateXML,
// and what remains is to close the transaction and hand the request back as the response. The
// request type in the cache is set to 0 before validation, so that validation runs with that
// value.
bool NXInstallManagerClientProcessor::CreateXMLWithDefaultValues()
{
    const char* const function = "CreateXMLWithDefaultValues";
    m_log.LogMessage(function, NX_LOG_INFO, "Got a request to get the existing client(s) configuration.");
    m_cache.SetRequestType(0);
    if (!InitializeAndValidateXML()) {
        m_log.LogMessage(function, NX_LOG_INFO, "XML validation Failed");
        CompleteTransaction(false, nullptr);
        return false;
    }
    // The operation only reads.
    CompleteTransaction(false, nullptr);
    // The completed request is the response; the caller frees it once.
    if (m_pResponse != m_pRequest) {
        // Nothing would refer to the old response after the assignment, so it is deleted first,
        // and pointers into it must not be used afterwards. The test keeps the request from being
        // deleted when both members already name the same object. If validation fails, this point
        // is not reached and the two stay as they were.
        delete m_pResponse;
        m_pResponse = m_pRequest;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully retrieved the configuration of client(s( and packages");
    return true;
}

// ==== Virtual-client uninstall follow-up ==============================================

bool NXInstallManagerClientProcessor::DeConfigVirtualAndAssociatedClientsIfRequired()
{
    // Uninstalls nothing by itself: it finds the client that has become superfluous and has an
    // uninstall entry for it added to the request. Having nothing to add counts as success.
    const char* const function = "DeConfigVirtualAndAssociatedClientsIfRequired";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Going to deconfigure VM and its associated clients, if required");
    std::vector<int> clientIds;
    // False means that the mapping could not be read, not that there is nothing to do. The error
    // is set for the current client through the cache and not as a global error of the response.
    if (!GetVirtualAndAssociatedClientToUninstall(clientIds)) {
        EvGetLocText(NX_MSG_VIRTUAL_CLIENT_UNMATCHED, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
        m_cache.SetClientError(NX_MSG_VIRTUAL_CLIENT_UNMATCHED, m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        return false;
    }
    if (clientIds.empty()) {
        m_log.LogMessage(function, NX_LOG_INFO, "There are no associated clients to uninstall");
        return true;
    }
    // The Hubnode's own client is never uninstalled on its own account.
    if (std::find(clientIds.begin(), clientIds.end(), NX_HUBNODE_CLIENT_ID) != clientIds.end()) {
        // Finding the Hubnode drops the whole list, not just its id. Nothing else is lost by this,
        // because the list holds at most the one client that
        // GetVirtualAndAssociatedClientToUninstall puts in.
        m_log.LogMessage(function, NX_LOG_INFO, "For HN, skip auto-deconfig of the virtual machine.");
        return true;
    }
    if (!CreateXMLForClientUninstall(clientIds))
        return false;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully deconfigured VM and its associated client(s)");
    return true;
}

// Adds at most one id, that of the current client, and returns true with the list unchanged when
// no uninstall is needed. The list is not cleared here, so the caller has to pass an empty one.
bool NXInstallManagerClientProcessor::GetVirtualAndAssociatedClientToUninstall(std::vector<int>& clientIds)
{
    const char* const function = "GetVirtualAndAssociatedClientToUninstall";
    ClearError();
    // Only a package uninstall on a virtual client goes further. The entries that
    // CreateXMLForClientUninstall adds carry UNINSTALL_CLIENT, so with that operation in the cache
    // the check stops here and the follow-up does not add entries for its own entries.
    if (!m_cache.GetVirtualFlagFromDB() || m_cache.GetClientOperation() != NXInstallManager::UNINSTALL_PACKAGES) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping to get virtual uninstalls client list for uninstall agent");
        return true;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Determining if virtual client needs to be uninstalled");
    const unsigned long clientId = m_cache.GetClientId();
    std::vector<unsigned long> physicalIds;
    if (NxAPP_VMToPMMap(m_pDBTran).GetMappings(clientId, true, physicalIds) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get VM TO PM list for client %s",
                          m_cache.GetClientName().c_str());
        return false;
    }
    // One remaining physical machine is enough to keep the client. If client 12 still maps to
    // machines 3 and 4, nothing is added; if its mapping is empty and it is not marked deleted, 12
    // goes into the list.
    if (physicalIds.empty()) {
        // The package uninstall marks a client without any agent left
        // deleted itself; uninstalling it again would only fail the request.
        bool deleted = false;
        NXClient client(clientId);
        // Only a successful read that says deleted spares the client. If the state cannot be read,
        // the client is added, and the lookup in CreateXMLForClientUninstall then decides whether
        // an entry can be made.
        if (client.isDeleted(deleted, m_pDBTran) == 0 && deleted) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Client %s is already uninstalled",
                              m_cache.GetClientName().c_str());
        } else {
            m_log.LogMessageV(function, NX_LOG_INFO, "Client %s does not have any more PM associations, uninstall it",
                              m_cache.GetClientName().c_str());
            clientIds.push_back(static_cast<int>(clientId));
        }
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully retrieved client(s) to uninstall");
    return true;
}

bool NXInstallManagerClientProcessor::CreateXMLForClientUninstall(std::vector<int>& clientIds)
{
    const char* const function = "CreateXMLForClientUninstall";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Forming input xml to uninstall for given list of clients");
    m_pRequest->setXmlWriteFlag(true);
    // The entries are appended to the request's own client list, so that list grows while the
    // request is still being served. The list is not created if absent; without one the method
    // fails.
    CNMessageList* clients = m_pRequest->getlistobject(ClientSetup::clients, false);
    if (clients == nullptr)
        return false;
    // The first id that cannot be looked up ends the method with false, and entries added for
    // earlier ids stay in the request.
    for (int id : clientIds) {
        NXClient client(static_cast<unsigned long>(id));
        if (client.lookup(m_pDBTran) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Client Id %d does not exist in the app_client table. But it exists in the VM to PM "
                              "mapping. DB inconsistency",
                              id);
            return false;
        }
        // Declared inside the loop so that no name, host name or GUID of one client can carry over
        // into the entry of the next.
        std::string name, hostName, guid;
        client.getName(name, m_pDBTran);
        client.getNetworkHostname(hostName, m_pDBTran);
        client.getGUIDStr(guid, m_pDBTran);
        ClientsComposition entry;
        entry.setXmlWriteFlag(true);
        // The identity sits three levels below the entry, as clientInfo, client and clientEntity,
        // and each level is requested with true so that it exists before the next one is reached.
        auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
        auto* appClient = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
        auto* entity = appClient->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
        entity->setXmlWriteFlag(true);
        entity->setstring(ClientEntity::clientName, name);
        entity->setstring(ClientEntity::hostName, hostName);
        entity->setstring(ClientEntity::GUID, guid);
        entity->setint64(ClientEntity::clientId, id);
        // Asks for the whole client to be uninstalled, in contrast to the UNINSTALL_PACKAGES
        // operation that led here.
        entry.setint64(ClientsComposition::clientOperationType, NXInstallManager::UNINSTALL_CLIENT);
        clients->push_back(entry);
        m_log.LogMessageV(function, NX_LOG_INFO, "Adding Client Id [%d], name [%s ] to  list of client to deconfigure",
                          id, hostName.c_str());
    }
    // Logged after the loop, so the output shows the request with the added entries next to those
    // it arrived with.
    m_log.LogXML(function, m_pRequest, NX_LOG_INFO, 3);
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully created input xml for given list of clients");
    return true;
}
