#pragma once
// Namespace 30, App: application messages (client, its information,
// properties, operating system, versions, paths).
#include "platform/message/CNMessageBase.h"
#include "platform/message/NxEntitiesMessages.h"

#define NX_NSNUM_App 30

// Classes whose fields no code reads yet have no fields: what they carry is
// kept as it was read and written back. Their class ids are our own choice.
// clang-format off
#define NX_CLASSES_App(X) \
    X(App, ClientInfo,       163, 511888185) \
    X(App, Client,           115, 511172587) \
    X(App, ClientProps,      136, 507196485) \
    X(App, OperatingSystem,  18,  510670512) \
    X(App, VersionInfo,      20,  511144326) \
    X(App, FilePath,         19,  503387105) \
    X(App, UpdateSchedule,   16,  503521469) \
    X(App, TimeZone,         114, 508886067) \
    X(App, OSDisplayInfo,    17,  511760356) \
    X(App, ClusterGroupInfo, 141, 516280774) \
    X(App, CIServerInfo,     142, 516280775) \
    X(App, SetClientPropertiesRequest, 293, 503316773) \
    X(App, ActivateClientReq,  545, 503317025) \
    X(App, ActivateClientResp, 546, 503317026) \
    X(App, AssociatedClientsResp, 547, 503317027) \
    X(App, BusinessLogicWorkFlowOutputs,  1199, 515306481) \
    X(App, BusinessLogicWorkFlowResponse, 1200, 515316482) \
    X(App, GenericResp,      1595, 519224871) \
    X(App, GenericResponse,       250, 503316730) \
    X(App, GenericEntityResponse, 251, 503316731) \
    /* work-queue parameter of an undelivered asynchronous response */ \
    X(App, ProcessInstallAsyncMessageWorkQueueParam, 1919, 519457919)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_App_ClientInfo(F) \
    F(1,  1242059,  client,             Record,     App::Client,                   0) \
    F(3,  13732965, clientProps,        Record,     App::ClientProps,              0) \
    F(4,  292223,   clientGroups,       RecordList, NxEntities::ClientGroupEntity, 0) \
    F(6,  4478592,  updateSchedule,     Record,     App::UpdateSchedule,           0) \
    F(7,  3381159,  physicalClients,    RecordList, NxEntities::ClientEntity,      0) \
    F(8,  10548671, activePhysicalNode, Record,     NxEntities::ClientEntity,      0) \
    F(13, 9993592,  clusterGroupInfo,   Record,     App::ClusterGroupInfo,         0)

#define NX_FIELDS_App_Client(F) \
    F(1,  6586254,  clientEntity,     Record,   NxEntities::ClientEntity, 0) \
    F(2,  14767282, osInfo,           Record,   App::OperatingSystem,     0) \
    F(3,  1578886,  password,         Text,     void,                     NX_FIELD_SECRET) \
    F(4,  2390833,  extraText,        Text,     void,                     0) \
    F(5,  13789076, jobResultsDir,    Record,   App::FilePath,            0) \
    F(8,  1801287,  timeZone,         Record,   App::TimeZone,            0) \
    F(9,  1917541,  ipAddresses,      TextList, void,                     0) \
    F(10, 786034,   nxdPort,          Int64,    void,                     0) \
    F(11, 2643997,  evmgrcPort,       Int64,    void,                     0) \
    F(13, 16070418, installDirectory, Text,     void,                     0) \
    F(14, 903590,   versionInfo,      Record,   App::VersionInfo,         0)

