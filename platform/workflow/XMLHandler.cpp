// The adapter that hands an API request to the Hubnode's local request handler
// as XML, and the requests that handler answers.
#include "platform/workflow/XMLHandler.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/JobManagerMessages.h"
#include "platform/security/NXCompanyAuthcode.h"

namespace {

// These are return values of handleXMLReq itself. With any of them `xml` still holds the request
// and the reason is in `errorText`, because handle replaces `xml` only as its last step.
enum : int {
    kUnsupportedRequest = 1,
    kUnreadableRequest = 2,
    kUnwritableResponse = 3,
};

// Error codes of a refused request, in the answer's error node.
enum : int {
    // The numbers overlap with the return values above: 1 returned from the handler means an
    // unsupported type, while 1 in the error node means that no plan was named. Most refusals
    // travel only in the answer with a return value of 0; pushMessage returns kNoSubscriptionGiven
    // as well.
    kNoPlanGiven = 1,
    kNoSuchPlan = 2,
    kNoSuchClient = 3,
    kNoClientGiven = 4,
    kInvalidAuthcode = 5,
    kNoSubscriptionGiven = 6,
};

// The enabled company whose authcode this is (0: none).
int findCompany(const std::string& authcode, int& companyId, std::string& errorText)
{
    return NXFindCompanyByAuthcode(authcode, companyId, errorText, nullptr);
}

// An authcode that matches no company is a normal result: isValid becomes 0 while errorCode stays
// 0. A non-zero return is kept for a lookup or read that failed, and then no answer is sent.
int validateCompanyAuthcode(const Api::ValidateCompanyAuthCodeReq& request, Api::ValidateCompanyAuthCodeResp& response,
                            std::string& errorText)
{
    int companyId = 0;
    if (int rc = findCompany(request.getstring(Api::ValidateCompanyAuthCodeReq::authcode), companyId, errorText))
        return rc;
    bool valid = companyId != 0;
    const auto* client = request.getObjectAccessor(Api::ValidateCompanyAuthCodeReq::client);
    // The client check can only narrow the result. Without a client node the authcode alone
    // decides; with one, the company must also have that client in APP_CompanyClient.
    if (valid && client) {
        NXDBRows rows;
        std::string error;
        int rc = NXDBQuery(
            nullptr, "SELECT 1 FROM APP_CompanyClient WHERE companyId = ? AND clientId = ?",
            {DBValue(companyId), DBValue(static_cast<long long>(client->getint64(NxEntities::ClientEntity::clientId)))},
            &rows, &error);
        // NXDB_NO_ROW is an answer ("not linked") and not a failure, so it has to be let through
        // here. The other reads in these handlers make the same distinction.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
            errorText = "Failed to read the clients of the company: " + error;
            return rc;
        }
        valid = rc == NXDB_OK;
    }
    response.setint64(Api::ValidateCompanyAuthCodeResp::isValid, valid ? 1 : 0);
    response.getObjectAccessor<Api::Error>(Api::ValidateCompanyAuthCodeResp::error, true)
        ->setint64(Api::Error::errorCode, 0);
    return NXDB_OK;
}

// Whether the client has a row; an error of the read is returned.
int clientExists(long long clientId, bool& exists, std::string& errorText)
{
    // `exists` is written only when the read succeeded, so callers must look at the return code
    // before they use it.
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(nullptr, "SELECT 1 FROM APP_Client WHERE id = ?", {DBValue(clientId)}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = "Failed to read the client: " + error;
        return rc;
    }
    exists = rc == NXDB_OK;
    return NXDB_OK;
}

// Fills the error node only. The caller must then return NXDB_OK, since handle drops the answer on
// any other return value and the refusal would not be sent as XML.
void refuse(Api::Error& error, int code, const std::string& message)
{
    error.setint64(Api::Error::errorCode, code);
    error.setstring(Api::Error::errorMessage, message);
}

