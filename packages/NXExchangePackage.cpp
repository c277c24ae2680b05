// Whether the configuration manager or these handlers configure a client's
// mail-server agents, and the non-agent mail-server package.
#include "packages/NXExchangePackage.h"

#include <algorithm>
#include <array>

#include "application/NXPackageFactory.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppConfigMgr.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/SPVersion.h"

namespace {

// The mail-server packages the rule applies to, in this order. The mailbox
// archiver (158) and the web folder (154) are not among them: their handlers
// always serve them.
const std::array<int, 6>& exchPkgs()
{
    // UpgradeExchangeAgents walks this same list, so adding or removing an id changes which agents
    // it upgrades as well as who configures them.
    static const std::array<int, 6> ids = {151, 152, 153, 155, 157, 171};
    return ids;
}

// From this release and service pack on, the manager owns the mail-server
// agents.
constexpr int kMergeReleaseId = 16;
constexpr int kMergeServicePack = 12;
// The mail-server package, recorded as not installed (the database package,
// NX_PACKAGE_EXCHANGE_DATABASE_AGENT, de-configures through the manager on
// uninstall).
constexpr int kMailServerPackage = 171;

bool atLeastMergeServicePack(const _SPVersion& servicePack)
{
    // The comparison includes the boundary: service pack 12 itself counts as reached, 11 does not.
    return _SPVersion::CompareSPVersion(servicePack, _SPVersion(kMergeServicePack)) >= 0;
}

} // namespace

// Returns true when the package handlers do the work and false when the manager does. A null cache
// or a package outside the list gives true at once. For the others the service pack comes from the
// request or, failing that, from the database, and is then judged together with the release and
// the previous release.
bool IsExchangeAgentConfigDeconfigDoneByKEL(NXKelLog& log, NXCache* cache, int, int packageId, DBtran* tran)
{
    const char* function = "IsExchangeAgentConfigDeconfigDoneByKEL";
    const auto& ids = exchPkgs();
    if (!cache || std::find(ids.begin(), ids.end(), packageId) == ids.end())
        return true;
    log.LogMessageV(function, NX_LOG_INFO,
                    "Found Exchange package with ID [%d]. Checking if install is before package merge.", packageId);
    const int release = cache->GetClientReleaseId();
    bool byKEL = false;
    _SPVersion servicePack;
    if (!cache->GetXMLClientSPVersion(servicePack)) {
        log.LogMessage(function, NX_LOG_INFO,
                       "Did not find SPVersion in XML. Checking DB in case of existing client. ");
        NxInstallManagerDBReader reader(tran);
        if (reader.GetClientPackageSPVersion(static_cast<int>(cache->GetClientId()), 0, servicePack) != 0) {
            log.LogMessage(
                function, NX_LOG_INFO,
                "Did not find SPVersion in DB. Assuming this install is fresh client before Exchange merge.");
            // With no service pack in either place the decision is made here. The flag also keeps
            // the comparison below from running on a version that was never filled in.
            byKEL = true;
        }
    }
    if (!byKEL)
        byKEL = release < kMergeReleaseId || !atLeastMergeServicePack(servicePack);
    if (!byKEL) {
        const int previousRelease = cache->GetClientPreviousReleaseId();
        // A client moving up from an older release stays with the handlers even when it now meets
        // both thresholds: 15 to 16 gives true. A previous release of 0, or one equal to the
        // current release, leaves the work to the manager.
        byKEL = previousRelease > 0 && previousRelease < release;
    }
    log.LogMessageV(function, NX_LOG_INFO,
                    "Exchange Package operation for client [%s] Exchange merge [%s] handled by KEL",
                    byKEL ? "prior to" : "after", byKEL ? "will be" : "will not be");
    return byKEL;
}

// Judges the client by the service pack stored in the database alone; the request's version and
// the previous release play no part. A null cache or a version that cannot be read gives false.
bool IsHandledByNXAppConfigMgr(NXCache* cache, DBtran* tran)
{
    if (!cache)
        return false;
    _SPVersion servicePack;
    NxInstallManagerDBReader reader(tran);
    if (reader.GetClientPackageSPVersion(static_cast<int>(cache->GetClientId()), 0, servicePack) != 0)
        return false;
    return cache->GetClientReleaseId() >= kMergeReleaseId && atLeastMergeServicePack(servicePack);
}

