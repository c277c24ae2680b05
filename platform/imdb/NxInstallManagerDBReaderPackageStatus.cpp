// A package's status on a client as the application object's install checks
// and uninstall phases read it: configuration status, agent state, whether
// the agent may be upgraded, and what keeps the package from being removed.
#include <string>
#include <vector>

#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

namespace {

// The application types the package maps to (any operating system).
int mappedAppTypes(DBtran* tran, int packageId, std::vector<long long>& appTypes)
{
    NXDBRows rows;
    const int rc = NXDBQuery(tran,
                             "SELECT DISTINCT appTypeId FROM kelPackageMap WHERE kelPackageID = ? AND appTypeId <> 0 "
                             "ORDER BY appTypeId",
                             {DBValue(packageId)}, &rows);
    // A package that maps to no application type is a valid answer: the call succeeds and adds
    // nothing to the list.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows)
        appTypes.push_back(row.at(0).i);
    return NXDB_OK;
}

// Whether the client has an agent of one of the package's application types;
// agents marked deleted count only when asked.
int hasAgent(DBtran* tran, int clientId, int packageId, bool countDeleted, bool& found)
{
    NXDBRows rows;
    // The third bound value switches the status test off. With 1 the left side of the OR is true
    // and agents of whatever status match; with 0 only agents whose deleted bit is clear match.
    // One matching row is enough, hence the limit.
    const int rc = NXDBQuery(
        tran,
        "SELECT 1 FROM APP_STXName WHERE clientId = ? AND appTypeId IN "
        "(SELECT appTypeId FROM kelPackageMap WHERE kelPackageID = ? AND appTypeId <> 0) "
        "AND (? <> 0 OR (status & ?) = 0) LIMIT 1",
        {DBValue(clientId), DBValue(packageId), DBValue(countDeleted ? 1 : 0), DBValue(NX_AGENT_STATUS_DELETED)},
        &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Written only after a query that worked, so a failure leaves the caller's value alone.
    found = rc == NXDB_OK;
    return NXDB_OK;
}

// A client property read: "not set" reads as not installed.
int installedMark(int rc, bool value, bool& installed)
{
    // Neither "not set" nor a missing row touches the mark, so what an earlier property
    // established stays.
    if (rc == NX_APPMODEL_NOT_SET || rc == NXDB_NO_ROW)
        return NXDB_OK;
    // The values are combined with OR: once one property says installed, a later false cannot take
    // it back.
    if (rc == NXDB_OK)
        installed = installed || value;
    return rc;
}

} // namespace

// Builds the status from two independent sources: an agent of one of the package's application
// types that is not deleted, and the client's properties. Either source can be set without the
// other, so the result is no bit, one bit or both. The status is written last, and a failed read
// on the way leaves it unchanged.
int NxInstallManagerDBReader::GetPackageConfigStatus(int clientId, int packageId, int& status)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_CONFIG_STATUS))
        return rc;
    bool agent = false;
    if (int rc = hasAgent(m_tran, clientId, packageId, false, agent))
        return rc;
    // The types are needed one by one here because the client properties are asked per application
    // type, while the agent test above resolves them inside its own query.
    std::vector<long long> appTypes;
    if (int rc = mappedAppTypes(m_tran, packageId, appTypes))
        return rc;
    ClientProperties props(static_cast<unsigned long>(clientId));
    bool installed = false, value = false;
    int rc = props.GetPackageInstallState(static_cast<unsigned long>(packageId), value, m_tran);
    // The translated code replaces the raw one, so a property that is not set goes on to the next
    // read and only real failures leave the method.
    if ((rc = installedMark(rc, value, installed)) != NXDB_OK)
        return rc;
    for (long long appType : appTypes) {
        // Reset for each type, so that a read that does not set the value cannot carry over the
        // answer of the type before it.
        value = false;
        rc = props.isInstalled(static_cast<unsigned long>(appType), value, m_tran);
        if ((rc = installedMark(rc, value, installed)) != NXDB_OK)
            return rc;
    }
    // An agent without any installed property gives NXIM_CONFIG_STATUS_APPTYPE alone; a property
    // without an agent gives NXIM_CONFIG_STATUS_CLIENT_PROPS alone.
    status = (agent ? NXIM_CONFIG_STATUS_APPTYPE : 0) | (installed ? NXIM_CONFIG_STATUS_CLIENT_PROPS : 0);
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetPackageStatus(int clientId, int packageId, bool& installed, bool& agentConfigured,
                                               int& status, bool countDeletedAgent)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_STATUS))
        return rc;
    // Both answers are collected in locals and handed over together at the end, so a failure in
    // the second read does not leave the caller with half a result.
    bool isInstalled = false, agent = false;
    int configStatus = 0;
    if (int rc = IsPackageConfiguredWithHN(clientId, packageId, isInstalled, configStatus, false))
        return rc;
    // countDeletedAgent reaches only this test. It can change agentConfigured, but not the
    // installed flag or the status, which come from the call before it.
    if (int rc = hasAgent(m_tran, clientId, packageId, countDeletedAgent, agent))
        return rc;
    installed = isInstalled;
    agentConfigured = agent;
    status = configStatus;
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetAgentStatusByPackageId(int clientId, int packageId, int& status)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_AGENT_STATUS))
        return rc;
    bool agent = false;
    if (int rc = hasAgent(m_tran, clientId, packageId, false, agent))
        return rc;
    // Agents marked deleted do not count here: a client whose only agent of the package is deleted
    // reads as 0.
    status = agent ? 1 : 0;
    return NXDB_OK;
}

