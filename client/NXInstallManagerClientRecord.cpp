// The client worker's writes of the client's own row during an install: the
// row itself, the installation directories and installed marks of its
// platforms, and the placeholder mark of an existing row.
#include <strings.h>

#include <algorithm>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"

namespace {

// The global parameter that gives new clients a display name of their own.
constexpr const char* kMangleDisplayName = "MangleDisplayName-e2acfa22";

// Unlike `requestParts`, this accepts a null entry, so callers may pass the worker's request entry
// unchecked. Null comes back when the entry, its client information or the client is missing.
App::Client* entryClient(NXInstallManager::ClientsComposition* entry)
{
    auto* info =
        entry ? entry->getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false)
              : nullptr;
    return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
}

// A missing client and an empty field both give an empty text, so callers cannot tell the two
// apart.
std::string entryClientText(NXInstallManager::ClientsComposition* entry, CNFieldKey key)
{
    App::Client* client = entryClient(entry);
    return client ? client->getstring(key) : std::string();
}

// An installation directory the request leaves empty is kept as "N/A".
std::string directoryOrNA(const std::string& directory)
{
    return directory.empty() ? std::string("N/A") : directory;
}

// Overwrites a plain text before it is released.
void wipe(std::string& text)
{
    // `clear` only resets the length and would leave the characters in the buffer, so they are
    // overwritten while the text still has its full size.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

// Checks the password form, settles which row may be written, loads it if it is recorded, fills in
// the columns and writes them with one update. The resulting id and GUID then go into the cache,
// where SetClientProperties finds the id. The other row methods here refuse to run without the
// `m_pClient` this one creates.
bool NXInstallManagerClient::UpdateClient()
{
    const std::string clientName = m_pCache->GetClientName();
    const std::string hostName = m_pCache->GetClientHostName();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Adding client %s with host name %s.", clientName.c_str(),
                        hostName.c_str());

    // The password reaches the row only in the stored form the request
    // carries; decrypting it only proves that the form is one of ours.
    const std::string storedPassword = entryClientText(m_pRequestEntry, App::Client::password);
    // An empty password is no error. It skips this check, and further down the password column is
    // not set.
    if (!storedPassword.empty()) {
        std::string plain;
        const int rc = UtilDecrypt(storedPassword.c_str(), plain);
        wipe(plain);
        // The result is judged only after the wipe, so the failure path does not leave the plain
        // text behind either.
        if (rc != 0) {
            SetError("UpdateClient", "Password decrypt failed.");
            return false;
        }
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client operating system id is %d", m_pCache->GetClientKELOSId());

    if (!m_pClient) {
        // No row object from the identity checks: the cached client, or a
        // new row.
        const unsigned long cachedId = m_pCache->GetClientId();
        // An id other than 0 selects the row directly. Otherwise the row object is made from the
        // name, and it may turn out to know a recorded row, which the next check deals with.
        m_pClient =
            cachedId != 0 ? std::make_unique<NXClient>(cachedId) : std::make_unique<NXClient>(clientName, false, 0);
    }
    NXClient& client = *m_pClient;
    // Only the row that the identity check gave as this entry's client is
    // written. A row object made by name for a new client may find a client
    // of that name that is marked deleted (declared or de-configured): an
    // install takes such a client back, but for a remote peer only through
    // the identity check, which asks for what the client's own requester
    // presents. Any other recorded row stands for another client, whose row
    // the install would take over.
    if (client.knownClientId() != 0 && client.knownClientId() != m_pCache->GetClientId()) {
        bool deleted = false;
        // Suppose the row has id 40 and the cache holds 0. A local request goes on only if row 40
        // is marked deleted. A remote peer is refused before the mark is read, and a failed read
        // of the mark refuses as well.
        if (m_pCache->IsRequestFromRemotePeer() || client.isDeleted(deleted, m_pDBTran) != 0 || !deleted) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                "Client [%s] is recorded with ID [%lu], which is not the client of this entry.",
                                clientName.c_str(), client.knownClientId());
            SetError("UpdateClient", "The client record is not the entry's client.");
            return false;
        }
    }
    // A recorded client keeps the columns an install does not write.
    if (!client.isLoaded() && client.knownClientId() != 0) {
        m_nDBRetCode = client.lookup(m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client update failed with error [%s].",
                                client.getErrorString(m_nDBRetCode));
            return false;
        }
    }
    App::Client* requestClient = entryClient(m_pRequestEntry);
    std::string jobResultsDir;
    if (requestClient)
        if (auto* path = requestClient->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false))
            jobResultsDir = path->getstring(App::FilePath::path);

    client.setOrbisId(NXCache::GetOrbisId());
    // `textsFit` collects the answers of the text setters. Once one refuses, && skips the later
    // ones, leaving the row object partly filled. That does not reach the update, because the
    // method returns as soon as the last text has been tried.
    bool textsFit = client.setClientName(clientName) && client.setNetworkHostname(hostName);
    const std::string displayName = m_pCache->GetClientDisplayName();
    // An empty display name leaves the column as loaded, whereas the job-results directory below
    // is set even when empty.
    if (!displayName.empty())
        textsFit = textsFit && client.setDisplayName(displayName);
    if (!storedPassword.empty())
        textsFit = textsFit && client.setPassword(storedPassword);
    textsFit = textsFit && client.setJobResultsDir(jobResultsDir);
    // Without a client in the request both ports are set to 0, also on a row that had others.
    client.setNXDPort(requestClient ? static_cast<int>(requestClient->getint64(App::Client::nxdPort)) : 0);
    client.setEvMgrCPort(requestClient ? static_cast<int>(requestClient->getint64(App::Client::evmgrcPort)) : 0);
    client.setOperatingSystemId(m_pCache->GetClientKELOSId());
    client.setReleaseId(m_pCache->GetClientReleaseId());
    textsFit = textsFit && client.setHubnodeHostName(NXCache::GetHubnodeName());
    if (!textsFit) {
        SetError("UpdateClient", "A client value is too long for the client record.");
        return false;
    }
    m_nDBRetCode = client.clearDummyClientForFirewallSet(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client update failed with error [%s].",
                            client.getErrorString(m_nDBRetCode));
        return false;
    }

    int mangle = 0;
    NXGlobalParam params;
    // A parameter that cannot be read counts as switched off and does not stop the install.
    if (params.get(kMangleDisplayName, mangle, m_pDBTran) != 0)
        mangle = 0;
    // Only a new client without a display name of its own is renamed: "web1" with an empty or
    // equal display name becomes "web1-DN", while "Web One" stays.
    if (mangle != 0 && !m_pCache->IsClientPreExist() && (displayName.empty() || displayName == clientName))
        client.setDisplayName(clientName + "-DN");

    // A synchronisation does not ask for the configuration state, so it cannot take back a client
    // marked deleted. For other requests, failing to determine the state ends the method before
    // the row is updated.
    if (m_pCache->GetRequestType() != NXInstallManager::RequestType_NXD_SYNC) {
        int state = 0;
        if (m_pCache->GetClientConfigureStateChange(state) != 0) {
            m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Failed to determine client configuration state.");
            return false;
        }
        if (state == 1)
            client.clearDeleted();
    }
    if (m_pCache->GetRequestFromInstaller())
        client.setInstallerMark();

    m_nDBRetCode = client.update(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client update failed with error [%s].",
                            client.getErrorString(m_nDBRetCode));
        return false;
    }
    unsigned long clientId = 0;
    std::string guid;
    // Read only after the update, so that a row just added also has its id and GUID to give to the
    // cache.
    client.getClientId(clientId, m_pDBTran);
    client.getGUIDStr(guid, m_pDBTran);
    m_pCache->SetClientId(static_cast<int>(clientId));
    m_pCache->SetClientGUID(guid);
    // A client that is not virtual is its own physical client. For a virtual one the cached
    // physical id must keep pointing at the other machine.
    if (!m_bVirtualClient)
        m_pCache->SetPhysicalClientId(static_cast<int>(clientId));
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Add client for %s with id [%lu]succeeded.", clientName.c_str(),
                        clientId);
    return true;
}

