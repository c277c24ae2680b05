#pragma once
// Lists of the application-manager objects of a client, and the helpers that
// configure and de-configure an agent's instances as a whole.
//
// Every call takes the caller's transaction last and never ends it. Lists
// hold live rows only (rows marked deleted are left out) unless said
// otherwise, in the order the rows were made, the default first; an empty
// list is a success. The int option of the list calls is accepted and not
// used. A failed list call leaves its text for getErrorString().
#include <list>
#include <string>

#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXAM_OP_CLIENT_APP_LIST "ClientApplicationList"
#define NXAM_OP_INSTALL_HELPER "App_InstallHelper"

// Bits of the flags that the backup-set and subclient lists give per row.
inline constexpr int NX_LIST_FLAG_DEFAULT = 0x1;
inline constexpr int NX_LIST_FLAG_DUMMY = 0x2;
inline constexpr int NX_LIST_FLAG_HIDDEN = 0x4;

// The last error of a list object and its text.
class AdaptersBase {
public:
    const char* getErrorString() { return m_error.text(m_lastError); }
    int getLastError() const { return m_lastError; }

protected:
    int fail(int code, std::string text)
    {
        m_lastError = code;
        return m_error.remember(code, std::move(text));
    }

private:
    int m_lastError = 0;
    NXAppModelError m_error;
};

class ClientApplicationList : public AdaptersBase {
public:
    ClientApplicationList() = default;

    // The instances of an agent.
    int getInstanceList(std::list<unsigned long>& ids, std::list<std::string>& names, unsigned long orbisId,
                        unsigned long clientId, unsigned long appTypeId, DBtran* tran, int option);
    // Appends the application ids (subclient ids, as decimal text) of an
    // agent's subclients: of one instance (NX_DEFAULT_INSTANCE_ID: the
    // default one; 0: every instance) and, when `backupSetId` is not 0, of
    // that backup set only. With `includeDeleted` rows marked deleted are
    // listed too.
    int getApplications(std::list<std::string>& appIds, unsigned long orbisId, unsigned long clientId,
                        unsigned long appTypeId, unsigned long instanceId, unsigned long backupSetId, DBtran* tran,
                        bool includeDeleted);
    // The default subclient of the default backup set of the agent's default
    // instance; 100 when there is none.
    int getDefaultSubclient(unsigned long clientId, unsigned long appTypeId, unsigned long& appId, DBtran* tran);
    // The backup sets of an instance of an agent (NX_DEFAULT_INSTANCE_ID: the
    // default one), with NX_LIST_FLAG_ bits per row.
    int getBackupSetList(std::list<unsigned long>& ids, std::list<std::string>& names, std::list<int>& flags,
                         unsigned long clientId, unsigned long appTypeId, unsigned long instanceId, DBtran* tran,
                         int option);
    // The subclients of a backup set, with NX_LIST_FLAG_ bits per row.
    int getSubclientList(std::list<unsigned long>& ids, std::list<std::string>& names, std::list<int>& flags,
                         unsigned long appTypeId, unsigned long backupSetId, DBtran* tran, int option);

    // ---- Subclient policies
    // The live subclient policies of the Orbis (backup sets of the Hubnode's
    // own client under an agent whose application type has the property
    // "Subclient Policy Agent" set to 1), by ascending id, with each
    // policy's flags (APP_BackupSetName.policyFlags). The user is accepted
    // for the callers: no policy is kept from any user.
    int getSubclientPoliciesList(std::list<unsigned long>& ids, std::list<std::string>& names, std::list<int>& flags,
                                 int userId, DBtran* tran, int option);

private:
    int check();
};

// A subclient policy by its id (a backup set of the Hubnode's own client).
class SubclientPolicy : public AdaptersBase {
public:
    explicit SubclientPolicy(unsigned long policyId) : m_policyId(policyId) {}
    // The application type of the agents the policy is for (that of the
    // agent it belongs to); 100 when there is no such live policy.
    int getSubclientPolicyStxType(unsigned long& type, DBtran* tran);

private:
    unsigned long m_policyId;
};

// Configuration of an agent's instances as a whole. Results: 0, 100 when the
// agent has nothing to act on, or an error code.
class App_InstallHelper {
public:
    // Makes sure every live instance of the agent has its default backup set
    // and subclient (names from the application type), and counts the
    // instances in `count`. `storagePolicy` says what a default subclient
    // without a storage policy (policy 1) gets as data and index policy:
    // above 0 that policy; 0 the one it had before its agent was deleted
    // (when it had one); -1 nothing.
    static int ConfigInstance(unsigned long clientId, unsigned long appTypeId, int& count, int storagePolicy,
                              DBtran* tran);
    // Marks the agent deleted, with its default instance and what is under
    // it (the rows stay; UndeleteAgent brings them back).
    static int DeconfigApp(unsigned long clientId, unsigned long appTypeId, DBtran* tran);
    // Marks the agent's other instances deleted, with what is under them.
    static int DeconfigNonDefaultInstancesIfconfigured(unsigned long clientId, unsigned long appTypeId, DBtran* tran);
    // Brings back the agent and what was deleted with it. The int is not used.
    static int UndeleteAgent(unsigned long clientId, unsigned long appTypeId, int, DBtran* tran);
};
