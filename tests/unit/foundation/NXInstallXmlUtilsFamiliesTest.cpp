// The typed accessors family by family, as tables: every field a reader
// covers comes back as stored (also after a round trip through XML), a
// missing record at any level or a missing field gives the not-found result
// with the output untouched, and a read changes nothing; an index at or
// beyond the client list addresses nothing; a write into a bare request
// creates exactly the missing levels, and into a full one changes only its
// own field.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <variant>

#include "tests/unit/foundation/XmlUtilsTestSupport.h"

using namespace xmlutilstest;
using App::Client;
using App::ClientInfo;
using NxEntities::ClientEntity;

namespace {

// ---- Readers of one field ----------------------------------------------------

struct Value {
    // Which alternative is held decides how store() writes it: a number goes through setint64, a
    // text through setstring. In the tables a bare 0 or 7 becomes the number and a quoted literal
    // the string, so a row picks the kind by the way it writes the value.
    std::variant<std::int64_t, std::string> stored;
    // Return code and the output as text, so that one table can hold readers of numbers, flags and
    // strings alike.
    Result expected;
};

// One reader with everything both reader tests need. The last key of path is the field and the
// keys before it are records; both tests compute path.size() - 1, so a path must hold at least one
// key.
struct ReadRow {
    const char* name;
    bool fromEntry;               // the path starts at the first client entry, else at the request
    std::vector<CNFieldKey> path; // child records, then the field
    // Takes the request even when the reader works on an entry, a Client or a Components record;
    // the row's lambda then finds that record itself. Its untouched text supplies the default
    // not-found output.
    Probe<ClientSetup*> read;
    std::vector<Value> values;
    std::optional<Result> notFound{};    // for a missing record or field, a null request; else {-1, untouched}
    // Applies just when all records of the path exist and the field alone is absent.
    // GetUserCentricClient, for example, gives {-1, untouched} while a record is missing, but {0,
    // "0"} once userCentricClient exists without a clientId.
    std::optional<Result> absentField{}; // only the field missing, when that differs
    // Takes precedence over notFound for a null request, a missing client list and an empty one.
    std::optional<Result> noEntry{};     // no client entry, when that differs from notFound
};

// Holds the characters that XML has to escape in an attribute, so a round trip that fails to
// escape or unescape one of them changes the text and fails the comparison.
const std::string kText = "a&b <c> \"d\"";
// For readers that treat a stored empty text as not found and leave the output alone: "" gives -1
// and the preset "untouched" stays.
const std::vector<Value> kNonEmptyText = {{"", {-1, "untouched"}}, {kText, {0, kText}}};
// Differs from kNonEmptyText in the output for an empty text: the reader has already copied ""
// into the output when it returns -1, so the preset is gone. A missing field still leaves the
// preset.
const std::vector<Value> kCopyNonEmptyText = {{"", {-1, ""}}, {kText, {0, kText}}};
// Here a stored empty text counts as found, which sets it apart from a missing field: rc 0 with ""
// against rc -1.
const std::vector<Value> kAnyText = {{"", {0, ""}}, {kText, {0, kText}}};
// 7 stands for a nonzero number other than 1: the reader has to turn it into true and not compare
// it with 1.
const std::vector<Value> kFlag = {{0, {0, "false"}}, {7, {0, "true"}}};
// A stored 0 is reported as not found, the same result as a missing field. A caller can't tell the
// two apart by the return code.
const std::vector<Value> kNonZeroFlag = {{0, {-1, "false"}}, {7, {0, "true"}}}; // read with the output preset false
// Zero has to come back with rc 0, which shows that presence and not the value decides, and -5
// shows that the sign survives.
const std::vector<Value> kNumber = {{0, {0, "0"}}, {4321, {0, "4321"}}, {-5, {0, "-5"}}};
// Ids: the low 32 bits, sign-extended into an unsigned long.
const std::vector<Value> kId = {
    {4321, {0, "4321"}}, {0x1FFFFFFFFLL, {0, "18446744073709551615"}}, {0x100000007LL, {0, "7"}}};
// What a getter without a return code gives for a missing field or a null request; it looks the
// same as a stored 0.
const Result kZero{0, "0"};

// Calls of a getter that returns the value itself.
template <class Fn>
Probe<ClientSetup*> value(Fn fn)
{
    // Such a getter has no return code, so rc is fixed at 0 and the returned value takes the place
    // of the output. Rows built with this set notFound to kZero, because the default of -1 could
    // never come back.
    return {[fn](ClientSetup* r) { return Result{0, show(fn(r))}; }, "0"};
}

// Calls of a predicate: rc 1 for true.
template <class Arg, class Fn>
Probe<Arg> predicate(Fn fn)
{
    // A predicate has no output, so the text stays empty and the answer is carried by rc alone.
    // False and not found are both {0, ""}, which is why the row using it sets notFound to that.
    return {[fn](Arg a) { return Result{fn(a) ? 1 : 0, ""}; }, ""};
}

// The App::Client of the first entry, null when there is none.
Client* clientOf(ClientSetup* r)
{
    // The false keeps the lookup from creating the record. These helpers run inside the readers
    // under test, so a record created here would show up as a change to the message and be blamed
    // on the reader.
    CNMessageBase* info =
        entryAt(r, 0) ? entryAt(r, 0)->getObjectAccessor(ClientsComposition::clientInfo, false) : nullptr;
    // A missing clientInfo ends the walk with null, and that null is handed on to the getter. The
    // rows for the App::Client forms thereby also check how those forms treat a null client.
    return info ? info->getObjectAccessor<Client>(ClientInfo::client, false) : nullptr;
}

// Gives the Components forms their argument: null when the entry or its components record is
// missing, so the missing-level test reaches those forms with a null pointer.
Components* componentsOf(ClientSetup* r)
{
    return entryAt(r, 0) ? entryAt(r, 0)->getObjectAccessor<Components>(ClientsComposition::components, false)
                         : nullptr;
}

// The table is built at the first call and shared by both reader tests; it is const, so neither
// test can alter what the other sees.
const std::vector<ReadRow>& readRows()
{
    using CS = ClientSetup;
    using CC = ClientsComposition;
    // A row that leaves out the last three members expects {-1, untouched} wherever something is
    // missing. Take GetUserID with the path user, userId: the value test creates user and stores
    // userId in it, while the missing-level test reads a request without user and then one with an
    // empty user.
    static const std::vector<ReadRow> rows = {
        // Request level.
        {"GetRequestFlags",
         false,
         {CS::requestFlags},
         value(XmlUtils::GetRequestFlags),
         {{0x81000, {0, "528384"}}, {1LL << 40, {0, "1099511627776"}}},
         kZero},
        {"GetRequestType", false, {CS::requestType}, value(XmlUtils::GetRequestType), {{10, {0, "10"}}}, kZero},
        {"GetJobId", false, {CS::jobId}, value(XmlUtils::GetJobId), {{1LL << 40, {0, "1099511627776"}}}, kZero},
        {"GetSubcriptionID", false, {CS::subscriptionId}, value(XmlUtils::GetSubcriptionID), {{12, {0, "12"}}}, kZero},
        {"GetOperationType",
         false,
         {CS::operationType},
         probe<KELOperationType>([](ClientSetup* r, auto& o) { return XmlUtils::GetOperationType(r, o); }),
         {{0, {0, "0"}}, {GET_CLIENT_CONFIG, {0, "2"}}}},
        {"GetlocaleID",
         false,
         {CS::localeId},
         probe<unsigned long>([](ClientSetup* r, auto& o) { return XmlUtils::GetlocaleID(r, o); }),
         kId},
        {"GetUserID",
         false,
         {CS::user, NxEntities::UserEntity::userId},
         probe<unsigned long>([](ClientSetup* r, auto& o) { return XmlUtils::GetUserID(r, o); }),
         kId},
        {"GetRemoteClient",
         false,
         {CS::remoteClient},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetRemoteClient(r, o); }),
         kFlag},
        {"GetXMLRequestID",
         false,
         {CS::xmlRequestId},
         probe<int>([](ClientSetup* r, auto& o) { return XmlUtils::GetXMLRequestID(r, o); }),
         kNumber},
        {"IsUserAuthenticationRequested",
         false,
         {CS::installOptions, InstallOptions::userAuthenticationRequested},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::IsUserAuthenticationRequested(r, o); }),
         kFlag},
        {"GetUpgradeMode",
         false,
         {CS::installOptions, InstallOptions::upgradeMode},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetUpgradeMode(r, o); }),
         kFlag},
        {"GetRestoreOnlyAgentsMode",
         false,
         {CS::installOptions, InstallOptions::restoreOnlyAgentsMode},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetRestoreOnlyAgentsMode(r, o); }),
         kFlag},
        {"GetRolesManagerProperties",
         false,
         {CS::installOptions, InstallOptions::rolesManagerProperties},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetRolesManagerProperties(r, o); }),
         kCopyNonEmptyText},
        {"GetiFirewallConfigBlock",
         false,
         {CS::installOptions, InstallOptions::firewallConfig, FirewallConfig::configBlock},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetiFirewallConfigBlock(r, o); }),
         kCopyNonEmptyText},
        {"GetHNHostName",
         false,
         {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::hostName},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetHNHostName(r, o); }),
         kNonEmptyText},
        {"GetHNClientName",
         false,
         {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::clientName},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetHNClientName(r, o); }),
         kNonEmptyText},
        {"GetHNGUID",
         false,
         {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::GUID},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetHNGUID(r, o); }),
         kCopyNonEmptyText},
        {"GetHNID",
         false,
         {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::orbisId},
         probe<int>([](ClientSetup* r, auto& o) { return XmlUtils::GetHNID(r, o); }),
         kNumber},
        {"GetHNType",
         false,
         {CS::hubnodeInfo, HubnodeInfo::hubnodeClient, ClientEntity::entityType},
         probe<int>([](ClientSetup* r, auto& o) { return XmlUtils::GetHNType(r, o); }),
         {{100, {0, "100"}}}},
        {"GetConnectionUrl",
         false,
         {CS::hubnodeInfo, HubnodeInfo::connectionUrl},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetConnectionUrl(r, o); }),
         kCopyNonEmptyText},
        {"GetiNetworkGateway",
         false,
         {CS::hubnodeInfo, HubnodeInfo::networkGateway},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetiNetworkGateway(r, o); }),
         kCopyNonEmptyText},

        // Request level, first client entry.
        {"GetNetworkProxyRole",
         true,
         {CC::roles, ClientRoles::networkProxy},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetNetworkProxyRole(r, o); }, false),
         kNonZeroFlag},
        {"GetActivateClientDetails",
         true,
         {CC::userActivation, UserActivationInfo::activationDetails},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetActivateClientDetails(r, o); }),
         kAnyText},
        {"GetCustomRolesProp",
         true,
         {CC::roles, ClientRoles::customRoles},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetCustomRolesProp(r, o); }),
         kNonEmptyText},
        {"GetVMInstanceID",
         true,
         {CC::clientInfo, ClientInfo::clientProps, App::ClientProps::vmInstanceId},
         probe<unsigned int>([](ClientSetup* r, auto& o) { return XmlUtils::GetVMInstanceID(r, o); }),
         {{3000000000LL, {0, "3000000000"}}}},

        // One client entry; the index forms (index 0) run the entry forms.
        {"GetClientID",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity, ClientEntity::clientId},
         probe<unsigned long>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientID(r, 0, o); }),
         kId},
        {"GetClientName",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity, ClientEntity::clientName},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientName(r, 0, o); }),
         kNonEmptyText},
        {"GetClientHostName",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity, ClientEntity::hostName},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientHostName(r, 0, o); }),
         kNonEmptyText},
        {"GetClientGUID",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity, ClientEntity::GUID},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientGUID(r, 0, o); }),
         kCopyNonEmptyText},
        {"GetClientGUID(App::Client)",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity, ClientEntity::GUID},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientGUID(clientOf(r), o); }),
         kCopyNonEmptyText},
        {"GetSourceClientForClient",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity, ClientEntity::sourceClient},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetSourceClientForClient(r, 0, o); }),
         kNonEmptyText},
        {"GetClientOperationType",
         true,
         {CC::clientOperationType},
         probe<KELOperationType>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientOperationType(r, 0, o); }),
         {{UNINSTALL_CLIENT, {0, "7"}}, {UPDATE_SP_VERSION, {0, "33"}}}},
        {"GetClientPassword",
         true,
         {CC::clientInfo, ClientInfo::client, Client::password},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientPassword(r, 0, o); }),
         kAnyText},
        {"GetClientPassword(App::Client)",
         true,
         {CC::clientInfo, ClientInfo::client, Client::password},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientPassword(clientOf(r), o); }),
         kAnyText},
        // The entry form writes 0 before it looks; the index form without an
        // entry writes nothing.
        {"GetClientNXDPort",
         true,
         {CC::clientInfo, ClientInfo::client, Client::nxdPort},
         probe<int>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientNXDPort(r, 0, o); }),
         {{8400, {0, "8400"}}},
         Result{-1, "0"},
         std::nullopt,
         Result{-1, "77"}},
        {"GetClientReleaseString",
         true,
         {CC::clientInfo, ClientInfo::client, Client::versionInfo, App::VersionInfo::release,
          NxEntities::ReleaseEntity::releaseString},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientReleaseString(r, 0, o); }),
         kNonEmptyText},
        {"GetApplianceClient",
         true,
         {CC::applianceClient},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetApplianceClient(entryAt(r, 0), o); }),
         kFlag},
        {"IsVirtualDiscoveredClient",
         true,
         {CC::clientInfo, ClientInfo::clientProps, App::ClientProps::virtualDiscovered},
         predicate<ClientSetup*>([](ClientSetup* r) { return XmlUtils::IsVirtualDiscoveredClient(r, 0); }),
         {{0, {0, ""}}, {2, {1, ""}}},
         Result{0, ""}},
        // The id is read without its own presence test.
        {"GetUserCentricClient",
         true,
         {CC::userActivation, UserActivationInfo::userCentricClient, ClientEntity::clientId},
         probe<unsigned long>([](ClientSetup* r, auto& o) { return XmlUtils::GetUserCentricClient(r, 0, o); }),
         kId,
         std::nullopt,
         kZero},
        {"GetLaptopBackupRole(roles)",
         true,
         {CC::roles, ClientRoles::laptopBackup},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetLaptopBackupRole(r, 0, o); }, false),
         kNonZeroFlag},
        {"GetLaptopBackupRole(fileSystem)",
         true,
         {CC::components, Components::fileSystem, FileSystem::laptopBackup},
         probe<bool>([](ClientSetup* r, auto& o) { return XmlUtils::GetLaptopBackupRole(r, 0, o); }, false),
         kNonZeroFlag},
        {"GetClientSPVersion",
         true,
         {CC::patchInformation, PatchInformation::spVersion},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetClientSPVersion(r, 0, o); }),
         kAnyText},

        // Components; the name of the storage policy is read without its own
        // presence test.
        {"GetStoragePolicy",
         true,
         {CC::components, Components::commonInfo, CommonInfo::storagePolicy, NxEntities::StoragePolicyEntity::name},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetStoragePolicy(r, 0, o); }),
         kAnyText,
         std::nullopt,
         Result{0, ""}},
        {"GetStoragePolicy(Components)",
         true,
         {CC::components, Components::commonInfo, CommonInfo::storagePolicy, NxEntities::StoragePolicyEntity::name},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetStoragePolicy(componentsOf(r), o); }),
         kAnyText,
         std::nullopt,
         Result{0, ""}},
        {"GetSubclientPolicy",
         true,
         {CC::components, Components::fileSystem, FileSystem::subclientPolicy, NxEntities::SubclientPolicyEntity::name},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetSubclientPolicy(r, 0, o); }),
         kAnyText},
        {"GetSubclientPolicy(Components)",
         true,
         {CC::components, Components::fileSystem, FileSystem::subclientPolicy, NxEntities::SubclientPolicyEntity::name},
         probe<std::string>([](ClientSetup* r, auto& o) { return XmlUtils::GetSubclientPolicy(componentsOf(r), o); }),
         kAnyText},
        {"GetHubnodeMetricsReportingFlag",
         true,
         {CC::components, Components::hubnodeSurvey, HubnodeSurveyInfo::metricsReporting},
         probe<bool>(
             [](ClientSetup* r, auto& o) { return XmlUtils::GetHubnodeMetricsReportingFlag(componentsOf(r), o); }),
         kFlag},
    };
    return rows;
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves only this function, so
// the calling test goes on and its own comparisons then fail as well.
void store(CNMessageBase& holder, CNFieldKey field, const Value& value)
{
    // get_if gives null when the variant holds a string, which selects the setstring branch;
    // std::get can't throw there because the variant has only these two alternatives.
    if (const auto* number = std::get_if<std::int64_t>(&value.stored))
        ASSERT_EQ(holder.setint64(field, *number), 0);
    else
        ASSERT_EQ(holder.setstring(field, std::get<std::string>(value.stored)), 0);
}

