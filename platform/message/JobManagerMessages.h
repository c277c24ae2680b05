#pragma once
// Namespace 21, JobManager: requests to the job manager through the
// Hubnode's local request handler (platform/workflow/XMLHandler.h) and their
// responses. The class ids other than that of ClientPackageReqList, the class
// number of ClientPackageStatus and the field ids are our own choice.
#include "platform/message/CNMessageBase.h"
#include "platform/message/NxEntitiesMessages.h"

#define NX_NSNUM_JobManager 21

// clang-format off
#define NX_CLASSES_JobManager(X) \
    X(JobManager, Error,                   147, 352321683) \
    X(JobManager, ClientPackageStatus,     270, 352321806) \
    X(JobManager, ClientPackageReqNode,    271, 352321807) \
    X(JobManager, ClientPackageReqList,    268, 353795073) \
    X(JobManager, ClientPackageStatusResp, 269, 352321805)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_JobManager_Error(F) \
    F(1, 970741,  errorCode,    Int64, void, 0) \
    F(2, 6436311, errorMessage, Text,  void, 0)

// status: 0 when the client's package flags were recorded.
#define NX_FIELDS_JobManager_ClientPackageStatus(F) \
    F(1, 2438726, clientId, Int64, void, NX_FIELD_ID32) \
    F(3, 9143770, status,   Int64, void, 0)

// The roles-manager packages of one client.
#define NX_FIELDS_JobManager_ClientPackageReqNode(F) \
    F(1, 1242059,  client,   Record,     NxEntities::ClientEntity,  0) \
    F(2, 11611979, packages, RecordList, NxEntities::PackageEntity, 0)

#define NX_FIELDS_JobManager_ClientPackageReqList(F) \
    F(1, 15597791, clients, RecordList, JobManager::ClientPackageReqNode, 0)

// error: errorCode 0 when the request was answered; statuses: one per client.
#define NX_FIELDS_JobManager_ClientPackageStatusResp(F) \
    F(1, 5012794, statuses, RecordList, JobManager::ClientPackageStatus, 0) \
    F(2, 7468945, error,    Record,     JobManager::Error,               0)

#define NX_ENUMS_JobManager(E)
// clang-format on

namespace JobManager {
NX_CLASSES_JobManager(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace JobManager
