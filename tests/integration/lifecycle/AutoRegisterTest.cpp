// Auto-registration of new clients on a real domain database: the target
// decision (own row, workflow, active rule), the registration data written
// into the request or the answer, the rows it keeps, the Hubnode's own
// connection row and default rule, and the direct operations of the request
// processor (registration info and status, kept responses, virtual-client
// check).
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "lifecycle/NXAutoRegister.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtable.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

// The fixture configures a Hubnode with domain id 2, so a target of 2 means this server and other
// valid targets mean a redirect. Two encrypted values run through the tests: m_access goes into
// the configuration and the domain rows, m_rulePassword into the registration rows, and the tests
// look for both in the messages that come back.
class AutoRegisterTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        m_workflowDir = m_dir + "/workflows";
        std::filesystem::create_directories(m_workflowDir);
        m_secrets.push_back("db-access-secret");
        m_access = stored("db-access-secret");
        m_rulePassword = stored("rule-account-pw");
        // Must come last: the configuration file takes in m_workflowDir and m_access, which are
        // set just above.
        configure("hub.example", "server/Instance001");
    }

    // Rewrites the configuration file and loads it again, so a test can change the host name or
    // the database instance halfway through. The workflow directory and domain id 2 stay the same
    // on each call.
    void configure(const std::string& host, const std::string& instance)
    {
        const std::string config = m_dir + "/hub.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\n[Hubnode]\nsHostName=" << host
                              << "\nnOrbisId=2\n[Database]\nsInstance=" << instance << "\npAccess=" << m_access
                              << "\n[Workflow]\nsDirectory=" << m_workflowDir << "\nnTimeoutSeconds=5\n";
        std::string error;
        // A failed ASSERT leaves just this helper, not the test that called it; the test then goes
        // on with the configuration it had.
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    // The "AutoRegisterClient" workflow, answering with `outputs` (the
    // attributes and content of the outputs record) and leaving a mark.
    void autoRegWorkflow(const std::string& outputs)
    {
        // Inserts the definition anew on each call, so a test that wants a second answer deletes
        // the earlier row first.
        exec("INSERT INTO WF_Definition (WorkflowId, Name, userId) VALUES (1, 'AutoRegisterClient', 1)");
        const std::string path = m_workflowDir + "/AutoRegisterClient";
        // The script drains its input before it answers, so the writing side does not meet a
        // closed pipe. The quoted 'EOF' keeps the shell from expanding anything inside the
        // outputs. The stream is a temporary, closed at the end of this statement, so the script
        // is complete before it can be run.
        std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\ntouch '" << marker()
                            << "'\ncat <<'EOF'\n<NXInstallManager_WorkflowAutoRegClientOutput>" << outputs
                            << "</NXInstallManager_WorkflowAutoRegClientOutput>\nEOF\n";
        // A file made through ofstream has no execute permission, so it is added here.
        chmod(path.c_str(), 0755);
    }
    // The script creates this file when it runs, so its existence tells whether the workflow or
    // something else made the decision.
    std::string marker() const { return m_dir + "/workflow-ran"; }

    // A domain with its connection row.
    void domain(int id, const std::string& alias, const std::string& host, int firewall = 0, int port = 0,
                const std::string& fwConfig = "")
    {
        // The proxy columns are filled whatever the firewall type is, so a test with type 0 can
        // show that they are left out on purpose and not for lack of data. An empty fwConfig is
        // stored as NULL.
        exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (" + std::to_string(id) + ", '" + alias + "')");
        exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo, firewallConnectionType, "
             "ProxyClientName, ProxyHostName, ProxyPortNumber, FWConfig) VALUES (" +
             std::to_string(id) + ", '" + host + "', '" + m_access + "', " + std::to_string(firewall) +
             ", 'proxy-client', 'proxy.example', " + std::to_string(port) + ", " +
             (fwConfig.empty() ? "NULL" : "'" + fwConfig + "'") + ")");
    }

    // A registration row: a client row (flag 0) or a rule.
    void registration(const std::string& name, int target, int flag = 0, long long lastAccessed = 1)
    {
        // Group and policies are built from the row's name, so a value such as "group-A_rule"
        // shows which row it was taken from. The lastAccessed default of 1 makes a later touch
        // visible as a greater value.
        exec("INSERT INTO APP_RegisterClient (name, targetOBId, userName, password, clientGroup, subclientPolicy, "
             "storagePolicy, flag, created, lastAccessed) VALUES ('" +
             name + "', " + std::to_string(target) + ", 'ruleuser', '" + m_rulePassword + "', 'group-" + name +
             "', 'scp-" + name + "', 'sp-" + name + "', " + std::to_string(flag) + ", 1, " +
             std::to_string(lastAccessed) + ")");
    }

    long long count(const std::string& name)
    {
        return scalar("SELECT count(*) FROM APP_RegisterClient WHERE name = '" + name + "'");
    }

    // Serialises the whole message, so that two states can be compared in full or searched for a
    // value that must not appear anywhere.
    static std::string xml(const ClientSetup& message)
    {
        std::string out;
        EXPECT_EQ(message.serialize(out), 0);
        return out;
    }

    // Both levels are asked for with false and checked, so a document without Hubnode data gives
    // null instead of a null dereference. Callers assert on the result before they read from it.
    static const CNMessageBase* hubnodeClient(ClientSetup& document)
    {
        auto* info = document.getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, false);
        return info ? info->getObjectAccessor<NxEntities::ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient,
                                                                        false)
                    : nullptr;
    }

    std::string m_workflowDir;
    // Stored form of the database access value; it must not turn up in an answer to a client.
    std::string m_access;
    // Stored form of the rule account's password. Messages and rows are expected to carry it in
    // this form, not decrypted.
    std::string m_rulePassword;
};

