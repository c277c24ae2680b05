// Reader queries of the server queries and of generic requests: install
// history, the Hubnode's release and installation directory, media-agent
// library associations, and client entities completed from the client table.
#include <cstdint>

#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

// Ids are unsigned in the interface but are bound to the queries as signed values.
long long asId(unsigned long id)
{
    return static_cast<long long>(id);
}

} // namespace

int NxInstallManagerDBReader::IsClientFreshlyInstalledOnOrBeforeRelease(unsigned long clientId, unsigned long releaseId,
                                                                        int& fresh, int& value)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_FRESH_INSTALL))
        return rc;
    NXDBRows rows;
    // A client that is not recorded returns NXDB_NO_ROW and leaves both outputs unchanged.
    int rc = NXDBQuery(m_tran, "SELECT releaseId FROM APP_Client WHERE id = ?", {DBValue(asId(clientId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    const long long recorded = rows[0][0].i;
    // The test for a positive release comes first: without it a recorded 0 would pass as older
    // than any release, and a negative one would turn into a huge number in the cast. Recorded 14
    // against 16 gives 1, 17 against 16 gives 0, and 0 gives 0.
    fresh = recorded > 0 && static_cast<unsigned long long>(recorded) <= releaseId ? 1 : 0;
    // The recorded release is handed back whatever the comparison said, so a caller can tell a
    // newer client from one with no release.
    value = static_cast<int>(recorded);
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetHNReleaseVersion(unsigned long clientId, int, int, std::string& version)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_HN_RELEASE_VERSION))
        return rc;
    NXDBRows rows;
    // Release id 0 is kept out, so a client with no release gives NXDB_NO_ROW just as an unknown
    // client does, and the version stays as it was.
    int rc = NXDBQuery(m_tran,
                       "SELECT r.name FROM APP_Client c JOIN kelAllPelorusRel r ON r.id = c.releaseId "
                       "WHERE c.id = ? AND r.id <> 0",
                       {DBValue(asId(clientId))}, &rows);
    if (rc == NXDB_OK)
        version = rows[0][0].s;
    return rc;
}

int NxInstallManagerDBReader::getHNInstallLocation(std::string& location)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_HN_INSTALL_LOCATION))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT installDirHubnode FROM APP_Client WHERE id = ?",
                       {DBValue(asId(NX_HUBNODE_CLIENT_ID))}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // A missing row and an empty column are treated alike: both end in the directory the platform
    // itself reports. Only a failed query is returned as an error.
    location = rc == NXDB_OK ? rows[0][0].s : std::string();
    if (location.empty())
        location = NXPI_PlatformBase::getPelorusDirectory();
    return NXDB_OK;
}

int NxInstallManagerDBReader::disableAssocLibraryForCustMA(unsigned long clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DISABLE_MA_LIBRARIES))
        return rc;
    // The test on enabled limits the update to associations that still have to change. There is no
    // result set to read, so no rows are passed.
    int rc = NXDBQuery(m_tran, "UPDATE MM_LibraryMediaAgent SET enabled = 0 WHERE clientId = ? AND enabled <> 0",
                       {DBValue(asId(clientId))}, nullptr);
    // Nothing left to disable counts as done, which makes a repeated call succeed.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

// Finds a client other than the given one that holds the same name or host name, ignoring case.
// NXDB_NO_ROW is the answer "no other client" and leaves the three outputs untouched.
int NxInstallManagerDBReader::GetOtherClientByName(const std::string& name, bool byHostName, unsigned long clientId,
                                                   unsigned long& otherId, std::string& otherName,
                                                   std::string& otherHost)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_OTHER_CLIENT_BY_NAME))
        return rc;
    NXDBRows rows;
    // Sorting by deleted first prefers a live client, then the lowest id: with client 7 deleted
    // and client 9 live, 9 is returned. A deleted client is still found when no live one matches.
    // Both texts take the name first and the excluded id second, so one value list serves them.
    const char* query = byHostName ? "SELECT id, name, net_hostname FROM APP_Client WHERE net_hostname = ? "
                                     "COLLATE NOCASE AND id <> ? ORDER BY deleted, id LIMIT 1"
                                   : "SELECT id, name, net_hostname FROM APP_Client WHERE name = ? "
                                     "COLLATE NOCASE AND id <> ? ORDER BY deleted, id LIMIT 1";
    const int rc = NXDBQuery(m_tran, query, {DBValue(name), DBValue(asId(clientId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    otherId = static_cast<unsigned long>(rows[0][0].i);
    otherName = rows[0][1].s;
    otherHost = rows[0][2].s;
    return NXDB_OK;
}

int NxInstallManagerDBReader::clientEntityIdToName(CNMessageBase& entity)
{
    using NxEntities::ClientEntity;
    if (!entity.isSet(ClientEntity::clientId))
        return NXDB_OK;
    const std::int64_t id = entity.getint64(ClientEntity::clientId);
    if (id <= 0)
        return NXDB_OK;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT name, net_hostname FROM APP_Client WHERE id = ?",
                       {DBValue(static_cast<long long>(id))}, &rows);
    // An id without a client is no error; the entity keeps what it says.
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    // The recorded name replaces any name the entity carried, while a host name is filled in only
    // where the entity has none and the table does.
    entity.setstring(ClientEntity::clientName, rows[0][0].s);
    if (entity.getstring(ClientEntity::hostName).empty() && !rows[0][1].s.empty())
        entity.setstring(ClientEntity::hostName, rows[0][1].s);
    return NXDB_OK;
}

int NxInstallManagerDBReader::clientEntityNameToId(CNMessageBase& entity)
{
    using NxEntities::ClientEntity;
    // A positive id is taken as given and not compared with the name or host beside it.
    if (entity.isSet(ClientEntity::clientId) && entity.getint64(ClientEntity::clientId) > 0)
        return NXDB_OK;
    const std::string name = entity.getstring(ClientEntity::clientName);
    const std::string host = entity.getstring(ClientEntity::hostName);
    NXDBRows rows;
    // Starting from "no row" lets the host lookup run when there is no name to search for.
    int rc = NXDB_NO_ROW;
    if (!name.empty())
        rc = NXDBQuery(m_tran, "SELECT id FROM APP_Client WHERE name = ? COLLATE NOCASE ORDER BY deleted, id LIMIT 1",
                       {DBValue(name)}, &rows);
    // The host is tried only after the name found nothing. A failed name query also skips it and
    // is returned below, so an error is not covered up by a match on the host.
    if (rc == NXDB_NO_ROW && !host.empty())
        rc = NXDBQuery(m_tran,
                       "SELECT id FROM APP_Client WHERE net_hostname = ? COLLATE NOCASE ORDER BY deleted, id LIMIT 1",
                       {DBValue(host)}, &rows);
    // An entity that matches nobody stays without an id, and the call still succeeds; callers have
    // to look at the id itself.
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    entity.setint64(ClientEntity::clientId, rows[0][0].i);
    return NXDB_OK;
}
