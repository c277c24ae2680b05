// The content-indexing engine handler: the client made a node of a search
// engine cloud, its install profile read, the cloud named, properties stored.
#include "packages/NXContentIndexingServer.h"

#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/DOMApi.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/base/CZuFile.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::CommonInfo;
using NXInstallManager::Components;
using NXInstallManager::ContentIndexingEngineInfo;
using NxEntities::ContentIndexingClusterEntity;

namespace {

// Size of the host-name buffer the profile reader fills, and of the name of
// the profile copy made for a new cloud.
constexpr std::size_t kHostNameBufferSize = 1024;
// The size counts the terminating null, so the name may have at most 1023 characters.
// copyProfileForCloud refuses a longer one instead of writing to a shortened name.
constexpr std::size_t kProfileCopyNameSize = 1024;
// Port offsets of the query result processor and the administration
// interface from the base port of a profile's engine.
constexpr long kQpsPortOffset = 2100;
constexpr long kAdminPortOffset = 3000;
constexpr long kMaxPort = 65535;
// What addCloud is given for a new cloud: the engine type of a search-engine
// cloud and index type 0.
constexpr int kNewCloudIndexType = 0;

// A name from the request that may only name a file of the installation
// directory itself: no directory part, not "." or "..".
bool isBaseName(const std::string& name)
{
    // Both kinds of slash are refused. The test for an embedded null matters because a std::string
    // compares its full length, while a function given c_str() would stop at the null and see a
    // different, shorter name.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A base port as a profile gives it: decimal digits of a port number.
bool parsePort(const std::string& text, long& port)
{
    // Five digits give at most 99999, so the sum below cannot overflow. "70000" passes this length
    // test and is refused by the range test further down. `port` is assigned only on success, so a
    // caller's value survives a refusal.
    if (text.empty() || text.size() > 5)
        return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxPort)
        return false;
    port = value;
    return true;
}

// A cloud name as it may go into a file name: letters, digits, '-', '_' and
// '.' stay, every other character becomes '_'.
std::string safeFileNamePart(const std::string& name)
{
    // One byte is replaced by one byte, so the length stays the same. Different names can end up
    // equal, as "A B" and "A/B" both become "A_B"; the cloud id that copyProfileForCloud also puts
    // into the file name keeps such copies apart.
    std::string out = name;
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (!keep)
            c = '_';
    }
    return out;
}

