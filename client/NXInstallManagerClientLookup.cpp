// The client worker's failover-Hubnode record, its lookup of the entry's
// client by names and the owner of a newly created client.
#include <strings.h>

#include <algorithm>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXYLogin.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

// ==== Failover Hubnode record ========================================================

bool NXInstallManagerClient::UpdateFailoverHNInfo()
{
    std::string instance, linkedName;
    bool active = false;
    // A request entry without failover data is the ordinary case and counts as success; nothing is
    // written, not even the schedules.
    if (XmlUtils::GetFailoverHN(m_pRequestEntry, instance, linkedName, active) != 0)
        return true;
    const unsigned long clientId = m_pCache->GetClientId();
    // The three values are independent, and each is written only if given. A failed write stops
    // the method with its code in m_nDBRetCode; what was written before stays in the caller's
    // transaction.
    if (!instance.empty()) {
        ClientProperties properties(clientId);
        m_nDBRetCode = properties.setFailoverHNInstance(instance, m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set failover HN instance [%s]: %s.",
                                instance.c_str(), properties.getErrorString(m_nDBRetCode));
            return false;
        }
    }
    if (active) {
        // The active client is a property of the Hubnode's own client, not of the failover client,
        // so the record is opened with NX_HUBNODE_CLIENT_ID and the failover client's id is the
        // value.
        ClientProperties hubnode(NX_HUBNODE_CLIENT_ID);
        m_nDBRetCode = hubnode.setActiveHNClient(static_cast<int>(clientId), m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set active HN client [%d]: %s.",
                                static_cast<int>(clientId), hubnode.getErrorString(m_nDBRetCode));
            return false;
        }
    }
    if (!linkedName.empty()) {
        NXClient linked(linkedName, false, 0);
        unsigned long linkedId = 0;
        // The link is stored on the linked client and points back to this one. A linked name that
        // cannot be resolved to a nonzero id is skipped without an error, and the lookup codes do
        // not reach m_nDBRetCode.
        if (linked.lookup(m_pDBTran) == 0 && linked.getClientId(linkedId, m_pDBTran) == 0 && linkedId != 0) {
            ClientProperties properties(linkedId);
            m_nDBRetCode = properties.setLinkedHNClient(static_cast<int>(clientId), m_pDBTran);
            if (m_nDBRetCode != 0) {
                m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set linked HN client [%d] for [%s]: %s.",
                                    static_cast<int>(clientId), linkedName.c_str(),
                                    properties.getErrorString(m_nDBRetCode));
                return false;
            }
        }
    }
    // Runs whenever the entry has failover data, even if instance, active flag and linked name
    // were all empty.
    if (NxInstallManagerDBWriter(m_pDBTran).CreateDefaultSchedulesForFailover(clientId) != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to create default schedules for failover client [%d]",
                            static_cast<int>(clientId));
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Successfully updated failover HN info [%s/%s] for [%d].",
                        instance.c_str(), linkedName.c_str(), static_cast<int>(clientId));
    return true;
}

// ==== Lookup by names ================================================================

