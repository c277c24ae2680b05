// The message classes of namespace NxEntities, defined from their schema.
#include "platform/message/NxEntitiesMessages.h"

NX_MSG_DEFINE_NAMESPACE(NxEntities)
