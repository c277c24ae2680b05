// The de-configuration sequence and the steps around an install, on a real
// domain database: soft delete, hard removal, map cleanup, the media-agent
// warning, certificates revoked only after a commit, activity control,
// scheduled events, the update schedule and pseudo clients.
#include <memory>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXSoftwareUpdateDB.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/sched/NXScheduledEvents.h"
#include "platform/security/NxFwCtrlClnt.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using nxcachetest::Entry;
using nxcachetest::errorCode;
using nxcachetest::errorLevel;
using nxclientworkertest::WorkerRun;

// Fixture whose tests seed tables with exec, open a DBtran themselves, run a step of the client
// worker on it and read the tables back. Ending the transaction is left to the test, because much
// of what is checked hangs on it: table changes vanish with a rollback, and certificates are
// revoked once commitTran has gone through. The helpers hold the seeding, the preparation of the
// worker and the two ways of reading a number.
class ClientDeconfigureTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // The clients here are no laptops: user activation has no part in
        // their de-configuration.
        setParam("UserActivationEnabled", "0");
    }

    // A physical client with one package, a virtual client mapped to it, two
    // certificates, one live scheduled event and activity-control rows.
    void addConfiguredClient(int id, const std::string& installedPlatforms = "4")
    {
        // The id is also the suffix of the client, host and certificate names, so 50 yields client
        // c50 on host c50.example with the serials S50a and S50b. Calling this twice for one id
        // without deleting the earlier rows would insert the same client id again.
        const std::string i = std::to_string(id);
        exec("INSERT INTO APP_Client (id, name, net_hostname, releaseId) VALUES (" + i + ", 'c" + i + "', 'c" + i +
             ".example', 16)");
        // The virtual client's id is the physical id with the digit 1 appended as text, so 50
        // gives 501. MediaAgentHardDeleteChecks deletes both ids by number between its cases and
        // has to change along with this rule.
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (" + i + "1, 'v" + i + "', 'v" + i + ".example')");
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + i + ", 1)");
        exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (" + i + "1, " + i + ")");
        // Two certificates let the later checks tell a complete revocation, count 2, from one that
        // stopped after the first.
        exec("INSERT INTO APP_ClientCertificate (clientId, serial) VALUES (" + i + ", 'S" + i + "a'), (" + i + ", 'S" +
             i + "b')");
        // The deleted column is left out here and reads 0 in the rollback test, so a 1 found later
        // was written by the worker.
        exec("INSERT INTO SCH_ClientEvent (clientId, name, kind) VALUES (" + i + ", 'nightly', 'Backup')");
        exec("INSERT INTO JM_ActivityControl (clientId, activityType) VALUES (" + i + ", 1), (" + i + ", 2)");
        // This value is the state a removal starts from. Starting at 4, the last-package uninstall
        // ends at 0; starting at 5, the hard-delete table expects a platform to be left over and
        // the client row to stay.
        exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (" + i + ", 'Installed Platforms', '" +
             installedPlatforms + "')");
    }

    // A worker for an uninstall of the client's package from an internal
    // caller (not an installer), with its processor built and the cache's
    // last-package mark set.
    NXInstallManagerClient& uninstallWorker(WorkerRun& run, DBtran* tran, int id, int operation)
    {
        // The client's identity goes into the cache by hand because these tests run no existence
        // check. SetClientPreExist matters most: without it DeConfigureClient refuses the client
        // as absent from the database, even when its row is there.
        run.cache.SetClientOperation(operation);
        run.cache.SetClientId(static_cast<unsigned long>(id));
        run.cache.SetClientName("c" + std::to_string(id));
        run.cache.SetClientPreExist();
        NXInstallManagerClient& worker = run.make(tran);
        worker.UseClientRecord(static_cast<unsigned long>(id));
        // DeConfigureClient refuses to work without a processor, so a failure here explains the
        // failures that follow. It is an EXPECT because the fatal ASSERT macros return without a
        // value and cannot be used in a function that returns a reference.
        EXPECT_TRUE(worker.CreateAppProcessor()) << worker.GetError();
        // Set last, so that this is the value standing when the test runs its step. A test that
        // wants the client to keep packages sets it back to false after this helper returns.
        run.cache.SetLastPackage(true);
        return worker;
    }

    // The entry is named c50 with an empty package list, whatever client a test works on. The map
    // cleanup table uses it for clients 60 and 70 as well and gives the id through the cache
    // instead.
    std::unique_ptr<NXInstallManager::ClientSetup> uninstallRequest(int operation)
    {
        return nxcachetest::request("operationType=\"" + std::to_string(operation) + "\" requestType=\"1\"",
                                    {Entry{.name = "c50", .packages = {}}});
    }

    // Takes a table name with an optional WHERE clause, as the text is put straight after FROM:
    // "APP_CRLExport" counts the whole table, "APP_Client WHERE id = 50" a single client.
    long long count(const std::string& sql) { return scalar("SELECT count(*) FROM " + sql); }
    // One integer read inside the test's open transaction.
    static long long inTran(DBtran& tran, const std::string& sql)
    {
        // Running the query on the caller's transaction lets a test see changes that are not
        // committed and will be rolled back. An empty result gives -1, which none of the expected
        // counts, flags or times equals, so a missing row cannot pass for a 0.
        NXDBRows rows;
        EXPECT_EQ(NXDBQuery(&tran, sql, {}, &rows), NXDB_OK) << sql;
        return rows.empty() ? -1 : rows.at(0).at(0).i;
    }
};

