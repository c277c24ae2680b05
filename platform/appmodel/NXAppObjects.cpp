// The instances, backup sets and subclients of the agents configured on
// clients, each object made per use by its own id.
#include "platform/appmodel/NXAppObjects.h"

#include <cerrno>
#include <cstdlib>
#include <string.h>

#include "platform/appmodel/NXAppModelResult.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

namespace {

// Shared by the number() methods of Instance, BackupSet and Subclient. The row hands out 64-bit
// signed values; the cast happens only on success, so the caller's variable keeps its old value on
// an error.
int toUnsigned(NXAppRow& row, unsigned long& out, const char* column, DBtran* tran)
{
    long long value = 0;
    int rc = row.getInt(column, value, tran);
    if (rc == 0)
        out = static_cast<unsigned long>(value);
    return rc;
}

// The column list that ApplBackupContent gives its row object, and so the one that both Subclient
// and SubclientConf work with.
const std::vector<const char*> kSubclientColumns = {"id",
                                                    "backupSetId",
                                                    "name",
                                                    "isDefault",
                                                    "dummy",
                                                    "hidden",
                                                    "deleted",
                                                    "eraseBackup",
                                                    "dataArchGroupId",
                                                    "indexArchGroupId",
                                                    "oldDataArchGroupId",
                                                    "oldIndexArchGroupId",
                                                    "planId",
                                                    "fastContentIndexId",
                                                    "useGlobalFilters",
                                                    "useHNGlobalFilters",
                                                    "backupLevel",
                                                    "lastBackupTime",
                                                    "created",
                                                    "modified"};

} // namespace

// --- Instance ---------------------------------------------------------------

Instance::Instance(unsigned long instanceId)
    : m_row("APP_InstanceName",
            {"id",
             "clientId",
             "appTypeId",
             "name",
             "isDefault",
             "dummy",
             "deleted",
             "serverName",
             "userName",
             "password",
             "profileName",
             "mailboxName",
             "instanceType",
             "xmlPropsScrambled",
             "defaultDataSP",
             "defaultIndexSP",
             "defaultCommandLineSP",
             "defaultDataSPLast",
             "defaultIndexSPLast",
             "defaultCommandLineSPLast",
             "created",
             "modified"},
            NXAM_OP_INSTANCE, static_cast<long long>(instanceId))
{
}

// Reads one id-like column through the instance's row object; the row's result code is passed on
// unchanged.
int Instance::number(unsigned long& out, const char* column, DBtran* tran)
{
    return toUnsigned(m_row, out, column, tran);
}

// --- InstanceTypeSRMAgent ---------------------------------------------------

int InstanceTypeSRMAgent::setXMLpropsScrambled(const std::string& stored, DBtran* tran)
{
    // Checked before the row object is touched, so a refused text can never be written by a later
    // update. An empty text passes the test.
    if (!NXIsStoredFormOrEmpty(stored))
        return m_row.fail(NX_APPMODEL_E_SCRAMBLE,
                          "The properties text is not in a stored form this Hubnode can decrypt");
    m_row.set("xmlPropsScrambled", stored);
    // set() takes no transaction; it is this call that carries the new value to the database.
    return update(tran);
}

int InstanceTypeSRMAgent::getXMLpropsScrambled(std::string& stored, DBtran* tran)
{
    // Read into a local first, so the caller's string changes only after both the read and the
    // form check have succeeded.
    std::string kept;
    if (int rc = m_row.getText("xmlPropsScrambled", kept, tran))
        return rc;
    // The same test as in the setter is repeated on reading, because the column may have been
    // filled by some other path. The error text names the problem without showing the value.
    if (!NXIsStoredFormOrEmpty(kept))
        return m_row.fail(NX_APPMODEL_E_SCRAMBLE, "The properties text could not be decrypted");
    stored.swap(kept);
    return 0;
}

// --- DB2 instance -----------------------------------------------------------

int DB2Instance::setPolicy(const char* column, unsigned long id, DBtran* tran)
{
    // The lookup below goes straight to the database and not through the row object, so the
    // fault-injection hook is consulted here, before any work.
    if (int rc = m_row.checkFault())
        return rc;
    NXDBRows rows;
    std::string error;
    // A policy marked deleted is treated like one that does not exist, so an instance cannot be
    // pointed at it through this method.
    int rc = NXDBQuery(tran, "SELECT id FROM APP_ArchGroup WHERE id = ? AND deleted = 0", {static_cast<long long>(id)},
                       &rows, &error);
    // The code stays "no row", which lets a caller tell a missing policy from a database failure,
    // and the kept text names the id that was asked for.
    if (rc == NXDB_NO_ROW)
        return m_row.fail(rc, "No storage policy " + std::to_string(id));
    if (rc != NXDB_OK)
        return m_row.fail(rc, error);
    // The caller names the column, so this one check covers each policy column that is set through
    // here. The value is set only after the policy was found.
    m_row.set(column, static_cast<long long>(id));
    return m_row.update(tran);
}

