// The install and de-configure drivers of the application processor on a
// real domain database: the phase markers of an install in order, each
// failing phase with its message id, the dummy Hubnode client, the external
// data-connector instances made through the run-time library (really loaded
// from the installation's library directory), the two-pass de-configuration
// with its -17 path, the check whether a client keeps configured components,
// and the base package of a client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/evappmgr/ExternalDC.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXSecurityTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;

namespace {

// Packages of the tests: three plain agents (the base class handles them),
// one whose removal the Kestrane association check may refuse, and the base
// package.
constexpr int kPlain = 600;      // application type 59
constexpr int kOther = 601;      // application type 58
constexpr int kAssociated = 603; // application type 61, asks for the association check

// One package element of a request: useRequest writes the id and the name into the XML as they
// are, so a name must hold no character that XML would need escaped.
struct Package {
    int id;
    const char* name;
};

// A test first calls useRequest, then adds rows with sql or configured, then calls processor, and
// runs a driver on the result. The rows must come after useRequest, which begins a new run, and
// before processor, whose initialisation may already read them. The loops over cases count on each
// useRequest starting without the rows of the case before it.
class ApplicationDriversTest : public NXApplicationRunTest {
public:
    // Calls the set-up of NXSecurityTest directly, not by way of NXApplicationRunTest, and leaves
    // making a request to useRequest, so that a test can choose its own.
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        // Package 1 is mapped to type 33 under operating system 1, which is the system of client
        // 5. The three agents are mapped under operating system 0. Type 61 alone carries the
        // property that asks for the association check. INSERT OR IGNORE accepts types and
        // packages that the database has already.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'web01', 'web01.example.test', 1), (6, 'nas01', 'nas01.example.test', 2);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'),"
             " (58, 'Fifty-eight'), (59, 'Fifty-nine'), (61, 'Associated');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(61, 'Association Check Needed', '1'), (33, 'Has Subclients', '1');"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (600, 'Plain Agent'), (601, 'Other Agent'),"
             " (603, 'Associated Agent'), (302, 'Windows Kestrane');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(1, 1, 33), (600, 0, 59), (601, 0, 58), (603, 0, 61);");
    }
    // A request with one entry for web01 naming `packages`; `common` goes
    // inside <commonInfo> when given.
    void useRequest(int operation, const std::vector<Package>& packages, const std::string& common = "",
                    unsigned long clientId = 5, const std::string& clientName = "web01")
    {
        // The request is put together as plain text, with one clients entry whose packages stand
        // in the order given. That order matters to the driver tests, which expect the first
        // package to be handled before the second.
        std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) +
                          "\" requestType=\"1\" localeId=\"0\"><clients><clientInfo><client><clientEntity "
                          "clientName=\"" +
                          clientName + "\"/></client></clientInfo><components>";
        for (const Package& p : packages)
            xml += "<packages packageId=\"" + std::to_string(p.id) + "\" packageName=\"" + p.name + "\"/>";
        // The element is left out altogether when there is no common text, so that a request
        // without data-connector groups has no commonInfo node.
        if (!common.empty())
            xml += "<commonInfo>" + common + "</commonInfo>";
        xml += "</components></clients></NXInstallManager_ClientSetup>";
        startRun(xml);
        // A fatal failure inside startRun ends just that helper, not its caller. Without this test
        // the code below would go on to dereference a cache that may not exist.
        if (HasFatalFailure())
            return;
        // Puts the cache into the state of a worker handling this one entry. The client id comes
        // from here, as the request names the client by its name alone.
        setEntryAsWorker(*m_cache,
                         {.operation = operation,
                          .clientId = static_cast<int>(clientId),
                          .clientName = clientName,
                          .previousRelease = 0},
                         m_tran.get());
        // Taken last, so that lines logged while the request was being set up are not counted by
        // newLines and its users.
        m_logStart = logLines().size();
    }
    // Builds and initialises the processor of the entry.
    NXInstallManagerApplicationProcessor& processor()
    {
        // The processor is built on the components node inside the request and gets plain pointers
        // to the cache and the transaction, so these have to live as long as it does. The returned
        // reference is good until the next call, which replaces m_processor.
        auto& entry = m_request->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
        auto* components = entry.getObjectAccessor<Components>(ClientsComposition::components, false);
        m_processor =
            std::make_unique<NXInstallManagerApplicationProcessor>(components, nullptr, m_cache.get(), m_tran.get());
        // An EXPECT because the ASSERT macros of GoogleTest return without a value and cannot be
        // used in a function that returns a reference. A failed initialisation is reported here
        // and the test goes on.
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        return *m_processor;
    }

    // Runs SQL inside the test's transaction.
    void sql(const std::string& text)
    {
        // A statement that changes rows has none to give back, so the no-row answer counts as
        // success here too.
        const int rc = NXDBQuery(m_tran.get(), text, {}, nullptr);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }
    // Takes everything that follows FROM, including a WHERE clause. An empty result gives -1,
    // which cannot be mistaken for an expected count of 0.
    long long count(const std::string& from)
    {
        NXDBRows rows;
        EXPECT_EQ(NXDBQuery(m_tran.get(), "SELECT count(*) FROM " + from, {}, &rows), NXDB_OK) << from;
        return rows.empty() ? -1 : rows[0][0].i;
    }
    // A package installed on client 5 with its agent (a deleted one when asked).
    void configured(int packageId, int appType, bool withAgent = true)
    {
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, " + std::to_string(packageId) + ")");
        // With withAgent false just the package row is written and no agent exists in any state.
        // The tests use this for a package whose application-manager phase has nothing to work on.
        if (withAgent) {
            NXApplicationType agent(5, static_cast<unsigned long>(appType));
            ASSERT_EQ(agent.create(m_tran.get()), 0);
        }
    }

    // The log lines written since the request was set up.
    std::vector<std::string> newLines()
    {
        auto lines = logLines();
        // The smaller of the two numbers is used so that a log shorter than m_logStart gives an
        // empty result, not an iterator past the end.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_logStart, lines.size())));
        return lines;
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    long countNew(const std::string& text)
    {
        auto lines = newLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // The marker lines written since the request was set up, without their
    // prefixes.
    std::vector<std::string> markers()
    {
        // A line is taken when one of the two openings is followed further on by "is [". The cut
        // starts at the opening, so the time stamp or other prefix goes, while whatever follows
        // the status stays in the string.
        std::vector<std::string> out;
        for (const std::string& line : newLines())
            for (const char* kind : {"Phase [", "Operation ["})
                if (auto at = line.find(kind); at != std::string::npos && line.find("is [", at) != std::string::npos)
                    out.push_back(line.substr(at));
        return out;
    }
    // Gives the exact text of a phase marker. There is no blank before "is", although the
    // operation markers have one, and the comparisons depend on that difference.
    static std::string phase(const std::string& name, const char* status)
    {
        return "Phase [" + name + "]is [" + status + "]";
    }

    // The code stored in the client error of the cache; the tests read 0 as no error.
    long long clientError() { return errorCode(*m_cache); }

    // The number of log lines present when useRequest ended; newLines drops that many from the
    // front.
    std::size_t m_logStart = 0;
};

// The order of this table is the order in which the phases of an install must run. The test below
// builds its expected markers from it, so a new phase has to be entered at its place.
const char* const kInstallPhaseNames[] = {"PreInstall Phase", "AppMgr Activity Phase", "JobMgr Activity Phase",
                                          "MISC DB Phase",    "Packaging Phase",       "Misc Phase"};

// ---- Install ----------------------------------------------------------------------

TEST_F(ApplicationDriversTest, InstallOfTheBasePackageMarksEveryPhaseInOrder)
{
    // Package 1 is the base package, and the request has no commonInfo, so the data-connector step
    // at the end has no work.
    useRequest(NXInstallManager::INSTALL_CLIENT, {{1, "File System"}});
    auto& drivers = processor();
    ASSERT_TRUE(drivers.InstallApplications())
        << m_cache->GetClientError()->getstring(NXInstallManager::KELError::errorString);
    EXPECT_EQ(clientError(), 0);

    // One opening line, two lines for each of the six phases and one closing line make 14 markers.
    std::vector<std::string> expected{"Operation [File System] is [STARTED]"};
    for (const char* name : kInstallPhaseNames) {
        expected.push_back(phase(name, "STARTED"));
        expected.push_back(phase(name, "SUCCEEDED"));
    }
    expected.push_back("Operation [File System] is [SUCCEEDED]");
    const auto got = markers();
    // The initialisation writes no marker; everything after it is the driver's.
    ASSERT_EQ(got.size(), expected.size());
    // Compares the beginning of each line, because a marker in the log may have more text behind
    // the status. The sizes were asserted equal before, so the index is valid in both vectors.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_EQ(countNew("Install application succeeded"), 1);
    EXPECT_EQ(countNew("No need to create EDC instance"), 1);
    // The markers alone would not show that a phase did its work. This row does: type 33 follows
    // from the map entry for package 1 that SetUp made.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 33"), 1) << "the agent of the base package";
}

TEST_F(ApplicationDriversTest, EachFailingInstallPhaseStopsWithItsMessage)
{
    // Ties the fault that makes a phase fail to the phase name in the log and to the message the
    // client gets. The pre-install phase reports that the install is not allowed; the other five
    // have a failure message of their own.
    struct Case {
        const char* operation;
        const char* marker;
        unsigned long message;
    } const cases[] = {
        {NXIM_OP_PHASE_PRE_INSTALL, "PreInstall Phase", NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED},
        {NXIM_OP_PHASE_APP_MANAGER, "AppMgr Activity Phase", NX_MSG_PHASE_APP_MANAGER_FAILED},
        {NXIM_OP_PHASE_JOB_MANAGER, "JobMgr Activity Phase", NX_MSG_PHASE_JOB_MANAGER_FAILED},
        {NXIM_OP_PHASE_MISC_DB, "MISC DB Phase", NX_MSG_PHASE_MISC_DB_FAILED},
        {NXIM_OP_PHASE_PACKAGING, "Packaging Phase", NX_MSG_PHASE_PACKAGING_FAILED},
        {NXIM_OP_PHASE_MISC, "Misc Phase", NX_MSG_PHASE_MISC_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        // An EDC item would be created after the phases: it must not be.
        useRequest(NXInstallManager::INSTALL_CLIENT, {{kPlain, "Plain Agent"}, {kOther, "Other Agent"}},
                   "<edcGroups type=\"59\" name=\"edc\"/>");
        auto& drivers = processor();
        // Armed after processor() so that the driver meets the fault and the initialisation does
        // not. The guard ends with the loop body, which leaves the next case with its own fault
        // alone.
        NxFaultInjection::ScopedArm arm(c.operation, 1);
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), static_cast<long long>(c.message));
        // The message text is filled with the package name, so it must name the first package, at
        // which the install stopped.
        EXPECT_NE(m_cache->GetClientError()->getstring(NXInstallManager::KELError::errorString).find("Plain Agent"),
                  std::string::npos)
            << "the failing package is named";
        const auto got = markers();
        ASSERT_FALSE(got.empty());
        // The failed phase writes the last marker: no closing operation line follows it.
        EXPECT_EQ(got.back(), phase(c.marker, "FAILED"));
        EXPECT_EQ(countNew("Configuring Package [Other Agent]"), 0) << "the next object is not touched";
        // The instances are made after the phases of the objects, so a failed phase must keep that
        // step from starting, and no instance row may exist although the request asked for one.
        EXPECT_EQ(countNew("We need to create EDC instances"), 0);
        EXPECT_EQ(count("APP_InstanceName WHERE name = 'edc'"), 0);
    }
}

