// The stored account form (split and join) and the validators and fillers of
// the server, account and path nodes and of the cloud name, as tables.
#include <gtest/gtest.h>

#include "application/NXInstallMgrServerInfo.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using Common::UserPassword;
using NXInstallManager::KELServerInfo;

// Each row goes through the split first, and the join then gets the split's own output, so one row
// checks both directions. The two joins after the loop test that function without a split before
// it.
TEST(ServerInfoNodesTest, AccountSplitAndJoin)
{
    struct Case {
        std::string stored, domain, user;
        bool roundTrip; // joining the parts gives the stored text back
    } cases[] = {
        {"CORP/alice", "CORP", "alice", true},
        {"alice", "", "alice", true},
        {"", "", "", true},
        {"CORP/svc/backup", "CORP", "svc/backup", true}, // split at the first slash
        {"/alice", "", "alice", false},                  // an empty domain is not stored
        {"CORP/", "CORP", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Both outputs start with text that no row expects, so the split must write each of them
        // even when the part is empty: for "alice" the domain has to change from "x" to "".
        std::string domain = "x", user = "y";
        SplitStoredAccount(c.stored, domain, user);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(user, c.user);
        // The row's flag is compared with the outcome of the comparison, so a row can also demand
        // a difference. "/alice" splits into "" and "alice", which join to "alice" without the
        // slash, hence false. "CORP/" splits into "CORP" and "" and joins to "CORP/" again,
        // because the slash depends on the domain and not on the user.
        EXPECT_EQ(JoinStoredAccount(domain, user) == c.stored, c.roundTrip);
    }
    EXPECT_EQ(JoinStoredAccount("", "bob"), "bob");
    EXPECT_EQ(JoinStoredAccount("CORP", "bob"), "CORP/bob");
}

TEST(ServerInfoNodesTest, ServerAccountAndPathValidators)
{
    // Bits, so that a row can combine fields. kName and kEmptyName write the same field, so a row
    // uses one or the other.
    enum : unsigned { kName = 1, kVersion = 2, kEmptyName = 4 };
    struct ServerCase {
        unsigned fields;
        bool versionOptional, valid;
    } serverCases[] = {
        {kName | kVersion, false, true},
        {kEmptyName | kVersion, false, true}, // an empty name that is set counts
        {kVersion, false, false},             // "Node serverName is missing in the xml"
        {kName, false, false},                // "Node version is missing in the xml"
        {0, true, true},                      // version optional: valid without looking further
        {kVersion, true, false},
    };
    for (const ServerCase& c : serverCases) {
        SCOPED_TRACE(testing::Message() << c.fields << " optional " << c.versionOptional);
        KELServerInfo node;
        if (c.fields & kName)
            node.setstring(KELServerInfo::serverName, "exch1");
        if (c.fields & kEmptyName)
            node.setstring(KELServerInfo::serverName, "");
        if (c.fields & kVersion)
            node.setint64(KELServerInfo::version, 15);
        // The flag does more than waive the version. With it, a node without a version passes even
        // when the name is missing too (row 0), but once a version is set the name is required
        // again (the last row).
        EXPECT_EQ(ValidateXmlApplicationServerInfo(&node, true, c.versionOptional), c.valid);
    }
    // Null fails even with the version optional, where an empty node passes.
    EXPECT_FALSE(ValidateXmlApplicationServerInfo(nullptr, true, true));

    enum : unsigned { kUser = 1, kPassword = 2 };
    // The four combinations of two fields. The values set below are empty, so the verdict can
    // depend only on whether a field was set.
    for (unsigned fields : {0u, unsigned(kUser), unsigned(kPassword), unsigned(kUser | kPassword)}) {
        SCOPED_TRACE(fields);
        UserPassword account;
        if (fields & kUser)
            account.setstring(UserPassword::userName, "");
        if (fields & kPassword)
            account.setpstringobject(UserPassword::password, bstring());
        const bool valid = fields == (kUser | kPassword); // both present, even empty
        EXPECT_EQ(ValidateXMLApplicationUserPassword(&account, true), valid);
        EXPECT_EQ(ValidateXmlUserAccount(&account, true), valid);

        // One path node moves through three states, and the order matters: without a path, with a
        // path alone, then with the account attached. An account that lacks a field turns a valid
        // path invalid, while no account at all does not.
        App::FilePath path;
        EXPECT_FALSE(ValidateXMLFilePath(&path, true)) << "no path";
        path.setstring(App::FilePath::path, "/data");
        EXPECT_TRUE(ValidateXMLFilePath(&path, true)) << "a path without an account";
        path.setObjectAccessor(App::FilePath::userAccount, account);
        EXPECT_EQ(ValidateXMLFilePath(&path, true), valid);
    }
    EXPECT_FALSE(ValidateXMLApplicationUserPassword(nullptr, true));
    EXPECT_FALSE(ValidateXmlUserAccount(nullptr, true));
    EXPECT_FALSE(ValidateXMLFilePath(nullptr, true));
}

TEST(ServerInfoNodesTest, CloudName)
{
    // The tree grows by one level between the calls, so each failure has a single cause. The name
    // is checked after the three failures, to show that none of them wrote to it.
    NXInstallManager::Components components;
    std::string name = "before";
    EXPECT_FALSE(ValidateXmlCloudName(&components, name, true)) << "no common information";
    auto* common =
        components.getObjectAccessor<NXInstallManager::CommonInfo>(NXInstallManager::Components::commonInfo, true);
    EXPECT_FALSE(ValidateXmlCloudName(&components, name, true)) << "no cloud";
    // What is set through this pointer later must be visible from the root, since the validator is
    // handed only the components.
    auto* cloud = common->getObjectAccessor<NxEntities::ContentIndexingClusterEntity>(
        NXInstallManager::CommonInfo::contentIndexingCloud, true);
    EXPECT_FALSE(ValidateXmlCloudName(&components, name, true)) << "no cloud name";
    EXPECT_EQ(name, "before");
    cloud->setstring(NxEntities::ContentIndexingClusterEntity::cloudName, "cloud-a");
    EXPECT_TRUE(ValidateXmlCloudName(&components, name, true));
    EXPECT_EQ(name, "cloud-a");
    EXPECT_FALSE(ValidateXmlCloudName(nullptr, name, true));
}

TEST(ServerInfoNodesTest, FillersKeepValuesAndDefaultsReset)
{
    // Both fields hold real values before the fill, which must keep them; the reset on the same
    // node must then overwrite them.
    KELServerInfo set;
    set.setint64(KELServerInfo::version, 15);
    set.setstring(KELServerInfo::serverName, "exch1");
    FillXmlApplicationServerInfo(&set);
    EXPECT_EQ(set.getint64(KELServerInfo::version), 15);
    EXPECT_EQ(set.getstring(KELServerInfo::serverName), "exch1");
    SetDefaultXMLValuesForServerInfo(&set);
    EXPECT_EQ(set.getint64(KELServerInfo::version), 0);
    EXPECT_EQ(set.getstring(KELServerInfo::serverName), "");

    KELServerInfo empty;
    FillXmlApplicationServerInfo(&empty);
    EXPECT_TRUE(empty.isSet(KELServerInfo::version));
    EXPECT_TRUE(empty.isSet(KELServerInfo::serverName));
    // Filling an untouched node is enough for the strict check, the one where the version is
    // required: the defaults count as set fields.
    EXPECT_TRUE(ValidateXmlApplicationServerInfo(&empty, true, false));

    UserPassword account;
    FillXmlApplicationUserPassword(&account);
    EXPECT_TRUE(ValidateXmlUserAccount(&account, true));
    bstring stored;
    // The password has to come back from the fill as the same text, prefix included.
    stored = std::string("{NXPW8}abc");
    account.setstring(UserPassword::userName, "alice");
    account.setpstringobject(UserPassword::password, stored);
    FillXmlApplicationUserPassword(&account);
    EXPECT_EQ(account.getstring(UserPassword::userName), "alice");
    EXPECT_EQ(account.getpstringobject(UserPassword::password).str(), "{NXPW8}abc");
    SetDefaultXMLValuesForUserPassword(&account);
    EXPECT_EQ(account.getstring(UserPassword::userName), "");
    EXPECT_TRUE(account.getpstringobject(UserPassword::password).empty());

    // Null nodes are left alone.
    FillXmlApplicationServerInfo(nullptr);
    // Nothing can be asserted on null; returning from these calls is the check.
    SetDefaultXMLValuesForServerInfo(nullptr);
    SetDefaultXMLValuesForUserPassword(nullptr);
}

} // namespace
