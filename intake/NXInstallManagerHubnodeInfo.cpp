// The Hubnode's own description in a response: OEM identity, version, its own
// client and, for a user who administers the Hubnode, how to reach its
// database server and document database. The database access values are
// handed on in their encrypted form and never logged.
#include "intake/NXInstallManagerClientProcessor.h"

#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvLocText.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::HubnodeInfo;
using NxEntities::ClientEntity;

namespace {

// Fills the Hubnode part of the response from three sources: the database through m_pDBTran,
// constants of the build, and the platform configuration. GetHubnodeInfo drives this, creating
// each sub-element and handing it to a helper that fills it. A failure in the OEM, client or SQL
// Server part ends the call with false, whereas the document database part may fail without effect
// on the result. GetHNHostNameFromDB stands apart: it writes nothing to the response but stores
// the Hubnode's host name, GUID and client name in the cache.
constexpr const char* kHubnodeReleaseString = "11.0.0";
constexpr const char* kDatabaseSection = "Database";

// Accepted results of a lookup of the Hubnode's own client.
bool acceptedLookup(int rc)
{
    // Two nonzero codes pass as well, so an accepted result does not mean that a value was read;
    // whoever needs the value must still test for 0.
    return rc == 0 || rc == 100 || rc == NX_APPMODEL_NOT_SET;
}

} // namespace

// Stops at the first required part that fails and leaves the elements filled so far in the
// response. Only the OEM failure sets a global error here; for the other failures the caller has
// to report one, as RetrieveClientsConfiguration does.
bool NXInstallManagerClientProcessor::GetHubnodeInfo()
{
    ClearError();
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Getting HN information from database.");
    auto* info = m_pResponse->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, true);
    if (!GetHubnodeOEMInfo(info->getObjectAccessor<NXInstallManager::OEMInfo>(HubnodeInfo::oemInfo, true))) {
        EvGetLocText(NX_MSG_HUBNODE_OEM_UNREADABLE, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
        SetGlobalError(NX_MSG_HUBNODE_OEM_UNREADABLE, m_szLocText, 2);
        return false;
    }

    auto* version = info->getObjectAccessor<App::VersionInfo>(HubnodeInfo::version, true);
    auto* release = version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true);
    // Release and build describe this library as built, not what the database records. The release
    // string is a separate constant, so it has to be changed together with NX_CURRENT_RELEASE_ID.
    release->setint64(NxEntities::ReleaseEntity::releaseId, NX_CURRENT_RELEASE_ID);
    release->setstring(NxEntities::ReleaseEntity::releaseString, kHubnodeReleaseString);
    version->setstring(App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);

    if (!GetHubnodeClientAndHostName(info->getObjectAccessor<ClientEntity>(HubnodeInfo::hubnodeClient, true)))
        return false;

    // The connection information goes only to a user established for this
    // request (never to an id a remote request merely states) who
    // administers the Hubnode.
    const int userId = m_cache.GetUserID(false);
    // Starts as false so that a request without an established user, with an id of 0 or below,
    // skips the security check and gets no connection details. That is not an error: the call
    // still returns true.
    bool allowed = false;
    if (userId > 0) {
        EvSecurityCheck security(0);
        allowed = security.canManageHubnode(userId, NXCache::GetOrbisId());
    }
    if (allowed) {
        if (!GethubnodeSQLInstanceInfo(
                info->getObjectAccessor<NXInstallManager::SQLServerInfo>(HubnodeInfo::sqlInfo, true)))
            return false;
        // The result is ignored on purpose of the flow: a Hubnode without document database
        // settings still gets its description. The element is created before the call, so after a
        // failure it is present with none of its fields set by the helper.
        GetMongoDBInfoFromRegistry(
            info->getObjectAccessor<NXInstallManager::MongoDBInfo>(HubnodeInfo::documentDbInfo, true));
    }
    m_log.LogMessage(__func__, NX_LOG_INFO, "Received HN information from database.");
    return true;
}

bool NXInstallManagerClientProcessor::GetHubnodeOEMInfo(NXInstallManager::OEMInfo* info)
{
    ClearError();
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Getting HN OEM information from database.");
    NXPI_OEM oem;
    int oemId = 0;
    // The element is written only after the id was read. On failure it stays untouched and
    // GetHubnodeInfo turns the false into the OEM error of the response.
    if (!oem.getOEMID(0, oemId, m_pDBTran)) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get OEM ID with error [%ld]",
                          static_cast<long>(oem.getLastError()));
        return false;
    }
    info->setint64(NXInstallManager::OEMInfo::oemId, oemId);
    std::string name;
    oem.getOemName(oemId, name, 0, m_pDBTran);
    info->setstring(NXInstallManager::OEMInfo::oemName, name);
    return true;
}

