#pragma once
// Namespace 118, Api: requests to the Hubnode's local request handler
// (platform/workflow/XMLHandler.h) and their responses. The class ids of
// Error, ValidateCompanyAuthCodeReq/Resp, OperationTask and
// AssociateEntityToPlanResp, the field id of isValid and the names of the
// two flags of AssociateClientToPlanReq are our own choice.
#include "platform/message/CNMessageBase.h"
#include "platform/message/NxEntitiesMessages.h"

#define NX_NSNUM_Api 118

// clang-format off
#define NX_CLASSES_Api(X) \
    X(Api, Error,                       1,   1979711489) \
    X(Api, MQPushMessage,               410, 1979711898) \
    X(Api, MQMessage,                   21,  1979711509) \
    X(Api, ValidateCompanyAuthCodeReq,  398, 1979711886) \
    X(Api, ValidateCompanyAuthCodeResp, 400, 1979711888) \
    X(Api, OperationTask,               222, 1979711710) \
    X(Api, AssociateClientToPlanReq,    220, 1989345105) \
    X(Api, AssociateEntityToPlanResp,   214, 1979711702) \
    X(Api, PostInstallClientProperties, 401, 1979711889) \
    X(Api, GetEligiblePlanFilterReq,    236, 1984239280) \
    X(Api, GetPlanSummaryResp,          98,  1996389271) \
    X(Api, PlanSummary,                 97,  1990339613) \
    /* a subscriber's fetch of its queued messages (class numbers and ids our own choice) */ \
    X(Api, MQFetchMessagesReq,          411, 1979711899) \
    X(Api, MQFetchMessagesResp,         412, 1979711900)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_Api_Error(F) \
    F(1, 970741,  errorCode,    Int64, void, 0) \
    F(2, 6436311, errorMessage, Text,  void, 0)

// A message pushed to the subscribers of a message-queue subscription: the
// kind of message and its text (a serialised record). The class id of
// MQPushMessage and the field names are our own choice.
#define NX_FIELDS_Api_MQPushMessage(F) \
    F(1, 1, message, Record, Api::MQMessage, 0)

#define NX_FIELDS_Api_MQMessage(F) \
    F(2, 2,  messageType,    Int64, void, 0) \
    F(4, 4,  messageText,    Text,  void, 0) \
    F(9, 12, subscriptionId, Int64, void, 0)

// A subscriber fetches the messages queued for its subscription, oldest
// first, at most maxMessages of them (default and most: 100); the fetched
// messages leave the queue. The field ids are our own choice.
#define NX_FIELDS_Api_MQFetchMessagesReq(F) \
    F(1, 9711901, subscriptionId, Int64, void, 0) \
    F(2, 9711902, maxMessages,    Int64, void, 0)

#define NX_FIELDS_Api_MQFetchMessagesResp(F) \
    F(1, 9711903, messages, RecordList, Api::MQMessage, 0) \
    F(2, 7468945,    error,    Record,     Api::Error,     0)

// client: present only for a validation for that client (its clientId).
#define NX_FIELDS_Api_ValidateCompanyAuthCodeReq(F) \
    F(1, 5696437, authcode, Text,   void,                   NX_FIELD_SECRET) \
    F(5, 1242059, client,   Record, NxEntities::ClientEntity, 0)

// isValid: non-zero when the authcode is valid; error: errorCode 0 when the
// request was answered.
#define NX_FIELDS_Api_ValidateCompanyAuthCodeResp(F) \
    F(1, 6203417, isValid, Int64,  void,       0) \
    F(2, 7468945, error,   Record, Api::Error, 0)

// One operation of a request: a name, a value and operations nested in it.
#define NX_FIELDS_Api_OperationTask(F) \
    F(1, 14011935, name,     Text,       void,               0) \
    F(2, 1520447,  value,    Text,       void,               0) \
    F(3, 10298337, subTasks, RecordList, Api::OperationTask, 0)

// Associates the listed clients (and the subclients the operations name)
// with a plan. associateClients and fromInstall are 1 on every request the
// install manager sends.
#define NX_FIELDS_Api_AssociateClientToPlanReq(F) \
    F(1, 12419582, clients,          RecordList, NxEntities::ClientEntity, 0) \
    F(2, 5120933,  associateClients, Int64,      void,                     0) \
    F(3, 2090217,  plan,             Record,     NxEntities::PlanEntity,   0) \
    F(4, 8802315,  operations,       RecordList, Api::OperationTask,       0) \
    F(5, 3347286,  fromInstall,      Int64,      void,                     0) \
    F(6, 4635000,  jobId,            Int64,      void,                     0)

// response: errorCode 0 (or no response node) when the association was made.
#define NX_FIELDS_Api_AssociateEntityToPlanResp(F) \
    F(1, 9923571, response, Record, Api::Error, 0)

// What a new client keeps after its install: the organization's
// authorization code. The class id and field id are our own choice.
#define NX_FIELDS_Api_PostInstallClientProperties(F) \
    F(1, 5696437, authCode, Text, void, NX_FIELD_SECRET)

// The plans a user may pick for a client. planSubtype 33 asks for the plans
// of server and workstation backups; with an authcode, only when the
// authcode is that of an enabled company. The field names and the class id
// of PlanSummary are our own choice.
#define NX_FIELDS_Api_GetEligiblePlanFilterReq(F) \
    F(1, 8329382,  planType,        Int64, void, 0) \
    F(2, 923771,   includeInactive, Int64, void, 0) \
    F(3, 11371771, planSubtype,     Int64, void, 0) \
    F(4, 2438726,  clientId,        Int64, void, 0) \
    F(5, 5696437,  authcode,        Text,  void, NX_FIELD_SECRET)

#define NX_FIELDS_Api_GetPlanSummaryResp(F) \
    F(1, 6085226, plans, RecordList, Api::PlanSummary, 0) \
    F(2, 7468945, error, Record,     Api::Error,       0)

#define NX_FIELDS_Api_PlanSummary(F) \
    F(1, 3443497, plan, Record, NxEntities::PlanEntity, 0)

#define NX_ENUMS_Api(E)
// clang-format on

namespace Api {
NX_CLASSES_Api(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace Api
