#include "platform/message/JobManagerMessages.h"

NX_MSG_DEFINE_NAMESPACE(JobManager)