// ==== Soft delete, map cleanup and certificates ======================================

TEST_F(ClientDeconfigureTest, LastPackageOfAPhysicalClientMarksItDeletedAndRevokesAfterCommit)
{
    addConfiguredClient(50);
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    // Declared after the transaction whose address it is given, so it is destroyed first and does
    // not outlive it.
    WorkerRun run(uninstallRequest(NXInstallManager::UNINSTALL_PACKAGES), &tran);
    NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::UNINSTALL_PACKAGES);
    // Prepares the cache for the media-agent warning checked below. DeConfigureClient returns true
    // with that warning recorded, so its result and the recorded error have to be checked
    // separately.
    run.cache.SetMAInfoForClientDeconfigOperation();
    ASSERT_TRUE(worker.DeConfigureClient()) << worker.GetError();
    // A media-agent package left on the client is a warning only.
    EXPECT_EQ(errorCode(run.cache), static_cast<long long>(NX_MSG_MEDIA_AGENT_LEFT_CONFIGURED));
    EXPECT_EQ(errorLevel(run.cache), NXInstallManager::KEL_ERROR_LEVEL_WARNING);
    // Nothing is revoked before the commit.
    EXPECT_EQ(count("APP_ClientCertificate WHERE revoked = 1"), 0);
    // Committing makes the table changes final and sets off the revocation and the CRL export.
    // Both are finished when commitTran returns, since the checks below read their results without
    // waiting.
    ASSERT_EQ(tran.commitTran(), NXDB_OK);

    // The soft delete treats the tables differently: the client and its scheduled event stay as
    // rows with deleted = 1, while the package row and the map row of virtual client 501 are
    // really gone.
    EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE id = 50"), 1);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), 0);
    EXPECT_EQ(count("APP_VMToPMMap WHERE physicalClientId = 50"), 0);
    EXPECT_EQ(scalar("SELECT deleted FROM SCH_ClientEvent WHERE clientId = 50"), 1);
    EXPECT_EQ(scalar("SELECT uninstalled FROM UA_ClientState WHERE clientId = 50"), 1);
    EXPECT_EQ(scalar("SELECT attrVal FROM APP_ClientProp WHERE clientId = 50 AND attrName = 'Installed Platforms'"), 0);
    // Masking with 2 checks that single flag and leaves any other bits of the column out of the
    // comparison.
    EXPECT_EQ(scalar("SELECT specialClientFlags & 2 FROM APP_Client WHERE id = 50"), 2);
    // Not a media agent: the row stays.
    EXPECT_EQ(count("APP_Client WHERE id = 50"), 1);
    EXPECT_EQ(count("APP_ClientCertificate WHERE clientId = 50 AND revoked = 1"), 2);
    EXPECT_EQ(count("APP_CRLExport"), 1);
    // One export covers the whole client: a single APP_CRLExport row with revokedCount 2 for S50a
    // and S50b, not one export per certificate.
    EXPECT_EQ(scalar("SELECT revokedCount FROM APP_CRLExport"), 2);
}