// A request, with one entry when the row starts at an entry, and the first
// `levels` records of the row's path.
CNMessageBase& build(ClientSetup& r, const ReadRow& row, std::size_t levels)
{
    // The cast gives both branches the same type, so start refers to the entry or the request
    // itself and whatever is built below it lands in r.
    CNMessageBase& start = row.fromEntry ? addEntry(r) : static_cast<CNMessageBase&>(r);
    // With levels 0 the key list is empty and the start itself comes back, as a one-key path such
    // as requestFlags needs: its field sits directly on the request. levels must not exceed the
    // length of the path.
    return make(start, {row.path.begin(), row.path.begin() + levels});
}

// Each value is read twice, from the message built in memory and from one parsed out of its XML,
// and both must give the same expected result.
TEST(XmlUtilsFamilies, ReadersGiveBackEveryValueTheyCover)
{
    for (const ReadRow& row : readRows()) {
        for (const Value& value : row.values) {
            // A new request for each value, so nothing stored for an earlier value or row can
            // satisfy a later read.
            ClientSetup r;
            // Creates all records but stores only into the last one. For GetHNHostName that makes
            // hubnodeInfo and hubnodeClient, then sets hostName on hubnodeClient.
            store(build(r, row, row.path.size() - 1), row.path.back(), value);
            // Has to be taken ahead of the read, since it is the reference for the check that
            // reading changes nothing. It also serves as the input of the round trip.
            const std::string before = toXml(r);
            EXPECT_EQ(row.read.call(&r), value.expected) << row.name << " on " << before;
            // The reader gets a pointer to a mutable request, so the type system doesn't prevent a
            // change; comparing the XML does the job.
            EXPECT_EQ(toXml(r), before) << row.name << " changed the message";

            // A separate message, so the second read can depend on nothing but what the XML
            // carried over. A stored 0x100000007, for instance, must still be read as 7.
            ClientSetup received;
            parse(received, before);
            EXPECT_EQ(row.read.call(&received), value.expected) << row.name << " after XML: " << before;
        }
    }
}