bool NXInstallManagerClient::isNumberedName(const std::string& storedName, const std::string& requestedName)
{
    // The pattern "<requested name>___[0-9]+", with the name taken literally
    // (no character of it has a meaning in the pattern) and anchored at both
    // ends: the whole stored name is the requested name, case kept, three
    // underscores and one or more digits.
    const std::string prefix = requestedName + "___";
    // The <= also turns down a name that ends right after the underscores, because all_of is true
    // for an empty range. For the requested name "lap1", "lap1___12" passes, while "lap1___",
    // "lap1___1a" and "LAP1___1" do not.
    if (storedName.size() <= prefix.size() || storedName.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(storedName.begin() + static_cast<std::ptrdiff_t>(prefix.size()), storedName.end(),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Returns the id of the existing client the request may be matched to, or 0 if none. Candidates
// are tried in the order the reader gave them and the first fit wins. `adopt` tells the caller
// that the stored client's numbered name may replace the requested one.
unsigned long NXInstallManagerClient::chooseCandidate(const std::vector<unsigned long>& candidates, bool& adopt)
{
    adopt = false;
    if (candidates.empty())
        return 0;
    const std::string name = m_pCache->GetClientName();
    const std::string host = m_pCache->GetClientHostName();
    std::string guid;
    m_pCache->GetInputXMLClientGUID(guid);
    unsigned long chosen = 0;
    // A request that is not from an installer, or one with its own certificate and a GUID, takes
    // the first candidate without further proof. `adopt` stays false, so the requested name is
    // kept.
    if (!m_pCache->IsRequestByInstaller() || (!m_pCache->IsBuiltinCertUsed() && !guid.empty())) {
        chosen = candidates.front();
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client [%s/%s] is found with ID [%d] in DB", name.c_str(),
                            host.c_str(), static_cast<int>(chosen));
        return chosen;
    }
    if (m_pCache->IsValidAuthcodeSet()) {
        // With a valid authcode only the code decides. If it fits none of the candidates, the user
        // is not tried as a second chance.
        for (unsigned long id : candidates) {
            if (m_pCache->TestClientAuthCodeStatus(id)) {
                chosen = id;
                adopt = true;
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                                    "Input auth code is valid for client [%s/%s] with ID [%d] in DB", name.c_str(),
                                    host.c_str(), static_cast<int>(id));
                break;
            }
        }
    } else if (const int user = m_pCache->GetUserID(false); user > 0) {
        NxInstallManagerDBReader reader(m_pDBTran);
        NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(m_pCache->GetLocaleID()));
        for (unsigned long id : candidates) {
            // Ownership is tested first and the management right only for non-owners. With
            // candidates 7 and 9 and a user who owns 9 but has no right on 7, 7 is passed over and
            // 9 is chosen.
            if (reader.GetClientOwnerStatus(id, user) == 1) {
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client [%s/%s] with ID [%d] is reinstalled by owner [%d]",
                                    name.c_str(), host.c_str(), static_cast<int>(id), user);
            } else if (login.CanUserManageInstall(id, user, NXCache::GetOrbisId(), !m_pCache->IsClientPreExist(),
                                                  m_pCache->GetClientAuthenticationEnabled() > 0, false, nullptr, 0,
                                                  nullptr)) {
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client [%s/%s] with ID [%d] is reinstalled by user [%d]",
                                    name.c_str(), host.c_str(), static_cast<int>(id), user);
            } else {
                continue;
            }
            chosen = id;
            adopt = true;
            break;
        }
    }
    // Where client authentication is off, a request that proved nothing still gets the first
    // candidate. Where it is on, 0 is returned and GetClientByNames treats the client as not
    // found.
    if (chosen == 0 && m_pCache->GetClientAuthenticationEnabled() == 0) {
        chosen = candidates.front();
        adopt = true;
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client [%s/%s] is found with ID [%d] on open HN", name.c_str(),
                            host.c_str(), static_cast<int>(chosen));
    }
    return chosen;
}