// ==== The Hubnode's own connection row and the default rule ===============

TEST_F(AutoRegisterTest, HubnodeInfoIsAddedThenUpdatedWithTheDefaultRuleKept)
{
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    // The configured instance is "server/Instance001", and the row keeps just the part after the
    // slash.
    EXPECT_EQ(rows("SELECT OBHostName, sqlInstance, firewallConnectionType, ProxyPortNumber, "
                   "FWConfig IS NULL FROM APP_OrbisInfo WHERE orbisId = 2"),
              (std::vector<std::vector<std::string>>{{"hub.example", "Instance001", "0", "0", "1"}}));
    std::string access;
    // Decrypted before the comparison, so the check is on the secret itself and not on its stored
    // text.
    ASSERT_EQ(UtilDecrypt(text("SELECT sqlAccessInfo FROM APP_OrbisInfo WHERE orbisId = 2").c_str(), access), 0);
    EXPECT_EQ(access, "db-access-secret");
    // The default rule points to the server's own domain, 2, and carries no account, so a client
    // decided by it gets empty login data.
    EXPECT_EQ(rows("SELECT targetOBId, flag, lastAccessed, userName, password FROM APP_RegisterClient "
                   "WHERE name = 'NX_Default'"),
              (std::vector<std::vector<std::string>>{{"2", "3", "0", "", ""}}));
    EXPECT_GT(scalar("SELECT created FROM APP_RegisterClient WHERE name = 'NX_Default'"), 1700000000);

    // The domain id stays 2, so the second call has to find the existing row and change it in
    // place. This instance has no server part and is kept whole. The two counts of 1 below show
    // that neither the domain row nor the rule was added again.
    configure("hub2.example", "Instance002");
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    EXPECT_EQ(text("SELECT OBHostName || '|' || sqlInstance FROM APP_OrbisInfo WHERE orbisId = 2"),
              "hub2.example|Instance002");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_OrbisInfo"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegisterClient"), 1);
    EXPECT_NE(logs().find("Default auto registration rule is already saved in DB"), std::string::npos);
}