bool isRealDirectory(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link that points to a directory does not count
    // as one here, whereas stat would accept it.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void wipe(std::string& secret)
{
    // explicit_bzero is used because a plain memset just before the string is emptied could be
    // optimised away. It has to come before clear, after which size would be 0 and nothing would
    // be overwritten.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace

NXContentIndexingServer::NXContentIndexingServer(NXInstallManager::PackageInformation& package, Components* components,
                                                 NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

NXContentIndexingServer::~NXContentIndexingServer()
{
    // The staging password can also sit among the property values, from which
    // UpdatePropertyListForPreInstall copies it, so the whole list is wiped along with the profile
    // text and the member itself.
    wipe(m_sStagingFolderPassword);
    wipe(m_profileContent);
    for (std::string& value : m_propertyValues)
        wipe(value);
}

ContentIndexingEngineInfo* NXContentIndexingServer::engineNode(Components* components, bool create) const
{
    // One package keeps its engine data in a field of its own, while the others share the common
    // field. Code that needs the node should come through here so that both cases stay covered.
    const CNFieldKey field = m_nComponentId == NX_CI_FIELD5_PACKAGE_ID ? Components::contentIndexingEngine261
                                                                       : Components::contentIndexingEngine;
    return NXPackageNode<ContentIndexingEngineInfo>(components, field, create);
}

bool NXContentIndexingServer::isFirstNode() const
{
    // A missing node or an unset field counts as "not first", and a value other than 0 counts as
    // first. The answer decides whether a cloud may be created and which roles the node takes.
    return m_pEngineInfo && m_pEngineInfo->isSet(ContentIndexingEngineInfo::firstNode) &&
           m_pEngineInfo->getint64(ContentIndexingEngineInfo::firstNode) != 0;
}

// ---- Defaults and validation --------------------------------------------------------

bool NXContentIndexingServer::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for CI Server information started");
    ClearError();
    // The node is created when absent and remembered in m_pEngineInfo, which the later phases
    // need: InitializeEngineInformation and SetContentIndexingProperties both fail while it is
    // null. The steps below fill unset fields only, so values that the request gave are kept.
    m_pEngineInfo = engineNode(m_pComponents, true);
    if (!m_pEngineInfo)
        return false;
    auto* common = m_pComponents->getObjectAccessor<CommonInfo>(Components::commonInfo, true);
    auto* cloud = common->getObjectAccessor<ContentIndexingClusterEntity>(CommonInfo::contentIndexingCloud, true);
    if (!cloud->isSet(ContentIndexingClusterEntity::cloudName))
        cloud->setstring(ContentIndexingClusterEntity::cloudName, "");

    ContentIndexingEngineInfo& node = *m_pEngineInfo;
    // With the default of 0 the node is treated as one that joins an existing cloud, so
    // CheckAndUpdateCloudName will not create a cloud for it.
    if (!node.isSet(ContentIndexingEngineInfo::firstNode))
        node.setint64(ContentIndexingEngineInfo::firstNode, 0);
    if (!node.isSet(ContentIndexingEngineInfo::basePort))
        node.setint64(ContentIndexingEngineInfo::basePort, 0);
    auto* account = node.getObjectAccessor<Common::UserPassword>(ContentIndexingEngineInfo::engineAccount, true);
    if (!account->isSet(Common::UserPassword::userName))
        account->setstring(Common::UserPassword::userName, "");
    if (!account->isSet(Common::UserPassword::domainName))
        account->setstring(Common::UserPassword::domainName, "");
    if (!account->isSet(Common::UserPassword::password))
        account->setpstringobject(Common::UserPassword::password, bstring());
    if (!node.isSet(ContentIndexingEngineInfo::installProfile))
        node.setstring(ContentIndexingEngineInfo::installProfile, "");
    if (!node.isSet(ContentIndexingEngineInfo::version))
        node.setstring(ContentIndexingEngineInfo::version, "");
    // The install and index directories get no default. For packages other than
    // NX_CI_PROFILE_PACKAGE_ID, ValidateXmlApplicationInfo therefore still finds a request without
    // them incomplete.
    if (!node.isSet(ContentIndexingEngineInfo::indexProfileFlags))
        node.setint64(ContentIndexingEngineInfo::indexProfileFlags, 0);
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for Application information succeeded.");
    return true;
}

bool NXContentIndexingServer::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Validating XML for %s information", m_componentName.c_str());
    ClearError();
    // The method returns false only when the base refuses or the engine node is missing.
    // Incomplete data returns true but leaves m_bXmlValidationStatus unset, so a caller must look
    // at that status and not at the return value alone.
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    if (!engineNode(m_pComponents, false)) {
        char text[NX_APP_ERROR_BUFFER_SIZE];
        std::snprintf(text, sizeof text, "ContentIndexingEngine node for '%s' package is missing in the XML",
                      m_componentName.c_str());
        SetError(function, text);
        return false;
    }
    const bool fromInstaller = m_pCache->GetRequestFromInstaller();
    if (!ValidateXmlCloudName(m_pComponents, m_cloudName, fromInstaller)) {
        m_log.LogMessageV(function, NX_LOG_INFO, "%s cloud name is missing in the XML", m_componentName.c_str());
        return true;
    }
    // Assigned before the completeness tests, so the node is also at hand when they leave the
    // package unvalidated.
    m_pEngineInfo = engineNode(m_pComponents, false);
    using E = ContentIndexingEngineInfo;
    const ContentIndexingEngineInfo& node = *m_pEngineInfo;
    bool complete = node.isSet(E::firstNode) && node.isSet(E::version) && node.isSet(E::basePort);
    // The profile package takes its settings from a file and needs the account, the profile name
    // and the flags. The others need both directories and a cloud name that is not empty. Apart
    // from that name only presence is tested: an empty profile name passes here and is refused
    // later by readInstallProfile.
    if (m_nComponentId == NX_CI_PROFILE_PACKAGE_ID)
        complete = complete && node.isSet(E::engineAccount) && node.isSet(E::installProfile) &&
                   node.isSet(E::indexProfileFlags);
    else
        complete = complete && node.isSet(E::installDirectory) && node.isSet(E::indexDirectory) && !m_cloudName.empty();
    if (!complete) {
        m_log.LogMessageV(function, NX_LOG_INFO, "%s information is missing in the XML", m_componentName.c_str());
        return true;
    }
    // A null account can reach the check only for packages other than the profile package, because
    // for that one the completeness test has already required the account.
    auto* account = node.isSet(E::engineAccount)
                        ? m_pEngineInfo->getObjectAccessor<Common::UserPassword>(E::engineAccount, false)
                        : nullptr;
    if (!ValidateXmlUserAccount(account, fromInstaller)) {
        m_log.LogMessage(function, NX_LOG_INFO, "Invalid user account for Content Indexing Engine given in the XML");
        return true;
    }
    ValidateXmlCloudName(m_pComponents, m_cloudName, fromInstaller);
    // Reached only when the cloud name, the required fields and the account have all been
    // accepted; the earlier returns leave the status alone.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for Content Indexing Engine succeeded");
    return true;
}

// ---- Read back ------------------------------------------------------------------------

bool NXContentIndexingServer::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    ClearError();
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    std::string cloudName;
    NxInstallManagerDBReader reader(m_pDBTran);
    // A failed lookup is logged, but the read back still succeeds, just without a cloud name in
    // the response.
    if (reader.GetSelectedCIServerName(static_cast<int>(m_pCache->GetClientId()), cloudName) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get the selected content indexing server");
        return true;
    }
    // A null response is accepted: the base step and the lookup have run by then, and there is
    // simply nothing to fill in.
    if (!response)
        return true;
    auto* common = response->getObjectAccessor<CommonInfo>(Components::commonInfo, true);
    common->getObjectAccessor<ContentIndexingClusterEntity>(CommonInfo::contentIndexingCloud, true)
        ->setstring(ContentIndexingClusterEntity::cloudName, cloudName);
    return true;
}

// ---- Pre-install ----------------------------------------------------------------------

