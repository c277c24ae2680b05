// An application id: one subclient of a backup set of an agent's instance on a
// client, resolved from its parts or from the subclient's id.
#include "platform/appmodel/ApplicationId.h"

#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Ids are held unsigned, but the query values are passed as signed 64-bit numbers.
long long ll(unsigned long v)
{
    return static_cast<long long>(v);
}

} // namespace

// Only records the parts; the database is first read by getApplicationId or createApplicationId.
// An instance id of NX_DEFAULT_INSTANCE_ID asks for the agent's default instance, whatever its
// real id is.
ApplicationId::ApplicationId(unsigned long orbisId, unsigned long clientId, unsigned long appTypeId,
                             unsigned long instanceId, const std::string& backupSetName,
                             const std::string& subclientName)
{
    m_info.orbisId = orbisId;
    m_info.clientId = clientId;
    m_info.appTypeId = appTypeId;
    m_info.instanceId = instanceId;
    m_info.backupSetName = backupSetName;
    m_info.subclientName = subclientName;
}

// The instance id 0 passed on is a placeholder: while m_byInstanceName is set, the lookups go by
// name and ignore the id.
ApplicationId::ApplicationId(unsigned long orbisId, unsigned long clientId, unsigned long appTypeId,
                             const std::string& instanceName, const std::string& backupSetName,
                             const std::string& subclientName)
    : ApplicationId(orbisId, clientId, appTypeId, 0UL, backupSetName, subclientName)
{
    m_info.instanceName = instanceName;
    m_byInstanceName = true;
}

// Only the subclient's id is known at this point. The client, application type, instance and
// backup set stay unset until resolveBySubclient reads them.
ApplicationId::ApplicationId(unsigned long orbisId, unsigned long subclientId) : m_bySubclient(true)
{
    m_info.orbisId = orbisId;
    m_info.subclientId = subclientId;
}

ApplicationId::~ApplicationId() = default;

// Walks from the subclient up to its backup set and instance in one joined query and fills in
// every part except the Orbis id, which stays as the constructor got it. Rows are not filtered by
// their deleted mark.
int ApplicationId::resolveBySubclient(DBtran* tran)
{
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran,
                       "SELECT s.name, b.id, b.name, i.id, i.name, i.clientId, i.appTypeId FROM APP_Subclient s "
                       "JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                       "JOIN APP_InstanceName i ON i.id = b.instanceId WHERE s.id = ?",
                       {ll(m_info.subclientId)}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No application id " + std::to_string(m_info.subclientId));
    if (rc != NXDB_OK)
        return fail(rc, error);
    // The indexes follow the column order of the SELECT above, so a change to one needs the same
    // change to the other.
    const auto& row = rows[0];
    m_info.subclientName = row[0].s;
    m_info.backupSetId = static_cast<unsigned long>(row[1].i);
    m_info.backupSetName = row[2].s;
    m_info.instanceId = static_cast<unsigned long>(row[3].i);
    m_info.instanceName = row[4].s;
    m_info.clientId = static_cast<unsigned long>(row[5].i);
    m_info.appTypeId = static_cast<unsigned long>(row[6].i);
    return 0;
}

