// Record keeping of an install or uninstall: the client's group memberships,
// the virtual client's entry in the virtual-to-physical map, and the entry
// kept as a stored request.
#include <algorithm>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/NXClientGroup.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::ClientsComposition;

// Resolves the client groups an entry names, drops those its user may not manage and stores the
// rest for the client; separate steps store a virtual client's mapping and the entry itself. The
// steps share the cache, which must already hold the client's id for the groups and the stored
// request, and they hand m_pDBTran to the platform classes that reach the database. The cache
// takes the group list and the stored request's message id only after the database call has
// returned 0. The group step also returns 0 when there is nothing to change, so a nonzero result
// means failure.
unsigned int NXInstallManagerClient::SetClientGroupAssociation()
{
    // The existence check marks the cache when it reads a recorded client, so it has to run before
    // this step. setClientGroupList is given the answer along with the list.
    const bool existedBefore = m_pCache->IsClientPreExist();
    auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    // A missing info object and a missing group list both end up as null here, so the one test
    // below covers both cases.
    const CNMessageList* groups = info ? info->getlistobject(App::ClientInfo::clientGroups) : nullptr;
    if (!groups) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Client groups are not selected.");
        return 0;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Setting Client groups");
    std::list<unsigned long> ids;
    if (GetClientGroupIDsFromName(groups, ids) != 0) {
        RecordClientError(NX_MSG_CLIENT_GROUPS_UNRESOLVED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Failed to get Client group IDs from client groups names");
        return static_cast<unsigned int>(-1);
    }
    if (ids.empty()) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "There were no valid client groups given");
        return 0;
    }

    // A group joins only with the right on it of an identified user. Under
    // client authentication a request without one changes no group.
    const int userId = m_pCache->GetUserID(false);
    // The warning is recorded but the result stays 0, so the caller does not see a failed step.
    // With authentication off and no user, the list skips the filter below and is stored as
    // resolved.
    if (userId <= 0 && m_pCache->GetClientAuthenticationEnabled() >= 1) {
        RecordClientError(NX_MSG_NO_USER, NXInstallManager::KEL_ERROR_LEVEL_WARNING);
        m_nxLog.LogMessage(__func__, NX_LOG_INFO,
                           "No user is identified for the request. Client groups of the client are not changed.");
        return 0;
    }
    if (userId > 0) {
        EvSecurityCheck security(0);
        const int orbisId = NXCache::GetOrbisId();
        // The loop header has no increment because the body either steps on or continues from the
        // iterator that erase returns; the erased one may not be used again. With ids 3, 5, 8 and
        // no right on 5, the list ends as 3, 8.
        for (auto it = ids.begin(); it != ids.end();) {
            if (security.canManageClientGroup(userId, orbisId, *it)) {
                ++it;
                continue;
            }
            // Only ids are left at this point, so the name is read back from the id for the log
            // line.
            std::string name;
            NXClientGroup(*it).getName(name, m_pDBTran);
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                                "The User [Id=%d] does not have capability to manage client group [%s]. Removed "
                                "client group [%s] from the user provided list of client group.",
                                userId, name.c_str(), name.c_str());
            it = ids.erase(it);
        }
    }
    // The filter may have emptied a list that was filled before. Returning here leaves the
    // client's memberships alone instead of handing an empty list to setClientGroupList.
    if (ids.empty()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "Filtered out the given client group(s) because the given user [Id=%d] does not have "
                            "capability to manage client group(s).",
                            userId);
        return 0;
    }
    ClientGroupAssoc assoc;
    if (int rc = assoc.setClientGroupList(m_pCache->GetClientId(), ids, existedBefore, m_pDBTran)) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Failed to set Client groups for the given client. Error [%s]",
                            assoc.getErrorString(rc));
        // The message id itself is the result, so the caller can tell this failure from the -1
        // above. The cache has not taken the new list.
        return static_cast<unsigned int>(NX_MSG_CLIENT_GROUPS_NOT_SET);
    }
    // The cache gets the filtered list, not the one the entry asked for, so it agrees with what
    // was just stored.
    m_pCache->SetClientGroupList(ids);
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Finished setting Client groups");
    return 0;
}

