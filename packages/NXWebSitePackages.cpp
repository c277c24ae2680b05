// Handlers of the packages that install a web site, console or web service on a
// client: the site's settings stored, checked and read back.
#include "packages/NXWebSitePackages.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "application/NXInstallMgrCommon.h"
#include "application/NXInstallMgrServerInfo.h"
#include "application/NXInstallMgrSurvey.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

using NXInstallManager::Components;
using P = NXWebSiteProperty;

namespace {

// Client operations whose uninstall removes a package's settings; a
// de-configuration (8) keeps them.
bool removesSettings(int operation)
{
    // Web sites and clinical image archiving ask this before they reset their values. The index
    // gateway does not; it deletes its values in every uninstall phase.
    return operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT;
}

// The client upgrade flag's bit of an upgrade the request asked for.
constexpr int kClientUpgradeRequested = 0x1;
// The warning that other clients still use a server being removed.
constexpr long long kServerStillUsed = 0x40002F7;
// The global parameter naming the domain's default web search server.
constexpr const char* kDefaultWebSearchServer = "Web Search Server for Super Search";

// Takes the wide type so that the value is tested as the request gave it, before it is narrowed.
// Cast to unsigned short first, 65616 would turn into 80 and pass. Both results that leadingNumber
// gives for unusable text, 0 and -1, are refused here.
bool validPort(long long port)
{
    return port >= 1 && port <= 65535;
}

// The leading decimal digits of `text` as a number (0 when there are none),
// -1 when they do not fit a port.
long long leadingNumber(const std::string& text)
{
    // "8080/x" gives 8080, "abc" gives 0 and " 80" also gives 0, since leading blanks are not
    // skipped. For "70000" the value grows to 7, 70, 700, 7000 and 70000, which is over the limit
    // and gives -1.
    long long value = 0;
    for (char c : text) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold for bytes above 0x7f.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value can reach 655359 at most before the function
        // returns. A very long run of digits therefore cannot overflow it.
        if (value > 65535)
            return -1;
    }
    return value;
}

// Texts of a refusal of a site's node, recorded under the code of the phase
// that refuses it: a node the request does not give (component name, node
// name), a value it does not give (component name, attribute, node name),
// and a port out of range (component name, attribute, node name, the value
// given).
constexpr long long kNodeMissingText = 0x40005CA;
constexpr long long kValueMissingText = 0x40005C8;
constexpr long long kPortOutOfRangeText = 0x40005C9;

// The XML name of `field` in its class: an attribute ("webServicePort"), or
// for a field of Components the element of a package node ("objectServer").
const char* xmlNameOf(CNFieldKey field)
{
    // The key carries a class id and a field id; the class definition is looked up first and the
    // field's place in it second. An unknown class, an unknown field or a field without a name all
    // give "?", so callers can put the result into a message without a null test.
    const CNClassDef* owner = CNMessageRegistry::findClass(field.classId);
    const int at = owner ? owner->indexOf(field.fieldId) : -1;
    return at >= 0 && owner->fields[at].name ? owner->fields[at].name : "?";
}

// The port of `field` as the request gives it, for a refusal to quote: ""
// when it gives none (absent, or an empty text), a long text cut short and
// control characters shown as '?'.
std::string givenPort(const CNMessageBase& node, CNFieldKey field, bool text)
{
    // An unset field and an empty text both end as an empty result, which reportPortRefused takes
    // as a value that was not given.
    if (!node.isSet(field))
        return {};
    // The flag tells how the field is stored: the object server keeps its port as text, the other
    // packages as a number. It must match the field, as it also picks the getter.
    if (!text)
        return std::to_string(node.getint64(field));
    // At most 24 bytes are quoted, so a 30-byte text is shown as its first 24 and three dots.
    constexpr std::size_t kShown = 24;
    const std::string& given = node.getstring(field);
    std::string shown = given.substr(0, kShown);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return given.size() > kShown ? shown + "..." : shown;
}

// Records as the client entry's error that the port of `field` of `node`
// (the package node held in `nodeField` of Components) is out of range, or
// not given, for the component `component`.
void reportPortRefused(NXCache* cache, char* buffer, std::size_t size, const std::string& component,
                       const CNMessageBase& node, CNFieldKey nodeField, CNFieldKey field, bool text)
{
    // An empty port text also reads as 0 in SaveWebSiteInfo and would look like a port out of
    // range. Looking at what was given separates the two cases, so the message says either that
    // the value is missing or what it was.
    const std::string given = givenPort(node, field, text);
    if (given.empty())
        NXReportPackageText(cache, buffer, size, NX_MSG_PHASE_APP_MANAGER_FAILED, kValueMissingText,
                            NX_PACKAGE_MSG_ERROR, component, xmlNameOf(field), xmlNameOf(nodeField));
    else
        NXReportPackageText(cache, buffer, size, NX_MSG_PHASE_APP_MANAGER_FAILED, kPortOutOfRangeText,
                            NX_PACKAGE_MSG_ERROR, component, xmlNameOf(field), xmlNameOf(nodeField), given);
}

// A getter code that is not a failure: found, no row, never set.
bool readOk(int rc)
{
    // Lets a client without stored settings be read back: the answer then carries an empty text or
    // 0 instead of failing. Setters are held to 0 alone and do not use this test.
    return rc == 0 || rc == 100 || rc == NX_APPMODEL_NOT_SET;
}

// Builds the table entry of a text setting. The lambdas give the differently named getters and
// setters of ClientProperties one common signature. The two number slots stay null, so code
// walking the table must look at the kind before it calls one.
#define NX_WEB_TEXT(field, getter, setter)                                                                             \
    P                                                                                                                  \
    {                                                                                                                  \
        field, P::Text, [](ClientProperties& p, std::string& v, DBtran* t) { return p.getter(v, t); },                 \
            [](ClientProperties& p, const std::string& v, DBtran* t) { return p.setter(v, t); }, nullptr, nullptr      \
    }