TEST_F(ApplicationDriversTest, DummyHubnodeClientRunsOnlyThePackagingPhase)
{
    useRequest(NXInstallManager::INSTALL_CLIENT, {{kPlain, "Plain Agent"}, {kOther, "Other Agent"}});
    // The property row marks client 5 as a dummy client. It is written before processor() so that
    // it is there whenever the processor looks it up.
    sql("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'Dummy Hubnode Associated Client', '2')");
    auto& drivers = processor();
    ASSERT_TRUE(drivers.InstallApplications()) << drivers.GetErrorString();
    // Each package gets an opening line and the packaging phase, three lines, so two packages give
    // six. On this path the operation has no closing SUCCEEDED line, unlike a normal install.
    const std::vector<std::string> expected{
        "Operation [Plain Agent] is [STARTED]", phase("Packaging Phase", "STARTED"),
        phase("Packaging Phase", "SUCCEEDED"),  "Operation [Other Agent] is [STARTED]",
        phase("Packaging Phase", "STARTED"),    phase("Packaging Phase", "SUCCEEDED")};
    EXPECT_EQ(markers(), expected);
    // Type 59 and type 58 are mapped to the two packages, yet neither may have an agent, as the
    // phase that makes agents was left out.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5"), 0) << "no application-manager phase ran";
}

