#include "platform/appmodel/ContentIndexEngine.h"

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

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
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = error;
        return fail(rc, error);
    }
    for (const auto& row : rows) {
        ids.push_back(static_cast<unsigned long>(row.at(0).i));
        names.push_back(row.at(1).s);
    }
    return 0;
}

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

int ContentIndexEngine::configureContentAnalyzerCloud(unsigned long clientId, int userId, bool configure, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CONTENT_INDEX_ENGINE))
        return rc;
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