bool NXContentIndexingServer::ExecutePreInstallPhase()
{
    const char* function = "ExecutePreInstallPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Started the preinstall phase for CI server.");
    if (!NXInstallManagerApplication::ExecutePreInstallPhase())
        return false;
    // Stopping here keeps a requirements check free of side effects on the profile: the steps
    // below move the file out of the installation directory, where the later install still has to
    // find it.
    if (m_pCache->GetClientOperation() == NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping for install requirements check.");
        return true;
    }
    if (IsAgentReleaseUpgrade() != 0) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Finished pre-install activity for CI engine upgrade.");
        return true;
    }
    // A reconfigure keeps the engine as it is. ExecuteAppManagerActivityPhase returns early for
    // the same request type and for an upgrade, so it does not depend on the members that the rest
    // of this method fills.
    if (m_pCache->GetRequestType() == NXInstallManager::RequestType_PRE_CONFIGURE) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping for CI engine reconfigure.");
        return true;
    }
    // Must be set before InitializeEngineInformation, which uses it as the node's role ids and
    // "hostname" property, or hands it to the profile parser.
    m_sFastHostName = m_pCache->GetClientHostName();
    if (!InitializeEngineInformation())
        return false;
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "m_sFastHostName = %s, m_sCDID = %s, m_sCDHost = %s, m_sQPSID = %s, m_sADID = %s, "
                      "m_sDPSID = %s, m_sbSES = %s, m_sbSEI = %s, m_sbaseport = %s",
                      m_sFastHostName.c_str(), m_sCDID.c_str(), m_sCDHost.c_str(), m_sQPSID.c_str(), m_sADID.c_str(),
                      m_sDPSID.c_str(), m_sbSES.c_str(), m_sbSEI.c_str(), m_sbaseport.c_str());
    // The first node has to be both the query processor and the content distributor. For packages
    // without a profile InitializeEngineInformation gives a first node both ids from the host
    // name, so with a host name present this refusal can only come from what a profile says.
    if (isFirstNode() && (m_sQPSID.empty() || m_sCDID.empty())) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_FIRST_NODE_COMPONENTS,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        m_nErrorCode = static_cast<int>(NX_MSG_CI_FIRST_NODE_COMPONENTS);
        m_log.LogMessage(function, NX_LOG_ERROR, "This is first node and server is not chosen as QPS or CDS");
        return false;
    }
    // Kept for the app-manager phase, which registers this client with the cloud and stores the
    // properties under its id.
    m_nEngineClientId = m_pCache->GetClientId();
    m_log.LogMessageV(function, NX_LOG_INFO, "Client id for fase engine in %d", static_cast<int>(m_nEngineClientId));
    // This only builds the list in memory. The database write follows in
    // UpdateAndSaveAppPropertyListInDB, once the cloud id is known.
    UpdatePropertyListForPreInstall();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Finished parsing CI XML");
    return true;
}

bool NXContentIndexingServer::InitializeEngineInformation()
{
    const char* function = "InitializeEngineInformation";
    if (!m_pEngineInfo) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Indexing engine info is missing in XML");
        return false;
    }
    // The profile package reads its roles, port and properties from the file. The rest of this
    // method derives the same members from the request's node for the other packages.
    if (m_nComponentId == NX_CI_PROFILE_PACKAGE_ID)
        return readInstallProfile();

    using E = ContentIndexingEngineInfo;
    // An id that is not empty means that the node holds that role. A first node gets all of them
    // from its own host name; a joining node keeps them empty and so ends up with the search and
    // index roles alone.
    if (isFirstNode()) {
        m_sCDID = m_sFastHostName;
        m_sCDHost = m_sFastHostName;
        m_sQPSID = m_sFastHostName;
        m_sADID = m_sFastHostName;
        m_sDPSID = m_sFastHostName;
    }
    // GetCIEngineClientType compares these with the exact text "true". As both are set here, the
    // packages without a profile cannot end up with an empty client type.
    m_sbSES = "true";
    m_sbSEI = "true";
    // Names and values are two parallel lists matched by position. Each name needs its value
    // pushed right after it, or the later entries would be paired wrongly.
    m_propertyNames.push_back("platform");
    m_propertyValues.push_back("Windows");
    m_propertyNames.push_back("hostname");
    m_propertyValues.push_back(m_sFastHostName);
    if (m_pEngineInfo->isSet(E::basePort)) {
        m_sbaseport = std::to_string(m_pEngineInfo->getint64(E::basePort));
        m_propertyNames.push_back("baseport");
        m_propertyValues.push_back(m_sbaseport);
    }
    // An empty directory counts as not given, so no "FAST_install-dir" property with an empty
    // value is stored.
    if (m_pEngineInfo->isSet(E::installDirectory) && !m_pEngineInfo->getstring(E::installDirectory).empty()) {
        m_propertyNames.push_back("install-dir");
        m_propertyValues.push_back(m_pEngineInfo->getstring(E::installDirectory));
    }
    if (m_pEngineInfo->isSet(E::indexDirectory) && !m_pEngineInfo->getstring(E::indexDirectory).empty()) {
        m_propertyNames.push_back("index-dir");
        m_propertyValues.push_back(m_pEngineInfo->getstring(E::indexDirectory));
    }
    return true;
}

