// The NDMP remote server handler: its removal refused while storage policies
// are associated with NAS clients whose data it moves.
#include "packages/NXNDMPRemoteServer.h"

#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

// The two assignments in the body run after the base constructor, so they replace whatever it left
// in those members. Only the Components pointer is kept, not a copy of the node.
NXNDMPRemoteServer::NXNDMPRemoteServer(NXInstallManager::PackageInformation& package,
                                       NXInstallManager::Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_bApplyGlobalFilters = true;
    m_pComponents = components;
}

// Runs the base check first and the NAS check second, and passes on the first non-zero code
// unchanged. A base result of 5, for example, returns 5 and the database is not asked about NAS
// clients.
int NXNDMPRemoteServer::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of NDMP Remote Server Agent can be uninstalled.");
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_log.LogMessageV(function, NX_LOG_INFO, "NDMP Remote Server Agent uninstall is not allowed. nRet [%d]", rc);
        return rc;
    }
    if (int rc = CheckSPAssociationWithNASClients()) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "NDMP Remote Server Agent uninstall is not allowed because of NAS client association check. "
                          "nRet [%d]",
                          rc);
        return rc;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "NDMP Remote Server Agent requirements are satisfied.");
    return 0;
}

// A failed query returns the reader's code and is only logged, while an existing association is
// also recorded for the client.
int NXNDMPRemoteServer::CheckSPAssociationWithNASClients()
{
    const char* function = "CheckSPAssociationWithNASClients";
    ClearError();
    // Starts as false so that a reader returning 0 without setting it leads to a refusal, not a
    // removal.
    bool removable = false;
    NxInstallManagerDBReader reader(m_pDBTran);
    m_nErrorCode = reader.CheckSPAssocWithNASClients(static_cast<int>(m_pCache->GetClientId()), removable);
    if (m_nErrorCode != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "Failed to check if there is any Storage policies association with NAS clients");
        return m_nErrorCode;
    }
    if (!removable) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_NDMP_SERVER_NAS_ASSOCIATIONS,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessage(function, NX_LOG_ERROR, "There are some Storage policies associations with NAS clients.");
        // The id fits an int: 0x40001A4 is 67109284. m_nErrorCode still holds the reader's 0 here,
        // so callers must go by the return value.
        return static_cast<int>(NX_MSG_NDMP_SERVER_NAS_ASSOCIATIONS);
    }
    return 0;
}
