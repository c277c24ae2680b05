// Settings of the Exchange agents moved between the request nodes and the
// agents' instances and subclients, in the caller's transaction.
#include "application/NXInstallMgrExchange.h"

#include <list>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

using Common::UserPassword;
using NXInstallManager::KELServerInfo;

namespace {

// The password stored for an Exchange instance whose request names no
// account: one character, kept in its stored (encrypted) form.
constexpr const char* kPlaceholderPassword = " ";

// Backup levels of the Exchange subclients.
constexpr int kBackupLevelFull = 4;
// Written when the caller's flag is false. GetExchangeDBProperties turns only the full level back
// into true, so this level reads back as false.
constexpr int kBackupLevelDefault = 2;

void setPassword(UserPassword& account, const std::string& stored)
{
    bstring password;
    password = stored;
    account.setpstringobject(UserPassword::password, password);
}

// Fills an account node from a stored account and its stored password; the
// password only for a requester admitted for the client.
void fillAccount(UserPassword& account, const std::string& stored, const std::string& password, bool withPassword)
{
    std::string domain;
    std::string user;
    // Domain and user are kept as one stored string, which SetExchangeDBProperties builds with
    // JoinStoredAccount.
    SplitStoredAccount(stored, domain, user);
    account.setstring(UserPassword::domainName, domain);
    account.setstring(UserPassword::userName, user);
    // Without admission the field is set to an empty password rather than skipped, so a value
    // already in the node does not survive. Domain and user are filled in either way.
    setPassword(account, withPassword ? password : std::string());
}

} // namespace

// Writes the server name, user name and password to the agent's instance, then the backup level to
// the subclients of its backup set. The first failure ends the call and nothing is undone here:
// earlier writes stay in the caller's transaction, so the caller must decide whether to keep it.
// Failures come back as -1 for missing objects, NX_ERR_EXCHANGE_SETTING for the instance's
// settings, or the database layer's own code for the subclients.
int SetExchangeDBProperties(int appTypeId, ApplicationId* applicationId, KELServerInfo* serverInfo,
                            UserPassword* account, bool levelFlag, DBtran* tran)
{
    NXKelLog log;
    if (!applicationId) {
        log.LogMessage(__func__, NX_LOG_ERROR, "ApplicationId object is not initialzed yet");
        return -1;
    }
    if (!serverInfo) {
        log.LogMessage(__func__, NX_LOG_ERROR, "The input server info is NULL or is incomplete.");
        return -1;
    }
    // The subclient serves only to give the log messages an id, yet the call fails without one.
    Subclient* subclient = applicationId->getSubclient(tran);
    if (!subclient) {
        log.LogMessage(__func__, NX_LOG_ERROR, "getSubclient returns NULL");
        return -1;
    }
    const int appId = static_cast<int>(subclient->getSubclientId());
    log.LogMessageV(__func__, NX_LOG_INFO, "SetExchangeDBProperties for subclient [%d].", appId);
    Instance* instanceOfAppId = applicationId->getInstance(tran);
    if (!instanceOfAppId) {
        log.LogMessage(__func__, NX_LOG_ERROR, "getInstance returns NULL");
        return -1;
    }
    // The general instance object supplies just the id; the Exchange settings are written through
    // this one.
    MsExchangeMBoxInstance instance(instanceOfAppId->getInstanceId());

    const std::string& serverName = serverInfo->getstring(KELServerInfo::serverName);
    if (int rc = instance.setServerName(serverName, tran)) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Could not set the exchange server name for an instance for appid [%d]: error [%d].", appId,
                        rc);
        return NX_ERR_EXCHANGE_SETTING;
    }
    log.LogMessageV(__func__, NX_LOG_INFO, "completed successfully. Set server name [%s]", serverName.c_str());

    std::string user;
    std::string password;
    // A given password is taken over as it stands, with no call to UtilEncrypt, so it has to
    // arrive in the form in which it is to be stored. Without an account the user name stays empty
    // and is still written below, replacing whatever name the instance had.
    if (account) {
        user =
            JoinStoredAccount(account->getstring(UserPassword::domainName), account->getstring(UserPassword::userName));
        password = account->getpstringobject(UserPassword::password).str();
    } else if (UtilEncrypt(kPlaceholderPassword, password) != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Could not set the exchange server user password for an instance for appid [%d]: error [%d].",
                        appId, -1);
        return NX_ERR_EXCHANGE_SETTING;
    }
    if (int rc = instance.setUserName(user, tran)) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Could not set the exchange server user name for an instance for appid [%d]: error [%d].",
                        appId, rc);
        return NX_ERR_EXCHANGE_SETTING;
    }
    log.LogMessageV(__func__, NX_LOG_INFO, "completed successfully. Set user name [%s]", user.c_str());
    if (int rc = instance.setUserPassword(password, tran)) {
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "Could not set the exchange server user password for an instance for appid [%d]: error [%d].",
                        appId, rc);
        return NX_ERR_EXCHANGE_SETTING;
    }
    log.LogMessage(__func__, NX_LOG_INFO, "completed successfully. Set user password");

    std::list<unsigned long> ids;
    // Without a backup set the id list stays empty, the loop below does nothing and the call still
    // succeeds.
    if (BackupSet* backupSet = applicationId->getBackupSet(tran)) {
        std::list<std::string> names;
        std::list<int> flags;
        ClientApplicationList list;
        if (int rc = list.getSubclientList(ids, names, flags, static_cast<unsigned long>(appTypeId),
                                           backupSet->getBackupSetId(), tran, 1)) {
            log.LogMessage(__func__, NX_LOG_ERROR, "Failed to getSubclientList.");
            return rc;
        }
    }
    for (unsigned long id : ids) {
        // A true flag writes level 4 and a false one level 2, to each listed subclient and not
        // just the default one. A failure stops the loop with the earlier subclients already
        // changed.
        if (int rc = MsExchangeSubclient(id, false).setBackupLevel(levelFlag ? kBackupLevelFull : kBackupLevelDefault,
                                                                   tran)) {
            log.LogMessage(__func__, NX_LOG_ERROR, "Failed to set backup level.");
            return rc;
        }
    }
    log.LogMessageV(__func__, NX_LOG_INFO, "For nAppType = [%d], Completed successfully.", appTypeId);
    return 0;
}