// Finds the id from the top down: instance, then backup set, then subclient, each query using the
// id found before it. It creates nothing. When a step fails, the later ones are skipped and the
// code reaches the error handling at the end; ids found up to then remain in m_info.
int ApplicationId::resolve(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_APPLICATION_ID))
        return fail(rc, "injected failure");
    if (m_bySubclient)
        return resolveBySubclient(tran);
    NXDBRows rows;
    std::string error;
    const long long client = ll(m_info.clientId);
    const long long appType = ll(m_info.appTypeId);
    // The instance is chosen in one of three ways: by name, as the default one of the client and
    // application type, or by id. The lookup by id also demands the right client and application
    // type, so an id belonging to another client is not found.
    int rc =
        m_byInstanceName ? NXDBQuery(tran,
                                     "SELECT id, name FROM APP_InstanceName WHERE clientId = ? AND "
                                     "appTypeId = ? AND name = ?",
                                     {client, appType, m_info.instanceName}, &rows, &error)
        : m_info.instanceId == NX_DEFAULT_INSTANCE_ID
            ? NXDBQuery(tran,
                        "SELECT id, name FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ? AND "
                        "isDefault = 1",
                        {client, appType}, &rows, &error)
            : NXDBQuery(tran, "SELECT id, name FROM APP_InstanceName WHERE id = ? AND clientId = ? AND appTypeId = ?",
                        {ll(m_info.instanceId), client, appType}, &rows, &error);
    if (rc == NXDB_OK) {
        m_info.instanceId = static_cast<unsigned long>(rows[0][0].i);
        m_info.instanceName = rows[0][1].s;
        // The real id is known now, so later lookups go by id and no longer by name.
        m_byInstanceName = false;
        // Emptied before it is used again, so that the first row read below can only come from the
        // next query.
        rows.clear();
        rc = NXDBQuery(tran, "SELECT id FROM APP_BackupSetName WHERE instanceId = ? AND name = ?",
                       {ll(m_info.instanceId), m_info.backupSetName}, &rows, &error);
    }
    if (rc == NXDB_OK) {
        m_info.backupSetId = static_cast<unsigned long>(rows[0][0].i);
        rows.clear();
        rc = NXDBQuery(tran, "SELECT id FROM APP_Subclient WHERE backupSetId = ? AND name = ?",
                       {ll(m_info.backupSetId), m_info.subclientName}, &rows, &error);
    }
    if (rc == NXDB_OK) {
        m_info.subclientId = static_cast<unsigned long>(rows[0][0].i);
        return 0;
    }
    // Shared by all three steps: a missing instance, backup set or subclient gives the same
    // message.
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No application id for client " + std::to_string(m_info.clientId) + ", application type " +
                            std::to_string(m_info.appTypeId) + ", backup set [" + m_info.backupSetName +
                            "], subclient [" + m_info.subclientName + "]");
    return fail(rc, error);
}

// Resolves again on every call, even when the id is already known. A failure clears m_resolved, so
// the next method that needs the id tries once more.
int ApplicationId::getApplicationId(DBtran* tran)
{
    int rc = resolve(tran);
    m_resolved = rc == 0;
    return rc;
}

// Resolves on first use only. `appId` is the subclient's id, and it is left unchanged when
// resolving fails.
int ApplicationId::getAppId(unsigned long& appId, DBtran* tran)
{
    if (!m_resolved)
        if (int rc = getApplicationId(tran))
            return rc;
    appId = m_info.subclientId;
    return 0;
}

