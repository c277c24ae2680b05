// Validators and fillers of the server, account and path nodes of package
// handlers, stored accounts, and who may be given a client's secrets.
#include "application/NXInstallMgrServerInfo.h"

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::KELServerInfo;
using UserPassword = Common::UserPassword;

namespace {

// Logs the first missing node under `function`; true when there is none.
bool reportMissing(const char* function, const char* missing)
{
    if (!missing)
        return true;
    NXKelLog log;
    log.LogMessage(function, NX_LOG_ERROR, missing);
    return false;
}

} // namespace

// "corp" and "ann" become "corp/ann", an empty domain leaves just "ann". SplitStoredAccount gives
// the same pair back as long as the domain holds no "/" and a user stored without a domain holds
// none either.
std::string JoinStoredAccount(const std::string& domain, const std::string& user)
{
    return domain.empty() ? user : domain + "/" + user;
}

void SplitStoredAccount(const std::string& stored, std::string& domain, std::string& user)
{
    // Only the first "/" counts: "corp/team/ann" gives the domain "corp" and the user "team/ann",
    // and "/ann" gives an empty domain with the user "ann". The outputs must be other strings than
    // `stored`, which is still read after `domain` has been written.
    const std::size_t slash = stored.find('/');
    if (slash == std::string::npos) {
        domain.clear();
        user = stored;
        return;
    }
    domain = stored.substr(0, slash);
    user = stored.substr(slash + 1);
}

bool IsRequesterAdmittedForClient(NXCache* cache, unsigned long clientId)
{
    // The null tests come before the origin is read. Every origin other than RemotePeer passes
    // here, so the checks below concern remote requests alone.
    if (!cache || !cache->GetClientSetup() || cache->GetClientSetup()->getOrigin() != CNMessageOrigin::RemotePeer)
        return true;
    // The entry's own client, once the requester was admitted for it when the
    // entry was validated.
    if (clientId != 0 && clientId == cache->GetClientId() && cache->IsRequesterAdmittedForClient())
        return true;
    // Reached for a remote request when the client is 0, is not the entry's own, or was not
    // admitted with the entry. An id of 0 or less means that no user is identified, and it is
    // refused before any right is looked up.
    const int userId = cache->GetUserID(false);
    if (userId <= 0)
        return false;
    // The right is asked for the client passed in, not for the entry's client, so admission for
    // one client does not carry over to another.
    EvSecurityCheck security(0);
    return security.canManageInstallation(userId, NXCache::GetOrbisId(), clientId);
}

bool ValidateXmlApplicationServerInfo(KELServerInfo* serverInfo, bool, bool versionOptional)
{
    // The first failing test wins, and the null test must stay first because the others
    // dereference the node. A version without a server name reports serverName; with neither set,
    // the result depends on `versionOptional` alone.
    const char* missing = nullptr;
    if (!serverInfo)
        missing = "Node serverInfo is missing in the xml";
    else if (serverInfo->isSet(KELServerInfo::version) && !serverInfo->isSet(KELServerInfo::serverName))
        missing = "Node serverName is missing in the xml";
    else if (!serverInfo->isSet(KELServerInfo::version) && !versionOptional)
        missing = "Node version is missing in the xml";
    return reportMissing("ValidateXmlApplicationServerInfo", missing);
}

bool ValidateXMLApplicationUserPassword(UserPassword* account, bool)
{
    // The tests run in order, so a node that lacks both fields logs only the user name.
    const char* missing = nullptr;
    if (!account)
        missing = "Node userInfo is missing in the xml";
    else if (!account->isSet(UserPassword::userName))
        missing = "Node userName is missing in the xml";
    else if (!account->isSet(UserPassword::password))
        missing = "Node password is missing in the xml";
    return reportMissing("ValidateXMLApplicationUserPassword", missing);
}

bool ValidateXmlUserAccount(UserPassword* account, bool)
{
    return account && account->isSet(UserPassword::userName) && account->isSet(UserPassword::password);
}

bool ValidateXMLFilePath(App::FilePath* path, bool)
{
    if (!path || !path->isSet(App::FilePath::path))
        return false;
    // The account is optional: a null answer leaves the path valid by itself, while an account
    // that is there must have both of its fields.
    if (auto* account = path->getObjectAccessor<UserPassword>(App::FilePath::userAccount, false))
        return ValidateXmlUserAccount(account, true);
    return true;
}

bool ValidateXmlCloudName(NXInstallManager::Components* components, std::string& cloudName, bool)
{
    if (!components)
        return false;
    // Each level may be absent, so each pointer is tested before the next step. The output is
    // assigned only after the last test, which keeps it untouched on every failure.
    const CNMessageBase* common = components->getObjectAccessor(NXInstallManager::Components::commonInfo);
    const CNMessageBase* cloud =
        common ? common->getObjectAccessor(NXInstallManager::CommonInfo::contentIndexingCloud) : nullptr;
    if (!cloud || !cloud->isSet(NxEntities::ContentIndexingClusterEntity::cloudName))
        return false;
    cloudName = cloud->getstring(NxEntities::ContentIndexingClusterEntity::cloudName);
    return true;
}

void FillXmlApplicationServerInfo(KELServerInfo* serverInfo)
{
    if (!serverInfo)
        return;
    // An absent field reads as 0 or the empty text: writing back what is
    // read keeps a value and marks the field present.
    serverInfo->setint64(KELServerInfo::version, serverInfo->getint64(KELServerInfo::version));
    serverInfo->setstring(KELServerInfo::serverName, serverInfo->getstring(KELServerInfo::serverName));
}

void FillXmlApplicationUserPassword(UserPassword* account)
{
    if (!account)
        return;
    account->setstring(UserPassword::userName, account->getstring(UserPassword::userName));
    // The password is read and written back with the matching pair of pstring accessors, not with
    // the text accessors used for the user name.
    const bstring password = account->getpstringobject(UserPassword::password);
    account->setpstringobject(UserPassword::password, password);
}

void SetDefaultXMLValuesForServerInfo(KELServerInfo* serverInfo)
{
    if (!serverInfo)
        return;
    // Unlike the filler, this overwrites values that are already there. The validators test
    // presence and not content, so a node reset this way passes ValidateXmlApplicationServerInfo
    // with its empty server name.
    serverInfo->setint64(KELServerInfo::version, 0);
    serverInfo->setstring(KELServerInfo::serverName, "");
}

void SetDefaultXMLValuesForUserPassword(UserPassword* account)
{
    if (!account)
        return;
    // Both fields count as present afterwards, so the account validators accept the node although
    // both texts are empty.
    account->setstring(UserPassword::userName, "");
    account->setpstringobject(UserPassword::password, bstring());
}
