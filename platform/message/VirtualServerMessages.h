#pragma once
// Namespace 26, VirtualServer: the rule document of a virtual-server
// subclient. A container entity holds rules as its children; each rule
// selects virtual machines (by type: 9 one machine by its GUID, 16 every
// machine that no other subclient claims). The same shape is the
// subclient's content (machines backed up) and its filter (machines left
// out). The class id and the ids of the fields first named here are our own
// choice.
#include "platform/message/CNMessageBase.h"

#define NX_NSNUM_VirtualServer 26

// clang-format off
#define NX_CLASSES_VirtualServer(X) \
    X(VirtualServer, VMSubClientEntity, 54, 439287861)

// children: the rules of a container; containerMode: how a container
// combines its rules (0: any rule selects); ruleFlag: 1 on containers and
// rules that are in force; ruleType: what a rule selects; vmGuid: the
// machine of a rule of type 9; displayName: the name shown for the rule.
#define NX_FIELDS_VirtualServer_VMSubClientEntity(F) \
    F(1, 9160011,  children,      RecordList, VirtualServer::VMSubClientEntity, 0) \
    F(2, 9160012,  containerMode, Int64,      void,                             0) \
    F(3, 9160013,  ruleFlag,      Int64,      void,                             0) \
    F(4, 9160014,  ruleType,      Int64,      void,                             0) \
    F(5, 14155432, vmGuid,        Text,       void,                             0) \
    F(6, 2872941,  displayName,   Text,       void,                             0)

#define NX_ENUMS_VirtualServer(E)
// clang-format on

namespace VirtualServer {
NX_CLASSES_VirtualServer(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace VirtualServer
