// Typed accessors over client-setup messages: one value of a request, an entry
// or its components read or written through a declared field path.
#include "foundation/NXInstallXmlUtils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>

#include "platform/message/CommonMessages.h"

using namespace NXInstallManager;
using App::Client;
using App::ClientInfo;
using Common::UserPassword;
using NxEntities::ClientEntity;

namespace {

// What a read needs to find before it reports the value.
enum class Need : std::uint8_t {
    Value,        // the field present; else -1 and the output untouched
    // Bool targets are read as integers, so a flag stored as false fails a NonEmpty read just as
    // an absent one does.
    NonEmpty,     // the field present, a text non-empty, an integer non-zero; else -1 and the output untouched
    // Only the text branch of readField tells this need apart; on an integer or bool field it acts
    // like Value.
    CopyNonEmpty, // the field present: its text is copied, and the result is 0 only when it is non-empty
    Holder,       // the records on the path only: an absent field reads as 0 or an empty text
};

// A field reached from a record through child records, and what reading it
// needs.
struct FieldPath {
    // Four is exactly what the deepest path below takes: releaseString passes clientInfo, client,
    // versionInfo and release before it reaches its field. Raise this before declaring a longer
    // path.
    static constexpr std::size_t kMaxRecords = 4;
    std::array<CNFieldKey, kMaxRecords> records{}; // child-record fields, outermost first
    // Number of leading slots of `records` in use. The slots past it hold default keys and are not
    // followed; 0 means the field sits directly on the starting record.
    std::size_t depth = 0;
    CNFieldKey field{};
    Need need = Need::Value;
    bool id32 = false; // an id: read as its low 32 bits, sign-extended
};

// The path through `keys`: every key but the last names a child record, the
// last names the field.
constexpr FieldPath at(Need need, std::initializer_list<CNFieldKey> keys, bool id32 = false)
{
    // An empty list names no field, and more than five keys would overrun `records`. The paths
    // below are constexpr, so for them this throw shows up as a compile error and not as an
    // exception at run time.
    if (keys.size() == 0 || keys.size() > FieldPath::kMaxRecords + 1)
        throw std::length_error("field path length");
    FieldPath path;
    path.need = need;
    path.id32 = id32;
    for (const CNFieldKey& key : keys) {
        // For three keys, depth is 0, 1 and 2 in turn: 1 < 3 and 2 < 3 make the first two keys
        // records, and 3 < 3 fails, so the third becomes the field. A single key goes straight to
        // the field and depth stays 0.
        if (path.depth + 1 < keys.size())
            path.records[path.depth++] = key;
        else
            path.field = key;
    }
    return path;
}

// The form for fields whose mere presence counts as an answer: a stored 0, false or empty text is
// read successfully, and only an absent field or record gives -1.
constexpr FieldPath at(std::initializer_list<CNFieldKey> keys)
{
    return at(Need::Value, keys);
}

// The need comes last here, unlike in at(), so that ordinary ids can leave it out and get
// Need::Value.
constexpr FieldPath id(std::initializer_list<CNFieldKey> keys, Need need = Need::Value)
{
    return at(need, keys, true);
}

// The same path, reached from the record that holds `record`.
constexpr FieldPath under(CNFieldKey record, FieldPath path)
{
    // A path that already uses all four slots has no room for one more outer record. As in at(),
    // this stops the build when the path is a constant.
    if (path.depth == FieldPath::kMaxRecords)
        throw std::length_error("field path length");
    // Moves the records one slot back, starting from the last, so that none is overwritten before
    // it has been copied: {a, b} becomes {a, a, b}, and then slot 0 takes the new record. Running
    // forwards would fill the array with the first key. The path was passed by value, so the one
    // it was built from keeps its own records.
    for (std::size_t i = path.depth; i > 0; --i)
        path.records[i] = path.records[i - 1];
    path.records[0] = record;
    ++path.depth;
    return path;
}

// ---- The fields the accessors reach -------------------------------------------
namespace paths {
using CS = ClientSetup;
using CC = ClientsComposition;

// From the request.
constexpr FieldPath requestFlags = at({CS::requestFlags});
constexpr FieldPath requestType = at({CS::requestType});
constexpr FieldPath operationType = at({CS::operationType});
constexpr FieldPath localeId = id({CS::localeId});
constexpr FieldPath userId = id({CS::user, NxEntities::UserEntity::userId});
constexpr FieldPath jobId = at({CS::jobId});
constexpr FieldPath subscriptionId = at({CS::subscriptionId});
constexpr FieldPath remoteClient = at({CS::remoteClient});
constexpr FieldPath xmlRequestId = at({CS::xmlRequestId});
constexpr FieldPath clientAuthentication = at({CS::clientAuthentication});
constexpr FieldPath userAccount = at({CS::clientAuthentication, ClientAuthentication::userAccount});
constexpr FieldPath userAuthenticationRequested = at({CS::installOptions, InstallOptions::userAuthenticationRequested});
constexpr FieldPath upgradeMode = at({CS::installOptions, InstallOptions::upgradeMode});
constexpr FieldPath restoreOnlyAgentsMode = at({CS::installOptions, InstallOptions::restoreOnlyAgentsMode});
// With CopyNonEmpty a present but empty text overwrites the caller's string although the read
// returns -1. Callers of such paths can't count on their old value surviving a failure, as they
// can with NonEmpty.
constexpr FieldPath rolesManagerProperties =
    at(Need::CopyNonEmpty, {CS::installOptions, InstallOptions::rolesManagerProperties});
constexpr FieldPath firewallConfigBlock =
    at(Need::CopyNonEmpty, {CS::installOptions, InstallOptions::firewallConfig, FirewallConfig::configBlock});
constexpr FieldPath authcode = at({CS::organization, OrganizationInfo::authcode});
constexpr FieldPath hnHostName =
    at(Need::NonEmpty, {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::hostName});
constexpr FieldPath hnClientName =
    at(Need::NonEmpty, {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::clientName});
constexpr FieldPath hnGUID = at(Need::CopyNonEmpty, {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::GUID});
constexpr FieldPath hnId = at({CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::orbisId});
constexpr FieldPath hnType = at({CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::entityType});
constexpr FieldPath connectionUrl = at(Need::CopyNonEmpty, {CS::hubnodeInfo, HubnodeInfo::connectionUrl});
constexpr FieldPath networkGateway = at(Need::CopyNonEmpty, {CS::hubnodeInfo, HubnodeInfo::networkGateway});
constexpr FieldPath requestError = at({CS::error});

// Ends in a record and not in a value, so it is used with recordMade. The firewall paths that
// follow start from the record it returns, not from the request.
constexpr FieldPath firewall = at({CS::installOptions, InstallOptions::firewallConfig});

// From the firewall record.
constexpr FieldPath proxyClientName = at({FirewallConfig::proxyClientName});
constexpr FieldPath proxyHostName = at({FirewallConfig::proxyHostName});
constexpr FieldPath proxyPort = at({FirewallConfig::proxyPort});
constexpr FieldPath configBlock = at({FirewallConfig::configBlock});

// From an error record.
constexpr FieldPath errorCode = at({KELError::errorCode});
constexpr FieldPath errorString = at({KELError::errorString});

// From an App::Client.
constexpr FieldPath clientGUID = at(Need::CopyNonEmpty, {Client::clientEntity, ClientEntity::GUID});
// Presence is enough here: an empty password is read successfully as an empty text, and -1 means
// that the client record or the field is missing.
constexpr FieldPath clientPassword = at({Client::password});

// From a client entry.
constexpr FieldPath client = at({CC::clientInfo, ClientInfo::client});
constexpr FieldPath clientEntity = under(CC::clientInfo, at({ClientInfo::client, Client::clientEntity}));
constexpr FieldPath clientId =
    under(CC::clientInfo, id({ClientInfo::client, Client::clientEntity, ClientEntity::clientId}));
constexpr FieldPath clientName =
    under(CC::clientInfo, at(Need::NonEmpty, {ClientInfo::client, Client::clientEntity, ClientEntity::clientName}));
constexpr FieldPath hostName =
    under(CC::clientInfo, at(Need::NonEmpty, {ClientInfo::client, Client::clientEntity, ClientEntity::hostName}));
// Starts at the client entity and not at the entry, so the caller has to fetch the entity first.
// Walking it from an entry would look for the key on the wrong record.
constexpr FieldPath sourceClient = at(Need::NonEmpty, {ClientEntity::sourceClient}); // from the entity
constexpr FieldPath nxdPort = at({CC::clientInfo, ClientInfo::client, Client::nxdPort});
constexpr FieldPath osInfo = at({CC::clientInfo, ClientInfo::client, Client::osInfo});
constexpr FieldPath osType = at(Need::Holder, {App::OperatingSystem::osType});       // from osInfo
constexpr FieldPath osSubType = at(Need::Holder, {App::OperatingSystem::osSubType}); // from osInfo
constexpr FieldPath releaseString =
    under(CC::clientInfo, at(Need::NonEmpty, {ClientInfo::client, Client::versionInfo, App::VersionInfo::release,
                                              NxEntities::ReleaseEntity::releaseString}));
constexpr FieldPath clientOperationType = at({CC::clientOperationType});
constexpr FieldPath entryError = at({CC::error});
constexpr FieldPath applianceClient = at({CC::applianceClient});
constexpr FieldPath virtualDiscovered =
    at(Need::NonEmpty, {CC::clientInfo, ClientInfo::clientProps, App::ClientProps::virtualDiscovered});
constexpr FieldPath vmInstanceId = at({CC::clientInfo, ClientInfo::clientProps, App::ClientProps::vmInstanceId});
constexpr FieldPath userCentricClient = at({CC::userActivation, UserActivationInfo::userCentricClient});
// With Holder, a userCentricClient record that carries no id gives 0 and success. A result of -1
// therefore means that the activation or its client record is absent, and callers must treat the
// id 0 themselves.
constexpr FieldPath userCentricClientId =
    id({CC::userActivation, UserActivationInfo::userCentricClient, ClientEntity::clientId}, Need::Holder);
constexpr FieldPath activationDetails = at({CC::userActivation, UserActivationInfo::activationDetails});
// A role stored as false is reported as -1 and leaves the caller's bool as it was. A caller that
// ignores the result must set its variable to false beforehand.
constexpr FieldPath networkProxy = at(Need::NonEmpty, {CC::roles, ClientRoles::networkProxy});
constexpr FieldPath customRoles = at(Need::NonEmpty, {CC::roles, ClientRoles::customRoles});
// NonEmpty is what lets GetLaptopBackupRole move on to the file system component when this role is
// stored as false. With Need::Value a stored false would end the search here.
constexpr FieldPath rolesLaptopBackup = at(Need::NonEmpty, {CC::roles, ClientRoles::laptopBackup});
constexpr FieldPath fileSystemLaptopBackup =
    at(Need::NonEmpty, {CC::components, Components::fileSystem, FileSystem::laptopBackup});
constexpr FieldPath silType = at({CC::sharedInstallLocation, SharedInstallLocation::type});
constexpr FieldPath silPath = at({CC::sharedInstallLocation, SharedInstallLocation::path});
constexpr FieldPath failover = at({CC::failoverHubnode});
// This path and clientGroups end in lists, so they go through listAt and not through readField or
// recordAt.
constexpr FieldPath physicalClients = at({CC::clientInfo, ClientInfo::physicalClients});
constexpr FieldPath clientGroups = at({CC::clientInfo, ClientInfo::clientGroups});
constexpr FieldPath patchInformation = at({CC::patchInformation});
constexpr FieldPath spVersion = at({CC::patchInformation, PatchInformation::spVersion});
constexpr FieldPath components = at({CC::components});
constexpr FieldPath packages = at({CC::components, Components::packages});

// From the failover record.
constexpr FieldPath failoverInstance = at({FailoverHubnodeInfo::instanceName});
constexpr FieldPath failoverLinkedClient = at({FailoverHubnodeInfo::linkedClientName});
constexpr FieldPath failoverActive = at(Need::Holder, {FailoverHubnodeInfo::active});

// From the patch record: every value, absent ones as 0 or empty.
constexpr FieldPath patchSpVersion = at(Need::Holder, {PatchInformation::spVersion});
constexpr FieldPath patchSpNumber = at(Need::Holder, {PatchInformation::spNumber});
constexpr FieldPath patchFullVersion = at(Need::Holder, {PatchInformation::fullVersion});
constexpr FieldPath patchPart1 = at(Need::Holder, {PatchInformation::versionPart1});
constexpr FieldPath patchPart2 = at(Need::Holder, {PatchInformation::versionPart2});
constexpr FieldPath patchPart3 = at(Need::Holder, {PatchInformation::versionPart3});

// From a group and a physical node.
constexpr FieldPath groupName = at({NxEntities::ClientGroupEntity::name});
// NonEmpty makes GetPMAssociated skip nodes that have no usable name, instead of adding empty
// texts to its result.
constexpr FieldPath nodeName = at(Need::NonEmpty, {ClientEntity::clientName});

// From a package.
constexpr FieldPath packageId = at({PackageInformation::packageId});
constexpr FieldPath fullUse = at({PackageInformation::fullUse});

// From the components.
constexpr FieldPath storagePolicyName =
    at(Need::Holder, {Components::commonInfo, CommonInfo::storagePolicy, NxEntities::StoragePolicyEntity::name});
// Needs the field itself, unlike storagePolicyName: a policy record without a name gives -1 here,
// while the storage policy reads as an empty text with result 0.
constexpr FieldPath subclientPolicyName =
    at({Components::fileSystem, FileSystem::subclientPolicy, NxEntities::SubclientPolicyEntity::name});
constexpr FieldPath plan = at({Components::commonInfo, CommonInfo::plan});
constexpr FieldPath planId = at(Need::Holder, {NxEntities::PlanEntity::planId});     // from the plan
constexpr FieldPath planName = at(Need::Holder, {NxEntities::PlanEntity::planName}); // from the plan
constexpr FieldPath metricsReporting = at({Components::hubnodeSurvey, HubnodeSurveyInfo::metricsReporting});
constexpr FieldPath survey = at({Components::hubnodeSurvey});
constexpr FieldPath downloadSite = at({HubnodeSurveyInfo::downloadSite}); // from the survey
constexpr FieldPath uploadSite = at({HubnodeSurveyInfo::uploadSite});     // from the survey

// The policies, from an entry, for writing.
constexpr FieldPath entryStoragePolicyName = under(CC::components, storagePolicyName);
// under() keeps the need of the path it wraps, but writeField looks only at the records and the
// field, so the need has no effect on these two.
constexpr FieldPath entrySubclientPolicyName = under(CC::components, subclientPolicyName);
} // namespace paths

// ---- Walking a path -------------------------------------------------------------

// The record that holds the path's field, or null when `from` is null or a
// record on the way is absent. Creates nothing.
CNMessageBase* holderOf(CNMessageBase* from, const FieldPath& path)
{
    // The null test in the condition covers both a null start and a record missing on the way, and
    // it is what lets callers chain lookups without checking each step. A path without records
    // returns `from` itself.
    for (std::size_t i = 0; from && i < path.depth; ++i)
        from = from->getObjectAccessor(path.records[i], false);
    return from;
}

// The same, creating each record on the way that is absent.
CNMessageBase* holderMade(CNMessageBase* from, const FieldPath& path)
{
    // Changes the message, so it belongs to writes only; a read that used it would leave empty
    // records behind. Setters check their arguments before calling it, so that a refused call adds
    // nothing to the request.
    for (std::size_t i = 0; from && i < path.depth; ++i)
        from = from->getObjectAccessor(path.records[i], true);
    return from;
}

// The record the path ends in (of class T, when T is a message class), or null.
template <class T = CNMessageBase>
T* recordAt(CNMessageBase* from, const FieldPath& path)
{
    CNMessageBase* holder = holderOf(from, path);
    if (!holder)
        return nullptr;
    // A plain CNMessageBase request uses the untyped accessor; any other T uses the typed one,
    // which spares the caller a cast. T must be the class of the record stored under that key.
    if constexpr (std::is_same_v<T, CNMessageBase>)
        return holder->getObjectAccessor(path.field, false);
    else
        return holder->getObjectAccessor<T>(path.field, false);
}

// The record the path ends in, creating it and the records on the way where
// absent.
CNMessageBase* recordMade(CNMessageBase* from, const FieldPath& path)
{
    CNMessageBase* holder = holderMade(from, path);
    return holder ? holder->getObjectAccessor(path.field, true) : nullptr;
}

// The list of records the path ends in, or null.
CNMessageList* listAt(CNMessageBase* from, const FieldPath& path)
{
    // Passing false keeps the lookup from creating the list. Null therefore means that there is no
    // list, which differs from a list without items; callers that need at least one item test for
    // both.
    CNMessageBase* holder = holderOf(from, path);
    return holder ? holder->getlistobject(path.field, false) : nullptr;
}

// Reads the path's field into `out` (a text, a bool or an integer type) as
// the path's need says. 0 when the value was written.
template <class T>
int readField(CNMessageBase* from, const FieldPath& path, T& out)
{
    const CNMessageBase* holder = holderOf(from, path);
    // Holder skips the presence test and lets an absent field go on to the getters below. For the
    // other needs the test comes before any write, so an absent field leaves `out` as it was.
    if (!holder || (path.need != Need::Holder && !holder->isSet(path.field)))
        return -1;
    if constexpr (std::is_same_v<T, std::string>) {
        const std::string& text = holder->getstring(path.field);
        // Has to stand before the assignment: NonEmpty promises that the caller's text survives a
        // failed read.
        if (path.need == Need::NonEmpty && text.empty())
            return -1;
        out = text;
        // By now `out` already holds the text, so CopyNonEmpty returns -1 after having written an
        // empty one. Value and Holder take an empty text as a good result and return 0.
        return path.need == Need::CopyNonEmpty && text.empty() ? -1 : 0;
    } else {
        // Integers, enums and bools are all read at 64 bits and narrowed at the end, so one code
        // path serves every non-text type. The NonEmpty test sees the full stored value, before an
        // id is cut to 32 bits.
        std::int64_t value = holder->getint64(path.field);
        if (path.need == Need::NonEmpty && value == 0)
            return -1;
        // Only the low 32 bits count for an id, and bit 31 becomes the sign: a stored 4294967298
        // gives 2, and 4294967295 gives -1. The result is widened back to 64 bits before it is
        // cast to the caller's type.
        if (path.id32)
            value = static_cast<std::int32_t>(value);
        // Any non-zero value reads as true. Other targets get a plain cast without a range test,
        // so the caller's type must be wide enough for the field's values.
        if constexpr (std::is_same_v<T, bool>)
            out = value != 0;
        else
            out = static_cast<T>(value);
        return 0;
    }
}

// The integer at the path, 0 when it cannot be read.
std::int64_t valueAt(CNMessageBase* from, const FieldPath& path)
{
    // This 0 is what comes back after a failed read, because readField leaves an integer output
    // alone when it returns -1. An absent field and a stored 0 look the same to callers; use
    // readField where the difference matters.
    std::int64_t value = 0;
    readField(from, path, value);
    return value;
}

// Whether the field at the path can be read and is non-zero.
bool isTrue(CNMessageBase* from, const FieldPath& path)
{
    // A missing record, an absent field and a stored false all give false, so this suits only
    // questions where absence means no.
    bool value = false;
    return readField(from, path, value) == 0 && value;
}

// Stores `value` at the path, creating the missing records on the way.
template <class T>
int writeField(CNMessageBase* from, const FieldPath& path, T value)
{
    CNMessageBase* holder = holderMade(from, path);
    // With a null starting record there is nothing to create records on, so the write is refused
    // here. The setters that pass their record straight in rely on this or on their own earlier
    // test.
    if (!holder)
        return -1;
    // A `const char*` takes the text branch and is turned into a std::string, which must not be
    // done with a null pointer; callers reject null beforehand. An int is not convertible to a
    // string and goes to setint64.
    if constexpr (std::is_convertible_v<T, std::string>)
        return holder->setstring(path.field, std::string(value));
    else
        return holder->setint64(path.field, static_cast<std::int64_t>(value));
}

// Hands out a pointer found in the message: -1 when there is none.
template <class T>
int pointerOut(T* found, T*& out)
{
    // On -1 the caller's pointer keeps its old value, so the result has to be checked before the
    // pointer is used. On success it refers to the record or list inside the message, not to a
    // copy, and is usable only while the message keeps it.
    if (!found)
        return -1;
    out = found;
    return 0;
}

// Code and text of an error record: -1 without a record or its code. The
// text is written when present, or as empty when `emptyWhenAbsent`.
int readStatus(CNMessageBase* error, unsigned long& code, std::string& text, bool emptyWhenAbsent)
{
    // A null `error` needs no test of its own, since readField returns -1 for it. A stored code of
    // 0 counts as found, and on failure neither output is touched.
    if (readField(error, paths::errorCode, code) != 0)
        return -1;
    // Only an absent text gets here: a present but empty one is read successfully and copied.
    // Without `emptyWhenAbsent`, the caller's earlier text stays next to the new code.
    if (readField(error, paths::errorString, text) != 0 && emptyWhenAbsent)
        text.clear();
    return 0;
}

// The index form of an entry accessor: `entryForm` on the entry at `index`,
// or -1 when there is none.
template <class EntryForm>
int onEntry(ClientSetup* request, std::uint64_t index, EntryForm entryForm)
{
    // The range test is made once here, so the lambdas can count on a non-null entry. When there
    // is no entry the lambda does not run, and the caller's outputs stay as they were.
    ClientsComposition* entry = XmlUtils::GetClientComposition(request, index);
    return entry ? entryForm(entry) : -1;
}

ClientsComposition* firstEntry(ClientSetup* request)
{
    // Accessors that take a request but no index describe its first entry and do not look at later
    // ones. With no entries this is null, which the path readers turn into -1.
    return XmlUtils::GetClientComposition(request, 0);
}

bool isDatabasePackage(std::int64_t id, bool includeId24)
{
    // Both ends belong to the range: 802 and 899 match, 801 and 900 do not. Id 24 counts only when
    // the caller asks for it, and a package without an id reads as 0 and does not match.
    return (id >= 802 && id <= 899) || (includeId24 && id == 24);
}

} // namespace

