// Package and operating-system synchronisation and configuration retrieval of
// the client worker on a real domain database: which package rows a
// synchronisation adds and keeps, what it leaves alone, what the OS
// synchronisation stores, and which fields configuration retrieval answers
// with, with and without a requester admitted for the client.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXSoftwareUpdateDB.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/log/EvDebug.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXConfigurationGuard.h"
#include "support/NXDBTestSupport.h"
#include "support/NxLogFile.h"

namespace {

using NXInstallManager::ClientsComposition;
using nxcachetest::Entry;
using nxclientworkertest::WorkerRun;
using KELError = NXInstallManager::KELError;

// Runs the client worker's synchronisations and configuration retrieval against a database and
// compares the rows, cache values and response fields left behind. Each test records clients with
// addClient, builds a request entry, puts by hand into the run's cache what the worker needs to
// know about the client, and calls one worker method inside an open transaction. Package tests go
// through sync(), which commits a success and rolls back a failure, so their queries see the
// outcome; the retrieval fixture further down hands the open transaction to its caller, who rolls
// it back. The helpers share one naming scheme: client 40 is "c40" on host "c40.example".
class ClientSyncAndConfigTest : public NXDBTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the insert below already goes through the
        // base fixture's exec.
        NXDBTest::SetUp();
        // Catalogue rows the tests build on: 6500 lies inside the third-party range and 7000 is
        // its last id, while 7001 and 7002 fall just outside it. OR IGNORE keeps a row whose id is
        // already in the catalogue.
        exec("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (6500, 'Vendor Agent'), (7000, 'Vendor Range End'), "
             "(7001, 'Outside Range'), (7002, 'Outside Range Too'), "
             "(702, 'FS Core'), (801, 'DB Agent')");
    }

    // A recorded client with its packages (special flags as given).
    void addClient(int id, std::initializer_list<int> packages, int flags = 0, int osId = 313)
    {
        // Name and host name are derived from the id in the same way as in sync() and retrieve();
        // change them together, since a client is identified by both. The fixed values are
        // expected elsewhere: release 16, ports 8400 and 8402, and the directory 'N/A', which the
        // retrieval test wants answered as an empty path.
        exec("INSERT INTO APP_Client (id, name, net_hostname, specialClientFlags, kelOperatingSystemId, releaseId, "
             "nxdPort, evmgrcPort, jobResultDir, displayName, GUID) VALUES (" +
             std::to_string(id) + ", 'c" + std::to_string(id) + "', 'c" + std::to_string(id) + ".example', " +
             std::to_string(flags) + ", " + std::to_string(osId) + ", 16, 8400, 8402, 'N/A', 'Client " +
             std::to_string(id) + "', 'GUID-" + std::to_string(id) + "')");
        // Rows recorded here carry 'Install', so that a row the synchronisation adds, which
        // carries 'Package Sync', can be told apart from them.
        for (int p : packages)
            exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" + std::to_string(id) +
                 ", " + std::to_string(p) + ", 'Install')");
    }

    // Gives the client's rows as one comparable string, ordered by package id: packages 1 and 702
    // read "1:Install,702:Package Sync". A client without rows gives an empty string.
    std::string packagesOf(int clientId)
    {
        std::string out;
        for (const auto& row : rows("SELECT kelPackageID || ':' || OpType FROM kelInstalledPackages WHERE ClientId = " +
                                    std::to_string(clientId) + " ORDER BY kelPackageID"))
            out += (out.empty() ? "" : ",") + row[0];
        return out;
    }

    // Runs the package synchronisation of client `clientId` with the entry.
    struct SyncResult {
        bool ok;
        // The cache's operation after the call. It shows whether a removal, which switches the
        // cache to an uninstall, was switched back.
        int operation;
        // Error code of the cache's client error. It can be 0 although the synchronisation failed;
        // see the broken-step cases, where some failures show only in `ok`.
        long long error;
        std::string errorText;
        // Package ids left in the entry's list after the run, joined by commas. After a removal
        // these are the removed packages and no longer what the client reported.
        std::string entryPackages;
    };
    // Needs the client's row to exist already. The entry is taken by value because the host name
    // is added to it, which leaves the caller's case table untouched.
    SyncResult sync(int clientId, Entry entry)
    {
        // The client reports itself by name and host name.
        const std::string host = "c" + std::to_string(clientId) + ".example";
        // Appended rather than assigned, so that attributes a caller has already put into the
        // entry are kept.
        entry.entityExtra += " hostName=\"" + host + "\"";
        DBtran tran(false);
        // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
        // function that returns a SyncResult.
        EXPECT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"16\" requestType=\"1\"", {entry}), &tran);
        // The worker's synchronisation is called directly, so the operation and the client's
        // identity are put into the cache here. The id, name and host name must match the row
        // addClient wrote.
        run.cache.SetClientOperation(NXInstallManager::SYNC_PACKAGE_INFO);
        run.cache.SetClientId(clientId);
        run.cache.SetClientName("c" + std::to_string(clientId));
        run.cache.SetClientHostName(host);
        run.cache.SetClientReleaseId(16);
        NXInstallManagerClient& worker = run.make(&tran);
        // The order inside the braces matters: a braced list is evaluated from left to right, so
        // the operation is read after the synchronisation has run. Turned into a call with
        // ordinary arguments, the two could run in either order.
        SyncResult r{worker.SynchronizePackagesWithClient(), run.cache.GetClientOperation(), 0, {}, {}};
        r.error = run.cache.GetClientError()->getint64(KELError::errorCode);
        r.errorText = run.cache.GetClientError()->getstring(KELError::errorString);
        // An entry may have no components node, as with noPackageList. The node and its list are
        // therefore both checked for null, and entryPackages then stays empty.
        auto* components =
            run.entry.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
        CNMessageList* list =
            components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
        for (std::size_t i = 0; list && i < list->size(); ++i)
            r.entryPackages += (r.entryPackages.empty() ? "" : ",") +
                               std::to_string((*list)[i].getint64(NXInstallManager::PackageInformation::packageId));
        // The result has been copied by now, so the transaction can end. The commit makes added
        // and removed rows visible to the test's queries; after a failure the rollback must leave
        // the rows as they were before the call.
        if (r.ok)
            EXPECT_EQ(tran.commitTran(), NXDB_OK);
        else
            tran.rollbackTran();
        return r;
    }
};