// Cuts the path off at each depth in turn, then takes away the entry, the client list and the
// request itself.
TEST(XmlUtilsFamilies, ReadersFindNothingWhereALevelIsMissingAndCreateNothing)
{
    for (const ReadRow& row : readRows()) {
        // Uses the row's own result if it has one, else -1 with the preset text of its probe.
        const Result notFound = row.notFound.value_or(Result{-1, row.read.untouched});
        const std::size_t records = row.path.size() - 1;
        // The bound is inclusive: the last turn builds all records and leaves out only the field.
        // GetClientReleaseString has five keys, so records is 4 and five messages are read, from a
        // bare entry to a release record without its releaseString.
        for (std::size_t levels = 0; levels <= records; ++levels) {
            ClientSetup r;
            build(r, row, levels);
            const std::string before = toXml(r);
            // absentField counts only in the last turn. For GetStoragePolicy, turns 0 to 2 expect
            // {-1, untouched}, and turn 3, where storagePolicy exists without a name, expects {0,
            // ""}.
            const Result expected = levels == records && row.absentField ? *row.absentField : notFound;
            EXPECT_EQ(row.read.call(&r), expected) << row.name << " on " << before;
            EXPECT_EQ(toXml(r), before) << row.name << " created a record on " << before;
        }
        // For readers of an entry, a null request means no entry, so noEntry goes first.
        // GetClientNXDPort shows the difference: {-1, "77"} here, but {-1, "0"} when the entry
        // exists and the port doesn't. For request-level rows noEntry is unset and notFound
        // applies.
        EXPECT_EQ(row.read.call(nullptr), row.noEntry.value_or(notFound)) << row.name << " on a null request";
        // Request-level readers have no entry to take away, and their missing levels have been
        // covered by the loop above.
        if (!row.fromEntry)
            continue;
        // No entry: no client list, or a present but empty one.
        ClientSetup bare;
        EXPECT_EQ(row.read.call(&bare), row.noEntry.value_or(notFound)) << row.name << " without a client list";
        // Creates the list without adding an element. A reader that tests only whether the list is
        // present, and not its size, would pass the check before this and fail the one after it.
        bare.getlistobject(ClientSetup::clients, true);
        EXPECT_EQ(row.read.call(&bare), row.noEntry.value_or(notFound)) << row.name << " with an empty client list";
    }
}

