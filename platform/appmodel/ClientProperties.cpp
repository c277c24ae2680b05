// The named properties of one client (APP_ClientProp): read, set and removed in
// the caller's transaction, secret ones kept in stored form.
#include "platform/appmodel/ClientProperties.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/appmodel/NXAppModelTables.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

// Reads and writes the APP_ClientProp rows of one client, each found by client id and property
// name and holding its value as text. Typed setters turn their value into text and end in set.
// Typed getters end in get, the numeric ones by way of getInteger, which parses the text. Refused
// values and database errors are remembered in m_error for getErrorString, while an absent
// property is the plain result NX_APPMODEL_NOT_SET. Methods that write several properties stop at
// the first failure, so undoing a partial write is up to the owner of the transaction.
int ClientProperties::get(const std::string& name, std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_PROP_GET))
        return m_error.remember(rc, "injected failure");
    NXAM_ClientProp_t row;
    std::string error;
    int rc = nxdbSelectOne<NXAM_ClientProp>(tran, row, &error, "clientId = %lld AND attrName = %s",
                                            static_cast<long long>(m_clientId), name.c_str());
    // An absent property is an ordinary answer: nothing goes into m_error and value stays
    // untouched, so a caller can preload a default.
    if (rc == NXDB_NO_ROW)
        return NX_APPMODEL_NOT_SET;
    if (rc != NXDB_OK)
        return m_error.remember(rc, error);
    // A NULL attrVal reads as an existing, empty property; building a std::string from a null
    // pointer would be undefined.
    value = row.attrVal ? row.attrVal : "";
    return 0;
}

int ClientProperties::getInteger(const std::string& name, long long& value, DBtran* tran)
{
    std::string text;
    if (int rc = get(name, text, tran))
        return rc;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    // The empty text needs its own test: strtoll stops at once on the terminator, so "" would
    // otherwise pass as 0. With "12x" end stops at the x and the value is refused.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        return m_error.remember(NXDB_E_FORMAT, "Property [" + name + "] of client [" + std::to_string(m_clientId) +
                                                   "] is not a number: " + text);
    value = number;
    return 0;
}

namespace {

// The properties that hold a secret: kept only in a stored form that
// decrypts under the domain key (or empty).
bool isSecretProperty(const std::string& name)
{
    // The match is exact and case-sensitive, so these texts must stay equal to the stored names
    // behind setMongoDBAccess and setJobResultsDirUserPassword in the header. A name that differs
    // here would skip the stored-form check in set.
    static constexpr const char* kSecrets[] = {"Document Database Access", "Job Results Dir User Password"};
    for (const char* secret : kSecrets)
        if (name == secret)
            return true;
    return false;
}

} // namespace

// Updates the existing row and falls back to an insert when there is none, so callers need not
// know whether the property exists. Since the typed setters end here, the secret check covers them
// as well as calls by name.
int ClientProperties::set(const std::string& name, const std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_PROP_SET))
        return m_error.remember(rc, "injected failure");
    if (isSecretProperty(name) && !NXIsStoredFormOrEmpty(value))
        return m_error.remember(NX_APPMODEL_E_SCRAMBLE,
                                "Property [" + name + "] is not in a stored form this Hubnode can decrypt");
    NXAM_ClientProp table(tran);
    NXAM_ClientProp_t& row = *table.getDataPtr();
    row.clientId = static_cast<int>(m_clientId);
    // Taken once, so that the inserted row and the updated row would carry the same time.
    const long long now = static_cast<long long>(std::time(nullptr));
    row.modified = now;
    std::string error;
    // The row buffer is filled before the update is tried, because it supplies the values if
    // nxdbInsertWhenNoRow has to insert. A text that does not fit its column ends the call before
    // any write.
    if (!row.setText(row.attrName, name) || !row.setText(row.attrVal, value))
        return m_error.remember(NXDB_E_TEXT_TOO_LONG, "Property name too long: " + name);
    int rc = table.setWhere("clientId = %lld AND attrName = %s", static_cast<long long>(m_clientId), name.c_str());
    if (rc == NXDB_OK)
        rc = table.rowUpdate("attrVal = %s, modified = %lld", value.c_str(), now);
    rc = nxdbInsertWhenNoRow(table, rc, &error);
    return rc == NXDB_OK ? rc : m_error.remember(rc, error);
}

// Shares the fault-injection operation of set, so a failure injected there also hits removals.
int ClientProperties::remove(const std::string& name, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_PROP_SET))
        return m_error.remember(rc, "injected failure");
    std::string error;
    const int rc = NXDBQuery(tran, "DELETE FROM APP_ClientProp WHERE clientId = ? AND attrName = ?",
                             {DBValue(static_cast<long long>(m_clientId)), DBValue(name)}, nullptr, &error);
    // Deleting nothing counts as success, which makes a repeated removal harmless.
    if (rc == NXDB_OK || rc == NXDB_NO_ROW)
        return 0;
    return m_error.remember(rc, error);
}