// Builds the entry of a port setting, with the text slots left null. Reading widens the value and
// gives 0 when the getter did not succeed. Writing narrows it without a check, so the range must
// have been tested before: SaveWebSiteInfo does this with validPort, and RemoveWebSiteInfo passes
// 0.
#define NX_WEB_NUMBER(kind, type, field, getter, setter)                                                               \
    P                                                                                                                  \
    {                                                                                                                  \
        field, kind, nullptr, nullptr,                                                                                 \
            [](ClientProperties& p, long long& v, DBtran* t) {                                                         \
                type value{};                                                                                          \
                const int rc = p.getter(value, t);                                                                     \
                v = rc == 0 ? static_cast<long long>(value) : 0;                                                       \
                return rc;                                                                                             \
            },                                                                                                         \
            [](ClientProperties& p, long long v, DBtran* t) { return p.setter(static_cast<type>(v), t); }              \
    }
// Builds a reference to another client, which the request names and the database stores by id. The
// text is a format with a single %s for that name. There is a setter but no getter, so these ids
// are not part of the read-back or of the reset.
#define NX_WEB_ID(field, setter, text)                                                                                 \
    NXWebSiteServerRef                                                                                                 \
    {                                                                                                                  \
        field, [](ClientProperties& p, int id, DBtran* t) { return p.setter(id, t); }, text                            \
    }

using NXInstallManager::AdminConsoleInfo;
using NXInstallManager::FileCacheServerInfo;
using NXInstallManager::ObjectServerInfo;
using NXInstallManager::WebConsoleInfo;
using NXInstallManager::WebSearchClientInfo;
using NXInstallManager::WebSearchServerInfo;

// Shared by the admin console, web console and web search client tables. SaveWebSiteInfo fills the
// %s with the name from the request.
const char* const kServerNotFound = "Failed to get client id for given TQ4 web search server %s";

// The tables from here on hold what differs between the sites; NXWebSitePackage supplies the
// steps. Designated initialisers must stay in the order in which the struct declares its members.
// The defaults cover all required fields, so a request that went through FillXmlApplicationInfo
// has them set: here two empty texts and port 80. A checkedOnRead function reads the web server's
// id for its return code and drops the value.
const NXWebSiteKind kAdminConsole{
    .node = Components::adminConsole,
    .family = "AdminConsole",
    .required = {AdminConsoleInfo::adminConsoleUrl, AdminConsoleInfo::webServerName,
                 AdminConsoleInfo::adminConsolePort},
    .defaults = {{AdminConsoleInfo::webServerName, true, 0},
                 {AdminConsoleInfo::adminConsoleUrl, true, 0},
                 {AdminConsoleInfo::adminConsolePort, false, 80}},
    .servers = {NX_WEB_ID(AdminConsoleInfo::webServerName, setAdminConsoleWebServerClientId, kServerNotFound)},
    .properties = {NX_WEB_TEXT(AdminConsoleInfo::adminConsoleUrl, getAdminConsoleURL, setAdminConsoleURL),
                   NX_WEB_NUMBER(P::Port, int, AdminConsoleInfo::adminConsolePort, getAdminConsolePort,
                                 setAdminConsolePort)},
    .checkedOnRead =
        [](ClientProperties& p, DBtran* t) {
            int id = 0;
            return p.getAdminConsoleWebServerClientId(id, t);
        },
    .nodeMissing = "AdminConsole node is missing in the XML",
    .siteMissing = "Site information is missing from XML for AdminConsole.",
    .validating = "Validating XML for AdminConsole",
    .validated = "XML validation for AdminConsole succeeded.",
    .fillStarted = "XML client validation for AdminConsole information started",
    .fillDone = "XML client validation for AdminConsole information succeeded.",
    .saveStarted = "Saving URLs in DB for AdminConsole",
    .saved = "Successfully saved  URLs for AdminConsole in DB",
    .savedLevel = NX_LOG_INFO,
    .resetStarted = nullptr,
    .resetDone = "Successfully resetted  URLs for AdminConsole in DB",
    .readStarted = "Getting URLs in DB for AdminConsole",
    .readDone = "Successfully retrieved AdminConsole info from DB",
    .uninstallFailed = "Removal of  App manager DB related entries failed for %s",
    .uninstall = true,
    .strict = false,
    .upgradeSkips = false,
};

// The file cache server is optional: it has a default but is not among the required fields. Left
// unset, it is passed over on saving; set to an empty text, it is logged as not found and the save
// goes on.
const NXWebSiteKind kWebConsole{
    .node = Components::webConsole,
    .family = "WebConsole",
    .required = {WebConsoleInfo::webUrl, WebConsoleInfo::webConsoleUrl, WebConsoleInfo::webServerName,
                 WebConsoleInfo::webConsolePort},
    .defaults = {{WebConsoleInfo::webServerName, true, 0},
                 {WebConsoleInfo::webUrl, true, 0},
                 {WebConsoleInfo::webConsoleUrl, true, 0},
                 {WebConsoleInfo::webConsolePort, false, 80},
                 {WebConsoleInfo::fileCacheServerName, true, 0}},
    .servers = {NX_WEB_ID(WebConsoleInfo::webServerName, setWebServerClientId, kServerNotFound),
                NX_WEB_ID(WebConsoleInfo::fileCacheServerName, setFileCacheWebServerClientId,
                          "Failed to get client id for given file cache server [%s]")},
    .properties = {NX_WEB_TEXT(WebConsoleInfo::webUrl, getWebURL, setWebURL),
                   NX_WEB_TEXT(WebConsoleInfo::webConsoleUrl, getWebConsoleURL, setWebConsoleURL),
                   NX_WEB_NUMBER(P::Port, int, WebConsoleInfo::webConsolePort, getWebConsolePort, setWebConsolePort)},
    .checkedOnRead = nullptr,
    .nodeMissing = "WebConsole node is missing in the XML",
    .siteMissing = "Site information is missing from XML for WebConsole.",
    .validating = "Validating XML for WebConsole",
    .validated = "XML validation for WebConsole succeeded.",
    .fillStarted = "XML client validation for WebConsole information started",
    .fillDone = "XML client validation for WebConsole information succeeded.",
    .saveStarted = "Saving URLs in DB for WebConsole",
    .saved = "Successfully saved  URLs for WebConsole in DB",
    .savedLevel = NX_LOG_INFO,
    .resetStarted = nullptr,
    .resetDone = "Successfully resetted  URLs for WebConsole in DB",
    .readStarted = "Getting URLs in DB for WebConsole",
    .readDone = "Successfully retrieved WebConsole info from DB",
    .uninstallFailed = "Removal of  App manager DB related entries failed for %s",
    .uninstall = true,
    .strict = false,
    .upgradeSkips = false,
};