// ---- Records handed out as pointers into the message ------------------------------

TEST(XmlUtilsFamilies, RecordGettersPointIntoTheMessageAndCreateNothing)
{
    using CC = ClientsComposition;
    // The getters hand out different record types, some as a return value and some through a
    // reference argument, so each is wrapped to give a plain const void* with null for not found.
    struct Row {
        const char* name;
        bool fromEntry;
        // Unlike in ReadRow, there is no field at the end; the whole path is built for the found
        // case and any shorter part of it is a missing level.
        std::vector<CNFieldKey> path; // records, the last one handed out
        std::function<const void*(ClientSetup*)> get;
    } rows[] = {
        {"GetClientAuthentication",
         false,
         {ClientSetup::clientAuthentication},
         [](ClientSetup* r) { return XmlUtils::GetClientAuthentication(r); }},
        {"GetClientEntity",
         true,
         {CC::clientInfo, ClientInfo::client, Client::clientEntity},
         [](ClientSetup* r) { return XmlUtils::GetClientEntity(entryAt(r, 0)); }},
        {"GetComponents",
         true,
         {CC::components},
         [](ClientSetup* r) { return XmlUtils::GetComponents(entryAt(r, 0)); }},
        {"GetPatchInformation",
         true,
         {CC::patchInformation},
         [](ClientSetup* r) -> const void* {
             // Starts as null and is passed on only with rc 0, so a failure reads as null whatever
             // the call left in the pointer, while success without a record is null too and fails
             // the found case.
             PatchInformation* patch = nullptr;
             return XmlUtils::GetPatchInformation(entryAt(r, 0), patch) == 0 ? patch : nullptr;
         }},
        {"GetReassociateLaptop",
         true,
         {CC::userActivation, UserActivationInfo::userCentricClient},
         [](ClientSetup* r) -> const void* {
             // Same conversion as for the patch record: return code and pointer become one value,
             // which is null unless both report success.
             ClientEntity* laptop = nullptr;
             return XmlUtils::GetReassociateLaptop(r, 0, laptop) == 0 ? laptop : nullptr;
         }},
    };
    for (const Row& row : rows) {
        ClientSetup full;
        CNMessageBase& start = row.fromEntry ? addEntry(full) : static_cast<CNMessageBase&>(full);
        // make returns the last record of the path, so this is the address of the record inside
        // full. Comparing addresses shows that the getter hands out that very record; a copy with
        // equal content would fail.
        const CNMessageBase* record = &make(start, row.path);
        EXPECT_EQ(row.get(&full), record) << row.name;
        // The bound is exclusive here because the complete path is the found case checked above.
        // For GetClientEntity it tries 0, 1 and 2 levels, and in each case clientEntity itself is
        // missing.
        for (std::size_t levels = 0; levels < row.path.size(); ++levels) {
            ClientSetup r;
            CNMessageBase& from = row.fromEntry ? addEntry(r) : static_cast<CNMessageBase&>(r);
            make(from, {row.path.begin(), row.path.begin() + levels});
            const std::string before = toXml(r);
            EXPECT_EQ(row.get(&r), nullptr) << row.name << " on " << before;
            // A getter that created the record on demand would leave an additional element in the
            // XML even if it returned null.
            EXPECT_EQ(toXml(r), before) << row.name;
        }
        EXPECT_EQ(row.get(nullptr), nullptr) << row.name;
    }
}

// ---- Index forms -------------------------------------------------------------------

struct IndexRow {
    const char* name;
    // Runs the call with presets of its own and folds the return code and all outputs into one
    // Result, so that forms with one output and with six can be compared in the same way.
    std::function<Result(ClientSetup*, std::uint64_t)> call;
    Result notAddressed; // the result where the index addresses nothing
};

// `untouched`: what the call shows when it wrote nothing (for calls that
// show several outputs).
template <class Out, class Fn>
IndexRow at(const char* name, Fn fn, std::string untouched = show(preset<Out>()))
{
    // The generic lambda passed as fn takes its output type from Out, which is why each row names
    // that type explicitly.
    return {name,
            [fn](ClientSetup* r, std::uint64_t i) {
                // Preset anew for each call, so a value left from an earlier index can't pass for
                // the answer at this one.
                Out out = preset<Out>();
                long long rc = fn(r, i, out);
                return Result{rc, show(out)};
            },
            Result{-1, untouched}};
}

