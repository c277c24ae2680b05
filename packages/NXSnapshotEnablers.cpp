// Handlers of the snapshot packages: the snap engine registered and removed,
// and the SnapVault enabler's NDMP host kept in the media-management database.
#include "packages/NXSnapshotEnablers.h"

#include <string.h>

#include <cstring>
#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXAgentAccount.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"
#include "platform/mm/MMSRecords.h"
#include "platform/mm/NXMMDBNdmpHostInfo.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::SnapVaultEnablerInfo;

namespace {

// Copies `text` with its terminator into the field; false (field untouched)
// when it does not fit.
template <std::size_t N>
bool setField(char (&field)[N], const std::string& text)
{
    // The comparison uses >= because the terminator needs a byte too. A field of 8 bytes takes at
    // most 7 characters: size 7 passes and 8 bytes are copied, while size 8 is refused.
    if (text.size() >= N)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The account of the SnapVault node, null when the node or its account is
// absent; with `create` both are created when absent.
UserPassword* ndmpAccountOf(SnapVaultEnablerInfo* node, bool create)
{
    // A null node gives null even with `create`, since there is nothing to hang the account on.
    // Without `create` the field is tested first, so that looking for an account never adds one to
    // the request and validation can still tell that it is missing.
    if (!node || (!create && !node->isSet(SnapVaultEnablerInfo::NDMPUserAccount)))
        return nullptr;
    return node->getObjectAccessor<UserPassword>(SnapVaultEnablerInfo::NDMPUserAccount, create);
}

} // namespace

// ==== What the snapshot handlers share =================================================

NXSnapEngineApplication::NXSnapEngineApplication(NXInstallManager::PackageInformation& package, Components* components,
                                                 NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran), m_replication(package, cache, tran)
{
    // The flag is set in the shared constructor and so holds for each handler built on this class.
    // m_replication receives the same cache and transaction as the base, which keeps the snap
    // engine records in one transaction with the rest.
    m_bApplyGlobalFilters = true;
    m_pComponents = components;
}

bool NXSnapEngineApplication::ExecuteMiscDBActivityPhase()
{
    const char* function = "ExecuteMiscDBActivityPhase";
    ClearError();
    if (!NXInstallManagerApplication::ExecuteMiscDBActivityPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Adding Snap Engine info in the ReplicationMgr database.");
    int snapEngineId = 0;
    // The call reports a status and hands back an id; only the status matters here. The base's
    // phase has already succeeded at this point, so a failure leaves its writes for the caller's
    // transaction to deal with.
    if (m_replication.AddSnapEngineInfo(snapEngineId) != 0) {
        SetError(function, "Unable to add Snap Engine Info in the database");
        return false;
    }
    return true;
}

// Common frame of the two uninstall variants: the base's step, then the clean-up the caller passes
// in, then one shared error for a clean-up that returns false. The callback runs before this
// method returns and is not kept, so a lambda capturing `this` is enough. The log uses the phase's
// name because the overrides of that phase call it.
bool NXSnapEngineApplication::UnInstallReplicationRecords(const std::function<bool()>& cleanUp)
{
    const char* function = "ExecuteMiscDBActivityUnInstallPhase";
    if (!NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Deleting Snap Engine info in the ReplicationMgr database.");
    if (!cleanUp()) {
        RecordClientError(NX_MSG_REPLICATION_CLEANUP_FAILED);
        SetError(function, "Unable to delete Replication and SDM Info in the database");
        return false;
    }
    return true;
}

// ==== Generic snapshot agent ===========================================================

bool NXQRAgent::ExecuteMiscDBActivityUnInstallPhase()
{
    return UnInstallReplicationRecords([this] { return DeleteReplicationAndSDMTblEntriesIfRequired(); });
}

bool NXQRAgent::DeleteReplicationAndSDMTblEntriesIfRequired()
{
    const char* function = "DeleteReplicationAndSDMTblEntriesIfRequired";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG,
                     "Checking if Snap Engine info in the ReplicationMgr database can be deleted");
    // Both media agent packages are asked for before anything is deleted. A failed query ends the
    // method instead of being taken as "not installed", because that reading would lead to the
    // complete clean-up on a client that may still have a media agent.
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    NXInstalledPackages packages(m_pDBTran);
    bool windowsMA = false;
    if (packages.IsPackageInstalled(clientId, NX_PACKAGE_WINDOWS_MEDIA_AGENT, windowsMA) != 0) {
        SetError(function, "Unable to determine whether Windows Media Agent Package is installed on the given client");
        return false;
    }
    bool unixMA = false;
    if (packages.IsPackageInstalled(clientId, NX_PACKAGE_UNIX_MEDIA_AGENT, unixMA) != 0) {
        SetError(function, "Unable to determine whether Unix Media Agent Package is installed on the given client");
        return false;
    }
    bool cleanUpTables = true;
    bool deleteSNRInfo = true;
    // One media agent of either kind is enough to keep the SNR information. With windowsMA false
    // and unixMA true, deleteSNRInfo becomes false and the clean-up is partial; only when both are
    // false does it stay true and the clean-up is complete.
    if (windowsMA || unixMA) {
        m_log.LogMessage(function, NX_LOG_INFO, "MA is installed, performing partial cleanup of tables.");
        deleteSNRInfo = false;
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "MA is not installed, performing complete cleanup of tables.");
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "bCleanUpTables [%d], bDeleteSNRInfo [%d]", cleanUpTables ? 1 : 0,
                      deleteSNRInfo ? 1 : 0);
    if (m_replication.DeleteReplicationAndSDMTblEntries(deleteSNRInfo) != 0) {
        SetError(function, "Unable to perform Replication database Cleanup");
        return false;
    }
    return true;
}

// ==== Vendor snapshot enablers =========================================================

bool NXQREnabler::ExecuteMiscDBActivityUnInstallPhase()
{
    return UnInstallReplicationRecords([this] { return RemoveSnapEngineInfoIfRequired(); });
}

bool NXQREnabler::RemoveSnapEngineInfoIfRequired()
{
    const char* function = "RemoveSnapEngineInfoIfRequired";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG,
                     "Checking if Snap Engine info in the ReplicationMgr database can be deleted");
    unsigned long count = 0;
    // The application type is the one the uninstall found configured for
    // the package; the base keeps no second type value of it.
    NxInstallManagerDBReader reader(m_pDBTran);
    // The status goes straight into m_nErrorCode, so a successful count leaves 0 there and a
    // failed one leaves its code for the caller. A failed count must not reach the test below,
    // where the initial 0 would look like "no enabler left".
    m_nErrorCode = reader.GetNumOfEnablers(m_nAppType, 0, count);
    if (m_nErrorCode != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get number of Enablers");
        return false;
    }
    // The snap engine record is shared by enablers of the same application type, so it goes only
    // when none is counted. With a count of 2 the removal is not even called and the method
    // succeeds; with 0 the result of the removal decides.
    if (count == 0 && m_replication.RemoveSnapEngineInfo() != 0) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_SNAP_ENGINE_NOT_REMOVED,
                               NX_PACKAGE_MSG_ERROR);
        SetError(function, "Unable to perform Replication database Cleanup");
        return false;
    }
    return true;
}

