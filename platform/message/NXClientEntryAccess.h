#pragma once
// The records of a request's client entry (a ClientsComposition) that the
// platform's readers and writers look into, without creating any: each is
// null when a record on the way is absent.
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

inline App::ClientInfo* NXEntryClientInfo(CNMessageBase& entry)
{
    return entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
}

inline App::ClientProps* NXEntryClientProps(CNMessageBase& entry)
{
    App::ClientInfo* info = NXEntryClientInfo(entry);
    return info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
}

inline NxEntities::ClientEntity* NXEntryClientEntity(CNMessageBase& entry)
{
    App::ClientInfo* info = NXEntryClientInfo(entry);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    return client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false) : nullptr;
}