TEST_F(AutoRegisterTest, HubnodeInfoRollsBackWhenAWriteFails)
{
    // A row of the default rule's name that is no rule: the rule insert
    // fails on the name, and the domain row goes with it.
    exec("INSERT INTO APP_RegisterClient (name, targetOBId, flag) VALUES ('NX_Default', 7, 0)");
    EXPECT_FALSE(UpdateAutoRegisterHNInfo());
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_OrbisInfo"), 0);
    exec("DELETE FROM APP_RegisterClient");

    // The domain row's write fails: nothing is committed, not even the rule.
    {
        // The armed fault has this block as its scope and covers the one call under test.
        NxFaultInjection::ScopedArm fail(NXDB_OP_ROW_INSERT, 19);
        EXPECT_FALSE(UpdateAutoRegisterHNInfo());
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_OrbisInfo"), 0);
    // The table was emptied just before, so 0 means that the rule was not left behind by the
    // failed call.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegisterClient"), 0);
    EXPECT_NE(logs().find("Failed to add default destination HN in DB"), std::string::npos);

    // No host name configured: nothing is written.
    configure("", "Instance001");
    EXPECT_FALSE(UpdateAutoRegisterHNInfo());
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegisterClient"), 0);
}

// ==== The decision ========================================================

TEST_F(AutoRegisterTest, OwnRowToAnotherDomainFillsTheInstallersRequest)
{
    domain(5, "hub5", "hub5.example", 1, 8403, "fw-blob");
    registration("c1", 5);
    // The workflow names the same domain as the client's own row, so the target alone could not
    // tell which of them decided. The marker file does.
    autoRegWorkflow("<outputs hubnodeHostName=\"hub5.example\"/>");
    auto request = nxcachetest::request("", {Entry{.name = "c1"}});
    // Starts at a value no domain has, so the 5 below must have been written by the call.
    unsigned long target = 99;
    // With true as third argument (check mode) the message is the installer's own request. The
    // call returns true when the client has to go to another domain, and then writes the
    // registration data into that request.
    ASSERT_TRUE(GetAutoRegisterInfo(request.get(), target, true, "c1", nullptr));
    EXPECT_EQ(target, 5u);
    EXPECT_FALSE(std::filesystem::exists(marker())) << "the client's own row decides without the workflow";

    auto* entry = XmlUtils::GetClientComposition(request.get(), 0);
    std::string value;
    EXPECT_EQ(XmlUtils::GetStoragePolicy(entry, value), 0);
    EXPECT_EQ(value, "sp-c1");
    EXPECT_EQ(XmlUtils::GetSubclientPolicy(entry, value), 0);
    EXPECT_EQ(value, "scp-c1");
    EXPECT_EQ(XmlUtils::GetClientGroup(entry, value), 0);
    EXPECT_EQ(value, "group-c1");
    std::string account, password;
    ASSERT_EQ(XmlUtils::GetUserAccountToLogin(request.get(), account, password), 0);
    EXPECT_EQ(account, "ruleuser");
    // The password travels in its stored form; the request gets the column's text unchanged.
    EXPECT_EQ(password, m_rulePassword);
    const CNMessageBase* hubnode = hubnodeClient(*request);
    ASSERT_NE(hubnode, nullptr);
    EXPECT_EQ(hubnode->getstring(NxEntities::ClientEntity::clientName), "hub5");
    EXPECT_EQ(hubnode->getstring(NxEntities::ClientEntity::hostName), "hub5.example");
    const std::string answer = xml(*request);
    EXPECT_NE(answer.find("proxy.example"), std::string::npos) << answer;
    EXPECT_NE(answer.find("8403"), std::string::npos) << answer;
    // Searches the serialised request as a whole, since domain 5's row holds this value next to
    // the host and proxy data that are copied.
    EXPECT_EQ(answer.find(m_access), std::string::npos) << "the database access value stays home";
    // The row was inserted with lastAccessed 1, so a greater value shows that the redirect touched
    // it.
    EXPECT_GT(scalar("SELECT lastAccessed FROM APP_RegisterClient WHERE name = 'c1'"), 1);
}

TEST_F(AutoRegisterTest, FirewallSettingsFollowTheTargetsConnectionType)
{
    // Type 1 with port 8403 writes proxy host and port, type 1 with port 0 writes the host and
    // leaves the port out, and type 0 writes no firewall settings even though the row has a host
    // and a port.
    struct Case {
        int firewall;
        int port;
        bool proxy;
        bool portWritten;
    } cases[] = {{1, 8403, true, true}, {1, 0, true, false}, {0, 8403, false, false}};
    // Each case takes its own domain and client, ids 10 to 12 with names fw10 to fw12. None of
    // them is domain 2, so each call is a redirect and fills the request.
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        domain(id, "alias" + std::to_string(id), "host" + std::to_string(id), c.firewall, c.port);
        const std::string name = "fw" + std::to_string(id);
        registration(name, id);
        auto request = nxcachetest::request("", {Entry{.name = name}});
        unsigned long target = 0;
        ASSERT_TRUE(GetAutoRegisterInfo(request.get(), target, true, name.c_str(), nullptr));
        auto* options =
            request->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, false);
        auto* firewall = options ? options->getObjectAccessor<NXInstallManager::FirewallConfig>(
                                       NXInstallManager::InstallOptions::firewallConfig, false)
                                 : nullptr;
        EXPECT_EQ(firewall != nullptr, c.proxy);
        if (firewall) {
            EXPECT_EQ(firewall->getstring(NXInstallManager::FirewallConfig::proxyHostName), "proxy.example");
            // Asks whether the field is set instead of comparing its value: a port of 0 in the row
            // must be absent from the request, not written as 0.
            EXPECT_EQ(firewall->isSet(NXInstallManager::FirewallConfig::proxyPort), c.portWritten);
        }
        ++id;
    }
}

TEST_F(AutoRegisterTest, LocalTargetIsNoRedirectButIsAnsweredInQueryMode)
{
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    registration("c2", 2);
    auto request = nxcachetest::request("", {Entry{.name = "c2"}});
    const std::string before = xml(*request);
    unsigned long target = 0;
    // In check mode the result says whether to redirect, not whether a row was found. The call
    // therefore returns false here and still reports target 2.
    EXPECT_FALSE(GetAutoRegisterInfo(request.get(), target, true, "c2", nullptr));
    EXPECT_EQ(target, 2u);
    EXPECT_EQ(xml(*request), before);
    // Unlike a redirect, a client that stays on this server does not have its row touched.
    EXPECT_EQ(scalar("SELECT lastAccessed FROM APP_RegisterClient WHERE name = 'c2'"), 1);
    EXPECT_NE(logs().find("Client [c2] will be registered to local HN"), std::string::npos);

    ClientSetup response;
    // With false as third argument (query mode) the message is an answer to be filled, and the
    // same client that was no redirect above now gives true together with this server's data.
    ASSERT_TRUE(GetAutoRegisterInfo(&response, target, false, "c2", nullptr));
    const CNMessageBase* hubnode = hubnodeClient(response);
    ASSERT_NE(hubnode, nullptr);
    // The test inserts no APP_Orbis row for domain 2, so the expected alias is read from the
    // database instead of being written out here.
    EXPECT_EQ(hubnode->getstring(NxEntities::ClientEntity::clientName),
              text("SELECT aliasName FROM APP_Orbis WHERE id = 2"));
    EXPECT_EQ(hubnode->getstring(NxEntities::ClientEntity::hostName), "hub.example");
    EXPECT_EQ(response.getint64(ClientSetup::remoteClient), 1);
    std::string name;
    EXPECT_EQ(XmlUtils::GetClientName(&response, 0, name), 0);
    EXPECT_EQ(name, "c2");
}