// The named file is copied from the installation directory into the profile folder, its source is
// deleted, and the copy is read, parsed and deleted in turn. What remains afterwards is the text
// in m_profileContent, the path in m_sInstallProfilePath and the members filled by the parser. A
// failure sets m_nErrorCode, reports a message and returns false.
bool NXContentIndexingServer::readInstallProfile()
{
    const char* function = "InitializeEngineInformation";
    const std::string profileName = m_pEngineInfo->getstring(ContentIndexingEngineInfo::installProfile);
    const std::string baseDirectory = NXPI_HubnodeHost::getPelorusDirectory();
    // isBaseName would refuse an empty name as well; testing it first gives the user the message
    // for a missing profile instead of the one for a refused name.
    if (profileName.empty()) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_PROFILE_MISSING,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        m_nErrorCode = static_cast<int>(NX_MSG_CI_PROFILE_MISSING);
        m_log.LogMessage(function, NX_LOG_ERROR, "The request names no install profile");
        return false;
    }
    // The request names a file that the installer left in the installation
    // directory; nothing outside that directory is read, copied or deleted.
    if (baseDirectory.empty() || !isBaseName(profileName)) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_PROFILE_NAME_REFUSED,
                               NX_PACKAGE_MSG_ERROR, profileName, m_componentName);
        m_nErrorCode = static_cast<int>(NX_MSG_CI_PROFILE_NAME_REFUSED);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Install profile [%s] is not a file of the installation directory [%s]", profileName.c_str(),
                          baseDirectory.c_str());
        return false;
    }
    const std::string profileFolder = baseDirectory + "/" + NX_CI_PROFILE_FOLDER;
    const std::string source = baseDirectory + "/" + profileName;
    m_sInstallProfilePath = profileFolder + "/" + profileName;

    m_log.LogMessageV(function, NX_LOG_DEBUG, "Moving file from %s to %s.", source.c_str(),
                      m_sInstallProfilePath.c_str());
    CZuError error;
    // The folder has to exist already, since it is not created here. The test comes before the
    // delete and the copy, so neither is carried out through a symbolic link standing in the
    // folder's place.
    if (!isRealDirectory(profileFolder)) {
        error = CZuError(-1);
        error.Push(FXCodeLocation(__FILE__, function, __LINE__), "%s is not a directory", profileFolder.c_str());
    } else {
        // Clears a file of the same name left by an earlier run. A failure is only logged, because
        // the result of the copy below decides whether the move succeeds.
        CZuError deleted = CZuFile::Delete(m_sInstallProfilePath, false);
        if (deleted.IsError())
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to delete file %s: %s", m_sInstallProfilePath.c_str(),
                              deleted.AsString().c_str());
        // The source is deleted only after a successful copy, so a failed copy leaves it in place
        // for another attempt. A source that cannot be deleted also fails the step.
        error = CZuFile::Copy(source, m_sInstallProfilePath);
        if (!error.IsError())
            error = CZuFile::Delete(source, true);
    }
    if (error.IsError()) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_PROFILE_MOVE_FAILED,
                               NX_PACKAGE_MSG_ERROR, source, m_sInstallProfilePath);
        m_nErrorCode = static_cast<int>(NX_MSG_CI_PROFILE_MOVE_FAILED);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to move file %s: %s", source.c_str(),
                          error.AsString().c_str());
        return false;
    }

    m_log.LogMessageV(function, NX_LOG_INFO, "Parsing XML %s", m_sInstallProfilePath.c_str());
    std::string errorText;
    // Starts as a failure because the branches for a read error and for a host name that is too
    // long set only errorText. Just the parser can turn it into 0.
    int rc = -1;
    // Kept for the copy named after a new cloud: the moved file is removed
    // once it has been read.
    CZuError read = CZuFile::Read(m_sInstallProfilePath, m_profileContent, NX_CI_PROFILE_MAX_BYTES);
    if (read.IsError()) {
        errorText = read.AsString();
    } else if (m_sFastHostName.size() >= kHostNameBufferSize) {
        errorText = "The host name is longer than " + std::to_string(kHostNameBufferSize - 1) + " characters";
    } else {
        char hostName[kHostNameBufferSize] = {};
        // The extra byte is the terminating null. The length test above guarantees that it fits: a
        // name may have up to 1023 characters in the buffer of 1024.
        std::memcpy(hostName, m_sFastHostName.c_str(), m_sFastHostName.size() + 1);
        // The parser is given the path and not the text already read, so the file must still exist
        // at this point and may be deleted only afterwards.
        rc = ParseFASTInstallProfile(m_sInstallProfilePath.c_str(), hostName, sizeof hostName, m_propertyNames,
                                     m_propertyValues, m_sCDID, m_sCDHost, m_sQPSID, m_sADID, m_sDPSID, m_sbSES,
                                     m_sbSEI, m_sbaseport, errorText);
        long port = 0;
        // An empty port is accepted, and no component URLs are built later in that case. A port
        // such as "70000" or "80a" turns a successful parse into a failure.
        if (rc == 0 && !m_sbaseport.empty() && !parsePort(m_sbaseport, port)) {
            errorText = "The base port " + m_sbaseport + " is not a port number";
            rc = -1;
        }
    }
    // The file goes whether or not the parse succeeded, and a failed delete is only logged. The
    // path stays in the member because copyProfileForCloud derives the name of its copy from it.
    CZuError removed = CZuFile::Delete(m_sInstallProfilePath, false);
    if (removed.IsError())
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to delete file %s: %s", m_sInstallProfilePath.c_str(),
                          removed.AsString().c_str());
    if (rc != 0) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_PROFILE_PARSE_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_sInstallProfilePath, m_componentName);
        m_nErrorCode = static_cast<int>(NX_MSG_CI_PROFILE_PARSE_FAILED);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to parse the input CI XML %s. Error %s",
                          m_sInstallProfilePath.c_str(), errorText.c_str());
        return false;
    }
    return true;
}

