// The agent of one application type on one client (APP_STXName): its record,
// properties, and the soft delete, restore and removal of its objects.
#include "platform/appmodel/NXApplicationType.h"

#include <cerrno>
#include <cstdlib>

#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

namespace {

// The agent properties that hold a secret.
bool isSecretProperty(const std::string& name)
{
    // Agents that reuse the GranAD constants, such as ApplicationTypeNetwareFS, are covered by the
    // first test. A new password property under another name must be added here, or setProperty
    // stores its text without the stored-form check.
    return name == ApplicationTypeGranAD::NX_AGENT_PROP_PASSWORD ||
           name == ApplicationTypeMSSQL::NX_AGENT_PROP_PASSWORD ||
           name == ApplicationTypeSharePointV2Doc::NX_AGENT_PROP_PASSWORD;
}

// The instances a tree operation reaches, as a sub-select with two markers
// (client id, application type id).
std::string instancesOf(NXAgentScope scope)
{
    // The markers come in the order client id, type id, and callers bind in that order. Deleted
    // instances are not filtered out, so a statement can still find rows below an instance already
    // marked deleted.
    std::string sql = "SELECT id FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ?";
    if (scope == NXAgentScope::DefaultInstance)
        sql += " AND isDefault = 1";
    else if (scope == NXAgentScope::NonDefaultInstances)
        sql += " AND isDefault = 0";
    return sql;
}

// Nesting adds no marker, so a statement built on this takes the same parameters as one built on
// instancesOf.
std::string backupSetsOf(NXAgentScope scope)
{
    return "SELECT id FROM APP_BackupSetName WHERE instanceId IN (" + instancesOf(scope) + ")";
}

// Runs the statements in order; 0 when any changed a row, 100 when none did.
int runAll(DBtran* tran, const std::vector<std::string>& statements, const std::vector<DBValue>& params,
           std::string& error)
{
    // All statements share one parameter list, so each needs the same markers in the same order.
    // Results of 100, 0, 100 give 0. An error stops the run, and undoing the earlier statements is
    // left to the caller's transaction.
    bool changed = false;
    for (const std::string& sql : statements) {
        int rc = NXDBQuery(tran, sql, params, nullptr, &error);
        if (rc == NXDB_OK)
            changed = true;
        else if (rc != NXDB_NO_ROW)
            return rc;
    }
    return changed ? NXDB_OK : NXDB_NO_ROW;
}

} // namespace

// An SQL UPDATE reads the old row on its right-hand sides, so a subclient with data policy 7 ends
// with 7 in the old column and 1 in the current one. The test for deleted = 0 keeps a second call
// from overwriting that 7 with 1.
int nxamSoftDeleteTree(DBtran* tran, unsigned long clientId, unsigned long appTypeId, NXAgentScope scope,
                       std::string& error)
{
    const long long now = nxamNow();
    // The time comes first because `modified = ?` stands before the sub-select's two markers in
    // each statement.
    const std::vector<DBValue> params{now, static_cast<long long>(clientId), static_cast<long long>(appTypeId)};
    return runAll(tran,
                  {"UPDATE APP_Subclient SET deleted = 2, oldDataArchGroupId = dataArchGroupId, "
                   "oldIndexArchGroupId = indexArchGroupId, dataArchGroupId = 1, indexArchGroupId = 1, "
                   "modified = ? WHERE deleted = 0 AND backupSetId IN (" +
                       backupSetsOf(scope) + ")",
                   "UPDATE APP_BackupSetName SET deleted = 2, modified = ? WHERE deleted = 0 AND instanceId IN (" +
                       instancesOf(scope) + ")",
                   "UPDATE APP_InstanceName SET deleted = 2, defaultDataSPLast = defaultDataSP, "
                   "defaultIndexSPLast = defaultIndexSP, defaultCommandLineSPLast = defaultCommandLineSP, "
                   "defaultDataSP = 1, defaultIndexSP = 1, defaultCommandLineSP = 1, modified = ? "
                   "WHERE deleted = 0 AND id IN (" +
                       instancesOf(scope) + ")"},
                  params, error);
}

