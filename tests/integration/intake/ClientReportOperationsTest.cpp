// The reports of clients through the request processor, on a real domain
// database: the push-install job status of a dispatched request, the
// deactivation, job-status, patch-level, third party update and
// operating-system synchronisation operations, the error of a failed package
// synchronisation, and what a remote peer must present for the request-level
// operations.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerPushJobReport.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXProcessorRunSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using nxcachetest::Entry;
using ProcessorRun = nxprocessortest::Run;

// Sets up client 30 with a credential of its own and two users with passwords, of whom only one
// may install on Hubnode 2. requestFor turns these into what a request presents, ProcessorRun
// holds the processor and its response, and domainRows lets a test show that a refused or failed
// request left the domain as it was.
class ClientReportOperationsTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        setParam("UserActivationEnabled", "0");
        m_password = stored("client-secret-30");
        addClient(30, "srv30", m_password);
        m_installer = createUser("inst30", "inst30-pw");
        m_plain = createUser("plain30", "plain30-pw");
        // Only inst30 gets the right. plain30 is an existing account whose password is sent as
        // well, so its refusals come from the missing right and not from an unknown user.
        grant(m_installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
        m_installerLogin = stored("inst30-pw");
        m_plainLogin = stored("plain30-pw");
    }

    // The host name is the name plus ".example", the same rule that entry() follows, so a request
    // entry and the recorded client agree. Operating system 2 is the starting value the
    // operating-system test relies on. The arguments go into the SQL text unescaped and must not
    // contain quotes.
    void addClient(int id, const std::string& name, const std::string& password = "")
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, client_password, kelOperatingSystemId, "
             "releaseId) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + name + ".example', 8400, '" + password + "', 2, 16)");
    }

    enum class Presents { Nothing, UserWithRight, UserWithoutRight, Credential };

    // The defaults describe an internal request that presents no identity. The request type is 0,
    // and there is no instance name unless extra adds one.
    std::unique_ptr<ClientSetup> requestFor(int operation, const std::vector<Entry>& entries,
                                            CNMessageOrigin origin = CNMessageOrigin::Internal,
                                            Presents presents = Presents::Nothing, const std::string& extra = "")
    {
        auto request = nxcachetest::request("operationType=\"" + std::to_string(operation) +
                                                "\" requestType=\"0\" hubnodeName=\"hub.example\" " + extra,
                                            entries, origin);
        if (presents == Presents::UserWithRight || presents == Presents::UserWithoutRight) {
            auto* account = request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
                                ->getObjectAccessor<Common::UserPassword>(ClientAuthentication::userAccount, true);
            const bool right = presents == Presents::UserWithRight;
            account->setstring(Common::UserPassword::userName, right ? "inst30" : "plain30");
            bstring secret;
            // The password travels in its stored form, the one SetUp made, and not as plain text.
            secret = right ? m_installerLogin : m_plainLogin;
            account->setpstringobject(Common::UserPassword::password, secret);
        }
        if (presents == Presents::Credential) {
            // The credential belongs to a client, so it goes into the entries and not on the
            // request. Each entry gets the password of srv30 whatever client it names, which suits
            // only requests about srv30.
            for (CNMessageBase& entry : *request->getlistobject(ClientSetup::clients, true))
                entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
                    ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
                    ->setstring(App::Client::password, m_password);
        }
        return request;
    }

    // Reports package 1 and nothing else. The test of failed synchronisation steps counts on this:
    // a recorded package other than 1 is then one the client no longer reports.
    static Entry entry(const std::string& name)
    {
        return Entry{.name = name, .packages = {1}, .entityExtra = "hostName=\"" + name + ".example\""};
    }

    // Every row of the domain but the records kept whatever the transaction
    // does (events, audit, job status) and the security store's: what a
    // refused or failed request must leave as it was.
    std::string domainRows()
    {
        // One text holds the state, so two states can be compared as strings. The table names are
        // read from sqlite_master, which covers a table added to the schema without a change here.
        // The tables are sorted by name and the rows by their first column, so that the text does
        // not hang on the order of storage.
        std::string all;
        for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'EV_%' "
                                      "AND name NOT LIKE 'SEC_%' AND name NOT LIKE 'sqlite_%' "
                                      "AND name <> 'JM_JobClientStatus' ORDER BY name")) {
            all += table[0] + ":\n";
            // The last value of a row is recognised by its address and not by its content, so an
            // equal value in the middle does not end the line early. A row of 30 and srv30 becomes
            // "30|srv30".
            for (const auto& row : rows("SELECT * FROM \"" + table[0] + "\" ORDER BY 1"))
                for (const auto& value : row)
                    all += value + (&value == &row.back() ? "\n" : "|");
        }
        return all;
    }

    std::string m_password, m_installerLogin, m_plainLogin;
    int m_installer = 0, m_plain = 0;
};

