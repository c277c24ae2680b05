#include "platform/message/WorkflowMessages.h"

NX_MSG_DEFINE_NAMESPACE(Workflow)