// Two ports are kept, with defaults 80 and 443. The second is an unsigned short in
// ClientProperties, so its table entry narrows further than that of the first.
const NXWebSiteKind kWebSearchClient{
    .node = Components::webSearchClient,
    .family = "WebSearchClient",
    .required = {WebSearchClientInfo::endUserSearchUrl, WebSearchClientInfo::adminUrl,
                 WebSearchClientInfo::complianceSearchUrl, WebSearchClientInfo::webSearchClientPort,
                 WebSearchClientInfo::webSearchServerName, WebSearchClientInfo::apachePort},
    .defaults = {{WebSearchClientInfo::endUserSearchUrl, true, 0},
                 {WebSearchClientInfo::adminUrl, true, 0},
                 {WebSearchClientInfo::complianceSearchUrl, true, 0},
                 {WebSearchClientInfo::webSearchServerName, true, 0},
                 {WebSearchClientInfo::webSearchClientPort, false, 80},
                 {WebSearchClientInfo::apachePort, false, 443}},
    .servers = {NX_WEB_ID(WebSearchClientInfo::webSearchServerName, setTQ4ClientWebServiceClientId, kServerNotFound)},
    .properties = {NX_WEB_TEXT(WebSearchClientInfo::adminUrl, getAdminURL, setAdminURL),
                   NX_WEB_TEXT(WebSearchClientInfo::complianceSearchUrl, getComplianceSearchURL,
                               setComplianceSearchURL),
                   NX_WEB_TEXT(WebSearchClientInfo::endUserSearchUrl, getEndUserSearchURL, setEndUserSearchURL),
                   NX_WEB_NUMBER(P::Port, int, WebSearchClientInfo::webSearchClientPort,
                                 getTQ4ClientWebSearchClientPort, setTQ4ClientWebSearchClientPort),
                   NX_WEB_NUMBER(P::Port, unsigned short, WebSearchClientInfo::apachePort,
                                 getTQ4WebClientApachePortNumber, setTQ4WebClientApachePortNumber)},
    .checkedOnRead = nullptr,
    .nodeMissing = "WebSearchClient node is missing in the XML",
    .siteMissing = "Site information is missing from XML for WebSearchClient.",
    .validating = "Validating XML for WebSearchClient",
    .validated = "XML validation for WebSearchClient succeeded.",
    .fillStarted = "XML client validation for Web search client information started",
    .fillDone = "XML client validation for Web search client information succeeded.",
    .saveStarted = "Saving Web aliases in DB for Web search client",
    .saved = "Successfully saved  Web aliases for Web search client in DB",
    .savedLevel = NX_LOG_INFO,
    .resetStarted = nullptr,
    .resetDone = "Successfully resetted  Web aliases for Web search client in DB",
    .readStarted = "Getting Web aliases in DB for Web search client",
    .readDone = "Successfully retrieved Web search client info from DB",
    .uninstallFailed = "Removal of  App manager DB related entries failed for %s",
    .uninstall = true,
    .strict = false,
    .upgradeSkips = false,
};

// This site refers to no other client, so its server list is empty. Its default ports are 81 for
// the web site and 80 for apachePort. The null start text means that saving logs no opening line.
const NXWebSiteKind kWebSearchServer{
    .node = Components::webSearchServer,
    .family = "WebSearchServer",
    .required = {WebSearchServerInfo::searchSvcWebAlias, WebSearchServerInfo::xmlViewWebAlias,
                 WebSearchServerInfo::webSitePort, WebSearchServerInfo::apachePort},
    .defaults = {{WebSearchServerInfo::searchSvcWebAlias, true, 0},
                 {WebSearchServerInfo::xmlViewWebAlias, true, 0},
                 {WebSearchServerInfo::webSitePort, false, 81},
                 {WebSearchServerInfo::apachePort, false, 80}},
    .servers = {},
    .properties = {NX_WEB_TEXT(WebSearchServerInfo::searchSvcWebAlias, getTQ4WebServiceSearchSvcWebAlias,
                               setTQ4WebServiceSearchSvcWebAlias),
                   NX_WEB_TEXT(WebSearchServerInfo::xmlViewWebAlias, getTQ4WebServiceXMLviewWebAlias,
                               setTQ4WebServiceXMLviewWebAlias),
                   NX_WEB_NUMBER(P::Port, int, WebSearchServerInfo::webSitePort, getTQ4WebServiceWebSitePort,
                                 setTQ4WebServiceWebSitePort),
                   NX_WEB_NUMBER(P::Port, unsigned short, WebSearchServerInfo::apachePort,
                                 getTQ4WebServiceApachePortNumber, setTQ4WebServiceApachePortNumber)},
    .checkedOnRead = nullptr,
    .nodeMissing = "WebSearchServer node is missing in the XML",
    .siteMissing = "Site information is missing from XML for WebSearchServer.",
    .validating = "Validating XML for WebSearchServer",
    .validated = "XML validation for WebSearchServer succeeded.",
    .fillStarted = "XML client validation for Web search server information started",
    .fillDone = "XML client validation for Web search server information succeeded.",
    .saveStarted = nullptr,
    .saved = "Successfully saved  Web aliases for Web search server in DB",
    .savedLevel = NX_LOG_INFO,
    .resetStarted = "Resetting Web aliases in DB for Web search server",
    .resetDone = "Successfully resetted  Web aliases for Web search server in DB",
    .readStarted = "Getting Web aliases in DB for Web search server",
    .readDone = "Successfully retrieved Web search server info from DB",
    .uninstallFailed = "Removal of  App manager DB related entries failed for %s",
    .uninstall = true,
    .strict = false,
    .upgradeSkips = false,
};

