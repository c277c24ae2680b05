#pragma once
// The agent of one application type configured on one client (a row of
// APP_STXName), made per use by client id and application type id. Every
// call takes the caller's transaction last and never ends it. Results: 0
// success, 100 no such agent, anything else an error code whose text
// getErrorString gives.
//
// The row's marks (deleted, auto-discovered; bits of its status) are kept by
// the setters and written by update. deleteAll, undelete and remove act on
// the agent's instances, backup sets and subclients at once:
// - deleteAll marks the live ones deleted together with the agent and keeps
//   each subclient's storage policies as its old ones (a re-added agent can
//   restore them); the rows stay;
// - undelete brings back exactly the rows that deleteAll marked, so rows
//   deleted on their own stay deleted;
// - remove deletes the agent's row and all rows under it.
// The agent's named properties (APP_AgentProp) are written at once, as those
// of the agent-specific subclasses.
#include <string>

#include "platform/appmodel/NXAppRow.h"

class DBtran;

// Named operation for the fault-injection hook (every database call).
#define NXAM_OP_APPLICATION_TYPE "NXApplicationType"

// Bits of APP_STXName.status.
inline constexpr long long NX_AGENT_STATUS_DELETED = 0x1;
inline constexpr long long NX_AGENT_STATUS_AUTO_DISCOVERED = 0x2;
// The agent was configured as a pseudo agent, before its package was
// installed on the client.
inline constexpr long long NX_AGENT_STATUS_PSEUDO_CONFIGURED = 0x4;

// Which instances of an agent a tree operation reaches.
enum class NXAgentScope { All, DefaultInstance, NonDefaultInstances };

// Tree operations over the instances of (client, application type) and the
// backup sets and subclients under them. 0 when a row was changed, 100 when
// none was, or an error code (text in `error`).
int nxamSoftDeleteTree(DBtran* tran, unsigned long clientId, unsigned long appTypeId, NXAgentScope scope,
                       std::string& error);
int nxamUndeleteTree(DBtran* tran, unsigned long clientId, unsigned long appTypeId, std::string& error);
int nxamRemoveTree(DBtran* tran, unsigned long clientId, unsigned long appTypeId, std::string& error);

class NXApplicationType {
public:
    NXApplicationType(unsigned long clientId, unsigned long appTypeId);
    virtual ~NXApplicationType() = default;

    // Reads the agent's row (also a deleted one): 0, or 100 when the client
    // has no agent of this type.
    int lookup(DBtran* tran);
    // Adds the agent's row; an error when the client has one already.
    int create(DBtran* tran);
    // Writes the kept marks.
    int update(DBtran* tran);

    // The row's id (its component name id); valid after lookup or create.
    unsigned long getId() const { return static_cast<unsigned long>(m_row.id()); }
    unsigned long getClientId() const { return m_clientId; }
    int getStatus(long long& status, DBtran* tran);
    int isDeleted(bool& deleted, DBtran* tran) { return mark(NX_AGENT_STATUS_DELETED, deleted, tran); }

    // Kept until update.
    int setDeleted(DBtran* tran) { return setMark(NX_AGENT_STATUS_DELETED, true, tran); }
    int setUnDeleted(DBtran* tran) { return setMark(NX_AGENT_STATUS_DELETED, false, tran); }
    int setAutoDiscovered(DBtran* tran) { return setMark(NX_AGENT_STATUS_AUTO_DISCOVERED, true, tran); }
    int setUnAutoDiscovered(DBtran* tran) { return setMark(NX_AGENT_STATUS_AUTO_DISCOVERED, false, tran); }
    // Clears the pseudo mark at once (with the marks kept so far); 100 when
    // the client has no such agent.
    int unsetPseudoAppTypeConfigured(DBtran* tran);

    // At once, see above. Every mode of deleteAll marks the rows deleted;
    // 100 from deleteAll and undelete means there was nothing to change.
    int deleteAll(DBtran* tran, int mode);
    int undelete(DBtran* tran);
    int remove(DBtran* tran);

