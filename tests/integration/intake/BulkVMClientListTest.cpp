// Bulk clients of discovered virtual machines and the client list of a
// silent installation, through the request processor on a real domain
// database: known machines are reported back in reduced form, new machines
// become clients under unique names, the VM GUIDs are recorded, runs of one
// virtual-server instance are serialised and never create a machine twice;
// the list is filtered by release and request flags, and a remote peer sees
// only what its user may manage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/base/NxNamedMutex.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXProcessorRunSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;
using nxcachetest::Entry;
using ProcessorRun = nxprocessortest::Run;

// Each test starts from a domain with four seeded clients and three users whose install rights
// differ. A test builds a request from Entry values, logs it in with login() where a user matters,
// hands it to a ProcessorRun and compares the response entries with the database, which vmGuidOf()
// and scalar() read independently of the response.
class BulkVMClientListTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        setParam("UserActivationEnabled", "0");
        // The run directory is set through static functions and so outlives the fixture. The
        // previous value is kept before it is replaced, because TearDown has to put it back for
        // the tests that follow.
        m_runDirectory = NxNamedMutex::GetRunDirectory();
        ASSERT_TRUE(NxNamedMutex::SetRunDirectory(m_dir + "/run"));
        // The release numbers and the deleted mark drive the list tests: a filter on release 16
        // keeps 30 and 31 but drops 32, and 33 is expected in no list. Changing these rows changes
        // the expected ids there.
        addClient(30, "srv30", 16);
        addClient(31, "vm31", 16);
        addClient(32, "old32", 15);
        addClient(33, "gone33", 16, true);
        // Clients 30 and 31 already have package 1, the same package that machine() puts into its
        // entries. That makes them known machines with nothing to install, unless the entry is
        // marked otherwise.
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (30, 1), (31, 1)");
        m_installer = createUser("inst1", "inst1-pw");
        m_clientAdmin = createUser("own30", "own30-pw");
        m_plain = createUser("plain1", "plain1-pw");
        // The two grants give the same capability on different entities: inst1 holds it on the
        // hubnode entity 2, own30 on client 30 alone, and plain1 gets none. The remote tests rely
        // on this: own30 may list client 30 but may not run a bulk creation, even for that client.
        grant(m_installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
        grant(m_clientAdmin, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 30);
        m_logins = {{"inst1", stored("inst1-pw")}, {"own30", stored("own30-pw")}, {"plain1", stored("plain1-pw")}};
    }

    void TearDown() override
    {
        // Restored before the base class tears down, since the directory used during the test lies
        // under the test's own m_dir.
        NxNamedMutex::SetRunDirectory(m_runDirectory);
        NXSecurityTest::TearDown();
    }

    std::string m_runDirectory;

    // Adds the client row directly, without the processor. The name goes into the SQL text as it
    // stands, both as the client name and as the start of the host name, so it must not contain a
    // single quote. A deleted client keeps its row and only carries the mark 1.
    void addClient(int id, const std::string& name, int release, bool deleted = false)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, kelOperatingSystemId, releaseId, deleted) "
             "VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + name + ".example', 8400, 2, " + std::to_string(release) +
             ", " + (deleted ? "1" : "0") + ")");
    }

    // Logs the request in as `user` (empty: no account).
    void login(ClientSetup& request, const std::string& user)
    {
        // Returning here leaves the request without any account message, which is a different case
        // from an account without rights: a remote request of the first kind fails with
        // NX_MSG_NO_USER even for the client list.
        if (user.empty())
            return;
        auto* account = request.getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
                            ->getObjectAccessor<Common::UserPassword>(ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, user);
        bstring secret;
        // The password is sent in its stored form. at() throws for a user that SetUp did not enter
        // in m_logins, so a misspelt name ends the test instead of sending an empty password.
        secret = m_logins.at(user);
        account->setpstringobject(Common::UserPassword::password, secret);
    }

    // A discovered machine: its names, the id the agent knows (0: none), its
    // VM GUID and the auto-discovered mark of its first package (-1: none).
    static Entry machine(const std::string& name, int clientId, const std::string& vmGuid, int autoDiscovered = -1,
                         unsigned instance = 7)
    {
        // The extras are pieces of XML that the request builder adds to the entry. For example,
        // machine("srv30", 30, "G-30") gives hostName="srv30.example" clientId="30" and client
        // properties with vmGuid="G-30" and vmInstanceId="7". Nothing is escaped, so names and
        // GUIDs must be free of XML special characters.
        Entry e{.name = name, .packages = {1}};
        e.entityExtra = "hostName=\"" + name + ".example\"";
        // With 0 the attribute is left out altogether, so the entry has no client id field instead
        // of one with the value 0.
        if (clientId)
            e.entityExtra += " clientId=\"" + std::to_string(clientId) + "\"";
        e.infoExtra = "<clientProps vmGuid=\"" + vmGuid + "\" vmInstanceId=\"" + std::to_string(instance) + "\"/>";
        // Here 0 is a real value and is written out; only a negative number omits the attribute.
        // The difference matters: srv30 without the mark is reported as known, while the mark 0
        // has it installed again.
        if (autoDiscovered >= 0)
            e.packageExtra = "autoDiscovered=\"" + std::to_string(autoDiscovered) + "\"";
        return e;
    }

    // Walks clientInfo, client and clientEntity without asking for missing levels to be created.
    // The result is null as soon as one level is absent, so a caller has to check it before use.
    static ClientEntity* entityOf(ClientsComposition& entry)
    {
        auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
        return client ? client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, false) : nullptr;
    }

    std::string vmGuidOf(unsigned long clientId)
    {
        // The call's own result is not looked at. A client without a recorded GUID yields the
        // empty string, which is what the tests compare with to show that nothing was written.
        std::string guid;
        ClientProperties(clientId).getVMGuid(guid, nullptr);
        return guid;
    }

    // Maps a user name to the stored form of its password, for login().
    std::map<std::string, std::string> m_logins;
    int m_installer = 0, m_clientAdmin = 0, m_plain = 0;
};