// Stores one alias and one port and refers to no other client. Its success message is logged at
// debug level, and the null texts leave out the opening lines of the fill and read steps.
const NXWebSiteKind kFileCacheServer{
    .node = Components::fileCacheServer,
    .family = "FileCacheServer",
    .required = {FileCacheServerInfo::webServiceAlias, FileCacheServerInfo::webSitePort},
    .defaults = {{FileCacheServerInfo::webServiceAlias, true, 0}, {FileCacheServerInfo::webSitePort, false, 81}},
    .servers = {},
    .properties = {NX_WEB_TEXT(FileCacheServerInfo::webServiceAlias, getFileCacheWebServiceAlias,
                               setFileCacheWebServiceAlias),
                   NX_WEB_NUMBER(P::Port, int, FileCacheServerInfo::webSitePort, getFileCacheWebServicePort,
                                 setFileCacheWebServicePort)},
    .checkedOnRead = nullptr,
    .nodeMissing = "FileCacheServer node is missing in the XML",
    .siteMissing = "Website info is missing from XML for FileCacheServer.",
    .validating = "Validating XML for FileCacheServer",
    .validated = "XML validation for FileCacheServer succeeded.",
    .fillStarted = nullptr,
    .fillDone = "XML client validation for FileCacheServer information succeeded.",
    .saveStarted = "Saving Website info for FileCacheServer",
    .saved = "Successfully saved Website info for FileCacheServer",
    .savedLevel = NX_LOG_DEBUG,
    .resetStarted = "Resetting Website info for FileCacheServer",
    .resetDone = "Successfully resetted  Website info for FileCacheServer",
    .readStarted = nullptr,
    .readDone = "Successfully retrieved FileCacheServer info from DB",
    .uninstallFailed = "Removal of App manager DB related entries failed for %s",
    .uninstall = true,
    .strict = false,
    .upgradeSkips = false,
};

// The port is text here and its default is an empty text. Such a port passes the check that the
// field is set, but is refused on saving as a value not given. Being strict, the package fails
// when its part of the request was not validated, and upgradeSkips leaves stored values alone on
// an upgrade. The uninstall text may be null because uninstall is false and the path that prints
// it is not taken.
const NXWebSiteKind kObjectServer{
    .node = Components::objectServer,
    .family = "objectServer",
    .required = {ObjectServerInfo::webServiceUrl, ObjectServerInfo::webServicePort},
    .defaults = {{ObjectServerInfo::webServiceUrl, true, 0}, {ObjectServerInfo::webServicePort, true, 0}},
    .servers = {},
    .properties = {NX_WEB_TEXT(ObjectServerInfo::webServiceUrl, getObjSrvWebServiceURL, setObjSrvWebServiceURL),
                   NX_WEB_NUMBER(P::PortText, unsigned short, ObjectServerInfo::webServicePort, getObjSrvWebServicePort,
                                 setObjSrvWebServicePort)},
    .checkedOnRead = nullptr,
    .nodeMissing = "objectServer node is missing in the XML",
    .siteMissing = "Site information is missing from XML for objectServer.",
    .validating = "Validating XML for objectServer",
    .validated = "XML validation for objectServer succeeded.",
    .fillStarted = "XML client validation for Object server agent information started",
    .fillDone = "XML client validation for Object server agent information succeeded.",
    .saveStarted = "Saving Web aliases in DB for Object server",
    .saved = nullptr,
    .savedLevel = NX_LOG_INFO,
    .resetStarted = nullptr,
    .resetDone = nullptr,
    .readStarted = nullptr,
    .readDone = nullptr,
    .uninstallFailed = nullptr,
    .uninstall = false,
    .strict = true,
    .upgradeSkips = true,
};

#undef NX_WEB_TEXT
#undef NX_WEB_NUMBER
#undef NX_WEB_ID

} // namespace

// Decides whether a URL may be recorded for the whole domain. The checks run from the whole text
// to its parts: length, control characters, scheme, user information, host. The first that fails
// gives false, and nothing is logged here; the caller does that.
bool NXIsDomainUrlAcceptable(const std::string& url)
{
    if (url.size() > NX_DOMAIN_URL_MAX_LENGTH)
        return false;
    // Covers the path and query as well as the host. The loop variable is unsigned, so bytes above
    // 0x7f are not taken for negative values below 0x20, and they pass.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return false;
    std::string scheme;
    std::size_t rest = 0;
    // Without the separator there is no scheme to judge, so an empty text or a bare host name is
    // refused here.
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos)
        return false;
    // The scheme is put into lower case for the comparison alone, so "HTTPS" is accepted like
    // "https". A text that begins with the separator gives an empty scheme and is refused below.
    for (std::size_t i = 0; i < sep; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    if (scheme != "http" && scheme != "https")
        return false;
    // Skips the three characters of the separator. The authority then runs to the first slash,
    // question mark or hash, or to the end of the text when there is none.
    rest = sep + 3;
    const std::size_t end = url.find_first_of("/?#", rest);
    std::string authority = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    // No user information in a domain-wide URL; the host comes before any port.
    if (authority.find('@') != std::string::npos)
        return false;
    // The last colon divides host and port: "web01:81" gives the host "web01". Without a colon the
    // search gives npos and the whole authority is the host. For ":81" the host is empty and the
    // URL is refused.
    const std::size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    if (host.empty())
        return false;
    for (unsigned char c : host)
        if (std::isspace(c))
            return false;
    return true;
}

// ==== The shared shape ===================================================================

NXWebSitePackage::NXWebSitePackage(const NXWebSiteKind& kind, NXInstallManager::PackageInformation& package,
                                   Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran), m_kind(kind)
{
    // Kept for the later phases. The site's own node is not looked up here; validating, filling
    // and reading back each set m_pNode, and saving uses what they left.
    m_pComponents = components;
}

// Only one bit of the flag counts: 1 and 3 are upgrade requests here, 2 is not.
bool NXWebSitePackage::IsUpgradeRequest() const
{
    return (m_pCache->GetClientUpgradeFlag() & kClientUpgradeRequested) != 0;
}

// Success is recorded in m_bXmlValidationStatus and a refusal as an error text. Nothing is stored
// in this step.
bool NXWebSitePackage::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.validating);
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // Stands before the node lookup, so an upgrade request may lack the object server's node
    // altogether. SaveWebSiteInfo makes the same test, so the unchecked node is not saved either.
    if (m_kind.upgradeSkips && IsUpgradeRequest()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skip objectServer node check for upgrade");
        m_bXmlValidationStatus = true;
        return true;
    }
    // The node is looked up without being created, so that a request lacking it is seen as such.
    // Creating it here would hide the gap behind an empty node.
    m_pNode = m_pComponents && m_pComponents->isSet(m_kind.node) ? m_pComponents->getObjectAccessor(m_kind.node, false)
                                                                 : nullptr;
    if (!m_pNode) {
        SetError(function, m_kind.nodeMissing);
        return false;
    }
    // Asks only whether the field is set. An empty text or port 0 passes at this point; port
    // values are judged in SaveWebSiteInfo.
    for (CNFieldKey field : m_kind.required) {
        if (!m_pNode->isSet(field)) {
            SetError(function, m_kind.siteMissing);
            return false;
        }
    }
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.validated);
    return true;
}

