// Survey settings of the Hubnode, a MediaAgent's index cache, the firewall data
// of a target domain and the index-server hook.
#include "application/NXInstallMgrSurvey.h"

#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/Db/Tbl/APP_OrbisInfo.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/mm/NXMMDBHost.h"
#include "platform/security/EvSecurity.h"

namespace {

// Whether a request from a remote peer may write the Hubnode's settings: a
// user identified for this request who may manage the Hubnode.
bool remoteRequesterManagesHubnode(NXCache* cache)
{
    // A missing cache gives user id 0 and so a refusal: a remote request that comes without a
    // cache can never write the settings.
    const int userId = cache ? cache->GetUserID(false) : 0;
    if (userId <= 0)
        return false;
    EvSecurityCheck security(0);
    return security.canManageHubnode(userId, NXCache::GetOrbisId());
}

// Writes a survey site when the request carries one and the parameter is
// missing or empty.
void saveSite(NXKelLog& log, NXGlobalParam& params, const char* name, const char* shortName, const std::string& site,
              DBtran* tran)
{
    // An empty site means that the request brought none; it must not replace or create a
    // parameter.
    if (site.empty())
        return;
    std::string current;
    // Only "not set" and a successful read of an empty text let the write go ahead. Any other read
    // error returns here too, so a value that could not be read is not overwritten.
    const int rc = params.get(name, current, tran);
    if (!(rc == NX_APPMODEL_NOT_SET || (rc == 0 && current.empty())))
        return;
    log.LogMessageV("setHubnodeSurveyProperties", NX_LOG_INFO, "Setting %s to [%s]", name, site.c_str());
    // A failed write is logged and not reported back, so the caller goes on with its next setting.
    if (int w = params.set(name, site, tran))
        log.LogMessageV("setHubnodeSurveyProperties", NX_LOG_ERROR, "Failed to save %s: %s [%d].", shortName,
                        params.getErrorString(w), w);
}

} // namespace

bool setHubnodeSurveyProperties(NXInstallManager::Components* components, DBtran* tran, NXCache* cache)
{
    NXKelLog log;
    std::string downloadSite;
    std::string uploadSite;
    // This comes before the check of the requester because the two outcomes differ: components
    // without survey settings answer false, a refused remote request answers true. The null test
    // also protects the origin lookup below.
    if (!components || XmlUtils::GetHubnodeSurveyURLs(components, downloadSite, uploadSite) != 0) {
        log.LogMessage(__func__, NX_LOG_ERROR, "Unable to get HubnodeSurvey Info from Xml request");
        return false;
    }
    // The origin is taken from the components and from the cached client setup. One of them marked
    // RemotePeer is enough to treat the whole request as remote.
    const bool remote =
        components->getOrigin() == CNMessageOrigin::RemotePeer ||
        (cache && cache->GetClientSetup() && cache->GetClientSetup()->getOrigin() == CNMessageOrigin::RemotePeer);
    if (remote && !remoteRequesterManagesHubnode(cache)) {
        log.LogMessage(__func__, NX_LOG_ERROR,
                       "Survey settings of a remote request are not saved: no identified user who may manage "
                       "the Hubnode");
        return true;
    }
    NXGlobalParam params;
    std::string enabled;
    // The flag is written only when it was never set, so a stored "0" or even an empty text stays
    // as it is. The sites below differ in this: an empty stored site is filled.
    if (params.get(NX_GP_SURVEY_PRIVATE_ENABLED, enabled, tran) == NX_APPMODEL_NOT_SET) {
        log.LogMessage(__func__, NX_LOG_INFO, "Setting HubnodeSurveyPrivateEnabled=1");
        if (int w = params.set(NX_GP_SURVEY_PRIVATE_ENABLED, "1", tran))
            log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to save HubnodeSurveyPrivateEnabled: %s [%d].",
                            params.getErrorString(w), w);
    }
    // The two sites are handled independently: one may be saved while the other keeps its stored
    // value or fails to be written.
    saveSite(log, params, NX_GP_SURVEY_PRIVATE_DOWNLOAD_SITE, "HubnodeSurveyDownloadsite", downloadSite, tran);
    saveSite(log, params, NX_GP_SURVEY_PRIVATE_UPLOAD_SITE, "HubnodeSurveyUploadsite", uploadSite, tran);
    return true;
}

