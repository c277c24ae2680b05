// Handlers of the console package, which records the domain's console URLs,
// and of the metrics reporting server package.
#include "packages/NXConsolePackages.h"

#include "application/NXInstallMgrServerInfo.h"
#include "application/NXInstallMgrSurvey.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXWebSitePackages.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

using NXInstallManager::Components;
using NXInstallManager::OrbisConsoleInfo;

namespace {

// Tested as a bit mask, so other bits set in the client upgrade flag do not matter.
constexpr int kClientUpgradeRequested = 0x1;

} // namespace

std::string NXRssUrlOfReportsUrl(const std::string& reportsUrl)
{
    // The search runs from the end because a host or folder name may hold the word too:
    // "reports01/app/reports" becomes "reports01/app/rss", with the host part untouched.
    const std::size_t at = reportsUrl.rfind("reports");
    if (at == std::string::npos)
        return std::string();
    std::string rss = reportsUrl;
    // The 7 is the length of "reports" and has to change together with the word searched for
    // above.
    rss.replace(at, 7, "rss");
    return rss;
}

// ==== Console ==========================================================================

NXOrbisConsole::NXOrbisConsole(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                               DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

int NXOrbisConsole::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    // The URLs are handled only for the Hubnode's own client, outside a sync-up request and with
    // the upgrade bit clear. The null test on m_pComponents has to stay ahead of isSet, which
    // dereferences it. When one condition fails, the base step at the end still runs.
    if (m_pCache->GetClientId() == NX_HUBNODE_CLIENT_ID && !m_pCache->IsHNSyncupRequest() && m_pComponents &&
        m_pComponents->isSet(Components::orbisConsole) &&
        (m_pCache->GetClientUpgradeFlag() & kClientUpgradeRequested) == 0) {
        OrbisConsoleInfo* node = m_pComponents->getObjectAccessor<OrbisConsoleInfo>(Components::orbisConsole, false);
        // The URLs are the domain's: only a requester admitted for the
        // Hubnode's own client records them, and only well-formed ones.
        const bool admitted = IsRequesterAdmittedForClient(m_pCache, NX_HUBNODE_CLIENT_ID);
        if (node && !admitted)
            m_log.LogMessage(function, NX_LOG_ERROR,
                             "The console URLs are not recorded for the domain: the requester may not change them.");
        NXGlobalParam param;
        // Shared by the three URLs. `failed` is a format string that must take the error text
        // first and the code second. `started` may be null, as it is for the RSS URL, which has no
        // start message.
        const auto save = [&](const char* name, const std::string& url, const char* started, const char* failed) {
            if (started)
                m_log.LogMessage(function, NX_LOG_DEBUG, started);
            // The check comes before the write, so a refused URL leaves the recorded value as it
            // was. The log names the parameter and does not repeat the URL.
            if (!NXIsDomainUrlAcceptable(url)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "%s is not recorded: not a valid http or https URL.", name);
                return;
            }
            // A failed write is only logged, and the remaining URLs are still tried.
            if (int rc = param.set(name, url, m_pDBTran))
                m_log.LogMessageV(function, NX_LOG_ERROR, failed, param.getErrorString(rc), rc);
        };
        // A URL that the request leaves unset is skipped, so the recorded parameter is neither
        // cleared nor replaced.
        if (node && admitted && node->isSet(OrbisConsoleInfo::webAdminUrl))
            save(NX_GP_CONSOLE_URL, node->getstring(OrbisConsoleInfo::webAdminUrl),
                 "Start to save Orbis Console WebAdmin URL in PvGlobalParam",
                 "Failed to save Orbis Console WebAdmin URL: %s [%d].");
        if (node && admitted && node->isSet(OrbisConsoleInfo::reportsUrl)) {
            const std::string& reports = node->getstring(OrbisConsoleInfo::reportsUrl);
            save(NX_GP_REPORTS_URL, reports, "Start to save Orbis Reports URL in PvGlobalParam",
                 "Failed to save Orbis Reports URL: %s [%d].");
            // The derived URL goes through the same save step and therefore through the same check
            // as the URL it comes from.
            const std::string rss = NXRssUrlOfReportsUrl(reports);
            if (rss.empty())
                m_log.LogMessage(function, NX_LOG_ERROR,
                                 "The reports URL does not contain \"reports\": no RSS URL is recorded.");
            else
                save(NX_GP_RSS_URL, rss, nullptr, "Failed to save Orbis RSS URL: %s [%d].");
        }
    }
    return NXInstallManagerApplication::SetApplicationProperties();
}

// ==== Metrics reporting server =========================================================

NXDiagnosticsAndUsageServer::NXDiagnosticsAndUsageServer(NXInstallManager::PackageInformation& package,
                                                         Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

int NXDiagnosticsAndUsageServer::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessage(function, NX_LOG_INFO, "Processing HubnodeSurvey Info for Metrics Reporting");
    // A result of 0 from GetHubnodeMetricsReportingFlag is taken to mean that the request carries
    // the flag. Without it neither branch below runs, and the method goes on to the survey
    // settings and the base step.
    bool reporting = false;
    // The flag is the domain's: only a requester admitted for the Hubnode's
    // own client sets it, not the first client that reports the package.
    if (m_pComponents && XmlUtils::GetHubnodeMetricsReportingFlag(m_pComponents, reporting) == 0 &&
        !IsRequesterAdmittedForClient(m_pCache, NX_HUBNODE_CLIENT_ID)) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "The metrics-reporting flag is not recorded for the domain: the requester may not change it.");
    } else if (m_pComponents && XmlUtils::GetHubnodeMetricsReportingFlag(m_pComponents, reporting) == 0) {
        NXGlobalParam param;
        int current = 0;
        // The flag is written only when the read says that nothing is recorded. A recorded 0
        // therefore stays 0 even if the request says 1, and a read that fails in another way
        // writes nothing either.
        if (param.get(NX_GP_METRICS_SERVER_ENABLED, current, m_pDBTran) == NX_APPMODEL_NOT_SET) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Setting hubnodeMetricsReportingServerEnabled=%d",
                              reporting ? 1 : 0);
            // The value is stored as the text "1" or "0", which the read above takes back as an
            // integer.
            if (int rc = param.set(NX_GP_METRICS_SERVER_ENABLED, reporting ? "1" : "0", m_pDBTran))
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "Failed to save hubnodeMetricsReportingServerEnabled: %s [%d].",
                                  param.getErrorString(rc), rc);
        }
    }
    // This runs whichever branch was taken, so a flag that was refused or already recorded does
    // not hold back the survey settings.
    setHubnodeSurveyProperties(m_pComponents, m_pDBTran, m_pCache);
    return NXInstallManagerApplication::SetApplicationProperties();
}

bool NXDiagnosticsAndUsageServer::ExecuteAppManagerActivityUnInstallPhase()
{
    m_log.LogMessage("ExecuteAppManagerActivityUnInstallPhase", NX_LOG_DEBUG,
                     "Started AppMgr Activity Uninstall phase for Metrics Reporting");
    // The mark is removed only when the packages or the client are being uninstalled; under
    // another operation it stays, and just the base's uninstall phase runs.
    const int operation = m_pCache->GetClientOperation();
    if (operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT) {
        NxInstallManagerDBWriter writer(m_pDBTran);
        writer.RemoveMetricsReportingProp(static_cast<int>(m_pCache->GetClientId()));
    }
    return NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase();
}
