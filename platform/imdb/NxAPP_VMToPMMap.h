#pragma once
// The physical machines that virtual (cluster) clients run on (table
// APP_VMToPMMap), on the caller's transaction, which it never ends. Results:
// 0 success, anything else an error code of the database layer.
#include <vector>

class DBtran;

// Named operations for the fault-injection hook.
#define NXIM_OP_VM_TO_PM_ADD "NxAPP_VMToPMMap::AddMapping"
#define NXIM_OP_VM_TO_PM_REMOVE_ALL "NxAPP_VMToPMMap::RemoveAllMappingsForGivenClientID"
#define NXIM_OP_VM_TO_PM_REMOVE_ENTRY "NxAPP_VMToPMMap::RemoveEntryFromVMPMMap"
#define NXIM_OP_VM_TO_PM_REMOVE_REFERENCES "NxAPP_VMToPMMap::RemoveAllReferencesForClientBeingDeleted"
#define NXIM_OP_VM_TO_PM_PART_OF_CLUSTER "NxAPP_VMToPMMap::IsPartOfCluster"
#define NXIM_OP_VM_TO_PM_PHYSICAL_CLIENTS "NxAPP_VMToPMMap::GetAllPMsMappedToAVM"

class NxAPP_VMToPMMap {
public:
    explicit NxAPP_VMToPMMap(DBtran* tran) : m_tran(tran) {}

    // Records that the virtual client runs on the physical one (0 also when
    // that is recorded already).
    int AddMapping(unsigned long virtualClientId, unsigned long physicalClientId);
    // The physical clients of a virtual client (`virtualClient` true), or the
    // virtual clients of a physical one, ascending; the list is replaced.
    int GetMappings(unsigned long clientId, bool virtualClient, std::vector<unsigned long>& clientIds);
    // The virtual (cluster) clients that run on the physical client,
    // ascending; the list is replaced.
    int GetAllVMsMappedToAPM(unsigned long physicalClientId, std::vector<unsigned long>& virtualClientIds)
    {
        return GetMappings(physicalClientId, false, virtualClientIds);
    }
    // ---- Synchronisation and configuration retrieval
    // The physical clients a virtual (cluster) client runs on, ascending; the
    // list is replaced.
    int GetAllPMsMappedToAVM(unsigned long virtualClientId, std::vector<unsigned long>& physicalClientIds);
    // Whether the client is a physical node of a cluster (`physicalNode`: a
    // virtual client runs on it) and whether it is itself a cluster (`virtualNode`:
    // it runs on physical clients). 0, or an error code of the database layer.
    int IsPartOfCluster(unsigned long clientId, bool& physicalNode, bool& virtualNode);

    // Removes every mapping of the client: as the virtual side when
    // `virtualClient` is true, as the physical side otherwise. 0 also when it
    // had none.
    int RemoveAllMappingsForGivenClientID(unsigned long clientId, bool virtualClient);

    // ---- Uninstalls
    // Removes the one mapping of the virtual client to the physical one; 0
    // also when it was not recorded.
    int RemoveEntryFromVMPMMap(unsigned long virtualClientId, unsigned long physicalClientId);
    // Removes every mapping that names the client, on either side, before
    // its row is deleted; 0 also when none does.
    int RemoveAllReferencesForClientBeingDeleted(unsigned long clientId);

private:
    DBtran* m_tran;
};