// ==== Request level =================================================================

ClientsComposition* XmlUtils::GetClientComposition(ClientSetup* request, std::uint64_t index)
{
    CNMessageList* clients = request ? request->getlistobject(ClientSetup::clients, false) : nullptr;
    // The index is unsigned, so this one test covers the whole range: with two entries, 0 and 1
    // pass and 2 gives null.
    if (!clients || index >= clients->size())
        return nullptr;
    // The address of the item in the request's own list, not of a copy, so that setters working on
    // the entry change the request itself.
    return &clients->item<ClientsComposition>(index);
}

std::int64_t XmlUtils::GetRequestFlags(ClientSetup* request)
{
    // A null request or absent flags read as 0, so the flag tests built on this answer false
    // instead of reporting an error.
    return valueAt(request, paths::requestFlags);
}

int XmlUtils::UpdateRequestFlags(ClientSetup* request, int bits)
{
    if (!request)
        return -1;
    // Bits are added to those already set and cannot be cleared this way: flags 5 updated with 2
    // become 7, and updating with 0 changes nothing.
    const int flags = static_cast<int>(GetRequestFlags(request)) | bits;
    return writeField(request, paths::requestFlags, flags);
}

bool XmlUtils::IsBuiltinCertUsed(ClientSetup* request)
{
    return (GetRequestFlags(request) & REQUEST_FLAG_BUILTIN_CERT) != 0;
}