// The field numbers and ids from cpuCount on (but installDirectory) are our
// own choice.
#define NX_FIELDS_App_ClientProps(F) \
    F(2,   9310577,  isVirtualClient,    Int64, void, 0) \
    F(4,   7340551,  hostName,           Text,  void, 0) \
    F(10,  5123371,  cpuCount,           Int64, void, 0) \
    F(11,  6409127,  binarySetId,        Int64, void, 0) \
    F(12,  7311453,  byteOrder,          Text,  void, 0) \
    F(13,  16070418, installDirectory,   Text,  void, 0) \
    F(14,  8230611,  miniSRMAgentClient, Int64, void, 0) \
    F(15,  9017733,  vmInstance,         Text,  void, 0) \
    F(16,  9017734,  vmInstanceExtra,    Text,  void, 0) \
    F(17,  4402211,  extraTextA,         Text,  void, 0) \
    F(18,  4402212,  extraTextB,         Text,  void, 0) \
    F(19,  6409131,  binarySetName,      Text,  void, 0) \
    F(20,  7311457,  instanceName,       Text,  void, 0) \
    /* the replication log location chosen in the console (field id our own choice) */ \
    F(75,  4211087,  vlrLogLocation,     Text,  void, 0) \
    /* the entity a remote update names in alternate-entity mode (field id our own choice) */ \
    F(91,  6177291,  remoteUpdateEntity, Record, NxEntities::ClientEntity, 0) \
    F(114, 2368862,  virtualDiscovered,  Int64, void, 0) \
    /* the content-indexing server values of a remote update (field id our own choice) */ \
    F(138, 6177338,  ciServerInfo,       Record, App::CIServerInfo, 0) \
    F(187, 14155431, vmInstanceId,       Int64, void, 0) \
    /* the discovered virtual machine's GUID (field id our own choice) */ \
    F(188, 14155432, vmGuid,             Text,  void, 0)

#define NX_FIELDS_App_OperatingSystem(F) \
    F(1, 3419679,  osId,         Int64,  void,               0) \
    F(2, 2622298,  osType,       Text,   void,               0) \
    F(3, 14236026, osSubType,    Text,   void,               0) \
    F(4, 1134189,  platformType, Text,   void,               0) \
    F(5, 2995384,  osVersion,    Text,   void,               0) \
    F(6, 13612012, displayInfo,  Record, App::OSDisplayInfo, 0)

#define NX_FIELDS_App_VersionInfo(F) \
    F(1, 11647671, release,     Record, NxEntities::ReleaseEntity, 0) \
    F(2, 10632711, buildString, Text,   void,                      0)

#define NX_FIELDS_App_FilePath(F) \
    F(1, 9613713, path,        Text,   void,                 0) \
    F(2, 7221100, userAccount, Record, Common::UserPassword, 0)

// A generic answer: errorCode 0 (or absent) when the request was carried out.
#define NX_FIELDS_App_GenericResp(F) \
    F(1, 970741,  errorCode,    Int64, void, 0) \
    F(2, 4711839, errorMessage, Text,  void, 0)

// A console response with one result per entity. The class ids and field
// ids are our own choice.
#define NX_FIELDS_App_GenericResponse(F) \
    F(1, 4211101, responses, RecordList, App::GenericEntityResponse, 0)

#define NX_FIELDS_App_GenericEntityResponse(F) \
    F(1, 4211102, errorCode,    Int64,  void,                      0) \
    F(2, 4211103, errorMessage, Text,   void,                      0) \
    F(3, 4211104, entity,       Record, NxEntities::GenericEntity, 0)

// The laptops a user is activated on. The class id and field id are our
// own choice.
#define NX_FIELDS_App_AssociatedClientsResp(F) \
    F(1, 12419582, clients, RecordList, NxEntities::ClientEntity, 0)

// What a business-logic workflow answers: returnCode 1 success, 2 success
// with outputXML, 3 failure with returnString.
#define NX_FIELDS_App_BusinessLogicWorkFlowOutputs(F) \
    F(1, 4195331, returnCode,   Int64, void, 0) \
    F(2, 4195332, returnString, Text,  void, 0) \
    F(3, 4195336, outputXML,    Text,  void, 0)

#define NX_FIELDS_App_BusinessLogicWorkFlowResponse(F) \
    F(1, 4195401, outputs, Record, App::BusinessLogicWorkFlowOutputs, 0)

// The field ids of the update schedule and of the display information of an
// operating system are our own choice.
#define NX_FIELDS_App_UpdateSchedule(F) \
    F(1, 6404133, scheduleType, Int64, void, 0) \
    F(2, 9177246, startTime,    Int64, void, 0)
