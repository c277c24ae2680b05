// The Hubnode package handler through the application processor on a real
// domain database: an install from the Hubnode's own installer records the
// release and creates the domain's certificates; a request from anyone else
// runs none of the install phases and writes nothing; the validation's
// checks and the moment the process-wide Hubnode name is set; the failover
// client's group; the certificate failure; the read back of the ER path and
// the patch directory (passwords only for an admitted requester); and the
// customer-database step.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXHubnode.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/security/NXCACertificate.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::HubnodeDatabaseInfo;
using NXInstallManager::HubnodePackageInfo;

namespace {

// Host name start() gives the cache entry of client 2. A test that expects the Hubnode name to be
// set compares it with this value, not with the client name "hubnode".
constexpr const char* kHubnodeHost = "hub01.example";
// Marker put in the process-wide name before a run. It differs from kHubnodeHost, so reading it
// back proves that the request did not set the name.
constexpr const char* kNameBefore = "before.example";

// The defaults describe an in-process install of client 2 with a complete Hubnode node, so a test
// states only what differs. Tests fill it with designated initialisers, which must follow the
// order of declaration: moving a field breaks those that name several.
struct RunSpec {
    int operation = NXInstallManager::INSTALL_CLIENT;
    int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    bool node = true;        // the installer's Hubnode node (the fixture's full one)
    // Wins over node: when this is not empty, start() does not look at node at all.
    std::string custom = {}; // XML of the Hubnode node instead, when not empty
    // Placed between the clientInfo and components elements; the failover tests pass their
    // failoverHubnode element here.
    std::string entry = {};  // further XML of the client entry
    // Either 2, or 7 for the standby client that SetUp inserts. start() picks the host name by
    // this id, and anything but 2 gets standby.example.
    unsigned long clientId = 2;
    std::string clientName = "hubnode";
};

// Fixture for the Hubnode package, number 20. A test calls start() to build and validate a
// request, then drives either the whole processor it returns or the single handler from handler().
class HubnodeHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Must be filled before fullNode() is called, which pastes this value into the password
        // attribute.
        m_account = stored("database-account-secret");
        // The shipped catalogue gives the Hubnode package no application
        // type; its agent record needs one.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(7, 'hubstandby', 'standby.example', 2);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (20, 'Hubnode');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (20, 0, 20);");
        // The name outlives a single test, so a value left by an earlier one would spoil the
        // checks that it stays unchanged.
        NXCache::SetHubnodeName(kNameBefore);
    }

    // Builds a node that passes validation: an OEM id, a DM mode and a database account with user
    // name and password. The validation test takes these away one at a time. The customer-database
    // test passes 0 or 1 as dmMode, and only 1 leads to writes.
    std::string fullNode(int dmMode = 0) const
    {
        return "<hubnodePackage><oemInfo oemId=\"1\"/><databaseInfo dmMode=\"" + std::to_string(dmMode) +
               "\"><databaseAccount userName=\"sqladmin\" password=\"" + m_account +
               "\"/></databaseInfo></hubnodePackage>";
    }

    // Starts a run of a request with one entry naming the Hubnode package,
    // and builds and initialises its processor.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        // Three outcomes: the custom XML if there is one, else the full node, else no Hubnode
        // node. To leave the node out, node must be false as well as custom empty.
        const std::string node = !run.custom.empty() ? run.custom : run.node ? fullNode() : "";
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"" +
                                run.clientName + "\"/></client></clientInfo>" + run.entry +
                                // by id only, as installers name it: the name comes from the catalogue
                                "<components><packages packageId=\"20\"/>" + node +
                                "</components></clients></NXInstallManager_ClientSetup>";
        // Repeats the operation, request type and client of the XML, so both descriptions of the
        // run come from the same RunSpec and cannot disagree.
        NXPackageRunEntry entry;
        entry.operation = run.operation;
        entry.requestType = run.requestType;
        entry.clientId = static_cast<int>(run.clientId);
        entry.clientName = run.clientName;
        // One below the 16 that the install test expects as DBSyncRelease, so that test cannot
        // pass on the previous release being written.
        entry.previousRelease = 15;
        entry.origin = run.origin;
        startEntry(xml, entry, false);
        // The Hubnode's entry: its host, its operating system, and no
        // uninstall mode even for a de-configuration.
        m_cache->SetClientHostName(run.clientId == 2 ? kHubnodeHost : "standby.example");
        m_cache->SetClientOSId(2);
        // True only for INSTALL_CLIENT; the read back runs, which use GET_CLIENT_CONFIG, get
        // false.
        m_cache->SetInstallMode(run.operation == NXInstallManager::INSTALL_CLIENT);
        m_cache->SetUnInstallMode(false);
        // An ASSERT cannot be used here because it returns void and this function returns a
        // reference. Success covers the request as a whole: it is also expected when the Hubnode
        // handler rejects its own part, so tests read the package result from
        // handler()->IsXMlValidationSuccess().
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        // Moves the log mark past the lines of initialisation and validation. Tests that call
        // start() several times still expect a countNew of 1 in each pass, which depends on the
        // mark moving with every run.
        m_logStart = logLines().size();
        return *m_processor;
    }
    // Looks the handler up in the current processor on each call, so nothing is kept from an
    // earlier start(). It gives null when there are no application objects or the first is of
    // another type, hence the ASSERT_NE before tests use it. The request names one package, so the
    // first object is the one wanted.
    NXHubnode* handler()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : dynamic_cast<NXHubnode*>(objects.front());
    }

    // What an install may write, table by table.
    std::map<std::string, std::string> written()
    {
        // Used as a snapshot: a test takes one before the action, one after, and compares the
        // maps. A table the handler starts writing to must be added to the list, or the comparison
        // will not cover it.
        std::map<std::string, std::string> found;
        for (const char* table :
             {"APP_GlobalParam", "APP_OrbisCertificate", "APP_Certificate", "APP_CACertificate", "kelInstalledPackages",
              "APP_ClientGroup", "APP_ClientGroupAssoc", "APP_STXName", "APP_ClientProp", "JM_AgentActivityControl"})
            found[table] = std::to_string(count(table));
        // This row is there before the run and is updated in place, which a row count would miss,
        // so its alias and modified values are compared instead.
        found["orbis"] = value("SELECT aliasName || '|' || modified FROM APP_Orbis WHERE id = 2");
        return found;
    }
    // The ER path and the patch directory as a domain keeps them.
    void storePaths()
    {
        // Both stored forms are kept in members because the read back is compared with exactly
        // what the table holds. Tests call this after start(), since rows written here do not
        // carry over to the next run.
        m_erPassword = stored("er-path-secret");
        m_patchPassword = stored("patch-dir-secret");
        sql("INSERT INTO APP_GlobalParam (name, value) VALUES ('ERPath', '/srv/er'), ('ERPathUserName', 'corp/er'), "
            "('ERPathPassword', '" +
            m_erPassword +
            "'), ('Patch Directory', '/srv/patches'), ('Patch Directory User Name', 'ftp'), "
            "('Patch Directory Password', '" +
            m_patchPassword + "')");
    }

    std::string m_account;
    std::string m_erPassword;
    std::string m_patchPassword;
};

