// The file-replication agent and driver handlers through the application
// processor on a real domain database: the log location and drive GUID each
// package stores (or leaves alone), the read back of the driver, failed
// writes, and the de-configuration refusals of the agent while the client
// still takes part in replication, each with its message, its console event
// and nothing removed.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "packages/NXFileReplication.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ReplicationMgr.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using NXInstallManager::Components;
using NXInstallManager::VLRDriver;

namespace {

// These must match the app types that SetUp() maps the packages to: 451 and 1114 to 60 for the
// agent, 452 and 1113 to 61 for the driver.
constexpr int kAgentAppType = 60;
constexpr int kDriverAppType = 61;

class FileReplicationHandlerTest : public NXPackageHandlerTest {
public:
    // The base is set up first because the rows go into the database it prepares. Client 5, fr01,
    // is the one under test; client 6, fr02, exists only as the other end of replication sets and
    // pairs.
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'fr01', 'fr01.example.test', 1), (6, 'fr02', 'fr02.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (60, 'File Replication'), "
             "(61, 'File Replication Driver');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(451, 0, 60), (1114, 0, 60), (452, 0, 61), (1113, 0, 61);");
    }

    // A run of one entry for fr01 with package `packageId` and `node` (the
    // VLRDriver node's XML, "" none).
    NXInstallManagerApplicationProcessor& start(int packageId, const std::string& node,
                                                int operation = NXInstallManager::INSTALL_CLIENT, int upgradeFlags = 0)
    {
        // The node text is placed inside the components element next to the package, so an empty
        // string gives a request that has no driver node at all.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) +
                                "\" requestType=\"1\" localeId=\"0\"><clients><clientInfo><client><clientEntity "
                                "clientName=\"fr01\"/></client></clientInfo><components><packages packageId=\"" +
                                std::to_string(packageId) + "\" packageName=\"File Replication\"/>" + node +
                                "</components></clients></NXInstallManager_ClientSetup>";
        return startEntry(xml, {.operation = operation, .clientName = "fr01", .upgradeFlags = upgradeFlags});
    }
    // A null argument leaves its attribute out, which the handlers treat differently from a node
    // that has it. node(nullptr) still gives a driver node, only without attributes. The values
    // are not escaped, so they must not contain quotes, ampersands or angle brackets.
    static std::string node(const char* location, const char* guid = nullptr)
    {
        std::string xml = "<vlrDriver";
        if (location)
            xml += " logFileLocation=\"" + std::string(location) + "\"";
        if (guid)
            xml += " driveGuid=\"" + std::string(guid) + "\"";
        return xml + "/>";
    }
    // Gives the first object of the current processor, or null when it built none. The pointer
    // must not be used after the next start().
    NXInstallManagerApplication* object()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : objects.front();
    }
    // A stored client property of fr01 ("(unset)" when there is none).
    std::string property(const char* name)
    {
        // The result "(unset)" keeps a property that was never stored apart from one stored as an
        // empty string, and several cases depend on that difference. A query that fails also reads
        // as "(unset)".
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran.get(), "SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = ?",
                                 {DBValue(name)}, &rows);
        return rc == NXDB_OK ? rows[0][0].s : std::string("(unset)");
    }
    // Installs the agent of `packageId` on fr01 and commits it.
    void installed(int packageId)
    {
        // Package 1114 needs a node with a log location to pass its validation, while 451 passes
        // without one. An ASSERT in this helper leaves only the helper, so the calling test would
        // go on.
        ASSERT_TRUE(start(packageId, packageId == 1114 ? node("/var/fr") : "").InstallApplications())
            << clientErrorText();
        // The commit makes the installed agent outlast the transaction of this run. The
        // de-configuration tests start a new run on it and roll back after each refusal.
        ASSERT_EQ(m_tran->commitTran(), 0);
    }
};

constexpr const char* kLocation = "FLR Log File Location";
constexpr const char* kGUID = "FLR Log File GUID";

// ---- Install ------------------------------------------------------------------------