// ==== Package synchronisation ========================================================

TEST_F(ClientSyncAndConfigTest, PackageSyncAddsKeepsAndRecomputesStates)
{
    struct Case {
        const char* what;
        // The members are brace-initialised in place, which keeps the array behind each list alive
        // as long as `cases`. A Case built in a helper function and returned would leave this list
        // pointing at a dead array.
        std::initializer_list<int> recorded;
        Entry entry;
        std::string after;    // package rows afterwards
        long long flagsAfter; // special flags afterwards (set to 2 before)
    };
    const Case cases[] = {
        // The client reports a package the Hubnode lacks: one row "Package
        // Sync", and the no-package bit is recomputed.
        {"adds missing package",
         {1, 2},
         Entry{.name = "c40", .packages = {1, 2, 702}},
         "1:Install,2:Install,702:Package Sync",
         0},
        // Same packages: nothing written, the states are not recomputed.
        {"in sync", {1, 2}, Entry{.name = "c40", .packages = {1, 2}}, "1:Install,2:Install", 2},
        // Package id 0 is no package.
        {"id 0 ignored", {1}, Entry{.name = "c40", .packages = {0, 1}}, "1:Install", 2},
        // Third-party packages (6000 to 7000) the client does not report stay
        // recorded; one it reports is recorded like any other.
        {"third-party kept",
         {1, 6500, 7000},
         Entry{.name = "c40", .packages = {1}},
         "1:Install,6500:Install,7000:Install",
         2},
        {"third-party recorded", {1}, Entry{.name = "c40", .packages = {1, 6500}}, "1:Install,6500:Package Sync", 0},
        // No components node: nothing is changed, not even the states.
        {"no components", {1, 7001}, Entry{.name = "c40", .noPackageList = true}, "1:Install,7001:Install", 2},
    };
    // Each case rebuilds client 40, so the cases do not depend on their order. The package delete
    // has no WHERE clause and clears the rows of other clients as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages; DELETE FROM APP_Client WHERE id = 40");
        // The flags start at 2 as a marker. Recomputing them for a client that has packages gives
        // 0, so a 2 that survives proves that the states were not recomputed.
        addClient(40, c.recorded, 2);
        SyncResult r = sync(40, c.entry);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(packagesOf(40), c.after);
        // For example, reporting 702 beside the recorded 1 and 2 adds a row and turns 2 into 0,
        // while reporting just 1 and 2 writes nothing and leaves the 2.
        EXPECT_EQ(scalar("SELECT specialClientFlags FROM APP_Client WHERE id = 40"), c.flagsAfter);
    }
}

