#pragma once
// The instances, backup sets and subclients of the agents configured on
// clients (tables APP_InstanceName, APP_BackupSetName, APP_Subclient), each
// object made per use by its own id.
//
// Every call takes the caller's transaction last and never ends it. Results:
// 0 success, 100 no such row, anything else an error code whose text
// getErrorString gives. Getters read the row on first use (lookup) and then
// answer from it as last read or written. Setters are kept by the object and
// take effect only at update, which writes them together and reads the row
// again; an object that is dropped without update writes nothing.
//
// A password is taken and handed out in its stored, encrypted form only; an
// update that would write any other text fails (NX_APPMODEL_E_SCRAMBLE).
#include <list>
#include <string>
#include <utility>

#include "platform/appmodel/NXAppRow.h"

class DBtran;

// Named operations for the fault-injection hook: every database call of the
// class asks under its class's name.
#define NXAM_OP_INSTANCE "Instance"
#define NXAM_OP_BACKUP_SET "BackupSet"
#define NXAM_OP_SUBCLIENT "Subclient"
#define NXAM_OP_SUBCLIENT_CONF "SubclientConf"
#define NXAM_OP_INSTANCE_BY_NAME "InstanceByName"

// Stored names of the subclient marks of the collaboration-server and
// mail-database agents.
#define NX_SUBCLIENT_PROP_SPDB "SharePoint Database Subclient"
#define NX_SUBCLIENT_PROP_TRANLOG "Transaction Log Subclient"

// Kinds of the paths of a subclient's backup content.
// Kinds of a subclient's content rows: paths (content, filter, exception to a
// filter) and SharePoint item entries (an item's description, not a path).
enum NXBackupContentKind {
    NX_CONTENT_FILE = 1,
    NX_CONTENT_FILTER = 2,
    NX_CONTENT_EXCEPTION = 3,
    NX_CONTENT_SHAREPOINT_ITEM = 21
};

class Instance {
public:
    explicit Instance(unsigned long instanceId);

    int lookup(DBtran* tran) { return m_row.lookup(tran); }
    int update(DBtran* tran) { return m_row.update(tran); }

    unsigned long getInstanceId() const { return static_cast<unsigned long>(m_row.id()); }
    int getInstanceName(std::string& name, DBtran* tran) { return m_row.getText("name", name, tran); }
    int getClientId(unsigned long& id, DBtran* tran) { return number(id, "clientId", tran); }
    int isDefault(bool& value, DBtran* tran) { return m_row.getFlag("isDefault", value, tran); }
    int isDeleted(bool& value, DBtran* tran) { return m_row.getFlag("deleted", value, tran); }
    int getServerName(std::string& name, DBtran* tran) { return m_row.getText("serverName", name, tran); }
    int getUserName(std::string& name, DBtran* tran) { return m_row.getText("userName", name, tran); }
    // The stored (encrypted) form, as it was set.
    int getPassword(std::string& stored, DBtran* tran) { return m_row.getText("password", stored, tran); }
    // The mail profile and mailbox of an Exchange mailbox agent's instance.
    int getProfileName(std::string& name, DBtran* tran) { return m_row.getText("profileName", name, tran); }
    int getMailboxName(std::string& name, DBtran* tran) { return m_row.getText("mailboxName", name, tran); }

    void setDummy(bool value) { m_row.set("dummy", value ? 1 : 0); }
    void setServerName(const std::string& name) { m_row.set("serverName", name); }
    void setUserName(const std::string& name) { m_row.set("userName", name); }
    // Takes the stored (encrypted) form; update refuses any other text.
    void setPassword(const std::string& stored) { m_row.set("password", stored); }

    const char* getErrorString(int code) { return m_row.error().text(code); }

protected:
    int number(unsigned long& out, const char* column, DBtran* tran);
    NXAppRow m_row;
};

// The account interface of the instances of the Exchange agents: its
// setters write at once (each is an update of the instance).
class MsExchangeMBoxInstance : public Instance {
public:
    explicit MsExchangeMBoxInstance(unsigned long instanceId) : Instance(instanceId) {}

    using Instance::setServerName;
    using Instance::setUserName;
    int setServerName(const std::string& name, DBtran* tran)
    {
        Instance::setServerName(name);
        return update(tran);
    }
    int setUserName(const std::string& name, DBtran* tran)
    {
        Instance::setUserName(name);
        return update(tran);
    }
    int setProfileName(const std::string& name, DBtran* tran)
    {
        m_row.set("profileName", name);
        return update(tran);
    }
    int setMailboxName(const std::string& name, DBtran* tran)
    {
        m_row.set("mailboxName", name);
        return update(tran);
    }
    // The stored (encrypted) form; any other text is refused.
    int setUserPassword(const std::string& stored, DBtran* tran)
    {
        setPassword(stored);
        return update(tran);
    }
    int getUserPassword(std::string& stored, DBtran* tran) { return getPassword(stored, tran); }
};