// ==== SnapVault enabler for open systems ================================================

bool NXSnapVaultOpenSystemsEnabler::ExecuteMiscDBActivityPhase()
{
    // The snap engine is registered first, and the NDMP host only afterwards. The two exits below
    // return true with the engine registered and no host added, while a failed host registration
    // fails the whole phase.
    if (!NXSnapEngineApplication::ExecuteMiscDBActivityPhase())
        return false;
    // The NDMP host is reached with the node's account: without a node that
    // passed validation there is none to register.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    if (!m_pSnapVaultNode) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_PACKAGE_MSG_NOT_VALIDATED,
                               NX_PACKAGE_MSG_WARNING, m_componentName);
        return true;
    }
    if (!AddNDMPHostInMMDB()) {
        RecordClientError(NX_MSG_NDMP_HOST_NOT_ADDED);
        return false;
    }
    return true;
}

bool NXSnapVaultOpenSystemsEnabler::ExecuteMiscDBActivityUnInstallPhase()
{
    ClearError();
    // This calls the application base directly and not UnInstallReplicationRecords, so
    // uninstalling this enabler removes its NDMP host and runs no snap engine clean-up of its own.
    if (!NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase())
        return false;
    if (!DeleteNDMPHostFromMMDB()) {
        RecordClientError(NX_MSG_NDMP_HOST_NOT_DELETED);
        return false;
    }
    return true;
}

