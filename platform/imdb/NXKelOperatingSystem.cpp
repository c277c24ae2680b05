// The operating systems of the install-manager catalogue (kelOperatingSystem)
// and the family tests the install rules make on them.
#include "platform/imdb/NXKelOperatingSystem.h"

#include <cstdlib>
#include <strings.h>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Finds rows of kelOperatingSystem by their texts, by id or through a client, and decides from a
// row's texts which family it belongs to. The lookups query the database directly, while the
// family tests go through test(), which loads the four texts with texts() and hands them to a
// predicate built on same(), isUnix() or isLinux(). Nothing is cached, so each call queries again.
// Every public method passes a fault-injection check before its first query, and a non-zero code
// from it is returned as the result.
bool same(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

bool isUnix(const NXKelOperatingSystem::Texts& t)
{
    return same(t.osType, "Unix");
}

// Linux counts as a subtype here: type "Unix" with subtype "Linux" passes, but a row whose type
// itself is "Linux" does not.
bool isLinux(const NXKelOperatingSystem::Texts& t)
{
    return isUnix(t) && same(t.osSubType, "Linux");
}

} // namespace

int NXKelOperatingSystem::GetKELOperatingSystemID(const std::string& osType, const std::string& osSubType,
                                                  const std::string& platformType, const std::string& osVersion,
                                                  bool anyVersion, int& osId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_OS_ID))
        return rc;
    // A row of the exact version first, then (when allowed) the "Any" row.
    NXDBRows rows;
    // The version is bound twice, once to filter and once to sort: the comparison in ORDER BY is 1
    // for the exact version and 0 for "Any", so DESC puts the exact row first whatever its id.
    // Asking for "6.1" with rows 5 ("Any") and 9 ("6.1") gives 9; without row 9 it gives 5 if
    // anyVersion is set, else no row. Id 0 is never an answer.
    int rc = NXDBQuery(m_tran,
                       "SELECT id FROM kelOperatingSystem WHERE id <> 0 AND osType = ? COLLATE NOCASE "
                       "AND osSubType = ? COLLATE NOCASE AND platformType = ? COLLATE NOCASE "
                       "AND (osVersion = ? COLLATE NOCASE OR (? AND osVersion = 'Any' COLLATE NOCASE)) "
                       "ORDER BY osVersion = ? COLLATE NOCASE DESC, id LIMIT 1",
                       {DBValue(osType), DBValue(osSubType), DBValue(platformType), DBValue(osVersion),
                        DBValue(anyVersion ? 1 : 0), DBValue(osVersion)},
                       &rows);
    if (rc == NXDB_OK)
        osId = static_cast<int>(rows[0][0].i);
    return rc;
}

// Has no fault-injection check of its own, because its callers check under their own operation
// names. The selected columns stand in the order of the members of Texts, which the brace
// assignment depends on, so change both together.
int NXKelOperatingSystem::texts(int osId, Texts& out)
{
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT osType, osSubType, platformType, osVersion FROM kelOperatingSystem WHERE id = ?",
                       {DBValue(osId)}, &rows);
    if (rc == NXDB_OK)
        out = {rows[0][0].s, rows[0][1].s, rows[0][2].s, rows[0][3].s};
    return rc;
}

int NXKelOperatingSystem::GetKELOperatingSystemInforFromOsID(std::string& osType, std::string& osSubType,
                                                             std::string& platformType, std::string& osVersion,
                                                             int osId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_OS_INFO))
        return rc;
    Texts t;
    int rc = texts(osId, t);
    if (rc == NXDB_OK) {
        osType = t.osType;
        osSubType = t.osSubType;
        platformType = t.platformType;
        osVersion = t.osVersion;
    }
    return rc;
}

int NXKelOperatingSystem::GetKELOperatingSystemInfoByClientId(int clientId, std::string& osType, std::string& osSubType,
                                                              std::string& platformType, std::string& osVersion,
                                                              int* osId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_OS_INFO_BY_CLIENT))
        return rc;
    NXDBRows rows;
    // The inner join yields no row for an unknown client and also for a client whose
    // kelOperatingSystemId matches no row; the result code does not tell the two apart.
    int rc = NXDBQuery(m_tran,
                       "SELECT o.osType, o.osSubType, o.platformType, o.osVersion, o.id FROM APP_Client c "
                       "JOIN kelOperatingSystem o ON o.id = c.kelOperatingSystemId WHERE c.id = ?",
                       {DBValue(clientId)}, &rows);
    if (rc == NXDB_OK) {
        osType = rows[0][0].s;
        osSubType = rows[0][1].s;
        platformType = rows[0][2].s;
        osVersion = rows[0][3].s;
        if (osId)
            *osId = static_cast<int>(rows[0][4].i);
    }
    return rc;
}

// Common path of the Is... methods, which differ only in the predicate. The answer is assigned
// only once the row has been read, so after a failure it still holds the caller's value and must
// not be taken as "no".
template <class Test>
int NXKelOperatingSystem::test(int osId, bool& answer, Test&& is)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_OS_FAMILY))
        return rc;
    Texts t;
    int rc = texts(osId, t);
    if (rc == NXDB_OK)
        answer = is(t);
    return rc;
}

// Runs two family tests, hence two queries and two passes through the same fault-injection
// operation. The output is set only when both succeed; type "NetWare" fails both tests and gives
// NXKEL_OSTYPE_ANY.
int NXKelOperatingSystem::GetOSType(int osId, int& osType)
{
    bool windows = false;
    int rc = IsWindows(osId, windows);
    if (rc != NXDB_OK)
        return rc;
    bool unixOs = false;
    rc = IsUnix(osId, unixOs);
    if (rc == NXDB_OK)
        osType = windows ? NXKEL_OSTYPE_WINDOWS : unixOs ? NXKEL_OSTYPE_UNIX : NXKEL_OSTYPE_ANY;
    return rc;
}

int NXKelOperatingSystem::IsWindows(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return same(t.osType, "Windows"); });
}

// The version is compared as a number, since as text "10.0" would sort before "6.0". "5.2" gives
// false and "6.1" true; a version without leading digits, such as "Any", converts to 0 and gives
// false.
int NXKelOperatingSystem::IsWindows2008OrHigher(int osId, bool& answer)
{
    return test(osId, answer,
                [](const Texts& t) { return same(t.osType, "Windows") && std::atof(t.osVersion.c_str()) >= 6.0; });
}

int NXKelOperatingSystem::IsUnix(int osId, bool& answer)
{
    return test(osId, answer, isUnix);
}

int NXKelOperatingSystem::IsLinux(int osId, bool& answer)
{
    return test(osId, answer, isLinux);
}

int NXKelOperatingSystem::IsLinuxIA64(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return isLinux(t) && same(t.platformType, "IA64"); });
}

int NXKelOperatingSystem::IsLinuxMainFrame(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return isLinux(t) && same(t.platformType, "S390"); });
}

int NXKelOperatingSystem::IsAIX(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return isUnix(t) && same(t.osSubType, "AIX"); });
}

int NXKelOperatingSystem::IsSolaris(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return isUnix(t) && same(t.osSubType, "Solaris"); });
}

int NXKelOperatingSystem::IsHP(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return isUnix(t) && same(t.osSubType, "HP-UX"); });
}

int NXKelOperatingSystem::IsTRU64(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return isUnix(t) && same(t.osSubType, "Tru64"); });
}

int NXKelOperatingSystem::IsNetware(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return same(t.osType, "NetWare"); });
}

int NXKelOperatingSystem::IsNAS(int osId, bool& answer)
{
    return test(osId, answer, [](const Texts& t) { return same(t.osType, "NAS"); });
}