// The Exchange database agent's instance.
class MsExchangeDbInstance : public MsExchangeMBoxInstance {
public:
    explicit MsExchangeDbInstance(unsigned long instanceId) : MsExchangeMBoxInstance(instanceId) {}
};

// An instance of the DB2 agent: its default storage policies for data, index
// and command-line backups (1: none), and the ones it had when its agent was
// deleted (0: none kept). The setters write at once; the policy must exist.
class DB2Instance : public Instance {
public:
    explicit DB2Instance(unsigned long instanceId) : Instance(instanceId) {}

    int getDefaultDataSP(unsigned long& id, DBtran* tran) { return number(id, "defaultDataSP", tran); }
    int getDefaultIndexSP(unsigned long& id, DBtran* tran) { return number(id, "defaultIndexSP", tran); }
    int getDefaultCommandLineSP(unsigned long& id, DBtran* tran) { return number(id, "defaultCommandLineSP", tran); }
    int getDefaultDataSPLast(unsigned long& id, DBtran* tran) { return number(id, "defaultDataSPLast", tran); }
    int getDefaultIndexSPLast(unsigned long& id, DBtran* tran) { return number(id, "defaultIndexSPLast", tran); }
    int getDefaultCommandLineSPLast(unsigned long& id, DBtran* tran)
    {
        return number(id, "defaultCommandLineSPLast", tran);
    }
    int setDefaultDataSP(unsigned long id, DBtran* tran) { return setPolicy("defaultDataSP", id, tran); }
    int setDefaultIndexSP(unsigned long id, DBtran* tran) { return setPolicy("defaultIndexSP", id, tran); }
    int setDefaultCommandLineSP(unsigned long id, DBtran* tran) { return setPolicy("defaultCommandLineSP", id, tran); }

private:
    int setPolicy(const char* column, unsigned long id, DBtran* tran);
};

// Result of a writer of a secret (InstanceTypeSRMAgent, an instance's
// password, the agents' and clients' secret properties) given a text that is
// not a stored form decrypting under the domain key (no key loaded, plain
// text, a stored text of another key): nothing is written.
inline constexpr int NX_APPMODEL_E_SCRAMBLE = 0x80002;

// The instance of a resource-management agent: its properties text (for the
// Exchange agent, the web-server credentials). The text is a secret: it is
// taken, kept and handed out only in its stored form under the domain key.
// An empty text is kept as empty.
class InstanceTypeSRMAgent : public Instance {
public:
    explicit InstanceTypeSRMAgent(unsigned long instanceId) : Instance(instanceId) {}

    // Writes the stored form at once: 0, NX_APPMODEL_E_SCRAMBLE for a text
    // that is not a stored form decrypting here, or the update's code.
    int setXMLpropsScrambled(const std::string& stored, DBtran* tran);
    // The stored form ("" when none was stored): 0, 100 without the
    // instance, NX_APPMODEL_E_SCRAMBLE when the kept text does not decrypt,
    // or an error code.
    int getXMLpropsScrambled(std::string& stored, DBtran* tran);
};

class BackupSet {
public:
    explicit BackupSet(unsigned long backupSetId);

    int lookup(DBtran* tran) { return m_row.lookup(tran); }
    int update(DBtran* tran) { return m_row.update(tran); }

    unsigned long getBackupSetId() const { return static_cast<unsigned long>(m_row.id()); }
    int getBackupSetName(std::string& name, DBtran* tran) { return m_row.getText("name", name, tran); }
    int getInstanceId(unsigned long& id, DBtran* tran) { return number(id, "instanceId", tran); }
    int isDefault(bool& value, DBtran* tran) { return m_row.getFlag("isDefault", value, tran); }
    int isDeleted(bool& value, DBtran* tran) { return m_row.getFlag("deleted", value, tran); }
    int getUseArchiveBit(bool& value, DBtran* tran) { return m_row.getFlag("useArchiveBit", value, tran); }
    int getSubclientPolicyId(unsigned long& id, DBtran* tran) { return number(id, "subclientPolicyId", tran); }

