// The package handler of the Hubnode itself: accepted only from the Hubnode's
// own installer, it records the Hubnode's description in the domain.
#include "packages/NXHubnode.h"

#include <string.h>

#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXHubnodeCertificates.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"

using NXInstallManager::Components;
using NXInstallManager::HubnodeDatabaseInfo;
using NXInstallManager::HubnodePackageInfo;

namespace {

// The Hubnode's release, as the database sync reads it.
constexpr const char* kDBSyncRelease = "DBSyncRelease";

// Wipes a text that held a password.
void wipe(std::string& text)
{
    // clear() only resets the length and leaves the characters in the buffer, so the bytes are
    // overwritten first. explicit_bzero() is used because a plain memset() of memory nobody reads
    // again may be dropped by the compiler. An empty text is zero bytes long and passes through
    // unchanged.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

// Fills `location` with the path and its account; the password only when
// `withPassword`.
void fillFilePath(App::FilePath& location, const std::string& path, const std::string& userName,
                  const std::string& password, bool withPassword)
{
    // The path is set before the account is asked for, so a location whose account node cannot be
    // made still carries its path.
    location.setstring(App::FilePath::path, path);
    auto* account = location.getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, true);
    if (!account)
        return;
    account->setstring(Common::UserPassword::userName, userName);
    // Without `withPassword` the password field is left unset, not set to an empty text; path and
    // user name are filled either way.
    if (withPassword) {
        bstring stored;
        stored = password;
        account->setpstringobject(Common::UserPassword::password, stored);
        // `stored` is a second copy of the password, which the caller's wipe() of its own string
        // does not reach.
        explicit_bzero(stored.str().data(), stored.size());
    }
}

} // namespace

NXHubnode::NXHubnode(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                     DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    // The process-wide Hubnode name is set by the validation once the
    // request passed it, not here from a request nobody has checked yet.
    m_pComponents = components;
}

bool NXHubnode::IsFromHubnodeInstaller()
{
    // A handler without a cache counts as not being called by the installer; the order of the
    // tests keeps the null pointer from being used.
    return m_pCache && m_pCache->GetRequestFromInstaller() && !m_pCache->IsRequestFromRemotePeer();
}

// The answer is the reverse of the phases' own: true means stop. The phases either return false on
// it or write `!RefusedRequest(...) && base phase`, where the short circuit keeps the base from
// running. Each phase asks for itself, so none relies on an earlier phase having been run.
bool NXHubnode::RefusedRequest(const char* function)
{
    if (IsFromHubnodeInstaller())
        return false;
    SetError(function, "Hubnode installs are accepted only from the Hubnode's own installer");
    // A request names its package by id; the refusal names it as the
    // catalogue does (the refusal comes before the step that reads it).
    if (m_componentName.empty()) {
        // The catalogue is read only while the name is empty. Once found, the name stays in
        // m_componentName, and a refusal by a later phase of the same object does not look it up
        // again.
        NXKelPackages catalogue(m_pDBTran);
        // The lookup writes m_componentName, and only then does the right-hand test read it, so
        // the order of the two matters. If the lookup fails or yields an empty name, the id stands
        // in as text: package 1020 is reported as "1020", never as a blank.
        if (catalogue.GetPackageNameFromId(m_nComponentId, m_componentName, true) != 0 || m_componentName.empty())
            m_componentName = std::to_string(m_nComponentId);
    }
    NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_HUBNODE_NOT_OWN_INSTALLER,
                           NX_PACKAGE_MSG_ERROR, m_componentName);
    return true;
}

// ---- Install phases -----------------------------------------------------------------

