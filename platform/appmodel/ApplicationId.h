#pragma once
// An application id: one subclient of one backup set of one instance of an
// agent (application type) on a client, named either by those parts or by
// the subclient's id (the application id itself). Every call takes the
// caller's transaction last and never ends it. Results: 0 success, 100 when
// a part does not exist, NX_APPID_EXISTS from createApplicationId when the
// subclient exists already, anything else an error code; getErrorString
// gives the text of the last error and getLastError its code.
//
// The instance id NX_DEFAULT_INSTANCE_ID names the agent's default
// instance. Parts are found whether or not they are marked deleted.
#include <memory>
#include <string>

#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXAppObjects.h"

class DBtran;

// Named operation for the fault-injection hook (every database call).
#define NXAM_OP_APPLICATION_ID "ApplicationId"

// The parts of an application id as last resolved.
struct NXAppIdInfo {
    unsigned long orbisId = 0;
    unsigned long clientId = 0;
    unsigned long appTypeId = 0;
    unsigned long instanceId = 0;
    unsigned long backupSetId = 0;
    unsigned long subclientId = 0;
    std::string instanceName;
    std::string backupSetName;
    std::string subclientName;
};

class ApplicationId {
public:
    ApplicationId(unsigned long orbisId, unsigned long clientId, unsigned long appTypeId, unsigned long instanceId,
                  const std::string& backupSetName, const std::string& subclientName);
    ApplicationId(unsigned long orbisId, unsigned long clientId, unsigned long appTypeId,
                  const std::string& instanceName, const std::string& backupSetName, const std::string& subclientName);
    ApplicationId(unsigned long orbisId, unsigned long subclientId);
    ~ApplicationId();
    ApplicationId(const ApplicationId&) = delete;
    ApplicationId& operator=(const ApplicationId&) = delete;

    // Creates the parts that do not exist (a deleted part is brought back):
    // 0, or NX_APPID_EXISTS when the subclient existed and was not deleted.
    // An application id made from a subclient id creates nothing (100 when
    // there is no such subclient).
    int createApplicationId(DBtran* tran);
    // Finds the parts (again).
    int getApplicationId(DBtran* tran);
    const NXAppIdInfo& getAppIdInfo() const { return m_info; }
    // The subclient's id.
    int getAppId(unsigned long& appId, DBtran* tran);

    // Objects of the parts, owned by this object (valid while it lives), or
    // null when the part does not exist or cannot be read (getLastError).
    Instance* getInstance(DBtran* tran);
    BackupSet* getBackupSet(DBtran* tran);
    Subclient* getSubclient(DBtran* tran);

    // The subclient's data and index (log) storage policies. The setters
    // write at once; the policy must exist. `status` is
    // NX_ARCHGROUP_AUX_COPY_BEHIND when the policy's auxiliary copies lag
    // behind, else 0; the unnamed pointer is not used.
    int getDataArchiveGroup(unsigned long& policyId, DBtran* tran);
    int getIndexArchiveGroup(unsigned long& policyId, DBtran* tran);
    int setDataArchiveGroup(unsigned long policyId, DBtran* tran, void*, int& status);
    int setIndexArchiveGroup(unsigned long policyId, DBtran* tran, void*, int& status);

    int getLastError() const { return m_lastError; }
    const char* getErrorString() { return m_error.text(m_lastError); }
    const char* getErrorString(int code) { return m_error.text(code); }

private:
    int fail(int code, std::string text)
    {
        m_lastError = code;
        return m_error.remember(code, std::move(text));
    }
    int resolve(DBtran* tran);
    int resolveBySubclient(DBtran* tran);
    int findOrCreateInstance(DBtran* tran);
    int findOrCreateBackupSet(DBtran* tran);
    int findOrCreateSubclient(DBtran* tran, bool& existed);
    int getArchiveGroup(int (Subclient::*getter)(unsigned long&, DBtran*), unsigned long& policyId, DBtran* tran);
    int setArchiveGroup(const char* column, unsigned long policyId, DBtran* tran, int& status);

    NXAppIdInfo m_info;
    bool m_bySubclient = false;
    bool m_byInstanceName = false;
    bool m_resolved = false;
    int m_lastError = 0;
    std::unique_ptr<Instance> m_instance;
    std::unique_ptr<BackupSet> m_backupSet;
    std::unique_ptr<Subclient> m_subclient;
    NXAppModelError m_error;
};