// ==== The push-install job report of a dispatched request =============================

TEST_F(ClientReportOperationsTest, PushJobReportAsATable)
{
    // Job 10 lists client 21 and the Hubnode's client 2, while job 11 lists only client 99. A
    // report on job 11 for client 21 therefore finds no match, and that is the one row with result
    // 0.
    exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (10, 2, 1, 1, 0), (11, 2, 1, 1, 0)");
    exec("INSERT INTO JM_JobClient (jobId, clientId, clientName) VALUES (10, 21, ''), (10, 2, ''), (11, 99, '')");
    // Free for this use because no row has -3 as a real code. A code of 0 and a missing element
    // must stay apart: without a status from the request, the first stores 0x44000096 for client
    // 21 and the second 0x4400020a.
    constexpr long long kNoError = -3; // the response has no error element
    struct Case {
        const char* what;
        int operation;
        long long jobId;
        unsigned long status; // 0: the request gives none
        unsigned long clientId;
        long long responseError;
        // A result of 1 does not mean that something was written: the configuration request, the
        // request without a job and the report for the Hubnode's client return 1 and store
        // nothing.
        int result;
        unsigned long stored; // 0: nothing written for the job
    };
    // With response error 0 a given status is stored as it is. A nonzero code swaps it for a
    // failure id chosen by the status: 0x44000072 turns into 0x4400020d, 0x4400008f into
    // 0x4400020e, 0x440000d9 into 0x4400020c, 0x44000150 into 0x4400020b, and the status
    // 0x44000099, which has no failure id of its own, into 0x4400020a.
    const Case cases[] = {
        {"configuration request", 2, 10, 0x44000072, 21, 0, 1, 0},
        {"no job id", 0, 0, 0x44000072, 21, 0, 1, 0},
        {"install succeeded", 0, 10, 0x44000072, 21, 0, 1, 0x44000072},
        {"install failed", 0, 10, 0x44000072, 21, 5, 1, 0x4400020d},
        {"upgrade failed", 0, 10, 0x4400008f, 21, -1, 1, 0x4400020e},
        {"configuration failed", 33, 10, 0x440000d9, 21, 7, 1, 0x4400020c},
        {"update failed", 38, 10, 0x44000150, 21, 7, 1, 0x4400020b},
        {"other status failed", 0, 10, 0x44000099, 21, 7, 1, 0x4400020a},
        {"no status, Hubnode client", 0, 10, 0, 2, 5, 1, 0},
        {"no status, a client", 33, 10, 0, 21, 0, 1, 0x44000096},
        {"no status, no error element", 0, 10, 0, 21, kNoError, 1, 0x4400020a},
        {"job does not list the client", 0, 11, 0x44000072, 21, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count further down takes in the whole table, so a row left by the previous case
        // would fail one that expects nothing.
        exec("DELETE FROM JM_JobClientStatus");
        const std::string status =
            c.status ? "<error errorCode=\"" + std::to_string(c.status) + "\" errorString=\"step 3\"/>" : "";
        auto request = nxcachetest::request("operationType=\"" + std::to_string(c.operation) + "\" jobId=\"" +
                                                std::to_string(c.jobId) + "\"",
                                            {Entry{.name = "c21", .extra = status}});
        // The client id stands only in the entry of the response; the request gives the name and
        // the status.
        auto response = nxcachetest::request(
            "", {Entry{.name = "c21",
                       .entityExtra = "clientId=\"" + std::to_string(c.clientId) + "\" hostName=\"c21.example\""}});
        if (c.responseError != kNoError)
            response->getObjectAccessor<KELError>(ClientSetup::error, true)
                ->setint64(KELError::errorCode, c.responseError);
        const std::string before = [&] {
            std::string xml;
            response->serialize(xml);
            return xml;
        }();
        EXPECT_EQ(UpdatePushJobStatus(request.get(), response.get()), c.result);
        std::string after;
        response->serialize(after);
        EXPECT_EQ(after, before); // the report never changes the response
        if (c.stored) {
            EXPECT_EQ(scalar("SELECT messageId FROM JM_JobClientStatus WHERE jobId = 10"),
                      static_cast<long long>(c.stored));
            // The error text of the entry becomes the single argument of a JSON array, also where
            // the message id was replaced by a failure id.
            if (c.status) {
                EXPECT_EQ(text("SELECT arguments FROM JM_JobClientStatus WHERE jobId = 10"), "[\"step 3\"]");
            }
        } else {
            EXPECT_EQ(scalar("SELECT count(*) FROM JM_JobClientStatus"), 0);
        }
    }
}

// ==== Report operations through the per-client driver =================================

TEST_F(ClientReportOperationsTest, DeactivationJobStatusAndPatchOperations)
{
    using NXInstallManager::KELOperationType;
    struct Case {
        const char* what;
        int operation;
        std::vector<Entry> entries;
        std::string extra;
        // The report operations are methods without arguments that return bool, so a pointer to
        // member lets one loop drive them all.
        bool (NXInstallManagerClientProcessor::*method)();
        bool result;
        std::size_t entries_out;
        // 0 means an error element with code 0, which differs from no element. The job status
        // request without a job id returns true and yet gets neither a request-level error nor an
        // entry.
        long long topCode; // -2: no request-level error
        long long entryCode;
    };
    const long long operationFailed = NX_MSG_OPERATION_FAILED;
    const long long notValid = NX_MSG_ENTRY_NOT_VALID;
    // The failures take two shapes. A failing entry stays in the response with its own code, such
    // as NX_MSG_ENTRY_NOT_VALID for the unknown client ghost, while the request gets -1. The
    // request without entries already fails validation: it also has -1 at the top, but the
    // response holds no entry.
    const Case cases[] = {
        {"deactivation",
         NXInstallManager::DEACTIVATE_CLIENT,
         {entry("srv30")},
         "",
         &NXInstallManagerClientProcessor::DeactivateClients,
         true,
         1,
         0,
         0},
        {"job status without job id",
         NXInstallManager::SEND_JOB_STATUS,
         {entry("srv30")},
         "instanceName=\"I1\"",
         &NXInstallManagerClientProcessor::SendJobStatus,
         true,
         0,
         -2,
         0},
        {"job status of an entry without a status",
         NXInstallManager::SEND_JOB_STATUS,
         {entry("srv30")},
         "jobId=\"10\"",
         &NXInstallManagerClientProcessor::SendJobStatus,
         false,
         1,
         -1,
         operationFailed},
        {"third party updates without information",
         NXInstallManager::UPDATE_THIRD_PARTY_PATCHES,
         {entry("srv30")},
         "",
         &NXInstallManagerClientProcessor::UpdateThirdPartyPatches,
         true,
         1,
         0,
         0},
        {"patch level",
         NXInstallManager::UPDATE_SP_VERSION,
         {entry("srv30")},
         "",
         &NXInstallManagerClientProcessor::UpdateClientPatchInformation,
         true,
         1,
         0,
         0},
        {"patch level without entries fails validation",
         NXInstallManager::UPDATE_SP_VERSION,
         {},
         "",
         &NXInstallManagerClientProcessor::UpdateClientPatchInformation,
         false,
         0,
         -1,
         0},
        {"package synchronisation",
         NXInstallManager::SYNC_PACKAGE_INFO,
         {entry("srv30")},
         "",
         &NXInstallManagerClientProcessor::SynchronizePackagesWithClient,
         true,
         1,
         0,
         0},
        {"OS synchronisation of an unknown client",
         NXInstallManager::SYNC_OS_INFO,
         {entry("ghost")},
         "",
         &NXInstallManagerClientProcessor::SynchronizeOSInfoWithClient,
         false,
         1,
         -1,
         notValid},
        {"deactivation of an unknown client",
         NXInstallManager::DEACTIVATE_CLIENT,
         {entry("ghost")},
         "",
         &NXInstallManagerClientProcessor::DeactivateClients,
         false,
         1,
         -1,
         notValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = domainRows();
        ProcessorRun run(requestFor(c.operation, c.entries, CNMessageOrigin::Internal, Presents::Nothing, c.extra));
        // The standard smart pointers have no ->* operator, hence the get().
        EXPECT_EQ((run.processor.get()->*c.method)(), c.result) << run.dump();
        EXPECT_EQ(run.entries().size(), c.entries_out) << run.dump();
        EXPECT_EQ(run.topCode(), c.topCode) << run.dump();
        // Two of the cases return no entry, and for them there is no code to read.
        if (c.entries_out > 0) {
            EXPECT_EQ(run.entryCode(0), c.entryCode) << run.dump();
        }
        // Compared only after a failure, since an operation that succeeds may change rows.
        if (!c.result) {
            EXPECT_EQ(domainRows(), before);
        }
        // The transaction has to be closed on failing paths too, or the next case would start
        // inside it on this thread.
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

// An operating system the domain knows replaces the recorded one and leaves its description as a
// client property. An unknown one becomes an error of the entry and of the request, and the
// recorded id stays 2.
TEST_F(ClientReportOperationsTest, OSSynchronisationOfAClientEntryStoresItsOperatingSystem)
{
    // srv30 is recorded with operating system 2 and reports another one.
    struct Case {
        const char* what;
        std::string os;
        bool result;
        long long osId; // recorded afterwards
        // The description joins four reported values with ":-": osName "Server 2008", osVersion
        // "6.1", osDisplayVersion "R2" and processorType "x64" give "Server 2008:-6.1:-R2:-x64".
        std::string osInfo;
    };
    const Case cases[] = {
        {"a known operating system",
         "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X64\" osVersion=\"6.1\">"
         "<displayInfo osName=\"Server 2008\" osDisplayVersion=\"R2\" processorType=\"x64\"/></osInfo>",
         true, 315, "Server 2008:-6.1:-R2:-x64"},
        {"an unknown operating system changes nothing",
         "<osInfo osType=\"Plan9\" osSubType=\"x\" platformType=\"y\" osVersion=\"z\"/>", false, 2, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves id 315 and the property behind. Both are put back, or the second
        // case could not show that nothing was changed.
        exec("DELETE FROM APP_ClientProp WHERE clientId = 30");
        exec("UPDATE APP_Client SET kelOperatingSystemId = 2 WHERE id = 30");
        Entry srv30 = entry("srv30");
        srv30.clientExtra = c.os;
        srv30.infoExtra = "<clientProps binarySetId=\"2\"/>";
        ProcessorRun run(requestFor(NXInstallManager::SYNC_OS_INFO, {srv30}));
        EXPECT_EQ(run.processor->SynchronizeOSInfoWithClient(), c.result) << run.dump();
        ASSERT_EQ(run.entries().size(), 1u) << run.dump();
        // Only whether the code is zero is compared, so the test does not bind the failure to a
        // particular message id.
        EXPECT_EQ(run.entryCode(0) == 0, c.result) << run.dump();
        EXPECT_EQ(run.topCode(), c.result ? 0 : -1) << run.dump();
        EXPECT_EQ(scalar("SELECT kelOperatingSystemId FROM APP_Client WHERE id = 30"), c.osId);
        EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 30 AND attrName = 'KEL OS Info'"),
                  c.osInfo);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

TEST_F(ClientReportOperationsTest, FailedPackageSynchronisationNamesTheFailedStep)
{
    // srv30 has recorded packages 1 and 7001 and reports only 1. A step of
    // the synchronisation that fails is the entry's error, with its own id
    // and text, not the operation's generic failure.
    exec("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (7001, 'Outside Range')");
    // Package 7001 lies just above the third-party range of 6000 to 7000, whose packages are kept
    // when they are no longer reported. A package inside the range would never reach the removal,
    // which is the step the second case makes fail.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (30, 1, 'Install'), "
         "(30, 7001, 'Install')");
    struct Case {
        const char* what;
        const char* operation;
        unsigned long error;
        std::string text;
    };
    const Case cases[] = {
        {"cluster check", NXIM_OP_VM_TO_PM_PART_OF_CLUSTER, NX_MSG_SYNC_CLUSTER_CHECK_FAILED,
         "Whether client srv30 is a node of a cluster could not be determined, so its packages were not "
         "synchronized."},
        {"removal of a package", NXIM_OP_COMPONENTS_DECONFIGURED, NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED,
         "Packages 7001, which client srv30 no longer reports, could not be removed from its record."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessorRun run(requestFor(NXInstallManager::SYNC_PACKAGE_INFO, {entry("srv30")}));
        NxFaultInjection::arm(c.operation, NXDB_E_ERROR);
        EXPECT_FALSE(run.processor->SynchronizePackagesWithClient()) << run.dump();
        // Disarmed before the assertions: one that ends the test early would otherwise leave the
        // fault armed, and the queries below would run with it.
        NxFaultInjection::disarmAll();
        ASSERT_EQ(run.entries().size(), 1u) << run.dump();
        EXPECT_EQ(run.entryCode(0), static_cast<long long>(c.error)) << run.dump();
        const auto* error =
            static_cast<const KELError*>(run.entries()[0]->getObjectAccessor(ClientsComposition::error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->getstring(KELError::errorString), c.text);
        // Both packages are still recorded, so a failed step leaves no half-done synchronisation.
        // The inner query sorts because group_concat joins the ids in the order in which it
        // receives them.
        EXPECT_EQ(text("SELECT group_concat(kelPackageID) FROM (SELECT kelPackageID FROM kelInstalledPackages "
                       "WHERE ClientId = 30 ORDER BY kelPackageID)"),
                  "1,7001");
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

// Each case runs up to two synchronisations of srv30: the first records the starting packages, and
// the second, with an optional fault, is the one judged. The judgement covers the code of the
// entry, the recorded packages, the catalogue rows and the log.
TEST_F(ClientReportOperationsTest, PackageSynchronisationAgainstTheShippedCatalogue)
{
    // The package rows refer to the catalogue of a new domain, which lists
    // no third-party package (6000 to 7000). srv30 first reports `before`,
    // then `reported`. A third-party package gets its catalogue row (offered
    // by no component list) and is recorded; any other id the catalogue
    // lacks is named in the log and left out, and the client's other
    // packages are recorded all the same. A third-party package the client
    // no longer reports stays recorded; any other is removed. A database
    // failure while recording still fails the whole synchronisation.
    const long long operationFailed = NX_MSG_OPERATION_FAILED;
    const long long cataloguePackages = scalar("SELECT count(*) FROM kelPackage");
    // The expectations hold only if the catalogue starts without the ids the cases treat as
    // lacking, so the test stops here if one of them is listed.
    ASSERT_EQ(scalar("SELECT count(*) FROM kelPackage WHERE id BETWEEN 5999 AND 7001 OR id = 9999"), 0);
    struct Case {
        const char* what;
        // An empty before skips the first synchronisation, so the client starts with no recorded
        // package.
        std::vector<int> before, reported;
        const char* fault; // armed for the second synchronisation
        long long entryCode;
        std::string after;          // srv30's package ids afterwards
        std::string thirdPartyRows; // catalogue rows from 5999 to 7001 afterwards: "id:name:packageType"
        std::vector<int> named;     // the ids the log names as not recorded
        std::vector<std::string> logged;
    };
    // Reported ids 5999, 6000, 7000, 7001, 1 and 7001 again end as 1, 6000 and 7000: the range
    // includes both its ends, the ids just outside are left out, and the repeated 7001 is named
    // once. After 1, 702 and 6500, a report of only 1 removes 702 and keeps 6500. The cases with a
    // fault start from package 1 alone and have to end there, without a catalogue row for 6500,
    // whichever step failed.
    const Case cases[] = {
        {"only catalogue packages, as before",
         {1},
         {1, 702},
         nullptr,
         0,
         "1,702",
         "",
         {},
         {"Adding package 702 to update package table"}},
        {"a third-party package with catalogue packages",
         {},
         {1, 702, 6500},
         nullptr,
         0,
         "1,702,6500",
         "6500:Third-party package 6500:0",
         {},
         {"Third-party package [6500] reported by client [srv30] is added to the package catalogue as "
          "\"Third-party package 6500\""}},
        {"an id the catalogue lacks", {}, {1, 9999}, nullptr, 0, "1", "", {9999}, {}},
        {"the ends of the third-party range",
         {},
         {5999, 6000, 7000, 7001, 1, 7001},
         nullptr,
         0,
         "1,6000,7000",
         "6000:Third-party package 6000:0,7000:Third-party package 7000:0",
         {5999, 7001},
         {}},
        {"a third-party package no longer reported is kept",
         {1, 702, 6500},
         {1},
         nullptr,
         0,
         "1,6500",
         "6500:Third-party package 6500:0",
         {},
         {"Skipping third party package [6500] for removing from package table.", "Adding package 702 to uninstall"}},
        {"the addition fails",
         {1},
         {1, 6500},
         NXIM_OP_SET_INSTALL_STATE,
         operationFailed,
         "1",
         "",
         {},
         {"Failed to set package install state for package id [6500], client id [30]"}},
        {"the catalogue row cannot be made",
         {1},
         {1, 6500},
         NXIM_OP_ADD_UNLISTED_PACKAGE,
         operationFailed,
         "1",
         "",
         {},
         {"Failed to add third-party package [6500] to the package catalogue. Error 1000"}},
        {"the catalogue cannot be read",
         {1},
         {1, 702},
         NXIM_OP_PACKAGE_NAME,
         operationFailed,
         "1",
         "",
         {},
         {"Failed to look up package [702] in the package catalogue. Error 1000"}},
        // Last: removing the client's last package uninstalls the client.
        {"only ids the catalogue lacks: the recorded package is removed",
         {1},
         {9999},
         nullptr,
         0,
         "",
         "",
         {9999},
         {"Adding package 1 to uninstall"}},
    };
    // Builds its own entry because entry() is fixed to package 1. The result of the operation is
    // not checked here, since some cases are meant to fail; callers read the code of the entry
    // from the returned run, which keeps the response alive for them.
    const auto sync = [&](const std::vector<int>& packages) {
        auto run = std::make_unique<ProcessorRun>(
            requestFor(NXInstallManager::SYNC_PACKAGE_INFO,
                       {Entry{.name = "srv30", .packages = packages, .entityExtra = "hostName=\"srv30.example\""}}));
        run->processor->SynchronizePackagesWithClient();
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
        return run;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The installed packages go first because they refer to the catalogue rows. Removing the
        // third-party rows makes each case start from the shipped catalogue: a 6500 left over from
        // one case would already be listed in the next, and no row would have to be made.
        exec("DELETE FROM kelInstalledPackages WHERE ClientId = 30; "
             "DELETE FROM kelPackage WHERE id BETWEEN 6000 AND 7000");
        if (!c.before.empty()) {
            auto first = sync(c.before);
            ASSERT_EQ(first->entryCode(0), 0) << first->dump();
        }
        // Taken after the first synchronisation and before the fault is armed, so the comparison
        // and the log search cover the second one alone.
        const std::string rowsBefore = domainRows();
        const std::size_t linesBefore = logLines().size();
        if (c.fault)
            NxFaultInjection::arm(c.fault, NXDB_E_ERROR);
        auto run = sync(c.reported);
        NxFaultInjection::disarmAll();
        ASSERT_EQ(run->entries().size(), 1u) << run->dump();
        EXPECT_EQ(run->entryCode(0), c.entryCode) << run->dump();
        // group_concat gives NULL when there is no row, and coalesce turns that into the empty
        // list the last case expects once the only package is removed.
        EXPECT_EQ(text("SELECT coalesce(group_concat(kelPackageID), '') FROM (SELECT kelPackageID FROM "
                       "kelInstalledPackages WHERE ClientId = 30 ORDER BY kelPackageID)"),
                  c.after);
        // The query reaches one id beyond the range on each side, so a row wrongly made for 5999
        // or 7001 would show up.
        EXPECT_EQ(text("SELECT coalesce(group_concat(row), '') FROM (SELECT id || ':' || name || ':' || packageType "
                       "AS row FROM kelPackage WHERE id BETWEEN 5999 AND 7001 ORDER BY id)"),
                  c.thirdPartyRows);
        // Outside the range the catalogue must keep its size: no row is made for 9999, and
        // removing a package from the client does not take it out of the catalogue.
        EXPECT_EQ(scalar("SELECT count(*) FROM kelPackage WHERE id NOT BETWEEN 6000 AND 7000"), cataloguePackages);
        if (c.fault) { // a failed synchronisation leaves every row as it was
            EXPECT_EQ(domainRows(), rowsBefore);
        }

        std::string lines;
        const std::vector<std::string> all = logLines();
        for (std::size_t i = linesBefore; i < all.size(); ++i)
            lines += all[i] + "\n";
        for (const std::string& line : c.logged)
            EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
        // Each id left out is named once, with why; no other id is.
        std::size_t namedLines = 0;
        // The search moves on by one character after each hit; without that step it would find the
        // same place again and never end.
        for (std::size_t at = 0; (at = lines.find("is not in the package catalogue", at)) != std::string::npos; ++at)
            ++namedLines;
        EXPECT_EQ(namedLines, c.named.size()) << lines;
        for (int id : c.named)
            EXPECT_NE(lines.find("Package [" + std::to_string(id) +
                                 "] reported by client [srv30] is not in the package catalogue: it is not recorded"),
                      std::string::npos)
                << id << "\n"
                << lines;
    }
}

// The count comes from nMAXInstallRequestCount in the loaded configuration: 4 is used as it is,
// while 0 falls back to 50, the value that also applies before the test loads a file of its own.
TEST_F(ClientReportOperationsTest, PatchLevelSemaphoreIsSizedByTheInstallRequestCount)
{
    EXPECT_EQ(NXInstallManagerClientProcessor::SPUpdateLockCount(), 50u);
    const std::string config = m_dir + "/count.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // LoadConfiguration reads it.
    std::ofstream(config) << "[Platform]\nsInstance=Instance001\n[UpdateFlags]\nnMAXInstallRequestCount=4\n";
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    // The same static function now gives another value without a processor in between, so the
    // count follows the configuration that was loaded last.
    EXPECT_EQ(NXInstallManagerClientProcessor::SPUpdateLockCount(), 4u);
    // Opening the file again truncates it, so the earlier count of 4 is gone and only the 0 is
    // read.
    std::ofstream(config) << "[Platform]\nsInstance=Instance001\n[UpdateFlags]\nnMAXInstallRequestCount=0\n";
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    EXPECT_EQ(NXInstallManagerClientProcessor::SPUpdateLockCount(), 50u);
}

// ==== What a remote peer must present ==================================================

TEST_F(ClientReportOperationsTest, RemotePeerRowsOfTheTrustTable)
{
    using O = CNMessageOrigin;
    struct Case {
        const char* what;
        O origin;
        int operation;
        Presents presents;
        bool (NXInstallManagerClientProcessor::*method)();
        bool result;
    };
    // A client operation refuses the entry (the request fails with -1); an
    // operation on the whole request refuses the request.
    const auto refusal = [](int operation) -> std::pair<long long, long long> {
        // The pair holds the code of the request and then that of the entry. As the second value,
        // -1 is no code to compare but a mark that the response must hold no entry.
        if (operation == NXInstallManager::VERIFY_VM_CLIENT_INFO)
            return {NX_MSG_NO_USER, -1};
        return {-1, NX_MSG_REQUESTER_NOT_ADMITTED};
    };
    // In these rows the client's own credential admits a patch level report and a package
    // synchronisation but not a deactivation, which takes a user with the right. The virtual
    // machine operation also refuses a user without the right. The local and internal requests
    // present nothing and still pass.
    const Case cases[] = {
        {"deactivation, local peer", O::LocalPeer, NXInstallManager::DEACTIVATE_CLIENT, Presents::Nothing,
         &NXInstallManagerClientProcessor::DeactivateClients, true},
        {"deactivation, nothing", O::RemotePeer, NXInstallManager::DEACTIVATE_CLIENT, Presents::Nothing,
         &NXInstallManagerClientProcessor::DeactivateClients, false},
        {"deactivation, the client's credential", O::RemotePeer, NXInstallManager::DEACTIVATE_CLIENT,
         Presents::Credential, &NXInstallManagerClientProcessor::DeactivateClients, false},
        {"deactivation, user without the right", O::RemotePeer, NXInstallManager::DEACTIVATE_CLIENT,
         Presents::UserWithoutRight, &NXInstallManagerClientProcessor::DeactivateClients, false},
        {"deactivation, user with the right", O::RemotePeer, NXInstallManager::DEACTIVATE_CLIENT,
         Presents::UserWithRight, &NXInstallManagerClientProcessor::DeactivateClients, true},
        {"patch level, nothing", O::RemotePeer, NXInstallManager::UPDATE_SP_VERSION, Presents::Nothing,
         &NXInstallManagerClientProcessor::UpdateClientPatchInformation, false},
        {"patch level, the client's credential", O::RemotePeer, NXInstallManager::UPDATE_SP_VERSION,
         Presents::Credential, &NXInstallManagerClientProcessor::UpdateClientPatchInformation, true},
        {"package synchronisation, the client's credential", O::RemotePeer, NXInstallManager::SYNC_PACKAGE_INFO,
         Presents::Credential, &NXInstallManagerClientProcessor::SynchronizePackagesWithClient, true},
        {"OS synchronisation, nothing", O::RemotePeer, NXInstallManager::SYNC_OS_INFO, Presents::Nothing,
         &NXInstallManagerClientProcessor::SynchronizeOSInfoWithClient, false},
        {"third party updates, user with the right", O::RemotePeer, NXInstallManager::UPDATE_THIRD_PARTY_PATCHES,
         Presents::UserWithRight, &NXInstallManagerClientProcessor::UpdateThirdPartyPatches, true},
        {"third party updates, nothing", O::RemotePeer, NXInstallManager::UPDATE_THIRD_PARTY_PATCHES, Presents::Nothing,
         &NXInstallManagerClientProcessor::UpdateThirdPartyPatches, false},
        {"virtual machines, nothing", O::RemotePeer, NXInstallManager::VERIFY_VM_CLIENT_INFO, Presents::Nothing,
         &NXInstallManagerClientProcessor::VerifyVMClientInfo, false},
        {"virtual machines, user without the right", O::RemotePeer, NXInstallManager::VERIFY_VM_CLIENT_INFO,
         Presents::UserWithoutRight, &NXInstallManagerClientProcessor::VerifyVMClientInfo, false},
        {"virtual machines, user with the right", O::RemotePeer, NXInstallManager::VERIFY_VM_CLIENT_INFO,
         Presents::UserWithRight, &NXInstallManagerClientProcessor::VerifyVMClientInfo, true},
        {"virtual machines, internal", O::Internal, NXInstallManager::VERIFY_VM_CLIENT_INFO, Presents::Nothing,
         &NXInstallManagerClientProcessor::VerifyVMClientInfo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = domainRows();
        ProcessorRun run(requestFor(c.operation, {entry("srv30")}, c.origin, c.presents));
        EXPECT_EQ((run.processor.get()->*c.method)(), c.result) << run.dump();
        if (!c.result) {
            const auto [top, entryCode] = refusal(c.operation);
            EXPECT_EQ(run.topCode(), top) << run.dump();
            // Separates the two kinds of refusal: a refused request has an empty response list,
            // while a refused entry is still listed and carries NX_MSG_REQUESTER_NOT_ADMITTED.
            if (entryCode < 0) {
                EXPECT_TRUE(run.entries().empty()) << run.dump();
            } else {
                ASSERT_EQ(run.entries().size(), 1u) << run.dump();
                EXPECT_EQ(run.entryCode(0), entryCode) << run.dump();
            }
            // A refusal must come before the operation writes, or be undone with it: the compared
            // rows include the record of srv30 that the request names.
            EXPECT_EQ(domainRows(), before);
        }
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

} // namespace