// The subclient ids that the operations ask for: the "SubClientId" sub-tasks
// of "IncludeSubClientIds", when "ProcessSubClients" is "1".
std::vector<long long> requestedSubclients(const Api::AssociateClientToPlanReq& request)
{
    std::vector<long long> ids;
    const CNMessageList* tasks = request.getlistobject(Api::AssociateClientToPlanReq::operations);
    if (!tasks)
        return ids;
    // The switch is looked for in a pass of its own because the tasks may come in any order:
    // "ProcessSubClients" can stand after the "IncludeSubClientIds" it enables.
    bool process = false;
    for (const CNMessageBase& task : *tasks)
        if (task.getstring(Api::OperationTask::name) == "ProcessSubClients" &&
            task.getstring(Api::OperationTask::value) == "1")
            process = true;
    if (!process)
        return ids;
    for (const CNMessageBase& task : *tasks) {
        if (task.getstring(Api::OperationTask::name) != "IncludeSubClientIds")
            continue;
        if (const CNMessageList* sub = task.getlistobject(Api::OperationTask::subTasks))
            for (const CNMessageBase& item : *sub)
                if (item.getstring(Api::OperationTask::name) == "SubClientId") {
                    // atoll gives 0 for text that does not start with a number, so such entries
                    // are dropped by the test below. Zero must not get through as a subclient id,
                    // because associateClientToPlan uses it for the client itself.
                    const long long id = std::atoll(item.getstring(Api::OperationTask::value).c_str());
                    if (id > 0)
                        ids.push_back(id);
                }
    }
    return ids;
}

// Runs `work` in a writing transaction of its own (a savepoint of the
// thread's open transaction, when there is one): all of it or nothing.
template <class Work>
int inTransaction(std::string& errorText, Work&& work)
{
    // `work` reports through its return value: 0 leads to the commit, anything else to the
    // rollback, and that code is passed on unchanged. `work` has to set `errorText` for its own
    // failures, as only the start and the commit are given a text here.
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    if (int rc = tran.startTran()) {
        errorText = "Failed to start a transaction";
        return rc;
    }
    if (int rc = work(&tran)) {
        tran.rollbackTran();
        return rc;
    }
    if (int rc = tran.commitTran()) {
        errorText = "Failed to commit the transaction";
        return rc;
    }
    return NXDB_OK;
}

// Checks the plan, the presence of clients and then each client before it opens the transaction,
// so a refused request writes nothing. The rows written are every pairing of client and subclient:
// clients 7 and 9 with subclient 3 requested give (7,0), (7,3), (9,0) and (9,3).
int associateClientToPlan(int userId, const Api::AssociateClientToPlanReq& request,
                          Api::AssociateEntityToPlanResp& response, std::string& errorText)
{
    auto* answer = response.getObjectAccessor<Api::Error>(Api::AssociateEntityToPlanResp::response, true);
    // Success is entered first, and refuse overwrites it. The paths that return a database error
    // need not touch it, because the answer is then discarded.
    answer->setint64(Api::Error::errorCode, 0);
    const auto* plan = request.getObjectAccessor(Api::AssociateClientToPlanReq::plan);
    // A missing plan node becomes id 0 and so shares the refusal below with zero and negative ids.
    const long long planId = plan ? plan->getint64(NxEntities::PlanEntity::planId) : 0;
    if (planId <= 0) {
        refuse(*answer, kNoPlanGiven, "No plan is named for the association");
        return NXDB_OK;
    }
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(nullptr, "SELECT 1 FROM APP_Plan WHERE id = ?", {DBValue(planId)}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = "Failed to read the plan: " + error;
        return rc;
    }
    if (rc == NXDB_NO_ROW) {
        refuse(*answer, kNoSuchPlan, "Plan [" + std::to_string(planId) + "] does not exist");
        return NXDB_OK;
    }
    std::vector<long long> clients;
    if (const CNMessageList* list = request.getlistobject(Api::AssociateClientToPlanReq::clients))
        for (const CNMessageBase& client : *list)
            clients.push_back(client.getint64(NxEntities::ClientEntity::clientId));
    if (clients.empty()) {
        refuse(*answer, kNoClientGiven, "No client is named for the association");
        return NXDB_OK;
    }
    // One unknown client refuses the whole request, and the message names the first one found in
    // list order.
    for (long long clientId : clients) {
        bool exists = false;
        if (int rc2 = clientExists(clientId, exists, errorText))
            return rc2;
        if (!exists) {
            refuse(*answer, kNoSuchClient, "Client [" + std::to_string(clientId) + "] does not exist");
            return NXDB_OK;
        }
    }
    std::vector<long long> subclients = requestedSubclients(request);
    // The 0 is added whether or not subclients were requested, so the list is never empty and the
    // loop below writes at least one row for each client.
    subclients.insert(subclients.begin(), 0); // the client itself
    const long long jobId = request.getint64(Api::AssociateClientToPlanReq::jobId);
    // Taken once before the loop, so that all rows of one request carry the same creation time.
    const long long now = static_cast<long long>(std::time(nullptr));
    return inTransaction(errorText, [&](DBtran* tran) -> int {
        for (long long clientId : clients)
            for (long long subclientId : subclients) {
                std::string writeError;
                // With INSERT OR REPLACE, a row that collides with a unique key of the table takes
                // the place of the old one instead of failing, and its userId, jobId and created
                // are then those of this request.
                const int w = NXDBQuery(tran,
                                        "INSERT OR REPLACE INTO APP_PlanAssoc (planId, clientId, subclientId, "
                                        "userId, jobId, created) VALUES (?, ?, ?, ?, ?, ?)",
                                        {DBValue(planId), DBValue(clientId), DBValue(subclientId), DBValue(userId),
                                         DBValue(jobId), DBValue(now)},
                                        nullptr, &writeError);
                // Returning the code makes inTransaction roll back, which also takes away the rows
                // already written for earlier clients.
                if (w != NXDB_OK) {
                    errorText = "Failed to associate the client with the plan: " + writeError;
                    return w;
                }
            }
        return NXDB_OK;
    });
}