// The ids first to last, as a list.
std::vector<int> idRange(int first, int last)
{
    std::vector<int> ids;
    // Both ends are included: idRange(6000, 6009) gives ten ids. A last id below the first gives
    // an empty list.
    for (int id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

// Keeps the order, a's ids before b's, and does not drop duplicates. The order counts in the bound
// test, where the first third-party ids of a report are the ones recorded.
std::vector<int> joined(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case loads its own configuration, runs one synchronisation and checks three things: the
// client's rows, the catalogue rows of the third-party range, and how many log lines of two kinds
// were added.
TEST_F(ClientSyncAndConfigTest, PackageSyncBoundsTheThirdPartyPackagesOfOneClient)
{
    // The sync's lines go to the test's log directory (the worker logs for
    // an instance in focus); the bound comes from a configuration of the
    // test's own.
    NXConfigurationGuard configuration;
    NXPI_Focus::setFocus("Instance001");
    EvDebug::Configure(m_dir + "/log", 1);
    // Resets the log and the focus in a destructor, so that this also happens when an ASSERT
    // leaves the test early. Being declared after the configuration guard, it is destroyed before
    // it.
    struct LogOff {
        ~LogOff()
        {
            EvDebug::Configure("", 1);
            NXPI_Focus::setFocus("");
        }
    } logOff;
    const std::string log = m_dir + "/log/NxInstallMgr.log";
    // Reads the log file afresh on each call, so a result covers what has been written up to then.
    // The file is not emptied between cases, which is why callers compare counts taken before and
    // after a run.
    const auto linesWith = [&log](const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : nxLogLines(log))
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    };

    struct Case {
        const char* what;
        const char* setting; // nMaxThirdPartyPackagesPerClient (nullptr: not set)
        std::vector<int> recorded;
        // The order is part of the case: with a bound of 2 and 6000 to 6004 reported, 6000 and
        // 6001 are recorded and 6002 to 6004 are past the bound.
        std::vector<int> reported;
        std::vector<int> added; // rows "Package Sync" afterwards, beside the recorded ones
        const char* pastBound;  // the sync's line about the ids past the bound (nullptr: none)
    };
    // Exactly at the default bound of 10: ids 6000 to 6009 count towards it, package 1 lies
    // outside the third-party range and does not.
    const std::vector<int> tenRecorded = joined({1}, idRange(6000, 6009));
    // Worked numbers for the first case: 6000 to 7000 are 1001 ids, ten are recorded, so 991 are
    // past the bound. The line names at most five of them, here 6010 to 6014. With ten recorded
    // and 6100, 6101, 6100 reported, the count is 2 because the repeated id is not counted again.
    const Case cases[] = {
        // The whole range: the first ten of the report are recorded, the
        // rest counted in one line; a package of the catalogue reported
        // after them is recorded all the same.
        {"whole range",
         nullptr,
         {1},
         joined(joined({1}, idRange(6000, 7000)), {702}),
         joined({702}, idRange(6000, 6009)),
         "Client [c40] reported 991 third-party packages past its bound of 10 recorded "
         "(nMaxThirdPartyPackagesPerClient of [UpdateFlags]): they are not recorded; the first: 6010, 6011, 6012, "
         "6013, 6014"},
        {"five, within the bound", nullptr, {1}, joined({1}, idRange(6000, 6004)), idRange(6000, 6004), nullptr},
        // Recorded ones the client no longer reports stay; at the bound a new
        // one is not recorded, and an id reported twice counts once.
        {"at the bound",
         nullptr,
         tenRecorded,
         {1, 6100, 6101, 6100},
         {},
         "Client [c40] reported 2 third-party packages past its bound of 10 recorded "
         "(nMaxThirdPartyPackagesPerClient of [UpdateFlags]): they are not recorded; the first: 6100, 6101"},
        {"one below the bound", nullptr, joined({1}, idRange(6000, 6008)), {1, 6100}, {6100}, nullptr},
        // The setting lowers the bound; 0 gives the default.
        {"bound of 2",
         "2",
         {1},
         joined({1}, idRange(6000, 6004)),
         {6000, 6001},
         "Client [c40] reported 3 third-party packages past its bound of 2 recorded "
         "(nMaxThirdPartyPackagesPerClient of [UpdateFlags]): they are not recorded; the first: 6002, 6003, 6004"},
        {"bound of 2, reached exactly", "2", {1}, {1, 6000, 6001}, {6000, 6001}, nullptr},
        {"0 is the default",
         "0",
         {1},
         joined({1}, idRange(6000, 6010)),
         idRange(6000, 6009),
         "Client [c40] reported 1 third-party packages past its bound of 10 recorded "
         "(nMaxThirdPartyPackagesPerClient of [UpdateFlags]): they are not recorded; the first: 6010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave catalogue rows in the third-party range, which would spoil the count
        // of stray rows below. 6500 and 7000 are spared because SetUp put them there, once for the
        // whole test.
        exec("DELETE FROM kelInstalledPackages; DELETE FROM APP_Client WHERE id = 40; "
             "DELETE FROM kelPackage WHERE id BETWEEN 6000 AND 7000 AND id NOT IN (6500, 7000)");
        // The client is added without packages because the loop below records them itself, each
        // one after its catalogue row.
        addClient(40, {});
        // Most third-party ids used here are not in the catalogue, so the row is created first; OR
        // IGNORE leaves an id that is already there, such as 6500, with its name.
        for (int id : c.recorded)
            exec("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (" + std::to_string(id) + ", 'Recorded " +
                 std::to_string(id) + "'); INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) " +
                 "VALUES (40, " + std::to_string(id) + ", 'Install')");
        const std::string config = m_dir + "/hub.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is loaded. Opening it truncates the file, so no setting of the
        // previous case remains; with nullptr only the section header is written.
        std::ofstream(config) << "[UpdateFlags]\n"
                              << (c.setting ? std::string("nMaxThirdPartyPackagesPerClient=") + c.setting + "\n" : "");
        std::string error;
        // Stops the test if loading fails, since the case would otherwise run under a bound it did
        // not choose.
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        // Counts taken before the run; the checks below look only at what this case added to the
        // shared log.
        const std::size_t linesBefore = linesWith("past its bound").size();
        const std::size_t additionsBefore = linesWith("to update package table").size();

        SyncResult r = sync(40, Entry{.name = "c40", .packages = c.reported});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.error, 0);

        // The map puts recorded and added ids into one ascending order, the same order packagesOf
        // uses. Recorded {1} with added {6000, 6001} becomes "1:Install,6000:Package
        // Sync,6001:Package Sync".
        std::map<int, const char*> wanted;
        for (int id : c.recorded)
            wanted[id] = "Install";
        for (int id : c.added)
            wanted[id] = "Package Sync";
        std::string expected;
        for (const auto& [id, state] : wanted)
            expected += (expected.empty() ? "" : ",") + std::to_string(id) + ":" + state;
        EXPECT_EQ(packagesOf(40), expected);
        // Ids past the bound get no catalogue row and no line of their own.
        EXPECT_EQ(scalar("SELECT count(*) FROM kelPackage WHERE id BETWEEN 6000 AND 7000 AND id NOT IN (6500, 7000) "
                         "AND id NOT IN (SELECT kelPackageID FROM kelInstalledPackages WHERE ClientId = 40)"),
                  0);
        // One such line is expected for each recorded addition, so the whole-range case must show
        // 11, ten third-party packages and 702, and not 1002.
        EXPECT_EQ(linesWith("to update package table").size() - additionsBefore, c.added.size());
        const std::vector<std::string> lines = linesWith("past its bound");
        // However many ids are past the bound, they share a single line; a report that stays
        // within the bound must not produce one.
        EXPECT_EQ(lines.size() - linesBefore, c.pastBound ? 1u : 0u);
        // The size is checked again because an EXPECT does not stop the test: without a new line,
        // back() would give an earlier case's line or be called on an empty vector.
        if (c.pastBound && lines.size() > linesBefore) {
            EXPECT_NE(lines.back().find(c.pastBound), std::string::npos) << lines.back();
        }
    }
}

TEST_F(ClientSyncAndConfigTest, PackageSyncRemovalRunsAsUninstallOfTheMissingPackages)
{
    // 7001 is outside the third-party range: it goes to the remove list, the
    // entry's package list becomes that list and the validation runs as an
    // uninstall of a synchronisation. The row goes, the client's states are
    // recomputed and the cache is back at the synchronisation.
    struct Case {
        const char* what;
        std::initializer_list<int> recorded;
        std::vector<int> reported;
        // The value before is the opposite of the one expected after, so an unchanged flag cannot
        // pass. Removing one of two packages turns 2 into 0; removing the last one turns 0 into 2.
        long long flagsBefore, flagsAfter;
        std::string after;
    };
    const Case cases[] = {
        {"one of two", {1, 7001}, {1}, 2, 0, "1:Install"},
        {"the last one", {7001}, {}, 0, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages; DELETE FROM APP_Client WHERE id = 40");
        addClient(40, c.recorded, static_cast<int>(c.flagsBefore));
        SyncResult r = sync(40, Entry{.name = "c40", .packages = c.reported});
        // The client reported {1} or nothing, yet the entry now lists 7001, which shows that the
        // remove list has replaced the report.
        EXPECT_EQ(r.entryPackages, "7001");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.error, 0);
        // After a successful removal the cache must no longer say uninstall; the failing removals
        // in the next test expect the opposite.
        EXPECT_EQ(r.operation, NXInstallManager::SYNC_PACKAGE_INFO);
        EXPECT_EQ(packagesOf(40), c.after);
        EXPECT_EQ(scalar("SELECT specialClientFlags FROM APP_Client WHERE id = 40"), c.flagsAfter);
    }
}

TEST_F(ClientSyncAndConfigTest, PackageSyncRemovalThatFailsNamesThePackages)
{
    // A removal that fails fails the synchronisation: nothing of it stays
    // and the cache keeps the uninstall it was switched to. The entry's
    // error names the packages that could not be removed, unless the
    // de-configuration recorded a cause of its own, which stays.
    struct Case {
        const char* what;
        // Name of the database operation that is made to fail, which decides how far the removal
        // gets.
        const char* operation;
        std::initializer_list<int> recorded;
        std::vector<int> reported;
        unsigned long error;
    };
    // The second case reports nothing, so both packages are to go and the client would be left
    // without any; only there does the step that marks it uninstalled matter. The others still
    // report package 1.
    const Case cases[] = {
        {"configured components unreadable",
         NXIM_OP_COMPONENTS_DECONFIGURED,
         {1, 7001, 7002},
         {1},
         NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED},
        {"last package, client not marked uninstalled",
         NXUA_OP_SET_UNINSTALLED,
         {7001, 7002},
         {},
         NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED},
        {"package row not deleted: its own cause",
         NXIM_OP_DELETE_PACKAGE,
         {1, 7001, 7002},
         {1},
         NX_MSG_UNINSTALL_PACKAGING_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages; DELETE FROM APP_Client WHERE id = 40");
        addClient(40, c.recorded);
        // Taken before the fault is armed and compared after the rollback, to show that no part of
        // the removal was committed.
        const std::string before = packagesOf(40);
        // Armed just around the one call and disarmed before the checks, so that neither the
        // queries below nor the next case's set-up run into the fault.
        NxFaultInjection::arm(c.operation, NXDB_E_ERROR);
        SyncResult r = sync(40, Entry{.name = "c40", .packages = c.reported});
        NxFaultInjection::disarmAll();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<long long>(c.error));
        // The package names are looked for only under the synchronisation's own error. When the
        // de-configuration recorded its own cause, that error stays and its text is not checked
        // here.
        if (c.error == NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED) {
            EXPECT_NE(r.errorText.find("7001, 7002"), std::string::npos) << r.errorText;
            EXPECT_NE(r.errorText.find("c40"), std::string::npos) << r.errorText;
        }
        // The switch back to the synchronisation belongs to the successful path, so a failed
        // removal is still seen as an uninstall.
        EXPECT_EQ(r.operation, NXInstallManager::UNINSTALL_PACKAGES);
        EXPECT_EQ(packagesOf(40), before);
    }
}

TEST_F(ClientSyncAndConfigTest, PackageSyncSkipsVirtualClientsAndFailsOnBrokenSteps)
{
    // One client serves the whole test without being rebuilt: the skipped run adds nothing and
    // each failing run is rolled back, so package 1 remains its only row.
    addClient(40, {1});
    // A virtual client is skipped whole.
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (40, 'Virtual Client', '1')");
    // 702 is reported but not recorded, so a synchronisation that was not skipped would add it.
    // The unchanged row is therefore proof of the skip, and success alone would not be.
    SyncResult r = sync(40, Entry{.name = "c40", .packages = {1, 702}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(packagesOf(40), "1:Install");
    // The property has to go, or the cases below would be skipped as well and never reach the step
    // that is to fail.
    exec("DELETE FROM APP_ClientProp WHERE clientId = 40");

    struct Case {
        const char* what;
        const char* operation;
        // 0 where the failing step leaves no error code in the entry; the failure then shows only
        // in the returned false.
        long long error;
    };
    const Case cases[] = {
        {"cluster check fails", NXIM_OP_VM_TO_PM_PART_OF_CLUSTER,
         static_cast<long long>(NX_MSG_SYNC_CLUSTER_CHECK_FAILED)},
        {"installed list unreadable", NXIM_OP_LIST_PACKAGES, 0},
        {"addition fails", NXIM_OP_SET_INSTALL_STATE, 0},
        {"state update fails", NXIM_OP_SPECIAL_CLIENT_STATES, static_cast<long long>(NX_MSG_CLIENT_STATE_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NxFaultInjection::arm(c.operation, NXDB_E_ERROR);
        r = sync(40, Entry{.name = "c40", .packages = {1, 702}});
        NxFaultInjection::disarmAll();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // 702 is reported in each case, so an addition made before the failing step and wrongly
        // kept would show up here as a second package.
        EXPECT_EQ(packagesOf(40), "1:Install");
    }
}

TEST_F(ClientSyncAndConfigTest, PackageSyncOfClusterNodeAndOfTheHubnode)
{
    // Client 40 is a physical node of the clustered Hubnode (client 2): its
    // database package goes to client 2, not to the node.
    addClient(40, {1});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (2, 40)");
    // Read before the run so that the check below can prove that 801 was not there earlier and
    // that the row found afterwards comes from this synchronisation.
    const std::string hubnodeBefore = packagesOf(2);
    SyncResult r = sync(40, Entry{.name = "c40", .packages = {1, 801}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(packagesOf(40), "1:Install");
    EXPECT_NE(packagesOf(2).find("801:Package Sync"), std::string::npos) << packagesOf(2);
    EXPECT_EQ(hubnodeBefore.find("801:"), std::string::npos);

    // The Hubnode's own client after a database upgrade: the parameter is
    // reset once the fresh list was read.
    exec("DELETE FROM APP_VMToPMMap");
    exec("INSERT OR REPLACE INTO APP_GlobalParam (name, value) VALUES ('HNSyncAfterDBUpgrade', '1')");
    // The Hubnode reports exactly what is recorded for it, including the 801 just added. There is
    // nothing to add or remove, so the reset parameter is the effect under test.
    std::vector<int> installed;
    for (const auto& row : rows("SELECT kelPackageID FROM kelInstalledPackages WHERE ClientId = 2"))
        installed.push_back(std::stoi(row[0]));
    r = sync(2, Entry{.name = "c2", .packages = installed});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(text("SELECT value FROM APP_GlobalParam WHERE name = 'HNSyncAfterDBUpgrade'"), "0");
}

// ==== Operating-system synchronisation ===============================================

TEST_F(ClientSyncAndConfigTest, OSSyncStoresOSInformationBinarySetAndOSId)
{
    // The entry carries `os` and `props` as ready-made XML elements, and the remaining members are
    // what the database must hold afterwards.
    struct Case {
        const char* what;
        std::string os;      // osInfo element
        std::string props;   // clientProps element
        int osId;            // recorded afterwards (0: unchanged)
        // Name, version, display version and processor joined by ":-". For Windows the version is
        // osVersion, 6.1; for the two Unix cases it is the display version, so Linux shows 3.10
        // twice and AIX, which reports none, has two empty parts: "AIX:-:-:-power".
        std::string osInfo;  // "KEL OS Info"
        std::string details; // "KEL OS Details"
        // Not the reported id: the Linux case sends binarySetId 4 with the name linuxx86 and
        // expects 3. It is also the only case that sends a name.
        std::string newBinarySet;
    };
    const Case cases[] = {
        {"windows uses the OS version",
         "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X64\" osVersion=\"6.1\">"
         "<displayInfo osName=\"Server 2008\" osDisplayVersion=\"R2\" processorType=\"x64\"/></osInfo>",
         "<clientProps binarySetId=\"2\"/>", 315, "Server 2008:-6.1:-R2:-x64", "<none>", "<none>"},
        {"linux with glibc keeps the details",
         "<osInfo osType=\"unix\" osSubType=\"LINUX\" platformType=\"X86\" osVersion=\"glibc2.17\">"
         "<displayInfo osName=\"Linux\" osDisplayVersion=\"3.10\" processorType=\"x86_64\"/></osInfo>",
         "<clientProps binarySetId=\"4\" binarySetName=\"linuxx86\"/>", 122, "Linux:-3.10:-3.10:-x86_64", "glibc2.17",
         "3"},
        {"unix without display version",
         "<osInfo osType=\"Unix\" osSubType=\"AIX\" platformType=\"POWER\" osVersion=\"6.1\">"
         "<displayInfo osName=\"AIX\" processorType=\"power\"/></osInfo>",
         "<clientProps binarySetId=\"5\"/>", 84, "AIX:-:-:-power", "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The properties are cleared too, so that details or a binary set stored by the Linux case
        // cannot be mistaken for a result of the case after it.
        exec("DELETE FROM APP_ClientProp; DELETE FROM APP_Client WHERE id = 40");
        // Starts from operating system 313, which none of the cases expects, so each of them has
        // to show a real change.
        addClient(40, {}, 0, 313);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"21\" requestType=\"1\"",
                                           {Entry{.name = "c40", .clientExtra = c.os, .infoExtra = c.props}}),
                      &tran);
        // The entry's identity check found client 40.
        run.cache.SetClientId(40);
        run.cache.SetClientPreExist();
        NXInstallManagerClient& worker = run.make(&tran);
        const bool ok = worker.SynchronizeOSInfoWithClient();
        // The last step copies the stored facts into the client's static
        // information; the answer is that step's.
        NxInstallManagerDBWriter writer(&tran);
        // The test repeats that last step itself to learn its answer in this database instead of
        // assuming success. This has to happen before the commit, while the writer's transaction
        // is still open.
        EXPECT_EQ(ok, writer.UpdateStaticClientProperties(40) == 0);
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
        EXPECT_EQ(scalar("SELECT kelOperatingSystemId FROM APP_Client WHERE id = 40"), c.osId);
        EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 40 AND attrName = 'KEL OS Info'"),
                  c.osInfo);
        EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 40 AND attrName = 'KEL OS Details'"),
                  c.details);
        EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 40 AND attrName = 'New Binary Set Id'"),
                  c.newBinarySet);
    }
}

TEST_F(ClientSyncAndConfigTest, OSSyncFailsForUnknownClientOrOperatingSystem)
{
    addClient(40, {});
    struct Case {
        const char* what;
        std::string name;
        std::string os;
        // Serves two purposes: it says whether the error message is expected, and it decides
        // whether the cache is told that client 40 was identified. Only an identified client gets
        // as far as the operating system lookup.
        bool errorText;
    };
    // A report is about the client the entry's identity check found: a name
    // that no check identified is not looked up again.
    const Case cases[] = {
        {"unknown client", "nobody",
         "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X64\" osVersion=\"6.1\"/>", false},
        {"recorded name, not identified", "c40",
         "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X64\" osVersion=\"6.1\"/>", false},
        {"unknown operating system", "c40",
         "<osInfo osType=\"Plan9\" osSubType=\"x\" platformType=\"y\" osVersion=\"z\"/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"21\" requestType=\"1\"",
                                           {Entry{.name = c.name, .clientExtra = c.os}}),
                      &tran);
        // The first two cases leave the cache without an id. The second uses the recorded name c40
        // and must still fail, which shows that the name alone is not enough.
        if (c.errorText) {
            run.cache.SetClientId(40);
            run.cache.SetClientPreExist();
        }
        NXInstallManagerClient& worker = run.make(&tran);
        EXPECT_FALSE(worker.SynchronizeOSInfoWithClient());
        // Compares two truth values, so the message must be present in the last case and absent in
        // the first two.
        EXPECT_EQ(worker.GetError() ==
                      "Failed to get KEL operating system. Please check if the OS information is valid",
                  c.errorText);
        tran.rollbackTran();
    }
    // 313 is the value addClient recorded; one check after the loop covers the three runs.
    EXPECT_EQ(scalar("SELECT kelOperatingSystemId FROM APP_Client WHERE id = 40"), 313);
}

// ==== Configuration retrieval ========================================================

class ClientConfigRetrievalTest : public ClientSyncAndConfigTest {
protected:
    // The run holds a pointer to the transaction, so `tran` is declared first: members are
    // destroyed in reverse order and the run goes before it. Holding both by unique_ptr keeps
    // their addresses unchanged when a Run is moved.
    struct Run {
        std::unique_ptr<DBtran> tran;
        std::unique_ptr<WorkerRun> run;
        bool ok = false;
    };
    // Returns with the transaction still open, so that the caller can inspect the response and the
    // cache; the caller then ends it with rollbackTran. The client's id is deliberately not set,
    // as finding it is part of the retrieval.
    Run retrieve(const std::string& name, bool remotePeer, int requestType = 1)
    {
        Run r;
        r.tran = std::make_unique<DBtran>(false);
        EXPECT_EQ(r.tran->startTran(), NXDB_OK);
        r.run = std::make_unique<WorkerRun>(
            nxcachetest::request("operationType=\"2\" requestType=\"" + std::to_string(requestType) + "\"",
                                 {Entry{.name = name, .entityExtra = "hostName=\"" + name + ".example\""}}),
            r.tran.get());
        // Has to be set before the worker runs. Together with the missing admission, this origin
        // is what makes the retrieval withhold secrets; other runs keep the request's default
        // origin.
        if (remotePeer)
            r.run->request->setOrigin(CNMessageOrigin::RemotePeer);
        r.run->cache.SetClientOperation(NXInstallManager::GET_CLIENT_CONFIG);
        r.run->cache.SetRequestType(requestType);
        // A client is identified by its name together with its host name.
        r.run->cache.SetClientName(name);
        r.run->cache.SetClientHostName(name + ".example");
        r.run->cache.SetPelorusRelease("11");
        NXInstallManagerClient& worker = r.run->make(r.tran.get());
        r.ok = worker.RetrieveClientConfiguration();
        return r;
    }
    // Adds rows and does not replace existing ones, so setting the same name twice for a client
    // leaves two inserts. Names and values go between single quotes as given and must not contain
    // one.
    void setProps(int clientId, std::initializer_list<std::pair<const char*, const char*>> props)
    {
        for (const auto& [name, value] : props)
            exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (" + std::to_string(clientId) +
                 ", '" + name + "', '" + value + "')");
    }
};

TEST_F(ClientConfigRetrievalTest, FieldsOfARecordedClientWithAndWithoutAnAdmittedRequester)
{
    addClient(40, {1});
    // A stored password is needed to tell the two runs apart: without it the field would be empty
    // for the internal request as well.
    exec("UPDATE APP_Client SET client_password = '{NXPW3}stored' WHERE id = 40");
    setProps(40, {{"CPU Count", "8"},
                  {"Job Results Dir User Name", "svc"},
                  {"Job Results Dir User Password", "{NXPW3}account"},
                  {"Machine Byte Order", "1"},
                  {"Binary Set Id", "2"},
                  {"Host Name", "c40-props"},
                  {"Instance Name", "Instance001"},
                  {"KEL OS Info", "Server 2008:-6.1:-R2:-x64"},
                  {"Build", "BUILD80"},
                  {"Multi Cache Path", "/cache/c40"}});

    // Both runs read the same rows, and only two expectations depend on the origin: the client's
    // password and the password of the job results account. The account's user name is answered to
    // both.
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote peer, not admitted" : "internal request");
        Run r = retrieve("c40", remote);
        ASSERT_TRUE(r.ok);
        App::Client* client = r.run->responseClient();
        ASSERT_NE(client, nullptr);
        auto* info = r.run->response.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        auto* props = info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false);
        auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false);
        auto* version = client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, false);
        auto* release = version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, false);
        auto* jobResults = client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false);
        auto* account = jobResults->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false);
        auto* os = client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false);
        auto* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, false);
        ASSERT_TRUE(props && entity && release && account && display);

        struct Field {
            const char* what;
            // Numbers are turned into strings so that one table and one comparison can cover
            // fields of different types.
            std::string got, want;
        };
        // Some values look alike but have different sources: the host name c40.example comes from
        // the client's row, the one in the props, c40-props, from the "Host Name" property. The
        // operating system fields are the parts of "KEL OS Info" split at ":-".
        const Field fields[] = {
            {"client name", entity->getstring(NxEntities::ClientEntity::clientName), "c40"},
            {"host name", entity->getstring(NxEntities::ClientEntity::hostName), "c40.example"},
            {"password", client->getstring(App::Client::password), remote ? "" : "{NXPW3}stored"},
            {"install directory", client->getstring(App::Client::installDirectory), ""},
            {"job results dir (N/A)", jobResults->getstring(App::FilePath::path), ""},
            {"nxd port", std::to_string(client->getint64(App::Client::nxdPort)), "8400"},
            {"event manager port", std::to_string(client->getint64(App::Client::evmgrcPort)), "8402"},
            {"extra text", client->getstring(App::Client::extraText), "Client 40"},
            {"release id", std::to_string(release->getint64(NxEntities::ReleaseEntity::releaseId)), "16"},
            {"release string", release->getstring(NxEntities::ReleaseEntity::releaseString), "11"},
            {"build", version->getstring(App::VersionInfo::buildString), "BUILD80"},
            {"cpu count", std::to_string(props->getint64(App::ClientProps::cpuCount)), "8"},
            {"account user", account->getstring(Common::UserPassword::userName), "svc"},
            {"account password", account->getpstringobject(Common::UserPassword::password).str(),
             remote ? "" : "{NXPW3}account"},
            {"byte order", props->getstring(App::ClientProps::byteOrder), "1"},
            {"binary set", std::to_string(props->getint64(App::ClientProps::binarySetId)), "2"},
            {"props host name", props->getstring(App::ClientProps::hostName), "c40-props"},
            {"instance name", props->getstring(App::ClientProps::instanceName), "Instance001"},
            {"os name", display->getstring(App::OSDisplayInfo::osName), "Server 2008"},
            {"os version", os->getstring(App::OperatingSystem::osVersion), "6.1"},
            {"os display version", display->getstring(App::OSDisplayInfo::osDisplayVersion), "R2"},
            {"processor", display->getstring(App::OSDisplayInfo::processorType), "x64"},
            {"virtual client", std::to_string(props->getint64(App::ClientProps::isVirtualClient)), "0"},
            {"vm instance (not discovered)", props->getstring(App::ClientProps::vmInstance), ""},
            {"multi cache path", r.run->response.getstring(ClientsComposition::multiCachePath), "/cache/c40"},
        };
        for (const Field& f : fields)
            EXPECT_EQ(f.got, f.want) << f.what;
        // The helper gave the cache only a name, a host name and a release string, so the id, GUID
        // and release id found here were filled in by the retrieval.
        EXPECT_EQ(r.run->cache.GetClientId(), 40u);
        EXPECT_EQ(r.run->cache.GetClientGUID(), "GUID-40");
        EXPECT_EQ(r.run->cache.GetClientReleaseId(), 16);
        r.tran->rollbackTran();
    }
}

