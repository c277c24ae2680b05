// The message classes of namespace NXInstallManager, defined from their schema.
#include "platform/message/NXInstallManagerMessages.h"

#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

NX_MSG_DEFINE_NAMESPACE(NXInstallManager)
