#pragma once
// A media agent of the media-management database (table MM_MediaAgent), made
// per use by client id. Every call takes the caller's transaction last and
// never ends it. Results: 0 success, anything else an error code of the
// database layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXMM_OP_MEDIA_AGENT_STATUS "NXMMDBMediaAgent::setMediaAgentStatus"

class NXMMDBMediaAgent {
public:
    explicit NXMMDBMediaAgent(unsigned long clientId) : m_clientId(clientId) {}

    // Marks the media agent active or not (its record is made when absent).
    int setMediaAgentStatus(bool active, DBtran* tran);
    // Whether the media agent is active; 100 when it has no record.
    int getMediaAgentStatus(bool& active, DBtran* tran);

private:
    unsigned long m_clientId;
};