// First step of createApplicationId. Whichever way the instance is given, its row ends up existing
// and not deleted, and its real id and name are put into m_info for the next step.
int ApplicationId::findOrCreateInstance(DBtran* tran)
{
    NXDBRows rows;
    std::string error;
    const long long client = ll(m_info.clientId);
    const long long appType = ll(m_info.appTypeId);
    int rc = 0;
    if (m_byInstanceName) {
        // On a name that exists, the update in the conflict clause clears the deleted mark and
        // also makes RETURNING deliver the existing row's id; with DO NOTHING no row would come
        // back.
        rc = NXDBQuery(tran,
                       "INSERT INTO APP_InstanceName (clientId, appTypeId, name, created, modified) "
                       "VALUES (?, ?, ?, ?, ?) ON CONFLICT (clientId, appTypeId, name) DO UPDATE SET deleted = 0 "
                       "RETURNING id, name",
                       {client, appType, m_info.instanceName, nxamNow(), nxamNow()}, &rows, &error);
    } else if (m_info.instanceId == NX_DEFAULT_INSTANCE_ID) {
        // The default instance is searched by its mark and not by name, because it may carry a
        // name other than the application type's usual one.
        rc = NXDBQuery(tran,
                       "UPDATE APP_InstanceName SET deleted = 0 WHERE clientId = ? AND appTypeId = ? AND "
                       "isDefault = 1 RETURNING id, name",
                       {client, appType}, &rows, &error);
        // Only without a marked default is the application type asked for a name. If the client
        // already has an instance of that name, the conflict clause turns it into the default
        // instead of adding a second row.
        if (rc == NXDB_NO_ROW) {
            NxAppTypeProp props(m_info.appTypeId, tran);
            std::string name;
            if (int prc = props.DefaultInstanceName(name))
                return fail(prc, props.getErrorString(prc));
            rc = NXDBQuery(tran,
                           "INSERT INTO APP_InstanceName (clientId, appTypeId, name, isDefault, created, modified) "
                           "VALUES (?, ?, ?, 1, ?, ?) ON CONFLICT (clientId, appTypeId, name) DO UPDATE SET "
                           "isDefault = 1, deleted = 0 RETURNING id, name",
                           {client, appType, name, nxamNow(), nxamNow()}, &rows, &error);
        }
    } else {
        // A named instance given by id must exist already.
        rc = NXDBQuery(tran,
                       "UPDATE APP_InstanceName SET deleted = 0 WHERE id = ? AND clientId = ? AND appTypeId = ? "
                       "RETURNING id, name",
                       {ll(m_info.instanceId), client, appType}, &rows, &error);
        if (rc == NXDB_NO_ROW)
            return fail(rc, "Client " + std::to_string(m_info.clientId) + " has no instance " +
                                std::to_string(m_info.instanceId) + " of application type " +
                                std::to_string(m_info.appTypeId));
    }
    if (rc != NXDB_OK)
        return fail(rc, error);
    m_info.instanceId = static_cast<unsigned long>(rows[0][0].i);
    m_info.instanceName = rows[0][1].s;
    // From here on the instance is known by its real id, also when it was first given by name or
    // as the default.
    m_byInstanceName = false;
    return 0;
}

// Second step of createApplicationId; it needs the real instance id that findOrCreateInstance has
// stored. An existing set of that name is taken over, with its deleted mark cleared and its
// isDefault value unchanged.
int ApplicationId::findOrCreateBackupSet(DBtran* tran)
{
    // The default mark is computed inside the insert. In an instance without a default, a first
    // ordinary set gets 1 and a second one gets 0, while a set named IndexingBackupSetName gets 0
    // even when it comes first.
    NXDBRows rows;
    std::string error;
    // The first backup set of an instance other than the indexing one is the
    // instance's default.
    int rc = NXDBQuery(tran,
                       "INSERT INTO APP_BackupSetName (instanceId, name, isDefault, created, modified) "
                       "VALUES (?, ?, ? <> ? AND NOT EXISTS (SELECT 1 FROM APP_BackupSetName WHERE instanceId = ? "
                       "AND isDefault = 1), ?, ?) ON CONFLICT (instanceId, name) DO UPDATE SET deleted = 0 "
                       "RETURNING id",
                       {ll(m_info.instanceId), m_info.backupSetName, m_info.backupSetName, IndexingBackupSetName,
                        ll(m_info.instanceId), nxamNow(), nxamNow()},
                       &rows, &error);
    if (rc != NXDB_OK)
        return fail(rc, error);
    m_info.backupSetId = static_cast<unsigned long>(rows[0][0].i);
    return 0;
}