bool NXContentIndexingServer::UpdatePropertyListForPreInstall()
{
    const char* function = "UpdatePropertyListForPreInstall";
    m_log.LogMessage(function, NX_LOG_INFO, "Updating HN DB with property list");
    auto value = m_propertyValues.begin();
    // The walk stops at the end of the shorter list, so a name without a value is dropped rather
    // than read past the end.
    for (auto name = m_propertyNames.begin(); name != m_propertyNames.end() && value != m_propertyValues.end();
         ++name, ++value) {
        // The three staging entries are taken out of the list and reach the cloud through
        // SetContentIndexingProperties, so the password does not become a plain text property of
        // the client. The other names get a prefix: "hostname" is stored as "FAST_hostname".
        if (*name == "stagingfolder")
            m_sStagingFolder = *value;
        else if (*name == "stagingfolderusername")
            m_sStagingFolderUserName = *value;
        else if (*name == "stagingfolderpassword")
            m_sStagingFolderPassword = *value;
        else
            m_propertyList.emplace_back(NX_APPL_PROPERTY_TEXT, "FAST_" + *name, *value);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG,
                     "Finished iterating thru the value/name pairs to save them as a property list");
    // The URL is recorded only for a node that has the query role and a known port.
    if (!m_sQPSID.empty() && !m_sbaseport.empty()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "For QPS server, saving the URL to property list");
        m_propertyList.emplace_back(NX_APPL_PROPERTY_TEXT, NX_PROP_FAST_QPS_URL, componentURL(kQpsPortOffset));
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Updated HN DB with property list");
    return true;
}

std::string NXContentIndexingServer::componentURL(int offset) const
{
    // The offset applies only to the profile package. A profile with base port 13000 gives 16000
    // for an offset of 3000, while the other packages use 13000 as it stands, whatever offset is
    // passed.
    std::string port = m_sbaseport;
    long value = 0;
    // A profile's base port was checked to be a port number when it was read.
    if (m_nComponentId == NX_CI_PROFILE_PACKAGE_ID && parsePort(m_sbaseport, value))
        port = std::to_string(value + offset);
    return "http://" + m_sFastHostName + ":" + port;
}

// ---- App-manager phase ----------------------------------------------------------------

bool NXContentIndexingServer::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "Performing app manager activity for CI engine");
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    // The pre-install phase returns early for an upgrade too, so the engine client id and the
    // property list have not been prepared for the steps below.
    if (IsAgentReleaseUpgrade() != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Finished app manager activity for CI engine upgrade.");
        return true;
    }
    if (m_pCache->GetRequestType() == NXInstallManager::RequestType_PRE_CONFIGURE) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Finished app manager activity for CI engine reconfigure.");
        return true;
    }
    // Data that ValidateXmlApplicationInfo left unvalidated ends the phase here with success,
    // before a cloud is looked up or created.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    // The cloud has to be settled first, because the setters that follow and the stored cloud id
    // property both work on the cloud that m_engine then stands for.
    if (!CheckAndUpdateCloudName()) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_CLOUD_STEP_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return false;
    }
    // The order matters: SetContentIndexingProperties works out m_nClientType, which
    // UpdateAndSaveAppPropertyListInDB then stores as the cloud type. If the first fails, the
    // second is not run.
    if (!SetContentIndexingProperties() || !UpdateAndSaveAppPropertyListInDB()) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_PROPERTIES_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Finished app manager activity for CI engine");
    return true;
}

void NXContentIndexingServer::reportCloudNotFound()
{
    // A node that is not the first of its cloud joins the cloud its request
    // names: without a name the text says that the request names none.
    if (m_cloudName.empty())
        NXReportPackageText(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_CLOUD_NOT_FOUND,
                            NX_MSG_CI_CLOUD_UNNAMED_TEXT, NX_PACKAGE_MSG_ERROR, m_componentName);
    else
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_CLOUD_NOT_FOUND,
                               NX_PACKAGE_MSG_ERROR, m_cloudName);
}