// Finds the agent's default instance and reads three settings from it. Only a failed instance
// lookup is reported; a setting that cannot be read leaves its output as the caller passed it, so
// callers should start with empty strings.
int GetExchangeDBServerInfo(unsigned long clientId, unsigned long appTypeId, std::string& serverName,
                            std::string& userName, std::string& password, DBtran* tran)
{
    NXKelLog log;
    unsigned long instanceId = 0;
    if (int rc = NxInstallManagerDBReader(tran).GetDefaultInstanceId(clientId, appTypeId, instanceId)) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "GetDefaultInstanceId failed for client [%d] apptypeId [%d]",
                        static_cast<int>(clientId), static_cast<int>(appTypeId));
        return rc;
    }
    MsExchangeDbInstance instance(instanceId);
    // Shared by the three reads, which works because each output takes it only after its own read
    // returned 0.
    std::string value;
    if (instance.getServerName(value, tran) == 0)
        serverName = value;
    if (instance.getUserName(value, tran) == 0)
        userName = value;
    if (instance.getUserPassword(value, tran) == 0)
        password = value;
    return 0;
}

// Each of the three output pointers may be null, and its part is then skipped. An unreadable
// server name, user or password ends up empty in the nodes, because the local strings start empty
// and GetExchangeDBServerInfo changes them only on success.
int GetExchangeDBProperties(unsigned long clientId, unsigned long appTypeId, KELServerInfo* serverInfo,
                            UserPassword* account, bool* levelFlag, DBtran* tran, NXCache* cache)
{
    NXKelLog log;
    std::string serverName;
    std::string user;
    std::string password;
    if (int rc = GetExchangeDBServerInfo(clientId, appTypeId, serverName, user, password, tran)) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "GetServerInfo failed with error [%d]", rc);
        return rc;
    }
    if (serverInfo)
        serverInfo->setstring(KELServerInfo::serverName, serverName);
    if (account)
        fillAccount(*account, user, password, IsRequesterAdmittedForClient(cache, clientId));
    if (levelFlag) {
        // The tests below run in order and stop at the first failure, so the level is read only
        // once a default subclient was found. Level 4 gives true. Level 2 gives false, and so does
        // a failed lookup or read, so false alone does not prove that the default level is set.
        unsigned long subclientId = 0;
        int level = 0;
        *levelFlag = NxInstallManagerDBReader(tran).GetDefaultSubclientId(clientId, appTypeId, 0, subclientId) == 0 &&
                     MsExchangeSubclient(subclientId, false).getBackupLevel(level, tran) == 0 &&
                     level == kBackupLevelFull;
    }
    return 0;
}