TEST_F(ClientConfigRetrievalTest, UnknownClientGetsOnlyTheReleaseId)
{
    // No client of this name is recorded. That is not an error: the retrieval succeeds and answers
    // with little more than a release.
    Run r = retrieve("newclient", false);
    EXPECT_TRUE(r.ok);
    // The helper supplied only the release string "11"; the id 16 is worked out without a client
    // row.
    EXPECT_EQ(r.run->cache.GetClientReleaseId(), 16);
    App::Client* client = r.run->responseClient();
    // Both outcomes are accepted, no client node or one without a password.
    EXPECT_TRUE(client == nullptr || client->getstring(App::Client::password).empty());
    EXPECT_TRUE(r.run->response.getstring(ClientsComposition::multiCachePath).empty());
    r.tran->rollbackTran();
}

TEST_F(ClientConfigRetrievalTest, VirtualClientAnswersItsPhysicalAndActiveNodes)
{
    addClient(40, {});
    addClient(41, {});
    addClient(42, {});
    // The current node is stored as the text of a client id, 42, and must come back as the active
    // node's numeric id. The discovered flag is set together with the instance name, which is
    // expected in the answer.
    setProps(40, {{"Virtual Client", "1"},
                  {"Current Physical Node", "42"},
                  {"Virtual Server Discovered Client", "1"},
                  {"VM Instance", "vm-40"}});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (40, 41), (40, 42)");
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote peer" : "internal request");
        Run r = retrieve("c40", remote);
        ASSERT_TRUE(r.ok);
        auto* info = r.run->response.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients, false);
        ASSERT_NE(nodes, nullptr);
        // An ASSERT, because the two checks below index the list directly. Node 41 is expected
        // first and 42 second.
        ASSERT_EQ(nodes->size(), 2u);
        EXPECT_EQ((*nodes)[1].getstring(NxEntities::ClientEntity::clientName), "c42");
        // Another client's GUID is its credential: never to a remote peer.
        EXPECT_EQ((*nodes)[0].getstring(NxEntities::ClientEntity::GUID), remote ? "" : "GUID-41");
        auto* active = info->getObjectAccessor<NxEntities::ClientEntity>(App::ClientInfo::activePhysicalNode, false);
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->getint64(NxEntities::ClientEntity::clientId), 42);
        auto* props = info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false);
        EXPECT_EQ(props->getint64(App::ClientProps::isVirtualClient), 1);
        EXPECT_EQ(props->getstring(App::ClientProps::vmInstance), "vm-40");
        r.tran->rollbackTran();
    }

    // A map that cannot be read is the entry's error, and no secret stays.
    exec("UPDATE APP_Client SET client_password = '{NXPW3}stored' WHERE id = 40");
    // Only the reading of the physical nodes fails, so the retrieval has already found the client
    // when the error occurs.
    NxFaultInjection::arm(NXIM_OP_VM_TO_PM_PHYSICAL_CLIENTS, NXDB_E_ERROR);
    Run r = retrieve("c40", false);
    NxFaultInjection::disarmAll();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.run->cache.GetClientError()->getint64(KELError::errorCode),
              static_cast<long long>(NX_MSG_CONFIG_PHYSICAL_NODES_UNREADABLE));
    ASSERT_NE(r.run->responseClient(), nullptr);
    // An internal request would normally be given the stored password, as the fields test shows,
    // so the empty value here is the effect of the failure.
    EXPECT_EQ(r.run->responseClient()->getstring(App::Client::password), "");
    r.tran->rollbackTran();
}