// Puts the directories on the row object and collects the platforms to mark, then writes the marks
// to the property record and the directories with the row's update. On a synchronisation only the
// Hubnode can be marked, so with Hubnode and media agent selected one mark is written instead of
// three.
bool NXInstallManagerClient::UpdateAppPlatformTableForInstall()
{
    ClearError();
    const std::string clientName = m_pCache->GetClientName();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Updating client name [%s] / host name [%s] in case of install.",
                        clientName.c_str(), m_pCache->GetClientHostName().c_str());
    if (!m_pClient) {
        SetError("UpdateAppPlatformTableForInstall", "Client object is not initialized");
        return false;
    }
    NXClient& client = *m_pClient;
    // The row is looked up again even if an earlier step loaded it, so the directories are set on
    // its recorded state.
    m_nDBRetCode = client.lookup(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client lookup failed with error [%s].",
                            client.getErrorString(m_nDBRetCode));
        return false;
    }
    unsigned long clientId = 0;
    client.getClientId(clientId, m_pDBTran);
    // The record of the looked-up client, whatever id the cache holds.
    if (!m_pClientProps)
        m_pClientProps = std::make_unique<ClientProperties>(clientId);

    const bool sync = m_pCache->GetRequestType() == NXInstallManager::RequestType_NXD_SYNC;
    const std::string requestDirectory = entryClientText(m_pRequestEntry, App::Client::installDirectory);
    std::vector<int> installed;
    bool fits = true;
    if (m_pCache->IsHubnodeSelected() && !m_pCache->IsDummyHNClient()) {
        // The setter stands left of &&, so it runs even after an earlier directory was refused; in
        // the other order it would be skipped.
        fits = client.setInstallDirectory(directoryOrNA(requestDirectory), PLATFORM_HUBNODE) && fits;
        installed.push_back(PLATFORM_HUBNODE);
    }
    // On a synchronisation the media agent's directory is still refreshed, but its installed mark
    // is not written.
    if (m_pCache->IsMediaAgent()) {
        fits =
            client.setInstallDirectory(directoryOrNA(m_pCache->GetPelorusInstallDir()), PLATFORM_MEDIA_AGENT) && fits;
        if (!sync)
            installed.push_back(PLATFORM_MEDIA_AGENT);
    }
    // The directory needs validated client information, while the mark below depends only on the
    // request type. An install without validated information therefore marks the client platform
    // and leaves its directory alone.
    if (m_bClientInfoValidated)
        fits = client.setInstallDirectory(directoryOrNA(requestDirectory), PLATFORM_CLIENT) && fits;
    if (!sync)
        installed.push_back(PLATFORM_CLIENT);
    // Tested before the loop, so a directory that is too long stops the method before the first
    // mark is written.
    if (!fits) {
        SetError("UpdateAppPlatformTableForInstall", "The installation directory is too long.");
        return false;
    }
    for (int platform : installed) {
        m_nDBRetCode = m_pClientProps->setPlatformInstalled(platform, m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set client properties error [%s].",
                                m_pClientProps->getErrorString(m_nDBRetCode));
            return false;
        }
    }
    // The directories were so far set only on the row object; this call writes them, after the
    // marks have succeeded.
    m_nDBRetCode = client.update(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client update failed with error [%s].",
                            client.getErrorString(m_nDBRetCode));
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Update client for %s with id [%d]succeeded.", clientName.c_str(),
                        static_cast<int>(clientId));
    return true;
}