// Adds defaults to the site's node, creating the node if the request has none. It needs to run
// before the validation to have an effect on it.
bool NXWebSitePackage::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    if (m_kind.fillStarted)
        m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.fillStarted);
    ClearError();
    // A request from the installer gets no defaults, so values it leaves out stay unset and the
    // validation can refuse them.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    // The true asks for the node to be created, unlike the lookup in ValidateXmlApplicationInfo.
    m_pNode = m_pComponents ? m_pComponents->getObjectAccessor(m_kind.node, true) : nullptr;
    if (m_pNode) {
        for (const NXWebSiteDefault& d : m_kind.defaults) {
            // Only gaps are filled. A value that is set is kept, even if it is an empty text.
            if (m_pNode->isSet(d.field))
                continue;
            // The flag picks the setter. A web search server without webSitePort gets the number
            // 81, while an object server without a port gets an empty text.
            if (d.text)
                m_pNode->setstring(d.field, std::string());
            else
                m_pNode->setint64(d.field, d.number);
        }
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.fillDone);
    return true;
}

// Runs the common phase, then the hook and the save. The result of the save is the result of the
// phase.
bool NXWebSitePackage::ExecuteAppManagerActivityPhase()
{
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    // A package whose data was not validated is not saved. For most sites the phase still
    // succeeds; a strict one names what is missing and fails.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer)) {
        if (m_kind.strict)
            ReportMissingPart();
        return !m_kind.strict;
    }
    // The hook returns nothing, so it cannot stop the save. The web console uses it to record its
    // URL for the domain before the client's own settings are written.
    BeforeSave();
    return SaveWebSiteInfo();
}

void NXWebSitePackage::ReportMissingPart()
{
    // The answer names what the request lacks: the node, or its first
    // required value that is not given.
    if (!m_pNode) {
        NXReportPackageText(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_PHASE_APP_MANAGER_FAILED,
                            kNodeMissingText, NX_PACKAGE_MSG_ERROR, m_componentName, xmlNameOf(m_kind.node));
        return;
    }
    // Stops at the first gap, so the order of the required list decides which value is named. If
    // all of them are set, nothing is reported here.
    for (CNFieldKey field : m_kind.required) {
        if (m_pNode->isSet(field))
            continue;
        NXReportPackageText(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_PHASE_APP_MANAGER_FAILED,
                            kValueMissingText, NX_PACKAGE_MSG_ERROR, m_componentName, xmlNameOf(field),
                            xmlNameOf(m_kind.node));
        return;
    }
}

// Writes the references to other clients first and the texts and ports after them. The first
// setter that fails ends the save, and values already set are not undone here.
bool NXWebSitePackage::SaveWebSiteInfo()
{
    const char* function = "SaveWebSiteInfo";
    if (m_kind.upgradeSkips && IsUpgradeRequest()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skip Web server update for upgrade");
        return true;
    }
    ClientProperties props(m_pCache->GetClientId());
    if (m_kind.saveStarted)
        m_log.LogMessage(function, NX_LOG_INFO, m_kind.saveStarted);
    // Without a node there is nothing to store, and that counts as success. The strict case has
    // been dealt with before this method is called.
    if (!m_pNode)
        return true;
    // The request names a server, the database holds its client id. A name that is empty or
    // unknown is logged and passed over, so the site's other settings are still saved; only a
    // failing setter ends the method.
    for (const NXWebSiteServerRef& server : m_kind.servers) {
        if (!m_pNode->isSet(server.field))
            continue;
        const std::string& name = m_pNode->getstring(server.field);
        unsigned long serverId = 0;
        if (!name.empty() && IsClientNameExists(name, m_pDBTran, &serverId, true)) {
            if (int rc = server.setId(props, static_cast<int>(serverId), m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set properties error [%s].",
                                  props.getErrorString(rc));
                return false;
            }
        } else {
            m_log.LogMessageV(function, NX_LOG_ERROR, server.notFound, name.c_str());
        }
    }
    for (const NXWebSiteProperty& step : m_kind.properties) {
        int rc = 0;
        // The kind must be looked at first, because the slots of the other kind are null.
        if (step.kind == P::Text) {
            rc = step.setText(props, m_pNode->getstring(step.field), m_pDBTran);
        } else {
            // A port kept as text is read by its leading digits, so "8080" gives 8080. A numeric
            // port is taken at its full width, so the range check sees the value as given.
            const long long port = step.kind == P::PortText ? leadingNumber(m_pNode->getstring(step.field))
                                                            : m_pNode->getint64(step.field);
            // Has to come before the setter, which narrows to int or unsigned short without a
            // check. The tables list texts before ports, so the texts have already been set when a
            // port is refused.
            if (!validPort(port)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid port [%lld] in XML for %s.", port, m_kind.family);
                SetError(function, "Port out of range 1-65535 in XML");
                // The error text above is fixed, while this call records the component, the
                // attribute and the value given, for the answer to the requester.
                reportPortRefused(m_pCache, m_errorBuffer, sizeof m_errorBuffer, m_componentName, *m_pNode, m_kind.node,
                                  step.field, step.kind == P::PortText);
                return false;
            }
            rc = step.setNumber(props, port, m_pDBTran);
        }
        // Common to both kinds: the code comes from the text setter or from the number setter
        // above.
        if (rc != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set properties error [%s].", props.getErrorString(rc));
            return false;
        }
    }
    if (m_kind.saved)
        m_log.LogMessage(function, m_kind.savedLevel, m_kind.saved);
    return true;
}