// ---- External data-connector instances ----------------------------------------------

TEST_F(ApplicationDriversTest, EDCInstancesAreCreatedThroughTheLoadedLibrary)
{
    // Checked first so that a library that was not built shows up as such, and not as a failed
    // install further down.
    ASSERT_TRUE(std::filesystem::exists(NX_BINARY_DIR "/libEvAppMgr.so"));
    // The second group is of type 58, which belongs to the other package. It must still be made:
    // the type of an instance need not belong to a package of the request.
    useRequest(NXInstallManager::INSTALL_CLIENT, {{kPlain, "Plain Agent"}},
               "<edcGroups type=\"59\" name=\"edc-one\"/><edcGroups type=\"58\" name=\"edc-two\"/>");
    auto& drivers = processor();
    ASSERT_TRUE(drivers.InstallApplications()) << drivers.GetErrorString();
    EXPECT_EQ(clientError(), 0);
    EXPECT_EQ(count("APP_InstanceName WHERE clientId = 5 AND appTypeId = 59 AND name = 'edc-one' AND deleted = 0"), 1);
    EXPECT_EQ(count("APP_InstanceName WHERE clientId = 5 AND appTypeId = 58 AND name = 'edc-two' AND deleted = 0"), 1);
    // This line is written once for the whole list, while the line checked after it is written for
    // the single instance it names.
    EXPECT_EQ(countNew("Successfully Created required EDC Instances"), 1);
    EXPECT_EQ(countNew("Successfully created instance [edc-two] with id"), 1);
}