// Once the default instance is found the call returns 0, and values that cannot be read come back
// as 0 or empty. A failed instance lookup gives -1 here, not the reader's own code as in
// GetExchangeDBServerInfo.
int GetExchangeMBProperties(unsigned long clientId, unsigned long appTypeId, KELServerInfo* serverInfo,
                            NXInstallManager::ExchangeProfile* profile, UserPassword* account, DBtran* tran,
                            NXCache* cache)
{
    NXKelLog log;
    unsigned long instanceId = 0;
    if (NxInstallManagerDBReader(tran).GetDefaultInstanceId(clientId, appTypeId, instanceId) != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "GetDefaultInstanceId failed for client [%d] apptypeId [%d]",
                        static_cast<int>(clientId), static_cast<int>(appTypeId));
        return -1;
    }
    MsExchangeMBoxInstance instance(instanceId);
    // A value that cannot be read is given as empty.
    auto read = [tran](auto getter) {
        // A new string for each call, so no value carries over from one field to the next. The
        // getter is a lambda that names the instance method to use, which lets one helper serve
        // all the text fields below.
        std::string value;
        return getter(value, tran) == 0 ? value : std::string();
    };
    if (serverInfo) {
        // The version belongs to the agent, found by client and agent type, while the other values
        // come from the instance. It is set back to 0 after a failed read so that nothing
        // half-read reaches the node.
        unsigned long version = 0;
        if (NXApplicationType(clientId, appTypeId).getVersion(version, tran) != 0)
            version = 0;
        serverInfo->setint64(KELServerInfo::version, static_cast<std::int64_t>(version));
        serverInfo->setstring(KELServerInfo::serverName,
                              read([&](std::string& v, DBtran* t) { return instance.getServerName(v, t); }));
    }
    if (profile) {
        profile->setstring(NXInstallManager::ExchangeProfile::profileName,
                           read([&](std::string& v, DBtran* t) { return instance.getProfileName(v, t); }));
        profile->setstring(NXInstallManager::ExchangeProfile::mailboxName,
                           read([&](std::string& v, DBtran* t) { return instance.getMailboxName(v, t); }));
    }
    // The stored password is read whoever asks; fillAccount then decides, from the admission
    // result, whether it reaches the node.
    if (account)
        fillAccount(*account, read([&](std::string& v, DBtran* t) { return instance.getUserName(v, t); }),
                    read([&](std::string& v, DBtran* t) { return instance.getUserPassword(v, t); }),
                    IsRequesterAdmittedForClient(cache, clientId));
    return 0;
}

// Adds one fixed content path to the subclient of the application id. A missing application id or
// subclient gives -1, and a failed write gives NX_ERR_EXCHANGE_SETTING with the underlying code
// only in the log.
int SetDefaultSubClientContentForExPublicFolder(ApplicationId* applicationId, DBtran* tran)
{
    NXKelLog log;
    if (!applicationId) {
        log.LogMessage(__func__, NX_LOG_INFO, "ApplicationId object is not initialized yet");
        return -1;
    }
    Subclient* subclient = applicationId->getSubclient(tran);
    if (!subclient)
        return -1;
    log.LogMessage(__func__, NX_LOG_INFO, "Setting default subclient contents");
    log.LogMessageV(__func__, NX_LOG_INFO, "SetDefaultSubClientContentForExPublicFolder for subclient [%d].",
                    static_cast<int>(subclient->getSubclientId()));
    BackupContent content;
    // The doubled backslash is C++ escaping; the path added is \MB with a single one.
    content.addToContent("\\MB");
    if (int rc = subclient->addToFiles(content, tran, nullptr)) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "subClient->addToFiles failed with error [%d].", rc);
        return NX_ERR_EXCHANGE_SETTING;
    }
    log.LogMessage(__func__, NX_LOG_INFO, "Finished setting default subclient contents");
    return 0;
}