bool XmlUtils::IsClientInstallRequest(ClientSetup* request)
{
    return (GetRequestFlags(request) & REQUEST_FLAG_CLIENT_INSTALL) != 0;
}

bool XmlUtils::IsAsyncRequest(ClientSetup* request)
{
    return (GetRequestFlags(request) & REQUEST_FLAG_ASYNC) != 0;
}

bool XmlUtils::IsAutoRegisteredClient(ClientSetup* request)
{
    return (GetRequestFlags(request) & REQUEST_FLAG_AUTO_REGISTERED_CLIENT) != 0;
}

int XmlUtils::GetRequestType(ClientSetup* request)
{
    // Returns 0 both for an absent type and for a stored 0, whereas GetOperationType reports an
    // absent field through its result.
    return static_cast<int>(valueAt(request, paths::requestType));
}

int XmlUtils::GetOperationType(ClientSetup* request, KELOperationType& type)
{
    return readField(request, paths::operationType, type);
}

int XmlUtils::GetlocaleID(ClientSetup* request, unsigned long& localeId)
{
    return readField(request, paths::localeId, localeId);
}

int XmlUtils::GetUserID(ClientSetup* request, unsigned long& userId)
{
    return readField(request, paths::userId, userId);
}

std::int64_t XmlUtils::GetJobId(ClientSetup* request)
{
    return valueAt(request, paths::jobId);
}