TEST_F(ApplicationDriversTest, EDCFailuresFailTheInstallAfterThePhases)
{
    // A second home directory whose library has the expected file name but other contents. It lets
    // the load succeed and the lookup of the entry point fail, so that the two errors can be told
    // apart.
    const std::string otherHome = m_dir + "/other-home";
    std::filesystem::create_directories(otherHome);
    // A library of that name without the entry point.
    std::filesystem::copy_file(NX_BINARY_DIR "/libYsdkApi.so", otherHome + "/libEvAppMgr.so");
    // Two different names of a known type: each could be created by itself, so a missing second
    // instance shows that the loop stopped after the first.
    const std::string twoItems = "<edcGroups type=\"59\" name=\"edc-one\"/><edcGroups type=\"59\" name=\"edc-two\"/>";
    // The cases differ in where the creation breaks down: in the call, in the arguments, in
    // loading the library or in finding its entry point. All must end with the same client
    // message, so the log text is what tells them apart.
    struct Case {
        const char* name;
        const char* home; // base home directory (null: the build's)
        bool failFirst;   // the first creation fails
        std::string common;
        const char* logged;
        // In the case of the existing instance this is 1: the first edc-one is made, the second is
        // refused, and the first is still there when the rows are counted.
        long long created; // instances made
    } const cases[] = {
        {"first of two fails", nullptr, true, twoItems, "Failed to create instance of type [59], Name [edc-one]", 0},
        {"unknown instance type", nullptr, false, "<edcGroups type=\"4242\" name=\"edc-x\"/>",
         "Error[0][Unknown instance type 4242]", 0},
        {"instance exists", nullptr, false,
         "<edcGroups type=\"59\" name=\"edc-one\"/><edcGroups type=\"59\" name=\"edc-one\"/>",
         "Error[0][An instance named edc-one exists already]", 1},
        {"no library", "/nowhere", false, twoItems, "Failed to load libEvAppMgr.so with Error", 0},
        {"no entry point", "other", false, twoItems, "Failed to load createExternalDCInstance with Error", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The home directory is changed by loading another configuration, which stays in force for
        // the process until it is replaced. "other" stands for the prepared directory; any other
        // value is appended to the test directory, where no such directory is made.
        if (c.home) {
            const std::string home = std::string(c.home) == "other" ? otherHome : m_dir + c.home;
            const std::string config = m_dir + "/edc.conf";
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before it is loaded. The log directory stays the same, because the checks
            // below read the log from there.
            std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << home
                                  << "\nsLogDirectory=" << m_logDir << "\n[Hubnode]\nsHostName=hub.example\n"
                                  << "nOrbisId=2\n";
            std::string error;
            ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        }
        useRequest(NXInstallManager::INSTALL_CLIENT, {{kPlain, "Plain Agent"}}, c.common);
        auto& drivers = processor();
        // Held by pointer since one case needs the fault and the others must run without it. When
        // set, it lasts to the end of the loop body.
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.failFirst)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(EVAPPMGR_OP_CREATE_EDC, 1);
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_EDC_INSTANCES_FAILED));
        EXPECT_EQ(countNew(c.logged), 1);
        // The phases come first and their operation is closed as succeeded, although the install
        // as a whole then returns false.
        EXPECT_EQ(countNew("Operation [Plain Agent] is [SUCCEEDED]"), 1) << "the phases ran first";
        // Two is the largest number of groups in a case. The cases that fail at the library may
        // log fewer.
        EXPECT_LE(countNew("Creating instance, type"), 2);
        if (c.failFirst) {
            EXPECT_EQ(countNew("Creating instance, type"), 1) << "stops at the first failure";
        }
        EXPECT_EQ(count("APP_InstanceName WHERE name LIKE 'edc-%'"), c.created);
        // Goes back to the usual configuration, since the next case may want the build's own
        // library. The checks before this are EXPECTs, so a failed one does not skip the
        // restoring.
        if (c.home) {
            const std::string config = m_dir + "/hub.conf";
            std::string error;
            ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        }
    }
}

