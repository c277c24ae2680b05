// Install-manager writes the library does not make through its own table
// records, on the caller's transaction.
#include "platform/imdb/NxInstallManagerDBWriter.h"

#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppRow.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/TranWrapper.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/SPVersion.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace {

// A failure as CreateSCGForHNFailover reports it: always negative.
int negative(int rc)
{
    // Keeps the sign usable as the failure test: 100 becomes -100, -5 stays -5, and 0 becomes -1,
    // so a failure can never look like a group id.
    return rc > 0 ? -rc : rc < 0 ? rc : -1;
}

} // namespace

int NxInstallManagerDBWriter::SwapAppTypeInDB(int clientId, int oldAppTypeId, int newAppTypeId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SWAP_APP_TYPE))
        return rc;
    // The agent and its instances move together.
    TranWrapper tran(m_tran, "SwapAppTypeInDB");
    if (int rc = tran.ensureTran())
        return rc;
    // Remembers whether either table had a row to move, since each update reports only on its own
    // table.
    bool moved = false;
    for (const char* sql :
         {"UPDATE APP_STXName SET appTypeId = ?, modified = ? WHERE clientId = ? AND appTypeId = ?",
          "UPDATE APP_InstanceName SET appTypeId = ?, modified = ? WHERE clientId = ? AND appTypeId = ?"}) {
        int rc =
            NXDBQuery(tran.get(), sql,
                      {DBValue(newAppTypeId), DBValue(nxamNow()), DBValue(clientId), DBValue(oldAppTypeId)}, nullptr);
        // No row in one table is normal. An agent without instances gives OK and then no row, and
        // the swap still counts as done.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
        moved = moved || rc == NXDB_OK;
    }
    // Reached only after both updates ran, so this result means that neither table held the old
    // type for this client.
    if (!moved)
        return NXDB_NO_ROW;
    return tran.commitIfOwnTran();
}

// The unnamed parameters are ignored; only the new release and build are stored.
int NxInstallManagerDBWriter::AgentReleaseUpgrade(const int& clientId, const int& appTypeId, const int&,
                                                  const int& releaseId, const int&, const int& buildId, const bool&)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_AGENT_RELEASE_UPGRADE))
        return rc;
    // Release and build are written together.
    TranWrapper tran(m_tran, "AgentReleaseUpgrade");
    if (int rc = tran.ensureTran())
        return rc;
    NXApplicationType agent(static_cast<unsigned long>(clientId), static_cast<unsigned long>(appTypeId));
    // The lookup has to come first, because the properties below are keyed by the id it finds. For
    // a client without such an agent its code is returned before anything is written.
    if (int rc = agent.lookup(tran.get()))
        return rc;
    std::string error;
    for (auto [name, value] : {std::pair{NXIM_AGENT_PROP_RELEASE, releaseId}, {NXIM_AGENT_PROP_BUILD, buildId}}) {
        // Both numbers are stored as decimal text under the agent's id. A failure on the build
        // returns before the commit, so this call does not commit a release without its build.
        if (int rc = nxamSetProperty(tran.get(), "APP_AgentProp", "componentNameId",
                                     static_cast<long long>(agent.getId()), name, std::to_string(value), error))
            return rc;
    }
    return tran.commitIfOwnTran();
}

int NxInstallManagerDBWriter::upgradeVSAgent(unsigned long clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_UPGRADE_VSA))
        return rc;
    // The mark is a plain client property with the value "1", written on the caller's transaction
    // without a wrapper because it is a single write.
    return ClientProperties(clientId).set(NXIM_PROP_VSA_UPGRADED, "1", m_tran);
}

