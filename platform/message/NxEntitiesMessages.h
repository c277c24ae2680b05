#pragma once
// Namespace 18, NxEntities: identities carried inside messages. The class ids
// of PackageEntity and ContentIndexingClusterEntity, and the name of
// PackageEntity's flag, are our own choice.
#include "platform/message/CNMessageBase.h"

#define NX_NSNUM_NxEntities 18

// clang-format off
#define NX_CLASSES_NxEntities(X) \
    X(NxEntities, ClientEntity,          4,   305124270) \
    X(NxEntities, UserEntity,            15,  310399918) \
    X(NxEntities, ClientGroupEntity,     28,  314434135) \
    X(NxEntities, StoragePolicyEntity,   19,  313050544) \
    X(NxEntities, SubclientPolicyEntity, 25,  311440704) \
    X(NxEntities, PlanEntity,            125, 303330444) \
    X(NxEntities, ReleaseEntity,         39,  312037102) \
    X(NxEntities, WorkflowEntity,        61,  312733757) \
    X(NxEntities, PackageEntity,         42,  301989930) \
    X(NxEntities, ContentIndexingClusterEntity, 22, 301989910) \
    X(NxEntities, RequesterEntity,       190, 301990078) \
    X(NxEntities, LocaleEntity,          191, 301990079) \
    X(NxEntities, GenericEntity,         46,  311168122) \
    X(NxEntities, ComponentEntity,       41,  301989929)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_NxEntities_ClientEntity(F) \
    F(0,  2438726,  clientId,     Int64, void, NX_FIELD_ID32) \
    F(1,  11732214, clientName,   Text,  void, 0) \
    F(2,  1232979,  hostName,     Text,  void, 0) \
    F(5,  2872941,  displayName,  Text,  void, 0) \
    F(6,  1107017,  orbisId,      Int64, void, 0) \
    F(7,  7028281,  hnHostName,   Text,  void, 0) \
    F(8,  6677241,  newName,      Text,  void, 0) \
    F(9,  3575610,  entityType,   Int64, void, 0) \
    F(11, 2199177,  GUID,         Text,  void, NX_FIELD_SECRET) \
    F(12, 16304203, sourceClient, Text,  void, 0)

// A package chosen in the console: its id and name. The class id and the
// field ids are our own choice.
#define NX_FIELDS_NxEntities_ComponentEntity(F) \
    F(0, 4211080, packageId,   Int64, void, 0) \
    F(1, 4211081, packageName, Text,  void, 0)

#define NX_FIELDS_NxEntities_UserEntity(F) \
    F(0, 2829894, userId,   Int64, void, NX_FIELD_ID32) \
    F(2, 1768694, userName, Text,  void, 0)

// The class id and the field ids are our own choice.
#define NX_FIELDS_NxEntities_WorkflowEntity(F) \
    F(0, 2204770,  workflowId,   Int64, void, NX_FIELD_ID32) \
    F(1, 10998123, workflowName, Text,  void, 0)

// The field id of clientGroupId is our own choice.
#define NX_FIELDS_NxEntities_ClientGroupEntity(F) \
    F(0, 14011936, clientGroupId, Int64, void, 0) \
    F(2, 14011935, name,          Text,  void, 0)

#define NX_FIELDS_NxEntities_StoragePolicyEntity(F) \
    F(0, 10691976, id,   Int64, void, 0) \
    F(1, 7482296,  name, Text,  void, 0)

#define NX_FIELDS_NxEntities_SubclientPolicyEntity(F) \
    F(0, 2053400,  id,   Int64, void, 0) \
    F(1, 10532680, name, Text,  void, 0)

// Who asks, in which locale (user activation). The class ids and field ids
// are our own choice.
#define NX_FIELDS_NxEntities_RequesterEntity(F) \
    F(1, 2645995, user,   Record, NxEntities::UserEntity,   0) \
    F(2, 3310547, locale, Record, NxEntities::LocaleEntity, 0)

#define NX_FIELDS_NxEntities_LocaleEntity(F) \
    F(0, 2510101, localeId, Int64, void, 0)

#define NX_FIELDS_NxEntities_PlanEntity(F) \
    F(0, 4091428, planId,   Int64, void, 0) \
    F(1, 6143316, planName, Text,  void, 0)

#define NX_FIELDS_NxEntities_ReleaseEntity(F) \
    F(0, 13200194, releaseId,     Int64, void, NX_FIELD_ID32) \
    F(1, 11027160, releaseString, Text,  void, 0)

// packageFlag: 1 on every package of a roles-manager request.
#define NX_FIELDS_NxEntities_PackageEntity(F) \
    F(0,  10846936, packageId,   Int64, void, 0) \
    F(6,  7350219,  packageFlag, Int64, void, 0)

#define NX_FIELDS_NxEntities_ContentIndexingClusterEntity(F) \
    F(0, 9127334, cloudId,   Int64, void, NX_FIELD_ID32) \
    F(1, 4418261, cloudName, Text,  void, 0)

// A subclient policy offered for a new agent, with the storage policy of its
// default subclient, or a client. The field ids of storagePolicyName and
// client are our own choice.
#define NX_FIELDS_NxEntities_GenericEntity(F) \
    F(3,  4211100,  client,              Record, NxEntities::ClientEntity, 0) \
    F(39, 10691976, storagePolicyId,     Int64, void, 0) \
    F(40, 7482296,  storagePolicyName,   Text,  void, 0) \
    F(69, 2053400,  subclientPolicyId,   Int64, void, 0) \
    F(70, 10532680, subclientPolicyName, Text,  void, 0)

#define NX_ENUMS_NxEntities(E)
// clang-format on

namespace NxEntities {
NX_CLASSES_NxEntities(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace NxEntities