std::int64_t XmlUtils::GetSubcriptionID(ClientSetup* request)
{
    return valueAt(request, paths::subscriptionId);
}

int XmlUtils::GetRemoteClient(ClientSetup* request, bool& remote)
{
    // The result and the output answer different questions: 0 says that the field was present, and
    // `remote` holds its value. A stored false therefore gives 0 with `remote` false. The other
    // getters on plain bool paths behave the same way.
    return readField(request, paths::remoteClient, remote);
}

int XmlUtils::GetXMLRequestID(ClientSetup* request, int& id)
{
    return readField(request, paths::xmlRequestId, id);
}

ClientAuthentication* XmlUtils::GetClientAuthentication(ClientSetup* request)
{
    return recordAt<ClientAuthentication>(request, paths::clientAuthentication);
}

int XmlUtils::GetUserAccountToLogin(ClientSetup* request, std::string& account, std::string& password)
{
    auto* user = recordAt<UserPassword>(request, paths::userAccount);
    if (!user)
        return -1;
    const std::string& name = user->getstring(UserPassword::userName);
    // A user record without a name counts as no account. Both outputs are written after this
    // point, so they stay unchanged on -1.
    if (name.empty())
        return -1;
    const std::string& domain = user->getstring(UserPassword::domainName);
    // With a domain "CORP" and a name "admin" the account becomes "CORP\admin"; without a domain
    // it is just "admin", with no leading backslash.
    account = domain.empty() ? name : domain + "\\" + name;
    // Uses the accessor that pairs with setpstringobject in SetUserAccountToLogin; the two must
    // stay matched. The password is not checked here, so 0 promises only a user name.
    password = user->getpstringobject(UserPassword::password).str();
    return 0;
}

