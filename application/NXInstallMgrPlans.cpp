// Requests handed to the Hubnode's local request handler after a client entry:
// the plan association of a new client and its roles-manager package flags.
#include "application/NXInstallMgrPlans.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/JobManagerMessages.h"
#include "platform/workflow/XMLHandler.h"

namespace {

// The user id the roles-manager push runs as: the service's own.
constexpr int kServiceUserId = 1;

// The package ids of the cache's current client entry.
std::vector<int> entryPackageIds(NXCache& cache)
{
    // Without a client setup the list stays empty, and ProcessRolesManagerRequest then refuses
    // every package id it is given.
    std::vector<int> ids;
    if (cache.GetClientSetup())
        XmlUtils::GetPackageList(cache.GetClientSetup(), cache.GetClientIndex(), ids);
    return ids;
}

// How far a request to the local request handler came.
enum class HandlerStage { Serialize, Handler, Parse, Done };

// `stage` tells the caller how to read the other two members. Until it is Done it names the step
// that failed, `result` is that step's error, and `text` is empty after a serialisation failure,
// the handler's message after a handler failure and the raw answer after a parse failure.
struct HandlerExchange {
    HandlerStage stage = HandlerStage::Serialize;
    int result = 0;   // 0, or the error of the stage that failed
    std::string text; // the handler's error text when it failed, else the answer XML
};

// Serialises the request (logged with `requestFormat` under `function`),
// hands it to the local request handler as `userId` and reads the answer
// into `response`. Stops at the first failure; the caller logs it.
HandlerExchange exchangeWithHandler(int userId, const CNMessageBase& request, CNMessageBase& response, NXKelLog& log,
                                    const char* function, const char* requestFormat)
{
    // A new exchange already stands at Serialize, and the stage is moved on before each later step
    // starts. Each early return therefore reports the step that failed without setting anything
    // itself; a new step must advance the stage first as well.
    HandlerExchange exchange;
    std::string xml;
    if ((exchange.result = request.serialize(xml)) != 0)
        return exchange;
    log.LogMessageV(function, NX_LOG_DEBUG, requestFormat, xml.c_str());
    exchange.stage = HandlerStage::Handler;
    std::string extra;
    // `xml` serves both directions: it carries the request in and holds the answer once the call
    // has succeeded, so the request text is gone afterwards. The request's own tag id tells the
    // handler which kind of message it gets.
    if ((exchange.result = XMLHandler().handleXMLReq(userId, request.getTagID(), xml, exchange.text, extra, 0)) != 0)
        return exchange;
    exchange.stage = HandlerStage::Parse;
    // The answer is kept before it is parsed so that the caller can log it when unserialising
    // fails. On success it replaces whatever the handler left in `text`.
    exchange.text = xml;
    if ((exchange.result = response.unserialize(xml)) != 0)
        return exchange;
    exchange.stage = HandlerStage::Done;
    return exchange;
}

} // namespace