// Last step of createApplicationId; it needs the backup set's id. Unlike the two steps before, it
// selects first, because the caller must learn whether a live subclient was already there.
int ApplicationId::findOrCreateSubclient(DBtran* tran, bool& existed)
{
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, "SELECT id, deleted FROM APP_Subclient WHERE backupSetId = ? AND name = ?",
                       {ll(m_info.backupSetId), m_info.subclientName}, &rows, &error);
    if (rc == NXDB_OK) {
        m_info.subclientId = static_cast<unsigned long>(rows[0][0].i);
        // A deleted subclient does not count as existing. With deleted = 1 the row is revived
        // below and createApplicationId reports a successful creation.
        existed = rows[0][1].i == 0;
        if (existed)
            return 0;
        // Reviving the row keeps its id and its other columns, apart from the modification time.
        rc = NXDBQuery(tran, "UPDATE APP_Subclient SET deleted = 0, modified = ? WHERE id = ?",
                       {nxamNow(), ll(m_info.subclientId)}, nullptr, &error);
        return rc == NXDB_OK ? 0 : fail(rc, error);
    }
    if (rc != NXDB_NO_ROW)
        return fail(rc, error);
    existed = false;
    rows.clear();
    // The first subclient of a backup set other than the indexing one is the
    // backup set's default.
    rc = NXDBQuery(tran,
                   "INSERT INTO APP_Subclient (backupSetId, name, isDefault, created, modified) "
                   "VALUES (?, ?, ? <> ? AND NOT EXISTS (SELECT 1 FROM APP_Subclient WHERE backupSetId = ? AND "
                   "isDefault = 1), ?, ?) RETURNING id",
                   {ll(m_info.backupSetId), m_info.subclientName, m_info.subclientName, IndexingSubclientName,
                    ll(m_info.backupSetId), nxamNow(), nxamNow()},
                   &rows, &error);
    if (rc != NXDB_OK)
        return fail(rc, error);
    m_info.subclientId = static_cast<unsigned long>(rows[0][0].i);
    return 0;
}

// Creates whatever is missing of the instance, backup set and subclient. NX_APPID_EXISTS is
// returned when a live subclient was already there; the object is resolved in that case too, so
// callers should tell this code from real failures.
int ApplicationId::createApplicationId(DBtran* tran)
{
    // A subclient's id alone does not say under which names to create it, so this form can only be
    // looked up. Finding it means that it exists; otherwise the lookup's error is passed on.
    if (m_bySubclient) {
        int rc = getApplicationId(tran);
        return rc == 0 ? fail(NX_APPID_EXISTS, "The application id exists") : rc;
    }
    if (int rc = NxFaultInjection::check(NXAM_OP_APPLICATION_ID))
        return fail(rc, "injected failure");
    bool existed = false;
    // The order is fixed: a backup set row needs the instance's id, and a subclient row needs the
    // backup set's id.
    int rc = findOrCreateInstance(tran);
    if (rc == 0)
        rc = findOrCreateBackupSet(tran);
    if (rc == 0)
        rc = findOrCreateSubclient(tran, existed);
    if (rc != 0)
        return rc;
    // Set before the existence check, so that getAppId and the object getters work after
    // NX_APPID_EXISTS without another lookup.
    m_resolved = true;
    return existed ? fail(NX_APPID_EXISTS, "The application id exists") : 0;
}

// Builds the object on first use, resolving the id if needed, and returns the same one afterwards.
// This object keeps ownership, so callers must not delete the pointer or use it after the
// ApplicationId is gone. Null means that the id could not be resolved.
Instance* ApplicationId::getInstance(DBtran* tran)
{
    if (!m_instance) {
        if (!m_resolved && getApplicationId(tran))
            return nullptr;
        m_instance = std::make_unique<Instance>(m_info.instanceId);
    }
    return m_instance.get();
}

// Works like getInstance, with the backup set's id. Once built, the object is kept even if
// getApplicationId is called again.
BackupSet* ApplicationId::getBackupSet(DBtran* tran)
{
    if (!m_backupSet) {
        if (!m_resolved && getApplicationId(tran))
            return nullptr;
        m_backupSet = std::make_unique<BackupSet>(m_info.backupSetId);
    }
    return m_backupSet.get();
}