    // Whether the agent collects data for storage-resource reports.
    int isSRMdataCollectionEnabled(bool& enabled, DBtran* tran);
    int setSRMdataCollectionEnabled(bool enabled, DBtran* tran);
    // The version number recorded for the agent (property "Version"):
    // NX_APPMODEL_NOT_SET when none was recorded (the value is left as it
    // was), NX_GLOBAL_PARAM_BAD_VALUE when the recorded text is no number.
    int getVersion(unsigned long& version, DBtran* tran);
    // The same version as the agent's recorded version number: an agent
    // without one reads as version 0; setSTXversion records it.
    int getSTXversion(unsigned long& version, DBtran* tran);
    int setSTXversion(unsigned long version, DBtran* tran);

    const char* getErrorString(int code) { return m_row.error().text(code); }

protected:
    // A named property of the agent: 0, NX_APPMODEL_NOT_SET or an error.
    int getProperty(const std::string& name, std::string& value, DBtran* tran);
    int setProperty(const std::string& name, const std::string& value, DBtran* tran);
    int getFlagProperty(const std::string& name, bool& value, DBtran* tran);

    NXAppRow m_row;

private:
    int findRow(DBtran* tran);
    int mark(long long bit, bool& value, DBtran* tran);
    int setMark(long long bit, bool on, DBtran* tran);

    unsigned long m_clientId;
    unsigned long m_appTypeId;
    long long m_pendingStatus = -1; // -1: no mark kept
};

// The file-system agent.
class ApplicationTypeFS : public NXApplicationType {
public:
    ApplicationTypeFS(unsigned long clientId, unsigned long appTypeId) : NXApplicationType(clientId, appTypeId) {}

    // Convert a backup to a full backup when indexing fails.
    int setNewIndexIfFail(bool value, DBtran* tran);
    int getNewIndexIfFail(bool& value, DBtran* tran) { return getFlagProperty(NX_AGENT_PROP_NEW_INDEX, value, tran); }
    // The branded edition's archiving defaults of the agent: archiving on.
    int setImageArchivingOEMDefaultsFromKEL(DBtran* tran);

    static constexpr const char* NX_AGENT_PROP_NEW_INDEX = "Convert To Full On Indexing Failure";
    static constexpr const char* NX_AGENT_PROP_ARCHIVING = "Archiving Enabled";
};

// The directory-service agent: its service account, the user name as
// "domain/user" (or the bare user name) and the password in its stored form.
class ApplicationTypeGranAD : public NXApplicationType {
public:
    ApplicationTypeGranAD(unsigned long clientId, unsigned long appTypeId) : NXApplicationType(clientId, appTypeId) {}

    int setADUserName(const std::string& name, DBtran* tran) { return setProperty(NX_AGENT_PROP_USER, name, tran); }
    int getADUserName(std::string& name, DBtran* tran) { return getProperty(NX_AGENT_PROP_USER, name, tran); }
    int setADUserPassword(const std::string& stored, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_PASSWORD, stored, tran);
    }
    int getADUserPassword(std::string& stored, DBtran* tran)
    {
        return getProperty(NX_AGENT_PROP_PASSWORD, stored, tran);
    }

    static constexpr const char* NX_AGENT_PROP_USER = "Agent Account User";
    static constexpr const char* NX_AGENT_PROP_PASSWORD = "Agent Account Password";
};

// The network file-system agent: its service account (user id, password in
// its stored form). The groupware and directory-tree agents keep theirs the
// same way.
class ApplicationTypeNetwareFS : public NXApplicationType {
public:
    ApplicationTypeNetwareFS(unsigned long clientId, unsigned long appTypeId) : NXApplicationType(clientId, appTypeId)
    {
    }

    int setFsUserId(const std::string& user, DBtran* tran)
    {
        return setProperty(ApplicationTypeGranAD::NX_AGENT_PROP_USER, user, tran);
    }
    int getFsUserId(std::string& user, DBtran* tran)
    {
        return getProperty(ApplicationTypeGranAD::NX_AGENT_PROP_USER, user, tran);
    }
    int setFsUserPassword(const std::string& stored, DBtran* tran)
    {
        return setProperty(ApplicationTypeGranAD::NX_AGENT_PROP_PASSWORD, stored, tran);
    }
    int getFsUserPassword(std::string& stored, DBtran* tran)
    {
        return getProperty(ApplicationTypeGranAD::NX_AGENT_PROP_PASSWORD, stored, tran);
    }
};

class ApplicationTypeGroupwise : public ApplicationTypeNetwareFS {
public:
    using ApplicationTypeNetwareFS::ApplicationTypeNetwareFS;
};