// The path and account of a FilePath node as "path|user|password" ("-" for
// an absent password).
std::string location(HubnodeDatabaseInfo* database, CNFieldKey field)
{
    // The results are "none" without a path node and "/srv/er|none" without an account. With an
    // account they are "/srv/er|corp/er|-" when the password is not set, and "||" when path, user
    // name and password are all empty.
    auto* path = database ? database->getObjectAccessor<App::FilePath>(field, false) : nullptr;
    if (!path)
        return "none";
    auto* account = path->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false);
    if (!account)
        return path->getstring(App::FilePath::path) + "|none";
    // Tells a password that was left out ("-") from one that is present but empty (""). The read
    // back test needs the difference: a requester who is not admitted must get no password field,
    // while a domain without stored paths answers an empty one.
    const std::string password = account->isSet(Common::UserPassword::password)
                                     ? account->getpstringobject(Common::UserPassword::password).str()
                                     : "-";
    return path->getstring(App::FilePath::path) + "|" + account->getstring(Common::UserPassword::userName) + "|" +
           password;
}

using Phase = bool (NXInstallManagerApplication::*)();
// Pointers to members of the base class, so one loop can call each phase on the handler directly,
// without the driver that would stop at the first refusal. A new install phase has to be listed
// here to be covered by the refusal test.
const Phase kInstallPhases[] = {
    &NXInstallManagerApplication::ExecutePreInstallPhase,
    &NXInstallManagerApplication::ExecuteAppManagerActivityPhase,
    &NXInstallManagerApplication::ExecuteJobManagerActivityPhase,
    &NXInstallManagerApplication::ExecuteMiscDBActivityPhase,
    &NXInstallManagerApplication::ExecutePackagingPhase,
    &NXInstallManagerApplication::ExecuteMiscPhase,
};