TEST_F(AutoRegisterTest, RulesDecideForNewClients)
{
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    domain(5, "hub5", "hub5.example");
    unsigned long target = 0;

    // Only the default rule: this server, no row kept in check mode.
    auto request = nxcachetest::request("", {Entry{.name = "new1"}});
    // The default rule gives target 2, which is this server, so the call returns false as it does
    // for a client with a local row of its own.
    EXPECT_FALSE(GetAutoRegisterInfo(request.get(), target, true, "new1", nullptr));
    EXPECT_EQ(target, 2u);
    EXPECT_EQ(count("new1"), 0);

    // An active rule that sorts before the default one wins; its client is
    // redirected and keeps the target.
    registration("A_rule", 5, NX_AUTOREG_FLAG_RULE | NX_AUTOREG_FLAG_ACTIVE);
    // Lacks the active flag and points to 1, so had it been chosen the target would be 1 and not
    // 5.
    registration("B_inactive", 1, NX_AUTOREG_FLAG_RULE);
    // A new client name for each step, because a client that got a row in an earlier step would be
    // decided by that row and not by the rules.
    auto second = nxcachetest::request("", {Entry{.name = "new2"}});
    EXPECT_TRUE(GetAutoRegisterInfo(second.get(), target, true, "new2", nullptr));
    EXPECT_EQ(target, 5u);
    // The kept row is a plain client row with flag 0, while its account and group are copied from
    // the rule, as "group-A_rule" shows.
    EXPECT_EQ(rows("SELECT targetOBId, flag, userName, clientGroup FROM APP_RegisterClient WHERE name = 'new2'"),
              (std::vector<std::vector<std::string>>{{"5", "0", "ruleuser", "group-A_rule"}}));

    // A disabled rule (target 1) refuses in check mode and keeps nothing; in
    // query mode it answers true, leaves the answer as it is and keeps the
    // client's row with that target.
    exec("UPDATE APP_RegisterClient SET targetOBId = 1 WHERE name = 'A_rule'");
    auto third = nxcachetest::request("", {Entry{.name = "new3"}});
    EXPECT_FALSE(GetAutoRegisterInfo(third.get(), target, true, "new3", nullptr));
    EXPECT_EQ(target, 1u);
    EXPECT_EQ(count("new3"), 0);
    EXPECT_NE(logs().find("Auto registration rule is disabled with target orbis [1]"), std::string::npos);
    ClientSetup response;
    const std::string before = xml(response);
    // The name new3 can be used again because the refusal in check mode left no row that would
    // decide now.
    EXPECT_TRUE(GetAutoRegisterInfo(&response, target, false, "new3", nullptr));
    EXPECT_EQ(xml(response), before);
    EXPECT_EQ(text("SELECT targetOBId FROM APP_RegisterClient WHERE name = 'new3'"), "1");

    // No rule at all: no decision.
    exec("DELETE FROM APP_RegisterClient");
    // The delete above also removed the default rule, so nothing is left to fall back on.
    EXPECT_FALSE(GetAutoRegisterInfo(&response, target, false, "new4", nullptr));
    EXPECT_NE(logs().find("Failed to get auto register info for [new4] by workflow or auto registration rule"),
              std::string::npos);
}

TEST_F(AutoRegisterTest, WorkflowNamesTheTargetBeforeTheRule)
{
    // Adds the default rule with target 2, so a target of 5 can only come from the workflow.
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    domain(5, "hub5", "hub5.example");
    // Differs from m_rulePassword, so the kept row shows that its account came from the workflow's
    // answer.
    const std::string workflowPassword = stored("workflow-account-pw");
    autoRegWorkflow("<outputs hubnodeHostName=\"hub5.example\" clientGroup=\"wf-group\" storagePolicy=\"wf-sp\">"
                    "<userAccount userName=\"wfuser\" password=\"" +
                    workflowPassword + "\"/></outputs>");
    // The name goes into XML text here and has to be escaped; the call and the database use the
    // plain form wf&1.
    auto request = nxcachetest::request("", {Entry{.name = "wf&amp;1"}});
    unsigned long target = 0;
    ASSERT_TRUE(GetAutoRegisterInfo(request.get(), target, true, "wf&1", nullptr));
    EXPECT_EQ(target, 5u);
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(rows("SELECT targetOBId, userName, password, clientGroup, storagePolicy FROM APP_RegisterClient "
                   "WHERE name = 'wf&1'"),
              (std::vector<std::vector<std::string>>{{"5", "wfuser", workflowPassword, "wf-group", "wf-sp"}}));
}

