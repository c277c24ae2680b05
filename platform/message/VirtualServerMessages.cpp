// The message classes of namespace VirtualServer, defined from their schema.
#include "platform/message/VirtualServerMessages.h"

NX_MSG_DEFINE_NAMESPACE(VirtualServer)