// ==== Bulk creation ==================================================================

TEST_F(BulkVMClientListTest, KnownMachinesAreReportedInReducedFormAndGetTheirGuid)
{
    // One entry carries no auto-discovered mark and the other carries 3; both have to count as
    // known. The port 8403 is put into the first entry before the run and differs from the 8400 in
    // the client's row, so finding it in the response shows that it came from the request.
    auto request = nxcachetest::request("operationType=\"20\" requestType=\"0\"",
                                        {machine("srv30", 30, "G-30"), machine("vm31", 31, "G-31", 3)});
    (*request->getlistobject(ClientSetup::clients, false))[0]
        .getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
        ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
        ->setint64(App::Client::nxdPort, 8403);
    ProcessorRun run(std::move(request));
    ASSERT_TRUE(run.processor->BulkInstallClients()) << run.dump();
    EXPECT_EQ(run.topCode(), 0);
    auto entries = run.entries();
    ASSERT_EQ(entries.size(), 2u) << run.dump();
    const struct {
        long long id;
        const char* name;
        const char* guid;
    } expected[] = {{30, "srv30", "G-30"}, {31, "vm31", "G-31"}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        ClientsComposition& e = *entries[i];
        EXPECT_EQ(e.getint64(ClientsComposition::bulkEntry), 1);
        // isSet is checked as well as the value, so the zero expected next must be one that was
        // really written to the entry.
        EXPECT_TRUE(e.isSet(ClientsComposition::bulkEntryMark));
        EXPECT_EQ(e.getint64(ClientsComposition::bulkEntryMark), 0);
        const auto* error = static_cast<const KELError*>(e.getObjectAccessor(ClientsComposition::error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getint64(KELError::errorCode), 0);
        ClientEntity* entity = entityOf(e);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getint64(ClientEntity::clientId), expected[i].id);
        EXPECT_EQ(entity->getstring(ClientEntity::clientName), expected[i].name);
        auto* props = e.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                          ->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false);
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(props->getstring(App::ClientProps::vmGuid), expected[i].guid);
        EXPECT_FALSE(props->isSet(App::ClientProps::vmInstanceId)); // only the GUID
        // The missing components, together with the missing instance id, are what makes the entry
        // a reduced one; the identity and the GUID remain.
        EXPECT_FALSE(e.isSet(ClientsComposition::components));
        // Read from the domain database, so this shows that the GUID was recorded and not just
        // echoed in the response.
        EXPECT_EQ(vmGuidOf(static_cast<unsigned long>(expected[i].id)), expected[i].guid);
    }
    auto* client = entries[0]
                       ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                       ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
    EXPECT_EQ(client->getint64(App::Client::nxdPort), 8403);
    EXPECT_FALSE(client->isSet(App::Client::evmgrcPort));
}