// ---- Install from the Hubnode's own installer ------------------------------------------

TEST_F(HubnodeHandlerTest, OwnInstallerRecordsTheReleaseAndTheCertificates)
{
    struct Case {
        const char* what;
        CNMessageOrigin origin;
    } const cases[] = {
        {"built in-process", CNMessageOrigin::Internal},
        {"on the local socket", CNMessageOrigin::LocalPeer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first pass leaves kHubnodeHost behind. Without this reset the name check of the
        // second pass would hold even if validation set nothing.
        NXCache::SetHubnodeName(kNameBefore);
        auto& drivers = start({.origin = c.origin});
        ASSERT_NE(handler(), nullptr) << "the factory builds the Hubnode handler";
        EXPECT_TRUE(m_cache->IsHubnodeSelected());
        EXPECT_TRUE(handler()->IsXMlValidationSuccess()) << handler()->GetErrorString();
        // Checked before InstallApplications, which shows that the name is already set when
        // start() returns and does not wait for an install phase.
        EXPECT_EQ(NXCache::GetHubnodeName(), kHubnodeHost) << "set once the request passed validation";

        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0);
        EXPECT_EQ(value("SELECT value FROM APP_GlobalParam WHERE name = 'DBSyncRelease'"), "16");
        // The filter asks for both certificates, so a row with only one of them filled counts as 0
        // and fails.
        EXPECT_EQ(count("APP_OrbisCertificate WHERE orbisId = 2 AND caCertificate <> '' AND orbisCertificate <> ''"),
                  1);
        EXPECT_EQ(count("APP_CACertificate"), 1);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 2 AND kelPackageID = 20"), 1);
        EXPECT_EQ(countNew("Successfully saved cert info in HN DB"), 1);
        EXPECT_EQ(countNew("DB Activity phase succeeded."), 1);
        // The private keys are secrets of the test: no log may hold them.
        m_secrets.push_back(value("SELECT caPrivateKey FROM APP_OrbisCertificate WHERE orbisId = 2"));
        m_secrets.push_back(value("SELECT privateKey FROM APP_CACertificate"));
    }
}

// Guards against a failed read of the authority list being taken for an empty list. That mistake
// would create a second authority beside the one the domain already uses.
TEST_F(HubnodeHandlerTest, FailedCertificatesFailTheMiscDBPhaseAndNoSecondAuthorityIsMade)
{
    auto& drivers = start({});
    ASSERT_NE(handler(), nullptr);
    // A first install made the domain's certificates.
    ASSERT_TRUE(handler()->SaveCertificateInfo());
    ASSERT_EQ(count("APP_CACertificate"), 1);
    m_secrets.push_back(value("SELECT privateKey FROM APP_CACertificate"));

    // The list of authorities cannot be read: the phase fails with the
    // certificate message, whatever the phase driver would record.
    NxFaultInjection::ScopedArm failing(NXSEC_OP_GET_CA_CERTIFICATE_LIST, 1000);
    // Runs the whole driver, not just the phase, because the point is which error ends up recorded
    // for the client: the handler's own certificate message must survive the driver's handling of
    // the failed phase.
    EXPECT_FALSE(drivers.InstallApplications());
    EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_HUBNODE_CERTIFICATES_NOT_SAVED));
    EXPECT_EQ(errorLevel(*m_cache), 2);
    EXPECT_EQ(clientErrorText(), "The certificates of the domain could not be created.");
    EXPECT_EQ(countNew("Couldn't read the CA certificate list from the DB: rc=1000"), 1);
    EXPECT_EQ(count("APP_CACertificate"), 1) << "no second authority";
    EXPECT_EQ(countNew("DB Activity phase succeeded."), 0);
}