bool NXContentIndexingServer::CheckAndUpdateCloudName()
{
    const char* function = "CheckAndUpdateCloudName";
    // Kept so that a new cloud starts from the name that the request gave, whatever the lookup
    // leaves in m_cloudName.
    const std::string requested = m_cloudName;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Cloud name check started");
    m_log.LogMessageV(function, NX_LOG_INFO, "Checking if the given cloud name %s exists in DB", m_cloudName.c_str());
    m_nErrorCode = m_engine.getCloudFromName(m_cloudName, m_pDBTran);
    // A name that is found means joining that cloud, even for a first node; no second cloud is
    // made. The further query supplies the id, and without one the cloud counts as not found.
    if (m_nErrorCode == 0) {
        std::uint64_t id = 0;
        if (IsCloudExists(id)) {
            m_log.LogMessageV(function, NX_LOG_INFO, "The cloud id for cloud name '%s' is %d", m_cloudName.c_str(),
                              static_cast<int>(id));
            m_engine.setCloudId(static_cast<unsigned long>(id));
            m_log.LogMessageV(function, NX_LOG_INFO, "Cloud %s exists in DB", m_cloudName.c_str());
            return true;
        }
        reportCloudNotFound();
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to Check if the given cloud exists.");
        return false;
    }
    // Only a cloud that is not there may be created; a lookup that failed
    // tells nothing.
    if (IsDBError() || !isFirstNode()) {
        reportCloudNotFound();
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to Check if the given cloud exists. Error %d", m_nErrorCode);
        return false;
    }
    m_cloudName = requested;
    // A sync-up request keeps its name exactly as sent. Otherwise a name already in use gets a
    // numbered suffix.
    if (!m_pCache->IsHNSyncupRequest())
        CheckAndGenerateCloudName();
    m_log.LogMessageV(function, NX_LOG_INFO, "Adding cloud name %s in DB", m_cloudName.c_str());
    // The creation time is passed as seconds since the epoch. addCloud comes before the remaining
    // steps because the version setter and the profile copy both need the cloud that it makes.
    m_nErrorCode = m_engine.addCloud(m_cloudName, "", NX_CLOUD_ENGINE_SEARCH, kNewCloudIndexType,
                                     static_cast<long long>(std::time(nullptr)), m_errorString, m_pDBTran);
    if (m_nErrorCode != 0) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_CLOUD_ADD_FAILED,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to add cloud %s. Error %d", m_cloudName.c_str(),
                          m_nErrorCode);
        return false;
    }
    m_nErrorCode = m_engine.setIndexProfileVersion(2, m_pDBTran);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "ContentIndexEngine.setIndexProfileVersion failed with error %d",
                          m_nErrorCode);
        return false;
    }
    // Only the profile package has a text to keep. The copy has to follow addCloud, since the new
    // cloud's id is part of its file name.
    if (m_nComponentId == NX_CI_PROFILE_PACKAGE_ID && !copyProfileForCloud())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Finished updating cloud name in DB for CI engine.");
    return true;
}

bool NXContentIndexingServer::copyProfileForCloud()
{
    const char* function = "CheckAndUpdateCloudName";
    // The extension is cut from the file name only, never from a directory
    // of the path.
    const std::size_t slash = m_sInstallProfilePath.rfind('/');
    const std::size_t dot = m_sInstallProfilePath.rfind('.');
    // A dot counts only when it stands after the last slash: "app.d/profile" has no extension and
    // stays whole, while "app.d/profile.xml" is cut to "app.d/profile".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? m_sInstallProfilePath.substr(0, dot) : m_sInstallProfilePath;
    char copyName[kProfileCopyNameSize];
    // With the path "profiles/engine.xml", cloud id 7 and cloud name "Main Cloud" this gives
    // "profiles/engine_7_Main_Cloud.xml". The copy therefore lies in the same folder as the moved
    // profile did.
    const int length = std::snprintf(copyName, sizeof copyName, "%s_%d_%s.xml", stem.c_str(),
                                     static_cast<int>(m_engine.getCloudId()), safeFileNamePart(m_cloudName).c_str());
    CZuError error;
    // snprintf returns the length that the full name would need, so a result equal to or above the
    // buffer size means that it was cut. The empty path covers the case where no profile was read.
    if (m_sInstallProfilePath.empty() || length < 0 || static_cast<std::size_t>(length) >= sizeof copyName) {
        error = CZuError(-1);
        error.Push(FXCodeLocation(__FILE__, function, __LINE__), "The name of the copy does not fit %d characters",
                   static_cast<int>(sizeof copyName - 1));
    } else {
        // Written from memory, because readInstallProfile has already deleted the moved file.
        error = CZuFile::Write(copyName, m_profileContent);
    }
    if (error.IsError()) {
        // The buffer is printed only when snprintf reported some length; after a failure its
        // content cannot be relied on.
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to copy file %s to %s: %s", m_sInstallProfilePath.c_str(),
                          length > 0 ? copyName : "", error.AsString().c_str());
        return false;
    }
    return true;
}

void NXContentIndexingServer::CheckAndGenerateCloudName()
{
    const char* function = "CheckAndGenerateCloudName";
    const std::string requested = m_cloudName;
    // Numbering starts at 2, with the unnumbered name standing for the first cloud. If "Docs" is
    // taken, "Docs_02" is tried, then "Docs_03". The width of two is a minimum, so 99 is followed
    // by "_100".
    int counter = 2;
    std::uint64_t id = 0;
    IsCloudExists(id);
    while (id != 0) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Search Engine Cloud [%s] exists. Generating a unique name based on the given name.",
                          m_cloudName.c_str());
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%02d", counter);
        // The suffix goes onto the requested name and not onto the previous attempt, which would
        // otherwise grow to "Docs_02_03".
        m_cloudName = requested + suffix;
        ++counter;
        // The loop is steered by the id and not by the return value, so the id of the last hit
        // must be cleared before the next lookup; otherwise the loop would not end on a free name.
        id = 0;
        IsCloudExists(id);
    }
}