TEST_F(ClientDeconfigureTest, RolledBackDeconfigurationLeavesTheClientAsItWas)
{
    addConfiguredClient(50);
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    WorkerRun run(uninstallRequest(NXInstallManager::UNINSTALL_PACKAGES), &tran);
    NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::UNINSTALL_PACKAGES);
    ASSERT_TRUE(worker.DeConfigureClient()) << worker.GetError();
    // The same sequence as in the test before, ended the other way. Each value read below is the
    // one addConfiguredClient wrote, and the work that waits for a commit is dropped too: no
    // certificate is revoked and no list exported.
    ASSERT_EQ(tran.rollbackTran(), NXDB_OK);

    EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE id = 50"), 0);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), 1);
    EXPECT_EQ(count("APP_VMToPMMap WHERE physicalClientId = 50"), 1);
    EXPECT_EQ(scalar("SELECT deleted FROM SCH_ClientEvent WHERE clientId = 50"), 0);
    EXPECT_EQ(count("APP_ClientCertificate WHERE revoked = 1"), 0);
    EXPECT_EQ(count("APP_CRLExport"), 0);
}

// A client still holding a package keeps its certificates; a failing
// revocation or export is only logged.
TEST_F(ClientDeconfigureTest, CertificatesFollowTheInstalledPackages)
{
    addConfiguredClient(50);
    // A second package next to package 1 from the helper, which makes two rows. Both must still be
    // there after the first de-configuration has been committed.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (50, 51)");
    {
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(uninstallRequest(NXInstallManager::DECONFIGURE_PACKAGES), &tran);
        NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::DECONFIGURE_PACKAGES);
        // Overrides the mark that uninstallWorker has just set. The commit that follows shows that
        // committing alone does not revoke anything; the client must also have run out of
        // packages.
        run.cache.SetLastPackage(false);
        ASSERT_TRUE(worker.DeConfigureClient()) << worker.GetError();
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
    }
    EXPECT_EQ(count("APP_ClientCertificate WHERE revoked = 1"), 0);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), 2);

    // The rows are deleted directly, so the second run starts with a client that holds no package
    // and keeps the last-package mark of the helper.
    exec("DELETE FROM kelInstalledPackages");
    NxFaultInjection::ScopedArm fail(NXSEC_OP_EXPORT_CRL, NXDB_E_BUSY);
    // The export fault armed just above stays active until the test ends. It has to outlast
    // commitTran, because the export is tried after the commit and would succeed if the fault were
    // disarmed earlier.
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    WorkerRun run(uninstallRequest(NXInstallManager::DECONFIGURE_PACKAGES), &tran);
    NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::DECONFIGURE_PACKAGES);
    ASSERT_TRUE(worker.DeConfigureClient()) << worker.GetError();
    ASSERT_EQ(tran.commitTran(), NXDB_OK);
    // Revocation and export fail independently: both certificates stay revoked although no list
    // was exported, and commitTran still reported NXDB_OK.
    EXPECT_EQ(count("APP_ClientCertificate WHERE revoked = 1"), 2);
    EXPECT_EQ(count("APP_CRLExport"), 0);
}

TEST_F(ClientDeconfigureTest, SequenceRefusals)
{
    addConfiguredClient(50);
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    {
        // Not in the database: nothing is touched.
        WorkerRun run(uninstallRequest(NXInstallManager::UNINSTALL_PACKAGES), &tran);
        // The operation and id are set but not SetClientPreExist. Client 50 does have a row, so
        // the refusal shows that the mark in the cache decides, not a fresh look into the table.
        run.cache.SetClientOperation(NXInstallManager::UNINSTALL_PACKAGES);
        run.cache.SetClientId(50);
        NXInstallManagerClient& worker = run.make(&tran);
        EXPECT_FALSE(worker.DeConfigureClient());
        EXPECT_EQ(worker.GetError(),
                  "De-configuration/uninstall operation is skipped as the client does not exist in DB.");
    }
    {
        // No processor (a type-3 request of operations 7, 9, 10): refused, not dereferenced.
        WorkerRun run(uninstallRequest(NXInstallManager::DECONFIGURE_PACKAGES), &tran);
        run.cache.SetClientOperation(NXInstallManager::DECONFIGURE_PACKAGES);
        run.cache.SetClientId(50);
        run.cache.SetClientName("c50");
        run.cache.SetClientPreExist();
        // The client is marked as recorded this time, but CreateAppProcessor is not called, so the
        // worker comes to the sequence without a processor.
        NXInstallManagerClient& worker = run.make(&tran);
        EXPECT_FALSE(worker.DeConfigureClient());
        EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE id = 50"), 0);
    }
    {
        // Package rows that cannot be deleted: 0x40002e0.
        NxFaultInjection::ScopedArm fail(NXIM_OP_DELETE_CLIENT_PACKAGES, NXDB_E_BUSY);
        WorkerRun run(uninstallRequest(NXInstallManager::UNINSTALL_PACKAGES), &tran);
        NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::UNINSTALL_PACKAGES);
        EXPECT_FALSE(worker.DeConfigureClient());
        // Unlike the media-agent warning, this failure ends the sequence: the result is false and
        // the code is recorded in the cache.
        EXPECT_EQ(errorCode(run.cache), static_cast<long long>(NX_MSG_PACKAGE_ROWS_DELETE_FAILED));
    }
    tran.rollbackTran();
}

