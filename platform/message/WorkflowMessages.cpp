// The message classes of namespace Workflow, defined from their schema.
#include "platform/message/WorkflowMessages.h"

NX_MSG_DEFINE_NAMESPACE(Workflow)
