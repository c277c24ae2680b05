// Pre-processing of client-setup requests and the hooks of the per-client
// driver on a real domain database, with business-logic workflows as small
// shell scripts run by the workflow engine.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXYLogin.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerPreProcess.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/workflow/WorkflowControler.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using nxcachetest::Entry;

// A remote install request with the built-in certificate, which the
// "preProcess" workflow is run for.
constexpr const char* kInstallWithBuiltinCert = "operationType=\"0\" remoteClient=\"1\" requestFlags=\"4096\" ";

// Each character is handled once, so an ampersand made by one escape is never escaped again.
// Double quotes are escaped because the result goes into a double-quoted attribute; apostrophes
// can stay. For example, <a b="1"/> becomes &lt;a b=&quot;1&quot;/&gt;.
std::string attributeEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Fixture for tests that need real workflow programs. A workflow exists twice, as a WF_Definition
// row and as an executable file of the same name in m_workflowDir, and a message handler row binds
// it to a request type. The helpers below keep the three in step.
class PreprocessWorkflowTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        // The base class goes first because m_dir is used right after it. The workflow directory
        // is then made before the configuration that names it is loaded.
        NXSecurityTest::SetUp();
        m_workflowDir = m_dir + "/workflows";
        std::filesystem::create_directories(m_workflowDir);
        loadConfiguration("", "", "[Workflow]\nsDirectory=" + m_workflowDir + "\nnTimeoutSeconds=5\n");
        App::RegisterSubsystem();
    }

    void TearDown() override
    {
        // Workflows started without waiting may still be running when a test body returns. They
        // are given time to end first, because their scripts write into the test's directory.
        nxWaitUntil([] { return WorkflowControler::RunningWithoutWait() == 0; });
        NXSecurityTest::TearDown();
    }

    // A workflow definition and its program.
    void addWorkflow(const std::string& name, const std::string& script)
    {
        // Ids count up from 1 within a test, and m_workflowId is left at the newest one for
        // bindWorkflow to use. The name goes into the SQL text as it is, so it must not hold a
        // single quote; a space is fine.
        exec("INSERT INTO WF_Definition (WorkflowId, Name, userId) VALUES (" + std::to_string(++m_workflowId) + ", '" +
             name + "', 1)");
        const std::string path = m_workflowDir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the script is flushed
        // and closed before it is made executable and before a run can start it.
        std::ofstream(path) << script;
        chmod(path.c_str(), 0755);
    }

    // A workflow bound to the client-setup message for `type`.
    void bindWorkflow(const std::string& type, const std::string& name, const std::string& script)
    {
        // The definition has to come first: it advances m_workflowId, which the handler row then
        // stores as the id of the workflow to run.
        addWorkflow(name, script);
        exec("INSERT INTO App_MessageHandler (messagename, workflowname, type, enabled, executedby, workflowId) "
             "VALUES ('NXInstallManager_ClientSetup', '" +
             name + "', '" + type + "', 1, 'NXD', " + std::to_string(m_workflowId) + ")");
    }

    // A "preProcess" workflow that answers with `outputs` (an
    // App_BusinessLogicWorkFlowOutputs document).
    void preProcessAnswering(const std::string& outputs)
    {
        // The script first reads its whole input, so that the side writing to it does not meet a
        // closed pipe. The quotes around EOF keep the shell from expanding dollar signs or
        // backquotes in the answer. The answer must not contain a line that is just EOF, which
        // would end it early.
        bindWorkflow("preProcess", "PreCheck", "#!/bin/sh\ncat >/dev/null\ncat <<'EOF'\n" + outputs + "\nEOF\n");
    }

    // A "preProcess" workflow that rewrites the request into `request`.
    void preProcessRewritingTo(const std::string& request)
    {
        // In these tests return code 1 lets the request go on as it is, 2 replaces it with the
        // document in outputXML, and 3 denies it. The request is a document inside an attribute,
        // hence the escaping.
        preProcessAnswering("<App_BusinessLogicWorkFlowOutputs returnCode=\"2\" outputXML=\"" +
                            attributeEscaped(request) + "\"/>");
    }

    // What one pre-processing run gave back. The target domain starts at 99, a value no test
    // expects, so a run that leaves it unset cannot pass for one that chose 0, -1, 5 or 7.
    struct Outcome {
        int result = 0;
        std::string xml;
        bool namesChanged = false;
        int targetDomain = 99;
        std::string errorText;
    };

    // Being static, it can be called from a lambda on another thread without capturing the
    // fixture.
    static Outcome preprocess(ClientSetup* request, bool localRegistrationDisabled = false)
    {
        Outcome o;
        o.result = PreprocessRequestXML(request, localRegistrationDisabled, o.xml, o.namesChanged, o.targetDomain,
                                        o.errorText);
        return o;
    }

    // Reads the user from the XML that the pre-processing produced, not from the request object
    // passed in. A missing user element gives 0, which stays distinct from the -1 of a request
    // that goes on without a user.
    static int userIdOf(const std::string& xml)
    {
        ClientSetup parsed;
        EXPECT_EQ(parsed.unserialize(xml), CN_CODEC_OK) << xml;
        const CNMessageBase* user = parsed.getObjectAccessor(ClientSetup::user);
        return user ? static_cast<int>(user->getint64(NxEntities::UserEntity::userId)) : 0;
    }

    std::string m_workflowDir;
    int m_workflowId = 0;
};