int NXContentIndexingServer::storedStagingPassword(std::string& stored)
{
    // A stored form carries its version tag; the engine refuses a tagged
    // text that does not decrypt under the domain key.
    if (m_sStagingFolderPassword.rfind("{NXPW", 0) == 0) {
        stored = m_sStagingFolderPassword;
        return 0;
    }
    return UtilEncrypt(m_sStagingFolderPassword.c_str(), stored);
}

bool NXContentIndexingServer::SetContentIndexingProperties()
{
    const char* function = "SetContentIndexingProperties";
    m_log.LogMessage(function, NX_LOG_INFO, "Updating properties for CI engine");
    if (!m_pEngineInfo) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Indexing engine info is missing in XML");
        return false;
    }
    using E = ContentIndexingEngineInfo;
    std::string adminURL;
    // Ends the method for a failed step: it logs the code and returns false, so callers can write
    // "return failed()". The engine's error text is fetched only when the failing call has not
    // already filled m_errorString.
    auto failed = [&]() {
        if (m_errorString.empty())
            m_errorString = m_engine.getErrorString();
        m_log.LogMessageV(function, NX_LOG_ERROR, "ContentIndexEngine failed with error [%d] [%s]", m_nErrorCode,
                          m_errorString.c_str());
        return false;
    };
    // The assignment inside the condition is intended: the code is kept for the log, and a nonzero
    // one stops the sequence at that setter. The same pattern is used for the steps below.
    if ((m_nErrorCode = m_engine.setIndexProfileFlags(m_pEngineInfo->getint64(E::indexProfileFlags), m_pDBTran)))
        return failed();
    // Only a node with the query role sets this host name, so a node that joins without the role
    // leaves the cloud's present value alone.
    if (!m_sQPSID.empty() && (m_nErrorCode = m_engine.setQARhostName(m_sFastHostName, m_pDBTran)))
        return failed();
    const bool profilePackage = m_nComponentId == NX_CI_PROFILE_PACKAGE_ID;
    // For packages without a profile the URL is built even if the node lacks the admin role,
    // because the core info row written further down carries it. The cloud's own admin URL is set
    // only with the role, so a joining node does not replace it.
    if ((!m_sADID.empty() && !m_sbaseport.empty()) || (!profilePackage && !m_sbaseport.empty())) {
        adminURL = componentURL(kAdminPortOffset);
        if (!m_sADID.empty() && (m_nErrorCode = m_engine.setAdminURL(adminURL, m_pDBTran)))
            return failed();
    }
    if ((m_nErrorCode = m_engine.setVersion(m_pEngineInfo->getstring(E::version), m_pDBTran)))
        return failed();

    // Has to run before addCloudClient, which registers the node with the type computed here.
    if (!GetCIEngineClientType()) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_NO_CLIENT_TYPE,
                               NX_PACKAGE_MSG_ERROR);
        return false;
    }
    if ((m_nErrorCode = m_engine.addCloudClient(static_cast<unsigned long>(m_nEngineClientId), m_nClientType,
                                                m_errorString, m_pDBTran)))
        return failed();
    // The user name and password are considered only together with a folder. An empty one is
    // skipped, so it does not overwrite a value that the cloud already has.
    if (!m_sStagingFolder.empty()) {
        if ((m_nErrorCode = m_engine.setCIStagingFolder(m_sStagingFolder, m_pDBTran)))
            return failed();
        if (!m_sStagingFolderUserName.empty() &&
            (m_nErrorCode = m_engine.setCIStagingFolderUserName(m_sStagingFolderUserName, m_pDBTran)))
            return failed();
        if (!m_sStagingFolderPassword.empty()) {
            std::string stored;
            // Brings the password into its stored form first: text that already carries the tag is
            // taken as it is, and plain text is encrypted. Only that form is passed on to the
            // engine.
            m_nErrorCode = storedStagingPassword(stored);
            if (m_nErrorCode != 0) {
                m_errorString = "The staging folder password could not be put in its stored form";
                return failed();
            }
            m_nErrorCode = m_engine.setCIStagingFolderPassword(stored, m_pDBTran);
            // Wiped before the result is tested, so the local copy is cleared whether or not the
            // engine accepted it.
            wipe(stored);
            if (m_nErrorCode)
                return failed();
        }
    }
    // The core info row is written only for the packages configured from the request's node; the
    // profile package has finished by now.
    if (!profilePackage) {
        const int orbisId = NXCache::GetOrbisId();
        const int clientId = static_cast<int>(m_pCache->GetClientId());
        const int cloudId = static_cast<int>(m_engine.getCloudId());
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Updating following properties for Search Server engine in the database");
        m_log.LogMessageV(function, NX_LOG_INFO, "OrbisId=%d ClientId=%d CloudId=%d AdminURL=%s", orbisId, clientId,
                          cloudId, adminURL.c_str());
        NxInstallManagerDBWriter writer(m_pDBTran);
        if ((m_nErrorCode = writer.AddTQ4SearchServerCoreInfo(orbisId, clientId, cloudId, adminURL))) {
            m_log.LogMessage(function, NX_LOG_ERROR,
                             "Failed to Add information in TQ4SearchServerCoreInfo table for selected Search Server");
            return failed();
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully updated properties for CI engine");
    return true;
}

bool NXContentIndexingServer::GetCIEngineClientType()
{
    const char* function = "GetCIEngineClientType";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Getting client type for CI engine");
    // Each role adds its bit, so the type is a combination. A joining node without a profile gets
    // the search and index bits, and a first node has the distributor, query and admin bits as
    // well, provided its host name is not empty.
    if (!m_sCDID.empty())
        m_nClientType |= NX_CI_CLIENT_CONTENT_DISTRIBUTOR;
    if (!m_sQPSID.empty())
        m_nClientType |= NX_CI_CLIENT_QUERY_PROCESSOR;
    if (!m_sADID.empty())
        m_nClientType |= NX_CI_CLIENT_ADMIN_INTERFACE;
    if (m_sbSES == "true")
        m_nClientType |= NX_CI_CLIENT_SEARCH;
    if (m_sbSEI == "true")
        m_nClientType |= NX_CI_CLIENT_INDEX;
    m_log.LogMessageV(function, NX_LOG_INFO, "Returning client type %d for CI engine", m_nClientType);
    // A node without a single role cannot be registered with the cloud, so the caller reports this
    // and stops. It can happen only with a profile that names no role.
    if (m_nClientType == 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "None of the FAST properties are configured");
        return false;
    }
    return true;
}

