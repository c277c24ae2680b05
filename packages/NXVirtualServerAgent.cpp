// The virtual-server agent package handler: its phases, and the exported
// entries of the content upgrade. The upgrade itself is in
// NXVirtualServerAgentUpgrade.cpp.
#include "packages/NXVirtualServerAgent.h"
#include "include/NXInstallManagerApi.h"

#include <list>
#include <string>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/db/DBtran.h"

// Runs the virtual-server agent's install check and appManager phases around the base handler's,
// and exports three C entries that run the content upgrade outside a request. In a request, the
// check walks instances, then backup sets, then subclients, and the install phase later converts
// the content before the base phase runs. The exported entries use a default-built agent with a
// null transaction, so NXVSAEntryTransaction must be open on the thread before the agent is called
// and must outlive those calls. Both constructors share InitializeVSAValues.
NXVirtualServerAgent::NXVirtualServerAgent(NXInstallManager::PackageInformation& package,
                                           NXInstallManager::Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    // The handler never reads the request's Components: it is not kept.
    InitializeVSAValues();
}

// For the exported entries only: the install check and the phases below read m_pCache without
// testing it, so they must not be called on an object built this way.
NXVirtualServerAgent::NXVirtualServerAgent() : NXInstallManagerApplication()
{
    InitializeVSAValues();
}

// m_nAppType is inherited and is assigned only after the base constructor has run. The list
// queries and the agent lookup below select this agent by it.
void NXVirtualServerAgent::InitializeVSAValues()
{
    m_bAddUnassigned = false;
    m_defaultSubclientId = 0;
    m_doNotBackupSubclientId = 0;
    m_nAppType = NX_VSA_APP_TYPE;
}

// ---- Install check ------------------------------------------------------------------

int NXVirtualServerAgent::IsApplicationInstallAllowed()
{
    // Gives 0 when the install may go on, -1 for a refusal with its text set, and another nonzero
    // code when the base check or a query fails.
    const char* function = "IsApplicationInstallAllowed";
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of VSA can be installed.");
    ClearError();
    if (int rc = NXInstallManagerApplication::IsApplicationInstallAllowed()) {
        m_nErrorCode = rc;
        return rc;
    }
    if (!(m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER))
        return 0;

    // An upgrade to a newer release: the agent's instance kinds decide; the
    // subclients that the upgrade will switch to disk level are reported.
    const unsigned long clientId = static_cast<unsigned long>(m_pCache->GetClientId());
    const unsigned long appType = static_cast<unsigned long>(m_nAppType);
    ClientApplicationList list;
    std::list<unsigned long> instanceIds;
    std::list<std::string> instanceNames;
    if (int rc = list.getInstanceList(instanceIds, instanceNames, static_cast<unsigned long>(NXCache::GetOrbisId()),
                                      clientId, appType, m_pDBTran, 1)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "getInstanceList failed with error code [%d]/Error string [%s].", rc,
                          list.getErrorString());
        return rc;
    }
    // Holds the message id of the refusal, 0 while there is none. The first unsupported instance
    // ends the walk: with kinds 5, 100 and 201 in list order, the first is walked, the second sets
    // the message for kind 100, and the third is not looked at.
    unsigned long refusal = 0;
    for (unsigned long instanceId : instanceIds) {
        InstanceTypeVirtualServer instance(instanceId);
        unsigned long type = 0;
        if (instance.getInstanceType(type, m_pDBTran) != 0) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get instance type.");
            return 1;
        }
        // The kind is tested before any backup set is read, so the subclients of a refused
        // instance are not reported, while those of earlier instances already are.
        if (type == NX_VSA_INSTANCE_TYPE_UNSUPPORTED_100) {
            refusal = NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_100;
            break;
        }
        if (type == NX_VSA_INSTANCE_TYPE_UNSUPPORTED_201) {
            refusal = NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_201;
            break;
        }
        std::list<unsigned long> backupSetIds;
        std::list<std::string> backupSetNames;
        std::list<int> backupSetFlags;
        if (int rc = list.getBackupSetList(backupSetIds, backupSetNames, backupSetFlags, clientId, appType, instanceId,
                                           m_pDBTran, 3)) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to retrieve Backup Sets.");
            return rc;
        }
        for (unsigned long backupSetId : backupSetIds) {
            std::list<unsigned long> subclientIds;
            std::list<std::string> subclientNames;
            std::list<int> subclientFlags;
            if (int rc = list.getSubclientList(subclientIds, subclientNames, subclientFlags, appType, backupSetId,
                                               m_pDBTran, 7)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to retrieve subclient list for VSA backupset [%d].",
                                  static_cast<int>(backupSetId));
                return rc;
            }
            for (unsigned long subclientId : subclientIds) {
                VirtualServerSubclientConfiguration subclient(subclientId);
                std::string name;
                // The name serves only the log line below, so the result of this call does not
                // affect the check.
                subclient.getSubclientName(name, m_pDBTran);
                VirtualServerBackupViewLevelType level = VS_BACKUP_VIEW_DISK;
                if (int rc = subclient.getBackupViewLevel(level, m_pDBTran)) {
                    m_log.LogMessageV(function, NX_LOG_ERROR,
                                      "Failed to get Backup View Level info for subclient [%d]: error=%d.",
                                      static_cast<int>(subclientId), rc);
                    return rc;
                }
                // This is only a report: it is logged at error level, yet the check goes on and
                // its result stays the same. The switch itself belongs to the upgrade in the
                // install phase.
                if (level == VS_BACKUP_VIEW_FILE || level == VS_BACKUP_VIEW_VOLUME)
                    m_log.LogMessageV(function, NX_LOG_ERROR,
                                      "Subclient [%d]: name:[%s] type:[%s] will be converted to Disk level.",
                                      static_cast<int>(subclientId), name.c_str(),
                                      level == VS_BACKUP_VIEW_FILE ? "File Level" : "Volume Level");
            }
        }
    }
    if (refusal == 0)
        return 0;
    // The framework records the failed pre-install phase; the text is the
    // handler's own.
    EvGetLocText(refusal, m_errorBuffer, sizeof m_errorBuffer, static_cast<unsigned long>(m_pCache->GetLocaleID()),
                 m_pCache->GetClientName());
    // Needs the localized text already in m_errorBuffer, so it follows EvGetLocText.
    SetError(function, m_errorBuffer);
    return -1;
}

