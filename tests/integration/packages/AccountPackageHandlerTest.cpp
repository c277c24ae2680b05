// The handlers of the packages that carry an agent account (directory
// service, network file system, groupware database, directory tree) through
// the application processor on a real domain database: install with the
// account, the read back with and without an admitted requester, a
// re-install and an unvalidated node that write nothing, the console's
// defaults, the stored forms of the account and of the tree name, and the
// application type of the network file system on a virtual client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXAccountPackages.h"
#include "packages/NXAgentAccount.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/CommonMessages.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using namespace nxcachetest;
using Common::UserPassword;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;

namespace {

// One package of the family: its id, node element, handler class and the
// application type the test maps it to.
struct Package {
    int id;
    const char* node;
    const char* handler;
    int appType;
    bool tree; // the domain is the directory tree name
};

const Package kAD{703, "activeDirectory", "NXActiveDirectory", 41, false};
const Package kNetWare{1121, "netWareFileSystem", "NXFileSystemNetWare", 42, false};
const Package kGroupwise{1122, "groupwiseDB", "NXGroupwiseDB", 43, false};
const Package kNDS{1124, "novellDirectoryServices", "NXNovellNDS", 44, true};

// The defaults describe an internal installer's request that installs the directory service on
// client 5, so a test names only what differs. Designated initializers must follow the order of
// declaration, so moving a member breaks the callers that name it.
struct RunSpec {
    const Package* package = &kAD;
    int operation = NXInstallManager::INSTALL_CLIENT;
    // An empty string leaves the element out altogether. That differs from node(p, ""), which
    // gives an element without an account, and the two produce different validation errors.
    std::string node = {}; // the package node's XML, "" none
    bool installer = true; // an installer's request type, else a console's
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    bool admitted = false; // a remote requester admitted for the client
    bool isVirtual = false;
    int upgradeFlags = 0;
    // Only 5 to 9 have a row in the client table, and start() derives the client's name from this
    // number.
    int clientId = 5;
};

// A test describes a request in a RunSpec and passes it to start(), which builds the XML, sets up
// the cache and the processor and validates. The test then drives the returned processor and
// checks the result through handler(), property() or readBack(). Processor, cache and transaction
// are replaced or reset from one start() to the next, so writes that the next request must see
// have to be committed first.
class AccountPackageHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Type 127 gets a name but no package mapping. An agent of that type can therefore only
        // come from the handler's own choice for a virtual client, not from the map.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'nw01', 'nw01.example.test', 1), (6, 'nw02', 'nw02.example.test', 1), "
             "(7, 'nw03', 'nw03.example.test', 1), (8, 'nw04', 'nw04.example.test', 1), "
             "(9, 'nw05', 'nw05.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (41, 'Directory Service'), "
             "(42, 'Network File System'), (43, 'Groupware Database'), (44, 'Directory Tree'), "
             "(127, 'Network File System (virtual)');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(703, 0, 41), (1121, 0, 42), (1122, 0, 43), (1124, 0, 44);");
    }

    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        const Package& p = *run.package;
        // Client 5 becomes "nw01" and client 9 "nw05", matching the rows of SetUp(). A different
        // name would not refer to the client whose id is passed along.
        const std::string name = "nw0" + std::to_string(run.clientId - 4);
        const int requestType = run.installer ? NXInstallManager::RequestType_CLIENT_WITH_PACKAGES
                                              : NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
        // The package node is placed next to the package list, inside the same components element.
        // Nothing is escaped, so test values must not contain XML special characters.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"" + name +
                                "\"/></client></clientInfo>"
                                "<components><packages packageId=\"" +
                                std::to_string(p.id) + "\" packageName=\"Account Package\"/>" + run.node +
                                "</components></clients></NXInstallManager_ClientSetup>";
        // Operation, request type and client name are given a second time, next to the XML. Both
        // come from the same variables, so the entry and its document cannot disagree.
        startEntry(xml,
                   {.operation = run.operation,
                    .requestType = requestType,
                    .clientId = run.clientId,
                    .clientName = name,
                    .upgradeFlags = run.upgradeFlags,
                    .origin = run.origin},
                   false);
        // Both flags are set on the cache before the processor initialises, so that they hold for
        // the validation as well as for the later install or read back.
        m_cache->SetVirtualFlag(run.isVirtual);
        if (run.admitted)
            m_cache->SetRequesterAdmittedForClient();
        // This has to succeed even for a request whose package node is invalid. Such a fault is
        // kept in the handler, where IsXMlValidationSuccess() reports it, and does not fail the
        // request.
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        // The mark is taken after validation, so lines logged up to this point lie before it and
        // only those of the following install or read back come after.
        m_logStart = logLines().size();
        return *m_processor;
    }

    NXInstallManagerApplication* handler()
    {
        // Each request names a single package, so the first object is that package's handler. The
        // pointer belongs to the current processor's list and has to be fetched again after
        // another start().
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : objects.front();
    }

    static std::string node(const Package& p, const std::string& account)
    {
        // With an empty `account` the result is an element without content, such as
        // <activeDirectory></activeDirectory>.
        return "<" + std::string(p.node) + ">" + account + "</" + p.node + ">";
    }
    static std::string account(const std::string& user, const std::string& password, const char* domain = nullptr)
    {
        // A null domain omits the attribute, while an empty string would write it with an empty
        // value. The password is inserted as given, so callers pass it in the stored form.
        return "<userAccount userName=\"" + user + "\" password=\"" + password + "\"" +
               (domain ? " domainName=\"" + std::string(domain) + "\"" : std::string()) + "/>";
    }

    // A stored property of the agent of `appType` on client `clientId` ("" unset).
    std::string property(int appType, const std::string& name, int clientId = 5)
    {
        NXDBRows rows;
        // The query runs on the test's own transaction and so also sees what an install has
        // written but not yet committed.
        const int rc = NXDBQuery(m_tran.get(),
                                 "SELECT p.attrVal FROM APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId "
                                 "WHERE s.clientId = ? AND s.appTypeId = ? AND p.attrName = ?",
                                 {DBValue(clientId), DBValue(appType), DBValue(name)}, &rows);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << name;
        // A missing row and an empty stored value both give "". Tests that must prove that nothing
        // was written count the rows instead.
        return rc == NXDB_OK ? rows[0][0].s : std::string();
    }

    // The account of `p`'s node in `components`, null when absent.
    static UserPassword* accountIn(const Package& p, Components* components)
    {
        // Each package has its own message type for the node, hence one template instance per
        // case. The final `false` asks for a lookup only; creating the node here would hide that
        // the handler left it out.
        switch (p.id) {
        case 703:
            return NXAgentAccountOf<NXInstallManager::ActiveDirectoryInfo>(components, fieldOf(p), false);
        case 1121:
            return NXAgentAccountOf<NXInstallManager::NetWareFSInfo>(components, fieldOf(p), false);
        case 1122:
            return NXAgentAccountOf<NXInstallManager::GroupwiseDBInfo>(components, fieldOf(p), false);
        default:
            return NXAgentAccountOf<NXInstallManager::NovellNDSInfo>(components, fieldOf(p), false);
        }
    }
    // The account node of a read back's response for `p`.
    UserPassword* readBack(const Package& p, Components& response)
    {
        // A failed retrieval is reported but does not stop the test, so callers still check for
        // null. The returned account lies inside `response`, which must outlive it.
        EXPECT_TRUE(m_processor->RetrieveApplicationConfiguration(&response)) << m_processor->GetErrorString();
        return accountIn(p, &response);
    }
    static CNFieldKey fieldOf(const Package& p)
    {
        // The default branch serves package 1124. Any further package would silently fall into it,
        // so it needs its own case both here and in accountIn().
        switch (p.id) {
        case 703:
            return Components::activeDirectory;
        case 1121:
            return Components::netWareFileSystem;
        case 1122:
            return Components::groupwiseDB;
        default:
            return Components::novellDirectoryServices;
        }
    }
};