// The directory-tree agent: the account of the network file-system agent and
// the name of its directory tree.
class ApplicationTypeNDS : public ApplicationTypeNetwareFS {
public:
    using ApplicationTypeNetwareFS::ApplicationTypeNetwareFS;

    int setTreeName(const std::string& tree, DBtran* tran) { return setProperty(NX_AGENT_PROP_TREE, tree, tran); }
    int getTreeName(std::string& tree, DBtran* tran) { return getProperty(NX_AGENT_PROP_TREE, tree, tran); }

    static constexpr const char* NX_AGENT_PROP_TREE = "Directory Tree";
};

// The SQL Server agent: whether it discovers the server's instances itself,
// and the SQL account it uses when it does not take the global setting
// (override on, Windows authentication off, the user name, the password in
// its stored form).
class ApplicationTypeMSSQL : public NXApplicationType {
public:
    ApplicationTypeMSSQL(unsigned long clientId, unsigned long appTypeId) : NXApplicationType(clientId, appTypeId) {}

    int setAutoDiscoverSQLInstances(bool value, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_AUTO_DISCOVER, value ? "1" : "0", tran);
    }
    int getAutoDiscoverSQLInstances(bool& value, DBtran* tran)
    {
        return getFlagProperty(NX_AGENT_PROP_AUTO_DISCOVER, value, tran);
    }
    int setMSSQLOverrideGlobalAuth(bool value, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_OVERRIDE_AUTH, value ? "1" : "0", tran);
    }
    int setMSSQLUseWindowsAuth(bool value, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_WINDOWS_AUTH, value ? "1" : "0", tran);
    }
    int setMSSQLUserName(const std::string& name, DBtran* tran) { return setProperty(NX_AGENT_PROP_USER, name, tran); }
    int setMSSQLUserPassword(const std::string& stored, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_PASSWORD, stored, tran);
    }

    static constexpr const char* NX_AGENT_PROP_AUTO_DISCOVER = "Auto Discover SQL Instances";
    static constexpr const char* NX_AGENT_PROP_OVERRIDE_AUTH = "Override Global Authentication";
    static constexpr const char* NX_AGENT_PROP_WINDOWS_AUTH = "Use Windows Authentication";
    static constexpr const char* NX_AGENT_PROP_USER = "SQL User Name";
    static constexpr const char* NX_AGENT_PROP_PASSWORD = "SQL User Password";
};

// The collaboration-server document agent: the account of the remote SQL
// server that holds the collaboration server's databases ("domain/user" or
// the bare user, the password in its stored form).
class ApplicationTypeSharePointV2Doc : public NXApplicationType {
public:
    ApplicationTypeSharePointV2Doc(unsigned long clientId, unsigned long appTypeId)
        : NXApplicationType(clientId, appTypeId)
    {
    }

    int setRemoteSQLSrvUserName(const std::string& name, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_USER, name, tran);
    }
    int getRemoteSQLSrvUserName(std::string& name, DBtran* tran) { return getProperty(NX_AGENT_PROP_USER, name, tran); }
    int setRemoteSQLSrvUserPassword(const std::string& stored, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_PASSWORD, stored, tran);
    }
    int getRemoteSQLSrvUserPassword(std::string& stored, DBtran* tran)
    {
        return getProperty(NX_AGENT_PROP_PASSWORD, stored, tran);
    }

    static constexpr const char* NX_AGENT_PROP_USER = "Remote SQL Server User Name";
    static constexpr const char* NX_AGENT_PROP_PASSWORD = "Remote SQL Server User Password";
};

// The collaboration-server database agent: whether its databases are hosted
// on a remote SQL server.
class ApplicationTypeMsSharePointV2DB : public NXApplicationType {
public:
    ApplicationTypeMsSharePointV2DB(unsigned long clientId, unsigned long appTypeId)
        : NXApplicationType(clientId, appTypeId)
    {
    }

    int setSQLDatabasesOnRemoteServer(bool value, DBtran* tran)
    {
        return setProperty(NX_AGENT_PROP_REMOTE_SQL, value ? "1" : "0", tran);
    }

    static constexpr const char* NX_AGENT_PROP_REMOTE_SQL = "SQL Databases hosted on a remote SQL Server";
};