int GetMAConfiguration(unsigned long clientId, NXInstallManager::MediaAgent* mediaAgent, DBtran* tran, NXCache* cache)
{
    NXKelLog log;
    // The buffers start zeroed, so each reads as an empty text if the lookup leaves it unwritten.
    char path[1024] = {};
    char account[1024] = {};
    char password[1024] = {};
    // The lookup comes before any change to the node, so a failure returns with `mediaAgent` as
    // the caller passed it.
    if (!NXMMDBHost::getMediaAgentIdxCacheLocationUserNameAndPasswd(
            static_cast<int>(clientId), path, sizeof path, account, sizeof account, password, sizeof password, tran)) {
        char error[2048] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        log.LogMessageV(__func__, NX_LOG_ERROR,
                        "NXMMDBHost::getMediaAgentIndexCacheLocation failed. MM Error [%s] Error Code [%d]", error,
                        NX_ERR_MA_INDEX_CACHE);
        return NX_ERR_MA_INDEX_CACHE;
    }
    std::string domain;
    std::string user;
    // The stored account is one text: "corp/ann" fills domain "corp" and user "ann", while "ann"
    // alone leaves the domain empty.
    SplitStoredAccount(account, domain, user);
    const bool withPassword = IsRequesterAdmittedForClient(cache, clientId);
    // Without a node there is nothing to fill, and the result is still 0 because the settings
    // could be read.
    if (mediaAgent) {
        auto* location =
            mediaAgent->getObjectAccessor<App::FilePath>(NXInstallManager::MediaAgent::indexCacheLocation, true);
        location->setstring(App::FilePath::path, path);
        auto* userAccount = location->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, true);
        userAccount->setstring(Common::UserPassword::userName, user);
        // For a requester who is not admitted this stays empty and is written all the same. The
        // path, user and domain are filled as usual, and a password the node held before is
        // replaced by the empty one.
        bstring stored;
        if (withPassword)
            stored = std::string(password);
        userAccount->setpstringobject(Common::UserPassword::password, stored);
        userAccount->setstring(Common::UserPassword::domainName, domain);
    }
    return 0;
}

int UpdateFWInfoForTargetHN(NXInstallManager::ClientSetup* request, int targetOrbisId, bool setTargetHubnode)
{
    NXKelLog log;
    if (!request)
        return 0;
    std::string block;
    // A block counts as present only when the lookup succeeds and its text is not empty. An empty
    // block is treated like none and may be filled from the row below.
    const bool hasBlock = XmlUtils::GetiFirewallConfigBlock(request, block) == 0 && !block.empty();
    // With `setTargetHubnode` the work goes on despite an existing block, because the Hubnode's
    // names still have to be written; the block itself is kept further down.
    if (hasBlock && !setTargetHubnode) {
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Skip FW info update for HN [%d] as FW config info [%s] has been set",
                        targetOrbisId, block.c_str());
        return 0;
    }
    if (targetOrbisId <= 0) {
        log.LogMessage(__func__, NX_LOG_ERROR, "Unable to get destination HN info with invalid input");
        return 0;
    }
    // No transaction is handed in, so the row is read without one. The lookup runs only when the
    // condition was accepted, and `rc` carries the first failure of the two steps.
    APP_OrbisInfo info(nullptr);
    int rc = info.setWhere("orbisid = %d", targetOrbisId);
    if (rc == 0)
        rc = getOneRow(&info);
    // 100 means that no row matched. It is kept apart from real database errors only for the log;
    // both return 0 with the request unchanged.
    if (rc == 100) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "No register HN info can be found for target HN [%d]", targetOrbisId);
        return 0;
    }
    if (rc != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get register HN info for target HN [%d]: %s", targetOrbisId,
                        info.getErrorStr(rc));
        return 0;
    }
    const auto& row = *info.getDataPtr();
    // These changes are made before the firewall part is decided. A result of 0 therefore does not
    // mean an unchanged request: with connection type 0 the Hubnode and the user are already
    // rewritten.
    if (setTargetHubnode) {
        auto* hubnode =
            request->getObjectAccessor<NXInstallManager::HubnodeInfo>(NXInstallManager::ClientSetup::hubnodeInfo, true)
                ->getObjectAccessor<NxEntities::ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true);
        // Client name and host name are both filled from the row's host name.
        hubnode->setstring(NxEntities::ClientEntity::clientName, row.OBHostName);
        hubnode->setstring(NxEntities::ClientEntity::hostName, row.OBHostName);
        // A request that is not remote gets a user node if it has none. For a remote one only an
        // existing node is touched, so no user is added to it.
        if (request->getOrigin() != CNMessageOrigin::RemotePeer) {
            request->getObjectAccessor<NxEntities::UserEntity>(NXInstallManager::ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, 1);
        } else if (auto* user =
                       request->getObjectAccessor<NxEntities::UserEntity>(NXInstallManager::ClientSetup::user, false)) {
            // A remote peer's request goes on without a user id: the one it
            // states is no identity, and the administrator's is not its own.
            if (user->isSet(NxEntities::UserEntity::userId))
                user->setint64(NxEntities::UserEntity::userId, 0);
            log.LogMessageV(__func__, NX_LOG_DEBUG, "No user id is sent to target HN [%d] for a remote request",
                            targetOrbisId);
        }
    }
    // The request's own block wins over the registered settings, and the result is 1 because the
    // request carries a block already.
    if (hasBlock)
        return 1;
    if (row.firewallConnectionType == 0) {
        log.LogMessageV(__func__, NX_LOG_DEBUG, "No FW config info is set for target HN [%d]", targetOrbisId);
        return 0;
    }
    // The helper answers 0 for success, which is turned into this function's 1. A null
    // configuration text from the row is passed as an empty one.
    return XmlUtils::SetFirewallInstall(request, row.ProxyClientName, row.ProxyHostName, row.ProxyPortNumber,
                                        row.FWConfig ? row.FWConfig : "") == 0
               ? 1
               : 0;
}

bool DeconfigureIndexServerIfRequired(unsigned long, DBtran*)
{
    return true;
}