TEST_F(FileReplicationHandlerTest, EachPackageStoresTheLogLocationItsInstallerGives)
{
    const struct Case {
        const char* what;
        int package;
        std::string node;
        // The expected result of the XML validation. False does not fail the install: the agent
        // row is still created and only the settings are skipped.
        bool validated;
        // An empty string means stored but empty and "(unset)" means never written. The UNIX
        // packages, for example, store their location together with an empty GUID, even when the
        // request gives one.
        const char* location; // stored afterwards
        const char* guid;
        const char* log; // a line the run writes
    } cases[] = {
        {"UNIX agent", 1114, node("/var/fr", "ignored"), true, "/var/fr", "", "For VLR, successfully passed"},
        {"UNIX agent without a log location", 1114, node(nullptr), false, "(unset)", "(unset)",
         "Skipping the settings of package"},
        {"UNIX agent without a node", 1114, "", false, "(unset)", "(unset)", "Skipping the settings of package"},
        {"Windows agent without a node", 451, "", true, "(unset)", "(unset)", "It is not UNIX VLR package."},
        {"Windows agent: its node is not read", 451, node("C:\\fr"), true, "(unset)", "(unset)",
         "It is not UNIX VLR package."},
        {"Windows driver", 452, node("C:\\fr", "{7e1c}"), true, "C:\\fr", "{7e1c}", "For VLR Driver, successfully"},
        {"Windows driver without a GUID", 452, node("C:\\fr"), false, "(unset)", "(unset)",
         "Skipping the settings of package"},
        {"Windows driver without a node", 452, "", false, "(unset)", "(unset)", "Skipping the settings of package"},
        {"UNIX driver: no GUID is kept", 1113, node("/var/fr", "{7e1c}"), true, "/var/fr", "",
         "For VLR Driver, successfully"},
        {"UNIX driver without a node", 1113, "", true, "(unset)", "(unset)",
         "UNIX Installer didn't provide LogFileLocation"},
        {"UNIX driver without a log location", 1113, node(nullptr, "{7e1c}"), true, "(unset)", "(unset)",
         "LogFileLocation node is missing in the xml. This is a non windows client."},
    };
    // No case commits, and each counts on starting without the properties and agent rows of the
    // one before. The second case, for instance, expects "(unset)" right after the first stored a
    // location.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start(c.package, c.node);
        ASSERT_NE(object(), nullptr);
        // Packages 451 and 1114 are the agents; the other two are drivers. This one flag picks
        // both the class and the app type expected below.
        const bool agent = c.package == 451 || c.package == 1114;
        EXPECT_EQ(dynamic_cast<NXFileReplication*>(object()) != nullptr, agent) << "the factory's class";
        // Checked as the exact opposite of the line above, so an object that was both classes, or
        // neither, would fail.
        EXPECT_EQ(dynamic_cast<NXFileReplicationDriver*>(object()) != nullptr, !agent);
        // The validation result is already there before InstallApplications() is called, as it
        // belongs to the preparation of the run.
        EXPECT_EQ(object()->IsXMlValidationSuccess(), c.validated) << object()->GetErrorString();
        // Must succeed for the cases with failed validation too, and the next check wants no
        // client error from them either.
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0);
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = " +
                        std::to_string(agent ? kAgentAppType : kDriverAppType)),
                  1);
        EXPECT_EQ(property(kLocation), c.location);
        EXPECT_EQ(property(kGUID), c.guid);
        EXPECT_EQ(countNew(c.log), 1);
    }
}

TEST_F(FileReplicationHandlerTest, ADriverUpgradeLeavesTheStoredLogLocationAlone)
{
    // The first install is committed so that the second run finds stored values to leave alone.
    ASSERT_TRUE(start(452, node("C:\\old", "{old}")).InstallApplications()) << clientErrorText();
    ASSERT_EQ(m_tran->commitTran(), 0);
    // The last argument is the upgrade flags; a nonzero value is what sets this run apart from a
    // repeated install. The node carries a different location and GUID, so an overwrite would show
    // as the new values.
    ASSERT_TRUE(start(452, node("D:\\new", "{new}"), NXInstallManager::INSTALL_CLIENT, 1).InstallApplications())
        << clientErrorText();
    EXPECT_EQ(countNew("Skipped Log File Location update for upgrade"), 1);
    EXPECT_EQ(property(kLocation), "C:\\old");
    EXPECT_EQ(property(kGUID), "{old}");
}

