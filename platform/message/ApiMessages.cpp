#include "platform/message/ApiMessages.h"

NX_MSG_DEFINE_NAMESPACE(Api)