// ---- De-configuration -------------------------------------------------------------

TEST_F(ApplicationDriversTest, UninstallWhoseSecondCheckAnswers17RemovesOnlyPackagingOfEveryObject)
{
    // The package with the association check stands in the middle on purpose: one check passes
    // before it, and one object comes after it that must no longer be checked.
    useRequest(NXInstallManager::UNINSTALL_PACKAGES,
               {{kPlain, "Plain Agent"}, {kAssociated, "Associated Agent"}, {kOther, "Other Agent"}});
    configured(kPlain, 59);
    configured(kAssociated, 61);
    configured(kOther, 58);
    // Package 302 on the client and a live association row, together with the property of type 61
    // from SetUp, make the check of package 603 answer -17.
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 302)");
    sql("INSERT INTO APP_KTAssociation (clientId, appTypeId, deleted) VALUES (5, 61, 0)");
    auto& drivers = processor();
    ASSERT_TRUE(drivers.DeConfigureApplications()) << drivers.GetErrorString();

    EXPECT_EQ(countNew("Checking if Package ID [Plain Agent] can be uninstalled"), 1);
    EXPECT_EQ(countNew("Checking if Package ID [Associated Agent] can be uninstalled"), 1);
    EXPECT_EQ(countNew("Checking if Package ID [Other Agent] can be uninstalled"), 0) << "no check after -17";
    EXPECT_EQ(countNew("Requirement failure for uninstall operation, removing package information."), 1);
    // Three objects with one phase each give six lines. The first object is cut down to packaging
    // as well, although its own check passed: the -17 answer holds for the whole request.
    const std::vector<std::string> packagingOnly{
        phase("Packaging Phase", "STARTED"), phase("Packaging Phase", "SUCCEEDED"),
        phase("Packaging Phase", "STARTED"), phase("Packaging Phase", "SUCCEEDED"),
        phase("Packaging Phase", "STARTED"), phase("Packaging Phase", "SUCCEEDED")};
    EXPECT_EQ(markers(), packagingOnly);
    EXPECT_EQ(countNew("DeConfigured Packages successfully"), 1);
    // The agents made by configured are all still there, since the application-manager phase that
    // would remove them did not run.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5"), 3) << "no agent was de-configured";
}