TEST_F(FileReplicationHandlerTest, AConsoleRequestGetsAnEmptyDriverNodeAndAnInstallerRequestNone)
{
    // The same XML is sent with both request types, so any difference in the node comes from the
    // type and the client id that goes with it.
    for (const int requestType :
         {NXInstallManager::RequestType_PRE_DECLARE_CLIENT, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES}) {
        const bool console = requestType == NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
        SCOPED_TRACE(console ? "console" : "installer");
        // The node carries a GUID but no log location. That lets one request show both that the
        // missing attribute is filled in and that the given one is kept.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"" +
                                std::to_string(requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"fr01\"/>"
                                "</client></clientInfo><components><packages packageId=\"452\"/>"
                                "<vlrDriver driveGuid=\"{keep}\"/></components></clients>"
                                "</NXInstallManager_ClientSetup>";
        // A console's request is for a client not yet in the domain.
        startEntry(xml, {.requestType = requestType, .clientId = console ? 0 : 5, .clientName = "fr01"});
        const VLRDriver* filled = NXPackageNode<VLRDriver>(m_components, Components::vlrDriver, false);
        ASSERT_NE(filled, nullptr);
        // isSet tells an attribute that is present but empty from one that is absent. Only the
        // console request gets the location added.
        EXPECT_EQ(filled->isSet(VLRDriver::logFileLocation), console);
        EXPECT_EQ(filled->getstring(VLRDriver::driveGuid), "{keep}") << "a value the request gave stays";
    }
}

TEST_F(FileReplicationHandlerTest, AFailedLogLocationWriteFailsTheInstall)
{
    // The agent records its own message; the driver leaves the framework's.
    for (const int package : {1114, 452}) {
        // Both packages get the same node and the same fault, so the different client errors come
        // from the handlers.
        SCOPED_TRACE(package);
        auto& drivers = start(package, node("/var/fr", "{7e1c}"));
        // Armed after start(), so only the write during the install fails. The arm ends with the
        // loop body and does not reach the start() of the next package.
        NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_PROP_SET, 7);
        EXPECT_FALSE(drivers.InstallApplications());
        if (package == 1114) {
            EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_FR_LOG_LOCATION_NOT_SAVED)) << clientErrorText();
            EXPECT_NE(clientErrorText().find("File Replication"), std::string::npos) << clientErrorText();
        } else {
            // For the driver the exact code is left open: there must be some error, but not the
            // agent's message.
            EXPECT_NE(clientError(), 0);
            EXPECT_NE(clientError(), static_cast<long long>(NX_MSG_FR_LOG_LOCATION_NOT_SAVED));
        }
        // Both handlers log the same sentence, each with its own code. The driver's code therefore
        // appears in the log although it is not what the client error holds.
        EXPECT_EQ(
            countNew("SetLogFileLocationinDB failed. Error [" +
                     std::to_string(package == 1114 ? static_cast<long long>(NX_MSG_FR_LOG_LOCATION_NOT_SAVED)
                                                    : static_cast<long long>(NX_FR_DRIVER_LOG_LOCATION_NOT_SAVED)) +
                     "]"),
            1);
    }
}

// ---- Read back ----------------------------------------------------------------------