// Finds or creates the group by name, adds the two members, and returns the id only once the end
// of the transaction succeeded. Every error path goes through negative(), so callers can test for
// a value below 0.
int NxInstallManagerDBWriter::CreateSCGForHNFailover(int clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_FAILOVER_SCG))
        return negative(rc);
    // The group and its members are written whole.
    TranWrapper tran(m_tran, "CreateSCGForHNFailover");
    if (int rc = tran.ensureTran())
        return negative(rc);
    NXDBRows rows;
    // If several groups carry the name, the one with the lowest id is used, so repeated calls
    // settle on the same group.
    int rc = NXDBQuery(tran.get(), "SELECT id FROM APP_ClientGroup WHERE name = ? ORDER BY id LIMIT 1",
                       {DBValue(NXIM_FAILOVER_GROUP_NAME)}, &rows);
    // Only a missing group leads to the insert; any other error falls through to the check below.
    // RETURNING puts the new id into the same rows, so both paths are read alike afterwards.
    if (rc == NXDB_NO_ROW)
        rc = NXDBQuery(tran.get(), "INSERT INTO APP_ClientGroup (name) VALUES (?) RETURNING id",
                       {DBValue(NXIM_FAILOVER_GROUP_NAME)}, &rows);
    if (rc != NXDB_OK)
        return negative(rc);
    const long long groupId = rows[0][0].i;
    // Client 2 is the Hubnode's own client. If clientId is 2 as well, the second insert is simply
    // ignored.
    for (int member : {2, clientId}) {
        rc = NXDBQuery(tran.get(), "INSERT OR IGNORE INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (?, ?)",
                       {DBValue(groupId), DBValue(member)}, nullptr);
        // A member that is already in the group makes the insert a no-op, which is accepted here
        // so that the call can be repeated.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return negative(rc);
    }
    if (int end = tran.commitIfOwnTran())
        return negative(end);
    return static_cast<int>(groupId);
}

int NxInstallManagerDBWriter::SetHNNameInAppOrbis(const std::string& hubnodeName)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_HN_NAME))
        return rc;
    // This is an update only: it never creates the domain row, and the no-row code goes straight
    // back to the caller.
    return NXDBQuery(m_tran, "UPDATE APP_Orbis SET aliasName = ?, modified = ? WHERE id = 2",
                     {DBValue(hubnodeName), DBValue(nxamNow())}, nullptr);
}

int NxInstallManagerDBWriter::AddTQ4SearchServerCoreInfo(int orbisId, int clientId, int cloudId, std::string adminURL)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SEARCH_SERVER_INFO))
        return rc;
    // The client id is the key, so a client has one record: a second call with another cloud or
    // URL overwrites the first. ON CONFLICT needs a unique constraint on clientId, and `excluded`
    // stands for the values this call tried to insert.
    return NXDBQuery(m_tran,
                     "INSERT INTO TQ4SearchServerCoreInfo (orbisId, clientId, cloudId, adminURL, modified) "
                     "VALUES (?, ?, ?, ?, ?) ON CONFLICT (clientId) DO UPDATE SET orbisId = excluded.orbisId, "
                     "cloudId = excluded.cloudId, adminURL = excluded.adminURL, modified = excluded.modified",
                     {DBValue(orbisId), DBValue(clientId), DBValue(cloudId), DBValue(adminURL), DBValue(nxamNow())},
                     nullptr);
}

int NxInstallManagerDBWriter::SetIndexingV2Prop(const std::string& clientName, int appTypeId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_INDEXING_V2))
        return rc;
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(m_tran,
                       "SELECT s.id FROM APP_STXName s JOIN APP_Client c ON c.id = s.clientId "
                       "WHERE c.name = ? AND s.appTypeId = ?",
                       {DBValue(clientName), DBValue(appTypeId)}, &rows);
    // The no-row code leaves here too, so rows[0] below is read only when an agent was found.
    if (rc != NXDB_OK)
        return rc;
    // The error text is not passed on; callers get only the code.
    return nxamSetProperty(m_tran, "APP_AgentProp", "componentNameId", rows[0][0].i, NXIM_AGENT_PROP_INDEXING_V2, "1",
                           error);
}