// ---- Install and read back ----------------------------------------------------------

TEST_F(AccountPackageHandlerTest, EachPackageStoresItsAccountAndReadsItBackOnlyToAnAdmittedRequester)
{
    const std::string password = stored("agent-account-secret");
    // Each row follows one account from request to storage and back. For the directory service,
    // "CORP" and "svc" are stored as the single name "CORP/svc" and split again on reading. For
    // the directory tree, "TREE1" goes into a property of its own and the user name stays "svc".
    const struct Case {
        const Package* package;
        const char* domain; // of the request's account
        const char* storedUser;
        const char* tree; // the stored tree name, null: none kept
        // Null demands that the domain is not set in the answer at all; an empty string only
        // demands that it reads as empty.
        const char* readDomain;
        const char* readUser;
    } cases[] = {
        {&kAD, "CORP", "CORP/svc", nullptr, "CORP", "svc"},   {&kAD, nullptr, "svc", nullptr, "", "svc"},
        {&kNetWare, nullptr, "svc", nullptr, nullptr, "svc"}, {&kGroupwise, nullptr, "svc", nullptr, nullptr, "svc"},
        {&kNDS, "TREE1", "svc", "TREE1", "TREE1", "svc"},
    };
    // Five cases use clients 5 to 9, which is every client that SetUp() inserts. A sixth case
    // would need another row there.
    int clientId = 5;
    for (const Case& c : cases) {
        const Package& p = *c.package;
        SCOPED_TRACE(std::string(p.handler) + (c.domain ? " with a domain" : " without a domain"));
        auto& drivers =
            start({.package = &p, .node = node(p, account("svc", password, c.domain)), .clientId = clientId});
        ASSERT_NE(handler(), nullptr);
        // The text of a type name depends on the compiler and may be decorated, so the class name
        // is searched for within it instead of being compared. typeid on the dereferenced handler
        // gives the class that was really created.
        EXPECT_NE(std::string(typeid(*handler()).name()).find(p.handler), std::string::npos) << "the factory's class";
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(errorCode(*m_cache), 0);
        EXPECT_EQ(property(p.appType, ApplicationTypeGranAD::NX_AGENT_PROP_USER, clientId), c.storedUser);
        // The stored property equals the text from the request, so the handler keeps the password
        // in the form in which it came.
        EXPECT_EQ(property(p.appType, ApplicationTypeGranAD::NX_AGENT_PROP_PASSWORD, clientId), password);
        EXPECT_EQ(property(p.appType, ApplicationTypeNDS::NX_AGENT_PROP_TREE, clientId), c.tree ? c.tree : "");

        // The read back of a configuration request, for a requester that is
        // admitted (internal, or a remote one admitted for the client) and
        // for a remote one that is not: the account without its password.
        const struct Reader {
            // Only a remote origin needs the admission. The internal reader has `admitted` false
            // and still gets the password, while the two remote readers differ in nothing but that
            // flag.
            CNMessageOrigin origin;
            bool admitted;
            bool password;
        } readers[] = {
            {CNMessageOrigin::Internal, false, true},
            {CNMessageOrigin::RemotePeer, true, true},
            {CNMessageOrigin::RemotePeer, false, false},
        };
        for (const Reader& r : readers) {
            SCOPED_TRACE(r.origin == CNMessageOrigin::Internal ? "internal" : r.admitted ? "admitted" : "not admitted");
            // The read back runs on the install's own transaction, which
            // start() would roll back: commit it first.
            if (m_tran && m_tran->isOpen()) {
                ASSERT_EQ(m_tran->commitTran(), 0);
            }
            // No package node is given here, so the account in the response can only come from the
            // database.
            start({.package = &p,
                   .operation = NXInstallManager::GET_CLIENT_CONFIG,
                   .installer = false,
                   .origin = r.origin,
                   .admitted = r.admitted,
                   .clientId = clientId});
            Components response;
            UserPassword* read = readBack(p, response);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->getstring(UserPassword::userName), c.readUser);
            if (c.readDomain) {
                EXPECT_EQ(read->getstring(UserPassword::domainName), c.readDomain);
            } else {
                EXPECT_FALSE(read->isSet(UserPassword::domainName));
            }
            // User name and domain were checked for every reader just above. Only the password
            // depends on admission, and it is withheld by leaving it empty, not by failing the
            // request.
            EXPECT_EQ(read->getpstringobject(UserPassword::password).str(), r.password ? password : "");
        }
        ++clientId; // the next case on a client of its own
    }
    // Checked once at the end, so that it covers the installs and read backs of all cases.
    expectNoSecretInLogs();
}

