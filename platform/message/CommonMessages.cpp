#include "platform/message/CommonMessages.h"

NX_MSG_DEFINE_NAMESPACE(Common)