int NxInstallManagerDBWriter::CreateDefaultSchedulesForFailover(unsigned long clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_FAILOVER_SCHEDULES))
        return rc;
    TranWrapper tran(m_tran, "CreateDefaultSchedulesForFailover");
    if (int rc = tran.ensureTran())
        return rc;
    // All events are written in one transaction, so a failure on a later one does not commit the
    // earlier ones on their own.
    for (const auto& schedule : NXIM_FAILOVER_SCHEDULES) {
        // An event is identified by client and name. On a conflict only the deleted flag is reset,
        // so the existing kind and creation time survive.
        int rc = NXDBQuery(
            tran.get(),
            "INSERT INTO SCH_ClientEvent (clientId, name, kind, deleted, created) VALUES (?, ?, ?, 0, ?) "
            "ON CONFLICT (clientId, name) DO UPDATE SET deleted = 0",
            {DBValue(static_cast<long long>(clientId)), DBValue(schedule[0]), DBValue(schedule[1]), DBValue(nxamNow())},
            nullptr);
        // The statement either inserts or updates a row, so unlike the insert-or-ignore calls in
        // this file it has no harmless no-row case.
        if (rc != NXDB_OK)
            return rc;
    }
    return tran.commitIfOwnTran();
}

bool NxInstallManagerDBWriter::setUnipressOwner(const std::string& owner, unsigned long sourceClientId,
                                                unsigned long clientId)
{
    if (NxFaultInjection::check(NXIM_OP_UNIPRESS_OWNER))
        return false;
    TranWrapper tran(m_tran, "setUnipressOwner");
    if (tran.ensureTran())
        return false;
    // Copies all of the source's owner rows in one statement, with the new client id and a fresh
    // time in place of the source's. The values are bound by position: target client, time, source
    // client. Owners the target already has are left as they are.
    int rc = NXDBQuery(tran.get(),
                       "INSERT OR IGNORE INTO APP_ClientOwner (clientId, userId, owner, modified) "
                       "SELECT ?, userId, owner, ? FROM APP_ClientOwner WHERE clientId = ?",
                       {DBValue(static_cast<long long>(clientId)), DBValue(nxamNow()),
                        DBValue(static_cast<long long>(sourceClientId))},
                       nullptr);
    if (rc == NXDB_NO_ROW && !owner.empty())
        rc = NXDBQuery(tran.get(),
                       "INSERT OR IGNORE INTO APP_ClientOwner (clientId, userId, owner, modified) VALUES (?, 0, ?, ?)",
                       {DBValue(static_cast<long long>(clientId)), DBValue(owner), DBValue(nxamNow())}, nullptr);
    // With no owner rows to copy and an empty `owner`, the no-row code arrives here and counts as
    // success, with nothing recorded.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return false;
    // The layer's codes are reduced to a bool, so the caller cannot tell a failed commit from a
    // failed insert.
    return tran.commitIfOwnTran() == NXDB_OK;
}

bool NxInstallManagerDBWriter::setLaptopOwnerForClient(unsigned long clientId, const std::string& owner, int userId,
                                                       bool replace)
{
    if (NxFaultInjection::check(NXIM_OP_LAPTOP_OWNER))
        return false;
    TranWrapper tran(m_tran, "setLaptopOwnerForClient");
    if (tran.ensureTran())
        return false;
    // The removal shares a transaction with the insert below; if the insert fails, this call does
    // not commit a client stripped of its owners.
    if (replace) {
        int rc = NXDBQuery(tran.get(), "DELETE FROM APP_ClientOwner WHERE clientId = ?",
                           {DBValue(static_cast<long long>(clientId))}, nullptr);
        // A client that had no owner yet has nothing to delete, which is fine.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return false;
    }
    int rc = NXDBQuery(
        tran.get(), "INSERT OR REPLACE INTO APP_ClientOwner (clientId, userId, owner, modified) VALUES (?, ?, ?, ?)",
        {DBValue(static_cast<long long>(clientId)), DBValue(userId), DBValue(owner), DBValue(nxamNow())}, nullptr);
    // Insert-or-replace always writes its row, so anything but OK is a failure here.
    if (rc != NXDB_OK)
        return false;
    return tran.commitIfOwnTran() == NXDB_OK;
}