TEST_F(ApplicationDriversTest, RefusedCheckStopsBeforeAnythingIsDeconfigured)
{
    // A -17 answer only lets an uninstall go on; any other code stops every
    // operation.
    struct Case {
        // The operation and the answer of the check are varied together: -17 under a
        // de-configuration, and two other codes, one under each operation. The fault returns the
        // code as the result of the pre-uninstall phase.
        int operation;
        int code;
    } const cases[] = {{NXInstallManager::DECONFIGURE_PACKAGES, -17},
                       {NXInstallManager::UNINSTALL_PACKAGES, -3},
                       {NXInstallManager::DECONFIGURE_PACKAGES, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + " " + std::to_string(c.code));
        useRequest(c.operation, {{kPlain, "Plain Agent"}, {kOther, "Other Agent"}});
        configured(kPlain, 59);
        configured(kOther, 58);
        auto& drivers = processor();
        // Set after the initialisation, so the first object checked by the driver gets the code.
        NxFaultInjection::ScopedArm arm(NXIM_OP_PHASE_PRE_UNINSTALL, c.code);
        EXPECT_FALSE(drivers.DeConfigureApplications());
        EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED));
        // A refused check writes a FAILED line without a STARTED line before it. A passed check
        // writes no marker at all, as the test above shows.
        EXPECT_EQ(markers(), std::vector<std::string>{phase("PreUnInstall Phase", "FAILED")});
        // The general failure line goes with the other codes; for -17 it must not appear, although
        // the request is refused with the same client message.
        EXPECT_EQ(countNew("Pre Uninstall phase failed."), c.code == -17 ? 0 : 1);
        EXPECT_EQ(countNew("DeConfiguring Package ID"), 0);
        // Both package rows have to survive, because the checks of a request come before the first
        // change.
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5"), 2);
    }
}