// False is also the result for an index that addresses nothing. The predicate is therefore told
// apart from one that is constantly false by the test's demand for differing answers among the
// three entries.
IndexRow predicateAt(const char* name, bool (*test)(ClientSetup*, std::uint64_t))
{
    return {name, [test](ClientSetup* r, std::uint64_t i) { return Result{test(r, i) ? 1 : 0, ""}; }, Result{0, ""}};
}

// The error code and text of an entry.
IndexRow statusAt(const char* name, int (*status)(ClientSetup*, std::uint64_t, unsigned long&, std::string&))
{
    // The table shows one text per call, so the code is appended to the text after a bar. With
    // nothing written this gives "untouched|77", which has to be passed in because the default
    // would lack the second part.
    return at<std::string>(
        name,
        [status](ClientSetup* r, std::uint64_t i, std::string& text) {
            // A preset the test can recognize: if it is still 77 afterwards, the call did not
            // write the code.
            unsigned long code = 77;
            int rc = status(r, i, code, text);
            // Appended after failures too, so a call that returns -1 but has already changed the
            // code or the text is caught.
            text += "|" + show(code);
            return rc;
        },
        "untouched|77");
}

// Shows the record by content and not by address, because the test compares a record in the
// three-entry message with its counterpart in another message, where the pointers necessarily
// differ.
std::string shownOrUntouched(const CNMessageBase* record, int rc)
{
    return rc == 0 && record ? toXml(*record) : "untouched";
}

// Covers the forms that take a client index; the expected values are not listed here, since the
// test derives them by running the same call on a message holding just that entry.
const std::vector<IndexRow>& indexRows()
{
    using S = std::string;
    using R = ClientSetup*;
    using I = std::uint64_t;
    static const std::vector<IndexRow> rows = {
        at<unsigned long>("GetClientID", [](R r, I i, auto& o) { return XmlUtils::GetClientID(r, i, o); }),
        at<S>("GetClientName", [](R r, I i, auto& o) { return XmlUtils::GetClientName(r, i, o); }),
        at<S>("GetClientHostName", [](R r, I i, auto& o) { return XmlUtils::GetClientHostName(r, i, o); }),
        at<S>("GetClientGUID", [](R r, I i, auto& o) { return XmlUtils::GetClientGUID(r, i, o); }),
        at<S>("GetSourceClientForClient", [](R r, I i, auto& o) { return XmlUtils::GetSourceClientForClient(r, i, o); }),
        at<KELOperationType>("GetClientOperationType",
                             [](R r, I i, auto& o) { return XmlUtils::GetClientOperationType(r, i, o); }),
        at<S>("GetClientPassword", [](R r, I i, auto& o) { return XmlUtils::GetClientPassword(r, i, o); }),
        at<int>("GetClientNXDPort", [](R r, I i, auto& o) { return XmlUtils::GetClientNXDPort(r, i, o); }),
        at<S>("GetClientOS",
              [](R r, I i, S& o) {
                  // The second output needs its own preset and its own place in the shown text;
                  // otherwise a write to it on the failing path would go unnoticed.
                  S subType = "untouched";
                  int rc = XmlUtils::GetClientOS(r, i, o, subType);
                  o += "|" + subType;
                  return rc;
              },
              "untouched|untouched"),
        at<S>("GetClientReleaseString", [](R r, I i, auto& o) { return XmlUtils::GetClientReleaseString(r, i, o); }),
        statusAt("GetClientStatus", XmlUtils::GetClientStatus),
        statusAt("GetPushJobStatus", XmlUtils::GetPushJobStatus),
        predicateAt("IsVirtualDiscoveredClient", XmlUtils::IsVirtualDiscoveredClient),
        at<unsigned long>("GetUserCentricClient", [](R r, I i, auto& o) { return XmlUtils::GetUserCentricClient(r, i, o); }),
        at<S>("GetReassociateLaptop",
              [](R r, I i, S& o) {
                  // The pointer is turned into XML on success; on failure o is set to "untouched",
                  // which equals its preset and so matches the default of at().
                  ClientEntity* laptop = nullptr;
                  int rc = XmlUtils::GetReassociateLaptop(r, i, laptop);
                  o = shownOrUntouched(laptop, rc);
                  return rc;
              }),
        at<bool>("GetLaptopBackupRole", [](R r, I i, auto& o) { return XmlUtils::GetLaptopBackupRole(r, i, o); }),
        at<S>("GetFailoverHN",
              [](R r, I i, S& o) {
                  S linked = "untouched";
                  // Preset to true so that a false written for an unaddressed entry becomes
                  // visible; a preset of false would hide it.
                  bool active = true;
                  int rc = XmlUtils::GetFailoverHN(r, i, o, linked, active);
                  o += "|" + linked + "|" + show(active);
                  return rc;
              },
              "untouched|untouched|true"),
        at<S>("GetPMAssociated",
              [](R r, I i, S& o) {
                  // The list replaces the preset only on rc 0. Otherwise o stays as it was and the
                  // result matches the default not-addressed text.
                  std::vector<S> names;
                  int rc = XmlUtils::GetPMAssociated(r, i, names);
                  o = rc == 0 ? show(names) : o;
                  return rc;
              }),
        at<S>("GetClientGroup", [](R r, I i, auto& o) { return XmlUtils::GetClientGroup(r, i, o); }),
        at<S>("GetClientSPVersion", [](R r, I i, auto& o) { return XmlUtils::GetClientSPVersion(r, i, o); }),
        at<S>("GetClientSPFullVersion",
              [](R r, I i, S& o) {
                  S full = "untouched";
                  // All four numbers start at 77, and the shown text joins them in a fixed order
                  // after the two strings. The not-addressed text below must keep the same order
                  // and the same number of parts.
                  int n = 77, p1 = 77, p2 = 77, p3 = 77;
                  int rc = XmlUtils::GetClientSPFullVersion(r, i, o, n, full, p1, p2, p3);
                  o += "|" + full + "|" + show(n) + "|" + show(p1) + "|" + show(p2) + "|" + show(p3);
                  return rc;
              },
              "untouched|untouched|77|77|77|77"),
        at<S>("GetPackageList(list)",
              [](R r, I i, S& o) {
                  // Rc 0 with a null list is shown as "null" and so stays distinct from a failure.
                  // Reading element 0 needs a list that isn't empty, which holds for the filled
                  // entries of threeEntries().
                  CNMessageList* packages = nullptr;
                  int rc = XmlUtils::GetPackageList(r, i, packages);
                  if (rc == 0)
                      o = packages ? std::to_string(packages->size()) + " packages, first " + toXml((*packages)[0])
                                   : "null";
                  return rc;
              }),
        at<S>("GetPackageList(ids)",
              [](R r, I i, S& o) {
                  // Starts with an element already in it; on success the whole list is shown,
                  // including anything the call kept, and on failure o keeps its preset.
                  std::vector<int> ids{-9};
                  int rc = XmlUtils::GetPackageList(r, i, ids);
                  o = rc == 0 ? show(ids) : o;
                  return rc;
              }),
        predicateAt("IsDBPackageSelected", [](R r, I i) { return XmlUtils::IsDBPackageSelected(r, i, true); }),
        // Writes false before it looks.
        {"IsRestoreOnlyClient",
         [](R r, I i) {
             // Preset to true because the call is expected to write false even when it finds no
             // entry. The row is built without at() since its not-addressed output is "false" and
             // not the preset.
             bool restoreOnly = true;
             int rc = XmlUtils::IsRestoreOnlyClient(r, i, restoreOnly);
             return Result{rc, show(restoreOnly)};
         },
         Result{-1, "false"}},
        at<S>("GetStoragePolicy", [](R r, I i, auto& o) { return XmlUtils::GetStoragePolicy(r, i, o); }),
        at<S>("GetSubclientPolicy", [](R r, I i, auto& o) { return XmlUtils::GetSubclientPolicy(r, i, o); }),
    };
    return rows;
}

