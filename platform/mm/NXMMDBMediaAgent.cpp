#include "platform/mm/NXMMDBMediaAgent.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int NXMMDBMediaAgent::setMediaAgentStatus(bool active, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_STATUS))
        return rc;
    return NXDBQuery(tran,
                     "INSERT INTO MM_MediaAgent (clientId, status, modified) VALUES (?, ?, ?) "
                     "ON CONFLICT (clientId) DO UPDATE SET status = excluded.status, modified = excluded.modified",
                     {DBValue(static_cast<long long>(m_clientId)), DBValue(active ? 1 : 0),
                      DBValue(static_cast<long long>(std::time(nullptr)))},
                     nullptr);
}

int NXMMDBMediaAgent::getMediaAgentStatus(bool& active, DBtran* tran)
{
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT status FROM MM_MediaAgent WHERE clientId = ?",
                       {DBValue(static_cast<long long>(m_clientId))}, &rows);
    if (rc == NXDB_OK)
        active = rows.at(0).at(0).i != 0;
    return rc;
}

long long NXMMDBMediaAgent::getMediaAgentAttribute(DBtran* tran)
{
    if (NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_ATTRIBUTE_GET))
        return -1;
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT attributes FROM MM_MediaAgent WHERE clientId = ?",
                       {DBValue(static_cast<long long>(m_clientId))}, &rows);
    if (rc == NXDB_NO_ROW)
        return 0;
    if (rc != NXDB_OK)
        return -1;
    return rows.at(0).at(0).i;
}

int NXMMDBMediaAgent::setMediaAgentAttributeByMask(unsigned long clientId, long long attributes, long long mask,
                                                   DBtran* tran)
{
    if (clientId != m_clientId)
        return NXDB_E_MISUSE;
    if (int rc = NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_ATTRIBUTE_SET))
        return rc;
    return NXDBQuery(tran,
                     "INSERT INTO MM_MediaAgent (clientId, attributes, modified) VALUES (?, ? & ?, ?) "
                     "ON CONFLICT (clientId) DO UPDATE SET attributes = (attributes & ~?) | (? & ?), "
                     "modified = excluded.modified",
                     {DBValue(static_cast<long long>(m_clientId)), DBValue(attributes), DBValue(mask),
                      DBValue(static_cast<long long>(std::time(nullptr))), DBValue(mask), DBValue(attributes),
                      DBValue(mask)},
                     nullptr);
}
