#pragma once
// The adapter that hands an API request to the Hubnode's local request
// handler and gives back its response, both as XML. The handler answers the
// requests the install manager sends:
// - Api::ValidateCompanyAuthCodeReq: whether the authcode is that of an
//   enabled company of the Orbis and, when the request names a client,
//   whether that client belongs to that company.
// - Api::AssociateClientToPlanReq: associates a client, and the subclients
//   that its operations list, with a plan (table APP_PlanAssoc), recording
//   the user the request runs as and the job that asked for it.
// - JobManager::ClientPackageReqList: records the roles-manager flag of
//   each listed package of each listed client (table JM_ClientPackageFlag)
//   with the user the request runs as.
// - Api::GetEligiblePlanFilterReq: the plans of the Orbis (Api::GetPlanSummaryResp),
//   refused in the answer's error node when the request carries an authcode
//   that is not that of an enabled company.
// - Api::MQPushMessage: queues the message for its subscription in the
//   outbox (table MQ_Outbox); answered with an Api::Error (code 0). A push
//   without a subscription is refused.
// - Api::MQFetchMessagesReq: hands the subscriber the messages queued for
//   its subscription, oldest first, at most maxMessages (default and most
//   100), and removes them from the outbox. A message not fetched within
//   seven days is removed, and a subscription keeps at most 1000 (the oldest
//   go first), so the outbox stays bounded.
// An answer whose error node carries a non-zero code says why the request
// was refused (no such plan or client); such a request changes nothing.
#include <cstdint>
#include <string>

// Named operation for the fault-injection hook.
#define NXWF_OP_HANDLE_XML_REQ "XMLHandler::handleXMLReq"

class XMLHandler {
public:
    XMLHandler() = default;

    // `xml` holds the request (of message type `requestType`, the request's
    // getTagID()) sent on behalf of `userId`; 0: `xml` now holds the response
    // XML. Non-zero: the request was not answered and `errorText` says why
    // (it never quotes the request, which may carry secrets). `extra` and
    // `flags` are accepted for the callers and not used.
    int handleXMLReq(int userId, std::uint32_t requestType, std::string& xml, std::string& errorText,
                     std::string& extra, int flags);
};
