#pragma once
// The storage side of the Hubnode as the install manager asks it: storage
// pools that follow client groups and the storage policies a media agent
// writes for (tables of platform/db/schema/0125_mm_storage_pool_groups.sql).
// Built without a session.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DBtran;
class NxSessionSend;

// Named operation for the fault-injection hook.
#define NXMM_OP_SYNC_STORAGE_POOLS "ArchiveManagerHN::SyncUpClientGroupInStoragePools"
#define NXMM_OP_ARCH_GROUP_LIST "ArchiveManagerHN::getArchGroupListForUserId"
#define NXMM_OP_MEDIA_AGENT_FREE "ArchiveManagerHN::isMediaAgentFree"

// Answers of isMediaAgentFree.
inline constexpr int NXMM_MEDIA_AGENT_FREE = 0;
inline constexpr int NXMM_MEDIA_AGENT_IN_USE = 1;
inline constexpr int NXMM_MEDIA_AGENT_UNKNOWN = -1;

// The error state of the archive manager: the code of its last failed call.
class ArchBaseError {
public:
    int getErrorCode() const { return m_errorCode; }

protected:
    int m_errorCode = 0;
};

// ---- Storage policies a user may pick
// What getArchGroupListForUserId is asked: the caller's transaction (null:
// a read of its own).
struct GetAgroupListByOrbisArgsHN_t {
    DBtran* tran = nullptr;
};
// One storage policy (table APP_ArchGroup, see migration 0145 for its type
// and flags).
struct NXArchGroupRow_t {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
};
struct NXArchGroupError_t {
    int errorCode = 0;
    std::string errorText;
};
struct GetAgroupListByOrbisRetHN_t {
    std::vector<NXArchGroupRow_t> archGroups;
    NXArchGroupError_t error;
};

class ArchiveManagerHN : public ArchBaseError {
public:
    ArchiveManagerHN() = default;
    // The session is accepted for the callers, which build it without one.
    explicit ArchiveManagerHN(NxSessionSend*) {}

    // Whether live storage policies still have the media agent write their
    // data (storage pools it writes to, MMStoragePoolMediaAgent):
    // NXMM_MEDIA_AGENT_IN_USE when one does, NXMM_MEDIA_AGENT_FREE when none
    // does, NXMM_MEDIA_AGENT_UNKNOWN when that cannot be read (getErrorCode
    // gives the database layer's code). Reads on the thread's open
    // transaction.
    int isMediaAgentFree(unsigned long clientId);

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
    // The live storage policies of the Orbis (not the "none" policy 1), by
    // ascending id, into `result`. The user is accepted for the callers: no
    // policy is kept from any user. 0, or the database layer's code with its
    // text in `result.error` (and no policy listed).
    int getArchGroupListForUserId(const GetAgroupListByOrbisArgsHN_t& args, GetAgroupListByOrbisRetHN_t& result,
                                  int userId);
};