// ---- Validation, and what an install then writes ------------------------------------

TEST_F(AccountPackageHandlerTest, ANodeThatFailsValidationWritesNothingAndTheInstallGoesOnWithAWarning)
{
    const std::string password = stored("agent-account-secret");
    // The rows go through the ways a node can be unusable: the element is missing, it has no
    // account, or the account lacks its user name or its password. The texts are compared exactly,
    // so their differing spellings, such as "GroupWiseDB" and "GroupwiseDB", are part of what is
    // checked.
    const struct Case {
        const Package* package;
        std::string node;
        const char* error;
    } cases[] = {
        {&kAD, "", "Active directory node is missing in the XML"},
        {&kAD, node(kAD, ""), "User account for Active directory node is missing in the XML"},
        {&kAD, node(kAD, "<userAccount userName=\"svc\"/>"),
         "Invalid user account for Active directory node given in the XML"},
        {&kNetWare, "", "Novell FS node is missing in the XML"},
        {&kNetWare, node(kNetWare, ""), "User account for Novell FS node is missing in the XML"},
        {&kGroupwise, "", "GroupWiseDB node is missing in the XML"},
        {&kGroupwise, node(kGroupwise, ""), "User account for GroupwiseDB node is missing in the XML"},
        {&kGroupwise, node(kGroupwise, "<userAccount password=\"" + password + "\"/>"),
         "Invalid user account for GroupwiseDB node given in the XML"},
        {&kNDS, "", "novellDirectoryServices node is missing in the XML"},
        {&kNDS, node(kNDS, ""), "User account for novellDirectoryServices node is missing in the XML"},
        {&kNDS, node(kNDS, "<userAccount userName=\"svc\"/>"),
         "Invalid user account for novellOESDirectoryServices node given in the XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // All cases share client 5. None of them commits, so the next start() rolls the agent back
        // and the counts below begin from an empty state each time.
        auto& drivers = start({.package = c.package, .node = c.node});
        ASSERT_NE(handler(), nullptr);
        EXPECT_FALSE(handler()->IsXMlValidationSuccess());
        EXPECT_STREQ(handler()->GetErrorString(), c.error);
        // The failed validation does not fail the install: the agent is still created, and only
        // the package's settings are skipped.
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(errorCode(*m_cache), 0) << "the warning is not recorded as the client's error";
        EXPECT_EQ(countNew("Skipping the settings of package"), 1);
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5"), 1) << "the agent itself is configured";
        EXPECT_EQ(count("APP_AgentProp"), 0) << "no account is written";
    }
}

TEST_F(AccountPackageHandlerTest, WhatAnInstallLeavesOutIsNotWritten)
{
    // Two different passwords let the checks tell which of the two installs wrote the account that
    // is stored at the end.
    const std::string first = stored("first-secret");
    const std::string second = stored("second-secret");
    // A re-install of a network file-system family package keeps the stored
    // account; the directory service stores the new one.
    const struct Case {
        const Package* package;
        const char* storedAfter;
        const char* passwordAfter; // "first" or "second"
    } cases[] = {
        {&kNetWare, "one", "first"},
        {&kGroupwise, "one", "first"},
        {&kNDS, "one", "first"},
        {&kAD, "two", "second"},
    };
    int clientId = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package->handler);
        ASSERT_TRUE(start({.package = c.package, .node = node(*c.package, account("one", first)), .clientId = clientId})
                        .InstallApplications())
            << clientErrorText();
        // Without this commit the second start() would roll the first install back. The second
        // request would then be a first install again and store "two" for every package.
        ASSERT_EQ(m_tran->commitTran(), 0);
        // The second request differs from the first only in the account. That it is a re-install
        // follows from what the first one left in the database.
        ASSERT_TRUE(
            start({.package = c.package, .node = node(*c.package, account("two", second)), .clientId = clientId})
                .InstallApplications())
            << clientErrorText();
        EXPECT_EQ(property(c.package->appType, ApplicationTypeGranAD::NX_AGENT_PROP_USER, clientId), c.storedAfter);
        EXPECT_EQ(property(c.package->appType, ApplicationTypeGranAD::NX_AGENT_PROP_PASSWORD, clientId),
                  std::string(c.passwordAfter) == "first" ? first : second);
        // The directory service writes its account again and so has no skipped step to log.
        // Comparing pointers is enough, because the table refers to the constants themselves.
        if (c.package != &kAD) {
            EXPECT_EQ(countNew("Skipped for reinstall mode"), 1);
        }
        // Four cases take clients 5 to 8. Client 9 stays without an agent for the two installs
        // after the loop, which must not count as re-installs.
        ++clientId;
    }

    // The directory service with an empty user name stores nothing; the
    // directory tree without a domain keeps no tree name.
    ASSERT_TRUE(start({.package = &kAD, .node = node(kAD, account("", first)), .clientId = 9}).InstallApplications());
    EXPECT_EQ(countNew("Ignoring the AD user account information as the user name is not specified."), 1);
    // The count is limited to client 9, since the accounts committed in the loop are still in the
    // table.
    EXPECT_EQ(count("APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId WHERE s.clientId = 9"), 0);
    ASSERT_TRUE(
        start({.package = &kNDS, .node = node(kNDS, account("svc", first)), .clientId = 9}).InstallApplications());
    EXPECT_EQ(property(kNDS.appType, ApplicationTypeGranAD::NX_AGENT_PROP_USER, 9), "svc");
    // Here the whole table may be counted: the directory tree install in the loop had no domain
    // either, so no client may have a tree name.
    EXPECT_EQ(count("APP_AgentProp WHERE attrName = 'Directory Tree'"), 0);
    expectNoSecretInLogs();
}

