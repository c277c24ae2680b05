#include "platform/jobs/CWorkQueueRequest.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

bool submit(int token, int clientId, const std::string& clientName, int flag, const std::string& param,
            DBtran* tran)
{
    if (NxFaultInjection::check(NXWQ_OP_SUBMIT))
        return false;
    if (clientId <= 0 && clientName.empty())
        return false;
    const int rc = NXDBQuery(tran,
                             "INSERT INTO WorkQueueRequest (token, clientId, clientName, flag, param, created) "
                             "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (token, clientId, clientName) DO UPDATE "
                             "SET flag = excluded.flag, param = excluded.param, created = excluded.created",
                             {DBValue(token), DBValue(clientId > 0 ? clientId : 0),
                              DBValue(clientId > 0 ? std::string() : clientName), DBValue(flag), DBValue(param),
                              DBValue(static_cast<long long>(std::time(nullptr)))},
                             nullptr);
    return rc == NXDB_OK;
}

} // namespace

bool CWorkQueueRequest::SubmitWorkQueueRequest(int token, int clientId, int flag, const std::string& param,
                                               DBtran* tran, bool, bool, bool)
{
    return submit(token, clientId, std::string(), flag, param, tran);
}

bool CWorkQueueRequest::SubmitWorkQueueRequest(int token, const std::string& clientName, int flag,
                                               const std::string& param, DBtran* tran)
{
    return submit(token, 0, clientName, flag, param, tran);
}