TEST_F(ApplicationDriversTest, PhasesOfEachDeconfigurationPath)
{
    struct Case {
        const char* name;
        int operation;
        bool virtualClient;
        std::vector<std::string> expected;
    };
    // A de-configuration takes Plain Agent through three phases and Other Agent through two, ten
    // lines in all. On the virtual client each package has packaging only, four lines, even though
    // Plain Agent has an agent there too.
    const std::vector<Case> cases = {
        // Other Agent has no agent: it skips the application-manager phase.
        {"de-configure",
         NXInstallManager::DECONFIGURE_PACKAGES,
         false,
         {phase("AppMgr Activity Phase", "STARTED"), phase("AppMgr Activity Phase", "SUCCEEDED"),
          phase("MISC DB Phase", "STARTED"), phase("MISC DB Phase", "SUCCEEDED"), phase("Packaging Phase", "STARTED"),
          phase("Packaging Phase", "SUCCEEDED"), phase("MISC DB Phase", "STARTED"), phase("MISC DB Phase", "SUCCEEDED"),
          phase("Packaging Phase", "STARTED"), phase("Packaging Phase", "SUCCEEDED")}},
        {"virtual client uninstalling packages",
         NXInstallManager::UNINSTALL_PACKAGES,
         true,
         {phase("Packaging Phase", "STARTED"), phase("Packaging Phase", "SUCCEEDED"),
          phase("Packaging Phase", "STARTED"), phase("Packaging Phase", "SUCCEEDED")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRequest(c.operation, {{kPlain, "Plain Agent"}, {kOther, "Other Agent"}});
        configured(kPlain, 59);
        configured(kOther, 58, false);
        // Set for both cases, also when false, and before processor(), so that initialisation and
        // driver work with the same value.
        m_cache->SetVirtualFlagInDB(c.virtualClient);
        auto& drivers = processor();
        ASSERT_TRUE(drivers.DeConfigureApplications()) << drivers.GetErrorString();
        EXPECT_EQ(markers(), c.expected);
        EXPECT_EQ(countNew("DeConfigured Package [Other Agent] successfully"), 1);
    }
}

TEST_F(ApplicationDriversTest, EachFailingUninstallPhaseStopsWithItsMessage)
{
    // The phases have the same names in the log as those of an install, but their faults and
    // messages are separate, so an install fault would not be met here.
    struct Case {
        const char* operation;
        const char* marker;
        unsigned long message;
    } const cases[] = {
        {NXIM_OP_PHASE_APP_MANAGER_UNINSTALL, "AppMgr Activity Phase", NX_MSG_UNINSTALL_APP_MANAGER_FAILED},
        {NXIM_OP_PHASE_MISC_DB_UNINSTALL, "MISC DB Phase", NX_MSG_UNINSTALL_MISC_DB_FAILED},
        {NXIM_OP_PHASE_PACKAGING_UNINSTALL, "Packaging Phase", NX_MSG_UNINSTALL_PACKAGING_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        useRequest(NXInstallManager::DECONFIGURE_PACKAGES, {{kPlain, "Plain Agent"}, {kOther, "Other Agent"}});
        // Plain Agent needs a live agent here. Without one its application-manager phase would be
        // skipped and the first fault would not be reached.
        configured(kPlain, 59);
        configured(kOther, 58);
        auto& drivers = processor();
        NxFaultInjection::ScopedArm arm(c.operation, 1);
        EXPECT_FALSE(drivers.DeConfigureApplications());
        EXPECT_EQ(clientError(), static_cast<long long>(c.message));
        EXPECT_EQ(markers().back(), phase(c.marker, "FAILED"));
        // 601 is the id of Other Agent. Its check has been made by then, but its de-configuration
        // must not begin after the first object failed.
        EXPECT_EQ(countNew("DeConfiguring Package ID [601]"), 0) << "the next object is not touched";
    }
}

// The processor is used without InitializeAndValidateXML. For a database upgrade the drivers treat
// this as nothing to do and answer true; for a request with packages they answer false.
TEST_F(ApplicationDriversTest, DriversBeforeInitialisation)
{
    for (int requestType :
         {NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, NXInstallManager::RequestType_DB_UPGRADE}) {
        SCOPED_TRACE(requestType);
        useRequest(NXInstallManager::INSTALL_CLIENT, {{kPlain, "Plain Agent"}});
        m_cache->SetRequestType(requestType);
        // Built directly and not through processor(), which would initialise it. The components
        // node is null as well.
        NXInstallManagerApplicationProcessor drivers(nullptr, nullptr, m_cache.get(), m_tran.get());
        const bool upgrade = requestType == NXInstallManager::RequestType_DB_UPGRADE;
        EXPECT_EQ(drivers.InstallApplications(), upgrade);
        EXPECT_EQ(drivers.DeConfigureApplications(), upgrade);
        // Starts as true so that the check for false shows the call has written it. It must be
        // false for both request types, even where the call itself answers true.
        bool all = true;
        EXPECT_EQ(drivers.AreAllComponentsDeConfigured(all, true, false), upgrade);
        EXPECT_FALSE(all);
        unsigned long base = 0;
        // The base package has no such exception: the call fails for both request types.
        EXPECT_EQ(drivers.GetBasePackageForClient(base), -1);
        EXPECT_FALSE(drivers.GetErrorString().empty());
        EXPECT_EQ(drivers.GetOperationSummary(), "");
    }
}

// ---- Configured components and base package ------------------------------------------

TEST_F(ApplicationDriversTest, WhetherAllComponentsAreDeconfigured)
{
    // The fields first and second are the two flags of the call. In the table the first decides
    // whether a package row counts as configured, and the second whether a deleted agent does. The
    // return value tells whether the question could be answered; the answer itself is in all.
    struct Case {
        const char* name;
        bool installedPackage;
        int agent; // 0 none, 1 live, 2 deleted
        int clientStatus;
        bool virtualUninstallKeepingPackage;
        bool first, second;
        bool result, all;
    } const cases[] = {
        {"nothing left", false, 0, 0, false, true, false, true, true},
        {"a live agent", false, 1, 0, false, true, false, true, false},
        {"a package row", true, 0, 0, false, true, false, true, false},
        {"a package row, not counted", true, 0, 0, false, false, false, true, true},
        {"a deleted agent", false, 2, 0, false, true, false, true, true},
        {"a deleted agent, counted", false, 2, 0, false, true, true, true, false},
        {"NAS client", false, 0, 0x80, false, true, false, true, false},
        {"virtual client keeping the package", false, 0, 0, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRequest(c.virtualUninstallKeepingPackage ? NXInstallManager::UNINSTALL_PACKAGES
                                                    : NXInstallManager::DECONFIGURE_PACKAGES,
                   {{kPlain, "Plain Agent"}});
        // Writes the package row without an agent, so that a case has one possible reason for not
        // being de-configured.
        if (c.installedPackage)
            configured(kPlain, 59, false);
        if (c.agent != 0) {
            NXApplicationType agent(5, 59);
            ASSERT_EQ(agent.create(m_tran.get()), 0);
            if (c.agent == 2) {
                // A deleted agent is a row that was created, marked and then written back, not a
                // row that is absent.
                ASSERT_EQ(agent.setDeleted(m_tran.get()), 0);
                ASSERT_EQ(agent.update(m_tran.get()), 0);
            }
        }
        sql("UPDATE APP_Client SET status = " + std::to_string(c.clientStatus) + " WHERE id = 5");
        auto& drivers = processor();
        // Both flags are given a value in every case, one the opposite of the other, so nothing
        // carries over from the case before.
        m_cache->SetVirtualFlagInDB(c.virtualUninstallKeepingPackage);
        m_cache->SetRemovePackage(!c.virtualUninstallKeepingPackage);
        // Starts as the opposite of the expected answer. With "nothing left" it starts false and
        // has to become true, so a call that leaves it alone fails the test.
        bool all = !c.all;
        EXPECT_EQ(drivers.AreAllComponentsDeConfigured(all, c.first, c.second), c.result);
        EXPECT_EQ(all, c.all);
    }

    useRequest(NXInstallManager::DECONFIGURE_PACKAGES, {{kPlain, "Plain Agent"}});
    auto& drivers = processor();
    bool all = true;
    {
        // The block ends the fault before the next part, whose failure must come from the unknown
        // client and not from this read.
        NxFaultInjection::ScopedArm arm(NXIM_OP_COMPONENTS_DECONFIGURED, 1);
        EXPECT_FALSE(drivers.AreAllComponentsDeConfigured(all, true, false));
        EXPECT_EQ(countNew("Failed to get list of configured components from DB."), 1);
    }
    // Changes the id in the cache alone. No client row has the id 404, while the name is still
    // web01, which is why the logged text shows both.
    m_cache->SetClientId(404);
    EXPECT_FALSE(drivers.AreAllComponentsDeConfigured(all, true, false)) << "an unknown client";
    EXPECT_EQ(countNew("Failed to lookup client web01 (404)"), 1);
}

TEST_F(ApplicationDriversTest, BasePackageFollowsTheOperatingSystem)
{
    useRequest(NXInstallManager::INSTALL_CLIENT, {{kPlain, "Plain Agent"}});
    auto& drivers = processor();
    // Operating systems 1 and 3 lead to package 1, while 2 and 91 lead to 1002. The request and
    // the client row stay the same throughout; only the id in the cache is changed.
    struct Case {
        int osId;
        long result;
        unsigned long package;
    } const cases[] = {{1, 0, 1}, {2, 0, 1002}, {91, 0, 1002}, {3, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.osId);
        m_cache->SetClientOSId(c.osId);
        unsigned long package = 0;
        EXPECT_EQ(drivers.GetBasePackageForClient(package), c.result);
        EXPECT_EQ(package, c.package);
    }
    NxFaultInjection::ScopedArm arm(NXIM_OP_OS_FAMILY, 7);
    // A value that is no base package in the table. It must still be there after the failed call,
    // which shows that the output is written on success only.
    unsigned long package = 77;
    EXPECT_EQ(drivers.GetBasePackageForClient(package), -1);
    EXPECT_EQ(package, 77u);
}

} // namespace