// Looks up each group by its name and the Orbis id and appends the ids in the order of the entry.
// Empty names and names that can not be resolved are skipped without failing the call: of "A", ""
// and an unknown "B", only the id of "A" is added. The list is not cleared first and repeated
// names add repeated ids.
int NXInstallManagerClient::GetClientGroupIDsFromName(const CNMessageList* groups, std::list<unsigned long>& ids)
{
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Retrieving Client group ids...");
    if (groups) {
        const int orbisId = NXCache::GetOrbisId();
        for (const CNMessageBase& group : *groups) {
            const std::string& name = group.getstring(NxEntities::ClientGroupEntity::name);
            if (name.empty())
                continue;
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Getting group ID for [%s]", name.c_str());
            NXClientGroup clientGroup(orbisId, name);
            unsigned long id = 0;
            // The id is read only after the lookup has returned 0, because the second call is not
            // made when the first one fails.
            if (int rc = clientGroup.lookup(m_pDBTran); rc != 0 || clientGroup.getClientGroupId(id) != 0) {
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Could not get group id for client group. Error [%s].",
                                    clientGroup.getErrorString(rc));
                continue;
            }
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "client group id is [%d]", static_cast<int>(id));
            ids.push_back(id);
        }
    }
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Retrieved Client group ids");
    return 0;
}

// Returns true when the row was added, when there is nothing to add, and when a database upgrade
// may go on without it. A false result leaves the database code in m_nDBRetCode.
bool NXInstallManagerClient::AddVMPMMapEntry(const int& virtualClientId, const int& physicalClientId)
{
    ClearError();
    if (physicalClientId == 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Not adding a row in Map table as the physical client ID is [%d]",
                            physicalClientId);
        return true;
    }
    m_nDBRetCode = NxAPP_VMToPMMap(m_pDBTran).AddMapping(static_cast<unsigned long>(virtualClientId),
                                                         static_cast<unsigned long>(physicalClientId));
    if (m_nDBRetCode == 0)
        return true;
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                        "Failed to add VM PM MAP entry in AppMgr table .for nVirtualClientID [%d] nPhysicalClientID "
                        "[%d]. Error [%d]",
                        virtualClientId, physicalClientId, m_nDBRetCode);
    // An upgrade goes on without the row, but m_nDBRetCode still holds the code of the failed
    // insert after this return.
    if (m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "return true for DBUpgrade");
        return true;
    }
    return false;
}

// Stores a copy of the entry as XML for the client and notes its message id in the cache. Only
// install and uninstall modes store anything.
int NXInstallManagerClient::SaveWriteXMLInDB()
{
    ClearError();
    // This is set on the live entry before it is copied, so the stored XML carries the operation
    // too. It is set even when the mode test below ends the step.
    m_pRequestEntry->setint64(ClientsComposition::clientOperationType, m_pCache->GetClientOperation());
    if (!m_pCache->GetUnInstallMode() && !m_pCache->GetInstallMode())
        return m_nDBRetCode;
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    // The entry's password fields hold their stored form only; the text is
    // kept as it is and never logged. The web server credentials of the
    // mail server's resource-management agent come in plain text: their
    // handler keeps them encrypted on the agent's instance, and the kept
    // copy of the entry goes without them.
    ClientsComposition kept(*m_pRequestEntry);
    if (auto* components = kept.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false))
        if (auto* srm = components->getObjectAccessor<NXInstallManager::SRMExchangeInfo>(
                NXInstallManager::Components::srmExchange, false);
            srm && srm->isSet(NXInstallManager::SRMExchangeInfo::webServerCredentials))
            srm->setstring(NXInstallManager::SRMExchangeInfo::webServerCredentials, "");
    std::string xml;
    if (int rc = kept.serialize(xml)) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                            "Failed to serialize XML for client name [%s]/ID[%d], check XML format error [%d]\n",
                            m_pCache->GetClientName().c_str(), clientId, rc);
        return m_nDBRetCode;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Saving XML request for client [%d]", clientId);
    // The entry is a copy: it is kept with the origin of the request it came
    // from, whichever of the two is trusted less.
    CNMessageOrigin origin = m_pRequestEntry->getOrigin();
    if (const auto* request = m_pCache->GetClientSetup())
        origin = std::max(origin, request->getOrigin());
    int messageId = 0;
    m_nDBRetCode = NxKelXMLRequest(m_pDBTran).SaveRequestInDB(clientId, xml, messageId, origin);
    if (m_nDBRetCode != 0)
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed in adding row in KelXMLRequest table for clientID [%d]",
                            clientId);
    else
        m_pCache->SetXMLMessageId(messageId);
    return m_nDBRetCode;
}