TEST_F(PreprocessWorkflowTest, WithoutABoundWorkflowTheRequestProceedsWithItsUser)
{
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        int userId;
    };
    const Case cases[] = {
        {"a local request keeps the user it states", CNMessageOrigin::LocalPeer, 7},
        // A remote peer's stated user id is no identity; the request needs no
        // user, so it goes on as -1.
        {"a remote peer's stated user id is ignored", CNMessageOrigin::RemotePeer, -1},
    };
    for (const Case& c : cases) {
        // The constant ends with a space so that more attributes can be appended directly, as
        // requestType is here.
        auto request = nxcachetest::request(std::string(kInstallWithBuiltinCert) + "requestType=\"1\"",
                                            {Entry{.name = "laptop1", .packages = {1}}}, c.origin);
        request->getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, 7);
        const Outcome o = preprocess(request.get());
        EXPECT_EQ(o.result, 0) << c.what << ": " << o.errorText;
        EXPECT_EQ(o.targetDomain, 0) << c.what;
        EXPECT_FALSE(o.namesChanged) << c.what;
        EXPECT_EQ(userIdOf(o.xml), c.userId) << c.what;
        // A transaction left open would stay with this thread and reach into the next case, so
        // this is checked after each one.
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr) << c.what;
    }
}

TEST_F(PreprocessWorkflowTest, ADenyingWorkflowFailsThePreprocessingAndRollsBack)
{
    // Here the outputs element is wrapped in a response element, while the other tests answer with
    // the outputs document alone; both forms are understood. The returnString comes back as the
    // error text.
    preProcessAnswering("<App_BusinessLogicWorkFlowResponse><outputs returnCode=\"3\" returnString=\"laptop not "
                        "allowed\"/></App_BusinessLogicWorkFlowResponse>");
    auto request = nxcachetest::request(kInstallWithBuiltinCert, {Entry{.name = "laptop1", .packages = {1}}});
    request->getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, 7);
    Outcome o = preprocess(request.get());
    // Unreadable workflow output gives this same code, so the error text is what tells a denial
    // from a broken answer.
    EXPECT_EQ(o.result, 0x400033d);
    EXPECT_EQ(o.errorText, "laptop not allowed");
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);

    // Local registration disabled is reported before the workflow's failure.
    o = preprocess(request.get(), true);
    // The denying workflow is still bound, yet the result is 1 and not 0x400033d, which shows
    // which of the two failures wins.
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