TEST_F(ClientConfigRetrievalTest, SynchronisingClientGetsItsInstalledConfiguration)
{
    addClient(40, {1, 702});
    exec("UPDATE APP_Client SET client_password = '{NXPW3}stored' WHERE id = 40");
    // Built by hand instead of through retrieve(), because this request type starts from a client
    // id that is already in the cache.
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    WorkerRun run(nxcachetest::request("operationType=\"2\" requestType=\"3\"", {Entry{.name = "c40"}}), &tran);
    run.cache.SetRequestType(NXInstallManager::RequestType_NXD_SYNC);
    run.cache.SetClientId(40);
    run.cache.SetClientName("c40");
    NXInstallManagerClient& worker = run.make(&tran);
    ASSERT_TRUE(worker.RetrieveClientConfiguration());
    App::Client* client = run.responseClient();
    ASSERT_NE(client, nullptr);
    // A password is stored and the request is not marked as coming from a remote peer, yet a
    // synchronising client is not sent it.
    EXPECT_EQ(client->getstring(App::Client::password), "");
    auto* os = client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false);
    ASSERT_NE(os, nullptr);
    // The entry sets no operating system of its own, so the type must come from the recorded id
    // 313, addClient's default.
    EXPECT_EQ(os->getstring(App::OperatingSystem::osType), "Windows");
    auto* components =
        run.response.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
    ASSERT_NE(components, nullptr);
    CNMessageList* packages = components->getlistobject(NXInstallManager::Components::packages, false);
    ASSERT_NE(packages, nullptr);
    ASSERT_EQ(packages->size(), 2u);
    // Package 702 is expected second, after package 1. The size was asserted above, so the index
    // is valid.
    EXPECT_EQ((*packages)[1].getint64(NXInstallManager::PackageInformation::packageId), 702);
    tran.rollbackTran();
}

} // namespace
