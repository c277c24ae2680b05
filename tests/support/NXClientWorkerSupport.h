#pragma once
// One request, its cache and one client worker over its first entry, for the
// client worker's tests.
#include <memory>
#include <string>

#include "client/NXInstallManagerClient.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace nxcachetest {

// One request, its cache and one worker over its first entry.
struct WorkerRun {
    std::unique_ptr<NXInstallManager::ClientSetup> request;
    NXInstallManager::ClientsComposition entry;
    NXInstallManager::ClientsComposition response;
    NXCache cache;
    std::unique_ptr<NXInstallManagerClient> worker;

    WorkerRun(std::unique_ptr<NXInstallManager::ClientSetup> r, DBtran* tran) : request(std::move(r))
    {
        cache.SetClientSetup(request.get());
        cache.SetClientIndex(0);
        cache.SetDBTran(tran);
        CNMessageList* entries = request->getlistobject(NXInstallManager::ClientSetup::clients, false);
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
        auto* info =
            response.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
        return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    }
    NXInstallManager::KELError* responseError()
    {
        return response.getObjectAccessor<NXInstallManager::KELError>(NXInstallManager::ClientsComposition::error,
                                                                      false);
    }
};

} // namespace nxcachetest
