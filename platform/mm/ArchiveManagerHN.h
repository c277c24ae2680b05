#pragma once
// The storage side of the Hubnode as the install manager asks it: storage
// pools that follow client groups (tables of
// platform/db/schema/0125_mm_storage_pool_groups.sql). Built without a
// session; each call works in a transaction of its own.
#include <map>
#include <string>

// Named operation for the fault-injection hook.
#define NXMM_OP_SYNC_STORAGE_POOLS "ArchiveManagerHN::SyncUpClientGroupInStoragePools"

class ArchiveManagerHN {
public:
    ArchiveManagerHN() = default;

    // Brings the storage pools that follow the client group up to date with
    // its members: every media agent of the group (a client with a
    // media-agent package installed) that does not write to such a pool yet
    // is added to it. `added` gets, for each pool that gained media agents,
    // how many. The name, locale and user are accepted for the callers. 0
    // when done (also when no pool follows the
    // group); else an error code of the database layer, with its text in
    // `errorText`, and nothing changed.
    int SyncUpClientGroupInStoragePools(unsigned long clientGroupId, const std::string& clientGroupName,
                                        unsigned long long localeId, int userId, std::string& errorText,
                                        std::map<unsigned long, int>& added);
};