// The two writes of this phase count differently: a lost release record is only logged and the
// phase still returns true, whereas a certificate failure, as in the test above, fails it.
TEST_F(HubnodeHandlerTest, AFailedReleaseWriteStillCreatesTheCertificates)
{
    start({});
    ASSERT_NE(handler(), nullptr);
    // Armed after start(), so the fault hits the phase under test and not the preparation. It
    // stays armed until the end of the test.
    NxFaultInjection::ScopedArm failing(NXAM_OP_GLOBAL_PARAM_SET, 1000);
    EXPECT_TRUE(handler()->ExecuteMiscDBActivityPhase());
    EXPECT_EQ(countNew("Failed to save DB sync release info: injected failure [1000]."), 1);
    EXPECT_EQ(count("APP_GlobalParam WHERE name = 'DBSyncRelease'"), 0);
    EXPECT_EQ(count("APP_CACertificate"), 1);
    m_secrets.push_back(value("SELECT privateKey FROM APP_CACertificate"));
}

TEST_F(HubnodeHandlerTest, FailoverClientGetsOnlyItsClientGroup)
{
    const std::string failover = "<failoverHubnode instanceName=\"Instance002\" linkedClientName=\"hubnode\"/>";
    // Kept in a variable because the test starts the same request twice, once to succeed and once
    // with the group creation failing.
    const RunSpec run{.entry = failover, .clientId = 7, .clientName = "hubstandby"};
    start(run);
    ASSERT_NE(handler(), nullptr);
    // This state is what sends the phase down the failover branch; without it the checks below
    // would be testing an ordinary Hubnode install.
    ASSERT_TRUE(m_cache->IsDummyHNClient());
    EXPECT_TRUE(handler()->ExecuteMiscDBActivityPhase());
    // The group joins the failover client 7 with client 2, which the request names through
    // linkedClientName. The inner query sorts the ids so that the joined text can be compared as
    // "2,7".
    EXPECT_EQ(value("SELECT group_concat(a.clientId) FROM (SELECT clientId FROM APP_ClientGroupAssoc "
                    "ORDER BY clientId) a"),
              "2,7");
    EXPECT_EQ(value("SELECT name FROM APP_ClientGroup"), NXIM_FAILOVER_GROUP_NAME);
    EXPECT_EQ(countNew("Creating SCG for failover client [7] completed"), 1);
    // The release and the certificates belong to the Hubnode itself, so the failover branch must
    // leave all three tables without them.
    EXPECT_EQ(count("APP_GlobalParam WHERE name = 'DBSyncRelease'"), 0);
    EXPECT_EQ(count("APP_OrbisCertificate"), 0);
    EXPECT_EQ(count("APP_CACertificate"), 0);

    // A group that cannot be made fails the phase.
    start(run);
    NxFaultInjection::ScopedArm failing(NXIM_OP_FAILOVER_SCG, 1000);
    EXPECT_FALSE(handler()->ExecuteMiscDBActivityPhase());
    EXPECT_EQ(countNew("Failed to create SCG for failover client [7]."), 1);
    // Zero also shows that the group made by the first run is gone after the second start().
    EXPECT_EQ(count("APP_ClientGroup"), 0);
}

// ---- Requests not from the Hubnode's own installer ---------------------------------------