int AssociateClientToCompanyClientGroup(unsigned long userId, unsigned long clientId, std::int64_t jobId,
                                        std::vector<unsigned long> subclientIds, int planId, DBtran*,
                                        bool allowEmptySubclientList)
{
    NXKelLog log;
    // The narrowed ids are for the %d log formats and, in the case of the user, for the handler
    // call; the request itself carries the client id at 64 bits.
    const int client = static_cast<int>(clientId);
    const int user = static_cast<int>(userId);
    // A lone 0 stands for "no subclient", so {0} is treated like {}. A list such as {0, 5} is not
    // empty; its 0 is dropped further down and only 5 is sent.
    const bool empty = subclientIds.empty() || (subclientIds.size() == 1 && subclientIds[0] == 0);
    if (empty && !allowEmptySubclientList) {
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Empty subclient list for client [%d]", client);
        return 100;
    }

    Api::AssociateClientToPlanReq request;
    request.setint64(Api::AssociateClientToPlanReq::fromInstall, 1);
    if (jobId != 0)
        request.setint64(Api::AssociateClientToPlanReq::jobId, jobId);
    request.setXmlWriteFlag(true);
    request.setint64(Api::AssociateClientToPlanReq::associateClients, 1);
    request.getlistobject(Api::AssociateClientToPlanReq::clients, true)
        ->append()
        .setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(clientId));
    // Without a positive id the plan node is left out of the request altogether, instead of being
    // sent with the value 0.
    if (planId > 0)
        request.getObjectAccessor(Api::AssociateClientToPlanReq::plan, true)
            ->setint64(NxEntities::PlanEntity::planId, planId);

    // The tasks: with subclients, each named task has the value "1" and the
    // last one lists the subclient ids; without, one empty task. Each is
    // built in its place in the list.
    CNMessageList* tasks = request.getlistobject(Api::AssociateClientToPlanReq::operations, true);
    // For the subclients 12 and 15 this yields three tasks in order: ProcessSubClients,
    // UpdateInstallUserProperty and IncludeSubClientIds, each with the value "1", the last one
    // holding two SubClientId subtasks with the values "12" and "15".
    if (!empty) {
        for (const char* name : {"ProcessSubClients", "UpdateInstallUserProperty"}) {
            // The reference matters: the name and value must land in the item inside the list, and
            // a copy would leave that item blank.
            CNMessageBase& task = tasks->append();
            task.setstring(Api::OperationTask::name, name);
            task.setstring(Api::OperationTask::value, "1");
        }
        CNMessageBase& task = tasks->append();
        task.setstring(Api::OperationTask::name, "IncludeSubClientIds");
        task.setstring(Api::OperationTask::value, "1");
        CNMessageList* sub = task.getlistobject(Api::OperationTask::subTasks, true);
        for (unsigned long id : subclientIds) {
            if (id == 0)
                continue;
            CNMessageBase& item = sub->append();
            item.setstring(Api::OperationTask::name, "SubClientId");
            item.setstring(Api::OperationTask::value, std::to_string(id));
        }
    } else {
        // Reached only when the caller allowed an empty list, since the check at the top has
        // returned otherwise.
        tasks->append();
    }

    Api::AssociateEntityToPlanResp response;
    const HandlerExchange exchange =
        exchangeWithHandler(user, request, response, log, __func__, "Associate Client To Plan Req [%s]");
    // Each failing stage returns from its case and only Done leaves the switch, so the code after
    // it can rely on a parsed answer. The stage is tested rather than `result`, because it also
    // decides what `text` means in the log line.
    switch (exchange.stage) {
    case HandlerStage::Serialize:
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to serialize AssociateClientToPlanReq for client [%d]", client);
        return exchange.result;
    case HandlerStage::Handler:
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to Associate Client To Plan for client [%d] user [%d]: %s",
                        client, user, exchange.text.c_str());
        return exchange.result;
    case HandlerStage::Parse:
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Failed to unserialize AssociateClientToPlan response XML. Response string [%s]",
                        exchange.text.c_str());
        return exchange.result;
    case HandlerStage::Done:
        break;
    }
    // A request that was handled and parsed can still have been refused, and the refusal is
    // carried inside the answer. A missing response node or an unset error code counts as success.
    const CNMessageBase* answer = response.getObjectAccessor(Api::AssociateEntityToPlanResp::response);
    if (answer && answer->isSet(Api::Error::errorCode) && answer->getint64(Api::Error::errorCode) != 0) {
        const int code = static_cast<int>(answer->getint64(Api::Error::errorCode));
        // The fallback text gives the log line a reason when the answer has a code but no message;
        // the code returned is the same either way.
        const std::string errorText = answer->isSet(Api::Error::errorMessage)
                                          ? answer->getstring(Api::Error::errorMessage)
                                          : "AssociateClientToPlan failed";
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to associate Client [%d] for plans with user [%d]: %s", client,
                        user, errorText.c_str());
        return code;
    }
    log.LogMessageV(__func__, NX_LOG_INFO, "Successfully associated Client [%d] for plans with user [%d]", client,
                    user);
    return 0;
}