    void setDummy(bool value) { m_row.set("dummy", value ? 1 : 0); }
    void setHidden(bool value) { m_row.set("hidden", value ? 1 : 0); }
    // Kept until update, like every setter of the class; the transaction is
    // the caller's and is not used here.
    int setUseArchiveBit(bool value, DBtran*)
    {
        m_row.set("useArchiveBit", value ? 1 : 0);
        return 0;
    }
    void setSubclientPolicyId(unsigned long id) { m_row.set("subclientPolicyId", static_cast<long long>(id)); }
    // The backup set of a collaboration-server agent's databases; kept until
    // update.
    void setSPDB(bool value) { m_row.set("spdb", value ? 1 : 0); }

    const char* getErrorString(int code) { return m_row.error().text(code); }

protected:
    int number(unsigned long& out, const char* column, DBtran* tran);
    NXAppRow m_row;
};

// Bit of the replication option flags that marks a backup set of the
// Hubnode's replication agent as a replication policy.
inline constexpr unsigned long NX_REPLICATION_POLICY_FLAG = 0x20000;

// A backup set of a file-replication agent: its replication options.
class FileReplicationBackupSet : public BackupSet {
public:
    explicit FileReplicationBackupSet(unsigned long backupSetId) : BackupSet(backupSetId) {}
    int getReplicationOptionFlags(unsigned long& flags, DBtran* tran)
    {
        return number(flags, "replicationOptionFlags", tran);
    }
};

// One property of a property list: its type (of a subclient's property, 0
// for the named settings; of a client's, its kind, NXApplPropertyKind), its
// name and its stored value.
class ApplProperty {
public:
    ApplProperty(int type, std::string name, std::string value)
        : m_type(type), m_name(std::move(name)), m_value(std::move(value))
    {
    }
    int getType() const { return m_type; }
    const std::string& getName() const { return m_name; }
    const std::string& getValue() const { return m_value; }

private:
    int m_type;
    std::string m_name;
    std::string m_value;
};
using PropertiesList = std::list<ApplProperty>;

// A list of paths to add to a subclient's backup content.
class BackupContent {
public:
    void addToContent(const std::string& path) { m_paths.push_back(path); }
    const std::list<std::string>& paths() const { return m_paths; }
    bool empty() const { return m_paths.empty(); }

private:
    std::list<std::string> m_paths;
};

// The backup-content part of a subclient (table APP_SubclientContent). Its
// writes take effect at once.
class ApplBackupContent {
public:
    // Adds the paths as content (kind 1); a path already there stays once.
    // `result`, when given, receives the number of paths added.
    int addToFiles(const BackupContent& content, DBtran* tran, int* result);
    // The same for content of another kind (an item entry of kind 21).
    int addToFiles(NXBackupContentKind kind, const BackupContent& content, DBtran* tran, int* result);
    // The paths of one kind, in the order they were added.
    int getPaths(NXBackupContentKind kind, std::list<std::string>& paths, DBtran* tran);

protected:
    ApplBackupContent(unsigned long subclientId, const char* faultOperation);
    int addPaths(NXBackupContentKind kind, const BackupContent& content, DBtran* tran, int* result);
    int removePaths(NXBackupContentKind kind, const BackupContent& content, DBtran* tran);

    NXAppRow m_row;
};

// clang-format off
// Further settings of a subclient kept as properties (APP_SubclientProp):
// type, getter, setter, stored name (a W line has no getter: the setting is
// only written). Kept until update like the columns.
#define NX_SUBCLIENT_PROPERTIES(P, W) \
    P(int,  getMaxNumberOfStreams,            setMaxNumberOfStreams,            "Max Number Of Streams") \
    W(int,                                    setMaxNumberOfStreamsForSnapBkup, "Max Number Of Streams For Snap Backup") \
    W(bool,                                   setUseMultipleStreamsWithinDrive, "Use Multiple Streams Within Drive") \
    W(int,                                    setItemPastExpiryDays,            "Item Past Expiry Days") \
    W(bool,                                   setUseVSSEnabled,                 "Use VSS") \
    W(int,                                    setVSSOptions,                    "VSS Options") \
    W(bool,                                   setCollectACLs,                   "Collect ACLs") \
    W(bool,                                   setUseShadowCopy,                 "Use Shadow Copy") \
    W(int,                                    setSnapEngineType,                "Snap Engine Type")
// clang-format on

class Subclient : public ApplBackupContent {
public:
    explicit Subclient(unsigned long subclientId);

    int lookup(DBtran* tran) { return m_row.lookup(tran); }
    int update(DBtran* tran) { return m_row.update(tran, "APP_SubclientProp", "subclientId"); }

