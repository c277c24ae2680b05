// The typed accessors whose rules go beyond reading one field: flags, the
// login account, the firewall block, the overall result of a response, the
// first entry's names and package count, package lists, groups, physical
// nodes, shared install location, failover server, service-pack level, plan
// and survey sites.
#include <gtest/gtest.h>

#include "tests/unit/foundation/XmlUtilsTestSupport.h"

using namespace xmlutilstest;

namespace {

// Closes the root in expected text. It fits only a request that has some content, because an empty
// one is written as the single tag <NXInstallManager_ClientSetup/> and has no closing tag to
// match. Being a std::string, it also lets the literals before it be joined with +.
const std::string kEnd = "</NXInstallManager_ClientSetup>";

// One request content and what a call on it should give.
struct Case {
    std::string content;
    Result expected;
};

// Builds a request from each case's content and checks what `call` gives on it.
template <class Build, class Call>
void expectEach(const std::vector<Case>& cases, Build build, Call call)
{
    for (const Case& c : cases) {
        // A fresh request for each case, so a call that changes its request cannot influence the
        // next row. It is a named variable because the calls take a non-const reference.
        ClientSetup r = build(c.content);
        // EXPECT rather than ASSERT, so the remaining rows still run after a mismatch. The content
        // is printed to tell which row failed.
        EXPECT_EQ(call(r), c.expected) << c.content;
    }
}

// The leading ">" ends the root's start tag, which fromXml leaves open so that a test can put root
// attributes such as requestFlags in front of it. Content passed here therefore lands inside the
// root and cannot set attributes on it.
ClientSetup requestWith(const std::string& content)
{
    return fromXml(">" + content);
}

// A request with one entry whose content is given.
ClientSetup entryWith(const std::string& content)
{
    return fromXml("><clients>" + content + "</clients>");
}

// A request whose one entry has a components record with the given content.
ClientSetup componentsWith(const std::string& content)
{
    return entryWith("<components>" + content + "</components>");
}

// ---- Request level ------------------------------------------------------------------

TEST(XmlUtils, UpdateRequestFlagsAddsBitsAndKeepsTheOthers)
{
    // Stored values are decimal text and the bits are hex: 4096 is 0x1000, so adding 0x200000
    // gives 0x201000, and 524288 is 0x80000, so adding 0x1000 gives 0x81000. Adding a bit that is
    // already set changes nothing. The last row stores 2^40 + 16; only the 16 survives, giving
    // 0x1010.
    const struct {
        const char* stored; // requestFlags attribute, or null for none
        int bits;
        // Wider than the 32 bits that are kept, so a carried-over high bit would show up as a
        // mismatch instead of being cut off in the comparison.
        std::int64_t expected;
    } cases[] = {
        {nullptr, 0x200000, 0x200000},
        {"4096", 0x200000, 0x201000},
        {"524288", 0x1000, 0x81000},
        {"4096", 0x1000, 0x1000},
        // Kept as a 32-bit value: bits above it are not carried over.
        {"1099511627792", 0x1000, 0x1010},
    };
    for (const auto& c : cases) {
        // A null stored value yields just ">", a request without the attribute, which is a
        // different case from requestFlags="0".
        ClientSetup r = fromXml(c.stored ? std::string("requestFlags=\"") + c.stored + "\">" : ">");
        EXPECT_EQ(XmlUtils::UpdateRequestFlags(&r, c.bits), 0);
        EXPECT_EQ(XmlUtils::GetRequestFlags(&r), c.expected) << (c.stored ? c.stored : "none");
    }
}

// The user name decides the outcome: if it is missing or empty the call gives -1 and writes
// neither output, even when a password is stored. With a name, a non-empty domain is put in front
// with a backslash, an empty domain adds no backslash, and a missing password is written as empty
// text.
TEST(XmlUtils, GetUserAccountToLogin)
{
    // The account and the password.
    expectEach(
        {
            {"<clientAuthentication><userAccount userName=\"joe\" domainName=\"CORP\"/></clientAuthentication>",
             {0, "CORP\\joe|"}},
            {"<clientAuthentication><userAccount userName=\"joe\" password=\"enc\"/></clientAuthentication>",
             {0, "joe|enc"}},
            {"<clientAuthentication><userAccount userName=\"joe\" domainName=\"\" "
             "password=\"\"/></clientAuthentication>",
             {0, "joe|"}},
            {"<clientAuthentication><userAccount userName=\"\" domainName=\"CORP\" password=\"enc\"/>"
             "</clientAuthentication>",
             {-1, "untouched|untouched"}},
            {"<clientAuthentication><userAccount domainName=\"CORP\"/></clientAuthentication>",
             {-1, "untouched|untouched"}},
            {"<clientAuthentication/>", {-1, "untouched|untouched"}},
            {"", {-1, "untouched|untouched"}},
        },
        requestWith, [](ClientSetup& r) {
            // The starting text tells "not written" apart from "written as empty", which an empty
            // starting string could not do.
            std::string account = "untouched", password = "untouched";
            long long rc = XmlUtils::GetUserAccountToLogin(&r, account, password);
            return Result{rc, account + "|" + password};
        });
    // The null request is checked apart from the table because expectEach always builds a real
    // one.
    std::string account = "untouched", password = "untouched";
    EXPECT_EQ(XmlUtils::GetUserAccountToLogin(nullptr, account, password), -1);
    EXPECT_EQ(account + password, "untoucheduntouched");
}

TEST(XmlUtils, SetUserAccountToLoginKeepsTheDomainAndAnUngivenPassword)
{
    ClientSetup r = fromXml(">"
                            "<clientAuthentication authenticationEnabled=\"1\"><userAccount userName=\"old\" "
                            "password=\"kept\" domainName=\"CORP\"/></clientAuthentication>");
    // A null password means "not given": the stored one stays, and so do the domain and the
    // attributes of the surrounding record. Only userName changes.
    EXPECT_EQ(XmlUtils::SetUserAccountToLogin(&r, "joe", nullptr), 0);
    EXPECT_EQ(toXml(r), "<NXInstallManager_ClientSetup><clientAuthentication authenticationEnabled=\"1\">"
                        "<userAccount userName=\"joe\" password=\"kept\" domainName=\"CORP\"/>"
                        "</clientAuthentication>" +
                            kEnd);
    // With a password given, both fields are replaced. Reading back shows the domain from the
    // original request still joined to the new name, so the name passed to the setter should come
    // without a domain.
    EXPECT_EQ(XmlUtils::SetUserAccountToLogin(&r, "ann", "new-stored"), 0);
    std::string account, password;
    EXPECT_EQ(XmlUtils::GetUserAccountToLogin(&r, account, password), 0);
    EXPECT_EQ(account, "CORP\\ann");
    EXPECT_EQ(password, "new-stored");
}

TEST(XmlUtils, SetFirewallInstallWritesOnlyWhatIsGiven)
{
    const std::string existing = "<installOptions upgradeMode=\"1\"><firewallConfig proxyClientName=\"pc\" "
                                 "proxyHostName=\"ph\" proxyPort=\"1\" configBlock=\"old\"/></installOptions>";
    // Null and empty differ for the texts: a null host keeps "ph", while an empty host overwrites
    // it with "". The port has no such distinction, since 0 means not given, so this call cannot
    // reset a stored port to 0. Each row changes some fields and leaves the others, to show that
    // they are handled independently.
    const struct {
        const char* client;
        const char* host;
        int port;
        const char* blob;
        std::string after; // the install options afterwards
    } cases[] = {
        // Null texts, port 0 and an empty blob leave what is there.
        {"new", nullptr, 0, "",
         "<installOptions upgradeMode=\"1\"><firewallConfig proxyClientName=\"new\" "
         "proxyHostName=\"ph\" proxyPort=\"1\" configBlock=\"old\"/></installOptions>"},
        {nullptr, "", 2, "blob",
         "<installOptions upgradeMode=\"1\"><firewallConfig proxyClientName=\"pc\" "
         "proxyHostName=\"\" proxyPort=\"2\" configBlock=\"blob\"/></installOptions>"},
    };
    for (const auto& c : cases) {
        ClientSetup r = fromXml(">" + existing);
        EXPECT_EQ(XmlUtils::SetFirewallInstall(&r, c.client, c.host, c.port, c.blob), 0);
        EXPECT_EQ(toXml(r), "<NXInstallManager_ClientSetup>" + c.after + kEnd);
    }
    // A blob that is given but empty still makes the firewall record.
    ClientSetup bare;
    // Both levels, installOptions and firewallConfig, are created on demand, yet no attribute is
    // written because none of the four values counts as given.
    EXPECT_EQ(XmlUtils::SetFirewallInstall(&bare, nullptr, nullptr, 0, ""), 0);
    EXPECT_EQ(toXml(bare), "<NXInstallManager_ClientSetup><installOptions><firewallConfig/></installOptions>" + kEnd);
}

// Success here does not mean that a code was found. No organization record and a record without
// the attribute both give 0 and leave the output alone, so a caller must initialise the string
// itself. Only a null request gives -1.
TEST(XmlUtils, GetOrganizationAuthcodeSucceedsWithoutOne)
{
    std::string code = "untouched";
    ClientSetup none;
    EXPECT_EQ(XmlUtils::GetOrganizationAuthcode(&none, code), 0);
    EXPECT_EQ(code, "untouched");
    ClientSetup noCode = fromXml("><organization/>");
    EXPECT_EQ(XmlUtils::GetOrganizationAuthcode(&noCode, code), 0);
    EXPECT_EQ(code, "untouched");
    // The output still holds "untouched" from the calls above, so the empty result proves that a
    // present but empty attribute is copied.
    ClientSetup empty = fromXml("><organization authcode=\"\"/>");
    EXPECT_EQ(XmlUtils::GetOrganizationAuthcode(&empty, code), 0);
    EXPECT_EQ(code, "");
    ClientSetup given = fromXml("><organization authcode=\"AC-1\"/>");
    EXPECT_EQ(XmlUtils::GetOrganizationAuthcode(&given, code), 0);
    EXPECT_EQ(code, "AC-1");
    EXPECT_EQ(XmlUtils::GetOrganizationAuthcode(nullptr, code), -1);
    // Reading must not create the organization record it looked for; the request is still written
    // as a bare root.
    EXPECT_EQ(toXml(none), "<NXInstallManager_ClientSetup/>");
}

TEST(XmlUtils, OverallResultOfAResponse)
{
    // The two calls look in the same places but fall back differently. A request-level code wins
    // over the entry's: 67109608 is 0x40002E8, and the entry's -1 is ignored. Without a
    // request-level record both use the first entry, and only the first, so the 9 in a second
    // entry is not found. A missing text is written as empty once a code is found, as in "7|".
    const struct {
        const char* content;
        long long errorCode; // GetResponseErrorCode
        Result info;         // GetResponseInfo: code and text
    } cases[] = {
        {"<clients><error errorCode=\"-1\"/></clients><error errorCode=\"67109608\" errorString=\"failed\"/>",
         0x40002E8,
         {0, "67109608|failed"}},
        // A request-level record without a code: the code falls back to the
        // first entry, the information does not.
        {"<clients><error errorCode=\"5\" errorString=\"e\"/></clients><error errorString=\"top\"/>",
         5,
         {-1, "77|untouched"}},
        {"<clients><error errorCode=\"7\"/></clients>", 7, {0, "7|"}},
        {"<clients><error errorString=\"no code\"/></clients>", -1, {-1, "77|untouched"}},
        {"<clients/><clients><error errorCode=\"9\"/></clients>", -1, {-1, "77|untouched"}},
        {"<error errorCode=\"0\"/>", 0, {0, "0|"}},
        {"", -1, {-1, "77|untouched"}},
    };
    for (const auto& c : cases) {
        ClientSetup r = fromXml(std::string(">") + c.content);
        EXPECT_EQ(XmlUtils::GetResponseErrorCode(&r), c.errorCode) << c.content;
        // 77 occurs in none of the rows as a stored code, so seeing it afterwards means the call
        // did not write the output.
        unsigned long code = 77;
        std::string text = "untouched";
        long long rc = XmlUtils::GetResponseInfo(&r, code, text);
        EXPECT_EQ((Result{rc, show(code) + "|" + text}), c.info) << c.content;
    }
    unsigned long code = 77;
    std::string text;
    EXPECT_EQ(XmlUtils::GetResponseErrorCode(nullptr), -1);
    EXPECT_EQ(XmlUtils::GetResponseInfo(nullptr, code, text), -1);
}

TEST(XmlUtils, ClearKELErrorClearsTheTwoCodesOnly)
{
    // Three records with codes: the request's own, the first entry's and a second entry's. Only
    // the first two are set to 0; the 3 in the second entry stays, as do the texts and levels
    // everywhere.
    ClientSetup r = fromXml("><clients><error errorCode=\"-1\" errorString=\"entry\" errorLevel=\"2\"/></clients>"
                            "<clients><error errorCode=\"3\"/></clients>"
                            "<error errorCode=\"67109608\" errorString=\"request\" errorLevel=\"1\"/>");
    EXPECT_EQ(XmlUtils::ClearKELError(&r), 0);
    EXPECT_EQ(toXml(r), "<NXInstallManager_ClientSetup>"
                        "<clients><error errorCode=\"0\" errorString=\"entry\" errorLevel=\"2\"/></clients>"
                        "<clients><error errorCode=\"3\"/></clients>"
                        "<error errorCode=\"0\" errorString=\"request\" errorLevel=\"1\"/>" +
                            kEnd);
    // A record without a code stays without one.
    ClientSetup noCode = fromXml("><error errorString=\"x\"/>");
    EXPECT_EQ(XmlUtils::ClearKELError(&noCode), 0);
    EXPECT_EQ(toXml(noCode), "<NXInstallManager_ClientSetup><error errorString=\"x\"/>" + kEnd);
}

// The result is 1 for a name found and 0 for everything else, a null request included, unlike the
// accessors that report failure as -1. Flag 8192 (0x2000) must be set; 4096 alone is not enough
// even with a name present. An empty name counts as none and leaves the output alone.
TEST(XmlUtils, GetUpdatedClientNames)
{
    const std::string named = "<clients><clientInfo><client><clientEntity clientName=\"new-name\"/></client>"
                              "</clientInfo></clients>";
    expectEach(
        {
            {"requestFlags=\"8192\">" + named, {1, "new-name"}},
            {"requestFlags=\"4096\">" + named, {0, "untouched"}},
            {">" + named, {0, "untouched"}},
            {"requestFlags=\"8192\"><clients><clientInfo><client><clientEntity clientName=\"\"/></client></clientInfo>"
             "</clients>",
             {0, "untouched"}},
            {"requestFlags=\"8192\">", {0, "untouched"}},
        },
        fromXml, [](ClientSetup& r) {
            std::string name = "untouched";
            long long rc = XmlUtils::GetUpdatedClientNames(&r, name);
            return Result{rc, name};
        });
    std::string name = "untouched";
    EXPECT_EQ(XmlUtils::GetUpdatedClientNames(nullptr, name), 0);
}

TEST(XmlUtils, GetComponentCountTellsAnAbsentListFromAnEmptyOne)
{
    // The count is the length of the first entry's list: the second package has no id and still
    // counts, and the empty second entry plays no part.
    ClientSetup two = fromXml("><clients><components><packages packageId=\"1\"/><packages/></components></clients>"
                              "<clients/>");
    int count = 77;
    EXPECT_EQ(XmlUtils::GetComponentCount(&two, count), 0);
    EXPECT_EQ(count, 2);

    ClientSetup empty;
    // The empty list is made through the accessors, whose true argument creates what is absent.
    // Parsing <components/> gives no list at all, which is the -1 case tested below.
    addEntry(empty).getObjectAccessor(ClientsComposition::components, true)->getlistobject(Components::packages, true);
    count = 77;
    EXPECT_EQ(XmlUtils::GetComponentCount(&empty, count), 0);
    EXPECT_EQ(count, 0);

    // Three depths at which the list can be absent: components without packages, an entry without
    // components, and no entry. Each gives -1 and leaves the count at 77, so 0 is kept for a list
    // that exists and is empty.
    for (const char* content : {"<clients><components/></clients>", "<clients/>", ""}) {
        ClientSetup r = fromXml(std::string(">") + content);
        count = 77;
        EXPECT_EQ(XmlUtils::GetComponentCount(&r, count), -1) << content;
        EXPECT_EQ(count, 77);
    }
}

// ---- One client entry -----------------------------------------------------------------

TEST(XmlUtils, AnIndexAtTheListSizeAddressesNothing)
{
    // Five entries make 0 to 4 the valid indexes. Only the last one is named, so reading "fifth"
    // at index 4 also shows that the right entry was addressed.
    ClientSetup five = fromXml("><clients/><clients/><clients/><clients/>"
                               "<clients><clientInfo><client><clientEntity clientName=\"fifth\"/></client></clientInfo>"
                               "</clients>");
    std::string name = "untouched";
    // The failing index goes first, while the output still holds its starting text; after a
    // successful read the check for an untouched output would mean nothing.
    EXPECT_EQ(XmlUtils::GetClientName(&five, 5, name), -1);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(XmlUtils::GetClientName(&five, 4, name), 0);
    EXPECT_EQ(name, "fifth");
}

// The osInfo record decides: once it exists both texts are written, the absent subtype as empty.
// Without it the call gives -1 and writes neither.
TEST(XmlUtils, GetClientOSWritesBothTexts)
{
    ClientSetup r = entryWith("<clientInfo><client><osInfo osType=\"Unix\"/></client></clientInfo>");
    std::string type = "untouched", subType = "untouched";
    EXPECT_EQ(XmlUtils::GetClientOS(&r, 0, type, subType), 0);
    EXPECT_EQ(type + "|" + subType, "Unix|");
    ClientSetup noOs = entryWith("<clientInfo><client/></clientInfo>");
    type = subType = "untouched";
    EXPECT_EQ(XmlUtils::GetClientOS(&noOs, 0, type, subType), -1);
    EXPECT_EQ(type + "|" + subType, "untouched|untouched");
}

// Success depends on the code alone. A text without a code is not reported, and a code without a
// text leaves the caller's string as it was, whereas GetResponseInfo writes an empty one. A caller
// reusing a string across entries can therefore see the previous entry's text.
TEST(XmlUtils, GetClientStatusLeavesTheTextWhenThereIsNone)
{
    const std::vector<Case> cases = {
        {"<error errorCode=\"67109608\" errorString=\"failed\"/>", {0, "67109608|failed"}},
        {"<error errorCode=\"0\"/>", {0, "0|untouched"}},
        {"<error errorString=\"failed\"/>", {-1, "77|untouched"}},
        {"", {-1, "77|untouched"}},
    };
    using Status = int (*)(ClientsComposition*, unsigned long&, std::string&);
    // Both functions must keep the same rules, so they share one table. The casts give the braced
    // list one common type and select the overload that takes an entry pointer.
    for (Status status : {Status(XmlUtils::GetClientStatus), Status(XmlUtils::GetPushJobStatus)})
        expectEach(cases, entryWith, [status](ClientSetup& r) {
            unsigned long code = 77;
            std::string text = "untouched";
            long long rc = status(entryAt(&r, 0), code, text);
            return Result{rc, show(code) + "|" + text};
        });
}

// Either place is enough: a 1 in roles or in the fileSystem node gives true, and an explicit 0 in
// one does not overrule a 1 in the other. When neither holds a 1 the call gives -1, so "not a
// laptop" and "nothing stored" look the same to the caller.
TEST(XmlUtils, GetLaptopBackupRoleFallsBackToTheFileSystemNode)
{
    expectEach(
        {
            {"<components><fileSystem laptopBackup=\"1\"/></components><roles laptopBackup=\"0\"/>", {0, "true"}},
            {"<components><fileSystem laptopBackup=\"0\"/></components><roles laptopBackup=\"1\"/>", {0, "true"}},
            {"<components><fileSystem laptopBackup=\"0\"/></components><roles laptopBackup=\"0\"/>", {-1, "false"}},
            {"<components><fileSystem/></components><roles/>", {-1, "false"}},
        },
        entryWith, [](ClientSetup& r) {
            bool laptop = false;
            long long rc = XmlUtils::GetLaptopBackupRole(entryAt(&r, 0), laptop);
            return Result{rc, show(laptop)};
        });
}

// The type is read first and is required: a path without a type gives -1 and neither output is
// written. With a type but no path the call also gives -1, but the type has already been changed,
// so callers must check the return code before using it.
TEST(XmlUtils, GetSharedInstallLocationWritesTheTypeBeforeItNeedsThePath)
{
    // The type and the path.
    expectEach(
        {
            {"<sharedInstallLocation type=\"1\" path=\"/opt/shared\"/>", {0, "1|/opt/shared"}},
            {"<sharedInstallLocation type=\"1\"/>", {-1, "1|untouched"}},
            {"<sharedInstallLocation path=\"/opt/shared\"/>", {-1, "77|untouched"}},
            {"<sharedInstallLocation/>", {-1, "77|untouched"}},
            {"", {-1, "77|untouched"}},
        },
        entryWith, [](ClientSetup& r) {
            SILType type = static_cast<SILType>(77);
            std::string path = "untouched";
            long long rc = XmlUtils::GetSharedInstallLocation(entryAt(&r, 0), type, path);
            return Result{rc, show(type) + "|" + path};
        });
}

// Given a failoverHubnode record the call succeeds even if the record is empty. The two names are
// written only when their attributes exist, an empty one included, while active is written in any
// case and becomes false when absent. Without the record all three outputs stay as they were.
TEST(XmlUtils, GetFailoverHN)
{
    // The instance, the linked client name and active.
    expectEach(
        {
            {"<failoverHubnode instanceName=\"Instance002\" linkedClientName=\"hub2\" active=\"1\"/>",
             {0, "Instance002|hub2|true"}},
            {"<failoverHubnode linkedClientName=\"\"/>", {0, "untouched||false"}},
            {"<failoverHubnode/>", {0, "untouched|untouched|false"}},
            {"", {-1, "untouched|untouched|true"}},
        },
        entryWith, [](ClientSetup& r) {
            std::string instance = "untouched", linked = "untouched";
            // Starts as true so that the false in the rows without an active attribute can only
            // come from the call.
            bool active = true;
            long long rc = XmlUtils::GetFailoverHN(&r, 0, instance, linked, active);
            return Result{rc, instance + "|" + linked + "|" + show(active)};
        });
}

// Nodes with an empty or missing name are skipped. With a node list present, the return code
// reflects whether the output vector ends up non-empty, not whether this call added something:
// {"x"} with no named node gives 0. With no node list the result is -1 even though "x" is there.
// Pass an empty vector to learn whether names were found.
TEST(XmlUtils, GetPMAssociatedAppendsTheNamedNodes)
{
    const struct {
        const char* nodes;
        std::vector<std::string> before;
        Result expected;
    } cases[] = {
        {"<physicalClients clientName=\"a\"/><physicalClients clientName=\"\"/><physicalClients/>"
         "<physicalClients clientName=\"b\"/>",
         {},
         {0, "[a,b]"}},
        {"<physicalClients clientName=\"a\"/><physicalClients clientName=\"b\"/>", {"x"}, {0, "[x,a,b]"}},
        // No named node: -1 unless the output held names before.
        {"<physicalClients clientName=\"\"/>", {}, {-1, "[]"}},
        {"<physicalClients clientName=\"\"/>", {"x"}, {0, "[x]"}},
        {"", {"x"}, {-1, "[x]"}},
    };
    for (const auto& c : cases) {
        ClientSetup r = entryWith(std::string("<clientInfo>") + c.nodes + "</clientInfo>");
        std::vector<std::string> names = c.before;
        long long rc = XmlUtils::GetPMAssociated(entryAt(&r, 0), names);
        EXPECT_EQ((Result{rc, show(names)}), c.expected) << c.nodes;
    }
}

TEST(XmlUtils, ClientGroupsAreAppendedAndTheFirstOneIsRead)
{
    ClientSetup r = entryWith("<clientInfo><clientGroups name=\"g0\"/></clientInfo>");
    ClientsComposition* entry = entryAt(&r, 0);
    // The setter appends and does not replace, while the getter reads the first group. After
    // setting g1 and g2 the getter still gives g0, so a set followed by a get does not return the
    // value just set unless the list was empty.
    EXPECT_EQ(XmlUtils::SetClientGroup(entry, "g1"), 0);
    EXPECT_EQ(XmlUtils::SetClientGroup(entry, "g2"), 0);
    EXPECT_EQ(toXml(r), "<NXInstallManager_ClientSetup><clients><clientInfo><clientGroups name=\"g0\"/>"
                        "<clientGroups name=\"g1\"/><clientGroups name=\"g2\"/></clientInfo></clients>" +
                            kEnd);
    std::string group;
    EXPECT_EQ(XmlUtils::GetClientGroup(entry, group), 0);
    EXPECT_EQ(group, "g0");

    // The first group counts, even without a name; an empty list has none.
    ClientSetup unnamed = entryWith("<clientInfo><clientGroups/><clientGroups name=\"g1\"/></clientInfo>");
    // Set once and checked after both failing calls, so neither the unnamed first group nor the
    // empty list may write to it. The named second group, g1, must not be used as a substitute.
    group = "untouched";
    EXPECT_EQ(XmlUtils::GetClientGroup(&unnamed, 0, group), -1);
    ClientSetup empty;
    addEntry(empty)
        .getObjectAccessor(ClientsComposition::clientInfo, true)
        ->getlistobject(App::ClientInfo::clientGroups, true);
    EXPECT_EQ(XmlUtils::GetClientGroup(&empty, 0, group), -1);
    EXPECT_EQ(group, "untouched");
}

// The patchInformation record decides for all six outputs together. If it exists, each is written,
// with missing texts as empty and missing numbers as 0: spNumber="4" alone gives "|4||0|0|0". A 0
// can thus mean "not stored". Without the record nothing is written.
TEST(XmlUtils, GetClientSPFullVersionGivesEveryValue)
{
    // spVersion, spNumber, fullVersion and the three parts.
    expectEach(
        {
            {"<patchInformation spVersion=\"SP32\" spNumber=\"32\" fullVersion=\"11.32.5\" versionPart1=\"11\" "
             "versionPart2=\"32\" versionPart3=\"5\"/>",
             {0, "SP32|32|11.32.5|11|32|5"}},
            {"<patchInformation spNumber=\"4\"/>", {0, "|4||0|0|0"}},
            {"", {-1, "untouched|77|untouched|77|77|77"}},
        },
        entryWith, [](ClientSetup& r) {
            std::string sp = "untouched", full = "untouched";
            int number = 77, p1 = 77, p2 = 77, p3 = 77;
            long long rc = XmlUtils::GetClientSPFullVersion(entryAt(&r, 0), sp, number, full, p1, p2, p3);
            return Result{rc, sp + "|" + show(number) + "|" + full + "|" + show(p1) + "|" + show(p2) + "|" + show(p3)};
        });
}

// ---- Packages ---------------------------------------------------------------------------

TEST(XmlUtils, IsDBPackageSelected)
{
    // The answers without and with package 24; rc unused.
    expectEach(
        {
            {"<packages packageId=\"1\"/><packages packageId=\"24\"/><packages packageId=\"900\"/>", {0, "false|true"}},
            {"<packages packageId=\"802\"/>", {0, "true|true"}},
            {"<packages packageId=\"899\"/>", {0, "true|true"}},
            {"<packages packageId=\"801\"/>", {0, "false|false"}},
            {"<packages/><packages packageId=\"0\"/><packages packageId=\"1002\"/>", {0, "false|false"}},
            {"", {0, "false|false"}}, // no package list
        },
        componentsWith, [](ClientSetup& r) {
            // The function answers with a plain bool and has no return code, so the 0 only fills
            // the place in Result.
            return Result{0, show(XmlUtils::IsDBPackageSelected(&r, 0, false)) + "|" +
                                 show(XmlUtils::IsDBPackageSelected(&r, 0, true))};
        });
}

// Each package must carry an explicit fullUse="0". A missing attribute counts against it just as
// "1" does, so a single such package makes the answer false.
TEST(XmlUtils, IsRestoreOnlyClient)
{
    expectEach(
        {
            {"<packages packageId=\"1\" fullUse=\"0\"/><packages packageId=\"2\" fullUse=\"0\"/>", {0, "true"}},
            {"<packages packageId=\"1\" fullUse=\"0\"/><packages packageId=\"2\"/>", {0, "false"}},
            {"<packages packageId=\"1\" fullUse=\"0\"/><packages packageId=\"2\" fullUse=\"1\"/>", {0, "false"}},
            {"", {-1, "false"}}, // no package list
        },
        componentsWith, [](ClientSetup& r) {
            // Starts as true so that each false is known to be written by the call, including the
            // one that comes with -1 for the absent list.
            bool restoreOnly = true;
            long long rc = XmlUtils::IsRestoreOnlyClient(&r, 0, restoreOnly);
            return Result{rc, show(restoreOnly)};
        });
    // An empty list: no packages, so not restore-only, and an answer.
    ClientSetup empty = componentsWith("");
    // Looks up the components record without creating it, since componentsWith has already made
    // one, then creates only the package list inside it. That separates the empty list, which
    // gives 0 and false, from the absent one, which gives -1.
    entryAt(&empty, 0)
        ->getObjectAccessor(ClientsComposition::components, false)
        ->getlistobject(Components::packages, true);
    bool restoreOnly = true;
    EXPECT_EQ(XmlUtils::IsRestoreOnlyClient(&empty, 0, restoreOnly), 0);
    EXPECT_FALSE(restoreOnly);
}

TEST(XmlUtils, GetPackageListIdsAppendsThePositiveIds)
{
    ClientSetup r = componentsWith("<packages packageId=\"1\"/><packages/><packages packageId=\"0\"/>"
                                   "<packages packageId=\"-3\"/><packages packageId=\"1002\"/>");
    // The 7 shows that ids are added behind what the vector holds. Of the five packages, the one
    // without an id and those with 0 and -3 are skipped, leaving 1 and 1002. Clear the vector
    // first if only this entry's ids are wanted.
    std::vector<int> ids{7};
    EXPECT_EQ(XmlUtils::GetPackageList(&r, 0, ids), 0);
    EXPECT_EQ(ids, (std::vector<int>{7, 1, 1002}));

    // This overload hands out the entry's own list, not a copy, as the equal pointers show. The
    // caller does not own it and must not use it after the request is gone.
    CNMessageList* packages = nullptr;
    EXPECT_EQ(XmlUtils::GetPackageList(entryAt(&r, 0), packages), 0);
    EXPECT_EQ(packages, entryAt(&r, 0)
                            ->getObjectAccessor(ClientsComposition::components, false)
                            ->getlistobject(Components::packages, false));

    // An absent list gives -1 and leaves the three ids from the earlier call in place, so the
    // vector's content alone does not tell whether the call succeeded.
    ClientSetup noList = componentsWith("");
    EXPECT_EQ(XmlUtils::GetPackageList(&noList, 0, ids), -1);
    EXPECT_EQ(ids.size(), 3u);
}

// The plan record decides. If it exists the call succeeds and writes both outputs, a missing id as
// 0 and a missing name as empty, so a caller who needs a real plan must check the id itself.
// Without the record, or without commonInfo, nothing is written.
TEST(XmlUtils, GetSubclientPlan)
{
    // The plan id and name.
    expectEach(
        {
            {"<commonInfo><plan planId=\"12\" planName=\"Gold\"/></commonInfo>", {0, "12|Gold"}},
            {"<commonInfo><plan planName=\"Gold\"/></commonInfo>", {0, "0|Gold"}},
            {"<commonInfo><plan/></commonInfo>", {0, "0|"}},
            {"<commonInfo/>", {-1, "77|untouched"}},
            {"", {-1, "77|untouched"}},
        },
        componentsWith, [](ClientSetup& r) {
            int id = 77;
            std::string name = "untouched";
            long long rc = XmlUtils::GetSubclientPlan(entryAt(&r, 0), id, name);
            return Result{rc, show(id) + "|" + name};
        });
    int id = 77;
    std::string name;
    // The cast gives the null pointer the entry type, so the overload that takes an entry is the
    // one being tested.
    EXPECT_EQ(XmlUtils::GetSubclientPlan(static_cast<ClientsComposition*>(nullptr), id, name), -1);
}

// One site attribute is enough for success, even an empty one, and only the attributes present are
// written. After a 0 the other output may therefore still hold its old text. A survey record with
// neither site gives -1, like no record at all.
TEST(XmlUtils, GetHubnodeSurveyURLsNeedsOneSite)
{
    // The download and the upload site.
    expectEach(
        {
            {"<hubnodeSurvey downloadSite=\"https://d\" uploadSite=\"https://u\"/>", {0, "https://d|https://u"}},
            {"<hubnodeSurvey uploadSite=\"https://u\"/>", {0, "untouched|https://u"}},
            {"<hubnodeSurvey downloadSite=\"\"/>", {0, "|untouched"}},
            {"<hubnodeSurvey metricsReporting=\"1\"/>", {-1, "untouched|untouched"}},
            {"", {-1, "untouched|untouched"}},
        },
        componentsWith, [](ClientSetup& r) {
            std::string download = "untouched", upload = "untouched";
            // This accessor takes the components record rather than the entry. Even the row with
            // empty content has such a record, so its -1 comes from the absent survey and not from
            // a missing components record.
            long long rc = XmlUtils::GetHubnodeSurveyURLs(XmlUtils::GetComponents(entryAt(&r, 0)), download, upload);
            return Result{rc, download + "|" + upload};
        });
}

} // namespace