int XmlUtils::SetUserAccountToLogin(ClientSetup* request, const char* userName, const char* password)
{
    if (!request || !userName)
        return -1;
    // Creates the authentication record and the account below it where they are missing. The name
    // is stored as given and domainName is left alone, so a domain already recorded will still be
    // put before the new name by GetUserAccountToLogin.
    CNMessageBase* user = recordMade(request, paths::userAccount);
    user->setstring(UserPassword::userName, userName);
    // A null password keeps whatever password the account already has. An empty one is not null
    // and is stored, replacing the old one with a text of length 0.
    if (password) {
        bstring stored;
        stored.assign(password, std::strlen(password));
        user->setpstringobject(UserPassword::password, stored);
    }
    return 0;
}

int XmlUtils::IsUserAuthenticationRequested(ClientSetup* request, bool& requested)
{
    return readField(request, paths::userAuthenticationRequested, requested);
}

int XmlUtils::GetUpgradeMode(ClientSetup* request, bool& upgrade)
{
    return readField(request, paths::upgradeMode, upgrade);
}

int XmlUtils::GetRestoreOnlyAgentsMode(ClientSetup* request, bool& restoreOnly)
{
    return readField(request, paths::restoreOnlyAgentsMode, restoreOnly);
}

int XmlUtils::GetRolesManagerProperties(ClientSetup* request, std::string& properties)
{
    return readField(request, paths::rolesManagerProperties, properties);
}

int XmlUtils::SetFirewallInstall(ClientSetup* request, const char* proxyClientName, const char* proxyHostName,
                                 int proxyPort, const char* configBlob)
{
    // A port alone is not enough to set up a firewall record; a proxy name, a proxy host or a
    // configuration block must come with it. Testing before recordMade keeps a refused call from
    // leaving an empty record in the request.
    if (!request || (!proxyClientName && !proxyHostName && !configBlob))
        return -1;
    CNMessageBase* firewall = recordMade(request, paths::firewall);
    if (proxyClientName)
        writeField(firewall, paths::proxyClientName, proxyClientName);
    if (proxyHostName)
        writeField(firewall, paths::proxyHostName, proxyHostName);
    // A port of 0 means "not given" and leaves a recorded port in place. The same holds for null
    // texts, so repeated calls can fill in the record bit by bit.
    if (proxyPort != 0)
        writeField(firewall, paths::proxyPort, proxyPort);
    // An empty block is passed over, unlike an empty proxy name or host name, which are written as
    // they are. An existing block can't be cleared through this call.
    if (configBlob && *configBlob)
        writeField(firewall, paths::configBlock, configBlob);
    return 0;
}

int XmlUtils::GetiFirewallConfigBlock(ClientSetup* request, std::string& block)
{
    return readField(request, paths::firewallConfigBlock, block);
}

int XmlUtils::GetOrganizationAuthcode(ClientSetup* request, std::string& authcode)
{
    if (!request)
        return -1;
    // The read's result is dropped on purpose of the contract: -1 is kept for a null request, and
    // a request without an authcode gives 0 with the caller's text unchanged. Start with an empty
    // string to be able to tell the two apart.
    readField(request, paths::authcode, authcode);
    return 0;
}

int XmlUtils::GetHNHostName(ClientSetup* request, std::string& hostName)
{
    return readField(request, paths::hnHostName, hostName);
}

int XmlUtils::GetHNClientName(ClientSetup* request, std::string& clientName)
{
    return readField(request, paths::hnClientName, clientName);
}

int XmlUtils::GetHNGUID(ClientSetup* request, std::string& guid)
{
    // An empty GUID is copied over the caller's text before -1 is returned, while the host name
    // and client name getters above leave their output alone in that case.
    return readField(request, paths::hnGUID, guid);
}

int XmlUtils::GetConnectionUrl(ClientSetup* request, std::string& url)
{
    return readField(request, paths::connectionUrl, url);
}

int XmlUtils::GetiNetworkGateway(ClientSetup* request, std::string& gateway)
{
    return readField(request, paths::networkGateway, gateway);
}

int XmlUtils::GetHNID(ClientSetup* request, int& orbisId)
{
    return readField(request, paths::hnId, orbisId);
}

int XmlUtils::GetHNType(ClientSetup* request, int& entityType)
{
    return readField(request, paths::hnType, entityType);
}

std::int64_t XmlUtils::GetResponseErrorCode(ClientSetup* request)
{
    std::int64_t code = -1;
    // The request's own code wins, and the first entry is asked only when the request has none. A
    // stored 0 counts as a code: a request with 0 and an entry with 5 give 0. The final -1 means
    // that neither place holds a code.
    if (readField(recordAt(request, paths::requestError), paths::errorCode, code) == 0 ||
        readField(recordAt(firstEntry(request), paths::entryError), paths::errorCode, code) == 0)
        return code;
    return -1;
}

int XmlUtils::GetResponseInfo(ClientSetup* request, unsigned long& code, std::string& text)
{
    CNMessageBase* error = recordAt(request, paths::requestError);
    // The choice depends on the error record, not on its code. If the request has an error record
    // without a code, the result is -1 even when the first entry has one, whereas
    // GetResponseErrorCode would go on to the entry.
    if (!error)
        error = recordAt(firstEntry(request), paths::entryError);
    return readStatus(error, code, text, true);
}