int ProcessRolesManagerRequest(unsigned long clientId, std::string packageIds, DBtran*, NXCache* cache)
{
    NXKelLog log;
    const int client = static_cast<int>(clientId);
    // The entry admitted its client when the cache holds that client and no
    // error was recorded for the entry.
    const bool admitted =
        cache && clientId != 0 && cache->GetClientId() == clientId &&
        !(cache->isClientErrorSet() && cache->GetClientError()->getint64(NXInstallManager::KELError::errorLevel) ==
                                           NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    // The order of the terms above carries the null checks: the cache is tested before it is used,
    // and the error node is read only when an error is set. An entry error of a level other than
    // KEL_ERROR_LEVEL_ERROR does not block the push. Since the request runs as the service's user
    // and not as the requester, this test and the package check below are what limit it.
    if (!admitted) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Roles manager flags are pushed only for the client the current entry admitted; "
                        "not for client [%d]",
                        client);
        return -1;
    }
    const std::vector<int> entryPackages = entryPackageIds(*cache);

    JobManager::ClientPackageReqList request;
    JobManager::ClientPackageReqNode node;
    // `packages` belongs to `node`, so the node must outlive the loop that fills it, and it is
    // handed to the request only once it is complete.
    CNMessageList* packages = node.getlistobject(JobManager::ClientPackageReqNode::packages, true);
    std::size_t start = 0;
    // Traced for "5,8" (size 3): start 0 and end 1 give 5, start 2 and end 3 give 8, then start is
    // 4 and the loop ends. An empty string or a trailing comma costs one pass with an empty piece,
    // for which substr at the very end of the string is still valid.
    while (start <= packageIds.size()) {
        std::size_t end = packageIds.find(',', start);
        // Without this step the last piece would leave `end` at npos, and end + 1 would wrap to 0
        // and start the scan over without end.
        if (end == std::string::npos)
            end = packageIds.size();
        // atoi reads leading digits and gives 0 when there are none: "12x" counts as 12, " 7" as
        // 7, and "abc" or an empty piece as 0, which the next test drops together with negative
        // numbers.
        const int id = std::atoi(packageIds.substr(start, end - start).c_str());
        if (id > 0) {
            // An id outside the entry is skipped rather than failing the call, so the other
            // packages are still pushed and the return value does not show the omission.
            if (std::find(entryPackages.begin(), entryPackages.end(), id) == entryPackages.end()) {
                log.LogMessageV(__func__, NX_LOG_ERROR,
                                "Package [%d] is not installed by the request for client [%d]; its roles manager "
                                "flag is not pushed",
                                id, client);
            } else {
                // Repeated ids are not merged: "5,5" appends the package twice.
                CNMessageBase& package = packages->append();
                package.setint64(NxEntities::PackageEntity::packageId, id);
                package.setint64(NxEntities::PackageEntity::packageFlag, 1);
            }
        }
        start = end + 1;
    }
    // The client is named even when every package id was skipped; the request then goes out with
    // an empty package list.
    node.getObjectAccessor(JobManager::ClientPackageReqNode::client, true)
        ->setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(clientId));
    request.getlistobject(JobManager::ClientPackageReqList::clients, true)->push_back(node);

    JobManager::ClientPackageStatusResp response;
    const HandlerExchange exchange =
        exchangeWithHandler(kServiceUserId, request, response, log, __func__, "ClientPackageReqList Request: [%s]");
    // As in AssociateClientToCompanyClientGroup, only Done passes beyond the switch, and from
    // there on `text` holds the answer XML that the error branch below logs.
    switch (exchange.stage) {
    case HandlerStage::Serialize:
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to serialize ClientPackageReqList for client [%d]", client);
        return exchange.result;
    case HandlerStage::Handler:
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to process ClientPackageReqList request for client [%d]: %s",
                        client, exchange.text.c_str());
        return exchange.result;
    case HandlerStage::Parse:
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Failed to unserialize ClientPackageReqList response XML. Response string [%s]",
                        exchange.text.c_str());
        return exchange.result;
    case HandlerStage::Done:
        break;
    }
    const CNMessageBase* error = response.getObjectAccessor(JobManager::ClientPackageStatusResp::error);
    // A missing error node and a code of 0 both mean success; any other code becomes the return
    // value.
    if (error && error->getint64(JobManager::Error::errorCode) != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "ClientPackageReqList request failed. Response XML [%s]",
                        exchange.text.c_str());
        return static_cast<int>(error->getint64(JobManager::Error::errorCode));
    }
    // The status is logged and has no influence on the result. Only the first item is read, which
    // fits a request that names a single client, and the emptiness test has to come before the
    // index.
    const CNMessageList* statuses = response.getlistobject(JobManager::ClientPackageStatusResp::statuses);
    if (statuses && !statuses->empty() && (*statuses)[0].isSet(JobManager::ClientPackageStatus::status))
        log.LogMessageV(__func__, NX_LOG_INFO, "ClientPackageStatusResponse status: [%d]",
                        static_cast<int>((*statuses)[0].getint64(JobManager::ClientPackageStatus::status)));
    log.LogMessageV(__func__, NX_LOG_INFO, "Successfully pushed roles manager flags for client [%d]", client);
    return 0;
}