bool NXHubnode::ExecutePreInstallPhase()
{
    const char* function = "ExecutePreInstallPhase";
    if (RefusedRequest(function))
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-Install phase for Hubnode started");
    if (!NXInstallManagerApplication::ExecutePreInstallPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-Install phase succeeded.");
    return true;
}

bool NXHubnode::ExecuteAppManagerActivityPhase()
{
    // The refusal comes first in the condition, so a refused request returns false with nothing of
    // the base phase done.
    return !RefusedRequest("ExecuteAppManagerActivityPhase") &&
           NXInstallManagerApplication::ExecuteAppManagerActivityPhase();
}

bool NXHubnode::ExecuteJobManagerActivityPhase()
{
    return !RefusedRequest("ExecuteJobManagerActivityPhase") &&
           NXInstallManagerApplication::ExecuteJobManagerActivityPhase();
}

bool NXHubnode::ExecutePackagingPhase()
{
    return !RefusedRequest("ExecutePackagingPhase") && NXInstallManagerApplication::ExecutePackagingPhase();
}

bool NXHubnode::ExecuteMiscPhase()
{
    return !RefusedRequest("ExecuteMiscPhase") && NXInstallManagerApplication::ExecuteMiscPhase();
}

bool NXHubnode::ExecuteMiscDBActivityPhase()
{
    // Unlike the other phases, this one does not run the base's version. It takes one of two
    // paths: the client group for a failover client, or the release, the certificates and the
    // schedule step, in that order, for a real Hubnode.
    const char* function = "ExecuteMiscDBActivityPhase";
    if (RefusedRequest(function))
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "DB Activity phase started");
    const int clientId = static_cast<int>(m_pCache->GetClientId());

    if (m_pCache->IsDummyHNClient()) {
        // A failover Hubnode client gets its client group and nothing else.
        // The writer answers the group's id, or a negative code on failure.
        const int rc = NxInstallManagerDBWriter(m_pDBTran).CreateSCGForHNFailover(clientId);
        m_nErrorCode = rc;
        // The test is for a negative code and not for non-zero, because a positive answer is the
        // new group's id: 12 is a success, -1 a failure.
        if (rc < 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to create SCG for failover client [%d].", clientId);
            return false;
        }
        m_log.LogMessageV(function, NX_LOG_INFO, "Creating SCG for failover client [%d] %s", clientId, "completed");
        return true;
    }

    NXGlobalParam params;
    // Global parameters are stored as text, so the release number is written in digits: release 16
    // becomes "16".
    const int rc = params.set(kDBSyncRelease, std::to_string(m_pCache->GetClientReleaseId()), m_pDBTran);
    m_nErrorCode = rc;
    // A release that could not be saved is logged and its code kept, but the phase goes on to the
    // certificates. Only the certificate step can fail this path.
    if (rc != 0)
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save DB sync release info: %s [%d].",
                          params.getErrorString(rc), rc);
    // The release written above stays in the transaction when this fails. The handler does not
    // undo it; that is left to whoever owns the transaction.
    if (!SaveCertificateInfo())
        return false;
    SaveFTPSchedule();
    m_log.LogMessage(function, NX_LOG_INFO, "DB Activity phase succeeded.");
    return true;
}

bool NXHubnode::SaveCertificateInfo()
{
    // The work is done by NXCreateDomainCertificates() in the handler's own transaction. What
    // comes back is split: a message without detail is recorded for the requester, and the reason
    // in `errorText` goes to the log.
    const char* function = "SaveCertificateInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Saving cert info in HN DB");
    std::string errorText;
    if (!NXCreateDomainCertificates(m_pCache->GetClientPreviousReleaseId(), errorText, m_pDBTran)) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_HUBNODE_CERTIFICATES_NOT_SAVED,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessageV(function, NX_LOG_ERROR, "%s", errorText.c_str());
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully saved cert info in HN DB");
    return true;
}

bool NXHubnode::SaveFTPSchedule()
{
    return true;
}

int NXHubnode::IsApplicationInstallAllowed()
{
    return 0;
}

// ---- Validation ---------------------------------------------------------------------

