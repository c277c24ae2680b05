// Drivers of the processor that other topics build. Until then an entry with
// package objects fails them; an entry without any has nothing to drive.
#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/NXClient.h"
#include "platform/db/NXDBQuery.h"

bool NXInstallManagerApplicationProcessor::DeConfigureApplications()
{
    ClearError();
    if (!m_bInitialized) {
        SetError(__func__, "function called without object initialization");
        return m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE;
    }
    if (m_appObjects.empty())
        return true;
    SetError(__func__, "De-configuration of packages is not available");
    return false;
}

bool NXInstallManagerApplicationProcessor::AreAllComponentsDeConfigured(bool& allDeconfigured, bool, bool)
{
    allDeconfigured = false;
    ClearError();
    if (!m_bInitialized) {
        SetError(__func__, "function called without object initialization");
        return m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE;
    }
    // Until the configured-component check is built: the client counts as
    // de-configured when it has no agent left.
    NXDBRows rows;
    int rc = NXDBQuery(m_pDBTran, "SELECT 1 FROM APP_STXName WHERE clientId = ? LIMIT 1",
                       {DBValue(static_cast<long long>(m_pCache->GetClientId()))}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to get list of configured components from DB.");
        return false;
    }
    allDeconfigured = rows.empty();
    if (!allDeconfigured)
        m_log.LogMessage(__func__, NX_LOG_INFO, "Components are still configured. No need to mark the client as deconfigured");
    return true;
}