TEST_F(BulkVMClientListTest, FailedInstallsReportNoKnownMachineAndRecordNoGuid)
{
    // The known machine's first package is marked as not auto-discovered, so
    // it is installed again; the new machine names no client at all, so its
    // entry cannot be validated and the run fails.
    Entry nameless = machine("", 0, "G-NEW");
    // Replaces the host name that machine() derived, which would have been ".example" for the
    // empty client name. The host name is then present and the missing client name is left as the
    // entry's defect.
    nameless.entityExtra = "hostName=\"new.example\"";
    // The entry for vm31 comes after the failing one and would be reported as known in a run of
    // its own. It shows that the failure holds for the whole request: no entry is reported as
    // known and no GUID is stored for either existing client.
    ProcessorRun run(nxcachetest::request("operationType=\"20\" requestType=\"0\"",
                                          {machine("srv30", 30, "G-30", 0), nameless, machine("vm31", 31, "G-31")}));
    EXPECT_FALSE(run.processor->BulkInstallClients());
    for (ClientsComposition* e : run.entries()) {
        EXPECT_NE(e->getint64(ClientsComposition::bulkEntry), 1) << run.dump();
    }
    EXPECT_EQ(vmGuidOf(30), "");
    EXPECT_EQ(vmGuidOf(31), "");
    // A failed run must not leave its transaction open on the calling thread.
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(BulkVMClientListTest, DiscoveredMachinesAreResolvedAgainstTheDomain)
{
    // Gives client 31 its GUID in advance, so the entry "renamed31" can be matched by GUID
    // although its name is unknown to the domain.
    ClientProperties(31).setVMGuid("G-31", nullptr);
    addClient(34, "dup", 16);
    addClient(35, "dup_1", 16);
    // The entries are resolved in order, and each chosen name counts as taken for the next ones,
    // regardless of case. "dup" skips the existing "dup" and "dup_1" and becomes "dup_2"; "DUP"
    // then finds "dup_2" used up too and becomes "DUP_3", keeping its own spelling.
    auto request = nxcachetest::request(
        "operationType=\"20\"", {machine("renamed31", 0, "G-31"), machine("x", 77, "G-77"), machine("dup", 0, "G-D1"),
                                 machine("DUP", 0, "G-D2"), machine("gone33", 0, "G-33"), machine("fresh", 0, "")});
    std::string xml;
    ASSERT_EQ(request->serialize(xml), 0);
    ClientSetup resolved;
    ASSERT_EQ(NxInstallManagerDBReader(nullptr).resolveDupClientNamesForVSADiscovery(xml, resolved), 0);
    const struct {
        long long id; // -1: no client id field
        const char* name;
    } expected[] = {
        {31, "vm31"},   // known by its VM GUID
        {0, "x"},       // a stated id that no client has
        {-1, "dup_2"},  // "dup" and "dup_1" are taken
        {-1, "DUP_3"},  // and so is "dup_2", by the entry before
        {-1, "gone33"}, // a deleted client's name is free
        {-1, "fresh"},
    };
    CNMessageList* entries = resolved.getlistobject(ClientSetup::clients, false);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), std::size(expected));
    // A negative expected id demands that the field is absent, while 0 demands that it reads as 0.
    // The stated id 77 of "x" falls under the second rule.
    for (std::size_t i = 0; i < entries->size(); ++i) {
        ClientEntity* entity = entityOf(entries->item<ClientsComposition>(i));
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getstring(ClientEntity::clientName), expected[i].name) << i;
        if (expected[i].id < 0) {
            EXPECT_FALSE(entity->isSet(ClientEntity::clientId)) << i;
        } else {
            EXPECT_EQ(entity->getint64(ClientEntity::clientId), expected[i].id) << i;
        }
    }
    // The text carries the same resolution.
    ClientSetup reread;
    ASSERT_EQ(reread.unserialize(xml), 0);
    EXPECT_EQ(entityOf(reread.getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(2))
                  ->getstring(ClientEntity::clientName),
              "dup_2");

    // The writer records the GUIDs of the clients that exist, by id or name.
    ASSERT_EQ(NxInstallManagerDBWriter(nullptr).UpdateClientGUIDForVirtualClient(xml), 0);
    EXPECT_EQ(vmGuidOf(31), "G-31");
    // Client 34 is called "dup", but the entry with G-D1 was renamed to "dup_2", a name no client
    // has yet. Its GUID must therefore not end up on client 34.
    EXPECT_EQ(vmGuidOf(34), "");
    // While this object is in scope, the name resolution meets a busy database; the reader has to
    // hand that code on unchanged to its caller.
    NxFaultInjection::ScopedArm fail(NXIM_OP_RESOLVE_VSA_NAMES, NXDB_E_BUSY);
    EXPECT_EQ(NxInstallManagerDBReader(nullptr).resolveDupClientNamesForVSADiscovery(xml, resolved), NXDB_E_BUSY);
}