// ==== Virtual-to-physical map ======================================================

TEST_F(ClientDeconfigureTest, MapCleanupPerOperationAndKind)
{
    struct Case {
        const char* what;
        int operation;
        bool virtualClient, lastPackage;
        // Copied into the cache as the virtual client's physical node; 0 means that none is known.
        unsigned long physicalId;
        long long remaining; // map rows left of the three
    };
    // The map starts as 70 on 60, 70 on 61 and 71 on 60. Uninstalling physical 60 drops the two
    // rows on 60 and leaves 1. Uninstalling virtual client 70 drops its two rows and leaves 1. A
    // package uninstall of 70 with node 60 drops just that pair and leaves 2, and with node 0
    // there is no pair to drop, so 3 remain.
    const Case cases[] = {
        {"physical, last package", NXInstallManager::UNINSTALL_PACKAGES, false, true, 0, 1},
        {"not from add/remove programs", NXInstallManager::DECONFIGURE_PACKAGES, false, true, 0, 3},
        {"not the last package", NXInstallManager::UNINSTALL_PACKAGES, false, false, 0, 3},
        {"virtual, client uninstall", NXInstallManager::UNINSTALL_CLIENT, true, true, 0, 1},
        {"virtual, package uninstall", NXInstallManager::UNINSTALL_PACKAGES, true, true, 60, 2},
        {"virtual without a physical node", NXInstallManager::UNINSTALL_PACKAGES, true, true, 0, 3},
    };
    exec("INSERT INTO APP_Client (id, name) VALUES (60, 'p60'), (61, 'p61'), (70, 'v70'), (71, 'v71')");
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        // Emptied for each case, so that the three mappings added next are the whole map and the
        // remaining count needs no other base.
        exec("DELETE FROM APP_VMToPMMap");
        NxAPP_VMToPMMap map(&tran);
        ASSERT_EQ(map.AddMapping(70, 60), 0);
        ASSERT_EQ(map.AddMapping(70, 61), 0);
        ASSERT_EQ(map.AddMapping(71, 60), 0);
        WorkerRun run(uninstallRequest(c.operation), &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetClientId(c.virtualClient ? 70 : 60);
        run.cache.SetVirtualFlagInDB(c.virtualClient);
        run.cache.SetLastPackage(c.lastPackage);
        run.cache.SetPhysicalClientId(c.physicalId);
        // The result is true for the cases that remove nothing as well, so the count of rows left
        // is what tells them apart.
        EXPECT_TRUE(run.make(&tran).UpdateVMToPMMappingForUninstalls()) << c.what;
        std::vector<unsigned long> a, b;
        // 70 and 71 are the only virtual clients in the map, so the sizes of their two lists add
        // up to all remaining rows. The reads go through the same transaction as the cleanup,
        // before it is rolled back.
        map.GetMappings(70, true, a);
        map.GetMappings(71, true, b);
        EXPECT_EQ(static_cast<long long>(a.size() + b.size()), c.remaining) << c.what;
        tran.rollbackTran();
    }
}

// ==== Hard removal of a media agent =================================================

