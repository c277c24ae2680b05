// A media agent of the media-management database (MM_MediaAgent): its status
// and attributes, its host row added and removed, and what it stores.
#include "platform/mm/NXMMDBMediaAgent.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// One upsert, so callers need not know whether the record exists. On an existing record only the
// status and the modification time change; the attribute word stays as it is. The database layer's
// code is returned directly, without the error text that the calls naming their media agent record
// through fail().
int NXMMDBMediaAgent::setMediaAgentStatus(bool active, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_STATUS))
        return rc;
    return NXDBQuery(tran,
                     "INSERT INTO MM_MediaAgent (clientId, status, modified) VALUES (?, ?, ?) "
                     "ON CONFLICT (clientId) DO UPDATE SET status = excluded.status, modified = excluded.modified",
                     {DBValue(static_cast<long long>(m_clientId)), DBValue(active ? 1 : 0),
                      DBValue(static_cast<long long>(std::time(nullptr)))},
                     nullptr);
}

// `active` is written only on success. With no record or a failed read it keeps the caller's
// value, so the result code has to be checked before it is used.
int NXMMDBMediaAgent::getMediaAgentStatus(bool& active, DBtran* tran)
{
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT status FROM MM_MediaAgent WHERE clientId = ?",
                       {DBValue(static_cast<long long>(m_clientId))}, &rows);
    if (rc == NXDB_OK)
        active = rows.at(0).at(0).i != 0;
    return rc;
}

// Keeps two cases apart that a caller might treat alike: no record means that no attribute is set
// and gives 0, while a failed read gives -1. Test for -1 before testing bits, because in two's
// complement -1 has every bit set.
long long NXMMDBMediaAgent::getMediaAgentAttribute(DBtran* tran)
{
    if (NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_ATTRIBUTE_GET))
        return -1;
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT attributes FROM MM_MediaAgent WHERE clientId = ?",
                       {DBValue(static_cast<long long>(m_clientId))}, &rows);
    if (rc == NXDB_NO_ROW)
        return 0;
    if (rc != NXDB_OK)
        return -1;
    return rows.at(0).at(0).i;
}

// Merges the bits inside the database statement instead of reading, changing and writing back, so
// there is no gap between a read and a write in this method. An existing word 5 with attributes 2
// and mask 6 becomes (5 & ~6) | (2 & 6) = 1 | 2 = 3; a new record would get 2 & 6 = 2.
int NXMMDBMediaAgent::setMediaAgentAttributeByMask(unsigned long clientId, long long attributes, long long mask,
                                                   DBtran* tran)
{
    // The id is passed again as a cross-check on the object; a mismatch is refused before anything
    // is written.
    if (clientId != m_clientId)
        return NXDB_E_MISUSE;
    if (int rc = NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_ATTRIBUTE_SET))
        return rc;
    // The placeholders are positional, so the mask is bound three times and the attributes twice:
    // first for the inserted value, then, after the time, for the update. Changing the SQL means
    // changing the order of this list with it.
    return NXDBQuery(tran,
                     "INSERT INTO MM_MediaAgent (clientId, attributes, modified) VALUES (?, ? & ?, ?) "
                     "ON CONFLICT (clientId) DO UPDATE SET attributes = (attributes & ~?) | (? & ?), "
                     "modified = excluded.modified",
                     {DBValue(static_cast<long long>(m_clientId)), DBValue(attributes), DBValue(mask),
                      DBValue(static_cast<long long>(std::time(nullptr))), DBValue(mask), DBValue(attributes),
                      DBValue(mask)},
                     nullptr);
}

// ---- Calls that name their media agent