// ---- Install and uninstall phases ---------------------------------------------------

bool NXVirtualServerAgent::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Starting appManager configuration phase for VSA");
    const unsigned long clientId = static_cast<unsigned long>(m_pCache->GetClientId());

    // An agent configured before its package came is pseudo no more; a
    // failure here does not stop the install.
    if (m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT &&
        m_pCache->GetRequestType() == NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) {
        // The mark can be cleared only after a successful lookup, hence the chain: a failed lookup
        // skips the unset, and either failure is just logged.
        NXApplicationType agent(clientId, static_cast<unsigned long>(m_nAppType));
        if (int rc = agent.lookup(m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get VSA agent for client [%d] with error [%d/%s]",
                              static_cast<int>(clientId), rc, agent.getErrorString(rc));
        } else if (int unset = agent.unsetPseudoAppTypeConfigured(m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to unset Pseudo flag for VSA agent on client [%d] with error [%d/%s]",
                              static_cast<int>(clientId), unset, agent.getErrorString(unset));
        } else {
            m_log.LogMessageV(function, NX_LOG_INFO, "Successfully unset Pseudo flag for VSA client [%d]",
                              static_cast<int>(clientId));
        }
    }

    // The conversion comes before the base phase, and its failure ends the phase at once. Whatever
    // it wrote until then stays in the client entry's transaction, for that transaction's owner to
    // settle.
    if (m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER) {
        // A negative release counts as 0, old enough to be converted. Cast directly, -1 would
        // become the largest unsigned long, which is above 14, and the conversion would be skipped
        // as for a newer release.
        const int previousRelease = m_pCache->GetClientPreviousReleaseId();
        if (!upgradeVSAAgent(clientId, previousRelease < 0 ? 0 : static_cast<unsigned long>(previousRelease)))
            return false;
    }

    // Kept rather than returned, because the de-configuring step below must still run after a
    // failed base phase.
    const bool result = NXInstallManagerApplication::ExecuteAppManagerActivityPhase();

    // An installer's install of a new client leaves the agent de-configured,
    // whatever the base phase gave.
    if (m_pCache->IsInstallRequestByInstaller() && !m_pCache->IsClientPreExist()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Mark VSA agent deconfigured for install request");
        // Reuses the uninstall phase through this class's override. Its result is dropped, so the
        // caller sees only what the base phase gave.
        ExecuteAppManagerActivityUnInstallPhase();
    }
    return result;
}

bool NXVirtualServerAgent::ExecuteAppManagerActivityUnInstallPhase()
{
    // Reports success without running the base phase, so the caller treats the skipped work as
    // done.
    if (m_pCache->IsUninstallRequestByInstaller())
        return true;
    return NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase();
}