// Goes over the nodes twice: first to see that each client exists, then to write the flags in one
// transaction. An unknown client is thus found before the first write, and the answer carries
// either a status for each node or an error with no statuses.
int recordClientPackageFlags(int userId, const JobManager::ClientPackageReqList& request,
                             JobManager::ClientPackageStatusResp& response, std::string& errorText)
{
    auto* answer = response.getObjectAccessor<JobManager::Error>(JobManager::ClientPackageStatusResp::error, true);
    answer->setint64(JobManager::Error::errorCode, 0);
    // Created before the early returns, so a request without a client list is answered with an
    // empty status list and errorCode 0.
    CNMessageList* statuses = response.getlistobject(JobManager::ClientPackageStatusResp::statuses, true);
    const CNMessageList* nodes = request.getlistobject(JobManager::ClientPackageReqList::clients);
    if (!nodes)
        return NXDB_OK;
    for (const CNMessageBase& node : *nodes) {
        const auto* client = node.getObjectAccessor(JobManager::ClientPackageReqNode::client);
        // A node without a client is looked up as id 0, and it is refused as an unknown client
        // when there is no such row.
        const long long clientId = client ? client->getint64(NxEntities::ClientEntity::clientId) : 0;
        bool exists = false;
        if (int rc = clientExists(clientId, exists, errorText))
            return rc;
        if (!exists) {
            answer->setint64(JobManager::Error::errorCode, kNoSuchClient);
            answer->setstring(JobManager::Error::errorMessage,
                              "Client [" + std::to_string(clientId) + "] does not exist");
            statuses->clear();
            return NXDB_OK;
        }
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    // Statuses are appended while the transaction is still open. That is harmless if a later write
    // fails: the non-zero return makes handle drop the response, so no status of a rolled-back
    // write is sent.
    return inTransaction(errorText, [&](DBtran* tran) -> int {
        for (const CNMessageBase& node : *nodes) {
            const long long clientId = node.getObjectAccessor(JobManager::ClientPackageReqNode::client)
                                           ->getint64(NxEntities::ClientEntity::clientId);
            if (const CNMessageList* packages = node.getlistobject(JobManager::ClientPackageReqNode::packages))
                for (const CNMessageBase& package : *packages) {
                    std::string writeError;
                    const int w = NXDBQuery(
                        tran,
                        "INSERT OR REPLACE INTO JM_ClientPackageFlag (clientId, packageId, flag, "
                        "userId, modified) VALUES (?, ?, ?, ?, ?)",
                        {DBValue(clientId),
                         DBValue(static_cast<long long>(package.getint64(NxEntities::PackageEntity::packageId))),
                         DBValue(static_cast<long long>(package.getint64(NxEntities::PackageEntity::packageFlag))),
                         DBValue(userId), DBValue(now)},
                        nullptr, &writeError);
                    if (w != NXDB_OK) {
                        errorText = "Failed to record the package flags: " + writeError;
                        return w;
                    }
                }
            // Stands outside the package loop: a node without packages still gets its status, and
            // a client listed in two nodes gets two.
            CNMessageBase& status = statuses->append();
            status.setint64(JobManager::ClientPackageStatus::clientId, clientId);
            status.setint64(JobManager::ClientPackageStatus::status, 0);
        }
        return NXDB_OK;
    });
}

// The plans a user may pick for a client, by name. A request that carries an
// authcode is answered only when the authcode is that of an enabled company
// (else with error kInvalidAuthcode in the answer and no plan).
int listEligiblePlans(int, const Api::GetEligiblePlanFilterReq& request, Api::GetPlanSummaryResp& response,
                      std::string& errorText)
{
    auto* error = response.getObjectAccessor<Api::Error>(Api::GetPlanSummaryResp::error, true);
    // The authcode is a gate and not a filter: the company found is only compared with 0, and the
    // query below does not depend on it. An authcode that is set is always looked up; only an
    // absent one skips the test.
    if (request.isSet(Api::GetEligiblePlanFilterReq::authcode)) {
        int companyId = 0;
        if (int rc = findCompany(request.getstring(Api::GetEligiblePlanFilterReq::authcode), companyId, errorText))
            return rc;
        if (companyId == 0) {
            error->setint64(Api::Error::errorCode, kInvalidAuthcode);
            error->setstring(Api::Error::errorMessage, "The authcode is not valid");
            return NXDB_OK;
        }
    }
    NXDBRows rows;
    std::string dbError;
    // The id breaks ties between plans of the same name, which keeps the order the same from one
    // call to the next.
    const int rc = NXDBQuery(nullptr, "SELECT id, name FROM APP_Plan ORDER BY name, id", {}, &rows, &dbError);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = "Failed to read the plans: " + dbError;
        return rc;
    }
    CNMessageList* plans = response.getlistobject(Api::GetPlanSummaryResp::plans, true);
    // With no plans `rows` is empty and the answer holds an empty list with errorCode 0. The
    // column indexes follow the SELECT: 0 is the id, 1 the name.
    for (const auto& row : rows) {
        auto* plan = plans->append().getObjectAccessor<NxEntities::PlanEntity>(Api::PlanSummary::plan, true);
        plan->setint64(NxEntities::PlanEntity::planId, row[0].i);
        plan->setstring(NxEntities::PlanEntity::planName, row[1].s);
    }
    error->setint64(Api::Error::errorCode, 0);
    return NXDB_OK;
}