TEST_F(ClientDeconfigureTest, MediaAgentWithoutAgentsIsRemoved)
{
    addConfiguredClient(50, "6");
    // Takes out the mapping the helper made, so that no virtual client depends on the one being
    // removed. Client 501 itself stays in APP_Client.
    exec("DELETE FROM APP_VMToPMMap");
    exec("INSERT INTO UA_SoftwareCache (clientId, path) VALUES (50, '/cache/a')");
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    WorkerRun run(uninstallRequest(NXInstallManager::UNINSTALL_PACKAGES), &tran);
    NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::UNINSTALL_PACKAGES);
    // With these two marks the sequence goes beyond the soft delete: the first test leaves the
    // client row with deleted = 1, here the row and those that belong to it are expected to be
    // gone.
    run.cache.SetMediaAgent(true);
    run.cache.SetUnInstallMode(true);
    ASSERT_TRUE(worker.DeConfigureClient()) << worker.GetError();
    ASSERT_EQ(tran.commitTran(), NXDB_OK);
    EXPECT_EQ(count("APP_Client WHERE id = 50"), 0);
    EXPECT_EQ(count("APP_ClientProp WHERE clientId = 50"), 0);
    EXPECT_EQ(count("JM_ActivityControl WHERE clientId = 50"), 0);
    EXPECT_EQ(count("UA_SoftwareCache WHERE clientId = 50"), 0);
    // The event row is removed outright, where the soft delete keeps it with deleted = 1. The
    // certificate rows do outlive the client, and the next check still finds them by its id.
    EXPECT_EQ(count("SCH_ClientEvent WHERE clientId = 50"), 0);
    // The certificates of the removed client are revoked after the commit.
    EXPECT_EQ(count("APP_ClientCertificate WHERE clientId = 50 AND revoked = 1"), 2);
}

TEST_F(ClientDeconfigureTest, MediaAgentHardDeleteChecks)
{
    struct Case {
        const char* what;
        bool agentRow;
        std::string platforms; // "Installed Platforms" before the call
        const char* fault;
        bool result;
        bool removed;
        long long error;
    };
    // Three outcomes are kept apart. An agent row means there is nothing to remove, which counts
    // as success. A platform that stays gives false without an error code. A failed cleanup or row
    // removal gives false with its own code.
    const Case cases[] = {
        {"an agent row is left", true, "4", nullptr, true, false, 0},
        {"a platform stays installed", false, "5", nullptr, false, false, 0},
        {"software cache not cleaned", false, "4", NXUA_OP_CLEANUP, false, false, NX_MSG_SOFTWARE_CACHE_DELETE_FAILED},
        {"row not removed", false, "4", NXAM_OP_CLIENT_REMOVE, false, false, NX_MSG_CLIENT_REMOVE_FAILED},
        {"removed", false, "4", nullptr, true, true, 0},
    };
    for (const Case& c : cases) {
        // Each case ends with a commit, so its rows outlast it and must be deleted before
        // addConfiguredClient can insert clients 50 and 501 again.
        exec("DELETE FROM APP_ClientProp; DELETE FROM APP_STXName; DELETE FROM SCH_ClientEvent; DELETE FROM "
             "JM_ActivityControl; DELETE FROM APP_ClientCertificate; DELETE FROM APP_VMToPMMap; DELETE FROM "
             "kelInstalledPackages; DELETE FROM APP_Client WHERE id IN (50, 501)");
        addConfiguredClient(50, c.platforms);
        if (c.agentRow)
            exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'File System'); INSERT INTO APP_STXName "
                 "(clientId, appTypeId) VALUES (50, 33)");
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(uninstallRequest(NXInstallManager::UNINSTALL_PACKAGES), &tran);
        NXInstallManagerClient& worker = uninstallWorker(run, &tran, 50, NXInstallManager::UNINSTALL_PACKAGES);
        run.cache.SetMediaAgent(true);
        run.cache.SetUnInstallMode(true);
        {
            // The pointer stays empty for cases without a fault. The block ends before the commit,
            // so the fault hits DeleteClientIfRequired alone.
            std::unique_ptr<NxFaultInjection::ScopedArm> fail;
            if (c.fault)
                fail = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, NXDB_E_BUSY);
            EXPECT_EQ(worker.DeleteClientIfRequired(), c.result) << c.what << ": " << worker.GetError();
        }
        EXPECT_EQ(errorCode(run.cache), c.error) << c.what;
        // Failed cases are committed too. A client row still found afterwards was left in place by
        // the call itself and not brought back by a rollback.
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
        EXPECT_EQ(count("APP_Client WHERE id = 50"), c.removed ? 0 : 1) << c.what;
    }
}

