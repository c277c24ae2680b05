// nxhubd killed (SIGKILL) in the middle of a batch of installs of new
// clients, then started again on the same directory: every client of the
// batch is whole or absent, the database is sound, a saved request the
// killed run left unprocessed is processed, and a work item it had taken is
// returned and finished. The batch then completes on the new run. The same
// holds for a batch whose clients each get packages of several families:
// the rows each family's handler writes are all there or none is.
#include <algorithm>
#include <future>
#include <iterator>

#include "intake/NXInstallManagerClientProcessor.h"
#include "support/NXPackageFamilyTable.h"
#include "support/NxChildEnvironment.h"
#include "support/NxHubdDirectoryTest.h"
#include "support/NxStoredPassword.h"
#include "support/NxWaitFor.h"

namespace {

constexpr int kBatch = 8;

class NxHubdCrashTest : public NxHubdDirectoryTest {
protected:
    std::string extraConfiguration() const override
    {
        // One push attempt for the saved request's response (its client does
        // not listen), and a queue looked at every second.
        return "[Session]\nnNumberOfAsyncConnectionRetry = 1\nnAsyncConnectTimeoutSeconds = 2\n"
               "[Host]\nnWorkQueueInterval = 1\n";
    }

    void TearDown() override
    {
        NXPassword::UnloadKey();
        NxHubdDirectoryTest::TearDown();
    }

    // Starts the run that is to be killed: its installs stop for good right
    // after the first entry's transaction commits, and the marker says so.
    // The one install that holds the request semaphore then holds it until
    // the kill, so the rest of the batch is still to come.
    bool startHubThatPausesAfterTheFirstCommit()
    {
        return startHub({nxPauseAt(NXIM_PAUSE_ENTRY_COMMITTED, pauseMarker())});
    }
    // Waits until the run is at its pause point, then kills it.
    void killHubAtThePause()
    {
        ASSERT_TRUE(nxWaitForFile(pauseMarker(), std::chrono::seconds(120))) << m_hub->err();
        killHub();
    }
    std::string pauseMarker() const { return m_dir + "/paused-after-commit"; }

    // Loads the domain key the first start made, for the installers'
    // stored passwords.
    void loadDomainKey()
    {
        std::string error;
        ASSERT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;
    }

    // The example install request for a new client named `name`, as its
    // installer sends it: with the client's stored password, so that the
    // installed packages are recorded too; `components` replaces the
    // example's file-system package when given.
    static std::string requestFor(const std::string& name, const std::string& host, const std::string& components = "")
    {
        std::string text = slurpFile(NX_SOURCE_DIR "/data/examples/install-new-client.xml");
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"clientName=\"new-client\"", "clientName=\"" + name + "\""},
              {"hostName=\"new-client.example\"", "hostName=\"" + host + "\""},
              {"requestType=\"0\"", "requestType=\"1\""},
              {"<client nxdPort", "<client password=\"" + nxStoredPassword("Pw-of-" + name) + "\" nxdPort"},
              {"<packages packageId=\"1\"/>", components.empty() ? "<packages packageId=\"1\"/>" : components}}) {
            const std::size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        }
        return text;
    }

    static std::string clientId(const std::string& name)
    {
        return "(SELECT id FROM APP_Client WHERE name = '" + name + "')";
    }

    // "whole", "absent", or what is there of a client that is neither.
    std::string stateOf(const std::string& name)
    {
        const long long rowsOfClient = number("SELECT count(*) FROM APP_Client WHERE name = '" + name + "'");
        const long long properties = number("SELECT count(*) FROM APP_ClientProp WHERE clientId = " + clientId(name));
        const long long agents =
            number("SELECT count(*) FROM APP_STXName WHERE appTypeId = 33 AND clientId = " + clientId(name));
        const long long instances =
            number("SELECT count(*) FROM APP_InstanceName WHERE appTypeId = 33 AND clientId = " + clientId(name));
        const long long packages =
            number("SELECT count(*) FROM kelInstalledPackages WHERE kelPackageID = 1 AND ClientId = " + clientId(name));
        if (rowsOfClient == 0)
            return "absent";
        if (rowsOfClient == 1 && properties > 0 && agents == 1 && instances > 0 && packages == 1)
            return "whole";
        return "client rows " + std::to_string(rowsOfClient) + ", properties " + std::to_string(properties) +
               ", agents " + std::to_string(agents) + ", instances " + std::to_string(instances) + ", packages " +
               std::to_string(packages);
    }

    // Rows of the client's tables that belong to no client.
    long long orphans()
    {
        long long found = 0;
        for (const char* table : {"APP_ClientProp", "APP_STXName", "APP_InstanceName", "kelInstalledPackages"})
            found += number(std::string("SELECT count(*) FROM ") + table +
                            " WHERE clientId IS NOT NULL AND clientId NOT IN (SELECT id FROM APP_Client)");
        return found;
    }
};

