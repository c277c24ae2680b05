// The message classes of namespace App, defined from their schema.
#include "platform/message/AppMessages.h"

#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

NX_MSG_DEFINE_NAMESPACE(App)