    unsigned long getSubclientId() const { return static_cast<unsigned long>(m_row.id()); }
    int getSubclientName(std::string& name, DBtran* tran) { return m_row.getText("name", name, tran); }
    int getBackupSetId(unsigned long& id, DBtran* tran) { return number(id, "backupSetId", tran); }
    int isDefault(bool& value, DBtran* tran) { return m_row.getFlag("isDefault", value, tran); }
    int isDefaultSubclient(bool& value, DBtran* tran) { return isDefault(value, tran); }
    int isDummy(bool& value, DBtran* tran) { return m_row.getFlag("dummy", value, tran); }
    int isHidden(bool& value, DBtran* tran) { return m_row.getFlag("hidden", value, tran); }
    int isDeleted(bool& value, DBtran* tran) { return m_row.getFlag("deleted", value, tran); }
    // Every property of the subclient (APP_SubclientProp), named settings
    // and typed entries alike, in the order they were written; `list` is
    // replaced. An empty list is a success.
    int getProperties(PropertiesList& list, DBtran* tran);
    // The indexing subclient is the one whose backups are erased.
    int isEraseBackupSubclient(bool& value, DBtran* tran) { return m_row.getFlag("eraseBackup", value, tran); }
    int getDataArchiveGroup(unsigned long& id, DBtran* tran) { return number(id, "dataArchGroupId", tran); }
    int getIndexArchiveGroup(unsigned long& id, DBtran* tran) { return number(id, "indexArchGroupId", tran); }
    // The storage policies the subclient had when its agent was deleted.
    int getOldDataArchiveGroup(unsigned long& id, DBtran* tran) { return number(id, "oldDataArchGroupId", tran); }
    int getOldLogArchiveGroup(unsigned long& id, DBtran* tran) { return number(id, "oldIndexArchGroupId", tran); }
    int getUseHNSettingForGlobalFilters(bool& value, DBtran* tran)
    {
        return m_row.getFlag("useHNGlobalFilters", value, tran);
    }
    int getBackupLevel(int& level, DBtran* tran);
    // The subclient policy of the subclient's backup set (0: none).
    int getSubclientPolicyId(unsigned long& id, DBtran* tran);

    void setDummy(bool value) { m_row.set("dummy", value ? 1 : 0); }
    void setHidden(bool value) { m_row.set("hidden", value ? 1 : 0); }
    void setEraseBackupSubclient(bool value) { m_row.set("eraseBackup", value ? 1 : 0); }
    void setBackupLevel(int level) { m_row.set("backupLevel", level); }
    // The setters below keep the call shapes of their callers; like every
    // setter of the class they take effect at update and the transaction is
    // not used here.
    int setFastContentIndexId(unsigned long id, DBtran*)
    {
        m_row.set("fastContentIndexId", static_cast<long long>(id));
        return 0;
    }
    int setUseGlobalFilters(bool value, DBtran*)
    {
        m_row.set("useGlobalFilters", value ? 1 : 0);
        return 0;
    }
    int setUseHNSettingForGlobalFilters(bool value, DBtran*)
    {
        m_row.set("useHNGlobalFilters", value ? 1 : 0);
        return 0;
    }
    // The subclient of a collaboration-server agent's databases, and the
    // transaction-log subclient of the mail-database agent: named settings,
    // kept until update like the columns.
    void setSPDB(bool value) { m_row.setProperty(NX_SUBCLIENT_PROP_SPDB, value ? "1" : "0"); }
    void setTranLogSubclient(bool value) { m_row.setProperty(NX_SUBCLIENT_PROP_TRANLOG, value ? "1" : "0"); }

    // Forgets the time of the last backup (the next backup starts afresh).
    int removeBackupTime(int, DBtran*)
    {
        m_row.set("lastBackupTime", 0LL);
        return 0;
    }

#define NX_SUBCLIENT_PROPERTY_SETTER(type, setter, name)                                                               \
    void setter(type value)                                                                                            \
    {                                                                                                                  \
        m_row.setProperty(name, std::to_string(static_cast<long long>(value)));                                        \
    }
#define NX_SUBCLIENT_PROPERTY_CALLS(type, getter, setter, name)                                                        \
    int getter(type& value, DBtran* tran)                                                                              \
    {                                                                                                                  \
        return getProperty(name, value, tran);                                                                         \
    }                                                                                                                  \
    NX_SUBCLIENT_PROPERTY_SETTER(type, setter, name)
    NX_SUBCLIENT_PROPERTIES(NX_SUBCLIENT_PROPERTY_CALLS, NX_SUBCLIENT_PROPERTY_SETTER)
#undef NX_SUBCLIENT_PROPERTY_CALLS
#undef NX_SUBCLIENT_PROPERTY_SETTER