bool NXHubnode::ValidateXmlApplicationInfo()
{
    // The checks run from the outside in and stop at the first one that fails: sender, base
    // checks, Hubnode node, then the node's content. Only a description that passes them all sets
    // the valid mark and publishes the Hubnode name.
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for Hubnode started.");
    ClearError();
    // Both results of an earlier validation are dropped before anything can return, so a second
    // call that fails cannot leave an old node marked as valid for
    // UpdateAppMgrTablesForCustomerDatabase().
    m_pHubnodeInfo = nullptr;
    m_bHubnodeInfoValid = false;

    if (!IsFromHubnodeInstaller()) {
        // No database-upgrade allowance here: the request type of a remote
        // peer's request is what the peer wrote.
        m_log.LogMessage(function, NX_LOG_ERROR, "Hubnode installs are not supported via user XML");
        return false;
    }

    // Three states are kept apart here: null means every check passed, an empty text means the
    // base refused and has its own error, and any other text names the first check that failed in
    // this method.
    const char* missing = nullptr;
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo()) {
        missing = "";
    } else if (!(m_pHubnodeInfo =
                     NXPackageNode<HubnodePackageInfo>(m_pComponents, Components::hubnodePackage, false))) {
        missing = "Hubnode node is missing in the XML";
    } else {
        // isSet() is asked before each accessor, so a part the request does not carry shows up as
        // a null pointer in the chain below.
        auto* oem =
            m_pHubnodeInfo->isSet(HubnodePackageInfo::oemInfo)
                ? m_pHubnodeInfo->getObjectAccessor<NXInstallManager::OEMInfo>(HubnodePackageInfo::oemInfo, false)
                : nullptr;
        auto* database =
            m_pHubnodeInfo->isSet(HubnodePackageInfo::databaseInfo)
                ? m_pHubnodeInfo->getObjectAccessor<HubnodeDatabaseInfo>(HubnodePackageInfo::databaseInfo, false)
                : nullptr;
        // The account lies inside the database node, so it is null as well when that node is
        // absent. The chain below therefore tests the database before the account, or a missing
        // database would be reported as a missing account.
        auto* account =
            database && database->isSet(HubnodeDatabaseInfo::databaseAccount)
                ? database->getObjectAccessor<Common::UserPassword>(HubnodeDatabaseInfo::databaseAccount, false)
                : nullptr;
        // The order decides which text is reported. A request with an OEM id and a database node,
        // but neither DM mode nor account, gets the DM mode text. The mode only has to be present:
        // 0 is an accepted value and later means that there is no customer database.
        if (!oem || !oem->isSet(NXInstallManager::OEMInfo::oemId))
            missing = "OEM information is missing from XML";
        else if (!database)
            missing = "Hubnode database node is missing in the XML";
        else if (!database->isSet(HubnodeDatabaseInfo::dmMode))
            missing = "Hubnode DM mode setting is missing in the XML";
        else if (!account)
            missing = "XML is missing user accounts/locations for HN install";
        else if (!ValidateXmlUserAccount(account, true))
            missing = "SQL user/Orbis user has invalid values in the XML";
    }

    if (missing) {
        // The empty marker is not written, so the error the base has set is not replaced.
        if (*missing)
            SetError(function, missing);
        // A database upgrade is let through with an incomplete description, but
        // m_bHubnodeInfoValid stays false and the process-wide name is not set. A true answer
        // alone therefore does not mean that the Hubnode node can be used.
        if (m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE) {
            m_log.LogMessage(function, NX_LOG_DEBUG, "return true for DBUpgrade");
            return true;
        }
        return false;
    }

    m_bHubnodeInfoValid = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for Hubnode succeeded.");
    // Only now, with the request's client checked and its Hubnode node
    // passed, does its host become the Hubnode of every request cache.
    const std::string host = m_pCache->GetClientHostName();
    // A client without a host name leaves the process-wide name as it was; it is not overwritten
    // with an empty one.
    if (!host.empty()) {
        NXCache::SetHubnodeName(host);
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Hubnode name set to [%s]", host.c_str());
    }
    return true;
}

// ---- Read back ----------------------------------------------------------------------

