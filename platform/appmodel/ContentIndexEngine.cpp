// The domain's content-indexing clouds (APP_IndexCloud): the list, what an
// engine reports of itself, and the clouds and settings an install adds.
#include "platform/appmodel/ContentIndexEngine.h"

#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppRow.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXPassword.h"

// Works on the content-indexing clouds in APP_IndexCloud, with m_cloudId as the shared state that
// says which cloud a call means. getCloudFromName and addCloud set it on success, so either can
// come before the column getters and setters or addCloudClient. Getters go through readColumn and
// setters through writeColumn, text first passing the width check of writeText. getCloudList
// ignores m_cloudId, and configureContentAnalyzerCloud touches the properties of a client instead
// of a cloud row.
int ContentIndexEngine::getCloudList(std::list<unsigned long>& ids, std::list<std::string>& names, int,
                                     std::string& errorText, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE)) {
        errorText = "Injected failure of getCloudList";
        return fail(rc, errorText);
    }
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, "SELECT id, name FROM APP_IndexCloud WHERE deleted = 0 ORDER BY id", {}, &rows, &error);
    // A domain without clouds is a success that adds nothing to the lists.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = error;
        return fail(rc, error);
    }
    // Both lists grow in step, so entries added at the same position belong to the same cloud.
    // They are appended to what the caller's lists already hold.
    for (const auto& row : rows) {
        ids.push_back(static_cast<unsigned long>(row.at(0).i));
        names.push_back(row.at(1).s);
    }
    return 0;
}

// The statement must select one column and take the cloud id as its only parameter, since just the
// first field of the first row is used. On failure value is left as it was.
int ContentIndexEngine::readColumn(const char* sql, std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE))
        return fail(rc, "Injected failure of ContentIndexEngine");
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, sql, {DBValue(static_cast<long long>(m_cloudId))}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No cloud with id " + std::to_string(m_cloudId));
    if (rc != NXDB_OK)
        return fail(rc, error);
    value = rows.at(0).at(0).s;
    return 0;
}

int ContentIndexEngine::getAdminURL(std::string& url, DBtran* tran)
{
    return readColumn("SELECT adminURL FROM APP_IndexCloud WHERE id = ?", url, tran);
}

int ContentIndexEngine::getVersion(std::string& version, DBtran* tran)
{
    return readColumn("SELECT version FROM APP_IndexCloud WHERE id = ?", version, tran);
}

// Turns the analyzer role of a client on by writing a mark and the id of the user, or off by
// removing both. Removal succeeds for properties that are absent, so switching off twice is fine.
int ContentIndexEngine::configureContentAnalyzerCloud(unsigned long clientId, int userId, bool configure, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE))
        return rc;
    // The calls on props use the given transaction, so a failure of the second one leaves the
    // first change pending there for the caller to commit or roll back.
    ClientProperties props(clientId);
    if (configure) {
        if (int rc = props.set(NX_PROP_CONTENT_ANALYZER_CLOUD, "1", tran))
            return rc;
        return props.set(NX_PROP_CONTENT_ANALYZER_CLOUD_USER, std::to_string(userId), tran);
    }
    if (int rc = props.remove(NX_PROP_CONTENT_ANALYZER_CLOUD, tran))
        return rc;
    return props.remove(NX_PROP_CONTENT_ANALYZER_CLOUD_USER, tran);
}

// Selects the cloud that later calls work on. Only live clouds of the search engine type are
// considered, and case is ignored in the name.
int ContentIndexEngine::getCloudFromName(const std::string& name, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE))
        return fail(rc, "Injected failure of getCloudFromName");
    NXDBRows rows;
    std::string error;
    // If several clouds match, the order by id with LIMIT 1 makes the choice stable: of ids 4 and
    // 9, it is 4.
    const int rc = NXDBQuery(tran,
                             "SELECT id FROM APP_IndexCloud WHERE name = ? COLLATE NOCASE AND deleted = 0 "
                             "AND engineType = ? ORDER BY id LIMIT 1",
                             {DBValue(name), DBValue(NX_CLOUD_ENGINE_SEARCH)}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No search engine cloud named " + name);
    if (rc != NXDB_OK)
        return fail(rc, error);
    // Reached only with a row in hand, so a failed lookup leaves the previously selected cloud in
    // place.
    m_cloudId = static_cast<unsigned long>(rows.at(0).at(0).i);
    return 0;
}

