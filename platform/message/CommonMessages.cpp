// The message classes of namespace Common, defined from their schema.
#include "platform/message/CommonMessages.h"

NX_MSG_DEFINE_NAMESPACE(Common)