bool NXContentIndexingServer::UpdateAndSaveAppPropertyListInDB()
{
    const char* function = "UpdateAndSaveAppPropertyListInDB";
    m_log.LogMessage(function, NX_LOG_INFO, "Adding cloud Id as a property list");
    // Both entries are appended here and not in the pre-install phase, because the cloud id and
    // the client type are not known until the two preceding steps have succeeded.
    m_propertyList.emplace_back(NX_APPL_PROPERTY_NUMBER, NX_PROP_CLOUD_ID, std::to_string(m_engine.getCloudId()));
    m_propertyList.emplace_back(NX_APPL_PROPERTY_NUMBER, NX_PROP_CLOUD_TYPE, std::to_string(m_nClientType));
    ClientProperties properties(static_cast<unsigned long>(m_nEngineClientId));
    // The properties gathered before the install and the two cloud entries are saved together, in
    // one call and in the request's transaction.
    m_nErrorCode = properties.setProperties(m_propertyList, m_pDBTran, nullptr);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "setProperties failed for for client Id = %d. Error %d",
                          static_cast<int>(m_nEngineClientId), m_nErrorCode);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Saved app property list in HN DB");
    return true;
}

// ---- Removal --------------------------------------------------------------------------

int NXContentIndexingServer::checkCloudPresent(const char* function, bool& present)
{
    // Cleared first, so a caller has a defined value even when the lookup fails. The return value
    // says whether the answer is known, and `present` says what it is; a caller has to test both.
    present = false;
    NxInstallManagerDBReader reader(m_pDBTran);
    const int rc =
        reader.IsSearchEngineCloudPresent(static_cast<int>(m_pCache->GetClientId()), m_nCloudId, m_cloudName, present);
    if (rc != 0) {
        // Not knowing is not "no cloud": the removal waits until it is known.
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_CLOUD_CHECK_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to check for a search engine cloud on the client. Error %d",
                          rc);
        return rc;
    }
    // Finding a cloud is not an error of this method: it reports the message and still returns 0.
    // The callers turn it into a refusal, one by returning false and the other with
    // NX_CI_REMOVAL_REFUSED.
    if (present) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CI_CLOUD_PRESENT,
                               NX_PACKAGE_MSG_ERROR, m_cloudName);
        m_log.LogMessageV(function, NX_LOG_INFO, "Search engine cloud [%d->%s] are present",
                          static_cast<int>(m_nCloudId), m_cloudName.c_str());
    }
    return 0;
}

bool NXContentIndexingServer::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "Deleting cloud id association");
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Removal of  App manager DB related entries failed for %s",
                          m_componentName.c_str());
        return false;
    }
    // The cloud matters only when the packages or the client are being uninstalled; for another
    // operation the base's result is enough.
    const int operation = m_pCache->GetClientOperation();
    if (operation != NXInstallManager::UNINSTALL_PACKAGES && operation != NXInstallManager::UNINSTALL_CLIENT)
        return true;
    bool present = false;
    // A failed lookup and a cloud that is still there both fail the phase. checkCloudPresent has
    // already reported which of the two it was.
    if (checkCloudPresent(function, present) != 0 || present)
        return false;
    return true;
}

int NXContentIndexingServer::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of Search Engine can be uninstalled.");
    // A refusal by the base is passed on with its own code, and the cloud is then not looked up at
    // all.
    m_nErrorCode = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed();
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Search Engine uninstall is not allowed. nRet [%d]", m_nErrorCode);
        return m_nErrorCode;
    }
    // The lookup here serves only the advance check of the requirements. A real uninstall makes
    // its own in ExecuteAppManagerActivityUnInstallPhase, so a cloud added between the two is
    // still noticed.
    if (m_pCache->GetClientOperation() != NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS)
        return 0;
    bool present = false;
    if (int rc = checkCloudPresent(function, present))
        return rc;
    // A code of its own lets the caller tell a cloud that blocks the removal from a failed lookup,
    // whose database code is returned just above.
    if (present)
        return NX_CI_REMOVAL_REFUSED;
    m_log.LogMessage(function, NX_LOG_INFO, "Search Engine uninstall requirements are satisfied.");
    return 0;
}