// The workflow is waited for with no database connection held: the
// pre-processing's transaction has ended before the program starts, and the
// run goes on after it.
TEST_F(PreprocessWorkflowTest, TheWorkflowIsWaitedForWithNoDatabaseConnectionHeld)
{
    // Two marker files let the script and the test take turns: the script creates the first once
    // it is running, then loops until the test creates the second.
    const std::string started = m_dir + "/workflow-started";
    const std::string release = m_dir + "/workflow-release";
    bindWorkflow("preProcess", "PreCheck",
                 "#!/bin/sh\ncat >/dev/null\n: > '" + started + "'\nwhile [ ! -e '" + release +
                     "' ]; do sleep 0.01; done\necho '<App_BusinessLogicWorkFlowOutputs returnCode=\"1\"/>'\n");
    auto request = nxcachetest::request(kInstallWithBuiltinCert, {Entry{.name = "laptop1", .packages = {1}}});
    request->getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, 7);
    // The pre-processing blocks until the script ends, so it runs on its own thread and leaves
    // this one free to look at the database meanwhile. The request is captured by reference and
    // stays valid: the future is declared after it, so it is destroyed first, and its destructor
    // waits for the thread.
    auto run = std::async(std::launch::async, [&request] { return preprocess(request.get()); });
    ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(started); }));
    // The count is taken after the script reported its start and before it is released, the only
    // span in which it is certain to be running. Read any later, it could show connections the run
    // took up again.
    const std::size_t leased = NXDBDatabase::current()->connectionsLeased();
    // Opening and closing the stream is enough to create the empty file that ends the script's
    // loop.
    std::ofstream(release).close();
    const Outcome o = run.get();
    EXPECT_EQ(leased, 0u) << "connections leased while the workflow ran";
    EXPECT_EQ(o.result, 0) << o.errorText;
    EXPECT_EQ(userIdOf(o.xml), 7);
}

TEST_F(PreprocessWorkflowTest, OutputThatIsNoRequestFailsThePreprocessing)
{
    // The output is well-formed XML with the wrong root element, so it passes as a workflow answer
    // and fails only when it is read as a client-setup request.
    preProcessRewritingTo("<NotARequest password=\"OutSecret-88\"/>");
    m_secrets.push_back("OutSecret-88");
    auto request = nxcachetest::request(kInstallWithBuiltinCert, {Entry{.name = "laptop1", .packages = {1}}});
    const Outcome o = preprocess(request.get());
    EXPECT_EQ(o.result, 0x400033d);
    EXPECT_EQ(o.errorText, "Failed to unserialize workflow output XML");
}