int XmlUtils::ClearKELError(ClientSetup* request)
{
    if (!request)
        return -1;
    // Both places are reset, because the response readers fall back from the request to the first
    // entry and would otherwise still find the old code there. The error texts are kept.
    for (CNMessageBase* error :
         {recordAt(request, paths::requestError), recordAt(firstEntry(request), paths::entryError)})
        if (error && error->isSet(KELError::errorCode))
            error->setint64(KELError::errorCode, 0);
    return 0;
}

int XmlUtils::GetUpdatedClientNames(ClientSetup* request, std::string& clientName)
{
    // The result here is a yes or no, not the usual status: 1 means that `clientName` was written,
    // and 0 covers an unset flag as well as a missing or empty name.
    if ((GetRequestFlags(request) & REQUEST_FLAG_CLIENT_NAMES_UPDATED) == 0)
        return 0;
    return readField(firstEntry(request), paths::clientName, clientName) == 0 ? 1 : 0;
}

int XmlUtils::GetComponentCount(ClientSetup* request, int& count)
{
    const CNMessageList* packages = listAt(firstEntry(request), paths::packages);
    // A missing list gives -1 and leaves `count` alone, while an empty list is a valid answer of
    // 0.
    if (!packages)
        return -1;
    count = static_cast<int>(packages->size());
    return 0;
}

int XmlUtils::GetNetworkProxyRole(ClientSetup* request, bool& proxy)
{
    return readField(firstEntry(request), paths::networkProxy, proxy);
}

int XmlUtils::GetActivateClientDetails(ClientSetup* request, std::string& details)
{
    return readField(firstEntry(request), paths::activationDetails, details);
}

int XmlUtils::GetCustomRolesProp(ClientSetup* request, std::string& roles)
{
    return readField(firstEntry(request), paths::customRoles, roles);
}

int XmlUtils::GetVMInstanceID(ClientSetup* request, unsigned int& instanceId)
{
    return readField(firstEntry(request), paths::vmInstanceId, instanceId);
}

// ==== One client entry ===============================================================

ClientEntity* XmlUtils::GetClientEntity(ClientsComposition* entry)
{
    return recordAt<ClientEntity>(entry, paths::clientEntity);
}

int XmlUtils::GetClientID(ClientsComposition* entry, unsigned long& clientId)
{
    return readField(entry, paths::clientId, clientId);
}

int XmlUtils::GetClientID(ClientSetup* request, std::uint64_t index, unsigned long& clientId)
{
    // The lambda captures the output by reference, which holds because onEntry calls it before
    // returning and does not keep it. The other index forms rely on the same.
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientID(entry, clientId); });
}

int XmlUtils::GetClientName(ClientsComposition* entry, std::string& name)
{
    return readField(entry, paths::clientName, name);
}

int XmlUtils::GetClientName(ClientSetup* request, std::uint64_t index, std::string& name)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientName(entry, name); });
}

int XmlUtils::GetClientHostName(ClientsComposition* entry, std::string& hostName)
{
    return readField(entry, paths::hostName, hostName);
}

int XmlUtils::GetClientHostName(ClientSetup* request, std::uint64_t index, std::string& hostName)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientHostName(entry, hostName); });
}

int XmlUtils::GetClientGUID(ClientSetup* request, std::uint64_t index, std::string& guid)
{
    return onEntry(request, index, [&](ClientsComposition* entry) {
        // The clientGUID path starts at the Client record, so that record is fetched first and
        // both overloads share one path and one rule for empty GUIDs.
        Client* client = recordAt<Client>(entry, paths::client);
        return client ? GetClientGUID(client, guid) : -1;
    });
}

int XmlUtils::GetClientGUID(Client* client, std::string& guid)
{
    return readField(client, paths::clientGUID, guid);
}

int XmlUtils::GetSourceClientForClient(ClientSetup* request, std::uint64_t index, std::string& source)
{
    // Nothing is checked between the steps because each takes null: an index out of range gives a
    // null entry, then a null entity, and finally -1 from readField.
    return readField(GetClientEntity(GetClientComposition(request, index)), paths::sourceClient, source);
}

int XmlUtils::GetClientOperationType(ClientsComposition* entry, KELOperationType& type)
{
    return readField(entry, paths::clientOperationType, type);
}

int XmlUtils::GetClientOperationType(ClientSetup* request, std::uint64_t index, KELOperationType& type)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientOperationType(entry, type); });
}

int XmlUtils::GetClientPassword(ClientsComposition* entry, std::string& password)
{
    // The Client overload does the reading for all three forms and accepts null, so an entry
    // without a client record ends in -1. The text is handed over as the message holds it, with no
    // decryption here.
    return GetClientPassword(recordAt<Client>(entry, paths::client), password);
}

int XmlUtils::GetClientPassword(ClientSetup* request, std::uint64_t index, std::string& password)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientPassword(entry, password); });
}

int XmlUtils::GetClientPassword(Client* client, std::string& password)
{
    return readField(client, paths::clientPassword, password);
}

int XmlUtils::GetClientNXDPort(ClientsComposition* entry, int& port)
{
    if (!entry)
        return -1;
    // An entry without a port thus gives 0 together with -1. The reset comes after the null test,
    // so a missing entry leaves the caller's port as it was, and a default set beforehand survives
    // only in that case.
    port = 0;
    return readField(entry, paths::nxdPort, port);
}

int XmlUtils::GetClientNXDPort(ClientSetup* request, std::uint64_t index, int& port)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientNXDPort(entry, port); });
}

int XmlUtils::GetClientOS(ClientSetup* request, std::uint64_t index, std::string& osType, std::string& osSubType)
{
    CNMessageBase* os = recordAt(GetClientComposition(request, index), paths::osInfo);
    if (!os)
        return -1;
    // The two paths use Holder, so once the osInfo record exists both texts are overwritten, with
    // an empty one for an absent field. A result of 0 says that the record is there, not that
    // either text is filled.
    readField(os, paths::osType, osType);
    readField(os, paths::osSubType, osSubType);
    return 0;
}

int XmlUtils::GetClientReleaseString(ClientSetup* request, std::uint64_t index, std::string& release)
{
    return readField(GetClientComposition(request, index), paths::releaseString, release);
}