TEST_F(FileReplicationHandlerTest, TheDriverReadsBackWhatIsStored)
{
    // A read back covers the packages installed on the client.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 452)");
    const struct Case {
        const char* what;
        // Null skips the write altogether, while an empty string is written as an empty value.
        // When the location is not null the GUID must not be null either, since both are then
        // used.
        const char* location; // stored; null: never stored
        const char* guid;
        bool node;
    } cases[] = {
        {"location and GUID", "C:\\fr", "{7e1c}", true},
        {"only a GUID", "", "{7e1c}", true},
        {"only a location", "/var/fr", "", true},
        {"nothing stored", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(452, "", NXInstallManager::GET_CLIENT_CONFIG);
        // The values are written after start() through the transaction of this run, which is also
        // where the read back looks for them.
        if (c.location) {
            std::vector<std::pair<int, std::string>> conflicts;
            ASSERT_EQ(ClientProperties(5).setFLRlogFileLocation(c.location, c.guid, conflicts, m_tran.get()), 0);
        }
        Components response;
        ASSERT_TRUE(m_processor->RetrieveApplicationConfiguration(&response)) << m_processor->GetErrorString();
        // With nothing stored the response must have no driver node at all; one stored value,
        // either of them, is enough to get it.
        const VLRDriver* read = NXPackageNode<VLRDriver>(&response, Components::vlrDriver, false);
        ASSERT_EQ(read != nullptr, c.node);
        // Besides skipping the checks on a missing node, this protects the lines below, which
        // dereference the location and the GUID that are null in the last case.
        if (!read)
            continue;
        // A value stored empty must come back as an attribute that is not set, not as an empty
        // one. With only a GUID stored, for example, the node has driveGuid and no
        // logFileLocation.
        EXPECT_EQ(read->isSet(VLRDriver::logFileLocation), *c.location != '\0');
        EXPECT_EQ(read->isSet(VLRDriver::driveGuid), *c.guid != '\0');
        if (*c.location) {
            EXPECT_EQ(read->getstring(VLRDriver::logFileLocation), c.location);
        }
        if (*c.guid) {
            EXPECT_EQ(read->getstring(VLRDriver::driveGuid), c.guid);
        }
    }
    // A location that cannot be read fails the driver's read back.
    start(452, "", NXInstallManager::GET_CLIENT_CONFIG);
    // The handler is called directly here, so the result checked is its own and not that of the
    // processor around it.
    auto* driver = handler<NXFileReplicationDriver>(452);
    ASSERT_NE(driver, nullptr);
    NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_PROP_GET, 7);
    Components response;
    EXPECT_FALSE(driver->RetrieveApplicationConfiguration(&response));
    EXPECT_EQ(countNew("Failed to get FRL log file location from DB. Error [7]"), 1);
}

// ---- De-configuration of the agent --------------------------------------------------

