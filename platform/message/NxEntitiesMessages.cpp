#include "platform/message/NxEntitiesMessages.h"

NX_MSG_DEFINE_NAMESPACE(NxEntities)
