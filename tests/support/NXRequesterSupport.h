#pragma once
// Requesters for the tests of what a response or a write may carry: a
// request from a given origin, optionally carrying the login of a user by
// session token (an identity also from a remote peer).
#include <memory>
#include <string>

#include "foundation/NxInstallMgrCache.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"

namespace nxrequester {

// A request of one entry (`entry`) from `origin`; with a token the request's
// account is `userName` logged in by that session token.
inline std::unique_ptr<NXInstallManager::ClientSetup> request(CNMessageOrigin origin, const nxcachetest::Entry& entry,
                                                              const std::string& userName = "",
                                                              const std::string& token = "")
{
    using NXInstallManager::ClientAuthentication;
    auto r = nxcachetest::request("operationType=\"0\"", {entry}, origin);
    if (!token.empty()) {
        auto* account =
            r->getObjectAccessor<ClientAuthentication>(NXInstallManager::ClientSetup::clientAuthentication, true)
                ->getObjectAccessor<Common::UserPassword>(ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, userName);
        bstring password;
        password = "YSDK " + token;
        account->setpstringobject(Common::UserPassword::password, password);
    }
    return r;
}

// Points the cache at the request's first entry and works out its user.
inline void use(NXCache& cache, NXInstallManager::ClientSetup* request)
{
    cache.SetClientSetup(request);
    cache.SetClientIndex(0);
    cache.SetUserID();
}

} // namespace nxrequester