TEST_F(PreprocessWorkflowTest, WorkflowOutputDecidesTheTargetHubnode)
{
    // Domain 5 is the only one this test adds, with its host name. The case with domain id 7 has
    // no row added for it, so there the id is taken from the output as stated.
    exec("INSERT INTO APP_Orbis (id) VALUES (5)");
    exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName) VALUES (5, 'other-hub.example')");
    const std::string entry = nxcachetest::entryXml(Entry{.name = "laptop1", .packages = {1}});
    // Builds the complete request that the workflow answers with. The cases vary only the
    // attributes of the Hubnode client and the client entries.
    auto rewritten = [&](const std::string& hubnodeClient, const std::string& entries) {
        return std::string("<NXInstallManager_ClientSetup ") + kInstallWithBuiltinCert +
               "><hubnodeInfo><hubnodeClient " + hubnodeClient + "/></hubnodeInfo>" + entries +
               "</NXInstallManager_ClientSetup>";
    };
    struct Case {
        const char* what;
        std::string output;
        bool localRegistrationDisabled;
        int result;
        int targetDomain;
        bool namesChanged;
    };
    // The request sent in names the Hubnode hub1 and the client laptop1, and each output is judged
    // against that. HUB1 counts as the same Hubnode because letter case is ignored, so the
    // disabled local registration does not end in result 1. hub2 is a different one and gives
    // target -1. A new client name sets only namesChanged.
    const Case cases[] = {
        {"the Hubnode's client name changed", rewritten("entityType=\"100\" clientName=\"hub2\"", entry), false, 0, -1,
         false},
        {"the same Hubnode re-enables local registration", rewritten("entityType=\"100\" clientName=\"HUB1\"", entry),
         true, 0, 0, false},
        {"a known domain host", rewritten("hostName=\"other-hub.example\"", entry), false, 0, 5, false},
        {"a domain id", rewritten("orbisId=\"7\"", entry), false, 0, 7, false},
        {"an unknown host stays here", rewritten("hostName=\"nowhere.example\"", entry), false, 0, 0, false},
        {"a renamed client",
         rewritten("entityType=\"100\" clientName=\"hub1\"",
                   nxcachetest::entryXml(Entry{.name = "laptop-renamed", .packages = {1}})),
         false, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the handlers of earlier cases would stay bound to "preProcess" beside the
        // new one. The workflow ids still count on, as m_workflowId is not reset.
        exec("DELETE FROM App_MessageHandler; DELETE FROM WF_Definition");
        std::filesystem::remove(m_workflowDir + "/PreCheck");
        preProcessRewritingTo(c.output);
        auto request = nxcachetest::request(kInstallWithBuiltinCert, {Entry{.name = "laptop1", .packages = {1}}});
        auto* hubnode = request->getObjectAccessor(ClientSetup::hubnodeInfo, true)
                            ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient, true);
        // This is the name that the outputs with hub2, HUB1 and hub1 are compared with.
        hubnode->setstring(NxEntities::ClientEntity::clientName, "hub1");
        request->getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, 7);
        const Outcome o = preprocess(request.get(), c.localRegistrationDisabled);
        EXPECT_EQ(o.result, c.result) << o.errorText;
        EXPECT_EQ(o.targetDomain, c.targetDomain);
        EXPECT_EQ(o.namesChanged, c.namesChanged);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

// A workflow that puts another account into the request has that account
// logged in afresh, within the same request: the installer's earlier
// answer (its user, or its failure) never stands for it, with secure agent
// install on or off, and the same password presented for both accounts
// included.
TEST_F(PreprocessWorkflowTest, AnAccountTheWorkflowPutsInIsLoggedInAfresh)
{
    createUser("installer", "installer-pw");
    // Only this id is kept, because the installer's id is never a right answer below: each case
    // expects either wfuser or no user.
    const int wfuser = createUser("wfuser", "wfuser-pw");
    m_secrets.push_back("not-wfuser-pw");
    struct Case {
        const char* what;
        const char* secureAgentInstall;
        const char* installerPassword;
        const char* workflowPassword;
        int userId; // the request's user after the pre-processing (-1: none)
    };
    // The second case tells most: the installer's login succeeds and wfuser is presented with the
    // same password, which is not wfuser's own. Reusing the earlier answer would give the
    // installer's id; a fresh login fails and gives -1. A failed login does not fail the
    // pre-processing, so the result is 0 in all the cases.
    const Case cases[] = {
        {"secure install: the workflow's account, its password", "1", "installer-pw", "wfuser-pw", wfuser},
        {"secure install: the workflow's account, the installer's password", "1", "installer-pw", "installer-pw", -1},
        {"secure install: the installer's login failed, the workflow's account holds", "1", "not-wfuser-pw",
         "wfuser-pw", wfuser},
        {"no secure install: the workflow's account, its password", "0", "installer-pw", "wfuser-pw", wfuser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM App_MessageHandler; DELETE FROM WF_Definition");
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, c.secureAgentInstall);
        // Takes ownership of a request and hands it back with a login filled in, so it can wrap
        // both the incoming request and the one the workflow answers with. The password must
        // already be in the form that stored() returns.
        const auto withLogin = [](std::unique_ptr<ClientSetup> request, const std::string& user,
                                  const std::string& storedForm) {
            auto* account = request->getObjectAccessor(ClientSetup::clientAuthentication, true)
                                ->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount, true);
            account->setstring(Common::UserPassword::userName, user);
            bstring password;
            password = storedForm;
            account->setpstringobject(Common::UserPassword::password, password);
            return request;
        };
        auto output =
            withLogin(nxcachetest::request(kInstallWithBuiltinCert, {Entry{.name = "laptop1", .packages = {1}}}),
                      "wfuser", stored(c.workflowPassword));
        std::string outputXml;
        // Stops here on failure, since the workflow would otherwise answer with an empty or
        // partial request and the case would test something else.
        ASSERT_EQ(output->serialize(outputXml), CN_CODEC_OK);
        preProcessRewritingTo(outputXml);
        auto request =
            withLogin(nxcachetest::request(kInstallWithBuiltinCert, {Entry{.name = "laptop1", .packages = {1}}}),
                      "installer", stored(c.installerPassword));
        // Opened anew for each case and before the pre-processing, so that the installer's login
        // and that of the workflow's account fall within one and the same scope.
        NXLoginRequestScope logins;
        const Outcome o = preprocess(request.get());
        EXPECT_EQ(o.result, 0) << o.errorText;
        EXPECT_EQ(userIdOf(o.xml), c.userId);
    }
}