// Which mark is cleared depends on who sent the request. One that is not from the installer clears
// the dummy mark and updates the row each time. One from the installer touches only the
// installer's own dummy mark, and only when it is set.
bool NXInstallManagerClient::ConfigDummyClientFlag()
{
    ClearError();
    const std::string clientName = m_pCache->GetClientName();
    if (!m_pClient) {
        SetError("ConfigDummyClientFlag", "Client object is not initialized");
        return false;
    }
    NXClient& client = *m_pClient;
    m_nDBRetCode = client.lookup(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client Lookup failed for client [%s]. Error [%s] ",
                            clientName.c_str(), client.getErrorString(m_nDBRetCode));
        return false;
    }
    if (!m_pCache->GetRequestFromInstaller()) {
        client.clearDummyClient();
        m_nDBRetCode = client.update(m_pDBTran);
    } else {
        int mark = 0;
        // When the mark is not 1 or cannot be read, no update runs and `m_nDBRetCode` still holds
        // the 0 of the lookup. The method then returns true, so a client without the mark is no
        // failure.
        if (client.getDummyClientInstaller(mark, m_pDBTran) == 0 && mark == 1) {
            client.clearDummyClientInstaller();
            m_nDBRetCode = client.update(m_pDBTran);
        }
    }
    // Judges whichever call set the code last: the update in either branch, or the lookup when
    // there was nothing to clear.
    if (m_nDBRetCode == 0) {
        unsigned long clientId = 0;
        client.getClientId(clientId, m_pDBTran);
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Dummy Client flag is cleared for clientID [%d]",
                            static_cast<int>(clientId));
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Failed to clear dummy client flag for client [%s]. Error [%s]",
                        clientName.c_str(), client.getErrorString(m_nDBRetCode));
    return false;
}