// Looks for one installed package of the application type that rules the upgrade out. False stands
// both for such a package and for a check that could not be made; the error text tells the two
// apart. On true the text is not touched.
bool NxInstallManagerDBReader::canAgentBeUpgraded(int clientId, int appTypeId, int releaseId, std::string& errorString)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_AGENT_UPGRADE_CHECK)) {
        errorString = "Unable to read the upgrade support of the agent. Error [" + std::to_string(rc) + "]";
        return false;
    }
    NXDBRows rows;
    // A package blocks when its last upgrade release is set and lies below the target. With target
    // 16, a last release of 14 blocks, while 16 does not, and 0 means that no limit is recorded.
    // The order makes the message name the lowest blocking package id when there are several.
    const int rc = NXDBQuery(m_tran,
                             "SELECT p.kelPackageID FROM kelInstalledPackages p "
                             "JOIN kelPackageSupport s ON s.kelPackageID = p.kelPackageID "
                             "WHERE p.ClientId = ? AND s.lastUpgradeReleaseId <> 0 AND s.lastUpgradeReleaseId < ? "
                             "AND p.kelPackageID IN (SELECT kelPackageID FROM kelPackageMap WHERE appTypeId = ?) "
                             "ORDER BY p.kelPackageID LIMIT 1",
                             {DBValue(clientId), DBValue(releaseId), DBValue(appTypeId)}, &rows);
    // No row means that no installed package stands in the way, so this is the good outcome.
    if (rc == NXDB_NO_ROW)
        return true;
    if (rc != NXDB_OK) {
        errorString = "Unable to read the upgrade support of the agent. Error [" + std::to_string(rc) + "]";
        return false;
    }
    errorString = "Package [" + std::to_string(rows[0][0].i) + "] of application type [" + std::to_string(appTypeId) +
                  "] cannot be upgraded to release [" + std::to_string(releaseId) + "]";
    return false;
}

int NxInstallManagerDBReader::UnInstallKTAssociationCheck(int clientId, int appTypeId, bool& allowed)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_KT_ASSOCIATION_CHECK))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT 1 FROM APP_KTAssociation WHERE clientId = ? AND appTypeId = ? AND deleted = 0 "
                             "LIMIT 1",
                             {DBValue(clientId), DBValue(appTypeId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // The sense is inverted: a row is an association that still exists and forbids the removal,
    // and no row permits it. Associations marked deleted do not hold the agent back.
    allowed = rc == NXDB_NO_ROW;
    return NXDB_OK;
}

int NxInstallManagerDBReader::UnInstallPkgDependencyCheck(int clientId, int packageId, bool& allowed,
                                                          std::string& dependents)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_UNINSTALL_DEPENDENCY_CHECK))
        return rc;
    NXDBRows rows;
    // The join to the installed packages keeps only dependents this client really has. The
    // catalogue is joined loosely, so a dependent without a catalogue row still blocks the removal
    // and comes back with an empty name.
    const int rc = NXDBQuery(m_tran,
                             "SELECT d.kelPackageID, coalesce(k.name, '') FROM kelPackageDependency d "
                             "JOIN kelInstalledPackages p ON p.kelPackageID = d.kelPackageID AND p.ClientId = ? "
                             "LEFT JOIN kelPackage k ON k.id = d.kelPackageID "
                             "WHERE d.dependsOnPackageID = ? ORDER BY d.kelPackageID",
                             {DBValue(clientId), DBValue(packageId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    std::string names;
    for (const auto& row : rows) {
        if (!names.empty())
            names += ", ";
        // A nameless dependent is shown by its id. Rows (12, "A") and (15, "") give "A, 15".
        names += row.at(1).s.empty() ? std::to_string(row.at(0).i) : row.at(1).s;
    }
    // Decided by the rows and not by the text; no row at all leaves the dependents empty and the
    // removal allowed.
    allowed = rows.empty();
    dependents = names;
    return NXDB_OK;
}