TEST_F(PreprocessWorkflowTest, AccountSpellingsShareOneMapEntry)
{
    // An id of 0 means that the account is not known, which is also the answer for an empty or
    // null name.
    EXPECT_EQ(GetUserIDByUserAccMap(""), 0u);
    EXPECT_EQ(GetUserIDByUserAccMap(nullptr), 0u);
    UpdateUserAccMap("Spelling/Nobody", 0); // a user id of 0 is not kept
    EXPECT_EQ(GetUserIDByUserAccMap("spelling/nobody"), 0u);
    UpdateUserAccMap("Spelling/Alice", 42);
    EXPECT_EQ(GetUserIDByUserAccMap("SPELLING/alice"), 42u);
    // The same account in other letters replaces the 42 and adds no second entry. The requests
    // below rely on the 43 left here.
    UpdateUserAccMap("spelling/ALICE", 43);
    EXPECT_EQ(GetUserIDByUserAccMap("Spelling/Alice"), 43u);

    // A request that names the account in other letters gets the remembered
    // id, except from a remote peer, for whom a named account is no identity.
    for (CNMessageOrigin origin : {CNMessageOrigin::LocalPeer, CNMessageOrigin::RemotePeer}) {
        auto request = nxcachetest::request("operationType=\"0\" requestType=\"1\"",
                                            {Entry{.name = "laptop1", .packages = {1}}}, origin);
        auto* account = request->getObjectAccessor(ClientSetup::clientAuthentication, true)
                            ->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount, true);
        // User and domain are set apart but looked up together as domain/user, so these two find
        // the entry of Spelling/Alice. No such account is created and no password is given, so the
        // 43 can come only from the map.
        account->setstring(Common::UserPassword::userName, "aLiCe");
        account->setstring(Common::UserPassword::domainName, "SPELLING");
        const Outcome o = preprocess(request.get());
        EXPECT_EQ(o.result, 0) << o.errorText;
        EXPECT_EQ(userIdOf(o.xml), origin == CNMessageOrigin::LocalPeer ? 43 : -1);
    }
}

TEST_F(PreprocessWorkflowTest, RegistrationWorkflowGetsTheClientNameAsData)
{
    const std::string received = m_dir + "/registration-input.xml";
    // This workflow is defined but not bound to a message, as the registration looks it up by its
    // name. The script saves its input so that the test can compare it.
    addWorkflow("Laptop Registration", "#!/bin/sh\ncat > '" + received + "'\necho '<Done/>'\n");
    // Put in unescaped, this name would close the clientName element and open a userLogin element
    // of its own, passing admin off as the user.
    const std::string name = "lap<top>&\"1\"</clientName><userLogin>admin";
    const int requestId = 12;
    // The call does not wait for the workflow, so the script must be waited for before its file is
    // read; otherwise the file could be missing or half written.
    EXPECT_TRUE(RunClientRegWorkflow(31, name.c_str(), "dom/bob", "hub1", 0, nullptr, requestId));
    nxWaitUntil([] { return WorkflowControler::RunningWithoutWait() == 0; });
    std::ifstream in(received);
    const std::string input((std::istreambuf_iterator<char>(in)), {});
    // Comparing the whole input shows that there is just one userLogin element, dom/bob. Quotes
    // stay as they are, since they need no escaping in element text.
    EXPECT_EQ(input, "<inputs>\n<clientId>31</clientId>\n<clientName>lap&lt;top&gt;&amp;\"1\"&lt;/clientName&gt;&lt;"
                     "userLogin&gt;admin</clientName>\n<userLogin>dom/bob</userLogin>\n<kelXmlRequestId>12</"
                     "kelXmlRequestId>\n</inputs>\n");
}