// A workflow run that is waited for never starts while the thread holds a
// database connection (an open transaction, or a lease outside one): the
// rule decides instead. Once the thread holds none, the workflow runs.
TEST_F(AutoRegisterTest, TheWorkflowIsNotWaitedForWhileTheThreadHoldsAConnection)
{
    // Adds the default rule, which gives target 2 whenever the workflow, which would give 5, is
    // not run.
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    domain(5, "hub5", "hub5.example");
    autoRegWorkflow("<outputs hubnodeHostName=\"hub5.example\"/>");
    enum class Holds { Transaction, Connection, Nothing };
    struct Case {
        const char* client;
        Holds holds;
        unsigned long target;
    };
    // Each case has its own client name, since a query keeps a row for the client and that row
    // would decide the next case without asking the workflow.
    for (const Case& c : {Case{"held-tran", Holds::Transaction, 2}, Case{"held-lease", Holds::Connection, 2},
                          Case{"held-none", Holds::Nothing, 5}}) {
        SCOPED_TRACE(c.client);
        std::filesystem::remove(marker());
        // Transaction and lease are declared inside the loop, so they end with their case and the
        // last one starts with a thread that holds no connection.
        DBtran tran(false);
        NXDBConnectionLease lease;
        std::string error;
        if (c.holds == Holds::Transaction) {
            ASSERT_EQ(tran.startTran(), NXDB_OK);
        }
        if (c.holds == Holds::Connection) {
            // The transaction passed below is not open in this case. The call can therefore not go
            // by its argument alone and has to notice the lease held by the thread.
            ASSERT_EQ(NXDBDatabase::acquireCurrent(lease, error), NXDB_OK) << error;
        }
        ClientSetup response;
        unsigned long target = 0;
        // True in all three cases: skipping the workflow is no failure, it just moves the decision
        // to the default rule.
        EXPECT_TRUE(GetAutoRegisterInfo(&response, target, false, c.client, &tran));
        if (tran.isOpen()) {
            EXPECT_EQ(tran.commitTran(false), NXDB_OK);
        }
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(std::filesystem::exists(marker()), c.holds == Holds::Nothing);
    }
    EXPECT_NE(logs().find("is not started: it would be waited for while this thread holds a database connection"),
              std::string::npos);
}

TEST_F(AutoRegisterTest, UnusableWorkflowAnswersFallBackToTheRule)
{
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    // One character more than the 510 that are accepted.
    const std::string tooLong(511, 'g');
    // An unknown host, a group that is too long and output that is not well-formed XML. The second
    // case names hub.example, which is domain 2 just like the default rule's target, so only the
    // empty clientGroup checked at the end of the loop shows that the answer was dropped as a
    // whole.
    for (const std::string& outputs :
         {std::string("<outputs hubnodeHostName=\"unknown.example\"/>"),
          "<outputs hubnodeHostName=\"hub.example\" clientGroup=\"" + tooLong + "\"/>", std::string("<broken")}) {
        SCOPED_TRACE(outputs.substr(0, 60));
        // Both deletes are needed: the helper inserts the definition again, and a row kept for n1
        // in the previous round would decide before the workflow is asked.
        exec("DELETE FROM WF_Definition");
        exec("DELETE FROM APP_RegisterClient WHERE name = 'n1'");
        autoRegWorkflow(outputs);
        ClientSetup response;
        unsigned long target = 0;
        ASSERT_TRUE(GetAutoRegisterInfo(&response, target, false, "n1", nullptr));
        EXPECT_EQ(target, 2u) << "the default rule decides";
        EXPECT_EQ(text("SELECT clientGroup FROM APP_RegisterClient WHERE name = 'n1'"), "");
    }
    EXPECT_NE(logs().find("is longer than 510 characters and is refused"), std::string::npos);
}

TEST_F(AutoRegisterTest, ReadErrorsStopTheDecision)
{
    registration("c1", 2);
    // The client has a row that would decide, but reading it fails. The call must not take this
    // for a missing row and move on to workflow or rules; it returns false and sets the target
    // from 7 to 0.
    NxFaultInjection::ScopedArm fail(NXDB_OP_GET_ONE_ROW, 5);
    ClientSetup response;
    unsigned long target = 7;
    EXPECT_FALSE(GetAutoRegisterInfo(&response, target, false, "c1", nullptr));
    EXPECT_EQ(target, 0u);
    EXPECT_NE(logs().find("Failed to get auto register info for [c1]: "), std::string::npos);
}

// ==== Rows recorded for a request, and the status bit =====================