int XmlUtils::GetClientStatus(ClientsComposition* entry, unsigned long& code, std::string& text)
{
    // Passing false means that `text` keeps its old content when the error has a code but no text;
    // GetResponseInfo clears it instead. Callers that reuse one string over several entries must
    // clear it between calls.
    return readStatus(recordAt(entry, paths::entryError), code, text, false);
}

int XmlUtils::GetClientStatus(ClientSetup* request, std::uint64_t index, unsigned long& code, std::string& text)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientStatus(entry, code, text); });
}

int XmlUtils::GetPushJobStatus(ClientsComposition* entry, unsigned long& code, std::string& text)
{
    // A push job's status is the entry's own error record, so changes to GetClientStatus show up
    // here as well.
    return GetClientStatus(entry, code, text);
}

int XmlUtils::GetPushJobStatus(ClientSetup* request, std::uint64_t index, unsigned long& code, std::string& text)
{
    return GetClientStatus(request, index, code, text);
}

int XmlUtils::GetApplianceClient(ClientsComposition* entry, bool& appliance)
{
    return readField(entry, paths::applianceClient, appliance);
}

bool XmlUtils::IsVirtualDiscoveredClient(ClientsComposition* entry)
{
    return isTrue(entry, paths::virtualDiscovered);
}

bool XmlUtils::IsVirtualDiscoveredClient(ClientSetup* request, std::uint64_t index)
{
    return IsVirtualDiscoveredClient(GetClientComposition(request, index));
}

int XmlUtils::GetUserCentricClient(ClientSetup* request, std::uint64_t index, unsigned long& clientId)
{
    return readField(GetClientComposition(request, index), paths::userCentricClientId, clientId);
}

int XmlUtils::GetReassociateLaptop(ClientSetup* request, std::uint64_t index, ClientEntity*& laptop)
{
    return pointerOut(recordAt<ClientEntity>(GetClientComposition(request, index), paths::userCentricClient), laptop);
}

int XmlUtils::GetLaptopBackupRole(ClientsComposition* entry, bool& laptop)
{
    // The role is asked first and the file system component second. Both paths are NonEmpty, so
    // `laptop` is only ever set to true: a role of false with a component flag of true gives true,
    // and two false flags give -1 with `laptop` unchanged.
    return readField(entry, paths::rolesLaptopBackup, laptop) == 0 ||
                   readField(entry, paths::fileSystemLaptopBackup, laptop) == 0
               ? 0
               : -1;
}

int XmlUtils::GetLaptopBackupRole(ClientSetup* request, std::uint64_t index, bool& laptop)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetLaptopBackupRole(entry, laptop); });
}

int XmlUtils::GetSharedInstallLocation(ClientsComposition* entry, SILType& type, std::string& path)
{
    if (readField(entry, paths::silType, type) != 0)
        return -1;
    // The type has been written by now, so a missing path returns -1 with `type` already changed.
    // Use the two outputs only when the result is 0.
    return readField(entry, paths::silPath, path);
}

int XmlUtils::GetFailoverHN(ClientsComposition* entry, std::string& instance, std::string& linkedClientName,
                            bool& active)
{
    CNMessageBase* failover = recordAt(entry, paths::failover);
    if (!failover)
        return -1;
    // Once the record exists the result is 0 whatever it contains. An absent linked client or
    // instance leaves the caller's text alone, while `active` is read through Holder and becomes
    // false when absent.
    readField(failover, paths::failoverLinkedClient, linkedClientName);
    readField(failover, paths::failoverInstance, instance);
    readField(failover, paths::failoverActive, active);
    return 0;
}

int XmlUtils::GetFailoverHN(ClientSetup* request, std::uint64_t index, std::string& instance,
                            std::string& linkedClientName, bool& active)
{
    return onEntry(request, index,
                   [&](ClientsComposition* entry) { return GetFailoverHN(entry, instance, linkedClientName, active); });
}

int XmlUtils::GetPMAssociated(ClientsComposition* entry, std::vector<std::string>& names)
{
    CNMessageList* nodes = listAt(entry, paths::physicalClients);
    if (!nodes || nodes->empty())
        return -1;
    for (CNMessageBase& node : *nodes) {
        std::string name;
        if (readField(&node, paths::nodeName, name) == 0)
            names.push_back(std::move(name));
    }
    // Names are appended and the test looks at the whole vector, so the caller should pass an
    // empty one; only then does -1 say that no node had a name.
    return names.empty() ? -1 : 0;
}

int XmlUtils::GetPMAssociated(ClientSetup* request, std::uint64_t index, std::vector<std::string>& names)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetPMAssociated(entry, names); });
}

int XmlUtils::GetClientGroup(ClientsComposition* entry, std::string& group)
{
    CNMessageList* groups = listAt(entry, paths::clientGroups);
    if (!groups || groups->empty())
        return -1;
    // Only the first group is reported, however many the entry belongs to.
    return readField(&(*groups)[0], paths::groupName, group);
}

int XmlUtils::GetClientGroup(ClientSetup* request, std::uint64_t index, std::string& group)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientGroup(entry, group); });
}

int XmlUtils::SetClientGroup(ClientsComposition* entry, const char* group)
{
    if (!entry || !group)
        return -1;
    NxEntities::ClientGroupEntity added;
    added.setXmlWriteFlag(true);
    writeField(&added, paths::groupName, group);
    // Stops at the clientInfo record, creating it if needed, because the path's last key names a
    // list and not a record; the list is fetched, and created when missing, in the next step.
    CNMessageBase* info = holderMade(entry, paths::clientGroups);
    // Adds to the groups already there and replaces none. GetClientGroup reads item 0, so it
    // returns the group added here only if the list was empty before.
    return info->getlistobject(paths::clientGroups.field, true)->push_back(added) ? 0 : -1;
}

int XmlUtils::GetClientSPVersion(ClientsComposition* entry, std::string& spVersion)
{
    return readField(entry, paths::spVersion, spVersion);
}

int XmlUtils::GetClientSPVersion(ClientSetup* request, std::uint64_t index, std::string& spVersion)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetClientSPVersion(entry, spVersion); });
}

int XmlUtils::GetClientSPFullVersion(ClientsComposition* entry, std::string& spVersion, int& spNumber,
                                     std::string& fullVersion, int& part1, int& part2, int& part3)
{
    CNMessageBase* patch = recordAt(entry, paths::patchInformation);
    if (!patch)
        return -1;
    // All six values are read through Holder paths, so none keeps a value from an earlier call
    // once the patch record exists. When it doesn't, the function has already returned and all six
    // are untouched.
    readField(patch, paths::patchSpVersion, spVersion);
    readField(patch, paths::patchSpNumber, spNumber);
    readField(patch, paths::patchFullVersion, fullVersion);
    readField(patch, paths::patchPart1, part1);
    readField(patch, paths::patchPart2, part2);
    readField(patch, paths::patchPart3, part3);
    return 0;
}