TEST_F(HubnodeHandlerTest, ARequestNotFromTheOwnInstallerRunsNoInstallPhaseAndWritesNothing)
{
    const std::string failover = "<failoverHubnode instanceName=\"Instance002\" linkedClientName=\"hubnode\"/>";
    // The cases vary origin and request type separately. An installer's request type does not help
    // a remote peer, and a local or in-process origin does not help a console request: both have
    // to fit.
    struct Case {
        const char* what;
        RunSpec run;
    } const cases[] = {
        {"an installer's request type from a remote peer", {.origin = CNMessageOrigin::RemotePeer}},
        {"a database upgrade stated by a remote peer",
         {.requestType = NXInstallManager::RequestType_DB_UPGRADE, .origin = CNMessageOrigin::RemotePeer}},
        {"a console request on the local socket",
         {.requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT, .origin = CNMessageOrigin::LocalPeer}},
        {"a console request built in-process", {.requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT}},
        {"a failover client's installer from a remote peer",
         {.origin = CNMessageOrigin::RemotePeer, .entry = failover, .clientId = 7, .clientName = "hubstandby"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(c.run);
        ASSERT_NE(handler(), nullptr);
        // The validation fails with only its log line, and the request does
        // not name the Hubnode.
        EXPECT_FALSE(handler()->IsXMlValidationSuccess());
        // A refused origin leaves no error text, unlike a faulty description, which fails
        // validation with a message. The client learns the reason later, from the error
        // InstallApplications records.
        EXPECT_STREQ(handler()->GetErrorString(), "");
        EXPECT_EQ(NXCache::GetHubnodeName(), kNameBefore);
        // Taken after start(), so it covers what the driver and the direct phase calls do, not the
        // preparation of the run.
        const auto before = written();

        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_HUBNODE_NOT_OWN_INSTALLER));
        EXPECT_EQ(clientErrorText(), "The package Hubnode is installed only by the Hubnode's own installer on the "
                                     "Hubnode.");
        // Each install phase on its own refuses as well.
        for (Phase phase : kInstallPhases)
            EXPECT_FALSE((handler()->*phase)());
        // One comparison for both attempts, the driver's and the six direct calls.
        EXPECT_EQ(written(), before);
        // Absolute counts in addition to the comparison: a write made during start() would already
        // be in the snapshot and go unnoticed there.
        EXPECT_EQ(count("APP_GlobalParam WHERE name = 'DBSyncRelease'"), 0);
        EXPECT_EQ(count("APP_CACertificate"), 0);
        EXPECT_EQ(NXCache::GetHubnodeName(), kNameBefore);
    }
}

// ---- Validation ---------------------------------------------------------------------------

