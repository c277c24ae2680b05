#pragma once
// Requests for the request-cache tests, and a scope that sends the cache's
// log lines to a test's own directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace nxcachetest {

using NXInstallManager::ClientSetup;

// One client entry of a request, as XML.
struct Entry {
    std::string name = {};          // clientEntity clientName (none when empty)
    std::string guid = {};          // clientEntity GUID (none when empty)
    std::vector<int> packages = {}; // components/packages (none: components without a list)
    bool noPackageList = false;     // no components at all
    std::string extra = {};         // further XML inside <clients>
    std::string clientExtra = {};   // further XML inside <client>
    std::string entityExtra = {};   // further attributes of clientEntity
    std::string infoExtra = {};     // further XML inside <clientInfo>
    std::string packageExtra = {};  // further attributes of every package
};

inline std::string entryXml(const Entry& e)
{
    std::string entity = "<clientEntity";
    if (!e.name.empty())
        entity += " clientName=\"" + e.name + "\"";
    if (!e.guid.empty())
        entity += " GUID=\"" + e.guid + "\"";
    entity += " " + e.entityExtra + "/>";
    std::string xml =
        "<clients><clientInfo><client>" + entity + e.clientExtra + "</client>" + e.infoExtra + "</clientInfo>";
    if (!e.noPackageList) {
        xml += "<components>";
        for (int id : e.packages)
            xml += "<packages packageId=\"" + std::to_string(id) + "\" " + e.packageExtra + "/>";
        xml += "</components>";
    }
    return xml + e.extra + "</clients>";
}

// A request with the given top-level attributes and entries.
inline std::unique_ptr<ClientSetup> request(const std::string& attributes, const std::vector<Entry>& entries = {},
                                            CNMessageOrigin origin = CNMessageOrigin::Internal)
{
    auto r = std::make_unique<ClientSetup>();
    r->setOrigin(origin);
    std::string xml = "<NXInstallManager_ClientSetup " + attributes + ">";
    for (const Entry& e : entries)
        xml += entryXml(e);
    xml += "</NXInstallManager_ClientSetup>";
    std::string error;
    EXPECT_EQ(r->unserialize(xml, {}, &error), CN_CODEC_OK) << error << "\n" << xml;
    return r;
}

// Sends the library's fallback log lines into `directory` while it lives.
class LogScope {
public:
    explicit LogScope(const std::string& directory) : m_previous(NXKelLog::GetFallbackDirectory())
    {
        NXKelLog::SetFallbackDirectory(directory);
    }
    ~LogScope() { NXKelLog::SetFallbackDirectory(m_previous); }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    std::string m_previous;
};

inline long long errorCode(NXCache& cache)
{
    return cache.GetClientError()->getint64(NXInstallManager::KELError::errorCode);
}
inline long long errorLevel(NXCache& cache)
{
    return cache.GetClientError()->getint64(NXInstallManager::KELError::errorLevel);
}

} // namespace nxcachetest
