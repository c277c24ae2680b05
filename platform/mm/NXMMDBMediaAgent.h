#pragma once
// A media agent of the media-management database (table MM_MediaAgent, the
// media-management host table: one row per media agent), made per use: by
// client id for the calls on that media agent, or with no client for the
// calls that name their media agent. Every call takes the caller's
// transaction last and never ends it (a call without one works on the
// thread's open transaction). Results: 0 success, anything else an error
// code of the database layer or of NXMMDBbase.h, which getErrorCode also
// gives after a failed call of the second kind.
#include "platform/mm/MMSRecords.h"
#include "platform/mm/NXMMDBbase.h"

class DBtran;

// Named operation for the fault-injection hook.
#define NXMM_OP_MEDIA_AGENT_STATUS "NXMMDBMediaAgent::setMediaAgentStatus"
#define NXMM_OP_MEDIA_AGENT_ATTRIBUTE_GET "NXMMDBMediaAgent::getMediaAgentAttribute"
#define NXMM_OP_MEDIA_AGENT_ATTRIBUTE_SET "NXMMDBMediaAgent::setMediaAgentAttributeByMask"
#define NXMM_OP_DDB_OR_MP_IN_BASE "NXMMDBMediaAgent::isDDBOrMPConfiguredInBase"
#define NXMM_OP_ADD_HOST "NXMMDBMediaAgent::AddHost"
#define NXMM_OP_DELETE_HOST "NXMMDBMediaAgent::DeleteHost"
#define NXMM_OP_MEDIA_AGENT_INFO "NXMMDBMediaAgent::getMediaAgentInfo"

// What isDDBOrMPConfiguredInBase finds inside the media agent's
// installation directory.
enum NXMMPathsInBase : int {
    NXMM_NOTHING_IN_BASE = 0,
    NXMM_DDB_IN_BASE = 1,        // a deduplication database
    NXMM_MOUNT_PATH_IN_BASE = 2, // a mount path
    NXMM_DDB_AND_MOUNT_PATH_IN_BASE = 3,
};

// Bits of the media agent's attribute word.
inline constexpr long long NXMM_MA_ATTR_DDB_BACKUP = 0x800; // its deduplication database is backed up

class NXMMDBMediaAgent : public NXMMDBbase {
public:
    NXMMDBMediaAgent() = default;
    explicit NXMMDBMediaAgent(unsigned long clientId) : m_clientId(clientId) {}

    // Marks the media agent active or not (its record is made when absent).
    int setMediaAgentStatus(bool active, DBtran* tran);
    // Whether the media agent is active; 100 when it has no record.
    int getMediaAgentStatus(bool& active, DBtran* tran);

    // ---- The media agent's attribute word
    // The attribute word (0 for a media agent without a record), or -1 when
    // it cannot be read.
    long long getMediaAgentAttribute(DBtran* tran);
    // Writes the bits of `attributes` that `mask` selects and keeps the
    // others (the record is made when absent). The client id given must be
    // this media agent's.
    int setMediaAgentAttributeByMask(unsigned long clientId, long long attributes, long long mask, DBtran* tran);

    // ---- Calls that name their media agent
    // Whether a deduplication database or a mount path of the media agent
    // (table MM_MediaAgentPath) lies inside its installation directory (the
    // client property "Install Directory"): `where` is one of
    // NXMMPathsInBase. Paths are compared by whole components; a path in the
    // Windows form (a drive letter or a backslash) without regard to case
    // or separator. A client without a recorded installation directory has
    // nothing in it.
    int isDDBOrMPConfiguredInBase(int clientId, int& where);
    // Adds (DeleteHost: removes) the host row of the named client.
    // NXMM_E_HOST_UNCHANGED when the row is already there (not there);
    // NXMM_E_NO_SUCH_MEDIA_AGENT for a client name that no client has. The
    // integer of AddHost is accepted for the callers.
    int AddHost(char* clientName, int, DBtran* tran);
    int DeleteHost(char* clientName, DBtran* tran);
    // Fills the response's libraryCount with the number of libraries the
    // media agent named by the request's mediaAgentName uses (its enabled
    // rows of MM_LibraryMediaAgent). NXMM_E_NO_SUCH_MEDIA_AGENT for a name no
    // client has. The rest of the response is left as the caller set it.
    int getMediaAgentInfo(MMGetMedAgentInfoReq& request, MMGetMedAgentInfoResp& response, DBtran* tran);

private:
    // The id of the client of that name; 0 when there is none.
    int clientIdOf(const char* clientName, long long& clientId, DBtran* tran);

    unsigned long m_clientId = 0;
};
