// The request cache: facts about the current client read from the domain
// database, worked out once per client entry.
#include "foundation/NxInstallMgrCache.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXPackageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

namespace {

// Comparing the characters directly works for negative char values too, which std::isdigit would
// not accept without a cast.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Matches a service-pack text of the form "^(\d+).(\d+)$" (ECMAScript: the
// dot is any character but a line end, the first group as long as the rest
// still matches) and gives the first group as a number.
bool matchSPPattern(const std::string& text, int& number)
{
    std::size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits]))
        ++digits;
    // Walks back from the longest run of leading digits, as a regular expression would. "11.20"
    // matches at k = 2 and gives 11. "1234" fails at 4 and 3, where nothing follows the separator,
    // then matches at 2 with '3' as the separator and gives 12.
    for (std::size_t k = digits; k >= 1; --k) {
        // At least one digit must follow the separator, and the size test also keeps text[k]
        // within the text. "11." has nothing after the dot, and at k = 1 the remainder is the dot,
        // so there is no match.
        if (k + 1 >= text.size() || text[k] == '\n' || text[k] == '\r')
            continue;
        if (std::all_of(text.begin() + static_cast<long>(k) + 1, text.end(), isDigit)) {
            number = std::atoi(text.substr(0, k).c_str());
            return true;
        }
    }
    // Without a match number is left untouched; GetClientSPId relies on this to keep its -1.
    return false;
}

} // namespace

// ==== Per-client facts from the database =============================================

bool NXCache::UpdateClientNoPkgNoBkpStatus()
{
    // A negative status means unknown. True from this method says only that the status is known,
    // not that packages or backup data are absent.
    if (m_nNoPkgNoBkpStatus >= 0)
        return true;
    if (m_nClientId == 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client ID is missing to get client config info");
        return false;
    }
    const int clientId = static_cast<int>(m_nClientId);
    bool backedUp = false;
    // Without an answer about backup data the status stays unknown: a client
    // is never taken for one without data because a query failed.
    if (NxInstallManagerDBReader(m_pDBTran).isClientBackedup(clientId, backedUp) != 0) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to check whether client [%d] has backup data", clientId);
        return false;
    }
    // Bit 0x1 stands for no packages and bit 0x2 for no backup data. A client with neither gets 3,
    // one with backup data but no packages gets 1, and one with both gets 0.
    int status = 0;
    unsigned long flags = 0;
    NXClient(m_nClientId).getSpecialClientFlags(flags, m_pDBTran);
    if (flags & 0x2) {
        status |= 0x1;
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client [%d] doesn't have packages installed", clientId);
    } else {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client [%d] has packages installed", clientId);
    }
    if (!backedUp) {
        status |= 0x2;
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client[%d] has no backup data", clientId);
    } else {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client[%d] has backup data", clientId);
    }
    // Stored only once both facts are in, so the early returns above leave the status unknown and
    // a later call asks again.
    m_nNoPkgNoBkpStatus = status;
    return true;
}

// Both bits must be set. An unknown status gives false, so false does not prove that the client
// has packages or data.
bool NXCache::IsClientNoPkgNoBkp()
{
    return UpdateClientNoPkgNoBkpStatus() && (m_nNoPkgNoBkpStatus & 0x3) == 0x3;
}

// Backup data does not matter here: status 1 and status 3 both give true.
bool NXCache::IsClientPkgAbsent()
{
    return UpdateClientNoPkgNoBkpStatus() && (m_nNoPkgNoBkpStatus & 0x1) != 0;
}