// --- BackupSet --------------------------------------------------------------

BackupSet::BackupSet(unsigned long backupSetId)
    : m_row("APP_BackupSetName",
            {"id", "instanceId", "name", "isDefault", "dummy", "hidden", "deleted", "useArchiveBit",
             "subclientPolicyId", "planId", "replicationOptionFlags", "vmAutoDiscover", "vmAutoDiscoverType",
             "vmAddUnassigned", "spdb", "created", "modified"},
            NXAM_OP_BACKUP_SET, static_cast<long long>(backupSetId))
{
}

// The backup set's counterpart of Instance::number, with the same behaviour on an error.
int BackupSet::number(unsigned long& out, const char* column, DBtran* tran)
{
    return toUnsigned(m_row, out, column, tran);
}

// --- Backup content ---------------------------------------------------------

ApplBackupContent::ApplBackupContent(unsigned long subclientId, const char* faultOperation)
    : m_row("APP_Subclient", kSubclientColumns, faultOperation, static_cast<long long>(subclientId))
{
}

// The form without a kind adds to the plain file content.
int ApplBackupContent::addToFiles(const BackupContent& content, DBtran* tran, int* result)
{
    return addPaths(NX_CONTENT_FILE, content, tran, result);
}

int ApplBackupContent::addToFiles(NXBackupContentKind kind, const BackupContent& content, DBtran* tran, int* result)
{
    return addPaths(kind, content, tran, result);
}

// Inserts the paths one at a time and stops at the first failure. Paths inserted before it stay in
// the caller's transaction, which has to be rolled back to undo them.
int ApplBackupContent::addPaths(NXBackupContentKind kind, const BackupContent& content, DBtran* tran, int* result)
{
    if (int rc = m_row.checkFault())
        return rc;
    int added = 0;
    std::string error;
    for (const std::string& path : content.paths()) {
        // ON CONFLICT DO NOTHING makes adding a path that is already there harmless: the statement
        // then reports no row instead of a constraint error.
        int rc = NXDBQuery(tran,
                           "INSERT INTO APP_SubclientContent (subclientId, kind, path) VALUES (?, ?, ?) "
                           "ON CONFLICT (subclientId, kind, path) DO NOTHING",
                           {m_row.id(), static_cast<int>(kind), path}, nullptr, &error);
        // Only rows really inserted are counted. Adding A, B and A again when B is already stored
        // gives 1: the first A is new, B and the second A conflict.
        if (rc == NXDB_OK)
            ++added;
        else if (rc != NXDB_NO_ROW)
            return m_row.fail(rc, error);
    }
    // The count is optional and is written only when the whole list went through; updateFilters
    // passes null because it has no use for it.
    if (result)
        *result = added;
    return 0;
}

// The reverse of addPaths, for one kind of content. Paths of the same text under another kind are
// left alone.
int ApplBackupContent::removePaths(NXBackupContentKind kind, const BackupContent& content, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    for (const std::string& path : content.paths()) {
        int rc = NXDBQuery(tran, "DELETE FROM APP_SubclientContent WHERE subclientId = ? AND kind = ? AND path = ?",
                           {m_row.id(), static_cast<int>(kind), path}, nullptr, &error);
        // A path that was not in the content counts as removed, so the same removal can be
        // repeated.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return m_row.fail(rc, error);
    }
    return 0;
}