// Only rows with deleted = 2 are changed, which includes rows marked by a soft delete of a
// narrower scope. The storage policy columns are not touched: current ones keep the 1 set by the
// soft delete, and the old values stay in their own columns.
int nxamUndeleteTree(DBtran* tran, unsigned long clientId, unsigned long appTypeId, std::string& error)
{
    const long long now = nxamNow();
    const std::vector<DBValue> params{now, static_cast<long long>(clientId), static_cast<long long>(appTypeId)};
    // Made once: the same texts every call.
    static const std::vector<std::string> statements = [] {
        const NXAgentScope all = NXAgentScope::All;
        return std::vector<std::string>{
            "UPDATE APP_InstanceName SET deleted = 0, modified = ? WHERE deleted = 2 AND id IN (" + instancesOf(all) +
                ")",
            "UPDATE APP_BackupSetName SET deleted = 0, modified = ? WHERE deleted = 2 AND instanceId IN (" +
                instancesOf(all) + ")",
            "UPDATE APP_Subclient SET deleted = 0, modified = ? WHERE deleted = 2 AND backupSetId IN (" +
                backupSetsOf(all) + ")"};
    }();
    return runAll(tran, statements, params, error);
}

// Children must go first, because subclients and backup sets are found through their parents'
// rows. With the instances deleted first, the sub-selects would come back empty and the rows below
// would stay. Soft-deleted rows are removed too.
int nxamRemoveTree(DBtran* tran, unsigned long clientId, unsigned long appTypeId, std::string& error)
{
    const std::vector<DBValue> params{static_cast<long long>(clientId), static_cast<long long>(appTypeId)};
    const NXAgentScope all = NXAgentScope::All;
    // Content and settings of subclients go with them (ON DELETE CASCADE).
    return runAll(tran,
                  {"DELETE FROM APP_Subclient WHERE backupSetId IN (" + backupSetsOf(all) + ")",
                   "DELETE FROM APP_BackupSetName WHERE instanceId IN (" + instancesOf(all) + ")",
                   "DELETE FROM APP_InstanceName WHERE id IN (" + instancesOf(all) + ")"},
                  params, error);
}

// The row starts with id 0 and nothing is read here; findRow supplies the id from the client and
// type ids.
NXApplicationType::NXApplicationType(unsigned long clientId, unsigned long appTypeId)
    : m_row("APP_STXName", {"id", "clientId", "appTypeId", "status", "refTime", "modified", "ccpId", "ccpTime"},
            NXAM_OP_APPLICATION_TYPE),
      m_clientId(clientId), m_appTypeId(appTypeId)
{
}

// Translates client and type id into the row's key. With several matches the lowest id wins, and
// the status is not looked at, so an agent marked deleted is found as well.
int NXApplicationType::findRow(DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, "SELECT id FROM APP_STXName WHERE clientId = ? AND appTypeId = ? ORDER BY id",
                       {static_cast<long long>(m_clientId), static_cast<long long>(m_appTypeId)}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return m_row.fail(rc, "Client " + std::to_string(m_clientId) + " has no agent of application type " +
                                  std::to_string(m_appTypeId));
    if (rc != NXDB_OK)
        return m_row.fail(rc, error);
    // Setting the id also marks the row as not loaded, so values read earlier are not used for it.
    m_row.setId(rows[0][0].i);
    return 0;
}

int NXApplicationType::lookup(DBtran* tran)
{
    if (int rc = findRow(tran))
        return rc;
    return m_row.lookup(tran);
}

// Here 100 from findRow is the good case. An agent that is only marked deleted still has its row
// and therefore counts as existing.
int NXApplicationType::create(DBtran* tran)
{
    int rc = findRow(tran);
    if (rc == 0)
        return m_row.fail(NXDB_E_CONSTRAINT, "Client " + std::to_string(m_clientId) +
                                                 " has an agent of application type " + std::to_string(m_appTypeId) +
                                                 " already");
    if (rc != NXDB_NO_ROW)
        return rc;
    // findRow asked the hook for its own query; the insert is a further database call and asks
    // again.
    if (int fault = m_row.checkFault())
        return fault;
    const long long now = nxamNow();
    NXDBRows rows;
    std::string error;
    // Marks set before the agent existed go in with the insert; -1, meaning none kept, becomes
    // status 0. RETURNING hands back the new key without another query.
    rc = NXDBQuery(tran,
                   "INSERT INTO APP_STXName (clientId, appTypeId, status, refTime, modified) VALUES (?, ?, ?, ?, ?) "
                   "RETURNING id",
                   {static_cast<long long>(m_clientId), static_cast<long long>(m_appTypeId),
                    m_pendingStatus < 0 ? 0LL : m_pendingStatus, now, now},
                   &rows, &error);
    if (rc != NXDB_OK)
        return m_row.fail(rc, error);
    // Cleared only once the insert has succeeded, so a failed create still holds the marks for
    // another try.
    m_pendingStatus = -1;
    m_row.setId(rows[0][0].i);
    return m_row.lookup(tran);
}