namespace {

// A path in the form it is compared in: a Windows path (a drive letter or a
// backslash) with forward slashes and in lower case, without trailing
// separators.
std::string comparable(std::string path)
{
    // Only paths recognised as Windows ones are folded, since case matters in other paths:
    // "C:\Apps\Idx\" becomes "c:/apps/idx", but "/opt/App/" becomes "/opt/App". The cast to
    // unsigned char is needed because isalpha is undefined for negative values.
    const bool windows = path.find('\\') != std::string::npos ||
                         (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
    if (windows) {
        std::replace(path.begin(), path.end(), '\\', '/');
        std::transform(path.begin(), path.end(), path.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    // Stops at one character so that the root "/" survives instead of becoming empty, which
    // inside() would take as no base at all.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Expects both paths in the form comparable() gives. A matching prefix is not enough: with base
// "c:/app", "c:/app/db" is inside, but "c:/apple" is not, because the character after the prefix
// is "l" and not a separator. Equal paths count as inside, and the base "/" needs its own case as
// it already ends in the separator.
bool inside(const std::string& base, const std::string& path)
{
    if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0)
        return false;
    return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

} // namespace

// Shared first step of the calls that take a name. The match ignores ASCII case, and if several
// clients match, the lowest id wins, so the answer is repeatable. Failures are already recorded
// through fail(), so callers just pass the code on.
int NXMMDBMediaAgent::clientIdOf(const char* clientName, long long& clientId, DBtran* tran)
{
    clientId = 0;
    // Must precede the query, as building a std::string from a null pointer is undefined.
    if (!clientName || !*clientName)
        return fail(NXMM_E_BAD_ARGUMENT, "No media agent name given");
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran, "SELECT id FROM APP_Client WHERE name = ? COLLATE NOCASE ORDER BY id LIMIT 1",
                             {DBValue(std::string(clientName))}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return fail(NXMM_E_NO_SUCH_MEDIA_AGENT, std::string("No client is named [") + clientName + "]");
    if (rc != NXDB_OK)
        return fail(rc, "Failed to look up the client: " + error);
    clientId = rows[0][0].i;
    return NXDB_OK;
}

// Gets the installation directory from the client's properties, then compares each recorded path
// with it in code, because the rule for case and separators depends on the form of the path. Both
// reads pass a null transaction. `where` is reset at the start and set again only at the end, so a
// failure never leaves a partial answer.
int NXMMDBMediaAgent::isDDBOrMPConfiguredInBase(int clientId, int& where)
{
    clearError();
    where = NXMM_NOTHING_IN_BASE;
    if (int rc = NxFaultInjection::check(NXMM_OP_DDB_OR_MP_IN_BASE))
        return fail(rc, "The media-management database is not available");
    std::string base;
    ClientProperties properties(static_cast<unsigned long>(clientId));
    int rc = properties.getInstallDirectory(base, nullptr);
    // No recorded directory is a valid answer, not an error, and `where` already says that nothing
    // was found.
    if (rc == NX_APPMODEL_NOT_SET || (rc == 0 && base.empty()))
        return NXDB_OK;
    if (rc != 0)
        return fail(rc, std::string("Failed to read the installation directory: ") + properties.getErrorString(rc));
    NXDBRows rows;
    std::string error;
    rc = NXDBQuery(nullptr, "SELECT kind, path FROM MM_MediaAgentPath WHERE clientId = ?", {DBValue(clientId)}, &rows,
                   &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, "Failed to read the media agent's paths: " + error);
    base = comparable(base);
    int found = NXMM_NOTHING_IN_BASE;
    for (const auto& row : rows) {
        if (!inside(base, comparable(row[1].s)))
            continue;
        // The values are bits, so rows add up: one path of kind 1 and one of another kind give 1 |
        // 2 = 3, NXMM_DDB_AND_MOUNT_PATH_IN_BASE. Any kind other than 1 counts as a mount path.
        found |= row[0].i == 1 ? NXMM_DDB_IN_BASE : NXMM_MOUNT_PATH_IN_BASE;
    }
    where = found;
    return NXDB_OK;
}

// A new row starts with status 1, that is active. Unlike setMediaAgentStatus, an existing row is
// left alone, its status included.
int NXMMDBMediaAgent::AddHost(char* clientName, int, DBtran* tran)
{
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_ADD_HOST))
        return fail(rc, "The media-management database is not available");
    long long clientId = 0;
    if (int rc = clientIdOf(clientName, clientId, tran))
        return rc;
    std::string error;
    const int rc = NXDBQuery(tran,
                             "INSERT INTO MM_MediaAgent (clientId, status, modified) VALUES (?, 1, ?) "
                             "ON CONFLICT (clientId) DO NOTHING",
                             {DBValue(clientId), DBValue(static_cast<long long>(std::time(nullptr)))}, nullptr, &error);
    // With DO NOTHING an existing row shows up as no row changed; this is how a duplicate is told
    // from a database failure.
    if (rc == NXDB_NO_ROW)
        return fail(NXMM_E_HOST_UNCHANGED, std::string("Host [") + clientName + "] is already in the database");
    if (rc != NXDB_OK)
        return fail(rc, "Failed to add the host: " + error);
    return NXDB_OK;
}

// The statement removes only the MM_MediaAgent row; the client that the name was looked up in is
// not deleted.
int NXMMDBMediaAgent::DeleteHost(char* clientName, DBtran* tran)
{
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_DELETE_HOST))
        return fail(rc, "The media-management database is not available");
    long long clientId = 0;
    if (int rc = clientIdOf(clientName, clientId, tran))
        return rc;
    std::string error;
    const int rc =
        NXDBQuery(tran, "DELETE FROM MM_MediaAgent WHERE clientId = ?", {DBValue(clientId)}, nullptr, &error);
    if (rc == NXDB_NO_ROW)
        return fail(NXMM_E_HOST_UNCHANGED, std::string("Host [") + clientName + "] is not in the database");
    if (rc != NXDB_OK)
        return fail(rc, "Failed to delete the host: " + error);
    return NXDB_OK;
}

int NXMMDBMediaAgent::getMediaAgentInfo(MMGetMedAgentInfoReq& request, MMGetMedAgentInfoResp& response, DBtran* tran)
{
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_INFO))
        return fail(rc, "The media-management database is not available");
    long long clientId = 0;
    if (int rc = clientIdOf(request.mediaAgentName, clientId, tran))
        return rc;
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran, "SELECT count(*) FROM MM_LibraryMediaAgent WHERE clientId = ? AND enabled <> 0",
                             {DBValue(clientId)}, &rows, &error);
    // NXDB_NO_ROW isn't excused here as elsewhere: count(*) yields a row even when nothing
    // matches, so a media agent without libraries arrives as a count of 0.
    if (rc != NXDB_OK)
        return fail(rc, "Failed to count the media agent's libraries: " + error);
    response.libraryCount = static_cast<std::int32_t>(rows[0][0].i);
    return NXDB_OK;
}