int ApplBackupContent::getPaths(NXBackupContentKind kind, std::list<std::string>& paths, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    NXDBRows rows;
    std::string error;
    // Ordering by row id gives the caller a stable order from one call to the next.
    int rc = NXDBQuery(tran, "SELECT path FROM APP_SubclientContent WHERE subclientId = ? AND kind = ? ORDER BY id",
                       {m_row.id(), static_cast<int>(kind)}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return m_row.fail(rc, error);
    // The caller's list is emptied only after the query succeeded. A subclient without content of
    // this kind gives an empty list and 0, not "no row".
    paths.clear();
    for (const auto& row : rows)
        paths.push_back(row[0].s);
    return 0;
}

// --- Subclient --------------------------------------------------------------

Subclient::Subclient(unsigned long subclientId) : ApplBackupContent(subclientId, NXAM_OP_SUBCLIENT) {}

// Reads an id-like column of the subclient; on an error the output is not touched.
int Subclient::number(unsigned long& out, const char* column, DBtran* tran)
{
    return toUnsigned(m_row, out, column, tran);
}

int Subclient::getBackupLevel(int& level, DBtran* tran)
{
    // getInt works on a 64-bit value, so the level is read into a local and narrowed only on
    // success.
    long long value = 0;
    int rc = m_row.getInt("backupLevel", value, tran);
    if (rc == 0)
        level = static_cast<int>(value);
    return rc;
}

// --- MsXchgArchiverSubclient ------------------------------------------------

int MsXchgArchiverSubclient::setArchiverRules(const std::list<std::string>& messageClasses, DBtran* tran)
{
    // Replaces the whole rule set: the old rules are deleted, then the new ones are inserted. An
    // empty list therefore leaves the subclient with no rules.
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    int rc = NXDBQuery(tran, "DELETE FROM APP_ExchArchiverRule WHERE subclientId = ?", {m_row.id()}, nullptr, &error);
    // A subclient that had no rules yet reports no row here, which is fine.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return m_row.fail(rc, error);
    int position = 0;
    for (const std::string& messageClass : messageClasses) {
        // The position is incremented before use, so the first message class gets 1, the second 2
        // and so on. It keeps the order of the list, which getArchiverRules relies on when it
        // sorts.
        rc = NXDBQuery(tran, "INSERT INTO APP_ExchArchiverRule (subclientId, position, messageClass) VALUES (?, ?, ?)",
                       {m_row.id(), ++position, messageClass}, nullptr, &error);
        // By now the old rules are gone and some new ones may be in, so after an error the caller
        // must roll back to get the earlier set again.
        if (rc != NXDB_OK)
            return m_row.fail(rc, error);
    }
    return 0;
}

int MsXchgArchiverSubclient::getArchiverRules(std::list<std::string>& messageClasses, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    NXDBRows rows;
    std::string error;
    // Sorting by position returns the classes in the order in which setArchiverRules received
    // them.
    const int rc =
        NXDBQuery(tran, "SELECT messageClass FROM APP_ExchArchiverRule WHERE subclientId = ? ORDER BY position",
                  {m_row.id()}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return m_row.fail(rc, error);
    // Cleared only after a successful read, so a failed call leaves the caller's list as it was.
    messageClasses.clear();
    for (const auto& row : rows)
        messageClasses.push_back(row[0].s);
    return 0;
}

// A subclient does not hold the policy itself; the id is reached in two steps, from the subclient
// to its backup set and from there to the policy.
int Subclient::getSubclientPolicyId(unsigned long& id, DBtran* tran)
{
    unsigned long backupSetId = 0;
    if (int rc = getBackupSetId(backupSetId, tran))
        return rc;
    BackupSet backupSet(backupSetId);
    int rc = backupSet.getSubclientPolicyId(id, tran);
    // The backup set is a local object and its error text goes away with it, so code and text are
    // recorded again on this subclient, where the caller will ask for them.
    return rc == 0 ? 0 : m_row.fail(rc, backupSet.getErrorString(rc));
}

int Subclient::getProperties(PropertiesList& list, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    NXDBRows rows;
    std::string error;
    int rc =
        NXDBQuery(tran, "SELECT propType, attrName, attrVal FROM APP_SubclientProp WHERE subclientId = ? ORDER BY id",
                  {m_row.id()}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return m_row.fail(rc, error);
    // Old entries are dropped so that the list holds just this subclient's properties; with no
    // rows it ends up empty and the result is 0.
    list.clear();
    for (const auto& row : rows)
        list.emplace_back(static_cast<int>(row[0].i), row[1].s, row[2].s);
    return 0;
}

// Properties are kept as text; this reads one and accepts it only when the whole text is a decimal
// number. The output is not changed on any failure.
int Subclient::getNumberProperty(const char* name, long long& value, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    std::string text;
    std::string error;
    int rc = nxamGetProperty(tran, "APP_SubclientProp", "subclientId", m_row.id(), name, text, error);
    // A property that was never set is returned as its own code without recording an error, so the
    // caller can apply a default.
    if (rc == NX_APPMODEL_NOT_SET)
        return rc;
    if (rc != 0)
        return m_row.fail(rc, error);
    char* end = nullptr;
    // strtoll sets errno on overflow but never resets it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    // "30" gives 30. An empty text, "30d" (end stops at the d) and a number too large for long
    // long are refused with NXDB_E_FORMAT. The empty text needs its own test because strtoll
    // returns 0 for it with end at the terminator.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        return m_row.fail(NXDB_E_FORMAT, std::string("Setting [") + name + "] of subclient [" +
                                             std::to_string(m_row.id()) + "] is not a number: " + text);
    value = number;
    return 0;
}

// --- Subclient configuration ------------------------------------------------

SubclientConf::SubclientConf(unsigned long subclientId) : ApplBackupContent(subclientId, NXAM_OP_SUBCLIENT_CONF) {}

int SubclientConf::updateFilters(int operation, const BackupContent& add, const BackupContent& remove, DBtran* tran)
{
    // Only operation 1 is known; anything else is refused before the content is touched.
    if (operation != 1)
        return m_row.fail(NXDB_E_MISUSE, "Unknown filter operation " + std::to_string(operation));
    // Removal runs first, so a path in both lists ends up as a filter: it is deleted and then
    // inserted again. The other order would lose it.
    if (int rc = removePaths(NX_CONTENT_FILTER, remove, tran))
        return rc;
    return addPaths(NX_CONTENT_FILTER, add, tran, nullptr);
}

// Writes through the shared property helper and keeps its error text on this object's row; the
// other setters of this class and of Win2KFsSubclientConfiguration go through here.
int SubclientConf::setProperty(const char* name, const std::string& value, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    int rc = nxamSetProperty(tran, "APP_SubclientProp", "subclientId", m_row.id(), name, value, error);
    return rc == 0 ? 0 : m_row.fail(rc, error);
}

int SubclientConf::getProperty(const char* name, std::string& value, DBtran* tran)
{
    if (int rc = m_row.checkFault())
        return rc;
    std::string error;
    int rc = nxamGetProperty(tran, "APP_SubclientProp", "subclientId", m_row.id(), name, value, error);
    // "Not set" is passed on without being recorded as an error. Callers have to handle it, as
    // isTurboSubclient does.
    return rc == 0 || rc == NX_APPMODEL_NOT_SET ? rc : m_row.fail(rc, error);
}

int SubclientConf::setImageArchivingOEMDefaultsFromKEL(DBtran* tran)
{
    // The two flags are stored as the texts "1" and "0", the form that isTurboSubclient and
    // getSystemState compare with. If the first write fails, the second is not tried.
    if (int rc = setProperty(NX_SUBCLIENT_PROP_ARCHIVING, "1", tran))
        return rc;
    return setProperty(NX_SUBCLIENT_PROP_SYSTEM_STATE, "0", tran);
}

int SubclientConf::setAdvancedFSDefaultsFromKEL(DBtran* tran)
{
    // The day and version counts are turned into decimal text because the property table keeps
    // values as text.
    if (int rc = setProperty(NX_SUBCLIENT_PROP_DELETED_ITEM_RETENTION, std::to_string(NX_ADVANCED_FS_DELETED_ITEM_DAYS),
                             tran))
        return rc;
    return setProperty(NX_SUBCLIENT_PROP_OLDER_VERSIONS, std::to_string(NX_ADVANCED_FS_OLDER_VERSIONS), tran);
}

int Win2KFsSubclientConfiguration::isTurboSubclient(bool& turbo, DBtran* tran)
{
    std::string text;
    const int rc = getProperty(NX_SUBCLIENT_PROP_ARCHIVING, text, tran);
    // A subclient whose archiving property was never written is an ordinary one, so "not set"
    // becomes false with result 0.
    if (rc == NX_APPMODEL_NOT_SET) {
        turbo = false;
        return 0;
    }
    // Only the exact text "1" means yes; any other stored text reads as false.
    if (rc == 0)
        turbo = text == "1";
    return rc;
}

int Win2KFsSubclientConfiguration::setSystemState(bool backup, DBtran* tran)
{
    // Must write the same texts that getSystemState reads back.
    return setProperty(NX_SUBCLIENT_PROP_SYSTEM_STATE, backup ? "1" : "0", tran);
}

int Win2KFsSubclientConfiguration::getSystemState(bool& backup, DBtran* tran)
{
    std::string text;
    int rc = getProperty(NX_SUBCLIENT_PROP_SYSTEM_STATE, text, tran);
    // Unlike isTurboSubclient, a property never set is not turned into false: the caller gets
    // NX_APPMODEL_NOT_SET, its variable is unchanged, and it must choose the default itself.
    if (rc == 0)
        backup = text == "1";
    return rc;
}

// --- InstanceByName ---------------------------------------------------------

int InstanceByName::getInstanceId(unsigned long clientId, unsigned long appTypeId, const std::string& name,
                                  unsigned long* instanceId, DBtran* tran)
{
    // There is no row object here to check the hook through, so it is asked directly.
    if (int rc = NxFaultInjection::check(NXAM_OP_INSTANCE_BY_NAME))
        return rc;
    NXDBRows rows;
    // Instances marked deleted are skipped, so the name of a removed instance gives "no row".
    int rc = NXDBQuery(tran,
                       "SELECT id FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ? AND name = ? "
                       "AND deleted = 0",
                       {static_cast<long long>(clientId), static_cast<long long>(appTypeId), name}, &rows);
    // The id pointer may be null, which makes the call a plain existence test: 0 when such an
    // instance is live, 100 when not. On any result but success the caller's id is left alone.
    if (rc == NXDB_OK && instanceId)
        *instanceId = static_cast<unsigned long>(rows[0][0].i);
    return rc;
}