// The row must be found first, since m_row writes by id.
int NXApplicationType::update(DBtran* tran)
{
    if (!m_row.loaded())
        if (int rc = lookup(tran))
            return rc;
    // The whole status is written, not single bits; setMark has already merged the other bits into
    // it. A kept 0 is a real value that clears all marks, hence the comparison with -1 as the
    // empty state.
    if (m_pendingStatus >= 0)
        m_row.set("status", m_pendingStatus);
    int rc = m_row.update(tran);
    // After a failure the marks stay kept, and the next update writes them again.
    if (rc == 0)
        m_pendingStatus = -1;
    return rc;
}

// Answers from the row as last read. Marks kept by setMark don't show here, or in isDeleted, until
// update or create has written them.
int NXApplicationType::getStatus(long long& status, DBtran* tran)
{
    if (!m_row.loaded())
        if (int rc = lookup(tran))
            return rc;
    return m_row.getInt("status", status, tran);
}

int NXApplicationType::mark(long long bit, bool& value, DBtran* tran)
{
    long long status = 0;
    int rc = getStatus(status, tran);
    if (rc == 0)
        value = (status & bit) != 0;
    return rc;
}

// Builds on the marks already kept, or else on the stored status, so successive setters add up.
// With stored status 2, setDeleted keeps 3 and setUnAutoDiscovered then keeps 1, which update
// writes.
int NXApplicationType::setMark(long long bit, bool on, DBtran* tran)
{
    long long status = m_pendingStatus;
    if (status < 0) {
        status = 0;
        int rc = getStatus(status, tran);
        // An agent not yet created takes its marks with create.
        if (rc != 0 && rc != NXDB_NO_ROW)
            return rc;
    }
    m_pendingStatus = on ? (status | bit) : (status & ~bit);
    return 0;
}

// setMark accepts a missing agent, so the 100 for that case comes from the lookup inside update.
int NXApplicationType::unsetPseudoAppTypeConfigured(DBtran* tran)
{
    if (int rc = setMark(NX_AGENT_STATUS_PSEUDO_CONFIGURED, false, tran))
        return rc;
    return update(tran);
}

// Works by client and type id, so no lookup is needed. The agent's own row is not changed here;
// its deleted mark is written through setDeleted and update.
int NXApplicationType::deleteAll(DBtran* tran, int)
{
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    int rc = nxamSoftDeleteTree(tran, m_clientId, m_appTypeId, NXAgentScope::All, error);
    // 100 is an answer rather than a failure, so it is returned without recording an error text.
    return rc == 0 || rc == NXDB_NO_ROW ? rc : m_row.fail(rc, error);
}

int NXApplicationType::undelete(DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    int rc = nxamUndeleteTree(tran, m_clientId, m_appTypeId, error);
    return rc == 0 || rc == NXDB_NO_ROW ? rc : m_row.fail(rc, error);
}

int NXApplicationType::remove(DBtran* tran)
{
    // The id found here is needed for the final delete of the agent's own row.
    if (int rc = findRow(tran))
        return rc;
    std::string error;
    int rc = nxamRemoveTree(tran, m_clientId, m_appTypeId, error);
    // An agent without instances gives 100 here, and its own row must still be deleted.
    if (rc != 0 && rc != NXDB_NO_ROW)
        return m_row.fail(rc, error);
    // The agent's properties go with its row (ON DELETE CASCADE).
    rc = NXDBQuery(tran, "DELETE FROM APP_STXName WHERE id = ?", {m_row.id()}, nullptr, &error);
    return rc == 0 ? 0 : m_row.fail(rc, error);
}

