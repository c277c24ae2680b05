#pragma once
// The virtual-server agent's view of the application-manager objects: the
// kind of an instance, how a backup set finds its virtual machines, a
// subclient's settings (backup view level, content and filter rule
// documents) and the virtual-machine entries in which older agents kept a
// subclient's content. The columns and settings are described in the schema
// (0210_virtual_server_agent.sql).
//
// As for every model object: each call takes the caller's transaction last
// and never ends it; results are 0, 100 when the row does not exist, or an
// error code whose text getErrorString gives. The subclient settings are
// written at once.
#include <string>

#include "platform/appmodel/NXAppObjects.h"

class DBtran;

// Named operations for the fault-injection hook. The backup set and the
// instance ask under their classes' names (BackupSet, Instance); each call
// of the subclient configuration asks under its own name.
#define NXAM_OP_VS_GET_VIEW_LEVEL "VirtualServerSubclientConfiguration::getBackupViewLevel"
#define NXAM_OP_VS_SET_VIEW_LEVEL "VirtualServerSubclientConfiguration::setBackupViewLevel"
#define NXAM_OP_VS_SET_DYNAMIC_CONTENT "VirtualServerSubclientConfiguration::setVMDynamicContent"
#define NXAM_OP_VS_GET_DYNAMIC_CONTENT "VirtualServerSubclientConfiguration::getVMDynamicContent"
#define NXAM_OP_VS_SET_FILTERS "VirtualServerSubclientConfiguration::setVMFilters"
#define NXAM_OP_VS_SET_QUIESCE "VirtualServerSubclientConfiguration::setQuiesceCorvina"
#define NXAM_OP_VS_SET_DS_FREESPACE "VirtualServerSubclientConfiguration::setPerformDSFreespaceCheck"

// Type of the subclient properties that hold a virtual machine of an older
// agent's subclient content.
inline constexpr int NX_SUBCLIENT_PROP_TYPE_VIRTUAL_MACHINE = 121;

// Stored names of the virtual-server subclient settings.
#define NX_VS_PROP_BACKUP_VIEW_LEVEL "Backup View Level"
#define NX_VS_PROP_DYNAMIC_CONTENT "VM Dynamic Content"
#define NX_VS_PROP_FILTERS "VM Filters"
#define NX_VS_PROP_QUIESCE "Quiesce Guest File System"
#define NX_VS_PROP_DS_FREESPACE_CHECK "Perform Datastore Free Space Check"

// What a backup of a virtual-server subclient sees of its machines.
enum VirtualServerBackupViewLevelType : int {
    VS_BACKUP_VIEW_FILE = 1,
    VS_BACKUP_VIEW_VOLUME = 2,
    VS_BACKUP_VIEW_DISK = 3,
};

// An instance of the virtual-server agent: the kind of hypervisor it backs
// up (0 when none was recorded).
class InstanceTypeVirtualServer : public Instance {
public:
    explicit InstanceTypeVirtualServer(unsigned long instanceId) : Instance(instanceId) {}
    int getInstanceType(unsigned long& type, DBtran* tran) { return number(type, "instanceType", tran); }
};

// A backup set of the virtual-server agent: how it finds its machines.
class VirtualServerBackupSet : public BackupSet {
public:
    explicit VirtualServerBackupSet(unsigned long backupSetId) : BackupSet(backupSetId) {}
    int isESXAutoDiscover(bool& value, DBtran* tran) { return m_row.getFlag("vmAutoDiscover", value, tran); }
    // Machines that no subclient claims go to the default subclient.
    int isHandleUnassociatedGuestHosts(bool& value, DBtran* tran)
    {
        return m_row.getFlag("vmAddUnassigned", value, tran);
    }
    int getESXautodiscoverType(unsigned long& type, DBtran* tran) { return number(type, "vmAutoDiscoverType", tran); }
};

// The settings of a virtual-server subclient. A subclient without a backup
// view level is at disk level; one without a content document answers
// NX_APPMODEL_NOT_SET for it.
class VirtualServerSubclientConfiguration : public SubclientConf {
public:
    explicit VirtualServerSubclientConfiguration(unsigned long subclientId) : SubclientConf(subclientId) {}

    int getSubclientName(std::string& name, DBtran* tran) { return m_row.getText("name", name, tran); }
    int getBackupViewLevel(VirtualServerBackupViewLevelType& level, DBtran* tran);
    int setBackupViewLevel(VirtualServerBackupViewLevelType level, DBtran* tran);
    int getVMDynamicContent(std::string& document, DBtran* tran);
    int setVMDynamicContent(const std::string& document, DBtran* tran);
    int setVMFilters(const std::string& document, DBtran* tran);
    int setQuiesceCorvina(bool on, DBtran* tran);
    int setPerformDSFreespaceCheck(bool on, DBtran* tran);

private:
    // The setting `name` under the fault operation `operation`.
    int read(const char* operation, const char* name, std::string& value, DBtran* tran);
    int write(const char* operation, const char* name, const std::string& value, DBtran* tran);
};

// A virtual machine of an older agent's subclient content, read from its
// property (type NX_SUBCLIENT_PROP_TYPE_VIRTUAL_MACHINE). Missing fields of
// the stored value read as empty or 0.
class VirtualServerProperty {
public:
    explicit VirtualServerProperty(const ApplProperty& property);

    // The machine's name.
    const std::string& getGuestOS() const { return m_name; }
    const std::string& getVMguid() const { return m_guid; }
    const std::string& getESXserverName() const { return m_esxServer; }
    bool isContentAutoDiscovered() const { return m_autoDiscovered; }
    bool isConfigured() const { return m_configured; }
    // The stored property value, as it was read.
    const std::string& getValue() const { return m_value; }

    // The stored value of a machine's property: the fields joined by 0x1F.
    static std::string format(const std::string& name, const std::string& guid, const std::string& esxServer,
                              bool autoDiscovered, bool configured);

private:
    std::string m_value;
    std::string m_name;
    std::string m_guid;
    std::string m_esxServer;
    bool m_autoDiscovered = false;
    bool m_configured = false;
};
