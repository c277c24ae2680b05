// The message classes of namespace Api, defined from their schema.
#include "platform/message/ApiMessages.h"

NX_MSG_DEFINE_NAMESPACE(Api)