// Inserts the cloud and selects it, so the setters can fill in its remaining columns right after.
int ContentIndexEngine::addCloud(const std::string& name, const std::string& description, int engineType, int indexType,
                                 long long created, std::string& errorText, DBtran* tran)
{
    // The text is copied to errorText before it is moved into fail; the other order would read a
    // moved-from string.
    auto failWith = [&](int code, std::string text) {
        errorText = text;
        return fail(code, std::move(text));
    };
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE))
        return failWith(rc, "Injected failure of addCloud");
    if (name.empty())
        return failWith(NXDB_E_FORMAT, "A cloud needs a name");
    // The limits are inclusive: a name of exactly kNameWidth passes.
    if (name.size() > kNameWidth || description.size() > kDescriptionWidth)
        return failWith(NXDB_E_TEXT_TOO_LONG, "The cloud name or description is too long");
    NXDBRows rows;
    std::string error;
    const int rc =
        NXDBQuery(tran,
                  "INSERT INTO APP_IndexCloud (name, description, engineType, indexType, created) "
                  "VALUES (?, ?, ?, ?, ?) RETURNING id",
                  {DBValue(name), DBValue(description), DBValue(engineType), DBValue(indexType), DBValue(created)},
                  &rows, &error);
    if (rc != NXDB_OK)
        return failWith(rc, error);
    // RETURNING hands back the new id from the insert itself, so no second query is needed to find
    // the row.
    m_cloudId = static_cast<unsigned long>(rows.at(0).at(0).i);
    return 0;
}

// Common end of the column setters. The update matches only a live cloud, so a deleted or unknown
// id is reported as NXDB_NO_ROW instead of passing as a write of nothing.
int ContentIndexEngine::writeColumn(const char* column, const DBValue& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE))
        return fail(rc, std::string("Injected failure of setting ") + column);
    // The column name is one of this class's own constants, never a value.
    const std::string sql = std::string("UPDATE APP_IndexCloud SET ") + column + " = ? WHERE id = ? AND deleted = 0";
    std::string error;
    const int rc = NXDBQuery(tran, sql, {value, DBValue(static_cast<long long>(m_cloudId))}, nullptr, &error);
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No cloud with id " + std::to_string(m_cloudId));
    return rc == NXDB_OK ? 0 : fail(rc, error);
}

// Refuses a text that is too long instead of cutting it, and does so before the database is
// touched. With a width of 10, 10 passes and 11 fails.
int ContentIndexEngine::writeText(const char* column, const std::string& value, std::size_t width, DBtran* tran)
{
    if (value.size() > width)
        return fail(NXDB_E_TEXT_TOO_LONG,
                    std::string("The value of ") + column + " is longer than " + std::to_string(width) + " characters");
    return writeColumn(column, DBValue(value), tran);
}

int ContentIndexEngine::setIndexProfileVersion(int version, DBtran* tran)
{
    return writeColumn("indexProfileVersion", DBValue(version), tran);
}

int ContentIndexEngine::setIndexProfileFlags(long long flags, DBtran* tran)
{
    return writeColumn("indexProfileFlags", DBValue(flags), tran);
}

int ContentIndexEngine::setQARhostName(const std::string& host, DBtran* tran)
{
    return writeText("qarHostName", host, kHostWidth, tran);
}

int ContentIndexEngine::setAdminURL(const std::string& url, DBtran* tran)
{
    return writeText("adminURL", url, kAdminURLWidth, tran);
}

int ContentIndexEngine::setVersion(const std::string& version, DBtran* tran)
{
    return writeText("version", version, kVersionWidth, tran);
}

int ContentIndexEngine::setCIStagingFolder(const std::string& folder, DBtran* tran)
{
    return writeText("stagingFolder", folder, kFolderWidth, tran);
}

int ContentIndexEngine::setCIStagingFolderUserName(const std::string& name, DBtran* tran)
{
    return writeText("stagingFolderUserName", name, kUserNameWidth, tran);
}

// Expects the password already in stored form and writes it unchanged; nothing is encrypted here,
// so a plain text has to be converted by the caller.
int ContentIndexEngine::setCIStagingFolderPassword(const std::string& password, DBtran* tran)
{
    // Only a text that decrypts under the domain key is a stored form; the
    // size query decrypts without handing the plain text out.
    NXPassword check;
    unsigned long length = 0;
    // A result of 0 from decrypt means failure here, the opposite of the 0-for-success codes used
    // by the methods of this class.
    if (check.decrypt(password.c_str(), nullptr, &length) == 0)
        return fail(NXDB_E_FORMAT, "The staging folder password is not in its stored form");
    return writeText("stagingFolderPassword", password, kPasswordWidth, tran);
}

// Links a client to the selected cloud, so m_cloudId must be set first by getCloudFromName,
// addCloud or the constructor's caller.
int ContentIndexEngine::addCloudClient(unsigned long clientId, int clientType, std::string& errorText, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE)) {
        errorText = "Injected failure of addCloudClient";
        return fail(rc, errorText);
    }
    std::string error;
    // One row exists per pair of cloud and client. Adding a pair again changes its type and
    // modified time instead of failing, so an install can be repeated.
    const int rc = NXDBQuery(tran,
                             "INSERT INTO APP_IndexCloudClient (cloudId, clientId, clientType, modified) "
                             "VALUES (?, ?, ?, ?) ON CONFLICT (cloudId, clientId) DO UPDATE SET "
                             "clientType = excluded.clientType, modified = excluded.modified",
                             {DBValue(static_cast<long long>(m_cloudId)), DBValue(static_cast<long long>(clientId)),
                              DBValue(clientType), DBValue(nxamNow())},
                             nullptr, &error);
    if (rc != NXDB_OK) {
        errorText = error;
        return fail(rc, error);
    }
    return 0;
}