bool NXSnapVaultOpenSystemsEnabler::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for SnapVault agent information started");
    // Only a console request gets a node and an account with defaults. An installer's request is
    // not touched, so that validation can report what it lacks. The node pointer set here is
    // looked up again by validation.
    if (!m_pCache->GetRequestFromInstaller()) {
        m_pSnapVaultNode = NXPackageNode<SnapVaultEnablerInfo>(m_pComponents, Components::snapVaultEnabler, true);
        NXFillAgentAccountDefaults(ndmpAccountOf(m_pSnapVaultNode, true));
        m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for SnapVault agent information succeeded.");
    }
    return true;
}

bool NXSnapVaultOpenSystemsEnabler::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for SnapVault Open System Enabler information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    const char* failure = nullptr;
    // The node is looked up without creating it, since a created one would hide that the request
    // has none. The checks below run from node to account to user name, and each relies on the one
    // before; only the first failure is reported.
    m_pSnapVaultNode = NXPackageNode<SnapVaultEnablerInfo>(m_pComponents, Components::snapVaultEnabler, false);
    if (!m_pSnapVaultNode) {
        failure = " SnapVault Open System Enabler node is missing in the XML";
    } else {
        UserPassword* account = ndmpAccountOf(m_pSnapVaultNode, false);
        if (!account)
            failure = "NDMPUserAccount for SnapVault Open System Enabler node is missing in the XML";
        // The account that Fill gives a console request is empty: the NDMP
        // host is never reached without a user, so it is refused here (the
        // shared account check admits it).
        else if (!ValidateXmlUserAccount(account, m_pCache->GetRequestFromInstaller()) ||
                 account->getstring(UserPassword::userName).empty())
            failure = "Invalid user account for SnapVault Open System Enabler node given in the XML";
    }
    if (failure) {
        SetError(function, failure);
        return false;
    }
    // Set only when every check has passed. The pointer, in contrast, may already be set when the
    // account is refused, so a non-null node alone does not prove a valid request.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for SnapVault Open System Enabler succeeded");
    return true;
}

bool NXSnapVaultOpenSystemsEnabler::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    // From here on m_pSnapVaultNode points into the response and no longer into the request. Node
    // and account are created if absent, because they are filled with what the database holds.
    m_pSnapVaultNode = NXPackageNode<SnapVaultEnablerInfo>(response, Components::snapVaultEnabler, true);
    UserPassword* account = ndmpAccountOf(m_pSnapVaultNode, true);
    if (!account)
        return false;
    std::string userName;
    std::string password;
    const bool fetched = FetchNDMPHostInfoFromMMDB(userName, password);
    // The account is written only after a successful read, so a failure leaves no half-filled one.
    // The admission result for the requester is passed along with the password, which leaves the
    // decision on handing it out to the shared function.
    if (fetched)
        NXWriteAgentAccount(*account, userName, nullptr, password,
                            IsRequesterAdmittedForClient(m_pCache, m_pCache->GetClientId()));
    // The wipe stands before the failure exit so that both outcomes pass through it, and after the
    // account has been written, which still needs the password. explicit_bzero is used because a
    // plain memset on memory that is not read again may be optimised away.
    explicit_bzero(password.data(), password.size());
    if (!fetched)
        return false;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully retrieved SnapVault Open System Enabler info from DB");
    return true;
}

