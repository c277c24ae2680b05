#pragma once
// A media agent of the media-management database (table MM_MediaAgent), made
// per use by client id. Every call takes the caller's transaction last and
// never ends it. Results: 0 success, anything else an error code of the
// database layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXMM_OP_MEDIA_AGENT_STATUS "NXMMDBMediaAgent::setMediaAgentStatus"
#define NXMM_OP_MEDIA_AGENT_ATTRIBUTE_GET "NXMMDBMediaAgent::getMediaAgentAttribute"
#define NXMM_OP_MEDIA_AGENT_ATTRIBUTE_SET "NXMMDBMediaAgent::setMediaAgentAttributeByMask"

// Bits of the media agent's attribute word.
inline constexpr long long NXMM_MA_ATTR_DDB_BACKUP = 0x800; // its deduplication database is backed up

class NXMMDBMediaAgent {
public:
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

private:
    unsigned long m_clientId;
};