// ---- Defaults, stored forms, the virtual client -------------------------------------

TEST_F(AccountPackageHandlerTest, AConsoleRequestGetsAnEmptyAccountAndTheInstallerNone)
{
    // These requests carry no package node. Whatever the components hold after
    // FillXmlApplicationInfo() was therefore added by the handler.
    for (const Package* p : {&kAD, &kNetWare, &kGroupwise, &kNDS}) {
        SCOPED_TRACE(p->handler);
        for (const bool installer : {false, true}) {
            start({.package = p, .installer = installer});
            ASSERT_NE(handler(), nullptr);
            ASSERT_TRUE(handler()->FillXmlApplicationInfo());
            // Only the console's request type gets the node. For an installer it must stay absent,
            // since an added empty account could not be told from one that was sent.
            EXPECT_EQ(m_components->isSet(fieldOf(*p)), !installer);
            if (installer)
                continue;
            UserPassword* filled = accountIn(*p, m_components);
            ASSERT_NE(filled, nullptr);
            // Both fields must be set and empty. Checking the values alone would not do, because
            // an unset field reads as "" too.
            EXPECT_TRUE(filled->isSet(UserPassword::userName));
            EXPECT_TRUE(filled->isSet(UserPassword::password));
            EXPECT_EQ(filled->getstring(UserPassword::userName), "");
            EXPECT_EQ(filled->getpstringobject(UserPassword::password).str(), "");
        }
    }
}

