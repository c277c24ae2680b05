// The message classes of namespace JobManager, defined from their schema.
#include "platform/message/JobManagerMessages.h"

NX_MSG_DEFINE_NAMESPACE(JobManager)