bool NXSnapVaultOpenSystemsEnabler::AddNDMPHostInMMDB()
{
    const char* function = "AddNDMPHostInMMDB";
    ClearError();
    // The account is looked up again without creating it. Its absence gives the same error code as
    // the other failures of this method, so the caller handles them all in one way.
    UserPassword* account = ndmpAccountOf(m_pSnapVaultNode, false);
    if (!account) {
        SetError(function, "NDMPUserAccount for SnapVault Open System Enabler node is missing in the XML");
        m_nErrorCode = NX_NDMP_HOST_ADD_FAILED;
        return false;
    }
    MMAddNdmpHostReq request;
    std::memset(&request, 0, sizeof request);
    // host refers to the record inside request. Filling it fills the request, and wiping the
    // request also clears host, so anything still needed from host has to be read before the wipe.
    MMNDMPHostInfoMsg& host = request.hostInfo;
    const std::string hostName = m_pCache->GetClientHostName();
    // Release and build are joined into one text with the build in brackets: release "R1" and
    // build "B7" give "R1(B7)". The joined length is what has to fit the version field.
    const std::string version = m_pCache->GetPelorusRelease() + "(" + m_pCache->GetPelorusBuild() + ")";
    // Every text must fit its field with its terminator: a longer one is
    // refused, never cut.
    const char* tooLong = nullptr;
    if (!setField(host.hostName, hostName))
        tooLong = "The client's host name is too long for the NDMP host record";
    else if (!setField(host.userName, account->getstring(UserPassword::userName)))
        tooLong = "The NDMP user name is too long for the NDMP host record";
    else if (!setField(host.password, account->getpstringobject(UserPassword::password).str()))
        tooLong = "The NDMP password is too long for the NDMP host record";
    else if (!setField(host.version, version))
        tooLong = "The client's version is too long for the NDMP host record";
    // The chain stops at the first text that does not fit. If that is the version, the password
    // has already been copied, so the request is wiped before this exit as well.
    if (tooLong) {
        explicit_bzero(&request, sizeof request);
        SetError(function, tooLong);
        m_nErrorCode = NX_NDMP_HOST_ADD_FAILED;
        return false;
    }
    host.port = NX_NDMP_HOST_PORT;
    host.osType = NX_NDMP_HOST_OS_TYPE;
    host.clientId = static_cast<std::int32_t>(m_pCache->GetClientId());
    host.hostFlags = 1;
    host.hostLabel[0] = '\0';
    host.hostExtra = 0;
    int ndmpHostId = 0;
    NXMMDBNdmpHostInfo hosts;
    const int rc = hosts.addNDMPHost(request, ndmpHostId, m_pDBTran);
    if (rc == 0) {
        explicit_bzero(&request, sizeof request);
        m_log.LogMessageV(function, NX_LOG_DEBUG, "NXMMDBNdmpHostInfo::addNDMPHost API return nNDMPHostID [%d]",
                          ndmpHostId);
        return true;
    }
    // The reason is taken from the object's error code, as rc only says that the call failed. An
    // existing host is no error in itself: the row may be complete already, or it may lack a user
    // and can then be replaced.
    if (hosts.getErrorCode() == NXMM_E_NDMP_HOST_EXISTS) {
        bool replaced = false;
        // The request is wiped only after this line, as the replacement needs its password. If the
        // request has no user, the call is skipped: repaired is true, replaced stays false and the
        // existing row is kept. If the row already has a user, the call returns true with replaced
        // false and the outcome is the same.
        const bool repaired = host.userName[0] == '\0' || ReplaceNDMPHostWithoutUser(request, replaced);
        explicit_bzero(&request, sizeof request);
        if (!repaired) {
            m_nErrorCode = NX_NDMP_HOST_ADD_FAILED;
            return false;
        }
        // This message is for the kept row only. After a replacement the row has changed, and
        // ReplaceNDMPHostWithoutUser has logged that itself.
        if (!replaced)
            m_log.LogMessage(function, NX_LOG_INFO, "Skipping AddNDMPHostInMMDB() as the row already exists");
        return true;
    }
    explicit_bzero(&request, sizeof request);
    char error[NX_APP_ERROR_BUFFER_SIZE] = {};
    MMS2BaseError::getLastError(error, sizeof error);
    m_log.LogMessageV(function, NX_LOG_ERROR,
                      "NXMMDBNdmpHostInfo::addNDMPHost API failed. MM Error [%s] Error status [%d], error [%d]", error,
                      rc, hosts.getErrorCode());
    m_nErrorCode = NX_NDMP_HOST_ADD_FAILED;
    return false;
}