TEST_F(HubnodeHandlerTest, ValidationChecksTheInstallersDescriptionInOrder)
{
    // Built inside the test because m_account gets its value only in SetUp.
    const std::string account = "<databaseAccount userName=\"sqladmin\" password=\"" + m_account + "\"/>";
    // The result, the error text and the naming are separate columns because they do not always go
    // together. In the last case validation passes, the error text of the missing node stays, and
    // the Hubnode name is still not set.
    struct Case {
        const char* what;
        std::string node;
        int requestType;
        bool passes;
        const char* error;
        bool namesHubnode;
    } const cases[] = {
        {"the full description", fullNode(), 1, true, "", true},
        {"no Hubnode node", "", 1, false, "Hubnode node is missing in the XML", false},
        {"no OEM node", "<hubnodePackage><databaseInfo dmMode=\"0\">" + account + "</databaseInfo></hubnodePackage>", 1,
         false, "OEM information is missing from XML", false},
        {"an OEM node without its id",
         "<hubnodePackage><oemInfo oemName=\"x\"/><databaseInfo dmMode=\"0\">" + account +
             "</databaseInfo></hubnodePackage>",
         1, false, "OEM information is missing from XML", false},
        {"no database node", "<hubnodePackage><oemInfo oemId=\"1\"/></hubnodePackage>", 3, false,
         "Hubnode database node is missing in the XML", false},
        {"no DM mode",
         "<hubnodePackage><oemInfo oemId=\"1\"/><databaseInfo>" + account + "</databaseInfo></hubnodePackage>", 4,
         false, "Hubnode DM mode setting is missing in the XML", false},
        {"no database account", "<hubnodePackage><oemInfo oemId=\"1\"/><databaseInfo dmMode=\"1\"/></hubnodePackage>",
         1, false, "XML is missing user accounts/locations for HN install", false},
        {"an account with a user name and no password",
         "<hubnodePackage><oemInfo oemId=\"1\"/><databaseInfo dmMode=\"0\"><databaseAccount userName=\"sa\"/>"
         "</databaseInfo></hubnodePackage>",
         1, false, "SQL user/Orbis user has invalid values in the XML", false},
        {"a database upgrade without a Hubnode node passes, its error kept", "", 2, true,
         "Hubnode node is missing in the XML", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each pass, since the first case sets the name and the later ones expect it
        // untouched.
        NXCache::SetHubnodeName(kNameBefore);
        // A node given as "" is left out of the request.
        start({.requestType = c.requestType, .node = !c.node.empty(), .custom = c.node});
        ASSERT_NE(handler(), nullptr);
        EXPECT_EQ(handler()->IsXMlValidationSuccess(), c.passes);
        EXPECT_STREQ(handler()->GetErrorString(), c.error);
        EXPECT_EQ(NXCache::GetHubnodeName(), c.namesHubnode ? kHubnodeHost : kNameBefore);
    }
}

// ---- Read back ----------------------------------------------------------------------------

TEST_F(HubnodeHandlerTest, ReadBackGivesTheERPathAndPatchDirectory)
{
    // A configuration query lists the packages the client has.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (2, 20)");
    // The two remote cases differ only in admitted, so that flag alone decides whether a remote
    // peer gets passwords. The local installer gets them without it.
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        bool admitted;
        bool passwords;
    } const cases[] = {
        {"the local installer", CNMessageOrigin::LocalPeer, false, true},
        {"a remote peer admitted for the Hubnode", CNMessageOrigin::RemotePeer, true, true},
        {"a remote peer nobody admitted", CNMessageOrigin::RemotePeer, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.operation = NXInstallManager::GET_CLIENT_CONFIG, .origin = c.origin, .node = false});
        ASSERT_NE(handler(), nullptr);
        // Set after start() and still effective, so the decision about passwords is made during
        // the read back and not at validation.
        if (c.admitted)
            m_cache->SetRequesterAdmittedForClient();
        // Repeated in each pass because start() begins again without the rows of the pass before.
        storePaths();
        // The response has no Hubnode node: the read back makes it.
        Components response;
        ASSERT_TRUE(drivers.RetrieveApplicationConfiguration(&response)) << drivers.GetErrorString();
        auto* node = response.getObjectAccessor<HubnodePackageInfo>(Components::hubnodePackage, false);
        ASSERT_NE(node, nullptr);
        auto* database = node->getObjectAccessor<HubnodeDatabaseInfo>(HubnodePackageInfo::databaseInfo, false);
        ASSERT_NE(database, nullptr);
        // Only the password is held back. For the peer nobody admitted the expected text is
        // "/srv/er|corp/er|-", with path and user name still given.
        EXPECT_EQ(location(database, HubnodeDatabaseInfo::erPath),
                  "/srv/er|corp/er|" + (c.passwords ? m_erPassword : "-"));
        EXPECT_EQ(location(database, HubnodeDatabaseInfo::patchDirectory),
                  "/srv/patches|ftp|" + (c.passwords ? m_patchPassword : "-"));
    }

    // A domain that never recorded them answers empty values.
    auto& drivers = start({.operation = NXInstallManager::GET_CLIENT_CONFIG, .node = false});
    Components response;
    ASSERT_TRUE(drivers.RetrieveApplicationConfiguration(&response)) << drivers.GetErrorString();
    auto* database = response.getObjectAccessor<HubnodePackageInfo>(Components::hubnodePackage, false)
                         ->getObjectAccessor<HubnodeDatabaseInfo>(HubnodePackageInfo::databaseInfo, false);
    // Two separators and nothing else: the node and its account exist and the password is set but
    // empty, otherwise the text would be "none" or end in "-".
    EXPECT_EQ(location(database, HubnodeDatabaseInfo::erPath), "||");
    EXPECT_EQ(location(database, HubnodeDatabaseInfo::patchDirectory), "||");
}