// Three entries that differ in every field the index forms read.
ClientSetup threeEntries()
{
    // The entries have to differ in what the calls return, not just in what is stored:
    // IndexFormsReadTheEntryAtTheirIndexAndNothingBeyond fails if a call gives the same answer for
    // all three. The changes after the fill see to that where the fill isn't enough.
    ClientSetup r;
    CNMessageList& clients = *r.getlistobject(ClientSetup::clients, true);
    for (int seed : {10, 20, 30})
        msgtest::fillEveryField(clients.append(), seed);
    // Looks up without creating and dereferences the result at once, so it works only after the
    // fill has given each entry its components and packages.
    auto packagesOf = [&](std::size_t i) -> CNMessageList& {
        return *clients[i]
                    .getObjectAccessor(ClientsComposition::components, false)
                    ->getlistobject(Components::packages, false);
    };
    // Integers as filled differ only above their low 32 bits.
    for (std::size_t i = 0; i < 3; ++i) {
        // Gives the operation types 7, 8 and 9, and the ports below become 8400, 8401 and 8402.
        // Without this, readers that keep only the low 32 bits would return the same number for
        // each entry.
        clients[i].setint64(ClientsComposition::clientOperationType, UNINSTALL_CLIENT + int(i));
        clients[i]
            .getObjectAccessor(ClientsComposition::clientInfo, false)
            ->getObjectAccessor(ClientInfo::client, false)
            ->setint64(Client::nxdPort, 8400 + int(i));
    }
    // Sets entry 1 apart by the id of its second package, so the id list read from it differs from
    // those of the other two entries.
    packagesOf(1)[1].setint64(PackageInformation::packageId, 805);
    // The role has to be cleared in both places, here and in fileSystem below, because
    // GetLaptopBackupRole gives true when either holds a nonzero value. Clearing just one would
    // leave entry 1 answering like the others.
    clients[1].getObjectAccessor(ClientsComposition::roles, false)->setint64(ClientRoles::laptopBackup, 0);
    clients[1]
        .getObjectAccessor(ClientsComposition::components, false)
        ->getObjectAccessor(Components::fileSystem, false)
        ->setint64(FileSystem::laptopBackup, 0);
    // Cleared in each package of the entry, so no single package can still carry the value and
    // entry 2 as a whole differs from the others in it.
    for (CNMessageBase& package : packagesOf(2))
        package.setint64(PackageInformation::fullUse, 0);
    // A predicate has only two answers, so one entry must be turned to false by hand; with this,
    // entry 0 answers false to IsVirtualDiscoveredClient.
    clients[0]
        .getObjectAccessor(ClientsComposition::clientInfo, false)
        ->getObjectAccessor(ClientInfo::clientProps, false)
        ->setint64(App::ClientProps::virtualDiscovered, 0);
    return r;
}

// Three checks for each form: the right entry is read, the entries really can be told apart, and
// indexes without an entry give the row's fixed result.
TEST(XmlUtilsFamilies, IndexFormsReadTheEntryAtTheirIndexAndNothingBeyond)
{
    ClientSetup r = threeEntries();
    for (const IndexRow& row : indexRows()) {
        // Collects the distinct answers over the three entries, return code and shown text joined,
        // so that a difference in either one counts.
        std::set<std::string> seen;
        for (std::size_t i = 0; i < 3; ++i) {
            // The same answer as for that entry alone at position 0.
            ClientSetup alone;
            // The expected answer comes from the call itself at index 0 of a one-entry message. A
            // form that ignored its index would give entry 0's answer for entries 1 and 2 and fail
            // to match.
            alone.getlistobject(ClientSetup::clients, true)->push_back(*entryAt(&r, i));
            const Result result = row.call(&r, i);
            EXPECT_EQ(result, row.call(&alone, 0)) << row.name << " at " << i;
            seen.insert(std::to_string(result.rc) + result.shown);
        }
        // Guards the comparison above: if the three entries gave equal answers, reading the wrong
        // one would go unnoticed. A new form whose fields don't differ yet needs a change in
        // threeEntries().
        EXPECT_GT(seen.size(), 1u) << row.name << " gives the same for every entry";

        const std::string before = toXml(r);
        // 3 is the first index past the end and catches a bound that is off by one. The largest
        // 64-bit value turns into -1 when it is narrowed or taken as signed, so it catches a bound
        // check done after such a conversion.
        for (std::uint64_t beyond : {std::uint64_t(3), std::uint64_t(4), std::numeric_limits<std::uint64_t>::max()})
            EXPECT_EQ(row.call(&r, beyond), row.notAddressed) << row.name << " at " << beyond;
        EXPECT_EQ(toXml(r), before) << row.name;

        ClientSetup bare;
        EXPECT_EQ(row.call(&bare, 0), row.notAddressed) << row.name << " without a client list";
        // An empty list makes index 0 the first one past the end, a case that a test for the
        // list's presence alone would let through.
        bare.getlistobject(ClientSetup::clients, true);
        EXPECT_EQ(row.call(&bare, 0), row.notAddressed) << row.name << " with an empty client list";
        EXPECT_EQ(row.call(nullptr, 0), row.notAddressed) << row.name << " on a null request";
    }
}

