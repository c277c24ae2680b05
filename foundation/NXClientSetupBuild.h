#pragma once
// What the flows that build a client-setup request for a recorded client
// share: the client entity of the request's first entry, and the client's
// installation instance.
#include <string>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class DBtran;

// The installation instance of a client that has none recorded.
inline constexpr const char* NX_DEFAULT_CLIENT_INSTANCE = "Instance001";

// The client entity of the first entry of `request`; the entry and the
// records on its path are created when absent.
NxEntities::ClientEntity* NXFirstClientEntity(NXInstallManager::ClientSetup& request);

// The client's installation instance as its properties record it, read on
// `tran` (may be null). False, with `instance` the default one, when the
// read fails or the recorded name is empty.
bool NXRecordedClientInstance(int clientId, DBtran* tran, std::string& instance);