int NxInstallManagerDBWriter::setLaptopDescription(unsigned long clientId, int userId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_LAPTOP_DESCRIPTION))
        return rc;
    // Domain "corp" with login "ann" gives "corp/ann", and an empty domain gives just "ann". The
    // EXISTS test matters: without it the subquery would yield NULL for an unknown user and wipe
    // the client's description. With it no row is updated, and the user id therefore has to be
    // bound twice.
    return NXDBQuery(m_tran,
                     "UPDATE APP_Client SET clientDescription = (SELECT CASE WHEN domainName = '' THEN login "
                     "ELSE domainName || '/' || login END FROM SEC_User WHERE id = ?), modified = ? "
                     "WHERE id = ? AND EXISTS (SELECT 1 FROM SEC_User WHERE id = ?)",
                     {DBValue(userId), DBValue(nxamNow()), DBValue(static_cast<long long>(clientId)), DBValue(userId)},
                     nullptr);
}

int NxInstallManagerDBWriter::UpdateStaticClientProperties(int clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_STATIC_CLIENT_PROPS))
        return rc;
    // Builds a scalar subquery that reads one property of the client row `c`. The name is pasted
    // into the SQL unescaped, so pass only literals without a quote character.
    auto property = [](const char* name) {
        return std::string("(SELECT attrVal FROM APP_ClientProp WHERE clientId = c.id AND attrName = '") + name + "')";
    };
    // Selecting from APP_Client means an unknown client produces no row and nothing is inserted. A
    // missing property reads as NULL, which coalesce turns into '' or 0, and CAST turns stored
    // text such as "8" into the number 8. SQLite also needs the WHERE clause here, or it could
    // take ON CONFLICT for a join condition.
    const std::string sql =
        "INSERT INTO APP_ClientStaticInfo (clientId, kelOperatingSystemId, osInfo, cpuCount, byteOrder, modified) "
        "SELECT c.id, c.kelOperatingSystemId, coalesce(" +
        property("KEL OS Info") +
        ", ''), "
        "CAST(coalesce(" +
        property("CPU Count") +
        ", 0) AS INTEGER), "
        "CAST(coalesce(" +
        property("Machine Byte Order") +
        ", 0) AS INTEGER), ? "
        "FROM APP_Client c WHERE c.id = ? "
        "ON CONFLICT (clientId) DO UPDATE SET kelOperatingSystemId = excluded.kelOperatingSystemId, "
        "osInfo = excluded.osInfo, cpuCount = excluded.cpuCount, byteOrder = excluded.byteOrder, "
        "modified = excluded.modified";
    return NXDBQuery(m_tran, sql, {DBValue(nxamNow()), DBValue(clientId)}, nullptr);
}

int NxInstallManagerDBWriter::UpdateNetworkGateway(int clientId, const std::string& gateway)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_NETWORK_GATEWAY))
        return rc;
    // A single property write on the caller's transaction; a new gateway takes the place of the
    // recorded one.
    return ClientProperties(static_cast<unsigned long>(clientId)).set(NXIM_PROP_NETWORK_GATEWAY, gateway, m_tran);
}

int NxInstallManagerDBWriter::ServicePackUpgradeAdjustments(const int& clientId, const _SPVersion& servicePack)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SP_ADJUSTMENTS))
        return rc;
    if (clientId <= 0)
        return 0;
    ClientProperties properties(static_cast<unsigned long>(clientId));
    std::string recorded;
    int rc = properties.get(NXIM_PROP_SERVICE_PACK, recorded, m_tran);
    // A client with no recorded service pack is the first-time case and continues; only real read
    // errors stop the call.
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return rc;
    const std::string& now = servicePack.GetSPName();
    // Reporting the same service pack again must change nothing. Otherwise the previous service
    // pack would be overwritten with the current one.
    if (rc == 0 && recorded == now)
        return 0;
    // The old value is saved before the current one changes: with "SP30" recorded and "SP32"
    // reported, the previous becomes "SP30" first. If this write fails, the record still says
    // "SP30", so a later call sees the difference again. A first-time client skips this step.
    if (rc == 0 && (rc = properties.set(NXIM_PROP_PREVIOUS_SERVICE_PACK, recorded, m_tran)) != 0)
        return rc;
    return properties.set(NXIM_PROP_SERVICE_PACK, now, m_tran);
}

