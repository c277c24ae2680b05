// Configuration retrieval: what the domain database records about the
// client, read back into the response entry. Stored secrets go in only for a
// requester admitted for the client.
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/bstring.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"

using NXInstallManager::ClientsComposition;

namespace {

// An accepted property read: done, no row, or a property never set.
bool acceptedRead(int rc)
{
    return rc == 0 || rc == 100 || rc == NX_APPMODEL_NOT_SET;
}

App::Client* responseClient(ClientsComposition* entry)
{
    // True asks for missing nodes to be created, so the callers take a null result as a failed
    // allocation. dropStoredSecretsFromResponse walks the same path with false to leave absent
    // nodes absent.
    auto* info = entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, true) : nullptr;
}

// Id, name, host name and GUID of a client row as an entity.
NxEntities::ClientEntity rowEntity(NXClient& row, DBtran* tran, bool withGuid)
{
    NxEntities::ClientEntity entity;
    entity.setXmlWriteFlag(true);
    unsigned long id = 0;
    std::string name, host, guid;
    row.getClientId(id, tran);
    row.getName(name, tran);
    row.getNetworkHostname(host, tran);
    entity.setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(id));
    entity.setstring(NxEntities::ClientEntity::clientName, name);
    entity.setstring(NxEntities::ClientEntity::hostName, host);
    // When the caller withholds the GUID it is not even read from the row, and a failed read
    // leaves the field unset rather than empty.
    if (withGuid && row.getGUIDStr(guid, tran) == 0)
        entity.setstring(NxEntities::ClientEntity::GUID, guid);
    return entity;
}

} // namespace

// Fills the response entry in steps whose order matters: GetEntriesFromAppClient copies the client
// row and puts its name and id in the cache, GetClientProperties then reads the property record by
// that id, and the package and cache path steps add to the same entry. A failure of either of the
// first two makes the result false; trouble in the later steps does not.
bool NXInstallManagerClient::RetrieveClientConfiguration()
{
    const char* function = "RetrieveClientConfiguration";
    const std::string clientName = m_pCache->GetClientName();
    const int requestType = m_pCache->GetRequestType();
    NxInstallManagerDBReader reader(m_pDBTran);

    // These request types are answered by one reader call, keyed by the client id already in the
    // cache, and return before the step-by-step path below is reached.
    if (requestType == NXInstallManager::RequestType_NXD_SYNC || requestType == 5) {
        m_nxLog.LogMessageV(function, NX_LOG_INFO, "For client synch, going to retrieve client configuration for %s",
                            clientName.c_str());
        if (reader.GetInstalledClientConfigAndPackages(m_pCache->GetClientId(), m_pResponseEntry, false) != 0) {
            m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to get configuration of the client %s",
                                clientName.c_str());
            return false;
        }
        m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Successfully retrieved client configuration for client %s",
                            clientName.c_str());
        return true;
    }

    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Going to retrieve client configuration for %s", clientName.c_str());
    if (!GetEntriesFromAppClient()) {
        // GetEntriesFromAppClient can fail after it has written the password, for example when the
        // release string cannot be found, so the half-filled response has its passwords blanked
        // before it goes back.
        dropStoredSecretsFromResponse();
        return false;
    }
    // A client absent from the database is no failure: it skips the property record but still gets
    // the package step.
    if (m_pCache->IsClientPreExist()) {
        if (!GetClientProperties()) {
            RecordClientError(NX_MSG_CONFIG_PROPERTIES_UNREADABLE, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                              m_pCache->GetClientName().c_str());
            dropStoredSecretsFromResponse();
            return false;
        }
        IsUpdateScheduleExists();
    }
    // Each package's configuration; a package that cannot answer does not
    // change the answer for the client.
    if (m_pAppProcessor) {
        auto* components =
            m_pResponseEntry->getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
        if (components)
            m_pAppProcessor->RetrieveApplicationConfiguration(components);
    }

    // The id is read here and not at the top because GetEntriesFromAppClient may just have stored
    // the row's id in the cache.
    const unsigned long clientId = m_pCache->GetClientId();
    if (clientId != 0) {
        std::string path;
        m_nDBRetCode = reader.GetMultiCachePathForClient(clientId, path);
        // Code 100 stands for no row and is accepted, so the field is then set from a path that is
        // empty unless the reader filled it. Other codes are logged, the field is left alone and
        // the method still returns true.
        if (m_nDBRetCode != 0 && m_nDBRetCode != 100) {
            m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                                " Unable to get the multi cache path for client ID [%d] Error code [%d]",
                                static_cast<int>(clientId), m_nDBRetCode);
        } else {
            m_nxLog.LogMessageV(function, NX_LOG_DEBUG, " multi cache path  [%s] for client ID [%d]", path.c_str(),
                                static_cast<int>(clientId));
            m_pResponseEntry->setstring(ClientsComposition::multiCachePath, path);
        }
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Successfully retrieved client configuration for client %s",
                        clientName.c_str());
    return true;
}