TEST_F(AutoRegisterTest, ClientRowFromARequestIsCreatedOnceAndThenOnlyTouched)
{
    domain(5, "hub5", "hub5.example");
    domain(7, "hub7", "hub7.example");
    auto request = nxcachetest::request("", {Entry{.name = "r1", .infoExtra = "<clientGroups name=\"g1\"/>"}});
    XmlUtils::SetUserAccountToLogin(request.get(), "acct", m_rulePassword.c_str());

    // Target 0 means that no domain was chosen, and the call refuses it before it writes a row.
    EXPECT_FALSE(UpdateAutoRegisterClientInfo(0, request.get()));
    EXPECT_NE(logs().find("Target HN is not set"), std::string::npos);
    EXPECT_EQ(count("r1"), 0);

    ASSERT_TRUE(UpdateAutoRegisterClientInfo(5, request.get()));
    // The account comes from the request, and installerLogin 1 records this. The queries below
    // depend on it, because such an account is given out under a stricter condition than a rule's.
    EXPECT_EQ(rows("SELECT targetOBId, flag, userName, password, installerLogin FROM APP_RegisterClient WHERE name = "
                   "'r1'"),
              (std::vector<std::vector<std::string>>{{"5", "0", "acct", m_rulePassword, "1"}}));
    // The account is the installer's own login: the registration data of
    // the client goes with it only to a requester logged in as "acct".
    // Another domain's account of the same name, the name in other cases or
    // with a trailing blank: names only.
    for (const std::string& loggedIn : {std::string(), std::string("other"), std::string("corp\\acct"),
                                        std::string("ACCT"), std::string("acct "), std::string("acct")}) {
        SCOPED_TRACE(loggedIn);
        ClientSetup response;
        unsigned long target = 0;
        NXAutoRegRequester requester;
        requester.loggedInAccount = [&loggedIn] { return loggedIn; };
        // Starts as true, so the false expected for the other accounts must have been set by the
        // call.
        bool written = true;
        // The call succeeds and names domain 5 for each of these accounts; only the login data
        // depends on who asks.
        ASSERT_TRUE(GetAutoRegisterInfo(&response, target, false, "r1", nullptr, requester, &written));
        EXPECT_EQ(target, 5u);
        std::string account, password;
        XmlUtils::GetUserAccountToLogin(&response, account, password);
        EXPECT_EQ(account, loggedIn == "acct" ? "acct" : "");
        EXPECT_EQ(password, loggedIn == "acct" ? m_rulePassword : "");
        EXPECT_EQ(written, loggedIn == "acct");
    }
    // Set back to 1, so that the touch by the next call can be told from the row's creation.
    exec("UPDATE APP_RegisterClient SET lastAccessed = 1 WHERE name = 'r1'");
    // The request now asks for target 7, but an existing row keeps its target 5 and has just its
    // access time renewed. The call still returns true.
    ASSERT_TRUE(UpdateAutoRegisterClientInfo(7, request.get()));
    EXPECT_EQ(text("SELECT targetOBId FROM APP_RegisterClient WHERE name = 'r1'"), "5");
    EXPECT_GT(scalar("SELECT lastAccessed FROM APP_RegisterClient WHERE name = 'r1'"), 1);

    // A failed lookup is an error, not a missing row.
    NxFaultInjection::ScopedArm fail(NXDB_OP_GET_ONE_ROW, 5);
    EXPECT_FALSE(UpdateAutoRegisterClientInfo(2, request.get()));
}

TEST_F(AutoRegisterTest, StatusBitIsAddedToTheClientsRow)
{
    registration("s1", 5, 0);
    EXPECT_TRUE(UpdateClientAutoRegisterStatus("s1", 16, nullptr));
    // The second call must change nothing: the status is combined as a bit, 0 | 16 = 16 and 16 |
    // 16 = 16, where adding would give 32.
    EXPECT_TRUE(UpdateClientAutoRegisterStatus("s1", 16, nullptr));
    EXPECT_EQ(scalar("SELECT flag FROM APP_RegisterClient WHERE name = 's1'"), 16);
    EXPECT_FALSE(UpdateClientAutoRegisterStatus("absent", 16, nullptr));
}

// ==== The processor's direct operations ===================================

class DirectOperationsTest : public AutoRegisterTest {
protected:
    // Result and response of one operation. The response is owned here, so it can be examined
    // after the processor that made it is gone.
    struct Answer {
        bool result = false;
        std::unique_ptr<ClientSetup> response;
    };

    // Calls one processor method directly through a member pointer, without the dispatch by
    // operation type. The request stays with the caller, and each call gets a new processor, so no
    // state passes from one run to the next.
    template <class Operation>
    Answer run(ClientSetup* request, Operation operation)
    {
        NXInstallManagerClientProcessor processor(request, nullptr, "NxInstallMgr");
        Answer a;
        a.result = (processor.*operation)();
        // GetResponseData hands over a raw pointer, and the unique_ptr takes ownership of it.
        a.response.reset(processor.GetResponseData());
        return a;
    }

    static long long errorCode(const ClientSetup& response)
    {
        const auto* error = response.getObjectAccessor(ClientSetup::error);
        // 12345 stands for a response without an error element. It differs from the 0 and -1 the
        // tests expect, so a missing error cannot pass for either.
        return error ? error->getint64(NXInstallManager::KELError::errorCode) : 12345;
    }
};