int NxInstallManagerDBWriter::UpdateVersionString(int clientId, int)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VERSION_STRING))
        return rc;
    NXDBRows rows;
    // The ordering picks one package row, comparing service pack first and minor version second:
    // 32 with minor 4 beats 32 with minor 0, which beats 30 with minor 9. An unknown release
    // becomes '' instead of losing the row. The numbered parameter ?1 is bound once and used
    // twice.
    int rc = NXDBQuery(m_tran,
                       "SELECT coalesce((SELECT r.name FROM APP_Client c JOIN kelAllPelorusRel r ON r.id = c.releaseId "
                       "WHERE c.id = ?1), ''), p.HighestSP, p.SpMinorVersion FROM kelInstalledPackages p "
                       "WHERE p.ClientId = ?1 ORDER BY p.HighestSP DESC, p.SpMinorVersion DESC LIMIT 1",
                       {DBValue(clientId)}, &rows);
    // A client without installed packages ends here with the no-row code, and its recorded version
    // string stays as it was.
    if (rc != NXDB_OK)
        return rc;
    std::string version = rows[0][0].s;
    if (!version.empty())
        version += " ";
    version += "SP" + std::to_string(rows[0][1].i);
    // A minor version of 0 is left out, so service pack 32 with minor 0 and no release name gives
    // "SP32", without a leading space.
    if (rows[0][2].i > 0)
        version += "." + std::to_string(rows[0][2].i);
    return ClientProperties(static_cast<unsigned long>(clientId)).set(NXIM_PROP_VERSION_STRING, version, m_tran);
}

int NxInstallManagerDBWriter::UpdateSharedInstallLocation(int clientId, bool shared, const char* path)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SHARED_INSTALL_LOCATION))
        return rc;
    ClientProperties properties(static_cast<unsigned long>(clientId));
    if (int rc = properties.set(NXIM_PROP_SHARED_INSTALL, shared ? "1" : "0", m_tran))
        return rc;
    // A null path is stored as an empty string, which also replaces a path recorded earlier.
    return properties.set(NXIM_PROP_SHARED_INSTALL_PATH, path ? path : "", m_tran);
}

int NxInstallManagerDBWriter::UpdateThirdPartyPatches(int clientId, NXInstallManager::ThirdPartyCU* record)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_THIRD_PARTY_PATCHES))
        return rc;
    if (!record)
        return NXDB_E_FORMAT;
    std::string xml;
    // The serializer's own code is dropped: a null record and one that cannot be serialized both
    // come back as a format error, before the database is touched.
    if (record->serialize(xml) != 0)
        return NXDB_E_FORMAT;
    // There is no conflict clause, so a repeated report is not merged with an earlier one.
    return NXDBQuery(m_tran, "INSERT INTO kelThirdPartyPatch (clientId, record, modified) VALUES (?, ?, ?)",
                     {DBValue(clientId), DBValue(xml), DBValue(nxamNow())}, nullptr);
}

int NxInstallManagerDBWriter::UpdateClientAccessControl(unsigned long clientId, unsigned long sourceClientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_ACCESS_CONTROL))
        return rc;
    // The order of the ids sets the direction: the first client gets access to the second, and
    // swapping them would grant the reverse. Repeating a grant only refreshes its time.
    return NXDBQuery(m_tran,
                     "INSERT INTO APP_ClientAccessControl (privilegedClientId, accessedClientId, modified) "
                     "VALUES (?, ?, ?) ON CONFLICT (privilegedClientId, accessedClientId) DO UPDATE SET "
                     "modified = excluded.modified",
                     {DBValue(static_cast<long long>(clientId)), DBValue(static_cast<long long>(sourceClientId)),
                      DBValue(nxamNow())},
                     nullptr);
}