// ---- The message-queue outbox (MQ_Outbox)
// A message waits at most this long for its subscriber, and a subscription
// keeps at most this many: the table stays bounded when nobody fetches.
constexpr long long kOutboxLifetimeSeconds = 7 * 86400;
constexpr long long kOutboxMostPerSubscription = 1000;
// Messages handed out by one fetch: the default and the most.
constexpr long long kOutboxMostPerFetch = 100;

// Removes the expired messages, and those of `subscriptionId` beyond the
// count limit (the oldest first).
int trimOutbox(DBtran* tran, long long subscriptionId, long long now, std::string& errorText)
{
    // Expiry covers all subscriptions, not just the given one, so traffic on one also clears the
    // old messages of others that nobody fetches. The limit is 7 * 86400 = 604800 seconds; with
    // `now` at 1000000, rows queued before 395200 go and one queued exactly then stays.
    int rc = NXDBQuery(tran, "DELETE FROM MQ_Outbox WHERE queued < ?", {DBValue(now - kOutboxLifetimeSeconds)}, nullptr,
                       &errorText);
    // Keeps the 1000 highest ids of this subscription. With 1001 rows the lowest id is removed;
    // with 1000 or fewer the subquery lists them all and nothing is deleted. It runs only if the
    // first delete did not fail, so that an earlier error is not hidden.
    if (rc == NXDB_OK || rc == NXDB_NO_ROW)
        rc = NXDBQuery(tran,
                       "DELETE FROM MQ_Outbox WHERE subscriptionId = ? AND id NOT IN (SELECT id FROM MQ_Outbox "
                       "WHERE subscriptionId = ? ORDER BY id DESC LIMIT ?)",
                       {DBValue(subscriptionId), DBValue(subscriptionId), DBValue(kOutboxMostPerSubscription)}, nullptr,
                       &errorText);
    // Nothing to delete counts as success. Callers compare with NXDB_OK, and inTransaction would
    // roll back on any other value.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

// The response is itself the error node here, not a message that contains one. Storing and
// trimming share one transaction, so a failed trim also takes back the new message.
int pushMessage(int, const Api::MQPushMessage& request, Api::Error& response, std::string& errorText)
{
    const CNMessageBase* message = request.getObjectAccessor(Api::MQPushMessage::message);
    const long long subscriptionId = message ? message->getint64(Api::MQMessage::subscriptionId) : 0;
    // Unlike the refusals of the other requests, this one is also a non-zero return. The caller
    // therefore learns of it from the return code and `errorText`, and `xml` keeps the request.
    if (subscriptionId <= 0) {
        response.setint64(Api::Error::errorCode, kNoSubscriptionGiven);
        response.setstring(Api::Error::errorMessage, "The message names no subscription");
        errorText = "The message names no subscription";
        return kNoSubscriptionGiven;
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    return inTransaction(errorText, [&](DBtran* tran) {
        int rc = NXDBQuery(
            tran, "INSERT INTO MQ_Outbox (subscriptionId, messageType, messageText, queued) VALUES (?, ?, ?, ?)",
            {DBValue(subscriptionId), DBValue(static_cast<long long>(message->getint64(Api::MQMessage::messageType))),
             DBValue(message->getstring(Api::MQMessage::messageText)), DBValue(now)},
            nullptr, &errorText);
        // Trimming after the insert counts the new message too, so the subscription is within its
        // limit when the transaction commits.
        if (rc == NXDB_OK)
            rc = trimOutbox(tran, subscriptionId, now, errorText);
        if (rc == NXDB_OK)
            response.setint64(Api::Error::errorCode, 0);
        return rc;
    });
}

// Hands out the oldest messages and deletes them in the same transaction. If a read or a delete
// fails, the rollback puts the messages back in the outbox and the partly filled answer is
// dropped.
int fetchMessages(int, const Api::MQFetchMessagesReq& request, Api::MQFetchMessagesResp& response,
                  std::string& errorText)
{
    auto* error = response.getObjectAccessor<Api::Error>(Api::MQFetchMessagesResp::error, true);
    const long long subscriptionId = request.getint64(Api::MQFetchMessagesReq::subscriptionId);
    if (subscriptionId <= 0) {
        error->setint64(Api::Error::errorCode, kNoSubscriptionGiven);
        error->setstring(Api::Error::errorMessage, "The request names no subscription");
        return NXDB_OK;
    }
    long long most = request.getint64(Api::MQFetchMessagesReq::maxMessages);
    // A missing, zero or negative count and one above the limit all become 100: 0 and 500 both
    // give 100, while 20 stays 20. A subscriber with more waiting has to fetch again.
    if (most <= 0 || most > kOutboxMostPerFetch)
        most = kOutboxMostPerFetch;
    const long long now = static_cast<long long>(std::time(nullptr));
    return inTransaction(errorText, [&](DBtran* tran) {
        // Comes before the read so that expired messages are not handed out.
        int rc = trimOutbox(tran, subscriptionId, now, errorText);
        NXDBRows rows;
        if (rc == NXDB_OK)
            rc = NXDBQuery(tran,
                           "SELECT id, messageType, messageText FROM MQ_Outbox WHERE subscriptionId = ? "
                           "ORDER BY id LIMIT ?",
                           {DBValue(subscriptionId), DBValue(most)}, &rows, &errorText);
        // An empty outbox is a normal answer. Left as NXDB_NO_ROW, it would make inTransaction
        // undo the trimming and return an error to the caller.
        if (rc == NXDB_NO_ROW)
            rc = NXDB_OK;
        CNMessageList* messages = response.getlistobject(Api::MQFetchMessagesResp::messages, true);
        for (const auto& row : rows) {
            // Tests the result of the previous pass's delete. After a failure the loop ends with
            // `rc` still set, and returning it causes the rollback.
            if (rc != NXDB_OK)
                break;
            CNMessageBase& message = messages->append();
            message.setint64(Api::MQMessage::subscriptionId, subscriptionId);
            message.setint64(Api::MQMessage::messageType, row[1].i);
            message.setstring(Api::MQMessage::messageText, row[2].s);
            // A fetched message is the subscriber's now.
            rc = NXDBQuery(tran, "DELETE FROM MQ_Outbox WHERE id = ?", {DBValue(row[0].i)}, nullptr, &errorText);
        }
        if (rc == NXDB_OK)
            error->setint64(Api::Error::errorCode, 0);
        return rc;
    });
}

// Reads the request of class Req from `xml`, answers it with `answer` into a
// Resp and writes that back into `xml`.
template <class Req, class Resp, class Answer>
int handle(int userId, std::string& xml, std::string& errorText, Answer&& answer)
{
    // `xml` is both input and output. It is overwritten only after the answer has been serialized,
    // so on each error return the caller still has its request. A non-zero code from `answer` is
    // passed on as it is, with the text that `answer` left in `errorText`.
    Req request;
    if (request.unserialize(xml) != CN_CODEC_OK) {
        errorText = std::string("The ") + Req::classDef().name + " request cannot be read";
        return kUnreadableRequest;
    }
    Resp response;
    // A refusal that should reach the caller as XML must come back as 0 here; any other value
    // skips the serialization.
    if (int rc = answer(userId, request, response, errorText))
        return rc;
    std::string out;
    if (response.serialize(out) != CN_CODEC_OK) {
        errorText = std::string("The ") + Resp::classDef().name + " response cannot be written";
        return kUnwritableResponse;
    }
    xml = std::move(out);
    return 0;
}

} // namespace

// Picks the request and answer classes by `requestType` and leaves the rest to handle.
// `requestType` has to match the document in `xml`, since the type is not derived from the text.
// To add a request, write a function with the four parameters that handle passes and add a case
// here.
int XMLHandler::handleXMLReq(int userId, std::uint32_t requestType, std::string& xml, std::string& errorText,
                             std::string&, int)
{
    // Cleared first so that a text left from an earlier call is not taken for an error of this
    // one.
    errorText.clear();
    // An armed fault ends the call before the request is read, so a test sees the handler fail
    // with the code it chose and with `xml` unchanged.
    if (int rc = NxFaultInjection::check(NXWF_OP_HANDLE_XML_REQ)) {
        errorText = "The request handler is not available";
        return rc;
    }
    switch (requestType) {
    case Api::ValidateCompanyAuthCodeReq::classId:
        return handle<Api::ValidateCompanyAuthCodeReq, Api::ValidateCompanyAuthCodeResp>(
            userId, xml, errorText, [](int, const auto& request, auto& response, std::string& text) {
                return validateCompanyAuthcode(request, response, text);
            });
    case Api::AssociateClientToPlanReq::classId:
        return handle<Api::AssociateClientToPlanReq, Api::AssociateEntityToPlanResp>(userId, xml, errorText,
                                                                                     associateClientToPlan);
    case Api::GetEligiblePlanFilterReq::classId:
        return handle<Api::GetEligiblePlanFilterReq, Api::GetPlanSummaryResp>(userId, xml, errorText,
                                                                              listEligiblePlans);
    case Api::MQPushMessage::classId:
        return handle<Api::MQPushMessage, Api::Error>(userId, xml, errorText, pushMessage);
    case Api::MQFetchMessagesReq::classId:
        return handle<Api::MQFetchMessagesReq, Api::MQFetchMessagesResp>(userId, xml, errorText, fetchMessages);
    case JobManager::ClientPackageReqList::classId:
        return handle<JobManager::ClientPackageReqList, JobManager::ClientPackageStatusResp>(userId, xml, errorText,
                                                                                             recordClientPackageFlags);
    // The number is put in the text because the return code is the same for each unknown type.
    default:
        errorText = "Unsupported request type [" + std::to_string(requestType) + "]";
        return kUnsupportedRequest;
    }
}