bool NXInstallManagerClientProcessor::GethubnodeSQLInstanceInfo(NXInstallManager::SQLServerInfo* info)
{
    using NXInstallManager::SQLServerInfo;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Getting SQL instance information.");
    const std::string instance = NXPI_DataBase::getInstance();
    std::string access;
    if (NXPlatformInfo::getPasswordAsV3(kDatabaseSection, "pAccess", access) != 1) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to get sql user info from registry.");
        return false;
    }
    std::string execAccess;
    // Unlike pAccess above, this value is not required: a failed read is logged and the call goes
    // on to fill the element and return true.
    if (NXPlatformInfo::getPasswordAsV3(kDatabaseSection, "pExecAccess", execAccess) != 1)
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to get sql exec user info from registry.");
    info->setstring(SQLServerInfo::instanceName, instance);
    info->setstring(SQLServerInfo::pAccess, access);
    info->setstring(SQLServerInfo::pExecAccess, execAccess);
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Successfully got SQL instance information.");
    return true;
}

// All or nothing: the three settings are read into locals first, and the element is filled only
// once the last one was found. The port is passed on as the text that was read, without a numeric
// check.
bool NXInstallManagerClientProcessor::GetMongoDBInfoFromRegistry(NXInstallManager::MongoDBInfo* info)
{
    using NXInstallManager::MongoDBInfo;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Getting MongoDB instance information.");
    std::string instance, access, port;
    if (NXPlatformInfo::getString(kDatabaseSection, "sMongoInstance", instance) != 1) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "MongoDB instance name not found in registry.");
        return false;
    }
    if (NXPlatformInfo::getPasswordAsV3(kDatabaseSection, "pMongoAccess", access) != 1) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "MongoDB access info not found in registry.");
        return false;
    }
    if (NXPlatformInfo::getString(kDatabaseSection, "nMongoPort", port) != 1) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "MongoDB port number not found in registry.");
        return false;
    }
    info->setstring(MongoDBInfo::instanceName, instance);
    info->setstring(MongoDBInfo::pAccess, access);
    info->setstring(MongoDBInfo::port, port);
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Successfully got MongoDB instance information.");
    return true;
}

bool NXInstallManagerClientProcessor::GetHubnodeClientAndHostName(ClientEntity* entity)
{
    m_log.LogMessage(__func__, NX_LOG_INFO, "Getting HN client and host name from database.");
    NXClient hubnode(NX_HUBNODE_CLIENT_ID);
    // Any nonzero code fails here, including the two that acceptedLookup lets pass in
    // GetHNHostNameFromDB, because this response needs a real client record.
    if (int rc = hubnode.lookup(m_pDBTran)) {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "Failed to lookup HN client in DB. Error [%s]",
                          hubnode.getErrorString(rc));
        return false;
    }
    std::string name, host;
    int rc = hubnode.getName(name, m_pDBTran);
    // The host name is read only if the client name was, and both share rc, so the one check below
    // covers either failure. If just the host name fails, the entity already carries the client
    // name.
    if (rc == 0) {
        entity->setstring(ClientEntity::clientName, name);
        rc = hubnode.getNetworkHostname(host, m_pDBTran);
    }
    if (rc != 0) {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "Failed to Get HN client/host name from DB. Error [%s]",
                          hubnode.getErrorString(rc));
        return false;
    }
    entity->setstring(ClientEntity::hostName, host);
    m_log.LogXML(__func__, entity, NX_LOG_INFO, NX_XML_PLAIN);
    return true;
}

// Returns kHNLookupFailed when one of the three lookups gives a code that is not accepted, and
// otherwise the code of the last one, the client name. If the host name lookup gives 100 and the
// other two give 0, the result is 0 although no host name was stored.
long NXInstallManagerClientProcessor::GetHNHostNameFromDB()
{
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Starting to get HN host name");
    NXClient hubnode(NX_HUBNODE_CLIENT_ID);
    auto failed = [&](int rc) {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "GetHNHostNameFromDB() failed with Error : [%s].",
                          hubnode.getErrorString(rc));
        return kHNLookupFailed;
    };

    std::string host;
    int rc = hubnode.getNetworkHostname(host, m_pDBTran);
    if (!acceptedLookup(rc))
        return failed(rc);
    // Only a host name that was really read replaces the cached one; after an accepted miss the
    // cache keeps what it had.
    if (rc == 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "HN host name in DB is %s", host.c_str());
        NXCache::SetHubnodeName(host);
    } else {
        m_log.LogMessageV(__func__, NX_LOG_INFO,
                          "Get HN host name failed with Error [%d]. Maybe HN is selected to install", rc);
    }

    std::string guid;
    rc = hubnode.getGUIDStr(guid, m_pDBTran);
    if (!acceptedLookup(rc))
        return failed(rc);
    m_cache.SetHubnodeGUID(guid);

    std::string name;
    rc = hubnode.getName(name, m_pDBTran);
    if (!acceptedLookup(rc))
        return failed(rc);
    NXCache::SetHubnodeClientName(name);
    return rc;
}