// Compares addresses, so the function has to return the entry inside the message and not an equal
// copy. The typed index forms are tested above by content only.
TEST(XmlUtilsFamilies, GetClientCompositionAddressesEntriesByPosition)
{
    ClientSetup r = threeEntries();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(XmlUtils::GetClientComposition(&r, i), entryAt(&r, i));
    EXPECT_EQ(XmlUtils::GetClientComposition(&r, 3), nullptr);
    EXPECT_EQ(XmlUtils::GetClientComposition(&r, std::numeric_limits<std::uint64_t>::max()), nullptr);
    EXPECT_EQ(XmlUtils::GetClientComposition(nullptr, 0), nullptr);
    ClientSetup bare;
    EXPECT_EQ(XmlUtils::GetClientComposition(&bare, 0), nullptr);
    // Looking up an entry must leave the client list absent; a lookup that created an empty list
    // would still return null but would change the message.
    EXPECT_FALSE(bare.isSet(ClientSetup::clients));
}

// ---- Writers -------------------------------------------------------------------------

struct WriteRow {
    const char* name;
    bool toEntry; // writes into the first entry
    // Gets the request in all rows; rows for writers of an entry pick out the first entry inside
    // the lambda. The tests expect 0 for success.
    std::function<int(ClientSetup*)> write;
    std::string intoBare;                     // the request after writing into a bare one
    // Runs on a completely filled request, and the result must equal what the writer produced. It
    // therefore has to name each field the writer touches, and no other.
    std::function<void(ClientSetup&)> expect; // the same change made by hand
};

// Dereferences the first entry unchecked when ofEntry is set, so the request must already hold
// one. It goes through make, which creates missing records, so it suits the hand-made change but
// not a check that nothing is created.
CNMessageBase& recordOf(ClientSetup& r, bool ofEntry, const std::vector<CNFieldKey>& path)
{
    return make(ofEntry ? static_cast<CNMessageBase&>(*entryAt(&r, 0)) : r, path);
}

const std::vector<WriteRow>& writeRows()
{
    using CC = ClientsComposition;
    static const std::vector<WriteRow> rows = {
        // The flags are kept as a 32-bit value.
        {"UpdateRequestFlags", false, [](ClientSetup* r) { return XmlUtils::UpdateRequestFlags(r, 0x200000); },
         "<NXInstallManager_ClientSetup requestFlags=\"2097152\"/>",
         [](ClientSetup& r) {
             // The cast drops everything above the low 32 bits before the bit is added. A stored
             // 0x100000001 becomes 1 and then 0x200001, which is 2097153; a plain 64-bit OR would
             // keep the high part and differ from the writer.
             r.setint64(ClientSetup::requestFlags,
                        static_cast<std::int32_t>(r.getint64(ClientSetup::requestFlags)) | 0x200000);
         }},
        {"SetUserAccountToLogin", false,
         [](ClientSetup* r) { return XmlUtils::SetUserAccountToLogin(r, "joe", "stored-form"); },
         "<NXInstallManager_ClientSetup><clientAuthentication><userAccount userName=\"joe\" "
         "password=\"stored-form\"/></clientAuthentication></NXInstallManager_ClientSetup>",
         [](ClientSetup& r) {
             CNMessageBase& account =
                 recordOf(r, false, {ClientSetup::clientAuthentication, ClientAuthentication::userAccount});
             account.setstring(Common::UserPassword::userName, "joe");
             // The password field takes a bstring through its own setter, unlike the user name,
             // which is set as a plain string.
             bstring password;
             password = "stored-form";
             account.setpstringobject(Common::UserPassword::password, password);
         }},
        {"SetFirewallInstall", false,
         [](ClientSetup* r) { return XmlUtils::SetFirewallInstall(r, "proxy", "", 8403, "blob"); },
         "<NXInstallManager_ClientSetup><installOptions><firewallConfig proxyClientName=\"proxy\" "
         "proxyHostName=\"\" proxyPort=\"8403\" configBlock=\"blob\"/></installOptions>"
         "</NXInstallManager_ClientSetup>",
         [](ClientSetup& r) {
             CNMessageBase& fw = recordOf(r, false, {ClientSetup::installOptions, InstallOptions::firewallConfig});
             fw.setstring(FirewallConfig::proxyClientName, "proxy");
             // An empty text is still written and appears as proxyHostName="" in the expected XML.
             // Only null texts are refused, as WritersRefuseNullArgumentsAndChangeNothing shows.
             fw.setstring(FirewallConfig::proxyHostName, "");
             fw.setint64(FirewallConfig::proxyPort, 8403);
             fw.setstring(FirewallConfig::configBlock, "blob");
         }},
        {"SetClientGroup", true, [](ClientSetup* r) { return XmlUtils::SetClientGroup(entryAt(r, 0), "g1"); },
         "<NXInstallManager_ClientSetup><clients><clientInfo><clientGroups name=\"g1\"/></clientInfo></clients>"
         "</NXInstallManager_ClientSetup>",
         [](ClientSetup& r) {
             // Adds a group at the end of the list and doesn't replace one, so on a filled entry
             // the groups already there must survive beside the new one.
             recordOf(r, true, {CC::clientInfo})
                 .getlistobject(ClientInfo::clientGroups, true)
                 ->append()
                 .setstring(NxEntities::ClientGroupEntity::name, "g1");
         }},
        {"SetStoragePolicy", true, [](ClientSetup* r) { return XmlUtils::SetStoragePolicy(entryAt(r, 0), "sp"); },
         "<NXInstallManager_ClientSetup><clients><components><commonInfo><storagePolicy name=\"sp\"/></commonInfo>"
         "</components></clients></NXInstallManager_ClientSetup>",
         [](ClientSetup& r) {
             // Only the name is set; the other fields of a storagePolicy record that already
             // exists have to keep their values.
             recordOf(r, true, {CC::components, Components::commonInfo, CommonInfo::storagePolicy})
                 .setstring(NxEntities::StoragePolicyEntity::name, "sp");
         }},
        {"SetSubclientPolicy", true, [](ClientSetup* r) { return XmlUtils::SetSubclientPolicy(entryAt(r, 0), "scp"); },
         "<NXInstallManager_ClientSetup><clients><components><fileSystem><subclientPolicy name=\"scp\"/>"
         "</fileSystem></components></clients></NXInstallManager_ClientSetup>",
         [](ClientSetup& r) {
             recordOf(r, true, {CC::components, Components::fileSystem, FileSystem::subclientPolicy})
                 .setstring(NxEntities::SubclientPolicyEntity::name, "scp");
         }},
        // Clears codes where they are, creates nothing.
        {"ClearKELError", false, [](ClientSetup* r) { return XmlUtils::ClearKELError(r); },
         "<NXInstallManager_ClientSetup/>",
         [](ClientSetup& r) {
             // Covers the request's own error and that of the first entry, though the row isn't
             // marked toEntry, because the writer takes the whole request. Just errorCode changes;
             // the other fields of both error records must stay.
             recordOf(r, false, {ClientSetup::error}).setint64(KELError::errorCode, 0);
             recordOf(r, true, {CC::error}).setint64(KELError::errorCode, 0);
         }},
    };
    return rows;
}