// Waits until `threads` threads of this process are blocked on the named
// mutex `name` (a safety bound of 30 s); false when they never were.
bool blockedOn(const std::string& name, int threads)
{
    // The probe only asks for the number of waiters under this name and takes no lock, so it does
    // not disturb the threads it watches.
    NxNamedMutex probe(name);
    return nxWaitUntil([&] { return probe.getWaitingCnt() >= threads; });
}

TEST_F(BulkVMClientListTest, RunsOfOneVirtualServerInstanceAreSerialised)
{
    FXNamedMutex held(NXInstallManagerClientProcessor::VMClientCreationMutexName(7));
    // The lock must be held before the threads start, or the run of instance 7 could finish
    // unhindered. A fatal assertion is also only possible at this point: returning from the test
    // while a std::thread is still joinable would terminate the process, so the checks up to the
    // last join use EXPECT.
    ASSERT_TRUE(held.TryLock(CTimeInterval::FromSeconds(1)));
    // The done flags are atomic because one of them is read while its thread is still running. The
    // plain result flags are read only after the matching join.
    std::atomic<bool> sameDone{false}, otherDone{false};
    bool sameResult = false, otherResult = false;
    std::thread same([&] {
        ProcessorRun run(nxcachetest::request("operationType=\"20\"", {machine("srv30", 30, "G-30", -1, 7)}));
        sameResult = run.processor->BulkInstallClients();
        sameDone = true;
    });
    std::thread other([&] {
        ProcessorRun run(nxcachetest::request("operationType=\"20\"", {machine("vm31", 31, "G-31", -1, 8)}));
        otherResult = run.processor->BulkInstallClients();
        otherDone = true;
    });
    // Instance 8 is waited for while the mutex of instance 7 is still held, so its success shows
    // that the two instances do not share a lock.
    other.join();
    EXPECT_TRUE(otherDone);
    EXPECT_TRUE(otherResult);
    // The run of the same instance waits for the instance's mutex.
    EXPECT_TRUE(blockedOn(NXInstallManagerClientProcessor::VMClientCreationMutexName(7), 1));
    // This check means something only after the wait above: the thread is known to have reached
    // the mutex, so it is not merely late in starting.
    EXPECT_FALSE(sameDone);
    // The run waits before it records anything, hence no GUID yet.
    EXPECT_EQ(vmGuidOf(30), "");
    held.Unlock();
    same.join();
    EXPECT_TRUE(sameResult);
    EXPECT_EQ(vmGuidOf(30), "G-30");
}