TEST_F(DirectOperationsTest, RegistrationAccountOnlyForAnAdmittedRequester)
{
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    domain(5, "hub5", "hub5.example");
    registration("A_rule", 5, NX_AUTOREG_FLAG_RULE | NX_AUTOREG_FLAG_ACTIVE);
    const int user = createUser("operator", "operator-pw-1");
    const std::string token = issueToken(user);

    // A local peer is admitted without a login, a remote peer only with one. The remote peer that
    // is not admitted still learns its target, but gets no account and leaves no row.
    struct Case {
        const char* name;
        CNMessageOrigin origin;
        bool login;
        bool admitted;
    } cases[] = {{"local1", CNMessageOrigin::LocalPeer, false, true},
                 {"remote1", CNMessageOrigin::RemotePeer, false, false},
                 {"remote2", CNMessageOrigin::RemotePeer, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = nxcachetest::request("operationType=\"22\"", {Entry{.name = c.name}}, c.origin);
        if (c.login) {
            bstring secret;
            // The login is made with a token: it goes into the password field behind this prefix,
            // in place of the user's password.
            secret = "YSDK " + token;
            auto* account =
                request
                    ->getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
                    ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount,
                                                              true);
            account->setstring(Common::UserPassword::userName, "operator");
            account->setpstringobject(Common::UserPassword::password, secret);
        }
        Answer a = run(request.get(), &NXInstallManagerClientProcessor::GetAutoRegisterClientInfo);
        ASSERT_TRUE(a.result);
        const CNMessageBase* hubnode = hubnodeClient(*a.response);
        ASSERT_NE(hubnode, nullptr);
        EXPECT_EQ(hubnode->getstring(NxEntities::ClientEntity::hostName), "hub5.example");
        std::string account, password;
        const bool hasAccount = XmlUtils::GetUserAccountToLogin(a.response.get(), account, password) == 0;
        EXPECT_EQ(hasAccount, c.admitted);
        // Searches the whole answer, so the password cannot have slipped into some other element
        // when the account itself is absent.
        EXPECT_EQ(xml(*a.response).find(m_rulePassword) != std::string::npos, c.admitted);
        // A requester that is not admitted must not create registration rows, otherwise it could
        // fill the table with names of its choice.
        EXPECT_EQ(count(c.name), c.admitted ? 1 : 0);
    }

    // No client name: false, and no error of its own.
    auto nameless = nxcachetest::request("operationType=\"22\"", {Entry{}});
    Answer a = run(nameless.get(), &NXInstallManagerClientProcessor::GetAutoRegisterClientInfo);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.response->getObjectAccessor(ClientSetup::error), nullptr);
}

// The registration info of a new client, asked directly: the processor
// holds no database connection while the workflow that decides its target
// runs, and the workflow's answer is used.
TEST_F(DirectOperationsTest, TheAutoRegWorkflowIsWaitedForWithNoDatabaseConnectionHeld)
{
    ASSERT_TRUE(UpdateAutoRegisterHNInfo());
    domain(5, "hub5", "hub5.example");
    exec("INSERT INTO WF_Definition (WorkflowId, Name, userId) VALUES (1, 'AutoRegisterClient', 1)");
    const std::string started = m_dir + "/workflow-started";
    const std::string release = m_dir + "/workflow-release";
    const std::string path = m_workflowDir + "/AutoRegisterClient";
    // The script reports that it has started and then waits for the release file before it
    // answers. This holds the workflow at a known point while the test counts the connections.
    std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\n: > '" << started << "'\nwhile [ ! -e '" << release
                        << "' ]; do sleep 0.01; done\necho '<NXInstallManager_WorkflowAutoRegClientOutput><outputs "
                           "hubnodeHostName=\"hub5.example\"/></NXInstallManager_WorkflowAutoRegClientOutput>'\n";
    chmod(path.c_str(), 0755);
    auto request = nxcachetest::request("operationType=\"22\"", {Entry{.name = "waited"}});
    // Runs on a second thread because the call blocks until the workflow ends. The local variable
    // hides the fixture's method of the same name, hence this->run.
    auto run = std::async(std::launch::async, [&] {
        return this->run(request.get(), &NXInstallManagerClientProcessor::GetAutoRegisterClientInfo);
    });
    ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(started); }));
    // Read after the start mark and before the release, so the workflow is certainly still
    // running. The count covers the whole database object, so this thread must hold no lease of
    // its own here.
    const std::size_t leased = NXDBDatabase::current()->connectionsLeased();
    std::ofstream(release).close();
    Answer a = run.get();
    EXPECT_EQ(leased, 0u) << "connections leased while the workflow ran";
    ASSERT_TRUE(a.result);
    const CNMessageBase* hubnode = hubnodeClient(*a.response);
    ASSERT_NE(hubnode, nullptr);
    // The default rule would have led to hub.example, so hub5.example proves that the workflow's
    // answer was used.
    EXPECT_EQ(hubnode->getstring(NxEntities::ClientEntity::hostName), "hub5.example");
}

TEST_F(DirectOperationsTest, AutoRegStatusNeedsTheClientNameElement)
{
    registration("st1", 5);
    auto request = nxcachetest::request("operationType=\"32\"", {Entry{.name = "st1"}});
    Answer a = run(request.get(), &NXInstallManagerClientProcessor::UpdateClientAutoRegStatus);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(errorCode(*a.response), 0);
    EXPECT_EQ(scalar("SELECT flag FROM APP_RegisterClient WHERE name = 'st1'"), 16);

    // An empty name is present and asked for (no such row: refused); an
    // entry without the element is refused without asking.
    auto empty = nxcachetest::request("operationType=\"32\"", {Entry{.entityExtra = "clientName=\"\""}});
    // Writes the attribute with an empty value, while the plain Entry{} further down leaves it
    // out. The two log lines show that presence decides, not emptiness.
    a = run(empty.get(), &NXInstallManagerClientProcessor::UpdateClientAutoRegStatus);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(errorCode(*a.response), -1);
    EXPECT_NE(logs().find("Start to update auto register client [] with status [16]"), std::string::npos);
    auto nameless = nxcachetest::request("operationType=\"32\"", {Entry{}});
    a = run(nameless.get(), &NXInstallManagerClientProcessor::UpdateClientAutoRegStatus);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(errorCode(*a.response), -1);
    EXPECT_NE(logs().find("Client name is not set. Client autoreg status update is skipped"), std::string::npos);
}

