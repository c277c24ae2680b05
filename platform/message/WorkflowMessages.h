#pragma once
// Namespace 40, Workflow: the start request of a workflow and the three
// answers the workflow controller gives (platform/workflow/WorkflowControler.h).
// The class numbers of the answers and the field ids not shared with other
// namespaces are our own choice.
#include "platform/message/CNMessageBase.h"
#include "platform/message/NxEntitiesMessages.h"

#define NX_NSNUM_Workflow 40

// clang-format off
#define NX_CLASSES_Workflow(X) \
    X(Workflow, StartWorkflow,         151,  676245025) \
    X(Workflow, StartWorkflowResponse, 152,  673478018) \
    X(Workflow, WorkflowCompletion,    153,  683155068) \
    X(Workflow, GenericResp,           1595, 686997031)

// workflow: the workflow by name; inputs: the input document; user: the user
// the workflow runs under; client: the client it is about (by name), when
// one is named; waitForCompletion: 1 when the caller waits for the result.
#define NX_FIELDS_Workflow_StartWorkflow(F) \
    F(1,  6501287,  workflow,          Record, NxEntities::WorkflowEntity, 0) \
    F(4,  13051789, inputs,            Text,   void,                       0) \
    F(11, 2645995,  user,              Record, NxEntities::UserEntity,     0) \
    F(12, 1242059,  client,            Record, NxEntities::ClientEntity,   0) \
    F(13, 15409011, waitForCompletion, Int64,  void,                       0)

// The workflow could not be started: why.
#define NX_FIELDS_Workflow_StartWorkflowResponse(F) \
    F(1, 3481625, errorString, Text, void, 0)

// The workflow ran to its end: status (4 completed, see WorkflowControler.h),
// its output document, and the error it reported.
#define NX_FIELDS_Workflow_WorkflowCompletion(F) \
    F(3,  5208877,  status,       Int64, void, 0) \
    F(6,  11473029, output,       Text,  void, 0) \
    F(8,  4711839,  errorMessage, Text,  void, 0) \
    F(10, 970741,   errorCode,    Int64, void, 0)

// The controller's own answer: the workflow was started but the controller
// could not see it through (time-out, output over the limit, a failed read).
#define NX_FIELDS_Workflow_GenericResp(F) \
    F(1, 970741,  errorCode,    Int64, void, 0) \
    F(2, 4711839, errorMessage, Text,  void, 0)

#define NX_ENUMS_Workflow(E)
// clang-format on

namespace Workflow {
NX_CLASSES_Workflow(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace Workflow