int XmlUtils::GetClientSPFullVersion(ClientSetup* request, std::uint64_t index, std::string& spVersion, int& spNumber,
                                     std::string& fullVersion, int& part1, int& part2, int& part3)
{
    return onEntry(request, index, [&](ClientsComposition* entry) {
        return GetClientSPFullVersion(entry, spVersion, spNumber, fullVersion, part1, part2, part3);
    });
}

int XmlUtils::GetPatchInformation(ClientsComposition* entry, PatchInformation*& patch)
{
    return pointerOut(recordAt<PatchInformation>(entry, paths::patchInformation), patch);
}

// ==== Components and packages ==========================================================

Components* XmlUtils::GetComponents(ClientsComposition* entry)
{
    return recordAt<Components>(entry, paths::components);
}

int XmlUtils::GetPackageList(ClientsComposition* entry, CNMessageList*& packages)
{
    return pointerOut(listAt(entry, paths::packages), packages);
}

int XmlUtils::GetPackageList(ClientSetup* request, std::uint64_t index, CNMessageList*& packages)
{
    return onEntry(request, index, [&](ClientsComposition* entry) { return GetPackageList(entry, packages); });
}

int XmlUtils::GetPackageList(ClientSetup* request, std::uint64_t index, std::vector<int>& ids)
{
    CNMessageList* packages = nullptr;
    if (GetPackageList(request, index, packages) != 0)
        return -1;
    for (CNMessageBase& package : *packages) {
        const int id = static_cast<int>(valueAt(&package, paths::packageId));
        // Packages without an id read as 0 and are left out, as are negative ids. The ids are
        // appended to what the vector holds, and the result is 0 even if none was added.
        if (id > 0)
            ids.push_back(id);
    }
    return 0;
}

bool XmlUtils::IsDBPackageSelected(ClientSetup* request, std::uint64_t index, bool includeId24)
{
    CNMessageList* packages = nullptr;
    // A missing entry or package list answers false, the same as a list without a database
    // package.
    if (GetPackageList(request, index, packages) != 0)
        return false;
    return std::any_of(packages->begin(), packages->end(), [&](CNMessageBase& package) {
        return isDatabasePackage(valueAt(&package, paths::packageId), includeId24);
    });
}

int XmlUtils::IsRestoreOnlyClient(ClientSetup* request, std::uint64_t index, bool& restoreOnly)
{
    // Set before the list is looked up, so that the output is defined even when the call returns
    // -1.
    restoreOnly = false;
    CNMessageList* packages = nullptr;
    if (GetPackageList(request, index, packages) != 0)
        return -1;
    // The empty test is needed because all_of is true for an empty list, which would make a client
    // without packages restore-only.
    restoreOnly = !packages->empty() && std::all_of(packages->begin(), packages->end(), [](CNMessageBase& package) {
        std::int64_t use = 1;
        // A package counts as restore-only only when its fullUse field is present and 0; an absent
        // field means full use. Two packages with 0 and 0 give true, while 0 and an absent field
        // give false.
        return readField(&package, paths::fullUse, use) == 0 && use == 0;
    });
    return 0;
}

int XmlUtils::GetStoragePolicy(Components* components, std::string& policy)
{
    return readField(components, paths::storagePolicyName, policy);
}

int XmlUtils::GetStoragePolicy(ClientsComposition* entry, std::string& policy)
{
    // GetComponents returns null for a null entry or one without components, and the overload
    // above turns that into -1, so the entry and index forms need no tests of their own.
    return GetStoragePolicy(GetComponents(entry), policy);
}

int XmlUtils::GetStoragePolicy(ClientSetup* request, std::uint64_t index, std::string& policy)
{
    return GetStoragePolicy(GetClientComposition(request, index), policy);
}

int XmlUtils::GetSubclientPolicy(Components* components, std::string& policy)
{
    return readField(components, paths::subclientPolicyName, policy);
}

int XmlUtils::GetSubclientPolicy(ClientsComposition* entry, std::string& policy)
{
    return GetSubclientPolicy(GetComponents(entry), policy);
}

int XmlUtils::GetSubclientPolicy(ClientSetup* request, std::uint64_t index, std::string& policy)
{
    return GetSubclientPolicy(GetClientComposition(request, index), policy);
}

int XmlUtils::SetStoragePolicy(ClientsComposition* entry, const char* policy)
{
    // The test for a null policy has to come before writeField, which builds a std::string from
    // the pointer. An empty policy name is accepted and written.
    return entry && policy ? writeField(entry, paths::entryStoragePolicyName, policy) : -1;
}

int XmlUtils::SetSubclientPolicy(ClientsComposition* entry, const char* policy)
{
    return entry && policy ? writeField(entry, paths::entrySubclientPolicyName, policy) : -1;
}

int XmlUtils::GetSubclientPlan(Components* components, int& planId, std::string& planName)
{
    CNMessageBase* plan = recordAt(components, paths::plan);
    if (!plan)
        return -1;
    // Both fields are read through Holder, so a plan without an id or name gives 0 and an empty
    // text. The result of 0 says only that a plan record exists.
    readField(plan, paths::planId, planId);
    readField(plan, paths::planName, planName);
    return 0;
}

int XmlUtils::GetSubclientPlan(ClientsComposition* entry, int& planId, std::string& planName)
{
    return GetSubclientPlan(GetComponents(entry), planId, planName);
}

int XmlUtils::GetHubnodeMetricsReportingFlag(Components* components, bool& reporting)
{
    return readField(components, paths::metricsReporting, reporting);
}

int XmlUtils::GetHubnodeSurveyURLs(Components* components, std::string& downloadSite, std::string& uploadSite)
{
    CNMessageBase* survey = recordAt(components, paths::survey);
    if (!survey)
        return -1;
    // Both reads are done before their results are joined. Written directly into the `||`, the
    // upload site would be skipped whenever the download site was found. One site is enough for 0,
    // and the absent one leaves the caller's text unchanged.
    const bool download = readField(survey, paths::downloadSite, downloadSite) == 0;
    const bool upload = readField(survey, paths::uploadSite, uploadSite) == 0;
    return download || upload ? 0 : -1;
}