// Adds clients and installed packages to the workflow fixture, for the hooks that the per-client
// processor runs on a request and its cache.
class ClientHooksTest : public PreprocessWorkflowTest {
protected:
    void addClient(int id, const std::string& name, int releaseId)
    {
        // Host name, GUID and job results directory are all derived from the client name, so a
        // test can tell whose data was copied: cluster71 has cluster71.example and /jr/cluster71.
        exec("INSERT INTO APP_Client (id, name, net_hostname, GUID, releaseId, jobResultDir) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + name + ".example', 'guid-" + name + "', " +
             std::to_string(releaseId) + ", '/jr/" + name + "')");
    }
    void install(int clientId, int packageId)
    {
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + std::to_string(clientId) + ", " +
             std::to_string(packageId) + ")");
    }

    // The release asked for is a string, while the client rows hold release ids. In these tests
    // "10" matches id 15 and "11" matches id 16, so the default is an upgrade for a client at 15
    // and none for one at 16.
    static std::unique_ptr<ClientSetup> upgradeOf(const std::string& name, const char* release = "11")
    {
        Entry entry{.name = name, .packages = {1}};
        entry.clientExtra = std::string("<versionInfo><release releaseString=\"") + release + "\"/></versionInfo>";
        return nxcachetest::request("operationType=\"0\"", {entry});
    }
};

TEST_F(ClientHooksTest, ClusterClientsOnAnOlderReleaseJoinTheUpgrade)
{
    // Clients 71 and 72 are both mapped to the physical client 70. Only 71 is on the older
    // release, so it alone should join.
    addClient(70, "node70", 15);
    addClient(71, "cluster71", 15);
    addClient(72, "cluster72", 16);
    install(71, 1);
    install(71, 51);
    ASSERT_EQ(NxAPP_VMToPMMap(nullptr).AddMapping(71, 70), 0);
    ASSERT_EQ(NxAPP_VMToPMMap(nullptr).AddMapping(72, 70), 0);

    auto request = upgradeOf("node70");
    NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
    // The test takes ownership of the response object and frees it.
    std::unique_ptr<ClientSetup> response(processor.GetResponseData());
    EXPECT_TRUE(processor.CheckAndIncludeClusterClientsForUpgrade());
    CNMessageList* clients = request->getlistobject(ClientSetup::clients, false);
    // The hook adds to the request it was given. There are two entries, node70 and cluster71;
    // cluster72 is left out because it already has release 16. The test stops here on a wrong
    // count, since entry 1 is read next.
    ASSERT_EQ(clients->size(), 2u);
    auto& added = clients->item<ClientsComposition>(1);
    const auto* info = added.getObjectAccessor(ClientsComposition::clientInfo);
    const auto* client = info->getObjectAccessor(App::ClientInfo::client);
    const auto* entity = client->getObjectAccessor(App::Client::clientEntity);
    EXPECT_EQ(entity->getstring(NxEntities::ClientEntity::clientName), "cluster71");
    EXPECT_EQ(entity->getstring(NxEntities::ClientEntity::hostName), "cluster71.example");
    EXPECT_EQ(client->getObjectAccessor(App::Client::jobResultsDir)->getstring(App::FilePath::path), "/jr/cluster71");
    const auto* props = info->getObjectAccessor(App::ClientInfo::clientProps);
    // The added entry must be marked as a virtual client and name node70 as its physical client,
    // so that it is not taken for a machine of its own.
    EXPECT_EQ(props->getint64(App::ClientProps::isVirtualClient), 1);
    EXPECT_EQ(props->getstring(App::ClientProps::hostName), "cluster71.example");
    const CNMessageList* physical = info->getlistobject(App::ClientInfo::physicalClients);
    ASSERT_NE(physical, nullptr);
    ASSERT_EQ(physical->size(), 1u);
    EXPECT_EQ((*physical)[0].getint64(NxEntities::ClientEntity::clientId), 70);
    EXPECT_EQ((*physical)[0].getstring(NxEntities::ClientEntity::clientName), "node70");
    const CNMessageList* packages =
        added.getObjectAccessor(ClientsComposition::components)->getlistobject(NXInstallManager::Components::packages);
    ASSERT_NE(packages, nullptr);
    // The packages are those installed on cluster71, 1 and 51, and not just package 1, which the
    // request asked for on node70.
    ASSERT_EQ(packages->size(), 2u);
    EXPECT_EQ((*packages)[1].getint64(NXInstallManager::PackageInformation::packageId), 51);
}