// There are three outcomes. A failed existence check gives false. A client not in the database
// gives true, with just a release id worked out from the requested release. An existing client has
// its row copied into the response and then into the cache, and gives false if an allocation or
// the release string lookup fails.
bool NXInstallManagerClient::GetEntriesFromAppClient()
{
    const char* function = "GetEntriesFromAppClient";
    ClearError();
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Getting client %s with host name %s.",
                        m_pCache->GetClientName().c_str(), m_pCache->GetClientHostName().c_str());
    if (CheckIfClientExistInDB() != 0) {
        RecordClientError(NX_MSG_CONFIG_CLIENT_CHECK_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                          m_pCache->GetClientName().c_str());
        return false;
    }
    NxInstallManagerDBReader reader(m_pDBTran);
    if (!m_pCache->IsClientPreExist()) {
        // An error text is set although the result is true, so callers must go by the return value
        // and not by the presence of an error.
        SetError(function, "Client does not exist in the hubnode database");
        int releaseId = 0;
        if (reader.GetReleaseIdFromReleaseString(m_pCache->GetPelorusRelease(), releaseId))
            m_pCache->SetClientReleaseId(releaseId);
        else
            m_nxLog.LogMessageV(function, NX_LOG_INFO, "Failed to get pelorus release Id. for [%s]",
                                m_pCache->GetPelorusRelease().c_str());
        return true;
    }
    // No lookup is made here, so m_pClient must already hold the row when the client exists.
    if (!m_pClient) {
        SetError(function, "The client row was not read");
        return false;
    }

    // A null at one level is passed down to the levels below it, which lets the single test
    // further on cover the whole chain: without client, the entity, version, release and job
    // results pointers are all null, and a non-null release proves that version is usable too.
    App::Client* client = responseClient(m_pResponseEntry);
    auto* entity =
        client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true) : nullptr;
    auto* version = client ? client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true) : nullptr;
    auto* release =
        version ? version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true) : nullptr;
    auto* jobResults = client ? client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true) : nullptr;
    if (!entity || !release || !jobResults) {
        SetError(function, "Memory allocation failed");
        return false;
    }

    unsigned long clientId = 0;
    std::string guid, name, text;
    m_pClient->getClientId(clientId, m_pDBTran);
    m_pClient->getGUIDStr(guid, m_pDBTran);
    m_pClient->getName(name, m_pDBTran);
    entity->setstring(NxEntities::ClientEntity::clientName, name);

    // The row keeps the password in the stored form the Hubnode gave out:
    // it goes back as it is, and only to a requester admitted for the client.
    std::string password;
    if (m_pCache->IsRequesterAdmittedForClient() && m_pClient->getPassword(password, m_pDBTran) == 0 &&
        !password.empty())
        client->setstring(App::Client::password, password);

    std::string installDir;
    // Tries the client's own path type first, then 2, then 1, and stops at the first directory
    // that is neither empty nor N/A. If the own type yields an empty text, 2 yields N/A and 1
    // yields /opt/app, the result is /opt/app. Clearing before each try keeps an earlier N/A from
    // being taken for the answer of a later read that fills nothing.
    for (int kind : {m_nInstallPathType, 2, 1}) {
        installDir.clear();
        m_pClient->getInstallDirectory(installDir, kind, m_pDBTran);
        if (!installDir.empty() && installDir != "N/A")
            break;
    }
    // When no type had a directory the last try may have left N/A, which must not reach the
    // response as if it were a path.
    if (installDir == "N/A")
        installDir.clear();
    client->setstring(App::Client::installDirectory, installDir);

    m_pClient->getjobResultDirectory(text, m_pDBTran);
    jobResults->setstring(App::FilePath::path, text == "N/A" ? std::string() : text);

    // A port goes into the response after a successful read and is otherwise left unset, so the
    // receiver does not see 0 as a port number.
    int port = 0;
    if (m_pClient->getNXDPort(port, m_pDBTran) == 0)
        client->setint64(App::Client::nxdPort, port);
    port = 0;
    if (m_pClient->getevmgrcPort(port, m_pDBTran) == 0)
        client->setint64(App::Client::evmgrcPort, port);

    std::string host;
    m_pClient->getNetworkHostname(host, m_pDBTran);
    entity->setstring(NxEntities::ClientEntity::hostName, host);

    unsigned long releaseId = 0;
    m_pClient->getReleaseId(releaseId, m_pDBTran);
    release->setint64(NxEntities::ReleaseEntity::releaseId, static_cast<std::int64_t>(releaseId));

    // The client row's display name is its further text.
    std::string displayName;
    if (m_pClient->getDisplayName(displayName, m_pDBTran) == 0)
        client->setstring(App::Client::extraText, displayName);

    // The operating system comes from the cache, not from the row. GetClientProperties later
    // writes details into this same object, so setting the whole object has to come before it.
    client->setObjectAccessor(App::Client::osInfo, *m_pCache->GetClientOperatingSystem());

    std::string releaseString;
    if (!reader.GetReleaseStringFromReleaseId(releaseString, static_cast<int>(releaseId))) {
        SetError(function, "Failed to get release string from ID");
        return false;
    }
    release->setstring(NxEntities::ReleaseEntity::releaseString, releaseString);

    std::string build;
    if (ClientProperties(clientId).getPelorusBuild(build, m_pDBTran) == 0)
        version->setstring(App::VersionInfo::buildString, build);

    // The cache is updated after the last step that can fail, so a failed run does not put the
    // row's values into it. From here on the later steps work with the name, id and release stored
    // in the row.
    m_pCache->SetClientName(name);
    m_pCache->SetClientId(static_cast<int>(clientId));
    m_pCache->SetClientGUID(guid);
    m_pCache->SetClientReleaseId(static_cast<int>(releaseId));
    if (!m_bVirtualClient)
        m_pCache->SetPhysicalClientId(static_cast<int>(clientId));
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Got client %s with id [%d]succeeded.", name.c_str(),
                        static_cast<int>(clientId));
    return true;
}