// A new machine as the agent discovers it: no client id, with its operating
// system, so that it can be installed as a client.
Entry newMachine(const std::string& name, const std::string& vmGuid, unsigned instance = 7)
{
    Entry e{.name = name, .packages = {1}};
    e.entityExtra = "hostName=\"" + name + ".example\"";
    e.clientExtra = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>";
    e.infoExtra = "<clientProps vmGuid=\"" + vmGuid + "\" vmInstanceId=\"" + std::to_string(instance) + "\"/>";
    return e;
}

// Package 1 installs the file-system agent on the machines' operating system.
const char* const kPackageOneAgent =
    "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');"
    "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
    "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 33), (1, 1, 33);";

TEST_F(BulkVMClientListTest, NewMachinesBecomeClientsWithTheirRowsAndGuids)
{
    // Has to run before the request, since it maps package 1 to agent type 33, whose APP_STXName
    // rows are counted below for the created clients.
    exec(kPackageOneAgent);

    // Three new machines and one the domain knows, in one request.
    ProcessorRun run(nxcachetest::request("operationType=\"20\" requestType=\"0\"",
                                          {newMachine("nvm1", "G-N1"), machine("srv30", 30, "G-30"),
                                           newMachine("nvm2", "G-N2"), newMachine("nvm3", "G-N3")}));
    ASSERT_TRUE(run.processor->BulkInstallClients()) << run.dump();
    EXPECT_EQ(run.topCode(), 0) << run.dump();
    auto entries = run.entries();
    ASSERT_EQ(entries.size(), 4u) << run.dump();
    // The created clients first, in the request's order, then the known one.
    const struct {
        const char* name;
        const char* guid;
        bool created;
    } expected[] = {{"nvm1", "G-N1", true}, {"nvm2", "G-N2", true}, {"nvm3", "G-N3", true}, {"srv30", "G-30", false}};
    // A set drops repeated ids, so a size of 4 at the end proves that no two machines were given
    // the same client.
    std::set<long long> ids;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        ClientsComposition& e = *entries[i];
        EXPECT_EQ(run.entryCode(i), 0) << run.dump();
        // Compares two truth values, so it checks both directions: srv30 must be flagged as a
        // known machine and the three new ones must not be.
        EXPECT_EQ(e.getint64(ClientsComposition::bulkEntry) == 1, !expected[i].created);
        ClientEntity* entity = entityOf(e);
        ASSERT_NE(entity, nullptr) << run.dump();
        EXPECT_EQ(entity->getstring(ClientEntity::clientName), expected[i].name);
        const long long id = entity->getint64(ClientEntity::clientId);
        ids.insert(id);
        auto* props = e.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                          ->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false);
        ASSERT_NE(props, nullptr) << run.dump();
        EXPECT_EQ(props->getstring(App::ClientProps::vmGuid), expected[i].guid);
        EXPECT_FALSE(props->isSet(App::ClientProps::vmInstanceId)); // only the GUID
        // Each machine has its client row, its VM GUID and, when created, its
        // package's agent.
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE deleted = 0 AND name = '" +
                         std::string(expected[i].name) + "'"),
                  1);
        // Ties the id in the response to the row in the database, so the agent and GUID checks
        // that follow look at the right client.
        EXPECT_EQ(scalar("SELECT id FROM APP_Client WHERE name = '" + std::string(expected[i].name) + "'"), id);
        if (expected[i].created) {
            EXPECT_EQ(
                scalar("SELECT count(*) FROM APP_STXName WHERE appTypeId = 33 AND clientId = " + std::to_string(id)), 1)
                << "the agent of its package";
        }
        EXPECT_EQ(vmGuidOf(static_cast<unsigned long>(id)), expected[i].guid);
    }
    EXPECT_EQ(ids.size(), 4u) << "one client per machine";
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(BulkVMClientListTest, ConcurrentDiscoveriesOfOneInstanceCreateEachMachineOnce)
{
    exec(kPackageOneAgent);
    // Two discovery runs of instance 7 report the same three new machines.
    // The instance's mutex is held until both wait for it: the run that gets
    // it first creates the clients, the other then finds them by their VM
    // GUIDs and reports them as known.
    const std::vector<Entry> machines = {newMachine("nvm1", "G-N1"), newMachine("nvm2", "G-N2"),
                                         newMachine("nvm3", "G-N3")};
    FXNamedMutex held(NXInstallManagerClientProcessor::VMClientCreationMutexName(7));
    // Taken before either thread exists, so neither run can create clients before both are queued.
    ASSERT_TRUE(held.TryLock(CTimeInterval::FromSeconds(1)));
    // Each thread fills an Outcome of its own and the test reads them only after the joins, so no
    // further locking is needed. The values are copied out because the ProcessorRun ends with its
    // thread.
    struct Outcome {
        bool result = false;
        std::vector<std::pair<long long, bool>> entries; // client id, reported as known
        std::string dump;
    };
    Outcome outcomes[2];
    std::vector<std::thread> runs;
    for (Outcome& out : outcomes)
        runs.emplace_back([&machines, &out] {
            ProcessorRun run(nxcachetest::request("operationType=\"20\" requestType=\"0\"", machines));
            out.result = run.processor->BulkInstallClients();
            for (ClientsComposition* e : run.entries()) {
                ClientEntity* entity = entityOf(*e);
                // The id -1 stands for an entry without a client entity; it fails the later
                // comparisons instead of crashing the thread on a null pointer.
                out.entries.emplace_back(entity ? entity->getint64(ClientEntity::clientId) : -1,
                                         e->getint64(ClientsComposition::bulkEntry) == 1);
            }
            out.dump = run.dump();
        });
    // EXPECT and not ASSERT, because the mutex must still be released and both threads joined when
    // this fails.
    EXPECT_TRUE(blockedOn(NXInstallManagerClientProcessor::VMClientCreationMutexName(7), 2)) << "both wait";
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name LIKE 'nvm%'"), 0);
    held.Unlock();
    for (std::thread& t : runs)
        t.join();

    // Two runs with three machines each would leave six clients if the second did not look again
    // after getting the mutex.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name LIKE 'nvm%'"), 3) << "each machine once";
    std::vector<long long> created, known;
    for (const Outcome& out : outcomes) {
        EXPECT_TRUE(out.result) << out.dump;
        ASSERT_EQ(out.entries.size(), 3u) << out.dump;
        // Which run gets the mutex first is not fixed, so the entries of both are pooled by their
        // known flag and not by run. Both lists are then sorted before they are compared.
        for (const auto& [id, isKnown] : out.entries)
            (isKnown ? known : created).push_back(id);
    }
    ASSERT_EQ(created.size(), 3u) << outcomes[0].dump << outcomes[1].dump;
    std::sort(created.begin(), created.end());
    std::sort(known.begin(), known.end());
    EXPECT_EQ(known, created) << "the second run names the clients the first created";
    // The second run reports the same GUIDs for the same clients; that must not add a second
    // property row.
    for (long long id : created)
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientProp WHERE attrName = 'VM GUID' AND clientId = " +
                         std::to_string(id)),
                  1);
}