// Overwrites the settings with an empty text or 0 and does not delete them. The ids of referenced
// servers are not in this list and stay as they are. The first failure ends the reset.
bool NXWebSitePackage::RemoveWebSiteInfo()
{
    const char* function = "RemoveWebSiteInfo";
    ClientProperties props(m_pCache->GetClientId());
    if (m_kind.resetStarted)
        m_log.LogMessage(function, NX_LOG_INFO, m_kind.resetStarted);
    for (const NXWebSiteProperty& step : m_kind.properties) {
        // The setter is called directly with 0, a value that validPort would refuse, so 0 marks a
        // port that is no longer configured.
        const int rc =
            step.kind == P::Text ? step.setText(props, std::string(), m_pDBTran) : step.setNumber(props, 0, m_pDBTran);
        if (rc != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set properties error [%s].", props.getErrorString(rc));
            return false;
        }
    }
    if (m_kind.resetDone)
        m_log.LogMessage(function, NX_LOG_INFO, m_kind.resetDone);
    return true;
}

bool NXWebSitePackage::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    // Without its own uninstall step, as for the object server, the common phase runs alone and
    // the site's values stay stored.
    if (!m_kind.uninstall)
        return NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase();
    m_log.LogMessageV(function, NX_LOG_INFO, "Removing %s entries from the server", m_componentName.c_str());
    // The reset runs before the common phase and its result is not passed on, so a setting that
    // could not be cleared does not stop the removal of the package.
    if (removesSettings(m_pCache->GetClientOperation()))
        RemoveWebSiteInfo();
    // The common phase alone decides the result; the message below adds the package's name to its
    // failure.
    if (NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase())
        return true;
    m_log.LogMessageV(function, NX_LOG_ERROR, m_kind.uninstallFailed, m_componentName.c_str());
    return false;
}

// Writes the stored settings into the response, as the counterpart of SaveWebSiteInfo. Settings
// that were never stored are answered as an empty text or 0; a real read error ends the method
// with false, and the values written before it stay in the response.
bool NXWebSitePackage::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (m_kind.readStarted)
        m_log.LogMessage(function, NX_LOG_INFO, m_kind.readStarted);
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    // From here on m_pNode points into the response and no longer into the request, so a later
    // save on the same object would work on the values read back.
    m_pNode = response ? response->getObjectAccessor(m_kind.node, true) : nullptr;
    if (!m_pNode)
        return false;
    // Of the tables above, only the object server's sets upgradeSkips, so this flag is set on its
    // node alone.
    if (m_kind.upgradeSkips)
        m_pNode->setXmlWriteFlag(true);
    ClientProperties props(m_pCache->GetClientId());
    for (const NXWebSiteProperty& step : m_kind.properties) {
        int rc = 0;
        if (step.kind == P::Text) {
            std::string value;
            rc = step.getText(props, value, m_pDBTran);
            if (readOk(rc))
                m_pNode->setstring(step.field, value);
        } else {
            // Starts at 0, and the table's getter also gives 0 when there is no stored value.
            long long value = 0;
            rc = step.getNumber(props, value, m_pDBTran);
            if (readOk(rc)) {
                // The node's field is text for this kind, so the number is converted: 81 becomes
                // "81" and a port never stored becomes "0".
                if (step.kind == P::PortText)
                    m_pNode->setstring(step.field, std::to_string(static_cast<int>(value)));
                else
                    m_pNode->setint64(step.field, value);
            }
        }
        // Tested after both branches, so that one message serves texts and ports.
        if (!readOk(rc)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get properties error [%s].", props.getErrorString(rc));
            return false;
        }
    }
    // Set for the admin console alone. The id it reads is not put into the response, but failing
    // to read it fails the whole read-back.
    if (m_kind.checkedOnRead) {
        const int rc = m_kind.checkedOnRead(props, m_pDBTran);
        if (!readOk(rc)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get properties error [%s].", props.getErrorString(rc));
            return false;
        }
    }
    if (m_kind.readDone)
        m_log.LogMessage(function, NX_LOG_INFO, m_kind.readDone);
    return true;
}

// ==== Members ==========================================================================

NXAdminConsole::NXAdminConsole(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                               DBtran* tran)
    : NXWebSitePackage(kAdminConsole, package, components, cache, tran)
{
}

// Beyond the shared steps this package has two of its own: BeforeSave records the console URL for
// the domain, and SetApplicationProperties stores the survey settings.
NXWebConsole::NXWebConsole(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                           DBtran* tran)
    : NXWebSitePackage(kWebConsole, package, components, cache, tran)
{
}

// Has no result to give: a refusal is logged, and SaveWebSiteInfo still stores the URL among the
// client's own settings afterwards.
void NXWebConsole::BeforeSave()
{
    const char* function = "UpdateWebConsoleURL";
    // A request without the console URL leaves the domain's value as it is.
    if (!m_pNode || !m_pNode->isSet(WebConsoleInfo::webConsoleUrl))
        return;
    const std::string& url = m_pNode->getstring(WebConsoleInfo::webConsoleUrl);
    // The domain's console URL is domain-wide: only a requester admitted for
    // the Hubnode's own client sets it, and only to a well-formed URL.
    if (!IsRequesterAdmittedForClient(m_pCache, NX_HUBNODE_CLIENT_ID)) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "The web console URL is not recorded for the domain: the requester may not change it.");
        return;
    }
    // An empty URL, which is the default that FillXmlApplicationInfo sets, is refused here too, so
    // it cannot replace a recorded one.
    if (!NXIsDomainUrlAcceptable(url)) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "The web console URL is not recorded for the domain: it is not a valid http or https URL.");
        return;
    }
    NxInstallManagerDBWriter writer(m_pDBTran);
    writer.UpdateWebConsoleURL(url);
}