// Returns 0 both when a client was matched and when none was; `clientId` tells the two apart,
// being 0 for no match. A nonzero result is a database code, or -2 when memory ran out. On a 0
// result m_pClient is set and has been looked up.
int NXInstallManagerClient::GetClientByNames(unsigned long& clientId)
{
    clientId = 0;
    int port = 0;
    XmlUtils::GetClientNXDPort(m_pRequestEntry, port);
    std::string guid;
    m_pCache->GetInputXMLClientGUID(guid);
    const std::string name = m_pCache->GetClientName();
    const std::string host = m_pCache->GetClientHostName();

    std::vector<unsigned long> candidates;
    m_nDBRetCode = NxInstallManagerDBReader(m_pDBTran).GetClientIDsByNames(
        name, host, guid, port, m_pCache->GetJobID(), m_pCache->IsLaptopBackupRole(false),
        m_pCache->GetAllowDuplicateHostName(), m_pCache->IsRequestByInstaller(), candidates);
    if (m_nDBRetCode != 0)
        return m_nDBRetCode;

    bool adopt = false;
    const unsigned long chosen = chooseCandidate(candidates, adopt);

    m_pClient.reset();
    if (chosen != 0) {
        m_pClient.reset(new (std::nothrow) NXClient(chosen));
    } else {
        m_pClient.reset(new (std::nothrow) NXClient(name, false, 0));
        // The mark tells RenameExistingClientIfRequired that no candidate was accepted, so a
        // client found under this name must not simply be taken over.
        m_pCache->SetClientReinstall(CLIENT_REINSTALL_BY_NAME);
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Client [%s/%s] is not found in DB", name.c_str(), host.c_str());
    }
    if (!m_pClient) {
        SetError(__func__, "Memory allocation failed");
        return -2;
    }
    m_nDBRetCode = m_pClient->lookup(m_pDBTran);
    // A failed lookup is an error only for an id that was just read from the database. For a
    // client opened by name, not being found is expected; the method still returns 0 while the
    // code stays in m_nDBRetCode.
    if (chosen != 0 && IsDBError()) {
        SetError(__func__, "Client lookup failed with ID.");
        return m_nDBRetCode;
    }
    // Stays 0 when the client was opened by name, even if that lookup found a row; the id is then
    // available from m_pClient only.
    clientId = chosen;

    if (adopt) {
        std::string stored;
        // A laptop installed earlier as "lap1___2" still asks for "lap1" when it is reinstalled.
        // Taking the stored name into the cache keeps it on its own client, and the later rename
        // check then sees equal names. Other differences between the names are left alone.
        if (m_pClient->getName(stored, m_pDBTran) == 0 && strcasecmp(stored.c_str(), name.c_str()) != 0 &&
            isNumberedName(stored, name))
            m_pCache->SetClientName(stored);
    }
    return 0;
}

// ==== Client owner ===================================================================

bool NXInstallManagerClient::SetClientOwner()
{
    const std::string name = m_pCache->GetClientName();
    const int requestType = m_pCache->GetRequestType();
    // Ownership is set once, when the client is created. Upgrades, syncs and requests for an
    // existing client leave the present owner alone and count as success.
    if (requestType == NXInstallManager::RequestType_DB_UPGRADE ||
        requestType == NXInstallManager::RequestType_NXD_SYNC || !m_pCache->IsNewClientCreated()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Skip client owner set for client [%s].", name.c_str());
        return true;
    }
    const std::string owner = m_pCache->GetClientAuthUserAccount(true);
    const unsigned long clientId = m_pCache->GetClientId();
    NxInstallManagerDBWriter writer(m_pDBTran);

    unsigned long sourceId = 0;
    const std::string source = m_pCache->GetNewName();
    if (!source.empty()) {
        NXClient sourceClient(source, false, 0);
        // The results of these calls are not tested; only sourceId counts. While it is 0, the
        // request goes on as if no source had been named.
        sourceClient.lookup(m_pDBTran);
        sourceClient.getClientId(sourceId, m_pDBTran);
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Got source client ID [%d] for unipress restore.",
                            static_cast<int>(sourceId));
    }

    bool result = false;
    if (sourceId != 0) {
        result = writer.setUnipressOwner(owner, sourceId, clientId);
    } else if (m_pCache->IsValidAuthcodeSet()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "Skip client owner update because valid authcode is set for client [%s].", name.c_str());
        // This return also leaves out the laptop description below, as does the one for non-laptop
        // clients.
        return true;
    } else {
        int forServers = 0;
        // Both conditions matter: the parameter must be readable and at least 1. Otherwise only
        // clients with the laptop role get an owner.
        const bool servers =
            NXGlobalParam().get("SetClientOwnerForServers", forServers, m_pDBTran) == 0 && forServers >= 1;
        if (!m_pCache->IsLaptopBackupRole(false) && !servers) {
            m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Skip client owner set for non-laptop client [%s].",
                                name.c_str());
            return true;
        }
        result = writer.setLaptopOwnerForClient(clientId, owner, m_pCache->GetUserID(false), true);
    }
    if (result)
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "setLaptopOwnerForClient complete for owner [%s] on client [%s].",
                            owner.c_str(), name.c_str());
    else
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set client owner for client [%s].", name.c_str());
    // The description is tried even if setting the owner failed. A failure of either makes the
    // result false, and a written description does not turn an earlier failure into success.
    if (writer.setLaptopDescription(clientId, m_pCache->GetUserID(false)) != 0) {
        result = false;
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to set laptop description for client [%s].", name.c_str());
    }
    return result;
}