TEST_F(BulkVMClientListTest, RemotePeerCreatesClientsOnlyAsAUserWithTheRight)
{
    const struct {
        const char* user;
        bool result;
    } cases[] = {{"", false}, {"plain1", false}, {"own30", false}, {"inst1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Clears what an earlier case may have recorded, so the GUID check below speaks for this
        // case alone.
        exec("DELETE FROM APP_ClientProp WHERE attrName = 'VM GUID'");
        auto request =
            nxcachetest::request("operationType=\"20\"", {machine("srv30", 30, "G-30")}, CNMessageOrigin::RemotePeer);
        // The account has to be added before the request is moved into the run.
        login(*request, c.user);
        ProcessorRun run(std::move(request));
        EXPECT_EQ(run.processor->BulkInstallClients(), c.result) << run.dump();
        EXPECT_EQ(vmGuidOf(30), c.result ? "G-30" : "");
        // A missing account and an account without sufficient rights are answered with the same
        // code, and neither response lists an entry.
        if (!c.result) {
            EXPECT_EQ(run.topCode(), static_cast<long long>(NX_MSG_NO_USER));
            EXPECT_TRUE(run.entries().empty());
        }
    }
}

// ==== Client list ====================================================================

TEST_F(BulkVMClientListTest, ClientListByReleaseFlagsAndRequester)
{
    using O = CNMessageOrigin;
    struct Case {
        const char* what;
        O origin;
        std::string attributes;
        std::string user;
        bool result;
        long long topCode;
        std::vector<long long> ids;
        bool identityOnly;
    };
    // The deleted client 33 appears in no case. A remote request without an account fails, whereas
    // a user without any right gets a successful but empty list. In these cases the flags 1024 and
    // 128 go with entries reduced to the identity, while 2048 does not.
    const Case cases[] = {
        {"everything, internal", O::Internal, "", "", true, 0, {2, 30, 31, 32}, false},
        {"release 16, identity only",
         O::Internal,
         "releaseId=\"16\" requestFlags=\"1024\"",
         "",
         true,
         0,
         {2, 30, 31},
         true},
        {"upgrade with 0x80",
         O::Internal,
         "requestType=\"10\" requestFlags=\"128\"",
         "",
         true,
         0,
         {2, 30, 31, 32},
         true},
        {"owner filter without a user",
         O::LocalPeer,
         "requestFlags=\"2048\" requestType=\"3\"",
         "",
         true,
         0,
         {2, 30, 31, 32},
         false},
        {"remote without an account",
         O::RemotePeer,
         "requestFlags=\"128\"",
         "",
         false,
         static_cast<long long>(NX_MSG_NO_USER),
         {},
         true},
        {"remote user without any right", O::RemotePeer, "requestFlags=\"128\"", "plain1", true, 0, {}, true},
        {"remote user of one client", O::RemotePeer, "", "own30", true, 0, {30}, false},
        {"remote installer", O::RemotePeer, "requestFlags=\"128\"", "inst1", true, 0, {2, 30, 31, 32}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request("operationType=\"15\" " + c.attributes, {}, c.origin);
        login(*request, c.user);
        ProcessorRun run(std::move(request));
        EXPECT_EQ(run.processor->GetClientList(), c.result) << run.dump();
        EXPECT_EQ(run.topCode(), c.topCode) << run.dump();
        // Collected in response order and compared as a vector, so the list must also come in
        // ascending id order.
        std::vector<long long> ids;
        for (ClientsComposition* e : run.entries()) {
            ClientEntity* entity = entityOf(*e);
            ASSERT_NE(entity, nullptr) << run.dump();
            ids.push_back(entity->getint64(ClientEntity::clientId));
            EXPECT_EQ(!e->isSet(ClientsComposition::components), c.identityOnly) << run.dump();
            EXPECT_FALSE(entity->isSet(ClientEntity::GUID));
        }
        EXPECT_EQ(ids, c.ids) << run.dump();
        // The hubnode information is expected in every case, including the refused request and the
        // empty list.
        EXPECT_NE(run.response()->getObjectAccessor(ClientSetup::hubnodeInfo), nullptr);
    }
}

TEST_F(BulkVMClientListTest, ClientListReaderFailures)
{
    {
        // Each fault is armed in a block of its own, so the first is disarmed before the second
        // part runs.
        NxFaultInjection::ScopedArm fail(NXIM_OP_CLIENT_LIST_BY_RELEASE, NXDB_E_BUSY);
        ProcessorRun run(nxcachetest::request("operationType=\"15\""));
        EXPECT_FALSE(run.processor->GetClientList());
        EXPECT_EQ(run.topCode(), static_cast<long long>(NX_MSG_CLIENT_LIST_FAILED));
        EXPECT_TRUE(run.entries().empty());
    }
    {
        // The configuration of the first listed client cannot be read.
        NxFaultInjection::ScopedArm fail(NXIM_OP_CLIENT_CONFIG, NXDB_E_BUSY);
        ProcessorRun run(nxcachetest::request("operationType=\"15\""));
        EXPECT_FALSE(run.processor->GetClientList());
        EXPECT_EQ(run.topCode(), static_cast<long long>(NX_MSG_CLIENT_LIST_FAILED));
        // The list itself could be read this time, but one client's failure discards it: the
        // response holds no partial list.
        EXPECT_TRUE(run.entries().empty());
    }
}

} // namespace