TEST_F(DirectOperationsTest, KeptResponseIsFetchedOnceWithItsToken)
{
    NxKelXMLRequest store(nullptr);
    int id = 0;
    std::string token;
    ASSERT_EQ(store.SaveRequestInDB(0, "<NXInstallManager_ClientSetup operationType=\"0\"/>", id,
                                    CNMessageOrigin::RemotePeer, &token),
              0);
    m_secrets.push_back(token);
    // Sends the request as a remote peer. A negative requestId stands for the stored record's id,
    // so that 0 can be passed on as a real value; an empty token leaves the field unset.
    const auto fetch = [&](const std::string& presented, int requestId = -1) {
        auto request = nxcachetest::request("operationType=\"37\" xmlRequestId=\"" +
                                                std::to_string(requestId < 0 ? id : requestId) + "\"",
                                            {}, CNMessageOrigin::RemotePeer);
        if (!presented.empty())
            request->setstring(ClientSetup::xmlRequestToken, presented);
        return run(request.get(), &NXInstallManagerClientProcessor::GetClientXMLResponse);
    };

    // Not processed yet: asked again later with the same id.
    Answer a = fetch(token);
    EXPECT_TRUE(a.result);
    // True with the same id means "not ready yet", while a refusal returns false with id 0.
    EXPECT_EQ(a.response->getint64(ClientSetup::xmlRequestId), id);

    ASSERT_EQ(store.SaveResponseInDB(id, "<NXInstallManager_ClientSetup operationType=\"0\" jobId=\"77\"/>"), 0);
    // No token, and one of plausible length that is wrong: both are refused in the same way even
    // though the response is ready.
    for (const std::string& presented : {std::string(), std::string(64, 'a')}) {
        a = fetch(presented);
        EXPECT_FALSE(a.result);
        EXPECT_EQ(a.response->getint64(ClientSetup::xmlRequestId), 0);
    }
    // The failed attempts must not use up the response; its owner can still fetch it.
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 1);

    a = fetch(token);
    ASSERT_TRUE(a.result);
    // The job id appears only in the stored response, so 77 shows that the stored text was
    // returned.
    EXPECT_EQ(a.response->getint64(ClientSetup::jobId), 77);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 0) << "a response fetched whole is deleted";
    // Even the right token gets nothing now, since the record went with the first complete fetch.
    EXPECT_FALSE(fetch(token).result);

    // No id at all.
    a = fetch(token, 0);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.response->getint64(ClientSetup::xmlRequestId), 0);
    EXPECT_NE(logs().find("Invalid input XML request ID"), std::string::npos);
}

TEST_F(DirectOperationsTest, KeptResponseThatDoesNotParseIsRefusedAndKept)
{
    NxKelXMLRequest store(nullptr);
    int id = 0;
    ASSERT_EQ(store.SaveRequestInDB(0, "<NXInstallManager_ClientSetup/>", id, CNMessageOrigin::Internal), 0);
    // The element is cut off before its closing bracket, so the stored text cannot be parsed.
    ASSERT_EQ(store.SaveResponseInDB(id, "<NXInstallManager_ClientSetup"), 0);
    auto request = nxcachetest::request("operationType=\"37\" xmlRequestId=\"" + std::to_string(id) + "\"");
    Answer a = run(request.get(), &NXInstallManagerClientProcessor::GetClientXMLResponse);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.response->getint64(ClientSetup::xmlRequestId), 0);
    // Deletion follows a successful fetch only; a response that could not be handed out stays in
    // the table.
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 1);
}

TEST_F(DirectOperationsTest, VirtualClientsAreCheckedAgainstTheDomain)
{
    exec("INSERT INTO APP_Client (id, name) VALUES (40, 'vm-known')");
    // A client the domain knows, one it does not know and an entry without a name; the last one
    // must not make the whole check fail.
    auto request =
        nxcachetest::request("operationType=\"34\"", {Entry{.name = "vm-known", .entityExtra = "custom=\"kept\""},
                                                      Entry{.name = "vm-new"}, Entry{}});
    Answer a = run(request.get(), &NXInstallManagerClientProcessor::VerifyVMClientInfo);
    ASSERT_TRUE(a.result);
    unsigned long id = 99;
    EXPECT_EQ(XmlUtils::GetClientID(a.response.get(), 0, id), 0);
    EXPECT_EQ(id, 40u);
    // An unknown client is no error: the call succeeds and the id, still 40 from the entry before,
    // becomes 0.
    EXPECT_EQ(XmlUtils::GetClientID(a.response.get(), 1, id), 0);
    EXPECT_EQ(id, 0u);
    // The answer is built on the request's entries, so attributes the check does not use are
    // preserved.
    EXPECT_NE(xml(*a.response).find("custom=\"kept\""), std::string::npos);

    // When the lookup itself fails, the operation returns false with error -1 instead of reporting
    // the clients as unknown with id 0.
    NxFaultInjection::ScopedArm fail(NXIM_OP_VERIFY_VM_CLIENTS, 5);
    a = run(request.get(), &NXInstallManagerClientProcessor::VerifyVMClientInfo);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(errorCode(*a.response), -1);
}

} // namespace