int NXWebConsole::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessage(function, NX_LOG_INFO, "Processing HubnodeSurvey Info for WebConsole");
    std::string downloadSite;
    std::string uploadSite;
    // Looks the node up afresh in the components and does not use m_pNode. Nothing is created: a
    // missing node gives null and then an empty server name.
    CNMessageBase* node = m_pComponents && m_pComponents->isSet(kWebConsole.node)
                              ? m_pComponents->getObjectAccessor(kWebConsole.node, false)
                              : nullptr;
    const std::string server = node ? node->getstring(WebConsoleInfo::webServerName) : std::string();
    // The survey is handled only when both its URLs can be read from the request and a web server
    // is named. The two URLs serve this test alone; setHubnodeSurveyProperties is given the
    // components and not these strings.
    if (m_pComponents && XmlUtils::GetHubnodeSurveyURLs(m_pComponents, downloadSite, uploadSite) == 0 &&
        !server.empty()) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Checking if the MetricsReporting is enabled on the webserver client [%s]", server.c_str());
        unsigned long serverId = 0;
        // An unknown server name is logged and the survey step left out, without failing the
        // package.
        if (!IsClientNameExists(server, m_pDBTran, &serverId, true)) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Unable to get client id for given web server client [%s]",
                              server.c_str());
        } else {
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Found client id [%lu] for the webserver client [%s]", serverId,
                              server.c_str());
            NxInstallManagerDBReader reader(m_pDBTran);
            bool metrics = false;
            // The code 100 passes as in readOk, with metrics still at its starting value unless
            // the reader changed it. Another non-zero code is returned at once, and the common
            // step at the end is then not run.
            const int rc = reader.isMetricsReportingServer(std::string(), static_cast<int>(serverId), metrics);
            if (rc != 0 && rc != 100) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "IsMetricsReportingServer failed with error code [%d]", rc);
                return rc;
            }
            if (metrics)
                setHubnodeSurveyProperties(m_pComponents, m_pDBTran, m_pCache);
        }
    }
    // The common step runs last, and its code is the result when the survey step did not fail.
    return NXInstallManagerApplication::SetApplicationProperties();
}

NXWebSearchClient::NXWebSearchClient(NXInstallManager::PackageInformation& package, Components* components,
                                     NXCache* cache, DBtran* tran)
    : NXWebSitePackage(kWebSearchClient, package, components, cache, tran)
{
}

NXWebSearchServer::NXWebSearchServer(NXInstallManager::PackageInformation& package, Components* components,
                                     NXCache* cache, DBtran* tran)
    : NXWebSitePackage(kWebSearchServer, package, components, cache, tran)
{
}

// Sets up the domain's default server and the client's port before the common step. Neither of the
// two can fail the package: only the code of the common step is returned.
int NXWebSearchServer::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Setting default Webserver");
    // The value read into current is not used further; what matters is whether the getter says
    // that the parameter was never set.
    NXGlobalParam param;
    int current = 0;
    // The default web search server is the domain's: a client becomes it
    // only through a requester admitted for the Hubnode's own client, not by
    // being the first to install the package.
    const bool admitted = IsRequesterAdmittedForClient(m_pCache, NX_HUBNODE_CLIENT_ID);
    if (!admitted)
        m_log.LogMessage(function, NX_LOG_INFO,
                         "The default web search server is not recorded for the domain: the requester may not change "
                         "it.");
    // An existing default is kept. If client 12 is recorded first, installing on client 15 later
    // leaves "12" in place. For a requester who is not admitted, the parameter is not even read.
    if (admitted && param.get(kDefaultWebSearchServer, current, m_pDBTran) == NX_APPMODEL_NOT_SET) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Start to set default WebServer ID in PvGlobalParam");
        if (int rc = param.set(kDefaultWebSearchServer, std::to_string(m_pCache->GetClientId()), m_pDBTran))
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save default WebServer ID: %s [%d].",
                              param.getErrorString(rc), rc);
    }
    // Uses the port from the site's node when one is set. Success is logged, and any other outcome
    // leaves the package's result unchanged.
    if (m_pNode && m_pNode->isSet(WebSearchServerInfo::webSitePort)) {
        NxInstallManagerDBWriter writer(m_pDBTran);
        if (writer.SetTPPMForClient(static_cast<int>(m_pCache->GetClientId()),
                                    static_cast<int>(m_pNode->getint64(WebSearchServerInfo::webSitePort))) == 0)
            m_log.LogMessage(function, NX_LOG_INFO, "Successfully updated TPPM properties");
    }
    return NXInstallManagerApplication::SetApplicationProperties();
}

// A return of 0 means that removal is allowed. Other clients still using this server lead to a
// warning and not to a refusal.
int NXWebSearchServer::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of webserver can be uninstalled.");
    // A refusal by the common check comes first. Its code is kept in m_nErrorCode and returned,
    // and the usage queries are then not made.
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_INFO, "Webserver uninstall is not allowed. nRet [%d]", rc);
        return rc;
    }
    // The queries below belong to the check made ahead of an uninstall. Other operations stop here
    // with permission.
    if (m_pCache->GetClientOperation() != NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS)
        return 0;
    NxInstallManagerDBReader reader(m_pDBTran);
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    bool used = false;
    reader.IsWebClientConfiguredForGivenWebServer(clientId, used);
    // Asked only when no web search client was found, since a single user of either kind is enough
    // for the warning. Running it regardless could let the second answer overwrite the first.
    if (!used)
        reader.IsWebConsoleConfiguredForGivenWebServer(clientId, used);
    if (used)
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, kServerStillUsed, NX_PACKAGE_MSG_WARNING);
    else
        m_log.LogMessage(function, NX_LOG_INFO, "NXWebSearchServer requirements are satisfied.");
    return 0;
}

NXWebServerLite::NXWebServerLite(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                                 DBtran* tran)
    : NXWebSitePackage(kFileCacheServer, package, components, cache, tran)
{
}

// Follows the same course as the check of the web search server: the common check first, then a
// usage query that can only warn.
int NXWebServerLite::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of FileCacheServer can be uninstalled.");
    // A non-zero code from the common check is stored and returned as it is, before usage is
    // looked at.
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_INFO, "FileCacheServer uninstall is not allowed. nRet [%d]", rc);
        return rc;
    }
    // Usage is of interest only while the requirements of an uninstall are being checked; a real
    // removal does not ask again.
    if (m_pCache->GetClientOperation() != NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS)
        return 0;
    NxInstallManagerDBReader reader(m_pDBTran);
    bool used = false;
    // One query is enough, because of the site tables above only that of the web console refers to
    // a file cache server. The flag starts as false, so a query that leaves it alone gives no
    // warning.
    reader.IsWebConsoleConfiguredForGivenFileCacheServer(static_cast<int>(m_pCache->GetClientId()), used);
    if (used)
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, kServerStillUsed, NX_PACKAGE_MSG_WARNING);
    else
        m_log.LogMessage(function, NX_LOG_INFO, "FileCacheServer requirements are satisfied.");
    return 0;
}

// Takes all its behaviour from the shared steps. The flags of its table make the difference:
// strict, skipped on upgrade, and without a reset on uninstall.
NXObjectServer::NXObjectServer(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                               DBtran* tran)
    : NXWebSitePackage(kObjectServer, package, components, cache, tran)
{
}

