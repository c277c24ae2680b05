#include "platform/message/VirtualServerMessages.h"

NX_MSG_DEFINE_NAMESPACE(VirtualServer)
