// The client entity of a request's first entry, and a recorded client's
// installation instance, for the flows that build a request for a client.
#include "foundation/NXClientSetupBuild.h"

#include "platform/appmodel/ClientProperties.h"
#include "platform/message/AppMessages.h"

NxEntities::ClientEntity* NXFirstClientEntity(NXInstallManager::ClientSetup& request)
{
    using NXInstallManager::ClientSetup;
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, true);
    if (clients->empty())
        clients->append();
    auto* info =
        (*clients)[0].getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, true);
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    return client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true);
}

bool NXRecordedClientInstance(int clientId, DBtran* tran, std::string& instance)
{
    instance.clear();
    if (ClientProperties(static_cast<unsigned long>(clientId)).getPelorusInstanceName(instance, tran) == 0 &&
        !instance.empty())
        return true;
    instance = NX_DEFAULT_CLIENT_INSTANCE;
    return false;
}