TEST_F(FileReplicationHandlerTest, TheAgentIsNotRemovedWhileTheClientTakesPartInReplication)
{
    // Set 40 runs from client 6 to client 6 and so does not itself hold fr01. It gives the pairs
    // and the recovery point below a set to refer to without adding a second reason to refuse.
    exec("INSERT INTO APP_ReplicationSet (id, name, sourceClientId, destClientId) VALUES (40, 'other', 6, 6)");
    installed(451);
    const struct Case {
        const char* what;
        // Statements run inside the transaction of the case, so that its rollback removes them and
        // each case has just one reason to refuse.
        std::vector<std::string> rows;
        // Null means that no fault is armed; the cases with a fault have no rows, so the failed
        // read alone causes the refusal.
        const char* fault;
        long long message; // recorded and sent to the console
    } cases[] = {
        {"the destination of a replication set",
         {"INSERT INTO APP_ReplicationSet (name, sourceClientId, destClientId) VALUES ('to fr01', 6, 5)"},
         nullptr,
         NX_MSG_FR_REPLICATION_IN_USE},
        {"the replication sets cannot be read", {}, NXIM_OP_REPSETS_AS_DEST, NX_MSG_FR_REPSETS_UNREADABLE},
        {"an active pair as source",
         {"INSERT INTO APP_ReplicationPair (repSetId, sourceClientId, destClientId) VALUES (40, 5, 6)"},
         nullptr,
         NX_MSG_FR_ACTIVE_PAIRS},
        {"an active pair as destination",
         {"INSERT INTO APP_ReplicationPair (repSetId, sourceClientId, destClientId) VALUES (40, 6, 5)"},
         nullptr,
         NX_MSG_FR_ACTIVE_PAIRS},
        {"a recovery point",
         {"INSERT INTO APP_RecoveryPoint (clientId, repSetId) VALUES (5, 40)"},
         nullptr,
         NX_MSG_FR_REPLICATION_IN_USE},
        {"the recovery points cannot be counted",
         {},
         NXAM_OP_CLIENT_RECOVERY_POINTS,
         NX_MSG_FR_RECOVERY_POINTS_UNREADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases share a message, for example the destination set and the recovery point.
        // An event left from an earlier case would make the count below 2 instead of 1.
        exec("DELETE FROM EV_ConsoleEvent");
        auto& drivers = start(451, "", NXInstallManager::DECONFIGURE_PACKAGES);
        for (const std::string& row : c.rows)
            sql(row);
        {
            // The inner block ends the fault before the checks, so their own queries run without
            // it.
            const auto arm = armed(c.fault, 9);
            EXPECT_FALSE(drivers.DeConfigureApplications());
        }
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        // The installed package and the unmarked agent are checked before the rollback. Afterwards
        // the check would prove nothing, since the rollback would also undo a wrong removal.
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 451"), 1);
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 60 AND (status & 1) = 0"), 1);
        ASSERT_EQ(m_tran->rollbackTran(), 0);
        // Read after the rollback on purpose: the event has to survive although the work of the
        // refused run is undone.
        EXPECT_EQ(scalar("SELECT count(*) FROM EV_ConsoleEvent WHERE messageId = " + std::to_string(c.message)), 1)
            << "the console hears of the refusal";
    }

    // The active pairs that cannot be read refuse without a message or an
    // event of the handler's own.
    exec("DELETE FROM EV_ConsoleEvent");
    auto& drivers = start(451, "", NXInstallManager::DECONFIGURE_PACKAGES);
    {
        // This fault hits the check of the active pairs itself, unlike the two pair cases above,
        // where the read works and finds a row.
        NxFaultInjection::ScopedArm arm(NXIM_OP_FR_ACTIVE_PAIRS, 9);
        EXPECT_FALSE(drivers.DeConfigureApplications());
    }
    EXPECT_EQ(countNew("Failed to Check if any Replication Pairs are still active."), 1);
    // The run must still end with some client error, and the loop below shows that it is none of
    // the handler's own messages listed there.
    EXPECT_NE(clientError(), 0);
    for (long long own : {NX_MSG_FR_REPLICATION_IN_USE, NX_MSG_FR_REPSETS_UNREADABLE, NX_MSG_FR_ACTIVE_PAIRS})
        EXPECT_NE(clientError(), own);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 451"), 1);
    ASSERT_EQ(m_tran->rollbackTran(), 0);
    // Counted after the rollback, as in the cases above, because that is where a saved event would
    // still be found.
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_ConsoleEvent WHERE messageId IN (0x40001EC, 0x40002B7, 0x4000261, "
                     "0x40001B7)"),
              0);
}

TEST_F(FileReplicationHandlerTest, TheAgentIsRemovedOnceReplicationNoLongerUsesTheClient)
{
    installed(451);
    // The rows below are added in this run and never committed, so the agent is judged with all
    // four of them present at once.
    auto& drivers = start(451, "", NXInstallManager::DECONFIGURE_PACKAGES);
    // What no longer holds it: a deleted set to it, an inactive pair, a
    // deleted recovery point, and a set of which it is only the source.
    sql("INSERT INTO APP_ReplicationSet (id, name, sourceClientId, destClientId, deleted) VALUES (41, 'gone', 6, 5, "
        "1)");
    // Client 5 is the source here. The same row with 5 as destination is what makes the first
    // refusal case fail, so the direction alone decides.
    sql("INSERT INTO APP_ReplicationSet (id, name, sourceClientId, destClientId) VALUES (42, 'from fr01', 5, 6)");
    // The pair needs an explicit active of 0: the refusal cases leave that column out and their
    // pairs count as active.
    sql("INSERT INTO APP_ReplicationPair (repSetId, sourceClientId, destClientId, active) VALUES (42, 5, 6, 0)");
    sql("INSERT INTO APP_RecoveryPoint (clientId, repSetId, deleted) VALUES (5, 42, 1)");
    ASSERT_TRUE(drivers.DeConfigureApplications()) << clientErrorText();
    EXPECT_EQ(clientError(), 0);
    EXPECT_EQ(countNew("File Replication Agent requirements are satisfied."), 1);
    // Removal leaves the row in place and sets bit 1 of its status, so the test looks for the
    // marked row and not for a missing one.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 60 AND (status & 1) = 1"), 1)
        << "the agent is marked deleted";
}

} // namespace