// ==== Activity control, scheduled events, schedules, pseudo clients ===================

TEST_F(ClientDeconfigureTest, ActivityControlFollowsInstallAndUninstall)
{
    exec("INSERT INTO APP_Client (id, name) VALUES (80, 'c80')");
    struct Case {
        const char* what;
        int operation, requestType;
        bool mediaAgent, uninstallMode;
        bool recorded; // the client has an activity-control row before the call
        long long clientRows, mediaAgentRows;
    };
    using NXInstallManager::BULK_INSTALL_CLIENTS;
    using NXInstallManager::MODIFY_CLIENT;
    // An install fills two activity rows for the client, and one MM_MediaAgent row if the cache
    // marks a media agent. Where recorded is true the case starts with one row, so an expected 1
    // means untouched and 0 means cleaned. Request type 3 leaves everything alone, even for a
    // media agent.
    const Case cases[] = {
        {"install", NXInstallManager::INSTALL_CLIENT, 1, false, false, false, 2, 0},
        {"install of a media agent", NXInstallManager::INSTALL_CLIENT, 1, true, false, false, 2, 1},
        {"nxd synch changes nothing", NXInstallManager::INSTALL_CLIENT, 3, true, false, true, 1, 0},
        {"uninstall cleans", NXInstallManager::UNINSTALL_CLIENT, 1, false, true, true, 0, 0},
        // A modify and a bulk install neither fill nor clean, unless the
        // cache is in uninstall mode.
        {"modify fills nothing", MODIFY_CLIENT, 1, false, false, false, 0, 0},
        {"modify cleans nothing", MODIFY_CLIENT, 1, false, false, true, 1, 0},
        {"modify in uninstall mode cleans", MODIFY_CLIENT, 1, false, true, true, 0, 0},
        {"bulk install fills nothing", BULK_INSTALL_CLIENTS, 1, true, false, false, 0, 0},
        {"bulk install cleans nothing", BULK_INSTALL_CLIENTS, 1, false, false, true, 1, 0},
        {"bulk install in uninstall mode cleans", BULK_INSTALL_CLIENTS, 1, false, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        exec("DELETE FROM JM_ActivityControl; DELETE FROM MM_MediaAgent");
        if (c.recorded)
            exec("INSERT INTO JM_ActivityControl (clientId, activityType) VALUES (80, 1)");
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c80"}}), &tran);
        // The request text says operation 0 in every case; the value set here is the one that
        // makes the cases differ.
        run.cache.SetClientOperation(c.operation);
        run.cache.SetRequestType(c.requestType);
        run.cache.SetClientId(80);
        run.cache.SetMediaAgent(c.mediaAgent);
        run.cache.SetUnInstallMode(c.uninstallMode);
        EXPECT_TRUE(run.make(&tran).PopulateActivityControl()) << c.what;
        EXPECT_EQ(inTran(tran, "SELECT count(*) FROM JM_ActivityControl WHERE clientId = 80"), c.clientRows) << c.what;
        EXPECT_EQ(inTran(tran, "SELECT count(*) FROM MM_MediaAgent WHERE clientId = 80"), c.mediaAgentRows) << c.what;
        tran.rollbackTran();
    }
}

TEST_F(ClientDeconfigureTest, ScheduledEventsAndUpdateSchedule)
{
    exec("INSERT INTO APP_Client (id, name) VALUES (80, 'c80'), (81, 'c81')");
    exec("INSERT INTO SCH_ClientEvent (clientId, name, kind, deleted) VALUES (80, 'nightly', 'Backup', 1), "
         "(81, 'updates', 'Install Updates', 0)");
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    // The order of the two types matters, since both work on the same event in one transaction.
    // Type 3 must leave deleted at 1; type 1 then clears it to 0. The other way round, type 3
    // would find the event already restored.
    for (int requestType : {3, 1}) {
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c80"}}), &tran);
        run.cache.SetRequestType(requestType);
        run.cache.SetClientId(80);
        EXPECT_TRUE(run.make(&tran).UnDeleteScheduledEvents());
        EXPECT_EQ(inTran(tran, "SELECT deleted FROM SCH_ClientEvent WHERE clientId = 80"), requestType == 3 ? 1 : 0);
    }
    struct Case {
        unsigned long clientId;
        bool preExist;
        bool block;
    };
    // Client 81 has a live event of kind Install Updates, client 80 just a Backup event, restored
    // by the loop above. The block appears when the client is both recorded and has the update
    // event, which is the third case alone.
    for (const Case& c : {Case{81, false, false}, Case{80, true, false}, Case{81, true, true}}) {
        WorkerRun run(nxcachetest::request("operationType=\"2\"", {Entry{.name = "c"}}), &tran);
        run.cache.SetClientId(c.clientId);
        if (c.preExist)
            run.cache.SetClientPreExist();
        // The call returns true whether or not a schedule exists. Its answer is the updateSchedule
        // block in the response, looked up below with false so that the check does not create it.
        EXPECT_TRUE(run.make(&tran).IsUpdateScheduleExists());
        auto* info =
            run.response.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
        const bool block = info && info->getObjectAccessor<App::UpdateSchedule>(App::ClientInfo::updateSchedule, false);
        EXPECT_EQ(block, c.block) << c.clientId;
    }
    tran.rollbackTran();
}

TEST_F(ClientDeconfigureTest, PseudoClientsFollowTheClientsRelease)
{
    // Client 90 is on release 16 with three pseudo clients: 91 on 15 and 92 on 14 are behind, 93
    // is already there. A count of 3 on release 16 afterwards means that the first two were
    // raised.
    exec("INSERT INTO APP_Client (id, name, releaseId) VALUES (90, 'c90', 16), (91, 'p91', 15), (92, 'p92', 14), "
         "(93, 'p93', 16)");
    exec("INSERT INTO APP_PseudoClient (pseudoClientId, clientId, appTypeId) VALUES (91, 90, 53), (92, 90, 33), "
         "(93, 90, 53)");
    exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'File System'), (53, 'Pseudo'); INSERT INTO "
         "APP_STXName (clientId, appTypeId) VALUES (91, 53), (92, 33), (93, 53)");
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    {
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c90"}}), &tran);
        run.cache.SetClientId(90);
        run.cache.SetClientReleaseId(16);
        EXPECT_TRUE(run.make(&tran).UpgradePseudoClientsIfRequired());
    }
    EXPECT_EQ(inTran(tran, "SELECT count(*) FROM APP_Client WHERE id IN (91, 92, 93) AND releaseId = 16"), 3);
    EXPECT_EQ(inTran(tran, "SELECT count(*) FROM APP_ClientProp WHERE clientId IN (91, 92) AND attrName = 'Version "
                           "Info' AND attrVal = '11'"),
              2);
    // Already on the release: not touched.
    EXPECT_EQ(inTran(tran, "SELECT count(*) FROM APP_ClientProp WHERE clientId = 93"), 0);
    {
        // A client without pseudo clients succeeds.
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c91"}}), &tran);
        // Client 91 is a pseudo client itself but owns none, so there is nothing to upgrade for
        // it.
        run.cache.SetClientId(91);
        run.cache.SetClientReleaseId(16);
        EXPECT_TRUE(run.make(&tran).UpgradePseudoClientsIfRequired());
    }
    tran.rollbackTran();
}