// The same pattern for the subclient. The storage policy methods below depend on this object:
// reading goes through it, and writing refreshes it if it has been built.
Subclient* ApplicationId::getSubclient(DBtran* tran)
{
    if (!m_subclient) {
        if (!m_resolved && getApplicationId(tran))
            return nullptr;
        m_subclient = std::make_unique<Subclient>(m_info.subclientId);
    }
    return m_subclient.get();
}

// Differs from getIndexArchiveGroup only in the Subclient method it hands to the shared
// getArchiveGroup.
int ApplicationId::getDataArchiveGroup(unsigned long& policyId, DBtran* tran)
{
    return getArchiveGroup(&Subclient::getDataArchiveGroup, policyId, tran);
}

int ApplicationId::getIndexArchiveGroup(unsigned long& policyId, DBtran* tran)
{
    return getArchiveGroup(&Subclient::getIndexArchiveGroup, policyId, tran);
}

// Calls the given Subclient method after a fresh lookup. `policyId` is meaningful only when 0 is
// returned.
int ApplicationId::getArchiveGroup(int (Subclient::*getter)(unsigned long&, DBtran*), unsigned long& policyId,
                                   DBtran* tran)
{
    Subclient* subclient = getSubclient(tran);
    if (!subclient)
        return m_lastError;
    // Read afresh: the policy may have been set through another object.
    int rc = subclient->lookup(tran);
    if (rc == 0)
        rc = (subclient->*getter)(policyId, tran);
    // The failure came from the subclient object, so its own text for the code is recorded as this
    // object's error.
    return rc == 0 ? 0 : fail(rc, subclient->getErrorString(rc));
}

// Shared by the two setters. The column name becomes part of the SQL text because a name cannot be
// bound as a value, so it must be a constant from the code, as both callers pass, and never
// outside input.
int ApplicationId::setArchiveGroup(const char* column, unsigned long policyId, DBtran* tran, int& status)
{
    if (!m_resolved)
        if (int rc = getApplicationId(tran))
            return rc;
    if (int rc = NxFaultInjection::check(NXAM_OP_APPLICATION_ID))
        return fail(rc, "injected failure");
    NXDBRows rows;
    std::string error;
    // The policy must exist and not be deleted before the subclient is pointed at it. The same row
    // tells whether its auxiliary copy is behind.
    int rc = NXDBQuery(tran, "SELECT auxCopyBehind FROM APP_ArchGroup WHERE id = ? AND deleted = 0", {ll(policyId)},
                       &rows, &error);
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No storage policy " + std::to_string(policyId));
    if (rc != NXDB_OK)
        return fail(rc, error);
    const bool behind = rows[0][0].i != 0;
    rc = NXDBQuery(tran, "UPDATE APP_Subclient SET " + std::string(column) + " = ?, modified = ? WHERE id = ?",
                   {ll(policyId), nxamNow(), ll(m_info.subclientId)}, nullptr, &error);
    // No row at this point means that the subclient has gone since its id was resolved, so the
    // message names the subclient and not the policy.
    if (rc != NXDB_OK)
        return fail(rc, rc == NXDB_NO_ROW ? "No application id " + std::to_string(m_info.subclientId) : error);
    // A copy that is behind does not stop the change: the policy is stored, 0 is returned and only
    // `status` tells the caller. On a failure `status` is not written.
    status = behind ? NX_ARCHGROUP_AUX_COPY_BEHIND : 0;
    // The subclient object answers from the row as written.
    if (m_subclient)
        m_subclient->lookup(tran);
    return 0;
}

// The unnamed pointer argument is ignored. Resolving, checking the policy and writing all happen
// in setArchiveGroup.
int ApplicationId::setDataArchiveGroup(unsigned long policyId, DBtran* tran, void*, int& status)
{
    return setArchiveGroup("dataArchGroupId", policyId, tran, status);
}

int ApplicationId::setIndexArchiveGroup(unsigned long policyId, DBtran* tran, void*, int& status)
{
    return setArchiveGroup("indexArchGroupId", policyId, tran, status);
}