// Reads the property record value by value and copies it into the response. The first unacceptable
// result ends the method with false and leaves the fields already written in place, which is why
// the caller blanks the passwords. The virtual flag and the active node are read before the
// cluster part because that part depends on both.
bool NXInstallManagerClient::GetClientProperties()
{
    const char* function = "GetClientProperties";
    ClearError();
    if (!m_pCache->IsClientPreExist())
        return true;
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Getting client properties for %s.", m_pCache->GetClientName().c_str());
    m_pClientProps.reset(new (std::nothrow) ClientProperties(m_pCache->GetClientId()));
    if (!m_pClientProps) {
        SetError(function, "Memory allocation failed");
        return false;
    }
    auto* info = m_pResponseEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* props = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, true) : nullptr;
    App::Client* client = responseClient(m_pResponseEntry);
    auto* jobResults = client ? client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true) : nullptr;
    auto* account =
        jobResults ? jobResults->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, true) : nullptr;
    auto* os = client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, true) : nullptr;
    auto* display = os ? os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, true) : nullptr;
    if (!props || !account || !display) {
        SetError(function, "Memory allocation failed");
        return false;
    }

    ClientProperties& record = *m_pClientProps;
    // Reports the code last stored in m_nDBRetCode, so it has to be called straight after the read
    // that failed.
    const auto failed = [&]() {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to get client properties error [%s].",
                            record.getErrorString(m_nDBRetCode));
        return false;
    };
    // Each read: accepted results leave the field as the read left it.
    const auto read = [&](int rc) {
        // Keeping the raw code lets the lines after a read tell a value from an accepted miss: 0
        // passes and the field is written, 100 passes and the field stays unset, and a code
        // outside the accepted set ends the method.
        m_nDBRetCode = rc;
        return acceptedRead(rc);
    };

    int number = 0;
    std::string text;
    if (!read(record.getCPUCount(number, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        props->setint64(App::ClientProps::cpuCount, number);
    if (!read(record.getJobResultsDirUserName(text, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        account->setstring(Common::UserPassword::userName, text);
    // The account's password, in the stored form the record keeps, goes back
    // only to a requester admitted for the client.
    text.clear();
    // The read is made for every requester and a failing one ends the retrieval for all of them;
    // admission decides just whether the password is copied into the response.
    if (!read(record.getJobResultsDirUserPassword(text, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0 && !text.empty() && m_pCache->IsRequesterAdmittedForClient()) {
        bstring stored;
        stored = text;
        account->setpstringobject(Common::UserPassword::password, stored);
    }
    number = 0;
    if (!read(record.getMachineByteOrder(number, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        props->setstring(App::ClientProps::byteOrder, std::to_string(number));
    number = 0;
    if (!read(record.getBinarySetID(number, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        props->setint64(App::ClientProps::binarySetId, number);
    text.clear();
    if (!read(record.getHostName(text, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        props->setstring(App::ClientProps::hostName, text);
    // A failed read of the instance name is ignored.
    text.clear();
    if (record.getPelorusInstanceName(text, m_pDBTran) == 0)
        props->setstring(App::ClientProps::instanceName, text);
    text.clear();
    if (!read(record.getKelOSInfo(text, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0) {
        std::string name, version, displayVersion, processor;
        UtilSplitOsInformation(text, version, displayVersion, name, processor);
        display->setstring(App::OSDisplayInfo::osName, name);
        // An empty version is not written, so a version already taken from the cached operating
        // system is not blanked; the other three parts are written even when empty.
        if (!version.empty())
            os->setstring(App::OperatingSystem::osVersion, version);
        display->setstring(App::OSDisplayInfo::osDisplayVersion, displayVersion);
        display->setstring(App::OSDisplayInfo::processorType, processor);
    }
    bool flag = false;
    if (!read(record.isVirtualClient(flag, m_pDBTran)))
        return failed();
    // The member changes just when the property exists; otherwise it keeps its earlier value, and
    // that value is what the response field and the cluster part below use.
    if (m_nDBRetCode == 0)
        m_bVirtualClient = flag;
    unsigned long activeNode = 0;
    if (!read(record.getCurrentPhysicalNode(activeNode, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        m_nActivePhysicalClientId = activeNode;

    props->setint64(App::ClientProps::isVirtualClient, m_bVirtualClient ? 1 : 0);
    if (m_bVirtualClient) {
        if (GetAllPhysicalNodesForGivenVirtual() != 0) {
            RecordClientError(NX_MSG_CONFIG_PHYSICAL_NODES_UNREADABLE, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                              m_pCache->GetClientName().c_str());
            return false;
        }
        if (GetActivePhysicalClientForGivenVirtual() != 0) {
            RecordClientError(NX_MSG_CONFIG_ACTIVE_NODE_UNREADABLE, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                              m_pCache->GetClientName().c_str());
            return false;
        }
    }

    bool discovered = false;
    if (!read(record.isVirtualServerDiscoveredClient(discovered, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        props->setint64(App::ClientProps::virtualDiscovered, discovered ? 1 : 0);
    flag = false;
    if (!read(record.isMiniSRMAgentClient(flag, m_pDBTran)))
        return failed();
    if (m_nDBRetCode == 0)
        props->setint64(App::ClientProps::miniSRMAgentClient, flag ? 1 : 0);
    // A client not marked as discovered has no VM instance reads. As discovered starts out false,
    // an unset property skips them too.
    if (discovered) {
        text.clear();
        if (!read(record.getVMInstance(text, m_pDBTran)))
            return failed();
        if (m_nDBRetCode == 0)
            props->setstring(App::ClientProps::vmInstance, text);
        text.clear();
        if (!read(record.getVMInstanceExtra(text, m_pDBTran)))
            return failed();
        if (m_nDBRetCode == 0)
            props->setstring(App::ClientProps::vmInstanceExtra, text);
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Successfully got client properties for %s.",
                        m_pCache->GetClientName().c_str());
    return true;
}

int NXInstallManagerClient::GetAllPhysicalNodesForGivenVirtual()
{
    const char* function = "GetAllPhysicalNodesForGivenVirtual";
    ClearError();
    m_nxLog.LogMessage(function, NX_LOG_INFO, "Retrieving Physical clients..");
    int result = 0;
    std::vector<unsigned long> ids;
    NxAPP_VMToPMMap vmMap(m_pDBTran);
    m_nDBRetCode = vmMap.GetAllPMsMappedToAVM(m_pCache->GetClientId(), ids);
    auto* info = m_pResponseEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    CNMessageList* nodes = info ? info->getlistobject(App::ClientInfo::physicalClients, true) : nullptr;
    if (m_nDBRetCode != 0 || !nodes) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                            "Failed to get physical clients associated with virtual node [%d]. Error [%d]",
                            static_cast<int>(m_pCache->GetClientId()), m_nDBRetCode);
        result = static_cast<int>(NX_MSG_CONFIG_PHYSICAL_NODES_UNREADABLE);
    } else {
        // A physical node's GUID is that client's credential: it goes only to
        // a requester that is not a remote peer.
        const bool withGuid = !m_pCache->IsRequestFromRemotePeer();
        for (unsigned long id : ids) {
            NXClient row(id);
            // The first failed lookup ends the loop and leaves the nodes added so far. With ids 5,
            // 8 and 9 and a failure on 8, node 5 is in the list, 9 is not tried, and the result is
            // the lookup message id.
            if (int rc = row.lookup(m_pDBTran); rc != 0) {
                m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Client Lookup failed for client ID [%d]. Error [%d]",
                                    static_cast<int>(id), rc);
                result = static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED);
                break;
            }
            NxEntities::ClientEntity entity = rowEntity(row, m_pDBTran, withGuid);
            nodes->push_back(entity);
            m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Adding physical client ID [%d] Name [%s]",
                                static_cast<int>(id), entity.getstring(NxEntities::ClientEntity::clientName).c_str());
        }
        if (result == 0)
            m_nxLog.LogMessage(function, NX_LOG_INFO, "Completed successfully.");
    }
    // For a database upgrade a failure is turned into 0, so the caller goes on although the node
    // list may be partial or empty.
    if (result != 0 && m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE) {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "return true for DBUpgrade");
        result = 0;
    }
    return result;
}

int NXInstallManagerClient::GetActivePhysicalClientForGivenVirtual()
{
    const char* function = "GetActivePhysicalClientForGivenVirtual";
    ClearError();
    NXClient row(m_nActivePhysicalClientId);
    int rc = row.lookup(m_pDBTran);
    // Code 100, no such row, is accepted here, unlike in the node list: the response then names
    // the active node by its id alone, without name, host name or GUID.
    if (rc != 0 && rc != 100) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Client Lookup failed for client ID [%d]. Error [%d]",
                            static_cast<int>(m_nActivePhysicalClientId), rc);
        return static_cast<int>(NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED);
    }
    NxEntities::ClientEntity entity;
    entity.setXmlWriteFlag(true);
    if (rc == 0)
        entity = rowEntity(row, m_pDBTran, !m_pCache->IsRequestFromRemotePeer());
    else
        entity.setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(m_nActivePhysicalClientId));
    auto* info = m_pResponseEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    if (info)
        info->setObjectAccessor(App::ClientInfo::activePhysicalNode, entity);
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Completed successfully. Active Physical client id [%d]",
                        static_cast<int>(m_nActivePhysicalClientId));
    return 0;
}

void NXInstallManagerClient::dropStoredSecretsFromResponse()
{
    // Looks without creating, so a response without a client stays as it is. The two fields
    // blanked are the passwords written by GetEntriesFromAppClient and GetClientProperties; a
    // further secret written by either would have to be blanked here too. Other fields stay.
    auto* info = m_pResponseEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    if (!client)
        return;
    client->setstring(App::Client::password, std::string());
    auto* jobResults = client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false);
    auto* account =
        jobResults ? jobResults->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false) : nullptr;
    if (account)
        account->setpstringobject(Common::UserPassword::password, bstring());
}