// The laptop entry is fetched from the request on each call, while its id and user-centric mark
// are worked out once and kept. When the result is null, clientId and userCentric are left as the
// caller passed them.
NxEntities::ClientEntity* NXCache::GetReassociateLaptopInfo(unsigned long& clientId, bool& userCentric)
{
    using NxEntities::ClientEntity;
    ClientEntity* laptop = nullptr;
    if (XmlUtils::GetReassociateLaptop(m_pClientSetup, m_nClientIndex, laptop) != 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Unable to get reassociated laptop");
        return nullptr;
    }
    if (!laptop) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Reassociated laptop is not set");
        return nullptr;
    }
    // Negative means not looked up yet. Zero is a finished search that found no client, and it is
    // not repeated.
    if (m_nReassociatedLaptopId < 0) {
        long long id = 0;
        // A positive id in the request is taken as given, with no lookup by name. An id that is
        // unset, zero or negative falls through to the name, if there is one.
        if (laptop->isSet(ClientEntity::clientId) && laptop->getint64(ClientEntity::clientId) > 0) {
            id = laptop->getint64(ClientEntity::clientId);
        } else if (laptop->isSet(ClientEntity::clientName)) {
            const std::string& name = laptop->getstring(ClientEntity::clientName);
            NXClient client(name, false, 0);
            // The result 100 means that no client has this name and is logged as an ordinary
            // outcome; other nonzero codes are logged as errors. In all these cases id stays 0.
            int rc = client.lookup(m_pDBTran);
            unsigned long found = 0;
            if (rc == 0 && client.getClientId(found, m_pDBTran) == 0)
                id = static_cast<long long>(found);
            else if (rc == 0)
                m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get client ID for reassociated laptop [%s]: %s",
                                  name.c_str(), client.getErrorString(rc));
            else if (rc == 100)
                m_log.LogMessageV(__func__, NX_LOG_DEBUG, "No client is found for reassociated laptop [%s]",
                                  name.c_str());
            else
                m_log.LogMessageV(__func__, NX_LOG_ERROR, "Client lookup failed for reassociated laptop [%s]: %s",
                                  name.c_str(), client.getErrorString(rc));
        }
        m_nReassociatedLaptopId = static_cast<int>(id);
        // Only a laptop that was found has a record whose properties can be read.
        if (id > 0) {
            bool isUserCentric = false;
            ClientProperties(static_cast<unsigned long>(id)).isUserCentricClient(isUserCentric, m_pDBTran);
            m_bReassociatedLaptopUserCentric = isUserCentric;
        }
    }
    clientId = static_cast<unsigned long>(m_nReassociatedLaptopId);
    userCentric = m_bReassociatedLaptopUserCentric;
    return laptop;
}

// The value -1 means not asked yet. A missing or unknown source is kept as 0, so a failed lookup
// is not repeated, and GetClientConfigureStateChange treats only a positive id as a source.
int NXCache::GetSourceClientId()
{
    if (m_nSourceClientId != -1)
        return m_nSourceClientId;
    int id = 0;
    std::string source;
    if (XmlUtils::GetSourceClientForClient(m_pClientSetup, m_nClientIndex, source) != 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "No source client provided in XML");
    } else {
        unsigned long found = 0;
        if (NXClient(source, false, 0).getClientId(found, m_pDBTran) != 0) {
            m_log.LogMessageV(__func__, NX_LOG_ERROR, "Source client provided [%s] not found", source.c_str());
        } else {
            id = static_cast<int>(found);
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Source client provided [%s] found with id [%d]", source.c_str(),
                              id);
        }
    }
    m_nSourceClientId = id;
    return id;
}

int NXCache::GetClientSPId()
{
    if (m_nClientSPId >= 0)
        return m_nClientSPId;
    // Stays -1 until a service pack is found, so that a real level 0 and no answer remain distinct
    // up to the fallback below.
    int sp = -1;
    std::string text;
    if (XmlUtils::GetClientSPVersion(m_pClientSetup, m_nClientIndex, text) == 0) {
        // The database is asked only when the request has a text that does not match. "11.20"
        // gives 11 at once; "SP11" has no leading digit, so the installed level is used. With no
        // text in the request the result goes straight to 0.
        if (!matchSPPattern(text, sp)) {
            m_log.LogMessageV(__func__, NX_LOG_INFO, "Invalid SP string [%s] found in XML", text.c_str());
            int level = 0, minor = 0;
            if (NXInstalledPackages(m_pDBTran).GetServicePackLevel(static_cast<int>(m_nClientId), level, minor) == 0)
                sp = level;
        }
    }
    if (sp < 0)
        sp = 0;
    m_log.LogMessageV(__func__, NX_LOG_INFO, "Returning SP [%d] for client [%d] ", sp, static_cast<int>(m_nClientId));
    m_nClientSPId = sp;
    return sp;
}

bool NXCache::GetSkipFSAgentCreationFlagFromDB()
{
    if (m_nSkipFSAgentCreationFromDB == -1) {
        std::string value;
        // The parameter says when to create the agent, but the cache holds when to skip it, so the
        // answer is turned round. A parameter that is missing, unreadable or anything but "true"
        // means skip.
        const bool create = NXGlobalParam().get("createFSAgentWhenNotSelected", value, m_pDBTran) == 0 &&
                            FXString::MatchesNoCase(value, "true");
        m_nSkipFSAgentCreationFromDB = create ? 0 : 1;
    }
    return m_nSkipFSAgentCreationFromDB == 1;
}

bool NXCache::IsDummyHNClient()
{
    // Zero means no; a positive value means yes and is either 1, for an entry with a failover
    // Hubnode, or the client's own id. Only the sign matters to this method.
    if (m_nDummyHNClient >= 0)
        return m_nDummyHNClient > 0;
    int dummy = 0;
    if (entryHasFailoverHN()) {
        dummy = 1;
    } else {
        // Works on a copy: for a client not resolved yet the id is looked up by name, and
        // m_nClientId stays 0 for the other methods.
        unsigned long id = m_nClientId;
        std::string name;
        if (id == 0 && XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, name) == 0)
            id = clientIdByName(name);
        int associated = 0;
        // A failed read counts as no associated client, and that answer is kept for later calls.
        if (id != 0 &&
            NxInstallManagerDBReader(m_pDBTran).GetDummyHNAssociatedClient(static_cast<int>(id), associated) == 0 &&
            associated > 0)
            dummy = static_cast<int>(id);
    }
    m_nDummyHNClient = dummy;
    return dummy > 0;
}