// ---- Exported upgrade entries -----------------------------------------------------------

namespace {

// A transaction of an upgrade entry, open on the calling thread: the
// handler's calls on a null transaction work inside it. Rolled back unless
// committed.
class NXVSAEntryTransaction {
public:
    // A failed start is only logged, not thrown, so each entry must test isOpen() before it uses
    // the agent.
    NXVSAEntryTransaction(const char* function, bool writes) : m_function(function)
    {
        if (writes)
            m_tran.setHint(DB_HINT_WRITE);
        if (int rc = m_tran.startTran())
            m_log.LogMessageV(m_function, NX_LOG_ERROR, "Failed to start DB transaction: %s", m_tran.getErrorStr(rc));
    }
    // Every early return of an entry undoes its writes here. A commit that fails and leaves the
    // transaction open is rolled back here too.
    ~NXVSAEntryTransaction()
    {
        if (m_tran.isOpen())
            m_tran.rollbackTran();
    }
    NXVSAEntryTransaction(const NXVSAEntryTransaction&) = delete;
    NXVSAEntryTransaction& operator=(const NXVSAEntryTransaction&) = delete;

    bool isOpen() const { return m_tran.isOpen(); }
    bool commit()
    {
        if (int rc = m_tran.commitTran()) {
            m_log.LogMessageV(m_function, NX_LOG_ERROR, "Failed to commit DB transaction: %s", m_tran.getErrorStr(rc));
            return false;
        }
        return true;
    }

private:
    // The pointer is kept, not the text; the entries pass string literals, which outlive the
    // object.
    const char* m_function;
    NXKelLog m_log{""};
    DBtran m_tran;
};

} // namespace

// A dry run for one backup set: gives 1 with all three maps filled, or 0 for a null map, a
// transaction that did not open or a failed conversion. Nothing is committed.
extern "C" int NXVirtualServerAgent_UpgradeTest(unsigned long backupSetId, NXVSADocumentMap* contents,
                                                NXVSADocumentMap* filters, NXVSAOldContentMap* oldContents)
{
    if (!contents || !filters || !oldContents)
        return 0;
    NXVSAEntryTransaction tran("NXVirtualServerAgent_UpgradeTest", false);
    if (!tran.isOpen())
        return 0;
    // Declared after the transaction, so it is destroyed first, while the transaction is still
    // open.
    NXVirtualServerAgent agent;
    if (!agent.ConvertOldSubclientContentsToDynamicContent(backupSetId, *contents, *filters))
        return 0;
    // Must follow the conversion on the same object, since it hands out the old content that the
    // conversion read into the agent's state.
    agent.GetOldSubclientContents(*oldContents);
    return 1;
}

// Converts, verifies, then commits, giving 1 only when all three succeed. It calls
// _upgradeVSAAgent directly, so the previous release is not considered and the agent is not marked
// upgraded, both of which belong to upgradeVSAAgent.
extern "C" int NXVirtualServerAgent_UpgradeContent(unsigned long clientId)
{
    NXKelLog log("");
    const char* function = "NXVirtualServerAgent_UpgradeContent";
    NXVSAEntryTransaction tran(function, true);
    if (!tran.isOpen())
        return 0;
    NXVirtualServerAgent agent;
    if (!agent._upgradeVSAAgent(clientId)) {
        log.LogMessageV(function, NX_LOG_ERROR, "Content upgrade of the VSA agent on client [%lu] failed; rolled back.",
                        clientId);
        return 0;
    }
    // Verified before the commit, inside the same transaction, so that a mismatch can still undo
    // the whole conversion.
    if (!agent.verifyVSAAgentUpgrade(clientId)) {
        log.LogMessageV(function, NX_LOG_ERROR,
                        "Content upgrade of the VSA agent on client [%lu] did not verify; rolled back.", clientId);
        return 0;
    }
    return tran.commit() ? 1 : 0;
}

// Compares without writing. A result of 0 covers a mismatch, a failed read and a transaction that
// did not open alike; only the log tells them apart.
extern "C" int NXVirtualServerAgent_UpgradeCheck(unsigned long clientId)
{
    NXVSAEntryTransaction tran("NXVirtualServerAgent_UpgradeCheck", false);
    if (!tran.isOpen())
        return 0;
    NXVirtualServerAgent agent;
    return agent.verifyVSAAgentUpgrade(clientId) ? 1 : 0;
}