// A client's time zone as it reports it: the bias, and the standard and
// daylight names, biases and dates (the date's year, month, day of the week
// and day, as the client's system keeps them). The field ids are our own
// choice.
#define NX_FIELDS_App_TimeZone(F) \
    F(1,  8890001, bias,                 Int64, void, 0) \
    F(2,  8890002, standardName,         Text,  void, 0) \
    F(3,  8890003, standardBias,         Int64, void, 0) \
    F(4,  8890004, standardDateYear,     Int64, void, 0) \
    F(5,  8890005, standardDateMonth,    Int64, void, 0) \
    F(6,  8890006, standardDateWeekday,  Int64, void, 0) \
    F(7,  8890007, standardDateDay,      Int64, void, 0) \
    F(8,  8890008, daylightName,         Text,  void, 0) \
    F(9,  8890009, daylightBias,         Int64, void, 0) \
    F(10, 8890010, daylightDateYear,     Int64, void, 0) \
    F(11, 8890011, daylightDateMonth,    Int64, void, 0) \
    F(12, 8890012, daylightDateWeekday,  Int64, void, 0) \
    F(13, 8890013, daylightDateDay,      Int64, void, 0)
#define NX_FIELDS_App_OSDisplayInfo(F) \
    F(1, 4835719,  osName,           Text, void, 0) \
    F(2, 10319880, processorType,    Text, void, 0) \
    F(3, 14702155, osDisplayVersion, Text, void, 0)

// The activation of a laptop's user, as the user-activation service takes
// it. activationMode (3) and invokedFrom (6) are the service's own values;
// their names and the field ids are our own choice.
#define NX_FIELDS_App_ActivateClientReq(F) \
    F(1, 7120331, requester,      Record, NxEntities::RequesterEntity, 0) \
    F(2, 1242059, client,         Record, NxEntities::ClientEntity,    0) \
    F(3, 7120333, activationMode, Int64,  void,                        0) \
    F(4, 2645995, user,           Record, NxEntities::UserEntity,      0) \
    F(5, 2090217, plan,           Record, NxEntities::PlanEntity,      0) \
    F(6, 7120336, invokedFrom,    Int64,  void,                        0)

// The answer when no activation was needed: activationState (9) and
// errorCode (8). The field ids are our own choice.
#define NX_FIELDS_App_ActivateClientResp(F) \
    F(8, 970741,  errorCode,       Int64, void, 0) \
    F(9, 7120339, activationState, Int64, void, 0)

// The wanted state of a cluster-group client: its physical nodes, the
// packages chosen in the console and whether the configure request carries
// the group's existing packages too. The field ids are our own choice.
#define NX_FIELDS_App_ClusterGroupInfo(F) \
    F(1, 4211084, nodes,                   RecordList, NxEntities::ClientEntity,    0) \
    F(4, 4211085, components,              RecordList, NxEntities::ComponentEntity, 0) \
    F(7, 4211086, includeExistingPackages, Int64,      void,                        0)

// The console's change of a client's properties (a cluster-group client
// with its nodes and packages). The class id and field ids are our own choice.
#define NX_FIELDS_App_SetClientPropertiesRequest(F) \
    F(0, 4211082, requester,  Record, NxEntities::RequesterEntity, 0) \
    F(2, 4211083, clientInfo, Record, App::ClientInfo,             0)

// Two values of a content-indexing server that a remote update hands to the
// client; their meaning is the client's. The class id and field ids are our
// own choice.
#define NX_FIELDS_App_CIServerInfo(F) \
    F(1, 6177401, value1, Int64, void, 0) \
    F(2, 6177402, value2, Int64, void, 0)
// The record id of the stored response (field id our own choice).
#define NX_FIELDS_App_ProcessInstallAsyncMessageWorkQueueParam(F) \
    F(1, 4919101, xmlMessageId, Int64, void, 0)

#define NX_ENUMS_App(E)
// clang-format on

namespace App {
NX_CLASSES_App(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace App