// Compares the complete XML, so a record created without need shows up as an additional element
// and fails just as a missing one does.
TEST(XmlUtilsFamilies, WritersCreateExactlyTheMissingLevels)
{
    for (const WriteRow& row : writeRows()) {
        ClientSetup bare;
        // Writers of an entry get entryAt(r, 0), which would be null without this, and they refuse
        // null. The entry is added empty, so everything inside it has to come from the writer.
        if (row.toEntry)
            addEntry(bare);
        EXPECT_EQ(row.write(&bare), 0) << row.name;
        EXPECT_EQ(toXml(bare), row.intoBare) << row.name;
    }
}

TEST(XmlUtilsFamilies, WritersKeepEveryOtherField)
{
    for (const WriteRow& row : writeRows()) {
        ClientSetup written;
        msgtest::fillEveryField(written, 1);
        // Copied before the write, so both messages start out equal and can differ afterwards only
        // by what the writer and the hand-made change did.
        ClientSetup expected(written);
        EXPECT_EQ(row.write(&written), 0) << row.name;
        row.expect(expected);
        // Compares the whole messages, so a field lost or altered anywhere fails, even one far
        // from the field written.
        EXPECT_TRUE(msgtest::sameContent(written, expected)) << row.name;
    }
}

TEST(XmlUtilsFamilies, WritersRefuseNullArgumentsAndChangeNothing)
{
    ClientSetup r;
    addEntry(r);
    ClientsComposition* entry = entryAt(&r, 0);
    // Must stand before the table below: the writers run while that array is being initialized, so
    // a later snapshot would already contain their changes.
    const std::string before = toXml(r);
    // Each entry holds the return code of a call already made. Calls with a valid target and a
    // null text are the ones that could alter r, and all of them work on the same request, so one
    // comparison at the end covers them together.
    const std::pair<const char*, int> calls[] = {
        {"UpdateRequestFlags(null)", XmlUtils::UpdateRequestFlags(nullptr, 1)},
        {"SetUserAccountToLogin(null)", XmlUtils::SetUserAccountToLogin(nullptr, "joe", "pw")},
        {"SetUserAccountToLogin(no name)", XmlUtils::SetUserAccountToLogin(&r, nullptr, "pw")},
        {"SetFirewallInstall(null)", XmlUtils::SetFirewallInstall(nullptr, "a", "b", 1, "c")},
        {"SetFirewallInstall(no text)", XmlUtils::SetFirewallInstall(&r, nullptr, nullptr, 8403, nullptr)},
        {"SetClientGroup(null)", XmlUtils::SetClientGroup(nullptr, "g")},
        {"SetClientGroup(no name)", XmlUtils::SetClientGroup(entry, nullptr)},
        {"SetStoragePolicy(null)", XmlUtils::SetStoragePolicy(nullptr, "sp")},
        {"SetStoragePolicy(no name)", XmlUtils::SetStoragePolicy(entry, nullptr)},
        {"SetSubclientPolicy(null)", XmlUtils::SetSubclientPolicy(nullptr, "scp")},
        {"SetSubclientPolicy(no name)", XmlUtils::SetSubclientPolicy(entry, nullptr)},
        {"ClearKELError(null)", XmlUtils::ClearKELError(nullptr)},
    };
    for (const auto& [name, rc] : calls)
        EXPECT_EQ(rc, -1) << name;
    // Also catches a writer that creates the records on its way to the field and only then notices
    // the null text.
    EXPECT_EQ(toXml(r), before);
}

// ---- Request-flag predicates ------------------------------------------------------------

TEST(XmlUtilsFamilies, FlagPredicatesTestTheirOwnBit)
{
    // Each predicate is paired with the one bit it may react to; the loop tries it with no flags,
    // a null request, its own bit alone and all the others.
    const struct {
        const char* name;
        bool (*test)(ClientSetup*);
        std::int64_t bit;
    } rows[] = {
        {"IsBuiltinCertUsed", XmlUtils::IsBuiltinCertUsed, REQUEST_FLAG_BUILTIN_CERT},
        {"IsClientInstallRequest", XmlUtils::IsClientInstallRequest, REQUEST_FLAG_CLIENT_INSTALL},
        {"IsAsyncRequest", XmlUtils::IsAsyncRequest, REQUEST_FLAG_ASYNC},
        {"IsAutoRegisteredClient", XmlUtils::IsAutoRegisteredClient, REQUEST_FLAG_AUTO_REGISTERED_CLIENT},
    };
    for (const auto& row : rows) {
        ClientSetup r;
        EXPECT_FALSE(row.test(&r)) << row.name << " without flags";
        EXPECT_FALSE(row.test(nullptr)) << row.name;
        // Only the predicate's own bit is set, so it can't depend on a second flag being present.
        r.setint64(ClientSetup::requestFlags, row.bit);
        EXPECT_TRUE(row.test(&r)) << row.name;
        // All bits below bit 31 except its own. This fails a predicate that merely tests for
        // nonzero flags or uses too wide a mask, both of which would pass the check before. With a
        // bit of 4, for example, the value would be 0x7FFFFFFB.
        r.setint64(ClientSetup::requestFlags, 0x7FFFFFFF & ~row.bit);
        EXPECT_FALSE(row.test(&r)) << row.name << " with every other bit";
        // The flags must still hold the value just set, and no record may have been added by the
        // read.
        EXPECT_EQ(toXml(r),
                  "<NXInstallManager_ClientSetup requestFlags=\"" + std::to_string(0x7FFFFFFF & ~row.bit) + "\"/>");
    }
}

} // namespace