// Expects a complete request whose add was refused because the host exists. The return value tells
// whether things are in order, `replaced` whether the row was rewritten; true with `replaced`
// false means that the recorded row has a user and was kept.
bool NXSnapVaultOpenSystemsEnabler::ReplaceNDMPHostWithoutUser(MMAddNdmpHostReq& request, bool& replaced)
{
    const char* function = "ReplaceNDMPHostWithoutUser";
    replaced = false;
    // Earlier console requests could record the host with the empty account
    // of their defaults; a later install that brings a real account puts it
    // in that row's place. A row with a user stays as it is.
    MMGetNDMPHostResp recorded;
    NXMMDBNdmpHostInfo hosts;
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    int rc = hosts.getNDMPHostInfoByClientIdAndOSType(clientId, NX_NDMP_HOST_OS_TYPE, recorded, m_pDBTran);
    // Only the user name and host name of the recorded row are needed, so its password is wiped at
    // once, before any of the exits below and whether or not the read succeeded.
    explicit_bzero(recorded.hostInfo.password, sizeof recorded.hostInfo.password);
    if (rc == 0 && recorded.hostInfo.userName[0] != '\0')
        return true;
    int ndmpHostId = 0;
    if (rc == 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "The NDMP host row has no user: the given account takes its place");
        MMDeleteNdmpHostReq removal;
        std::memset(&removal, 0, sizeof removal);
        removal.clientId = clientId;
        removal.osType = NX_NDMP_HOST_OS_TYPE;
        // The host name comes from the row that was read and not from the client's current name,
        // so the removal names exactly that row even if the client has been renamed since. The
        // last byte is forced to the terminator because a raw copy does not guarantee one.
        std::memcpy(removal.hostName, recorded.hostInfo.hostName, sizeof removal.hostName);
        removal.hostName[sizeof removal.hostName - 1] = '\0';
        // The old row has to go first, since adding beside it is what was refused before. The new
        // row is added only if the removal succeeded, and both use the handler's transaction.
        rc = hosts.deleteNDMPHost(removal, m_pDBTran);
        if (rc == 0)
            rc = hosts.addNDMPHost(request, ndmpHostId, m_pDBTran);
    }
    // One exit for three failures: the read, the removal and the second add. After a failed read
    // the block above was skipped and rc still holds the code of the read.
    if (rc != 0) {
        char error[NX_APP_ERROR_BUFFER_SIZE] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Replacing the NDMP host failed. MM Error [%s] Error status [%d]",
                          error, rc);
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "NXMMDBNdmpHostInfo::addNDMPHost API return nNDMPHostID [%d]",
                      ndmpHostId);
    replaced = true;
    return true;
}

bool NXSnapVaultOpenSystemsEnabler::DeleteNDMPHostFromMMDB()
{
    const char* function = "DeleteNDMPHostFromMMDB";
    ClearError();
    MMDeleteNdmpHostReq request;
    std::memset(&request, 0, sizeof request);
    request.clientId = static_cast<std::int32_t>(m_pCache->GetClientId());
    request.osType = NX_NDMP_HOST_OS_TYPE;
    // The row is identified by client, OS type and host name. A name that does not fit is refused,
    // because a shortened one would name a different host. The request carries no password, so it
    // needs no wipe.
    if (!setField(request.hostName, m_pCache->GetClientHostName())) {
        SetError(function, "The client's host name is too long for the NDMP host record");
        m_nErrorCode = NX_NDMP_HOST_DELETE_FAILED;
        return false;
    }
    NXMMDBNdmpHostInfo hosts;
    // Any code other than 0 fails the removal. The caller then records its own message for the
    // client and fails the uninstall phase.
    const int rc = hosts.deleteNDMPHost(request, m_pDBTran);
    if (rc == 0)
        return true;
    char error[NX_APP_ERROR_BUFFER_SIZE] = {};
    MMS2BaseError::getLastError(error, sizeof error);
    m_log.LogMessageV(function, NX_LOG_ERROR,
                      "NXMMDBNdmpHostInfo::deleteNDMPHost API failed. MM Error [%s] Error Code [%d]", error, rc);
    m_nErrorCode = NX_NDMP_HOST_DELETE_FAILED;
    return false;
}

bool NXSnapVaultOpenSystemsEnabler::FetchNDMPHostInfoFromMMDB(std::string& userName, std::string& password)
{
    const char* function = "FetchNDMPHostInfoFromMMDB";
    ClearError();
    MMGetNDMPHostResp response;
    NXMMDBNdmpHostInfo hosts;
    const int rc = hosts.getNDMPHostInfoByClientIdAndOSType(static_cast<int>(m_pCache->GetClientId()),
                                                            NX_NDMP_HOST_OS_TYPE, response, m_pDBTran);
    // On failure both output strings stay as the caller passed them, and m_nErrorCode tells that
    // the read failed.
    if (rc != 0) {
        char error[NX_APP_ERROR_BUFFER_SIZE] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "NXMMDBNdmpHostInfo::getNDMPHostInfoByClientIdAndOSType API failed. MM Error [%s] Error "
                          "Code [%d]",
                          error, rc);
        m_nErrorCode = NX_NDMP_HOST_READ_FAILED;
        return false;
    }
    // The texts are copied out before the response's password is wiped. The copy in `password`
    // then belongs to the caller, which has to wipe it after use, as
    // RetrieveApplicationConfiguration does.
    userName = response.hostInfo.userName;
    password = response.hostInfo.password;
    explicit_bzero(response.hostInfo.password, sizeof response.hostInfo.password);
    return true;
}