// A pseudo client of application type 53 has its next backups forced full
// when its client moves to release 16, not on an earlier release.
TEST_F(ClientDeconfigureTest, PseudoClientsOfType53AreForcedFullFromRelease16)
{
    exec("INSERT INTO APP_Client (id, name, releaseId) VALUES (90, 'c90', 14), (91, 'p91', 14)");
    exec("INSERT INTO APP_PseudoClient (pseudoClientId, clientId, appTypeId) VALUES (91, 90, 53)");
    exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (53, 'Pseudo')");
    // Both objects are created with no transaction, before the loop opens its own, so the
    // subclient they lead to survives the rollback after each case.
    NXApplicationType agent(91, 53);
    ASSERT_EQ(agent.create(nullptr), 0);
    ApplicationId appId(2, 91, 53, "inst1", DefaultBackupSetName, "default");
    ASSERT_EQ(appId.createApplicationId(nullptr), 0) << appId.getErrorString();
    // A non-zero start value, so that a reset to 0 can be seen.
    exec("UPDATE APP_Subclient SET lastBackupTime = 1000");
    const struct {
        int release;
        long long lastBackup; // 0: the next backup is full
    } cases[] = {{15, 1000}, {16, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c90"}}), &tran);
        run.cache.SetClientId(90);
        run.cache.SetClientReleaseId(c.release);
        EXPECT_TRUE(run.make(&tran).UpgradePseudoClientsIfRequired());
        // The pseudo client moves from 14 to the new release in both cases, which shows that the
        // upgrade ran for 15 as well and just left the backup time at 1000.
        EXPECT_EQ(inTran(tran, "SELECT releaseId FROM APP_Client WHERE id = 91"), c.release);
        // The maximum is 0 only if no subclient kept its old time, so one row that was missed
        // would show here. The rollback then restores release 14 and time 1000 for the next case.
        EXPECT_EQ(inTran(tran, "SELECT max(lastBackupTime) FROM APP_Subclient"), c.lastBackup);
        tran.rollbackTran();
    }
}

// An install whose client is left with nothing configured (state 0) soft-
// deletes the client's scheduled events and marks the client deleted; a
// failed soft delete is only logged, and a failed mark is the entry's error.
TEST_F(ClientDeconfigureTest, AnInstallLeavingNothingConfiguredDeconfiguresTheClient)
{
    exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (80, 'c80', 'c80.example')");
    exec("INSERT INTO SCH_ClientEvent (clientId, name, kind) VALUES (80, 'nightly', 'Backup')");
    struct Row {
        const char* what;
        std::vector<int> packages; // of the entry: none leaves nothing configured
        const char* fault;
        bool result;
        long long eventsDeleted, clientDeleted;
        long long error;
        const char* says; // new in the log
    };
    // The rows also fix the order of the two steps. When the mark fails the events are already
    // deleted, 1 and 0; when the event delete fails the mark still runs, 0 and 1, and the result
    // stays true.
    const Row rows[] = {
        {"a package to configure: nothing changes",
         {1},
         nullptr,
         true,
         0,
         0,
         0,
         "No need to mark the client as deconfigured"},
        {"nothing configured", {}, nullptr, true, 1, 1, 0, "Successfully deconfigured VM and its associated client(s)"},
        {"the soft delete fails: logged, the mark still runs",
         {},
         NXSCHED_OP_DELETE_EVENT,
         true,
         0,
         1,
         0,
         "Failed to delete scheduled events for given client. It is a soft error, continuing."},
        // The mark's read of the client row fails.
        {"the mark fails",
         {},
         NXAM_OP_CLIENT_LOOKUP,
         false,
         1,
         0,
         static_cast<long long>(NX_MSG_CLIENT_MARK_DELETED_FAILED),
         "Client De-configuration failed. Unable to mark client as deleted"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The log keeps growing over the cases, so its present length is remembered and the search
        // at the end starts there. A text logged by an earlier row cannot satisfy a later one.
        const std::size_t logged = logs().size();
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"0\" requestType=\"1\"",
                                           {Entry{.name = "c80", .packages = r.packages}}),
                      &tran);
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetClientId(80);
        run.cache.SetClientName("c80");
        NXInstallManagerClient& worker = run.make(&tran);
        {
            // Armed around the one call, so the fault cannot disturb building the worker or
            // reading the results.
            std::unique_ptr<NxFaultInjection::ScopedArm> fail;
            if (r.fault)
                fail = std::make_unique<NxFaultInjection::ScopedArm>(r.fault, NXDB_E_BUSY);
            EXPECT_EQ(worker.DeConfigClientDuringInstallIfRequired(), r.result) << worker.GetError();
        }
        EXPECT_EQ(errorCode(run.cache), r.error);
        EXPECT_EQ(inTran(tran, "SELECT deleted FROM SCH_ClientEvent WHERE clientId = 80"), r.eventsDeleted);
        EXPECT_EQ(inTran(tran, "SELECT deleted FROM APP_Client WHERE id = 80"), r.clientDeleted);
        tran.rollbackTran();
        EXPECT_NE(logs().find(r.says, logged), std::string::npos);
    }
}

} // namespace