bool NXHubnode::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    auto* node = NXPackageNode<HubnodePackageInfo>(response, Components::hubnodePackage, true);
    // Each accessor is asked only if the one before gave a node, so a failure anywhere in the
    // chain arrives as a null `erNode` or `patchNode`, and one check covers them all.
    auto* database =
        node ? node->getObjectAccessor<HubnodeDatabaseInfo>(HubnodePackageInfo::databaseInfo, true) : nullptr;
    auto* erNode = database ? database->getObjectAccessor<App::FilePath>(HubnodeDatabaseInfo::erPath, true) : nullptr;
    auto* patchNode =
        database ? database->getObjectAccessor<App::FilePath>(HubnodeDatabaseInfo::patchDirectory, true) : nullptr;
    if (!erNode || !patchNode) {
        SetError(function, "Unable to create the Hubnode node of the response");
        return false;
    }
    // The stored passwords of the domain go back only to a requester admitted
    // for the Hubnode's client.
    const bool withPasswords = IsRequesterAdmittedForClient(m_pCache, m_pCache->GetClientId());

    m_log.LogMessage(function, NX_LOG_DEBUG, "Getting ER path from HN DB");
    NXGlobalParam params;
    ERPath erPath;
    int rc = params.getERPath(erPath, m_pDBTran);
    m_nErrorCode = rc;
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get ER path from DB, Error %d", rc);
        // The code of the failed read is replaced here, so the log line above is the only place
        // that keeps it.
        m_nErrorCode = NX_HUBNODE_ER_PATH_NOT_READ;
        return false;
    }
    fillFilePath(*erNode, erPath.path, erPath.userName, erPath.password, withPasswords);
    // Wiped whether or not the password was put into the response.
    wipe(erPath.password);

    std::string path, userName, password;
    // One row for each value of the patch directory: the getter, the variable it fills and the log
    // text for its failure. The loop uses the text as a format and passes the code and then the
    // error string, so a new row needs a %d followed by a %s.
    struct Read {
        int (NXGlobalParam::*get)(std::string&, DBtran*);
        std::string* into;
        const char* failure;
    } const reads[] = {
        {&NXGlobalParam::getHubnodePatchDirectory, &path,
         "Failed to get FTP location from globalParams table. Error : [%d], [%s]"},
        {&NXGlobalParam::getHubnodePatchDirectoryUserName, &userName,
         "Failed to get FTP user name from globalParams table. Error : [%d], [%s]"},
        {&NXGlobalParam::getHubnodePatchDirectoryPassword, &password,
         "Failed to get FTP user password from globalParams table. Error : [%d], [%s]"},
    };
    // The reads stop at the first failure. If the user name cannot be read, the password getter is
    // not called, and the response carries the path with an empty password at most.
    for (const Read& read : reads) {
        rc = (params.*read.get)(*read.into, m_pDBTran);
        m_nErrorCode = rc;
        if (rc != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, read.failure, rc, params.getErrorString(rc));
            // What was read so far stays in the response.
            fillFilePath(*patchNode, path, userName, password, withPasswords);
            // This return skips the wipe at the end of the method, so the password is wiped here
            // too.
            wipe(password);
            return false;
        }
    }
    fillFilePath(*patchNode, path, userName, password, withPasswords);
    wipe(password);
    return true;
}

// ---- Customer database ----------------------------------------------------------------

int NXHubnode::UpdateAppMgrTablesForCustomerDatabase()
{
    const char* function = "UpdateAppMgrTablesForCustomerDatabase";
    // The valid mark is tested before the pointer, as the validation can leave a pointer to a node
    // that failed a later check.
    auto* database =
        m_bHubnodeInfoValid && m_pHubnodeInfo && m_pHubnodeInfo->isSet(HubnodePackageInfo::databaseInfo)
            ? m_pHubnodeInfo->getObjectAccessor<HubnodeDatabaseInfo>(HubnodePackageInfo::databaseInfo, false)
            : nullptr;
    if (!database || database->getint64(HubnodeDatabaseInfo::dmMode) == 0)
        return 0;

    m_log.LogMessage(function, NX_LOG_INFO, "Updating customer database entries in App Manager tables");
    // This is the only write that decides the result. When it fails, the patch directory is not
    // touched.
    if (NxInstallManagerDBWriter(m_pDBTran).SetHNNameInAppOrbis(m_pCache->GetClientName()) != 0)
        return -1;

    m_log.LogMessage(function, NX_LOG_INFO, "Updating patch directory information in App Manager tables");
    NXGlobalParam params;
    // The three writes do not depend on each other: each failure is logged and the next write is
    // still tried, so a failed directory write does not keep the old account from being emptied.
    if (int rc = params.setHubnodePatchDirectory(m_pCache->GetPelorusInstallDir(), m_pDBTran))
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update Patch Directory. Error %d", rc);
    // The user name and password belong to whatever directory was stored before. Left in place,
    // they would be paired with the new path.
    if (int rc = params.setHubnodePatchDirectoryUserName("", m_pDBTran))
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update Patch Directory user name. Error %d", rc);
    if (int rc = params.setHubnodePatchDirectoryPassword("", m_pDBTran))
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update Patch Directory password. Error %d", rc);
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully updated customer database entries in App Manager tables");
    return 0;
}