TEST_F(AccountPackageHandlerTest, AStoredNameSplitsAtItsFirstSlash)
{
    const std::string password = stored("agent-account-secret");
    // This install creates the agent whose user name is then overwritten: "CORP/svc" is replaced
    // by a name with two slashes, which is written directly and not through a request.
    ASSERT_TRUE(start({.package = &kAD, .node = node(kAD, account("svc", password, "CORP"))}).InstallApplications());
    ApplicationTypeGranAD agent(5, kAD.appType);
    // The write uses the install's transaction, which is still open, so the agent is visible to it
    // before anything is committed.
    ASSERT_EQ(agent.setADUserName("a/b/c", m_tran.get()), 0);
    ASSERT_EQ(m_tran->commitTran(), 0);
    start({.package = &kAD, .operation = NXInstallManager::GET_CLIENT_CONFIG, .installer = false});
    Components response;
    UserPassword* read = readBack(kAD, response);
    ASSERT_NE(read, nullptr);
    // "a/b/c" is cut at the first slash only: "a" becomes the domain and the rest, "b/c", stays
    // together as the user name.
    EXPECT_EQ(read->getstring(UserPassword::domainName), "a");
    EXPECT_EQ(read->getstring(UserPassword::userName), "b/c");
}

TEST_F(AccountPackageHandlerTest, TheNetworkFileSystemOnAVirtualClientTakesItsOwnApplicationType)
{
    const std::string password = stored("agent-account-secret");
    for (const bool isVirtual : {true, false}) {
        SCOPED_TRACE(isVirtual ? "virtual" : "physical");
        // Each variant has its own client, so the row counted below can only belong to the install
        // just made.
        const int clientId = isVirtual ? 5 : 6;
        ASSERT_TRUE(start({.package = &kNetWare,
                           .node = node(kNetWare, account("svc", password)),
                           .isVirtual = isVirtual,
                           .clientId = clientId})
                        .InstallApplications())
            << clientErrorText();
        // The same package gives type 127 on the virtual client and the mapped type 42 on the
        // physical one.
        EXPECT_EQ(handler()->GetAppType(), isVirtual ? 127 : kNetWare.appType);
        EXPECT_EQ(count("APP_STXName WHERE clientId = " + std::to_string(clientId) +
                        " AND appTypeId = " + std::to_string(isVirtual ? 127 : kNetWare.appType)),
                  1);
        // The account has to be stored under the type the handler settled on. An account left
        // under type 42 on the virtual client would not be found by this lookup.
        EXPECT_EQ(property(handler()->GetAppType(), ApplicationTypeGranAD::NX_AGENT_PROP_USER, clientId), "svc");
    }
}

} // namespace
