// Writes of the web-site, console and service package handlers.
#include <string>

#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/TranWrapper.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

// Stores settings that package handlers report: a global web console address, per-client
// properties, and a client group looked up or created by name. The single writes go straight to
// m_tran, while the remote cache settings and the group use a TranWrapper because they take
// several statements. Results are 0 or an error code, except that CreateSCGForCloudAnalytics
// returns a group id or a negative number.
int NxInstallManagerDBWriter::UpdateWebConsoleURL(const std::string& url)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_WEB_CONSOLE_URL))
        return rc;
    NXGlobalParam param;
    return param.set(NXIM_GP_WEB_CONSOLE_URL, url, m_tran);
}

int NxInstallManagerDBWriter::SetTPPMForClient(int clientId, int webSitePort)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_TPPM))
        return rc;
    ClientProperties props(static_cast<unsigned long>(clientId));
    // Properties hold text, so port 8080 is stored as "8080".
    return props.set(NXIM_PROP_TPPM_WEB_SITE_PORT, std::to_string(webSitePort), m_tran);
}

int NxInstallManagerDBWriter::RemoveMetricsReportingProp(int clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_METRICS_PROP))
        return rc;
    ClientProperties props(static_cast<unsigned long>(clientId));
    return props.remove(NXIM_PROP_METRICS_REPORTING, m_tran);
}

int NxInstallManagerDBWriter::setRemoteCacheForUnipressServer(int clientId, bool enable, const char* path,
                                                              int releaseId, int kelOSId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_UNIPRESS_REMOTE_CACHE))
        return rc;
    // The path, release and operating system are written together.
    TranWrapper tran(m_tran, "setRemoteCacheForUnipressServer");
    if (int rc = tran.ensureTran())
        return rc;
    ClientProperties props(static_cast<unsigned long>(clientId));
    // Enabling writes all three properties; disabling ignores path, releaseId and kelOSId and
    // removes the same three names. A property added to one branch belongs in the other too, or
    // disabling would leave it behind.
    if (enable) {
        // A null path is stored as empty text, since a string cannot be built from a null pointer.
        if (int rc = props.set(NXIM_PROP_REMOTE_CACHE_PATH, path ? path : "", tran.get()))
            return rc;
        if (int rc = props.set(NXIM_PROP_REMOTE_CACHE_RELEASE, std::to_string(releaseId), tran.get()))
            return rc;
        if (int rc = props.set(NXIM_PROP_REMOTE_CACHE_OS, std::to_string(kelOSId), tran.get()))
            return rc;
    } else {
        for (const char* name :
             {NXIM_PROP_REMOTE_CACHE_PATH, NXIM_PROP_REMOTE_CACHE_RELEASE, NXIM_PROP_REMOTE_CACHE_OS})
            if (int rc = props.remove(name, tran.get()))
                return rc;
    }
    return tran.commitIfOwnTran();
}

int NxInstallManagerDBWriter::CreateSCGForCloudAnalytics(int kind)
{
    // Keeps errors apart from group ids, which share the return value: 100 becomes -100, -5 stays
    // -5, and 0 would become -1.
    const auto negative = [](int rc) { return rc > 0 ? -rc : rc < 0 ? rc : -1; };
    if (int rc = NxFaultInjection::check(NXIM_OP_CLOUD_ANALYTICS_SCG))
        return negative(rc);
    // The name is the group's only key, so a kind other than the two known ones gets its number
    // appended: kind 7 gives "Cloud Analytics Clients 7".
    const std::string name = kind == NXIM_SCG_CLOUD_ANALYTICS    ? NXIM_SCG_CLOUD_ANALYTICS_NAME
                             : kind == NXIM_SCG_CONTENT_ANALYZER ? NXIM_SCG_CONTENT_ANALYZER_NAME
                                                                 : "Cloud Analytics Clients " + std::to_string(kind);
    TranWrapper tran(m_tran, "CreateSCGForCloudAnalytics");
    if (int rc = tran.ensureTran())
        return negative(rc);
    NXDBRows rows;
    int rc = NXDBQuery(tran.get(), "SELECT id FROM APP_ClientGroup WHERE name = ? ORDER BY id LIMIT 1", {DBValue(name)},
                       &rows);
    // Only a missing group leads to an insert; a failed read keeps its code and is returned below.
    // Both statements yield the id in the first column, so the same read of rows serves either
    // path.
    if (rc == NXDB_NO_ROW)
        rc =
            NXDBQuery(tran.get(), "INSERT INTO APP_ClientGroup (name) VALUES (?) RETURNING id", {DBValue(name)}, &rows);
    if (rc != NXDB_OK)
        return negative(rc);
    const long long groupId = rows[0][0].i;
    // The id is handed out only once this step succeeds, so a caller never receives the id of a
    // group whose commit failed.
    if (int commit = tran.commitIfOwnTran())
        return negative(commit);
    return static_cast<int>(groupId);
}
