#pragma once
// One client-setup request, its cache and one client worker over the
// request's first entry, for tests of the worker on a real database.
#include <memory>
#include <string>

#include "client/NXInstallManagerClient.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace nxclientworkertest {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;

// One request, its cache and one worker over its first entry.
struct WorkerRun {
    std::unique_ptr<ClientSetup> request;
    ClientsComposition entry;
    ClientsComposition response;
    NXCache cache;
    std::unique_ptr<NXInstallManagerClient> worker;

    WorkerRun(std::unique_ptr<ClientSetup> r, DBtran* tran) : request(std::move(r))
    {
        cache.SetClientSetup(request.get());
        cache.SetClientIndex(0);
        cache.SetDBTran(tran);
        CNMessageList* entries = request->getlistobject(ClientSetup::clients, false);
        if (entries && !entries->empty())
            entry.unserialize([&] {
                std::string xml;
                (*entries)[0].serialize(xml);
                return xml;
            }());
    }
    NXInstallManagerClient& make(DBtran* tran)
    {
        worker = std::make_unique<NXInstallManagerClient>(&entry, &response, &cache, tran);
        return *worker;
    }
    App::Client* responseClient()
    {
        auto* info = response.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    }
    KELError* responseError() { return response.getObjectAccessor<KELError>(ClientsComposition::error, false); }
};

} // namespace nxclientworkertest
