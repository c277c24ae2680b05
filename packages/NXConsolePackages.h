#pragma once
// Handlers of the console package (701, 1118) and of the metrics reporting
// server package (727). While the package's application properties are set:
// - the console, on the Hubnode's own client, records its web-admin URL, its
//   reports URL and the RSS URL derived from it as global parameters of the
//   domain, for a requester admitted for the Hubnode's own client and only
//   as well-formed http or https URLs;
// - the metrics reporting server records whether the Hubnode's metrics
//   reporting server is enabled (while that is not yet recorded) and the
//   request's private survey settings; its uninstall removes the client's
//   metrics-reporting mark.
// Failed writes of global parameters are logged and never fail the phase.
#include <string>

#include "application/NXInstallManagerApplication.h"

// Global parameters of the console's URLs and of the metrics reporting server.
inline constexpr const char* NX_GP_CONSOLE_URL = "OrbisConsoleUrl";
inline constexpr const char* NX_GP_REPORTS_URL = "OrbisReportsUrl";
inline constexpr const char* NX_GP_RSS_URL = "OrbisRSSUrl";
inline constexpr const char* NX_GP_METRICS_SERVER_ENABLED = "hubnodeMetricsReportingServerEnabled";

class NXOrbisConsole : public NXInstallManagerApplication {
public:
    NXOrbisConsole(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                   NXCache* cache, DBtran* tran);
    int SetApplicationProperties() override;
};

class NXDiagnosticsAndUsageServer : public NXInstallManagerApplication {
public:
    NXDiagnosticsAndUsageServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                                NXCache* cache, DBtran* tran);
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    int SetApplicationProperties() override;
};

// The RSS URL of a reports URL: its last "reports" replaced by "rss"; empty
// when the URL does not contain "reports".
std::string NXRssUrlOfReportsUrl(const std::string& reportsUrl);