// ==== Clinical image archiving =========================================================

NXClinicalImageArchiving::NXClinicalImageArchiving(NXInstallManager::PackageInformation& package,
                                                   Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// Finds the node that the save step uses. A missing node is recorded as an error text, yet the
// result is true, so this check does not refuse the request by itself.
bool NXClinicalImageArchiving::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for ClinicalImageArchiving");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // The false means that a missing node is not created, so m_pNode is null for a request without
    // one and the save step can tell.
    m_pNode = NXPackageNode<NXInstallManager::ClinicalImageArchivingInfo>(m_pComponents,
                                                                          Components::clinicalImageArchiving, false);
    if (!m_pNode)
        SetError(function, "ClinicalImageArchiving node is missing in the XML");
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for ClinicalImageArchiving completed.");
    return true;
}

bool NXClinicalImageArchiving::ExecuteAppManagerActivityPhase()
{
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    // Without a successful validation nothing is saved, and the phase still succeeds. This differs
    // from the strict object server, which fails in that case.
    if (!IsXMlValidationSuccess())
        return true;
    return SaveClinicalImageArchivingRelatedInfo();
}

// Stores the archiving port, the one setting of this package. A missing node counts as success, a
// port out of range or a failing setter does not.
bool NXClinicalImageArchiving::SaveClinicalImageArchivingRelatedInfo()
{
    const char* function = "SaveClinicalImageArchivingRelatedInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Saving clinical image archiving Info in DB...");
    if (!m_pNode) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "ClinicalImageArchiving xml is not initialized. Skip saving Clinical Image Archiving "
                         "information in DB.");
        return true;
    }
    const long long port = m_pNode->getint64(NXInstallManager::ClinicalImageArchivingInfo::archivingPort);
    // Checked while the value still has its full width; the setter below receives it cast to int.
    if (!validPort(port)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid port [%lld] in XML for ClinicalImageArchiving.", port);
        SetError(function, "Port out of range 1-65535 in XML");
        // The final false says that the port is a number in the node, so the report quotes it
        // through the integer getter.
        reportPortRefused(m_pCache, m_errorBuffer, sizeof m_errorBuffer, m_componentName, *m_pNode,
                          Components::clinicalImageArchiving,
                          NXInstallManager::ClinicalImageArchivingInfo::archivingPort, false);
        return false;
    }
    ClientProperties props(m_pCache->GetClientId());
    if (int rc = props.setClinicalArchivingPort(static_cast<int>(port), m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to save Clinical Image Archiving information with error [%s].",
                          props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully saved Clinical Image Archiving information in DB.");
    return true;
}

// Stores 0 as the port and so does not go through validPort, which would refuse it. The caller
// runs this only for operations that remove settings.
bool NXClinicalImageArchiving::RemoveClinicalImageArchivingRelatedInfo()
{
    const char* function = "RemoveClinicalImageArchivingRelatedInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Removing Clinical Image Archiving Info in DB...");
    ClientProperties props(m_pCache->GetClientId());
    if (int rc = props.setClinicalArchivingPort(0, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to remove Clinical Image Archiving information with error [%s].",
                          props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully removed Clinical Image Archiving information in DB.");
    return true;
}

bool NXClinicalImageArchiving::ExecuteAppManagerActivityUnInstallPhase()
{
    m_log.LogMessageV("ExecuteAppManagerActivityUnInstallPhase", NX_LOG_INFO, "Removing %s entries from the server",
                      m_componentName.c_str());
    // The reset comes first and its result is not used, so the common phase below runs in any case
    // and decides the outcome.
    if (removesSettings(m_pCache->GetClientOperation()))
        RemoveClinicalImageArchivingRelatedInfo();
    return NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase();
}

// ==== Index gateway ====================================================================

NXIndexingServer::NXIndexingServer(NXInstallManager::PackageInformation& package, Components* components,
                                   NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// Checks and saves in one step, since the gateway's values are looked up here and not in a
// validation method of its own above.
bool NXIndexingServer::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    using NXInstallManager::IndexGatewayInfo;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Starting app manager configuration for IndexGateway");
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    IndexGatewayInfo* node = NXPackageNode<IndexGatewayInfo>(m_pComponents, Components::indexGateway, false);
    // Port and alias are stored together or not at all: if either is unset, or the node is
    // missing, the phase logs it and succeeds without saving.
    if (!node || !node->isSet(IndexGatewayInfo::webSitePort) || !node->isSet(IndexGatewayInfo::searchWebAlias)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "IndexGateway website info is missing in the XML");
        return true;
    }
    const long long port = node->getint64(IndexGatewayInfo::webSitePort);
    // Comes before the first setter, so a refused port leaves both stored values unchanged.
    if (!validPort(port)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid port [%lld] in XML for IndexGateway.", port);
        SetError(function, "Port out of range 1-65535 in XML");
        reportPortRefused(m_pCache, m_errorBuffer, sizeof m_errorBuffer, m_componentName, *node,
                          Components::indexGateway, IndexGatewayInfo::webSitePort, false);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Saving IndexGateway website info in DB");
    ClientProperties props(m_pCache->GetClientId());
    // The alias is written only after the port succeeded, and one code serves both, so the message
    // below reports whichever failed first.
    int rc = props.setIndexGatewayWebSitePort(static_cast<int>(port), m_pDBTran);
    if (rc == 0)
        rc = props.setIndexGatewaySearchWebAlias(node->getstring(IndexGatewayInfo::searchWebAlias), m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set properties. Error [%s].", props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully saved IndexGateway website info in DB");
    return true;
}

// Here the common phase runs first and the values go afterwards, the reverse of the web sites. The
// client operation is not asked, so a de-configuration also removes them.
bool NXIndexingServer::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Starting app manager deconfiguration for IndexGateway");
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase())
        return false;
    ClientProperties props(m_pCache->GetClientId());
    // The values are deleted and not overwritten with 0 or an empty text. A failure fails the
    // phase, and the alias is not touched when deleting the port did not succeed.
    int rc = props.deleteIndexGatewayWebSitePort(m_pDBTran);
    if (rc == 0)
        rc = props.deleteIndexGatewaySearchWebAlias(m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to reset properties. Error [%s].", props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "App Manager uninstall phase succeeded for IndexGateway");
    return true;
}