int NXCache::GetLinkedClientForActiveHN()
{
    if (m_nLinkedActiveHNClient != -1)
        return m_nLinkedActiveHNClient;
    // Only the Hubnode's own client can have a linked client; for any other the answer is 0
    // without a database read.
    if (m_nClientId != NX_HUBNODE_CLIENT_ID) {
        m_nLinkedActiveHNClient = 0;
        return 0;
    }
    ClientProperties properties(NX_HUBNODE_CLIENT_ID);
    int rc = properties.getActiveHNClient(m_nLinkedActiveHNClient, m_pDBTran);
    if (rc == NX_APPMODEL_NOT_SET) {
        // Never set: no client is linked.
        m_nLinkedActiveHNClient = 0;
        rc = 0;
    }
    if (rc != 0)
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get active HN client: %s", properties.getErrorString(rc));
    else
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "active HN client is [%d].", m_nLinkedActiveHNClient);
    return m_nLinkedActiveHNClient;
}

void NXCache::SetDBPackageSelected(std::string clientName, int packageId)
{
    // Package id 0 is a command rather than a package: it empties the list for all clients,
    // whatever name is passed. Other ids are appended without a check for duplicates.
    if (packageId == 0)
        m_vDBPackagesSelected.clear();
    else
        m_vDBPackagesSelected.push_back(ClientDBPackages{std::move(clientName), packageId});
}

bool NXCache::IsDBPackageSelected(const char* clientName)
{
    // A null name asks whether any client has a selection. A given name must match exactly,
    // including case.
    if (!clientName)
        return !m_vDBPackagesSelected.empty();
    return std::any_of(m_vDBPackagesSelected.begin(), m_vDBPackagesSelected.end(),
                       [&](const ClientDBPackages& p) { return p.clientName == clientName; });
}

// Goes through the recorded selections of the current client name and stops at the first package
// that is not installed. IsClientGUIDMatch skips its comparison when this is true. With no
// selection for the client the answer is false.
bool NXCache::IsNewDBPackageSelected()
{
    NXInstalledPackages installedPackages(m_pDBTran);
    const int clientId = static_cast<int>(m_nClientId);
    for (const ClientDBPackages& selected : m_vDBPackagesSelected) {
        if (selected.clientName != m_sClientName)
            continue;
        bool installed = false;
        if (installedPackages.IsPackageInstalled(clientId, selected.packageId, installed) != 0) {
            m_log.LogMessageV(__func__, NX_LOG_INFO, "Unable to get DB package status for [%d]. Take it as new package",
                              selected.packageId);
            return true;
        }
        if (!installed) {
            m_log.LogMessageV(__func__, NX_LOG_INFO, "Package [%d] is a new DB package to be configured ",
                              selected.packageId);
            return true;
        }
    }
    return false;
}

bool NXCache::IsAdminCapabilityRequired(const char* clientName)
{
    // The null test matters, because IsDBPackageSelected would take a null name as a question
    // about every client. Without a name only the request's own entry decides.
    if (clientName && IsDBPackageSelected(clientName))
        return true;
    return XmlUtils::IsDBPackageSelected(m_pClientSetup, m_nClientIndex, true);
}

// Database packages are looked up under the client itself, others under its physical client. For
// client 7 on physical client 3, a database package gives 7 and any other gives 3, so both ids
// must be set beforehand.
unsigned long NXCache::GetClientIdForPackageTbl(int packageId)
{
    return IsDBPackage(static_cast<unsigned long>(packageId)) ? m_nClientId : m_nPhysicalClientId;
}

void NXCache::AddAppIdsToBeAssociatedToPlan(unsigned long appId, int upgradeOnly)
{
    // An id of 0 and requests that are not from a remote client are dropped without a log line.
    if (appId == 0 || !GetRemoteClient())
        return;
    // A nonzero upgradeOnly limits the id to clients being upgraded to a newer level, so
    // m_nClientUpgradeFlag must be decided before this call.
    if (upgradeOnly != 0 && m_nClientUpgradeFlag != CLIENT_UPGRADE_NEWER)
        return;
    // The id is appended without looking for an earlier copy, so calling twice with one id lists
    // it twice.
    m_vAppIdsToAssociateToPlan.push_back(appId);
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Add appId [%d] to the list to associate to user plan",
                      static_cast<int>(appId));
}