NXExchangePackage::NXExchangePackage(NXInstallManager::PackageInformation& package,
                                     NXInstallManager::Components* components, NXCache* cache, DBtran* tran)
    : NXNonAgent(package, components, cache, tran)
{
}

// Clears the mail server role where an agent upgrade was requested, runs the base phase, then
// marks package 171 as not installed. The order matters on failure: the package state is changed
// only after the base phase has succeeded.
bool NXExchangePackage::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "App manager configuration of Exchange Package started");
    if ((m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_REQUESTED) && m_nAgentReleaseUpgradeFlag != 0) {
        ClientProperties properties(m_pCache->GetClientId());
        m_nErrorCode = properties.setHalvenportMailServerRole(0, m_pDBTran);
        if (m_nErrorCode != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to clear the mail server role. Error [%d]", m_nErrorCode);
            return false;
        }
    }
    if (!NXNonAgent::ExecuteAppManagerActivityPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Deconfiguring Halvenport Mail Server package state setting.");
    if (!SetPackageStateForId(kMailServerPackage, false, m_pDBTran))
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "App manager configuration of Exchange Package completed successfully");
    return true;
}

// For the database package the manager de-configures the application types before the base phase
// runs. If the manager fails, the base phase is not started, and the code stays in m_nErrorCode.
// Other package ids go straight to the base phase.
bool NXExchangePackage::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "App manager uninstall phase for Exchange Package started");
    if (m_nComponentId == NX_PACKAGE_EXCHANGE_DATABASE_AGENT) {
        m_log.LogMessage(function, NX_LOG_INFO, "Deconfiguring Exchange Package using NXAppConfigMgr");
        const int userId = m_pCache->GetUserID(false);
        // A user id of 0 or below is passed as 0, since casting a negative value to unsigned long
        // would turn it into a very large id.
        m_nErrorCode = NXAppConfigMgr::DeconfigureExchApptypes(static_cast<unsigned long>(userId > 0 ? userId : 0),
                                                               static_cast<unsigned long>(m_pCache->GetLocaleID()), 0,
                                                               m_pCache->GetClientId(), m_pDBTran);
        if (m_nErrorCode != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "NXAppConfigMgr::DeconfigureExchApptypes failed. Error [%d]",
                              m_nErrorCode);
            return false;
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Continuing with KEL deconfiguration of Exchange Package");
    if (!NXNonAgent::ExecuteAppManagerActivityUnInstallPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "App manager uninstall phase for Exchange Package completed successfully");
    return true;
}

// Succeeds without calling the base phase, so this handler does no work of its own in this phase.
bool NXExchangePackage::ExecuteMiscDBActivityUnInstallPhase()
{
    return true;
}

bool NXExchangePackage::IsPackageConfiguredInAppMgr()
{
    // Answers without consulting the database, so callers see the package as configured whatever
    // its stored state.
    return true;
}

// Upgrades the agents of the listed packages in turn, but only when this handler serves the
// database package; for any other id it does nothing and reports success. The first failed upgrade
// is recorded for the client and ends the loop, leaving later packages untouched.
bool NXExchangePackage::UpgradeExchangeAgents()
{
    const char* function = "UpgradeExchangeAgents";
    if (m_nComponentId != NX_PACKAGE_EXCHANGE_DATABASE_AGENT)
        return true;
    for (int packageId : exchPkgs()) {
        // UpgradeAgentIfRequired takes no argument, so the type is handed over through this
        // member. It is reset on each pass so that a package without a type does not keep the
        // previous one's. The value from before the loop is not restored.
        m_nAppType = 0;
        int appType = 0;
        if (NXKelPackageMap(m_pDBTran).GetAppTypeByPackageId(packageId, appType) != 0 || appType == 0)
            continue;
        m_nAppType = appType;
        m_log.LogMessageV(function, NX_LOG_INFO, "Upgrading Exchange agent for previous packageID [%d], appTypeID [%d]",
                          packageId, appType);
        if (UpgradeAgentIfRequired() != 0) {
            RecordClientError(NX_MSG_AGENT_UPGRADE_FAILED);
            return false;
        }
    }
    return true;
}