int ClientProperties::setProperties(const PropertiesList& list, DBtran* tran, void*)
{
    // Accepts an optional minus and 1 to 19 digits, 19 being the digit count of the largest long
    // long. "-5" passes; "", "-", "+5" and "1.5" do not.
    auto isNumber = [](const std::string& text) {
        std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() == start || text.size() - start > 19)
            return false;
        for (std::size_t i = start; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        return true;
    };
    // The whole list is checked before the first write, so an entry of a wrong kind in last place
    // still leaves the earlier ones unwritten.
    for (const ApplProperty& property : list) {
        if (property.getType() == NX_APPL_PROPERTY_NUMBER ? !isNumber(property.getValue())
                                                          : property.getType() != NX_APPL_PROPERTY_TEXT)
            return m_error.remember(NXDB_E_FORMAT, "Property " + property.getName() + " has a value of another kind");
    }
    // Entries are written in list order, so if a name occurs twice the later value stays. A
    // failure here leaves the entries before it written in the transaction.
    for (const ApplProperty& property : list)
        if (int rc = set(property.getName(), property.getValue(), tran))
            return rc;
    return 0;
}

// Reads the mask, adds the bit and writes it back. With "1" stored, platform 4 gives 1 | 4 = 5; a
// second call finds 5 & 4 set and writes nothing.
int ClientProperties::setPlatformInstalled(int platformType, DBtran* tran)
{
    if (platformType != 1 && platformType != 2 && platformType != 4)
        return m_error.remember(NXDB_E_FORMAT, "Unknown installation platform " + std::to_string(platformType));
    int platforms = 0;
    int rc = getInstalledPlatforms(platforms, tran);
    // A client without the property starts from mask 0. Other errors must stop here, or the write
    // would replace a mask that could not be read.
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return rc;
    if (rc == 0 && (platforms & platformType) != 0)
        return 0;
    return setInstalledPlatforms(platforms | platformType, tran);
}

int ClientProperties::setPostInstallProperties(int userId, const std::string& xml, std::string& error, DBtran* tran)
{
    int rc = set(kPostInstallProperties, xml, tran);
    if (rc == 0)
        rc = set(kPostInstallPropertiesUser, std::to_string(userId), tran);
    if (rc != 0)
        error = getErrorString(rc);
    return rc;
}

// ---- Installed state of agents and packages -------------------------------------

namespace {

std::string installedAppTypeName(unsigned long appTypeId)
{
    return "Installed Apptype " + std::to_string(appTypeId);
}

std::string installedPackageName(unsigned long packageId)
{
    return "Installed Package " + std::to_string(packageId);
}

} // namespace

int ClientProperties::setInstalled(unsigned long appTypeId, DBtran* tran)
{
    return set(installedAppTypeName(appTypeId), "1", tran);
}

// Stores "0" rather than removing the row, so isInstalled can tell an uninstalled agent (0 and
// false) from one never recorded (NX_APPMODEL_NOT_SET).
int ClientProperties::setUninstalled(unsigned long appTypeId, DBtran* tran)
{
    return set(installedAppTypeName(appTypeId), "0", tran);
}

int ClientProperties::SetPackageInstallState(unsigned long packageId, bool installed, DBtran* tran)
{
    return set(installedPackageName(packageId), installed ? "1" : "0", tran);
}

int ClientProperties::isInstalled(unsigned long appTypeId, bool& installed, DBtran* tran)
{
    return getInstalledMark(installedAppTypeName(appTypeId), installed, tran);
}

int ClientProperties::GetPackageInstallState(unsigned long packageId, bool& installed, DBtran* tran)
{
    return getInstalledMark(installedPackageName(packageId), installed, tran);
}

// Any non-zero number counts as installed. When the mark is absent or unreadable, installed keeps
// the caller's value, so the return code has to be checked first.
int ClientProperties::getInstalledMark(const std::string& name, bool& installed, DBtran* tran)
{
    long long value = 0;
    int rc = getInteger(name, value, tran);
    if (rc == 0)
        installed = value != 0;
    return rc;
}

int ClientProperties::setFLRlogFileLocation(const std::string& location, const std::string& driveGUID,
                                            std::vector<std::pair<int, std::string>>& conflicts, DBtran* tran)
{
    conflicts.clear();
    // An empty location names no directory, so it is not compared with the empty locations of
    // other clients.
    if (!location.empty()) {
        NXDBRows rows;
        std::string error;
        // The left join keeps clients that have a location but no GUID row, and coalesce makes
        // their GUID '', so they match an empty driveGUID. The values bind in the order of the
        // question marks: GUID name, location name, location, own client id, drive GUID.
        const int rc = NXDBQuery(tran,
                                 "SELECT l.clientId, l.attrVal FROM APP_ClientProp l LEFT JOIN APP_ClientProp g "
                                 "ON g.clientId = l.clientId AND g.attrName = ? WHERE l.attrName = ? AND l.attrVal = ? "
                                 "AND l.clientId <> ? AND coalesce(g.attrVal, '') = ? ORDER BY l.clientId",
                                 {DBValue(kFLRLogGUID), DBValue(kFLRLogLocation), DBValue(location),
                                  DBValue(static_cast<long long>(m_clientId)), DBValue(driveGUID)},
                                 &rows, &error);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return m_error.remember(rc, error);
        for (const auto& row : rows)
            conflicts.emplace_back(static_cast<int>(row[0].i), row[1].s);
    }
    if (int rc = set(kFLRLogLocation, location, tran))
        return rc;
    return set(kFLRLogGUID, driveGUID, tran);
}