int NXApplicationType::getProperty(const std::string& name, std::string& value, DBtran* tran)
{
    if (!m_row.loaded())
        if (int rc = lookup(tran))
            return rc;
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    int rc = nxamGetProperty(tran, "APP_AgentProp", "componentNameId", m_row.id(), name, value, error);
    // A property that is not set goes back without an error text, because callers such as
    // getSTXversion turn it into a default.
    return rc == 0 || rc == NX_APPMODEL_NOT_SET ? rc : m_row.fail(rc, error);
}

// Writes directly to the property table rather than through m_row's kept properties, so no update
// call is needed. A missing agent is reported before the value is checked.
int NXApplicationType::setProperty(const std::string& name, const std::string& value, DBtran* tran)
{
    if (!m_row.loaded())
        if (int rc = lookup(tran))
            return rc;
    if (int rc = m_row.checkFault())
        return rc;
    // The agents' account passwords are kept only in a stored form that
    // decrypts here (or empty): any other text is refused, nothing written.
    if (isSecretProperty(name) && !NXIsStoredFormOrEmpty(value))
        return m_row.fail(NX_APPMODEL_E_SCRAMBLE,
                          "Property [" + name + "] is not in a stored form this Hubnode can decrypt");
    std::string error;
    int rc = nxamSetProperty(tran, "APP_AgentProp", "componentNameId", m_row.id(), name, value, error);
    return rc == 0 ? 0 : m_row.fail(rc, error);
}

int NXApplicationType::getFlagProperty(const std::string& name, bool& value, DBtran* tran)
{
    std::string text;
    int rc = getProperty(name, text, tran);
    // Only the exact text "1" is true. On any other result code the caller's value is left alone.
    if (rc == 0)
        value = text == "1";
    return rc;
}

int NXApplicationType::isSRMdataCollectionEnabled(bool& enabled, DBtran* tran)
{
    int rc = getFlagProperty("SRM Data Collection", enabled, tran);
    // A property never recorded counts as off, whereas getFlagProperty reports it as not set.
    if (rc == NX_APPMODEL_NOT_SET) {
        enabled = false;
        return 0;
    }
    return rc;
}

int NXApplicationType::getVersion(unsigned long& version, DBtran* tran)
{
    std::string text;
    int rc = getProperty("Version", text, tran);
    if (rc != 0)
        return rc;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so an older ERANGE would
    // be mistaken for one from this call.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // "11" passes, while "11.0" stops at the dot and is refused. Empty text needs its own test
    // because the end pointer then already stands on the terminator, and a leading minus does
    // because strtoull would wrap "-1" to a huge number.
    if (text.empty() || *end != '\0' || errno == ERANGE || text[0] == '-')
        return m_row.fail(NX_GLOBAL_PARAM_BAD_VALUE, "Version [" + text + "] is not a number");
    version = static_cast<unsigned long>(value);
    return 0;
}

int NXApplicationType::getSTXversion(unsigned long& version, DBtran* tran)
{
    unsigned long stored = 0;
    int rc = getVersion(stored, tran);
    if (rc == NX_APPMODEL_NOT_SET) {
        version = 0;
        return 0;
    }
    if (rc == 0)
        version = stored;
    return rc;
}

int NXApplicationType::setSTXversion(unsigned long version, DBtran* tran)
{
    // Plain decimal digits, which getVersion can parse back.
    return setProperty("Version", std::to_string(version), tran);
}

int NXApplicationType::setSRMdataCollectionEnabled(bool enabled, DBtran* tran)
{
    return setProperty("SRM Data Collection", enabled ? "1" : "0", tran);
}

int ApplicationTypeFS::setNewIndexIfFail(bool value, DBtran* tran)
{
    // Stored as "1" or "0", the form getFlagProperty reads.
    return setProperty(NX_AGENT_PROP_NEW_INDEX, value ? "1" : "0", tran);
}

int ApplicationTypeFS::setImageArchivingOEMDefaultsFromKEL(DBtran* tran)
{
    return setProperty(NX_AGENT_PROP_ARCHIVING, "1", tran);
}