    const char* getErrorString(int code)
    {
        return m_row.error().text(code);
    }

private:
    int number(unsigned long& out, const char* column, DBtran* tran);
    // A property as a number: 0 and the value, NX_APPMODEL_NOT_SET when the
    // subclient has no such setting (the value is left as it was).
    template <class T>
    int getProperty(const char* name, T& value, DBtran* tran)
    {
        long long number = 0;
        int rc = getNumberProperty(name, number, tran);
        if (rc == 0)
            value = static_cast<T>(number);
        return rc;
    }
    int getNumberProperty(const char* name, long long& value, DBtran* tran);
};

// A subclient of an Exchange agent: its backup level is written at once.
// The flag is accepted for the callers and not used.
class MsExchangeSubclient : public Subclient {
public:
    MsExchangeSubclient(unsigned long subclientId, bool) : Subclient(subclientId) {}

    using Subclient::setBackupLevel;
    int setBackupLevel(int level, DBtran* tran)
    {
        Subclient::setBackupLevel(level);
        return update(tran);
    }
};

// A subclient of the Exchange mailbox archiver: the message classes it
// archives (table APP_ExchArchiverRule), written at once.
class MsXchgArchiverSubclient : public Subclient {
public:
    explicit MsXchgArchiverSubclient(unsigned long subclientId) : Subclient(subclientId) {}

    // Replaces the rules with `messageClasses`, in their order: 0, or the
    // database's code (the rules are then as before within the caller's
    // transaction only if it is rolled back).
    int setArchiverRules(const std::list<std::string>& messageClasses, DBtran* tran);
    // The rules in their order (empty when none).
    int getArchiverRules(std::list<std::string>& messageClasses, DBtran* tran);
};

// Settings of a subclient's configuration that take effect at once: its
// filters and the edition defaults.
class SubclientConf : public ApplBackupContent {
public:
    explicit SubclientConf(unsigned long subclientId);

    // Operation 1 adds the paths of `add` to the filters and removes those of
    // `remove`; any other operation is refused (NXDB_E_MISUSE).
    int updateFilters(int operation, const BackupContent& add, const BackupContent& remove, DBtran* tran);
    int getFilters(std::list<std::string>& paths, DBtran* tran) { return getPaths(NX_CONTENT_FILTER, paths, tran); }
    // The branded edition's image-archiving defaults: archiving on, system
    // state not backed up.
    int setImageArchivingOEMDefaultsFromKEL(DBtran* tran);
    // The advanced file system's retention defaults: deleted items are kept
    // NX_ADVANCED_FS_DELETED_ITEM_DAYS days and NX_ADVANCED_FS_OLDER_VERSIONS
    // older versions of a file are kept.
    int setAdvancedFSDefaultsFromKEL(DBtran* tran);

    const char* getErrorString(int code) { return m_row.error().text(code); }

protected:
    int setProperty(const char* name, const std::string& value, DBtran* tran);
    int getProperty(const char* name, std::string& value, DBtran* tran);
};

// The Windows file-system settings of a subclient's configuration; writes
// take effect at once.
class Win2KFsSubclientConfiguration : public SubclientConf {
public:
    explicit Win2KFsSubclientConfiguration(unsigned long subclientId) : SubclientConf(subclientId) {}

    int setSystemState(bool backup, DBtran* tran);
    // NX_APPMODEL_NOT_SET when never set.
    int getSystemState(bool& backup, DBtran* tran);
    // Whether the subclient archives (a turbo subclient): its archiving
    // setting is on. A setting never written reads as off.
    int isTurboSubclient(bool& turbo, DBtran* tran);
};

// Stored names of the configuration settings.
#define NX_SUBCLIENT_PROP_SYSTEM_STATE "Backup System State"
#define NX_SUBCLIENT_PROP_ARCHIVING "Archiving Enabled"
#define NX_SUBCLIENT_PROP_DELETED_ITEM_RETENTION "Deleted Item Retention Days"
#define NX_SUBCLIENT_PROP_OLDER_VERSIONS "Older Versions Retained"
inline constexpr int NX_ADVANCED_FS_DELETED_ITEM_DAYS = 30;
inline constexpr int NX_ADVANCED_FS_OLDER_VERSIONS = 3;

class InstanceByName {
public:
    // The id of the live instance of that name of an agent; 100 when none.
    static int getInstanceId(unsigned long clientId, unsigned long appTypeId, const std::string& name,
                             unsigned long* instanceId, DBtran* tran);
};