// A failed read must not look like a domain that never recorded the paths: that one answers empty
// values and succeeds, this one returns false.
TEST_F(HubnodeHandlerTest, AnUnreadableERPathFailsTheReadBack)
{
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (2, 20)");
    start({.operation = NXInstallManager::GET_CLIENT_CONFIG, .node = false});
    ASSERT_NE(handler(), nullptr);
    NxFaultInjection::ScopedArm failing(NXAM_OP_GLOBAL_PARAM_GET, 1000);
    Components response;
    EXPECT_FALSE(handler()->RetrieveApplicationConfiguration(&response));
    EXPECT_EQ(countNew("Failed to get ER path from DB, Error 1000"), 1);
    // The node was made before the read failed.
    EXPECT_NE(response.getObjectAccessor<HubnodePackageInfo>(Components::hubnodePackage, false), nullptr);
}

// ---- Customer database --------------------------------------------------------------------

TEST_F(HubnodeHandlerTest, CustomerDatabaseStepMakesTheInstallDirectoryThePatchDirectory)
{
    // DM mode 0: nothing to do.
    start({.custom = fullNode(0)});
    // The stored paths are written next so that an unwanted update would have something to change.
    ASSERT_NE(handler(), nullptr);
    storePaths();
    auto before = written();
    EXPECT_EQ(handler()->UpdateAppMgrTablesForCustomerDatabase(), 0);
    EXPECT_EQ(written(), before);

    // A request whose node did not pass validation: nothing either.
    start({.custom = "<hubnodePackage><oemInfo oemId=\"1\"/><databaseInfo dmMode=\"1\"/></hubnodePackage>"});
    storePaths();
    before = written();
    // The node asks for DM mode 1 but has no database account, so it fails validation. The step
    // returns 0, the same as for mode 0, and does not act on the mode.
    EXPECT_EQ(handler()->UpdateAppMgrTablesForCustomerDatabase(), 0);
    EXPECT_EQ(written(), before);

    // A customer's database: the domain is known by the client's name, and
    // the patch directory is the installation directory without an account.
    start({.custom = fullNode(1)});
    // Gives the patch directory an old path, user and password first, so the checks below prove
    // that the step replaces the path and clears the account.
    storePaths();
    m_cache->SetInstallDirectory("/opt/hub");
    EXPECT_EQ(handler()->UpdateAppMgrTablesForCustomerDatabase(), 0);
    // The alias is the client name from the RunSpec default, not the host name hub01.example.
    EXPECT_EQ(value("SELECT aliasName FROM APP_Orbis WHERE id = 2"), "hubnode");
    // Sorted by name, the rows are the directory, its password and its user name, which gives
    // "/opt/hub", "" and "". Two separators mean that all three rows still exist with non-null
    // values, as group_concat skips nulls.
    EXPECT_EQ(value("SELECT group_concat(value, '|') FROM (SELECT value FROM APP_GlobalParam WHERE name IN "
                    "('Patch Directory', 'Patch Directory User Name', 'Patch Directory Password') ORDER BY name)"),
              "/opt/hub||");

    // The Hubnode name that cannot be written fails the step.
    start({.custom = fullNode(1)});
    NxFaultInjection::ScopedArm failing(NXIM_OP_HN_NAME, 1000);
    // Failure is -1; the cases with nothing to do return 0, so a caller cannot tell those from a
    // completed update.
    EXPECT_EQ(handler()->UpdateAppMgrTablesForCustomerDatabase(), -1);
}

} // namespace