TEST_F(ClientHooksTest, RequestsThatAreNoUpgradeOfOnePhysicalClientStayAsTheyAre)
{
    addClient(70, "node70", 15);
    addClient(71, "cluster71", 15);
    addClient(80, "current80", 16);
    // With this mapping in place, a request for node70 that slipped past its check would pull in
    // cluster71 and change the number of entries.
    ASSERT_EQ(NxAPP_VMToPMMap(nullptr).AddMapping(71, 70), 0);
    // This property marks 71 as a cluster client, which the case that asks for its own upgrade
    // depends on.
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (71, 'Virtual Client', '1')");
    struct Case {
        const char* what;
        std::unique_ptr<ClientSetup> request;
        std::size_t entries;
    };
    Case cases[] = {
        {"no client entry", nxcachetest::request("operationType=\"0\""), 0},
        {"two entries", nxcachetest::request("operationType=\"0\"", {Entry{.name = "node70"}, Entry{.name = "x"}}), 2},
        {"not an install", nxcachetest::request("operationType=\"2\"", {Entry{.name = "node70"}}), 1},
        {"a cluster client itself", upgradeOf("cluster71"), 1},
        {"already on this release", upgradeOf("current80"), 1},
        {"no release asked", upgradeOf("node70", ""), 1},
        {"the same release asked", upgradeOf("node70", "10"), 1},
        {"an unknown client", upgradeOf("ghost"), 1},
    };
    for (Case& c : cases) {
        NXInstallManagerClientProcessor processor(c.request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        // Having nothing to add is a success, so the hook returns true for an unknown client too.
        EXPECT_TRUE(processor.CheckAndIncludeClusterClientsForUpgrade()) << c.what;
        const CNMessageList* clients = c.request->getlistobject(ClientSetup::clients);
        // The list can be absent when a request has no client entry, which counts as 0.
        EXPECT_EQ(clients ? clients->size() : 0u, c.entries) << c.what;
    }
}

TEST_F(ClientHooksTest, RegistrationAfterAFreshInstall)
{
    addClient(31, "laptop31", 16);
    const std::string received = m_dir + "/registration-input.xml";
    addWorkflow("Laptop Registration", "#!/bin/sh\ncat > '" + received + "'\necho '<Done/>'\n");
    auto request =
        nxcachetest::request("operationType=\"0\" requestFlags=\"4096\"", {Entry{.name = "laptop31", .packages = {1}}});
    // Each run gets a new processor for the same request. The cache is filled by hand with what
    // the hook needs, and the lambda returns only after the started workflows have ended, so the
    // files can be checked at once.
    auto run = [&](unsigned long clientId) {
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        // A reference, so that the values set below reach the processor's own cache and not a
        // copy.
        NXCache& cache = processor.GetCache();
        cache.SetClientSetup(request.get());
        cache.SetClientId(static_cast<int>(clientId));
        cache.SetClientName("laptop31");
        const bool started = processor.StartWorkFlowJobForMSPOrbis();
        nxWaitUntil([] { return WorkflowControler::RunningWithoutWait() == 0; });
        return started;
    };
    // An invalid client id fails the hook.
    EXPECT_FALSE(run(0));
    // The hook has to fail before it starts anything, so the registration script has left no file.
    EXPECT_FALSE(std::filesystem::exists(received));

    // Without a "postProcess" workflow the registration workflow starts.
    EXPECT_TRUE(run(31));
    ASSERT_TRUE(std::filesystem::exists(received));
    // Removed so that the last check can tell whether the next run started the registration again.
    std::filesystem::remove(received);

    // A "postProcess" workflow takes its place.
    const std::string postInput = m_dir + "/post-input.xml";
    // The registration workflow stays defined, so this binding is the only thing that changes
    // between the two runs for client 31.
    bindWorkflow("postProcess", "PostCheck", "#!/bin/sh\ncat > '" + postInput + "'\necho '<Done/>'\n");
    EXPECT_TRUE(run(31));
    EXPECT_TRUE(std::filesystem::exists(postInput));
    EXPECT_FALSE(std::filesystem::exists(received));
}

TEST_F(ClientHooksTest, StoragePoolsFollowTheGroupsOfNewMediaAgents)
{
    // Package 51 makes 40 and 41 media agents, while 42 has no package. Group 5 holds all three
    // and feeds pool 20, which so far has only 40. Group 6 holds just 42 and feeds pool 21.
    addClient(40, "ma40", 16);
    addClient(41, "ma41", 16);
    addClient(42, "plain42", 16);
    install(40, 51);
    install(41, 51);
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (5, 'media agents'), (6, 'other')");
    exec("INSERT INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (5, 40), (5, 41), (5, 42), (6, 42)");
    exec("INSERT INTO APP_ArchGroup (id, name) VALUES (20, 'pool20'), (21, 'pool21')");
    exec("INSERT INTO MMStoragePoolClientGroup (storagePoolId, clientGroupId) VALUES (20, 5), (21, 6)");
    exec("INSERT INTO MMStoragePoolMediaAgent (storagePoolId, clientId) VALUES (20, 40)");
    // Gives the pool members as one string of pool:client pairs. The inner ordering keeps the
    // string the same whatever order the rows were added in.
    auto members = [&]() {
        return text("SELECT group_concat(storagePoolId || ':' || clientId, ',') FROM (SELECT * FROM "
                    "MMStoragePoolMediaAgent ORDER BY storagePoolId, clientId)");
    };

    // Client 40 is passed in although it is already in pool 20, so the result also shows that it
    // is not added twice.
    std::vector<unsigned long> mediaAgents = {40, 41};
    // An upgrade leaves the pools alone.
    {
        auto request = nxcachetest::request("operationType=\"0\"", {Entry{.name = "ma41", .packages = {51}}});
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        // The flag belongs to this processor's cache, and the block ends its life, so the second
        // processor starts without it. Apart from the flag, both calls get the same input.
        processor.GetCache().SetClientUpgradeFlag(1);
        processor.SyncUpStoragePoolWithClientGroupChanges(mediaAgents);
        EXPECT_EQ(members(), "20:40");
    }
    auto request = nxcachetest::request("operationType=\"0\"", {Entry{.name = "ma41", .packages = {51}}});
    NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
    std::unique_ptr<ClientSetup> response(processor.GetResponseData());
    processor.SyncUpStoragePoolWithClientGroupChanges(mediaAgents);
    // Pool 20 follows group 5: its new media agent joins it, the client
    // without a media agent does not; pool 21 follows a group of no media agent.
    EXPECT_EQ(members(), "20:40,20:41");
}

} // namespace