TEST_F(NxHubdCrashTest, AKillInABatchOfInstallsLeavesEveryClientWholeOrAbsentAndTheWorkResumes)
{
    ASSERT_TRUE(startHubThatPausesAfterTheFirstCommit()) << m_hub->out() << m_hub->err();
    loadDomainKey();
    // What the killed run leaves to the next one: a saved request it had not
    // processed yet, and a work item it had taken.
    ASSERT_TRUE(exec("INSERT INTO KelXMLRequest (id, kind, origin, requestText, processed) VALUES (900, 0, 0, '" +
                     requestFor("saved-client", "127.0.0.1") +
                     "', 0); INSERT INTO WorkQueueRequest (token, clientId, state) VALUES (5, 2, 1);"));

    std::vector<std::string> names;
    std::vector<std::future<ToolRun>> sends;
    for (int i = 0; i < kBatch; ++i) {
        names.push_back("crash-" + std::to_string(i));
        const std::string file = writeFile(names.back() + ".xml", requestFor(names.back(), names.back() + ".example"));
        sends.push_back(std::async(std::launch::async,
                                   [this, file, i] { return send(file, m_dir + "/send-" + std::to_string(i)); }));
    }
    // Killed once the batch is under way: the first client is in, the
    // others are still to come.
    killHubAtThePause();
    for (auto& sent : sends)
        sent.get();
    EXPECT_EQ(number("SELECT count(*) FROM APP_Client WHERE name LIKE 'crash-%'"), 1);

    // Sound on disk, whatever the kill cut off.
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(rows("PRAGMA foreign_key_check").size(), 0u);
    for (const std::string& name : names)
        EXPECT_TRUE(stateOf(name) == "whole" || stateOf(name) == "absent") << name << ": " << stateOf(name);
    EXPECT_EQ(orphans(), 0);

    // The next run takes up what the killed one left.
    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    EXPECT_TRUE(waitFor([&] {
        return number("SELECT count(*) FROM KelXMLRequest WHERE id = 900 AND processed = 0") == 0 &&
               number("SELECT count(*) FROM WorkQueueRequest") == 0;
    })) << m_hub->err();
    EXPECT_EQ(stateOf("saved-client"), "whole");

    // The clients the kill cut off install now.
    for (int i = 0; i < kBatch; ++i) {
        if (stateOf(names[i]) == "whole")
            continue;
        ToolRun sent = send(m_dir + "/" + names[i] + ".xml", m_dir + "/resend");
        EXPECT_EQ(sent.exitCode, 0) << names[i] << ": " << sent.out << sent.err;
        EXPECT_EQ(stateOf(names[i]), "whole") << names[i];
    }
    EXPECT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

// Families whose install writes rows in more than one table (an agent with
// its instance or its properties, the media agent with its index cache),
// chosen by handler from the shared family table. The file system comes
// first: the others need it.
const char* const kSeveralTableFamilies[] = {"NXFileSystem", "NXMediaAgent",  "NXExchangeAgent",
                                             "NXSQL",        "NXSRMExchange", "NXActiveDirectory"};

class NxHubdFamilyCrashTest : public NxHubdCrashTest {
protected:
    // The families of the batch and the components of each of its requests.
    void chooseFamilies()
    {
        for (const NXPackageFamily& family : NXPackageFamilies(nxStoredPassword))
            if (std::find(std::begin(kSeveralTableFamilies), std::end(kSeveralTableFamilies), family.handler) !=
                std::end(kSeveralTableFamilies))
                m_families.push_back(family);
        ASSERT_EQ(m_families.size(), std::size(kSeveralTableFamilies));
        for (const NXPackageFamily& family : m_families)
            m_components += "<packages packageId=\"" + std::to_string(family.packageId) + "\"/>";
        for (const NXPackageFamily& family : m_families)
            m_components += family.node;
    }

    // "installed" when the package and every row the family's install
    // writes are on client `name`, "none" when none is (or the client is not
    // recorded); otherwise what is there.
    std::string familyState(const NXPackageFamily& family, const std::string& name)
    {
        const std::string id = text("SELECT id FROM APP_Client WHERE name = '" + name + "'");
        if (id.empty())
            return "none";
        const long long clientId = std::stoll(id);
        const long long packages = number("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = " + id +
                                          " AND kelPackageID = " + std::to_string(family.packageId));
        bool installed = packages == 1;
        bool none = packages == 0;
        std::string found = "package rows " + std::to_string(packages);
        for (const NXFamilyRowCheck& row : family.rows) {
            const std::string value = text(nxFamilyQuery(row.query, clientId));
            // What the query gives for a client that has nothing.
            const std::string nothing = text(nxFamilyQuery(row.query, -1));
            installed = installed && value == row.installed;
            none = none && value == nothing;
            found += "; " + row.query + " = '" + value + "'";
        }
        return installed ? "installed" : none ? "none" : found;
    }

    // Rows of the families' own tables that belong to no client (or, for
    // an agent's properties, to no agent).
    long long familyOrphans()
    {
        long long found = 0;
        for (const char* table : {"MM_MediaAgent", "MM_IndexCache", "MM_NDMPHost"})
            found += number(std::string("SELECT count(*) FROM ") + table +
                            " WHERE clientId NOT IN (SELECT id FROM APP_Client)");
        found += number("SELECT count(*) FROM APP_AgentProp WHERE componentNameId NOT IN (SELECT id FROM APP_STXName)");
        return found;
    }

    std::vector<NXPackageFamily> m_families;
    std::string m_components;
};

TEST_F(NxHubdFamilyCrashTest, AKillInABatchOfSeveralFamiliesLeavesEachFamilyWholeOrAbsentAndTheBatchCompletes)
{
    ASSERT_TRUE(startHubThatPausesAfterTheFirstCommit()) << m_hub->out() << m_hub->err();
    loadDomainKey();
    chooseFamilies();
    ASSERT_FALSE(HasFatalFailure());

    std::vector<std::string> names;
    std::vector<std::future<ToolRun>> sends;
    for (int i = 0; i < kBatch; ++i) {
        names.push_back("families-" + std::to_string(i));
        const std::string file =
            writeFile(names.back() + ".xml", requestFor(names.back(), names.back() + ".example", m_components));
        sends.push_back(std::async(std::launch::async,
                                   [this, file, i] { return send(file, m_dir + "/send-" + std::to_string(i)); }));
    }
    // Killed once the batch is under way: one client has its families,
    // the others are still to come.
    killHubAtThePause();
    for (auto& sent : sends)
        sent.get();
    EXPECT_EQ(number("SELECT count(*) FROM APP_Client WHERE name LIKE 'families-%'"), 1);

    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(rows("PRAGMA foreign_key_check").size(), 0u);
    for (const std::string& name : names)
        for (const NXPackageFamily& family : m_families) {
            const std::string state = familyState(family, name);
            EXPECT_TRUE(state == "installed" || state == "none") << name << ", " << family.handler << ": " << state;
        }
    EXPECT_EQ(orphans(), 0);
    EXPECT_EQ(familyOrphans(), 0);

    // The next run installs what the kill cut off.
    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    for (int i = 0; i < kBatch; ++i) {
        if (familyState(m_families.back(), names[i]) == "installed")
            continue;
        ToolRun sent = send(m_dir + "/" + names[i] + ".xml", m_dir + "/resend");
        EXPECT_EQ(sent.exitCode, 0) << names[i] << ": " << sent.out << sent.err;
    }
    for (const std::string& name : names)
        for (const NXPackageFamily& family : m_families)
            EXPECT_EQ(familyState(family, name), "installed") << name << ", " << family.handler;
    EXPECT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

} // namespace
