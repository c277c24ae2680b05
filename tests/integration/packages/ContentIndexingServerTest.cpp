// The content-indexing engine handler through the application processor on a
// real domain database and real files: a node that joins an existing cloud,
// a first node that creates one under a unique name, the engine settings and
// properties stored and read back, an engine with an install profile (moved,
// read, removed, and copied under the new cloud's name), profile names and
// links that would reach outside the installation directory, and removal
// refused while the client hosts a cloud or while that cannot be checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/NXInstallManagerApi.h"
#include "packages/NXContentIndexingServer.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NxEntitiesMessages.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::CommonInfo;
using NXInstallManager::Components;

namespace {

constexpr int kSearchEngineAppType = 83;

// Defaults describe an installer's request that installs package 257 on ci01. Tests fill it with
// designated initializers, which must follow the order of the fields, so a new field belongs where
// the existing calls can still skip it.
struct RunSpec {
    int packageId = 257;
    std::string components = {}; // XML inside <components> after the package
    int operation = NXInstallManager::INSTALL_CLIENT;
    std::string host = "ci01.example.test";
    bool syncUp = false;
    int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
};

// The engine node of a request: in field 4, or in field 5 (`field5`).
std::string engineNode(const std::string& attributes, bool field5 = false)
{
    // Both elements take the same attribute text, so a test can put an identical node in either
    // field and see the effect of the field alone.
    const char* element = field5 ? "contentIndexingEngine261" : "contentIndexingEngine";
    return std::string("<") + element + " " + attributes + "/>";
}
// The name goes into the attribute without escaping, so it must not hold a double quote, an
// ampersand or a less-than sign. Slashes, dots and blanks, as in idx/../x y, are fine.
std::string cloud(const std::string& name)
{
    return "<commonInfo><contentIndexingCloud cloudName=\"" + name + "\"/></commonInfo>";
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, so comparing the result with a profile's
    // text also fails when the file is gone.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test calls start, adds the rows it needs inside the run's transaction and then calls the
// processor or its handler. A further start replaces the processor, so references and handler
// pointers from an earlier start must not be used after it.
class ContentIndexingServerTest : public NXApplicationRunTest {
public:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        // Client id 5 is the key that the helpers and queries below filter on. The four map rows
        // tie each package under test to application type 83; the type row uses OR IGNORE because
        // the database may hold it already.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'ci01', 'ci01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (83, 'Search Engine');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(251, 0, 83), (257, 0, 83), (260, 0, 83), (261, 0, 83);");
        m_install = m_dir + "/install";
        // Profiles are written to the installation directory and the run moves them here. The
        // directory is made in advance, and the check that it is empty needs it to exist.
        m_profiles = m_install + "/CE-InstallProfiles";
        std::filesystem::create_directories(m_profiles);
        configureInstallDirectory(m_install);
    }

    // The fixture's configuration with the installation directory given
    // (none when empty).
    void configureInstallDirectory(const std::string& directory)
    {
        // The stream is a temporary that closes at the end of its statement, so the whole file is
        // on disk before LoadConfiguration reads it. The nOrbisId of 2 shows up again in the
        // search server record that the first-node test expects.
        const std::string config = m_dir + "/ci.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\nsInstallDirectory=" << directory
                              << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    // Starts a run of a request with one entry for ci01 naming the package,
    // and builds and initialises its processor.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        // The client name stays ci01 whatever host the run uses. The extra components text follows
        // the packages element inside components, so it can carry both the commonInfo and the
        // engine node.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client>"
                                "<clientEntity clientName=\"ci01\"/></client></clientInfo><components>"
                                "<packages packageId=\"" +
                                std::to_string(run.packageId) + "\" packageName=\"Search Engine\"/>" + run.components +
                                "</components></clients></NXInstallManager_ClientSetup>";
        // This comes first because the steps below work on the cache, transaction and request of
        // this run.
        startRun(xml);
        setEntryAsWorker(*m_cache, {.operation = run.operation, .requestType = run.requestType, .clientName = "ci01"},
                         m_tran.get());
        // The host is given through the cache, not the request. It is the name that ends up in the
        // engine's URLs and that is looked up among a profile's hosts, so a run can act as ci02
        // while its rows still belong to client 5.
        m_cache->SetClientHostName(run.host);
        m_cache->SetHNSyncupRequest(run.syncUp);
        // The request built above holds one clients entry, so item 0 is the one under test.
        auto& entry = m_request->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
        m_components = entry.getObjectAccessor<Components>(ClientsComposition::components, false);
        m_processor =
            std::make_unique<NXInstallManagerApplicationProcessor>(m_components, nullptr, m_cache.get(), m_tran.get());
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a reference. A failed initialisation is therefore reported and the
        // test goes on.
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        return *m_processor;
    }
    NXContentIndexingServer* handler()
    {
        // Gives null when the processor built no object or when the first one is of another type.
        // The object belongs to the processor, so the pointer ends with the next start.
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : dynamic_cast<NXContentIndexingServer*>(objects.front());
    }

    // The engine node of a package with no install profile, complete.
    std::string plainEngine(bool firstNode, int basePort = 8000)
    {
        return engineNode("firstNode=\"" + std::to_string(firstNode ? 1 : 0) + "\" basePort=\"" +
                          std::to_string(basePort) +
                          "\" version=\"5.3\" indexProfileFlags=\"4\" installDirectory=\"/opt/fast\" "
                          "indexDirectory=\"/data/fast\"");
    }
    // The engine node of package 251 naming the profile `file`.
    std::string profileEngine(const std::string& file, bool firstNode = true)
    {
        // The base port is 0 here since the port is taken from the profile: the URLs expected for
        // ci02 are built on the profile's 14000. The account password is passed in its stored
        // form, not in plain text.
        return "<contentIndexingEngine firstNode=\"" + std::to_string(firstNode ? 1 : 0) +
               "\" basePort=\"0\" version=\"5.3\" indexProfileFlags=\"6\" installProfile=\"" + file +
               "\"><engineAccount userName=\"svc\" domainName=\"corp\" password=\"" + stored("engine-password") +
               "\"/></contentIndexingEngine>";
    }

    void sql(const std::string& text)
    {
        // Statements that return no rows may answer NXDB_NO_ROW, so that counts as success too.
        // Running on the run's transaction, the rows are visible to the processor, but this can be
        // called only after start.
        const int rc = NXDBQuery(m_tran.get(), text, {}, nullptr);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }
    // One value read inside the run's transaction ("" when no row).
    std::string value(const std::string& query, std::vector<DBValue> params = {})
    {
        // Reads the first column of the first row; integers come back as decimal text. A missing
        // row, a NULL and an empty text all give "", so a caller that must tell them apart has to
        // do so in the query, with count or coalesce.
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran.get(), query, params, &rows);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << query;
        // The return code is tested first so that the row is not touched when there is none.
        if (rc != NXDB_OK || rows[0][0].type == DBValue::Null)
            return "";
        const DBValue& v = rows[0][0];
        return v.type == DBValue::Text ? v.s : std::to_string(v.i);
    }
    std::string prop(const std::string& name)
    {
        // A property that was never written reads as "", which is how tests check that one is
        // absent.
        return value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = ?", {DBValue(name)});
    }
    long long clientError() { return errorCode(*m_cache); }
    std::string clientErrorText()
    {
        return m_cache->GetClientError()->getstring(NXInstallManager::KELError::errorString);
    }

    // Set by start from the request's entry and handed to the processor; the fixture does not free
    // it.
    Components* m_components = nullptr;
    std::string m_install;
    std::string m_profiles;
};

// ---- Factory and the engine node -------------------------------------------------------

TEST_F(ContentIndexingServerTest, EachPackageReadsItsEngineNodeFromItsOwnField)
{
    // A console request about an existing client gets no defaults, so a node
    // in the other field counts as absent; the installer's request gets the
    // node created with its defaults.
    constexpr int kConsole = NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
    constexpr int kInstaller = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    // The found column holds the expected answer. Package 261 with its node in field 4 appears
    // twice: absent for the console, present for the installer, where the defaults fill field 5.
    struct Case {
        int packageId;
        bool field5;
        int requestType;
        bool found;
    } const cases[] = {
        {251, false, kConsole, true},   {257, false, kConsole, true},  {260, false, kConsole, true},
        {261, true, kConsole, true},    {261, false, kConsole, false}, {257, true, kConsole, false},
        {261, false, kInstaller, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packageId) + (c.field5 ? " field 5" : " field 4") +
                     (c.requestType == kInstaller ? " installer" : " console"));
        start({.packageId = c.packageId,
               .components = cloud("idx") + engineNode("firstNode=\"0\"", c.field5),
               .requestType = c.requestType});
        ASSERT_NE(handler(), nullptr) << "the factory builds the content-indexing handler";
        // Initialisation in start succeeds even when the node is absent; the absence shows in
        // these handler calls and in the error text. With a node present the text must be an empty
        // string, not null.
        EXPECT_EQ(handler()->IsXMlValidationSuccess(), c.found);
        EXPECT_EQ(handler()->ValidateXmlApplicationInfo(), c.found);
        EXPECT_STREQ(handler()->GetErrorString(),
                     c.found ? "" : "ContentIndexingEngine node for 'Search Engine' package is missing in the XML");
    }
}

// ---- Creating and joining clouds -----------------------------------------------------

TEST_F(ContentIndexingServerTest, FirstNodeCreatesItsCloudAndStoresSettingsAndPropertiesThatReadBack)
{
    // The default package 257 as first node of a cloud that does not exist yet, so the run has to
    // add the cloud before it can make the client a member.
    auto& drivers = start({.components = cloud("idx") + plainEngine(true)});
    ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
    EXPECT_EQ(clientError(), 0);

    // The database assigns the id, so it is looked up by name once and then used in the checks of
    // the member, property and search server rows.
    const std::string cloudId = value("SELECT id FROM APP_IndexCloud WHERE name = 'idx'");
    ASSERT_FALSE(cloudId.empty()) << "the cloud was added";
    // Joining the columns in SQL checks them in one comparison. A NULL in one of them makes the
    // whole result NULL, which value turns into "", so a column left unset fails the check as
    // well.
    EXPECT_EQ(value("SELECT engineType || '|' || indexType || '|' || indexProfileVersion || '|' || indexProfileFlags "
                    "|| '|' || qarHostName || '|' || adminURL || '|' || version FROM APP_IndexCloud WHERE id = ?",
                    {DBValue(cloudId)}),
              "1|0|2|4|ci01.example.test|http://ci01.example.test:8000|5.3");
    EXPECT_EQ(
        value("SELECT clientType FROM APP_IndexCloudClient WHERE cloudId = ? AND clientId = 5", {DBValue(cloudId)}),
        "31");
    // The engine properties of a node without a profile.
    const std::pair<const char*, std::string> properties[] = {
        {"FAST_platform", "Windows"},     {"FAST_hostname", "ci01.example.test"},
        {"FAST_baseport", "8000"},        {"FAST_install-dir", "/opt/fast"},
        {"FAST_index-dir", "/data/fast"}, {NX_PROP_FAST_QPS_URL, "http://ci01.example.test:8000"},
        {NX_PROP_CLOUD_ID, cloudId},      {NX_PROP_CLOUD_TYPE, "31"},
    };
    for (const auto& [name, expected] : properties)
        EXPECT_EQ(prop(name), expected) << name;
    // This record repeats the cloud id and the engine's own admin URL; its first part equals the
    // nOrbisId of the test configuration.
    EXPECT_EQ(value("SELECT orbisId || '|' || cloudId || '|' || adminURL FROM TQ4SearchServerCoreInfo "
                    "WHERE clientId = 5"),
              "2|" + cloudId + "|http://ci01.example.test:8000");

    // The read back names the client's cloud.
    Components response;
    // The response starts empty, so a cloud name found in it was put there by the retrieval and
    // not carried over from the request.
    ASSERT_TRUE(drivers.RetrieveApplicationConfiguration(&response)) << drivers.GetErrorString();
    auto* common = response.getObjectAccessor<CommonInfo>(Components::commonInfo, false);
    ASSERT_NE(common, nullptr);
    auto* entity =
        common->getObjectAccessor<NxEntities::ContentIndexingClusterEntity>(CommonInfo::contentIndexingCloud, false);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->getstring(NxEntities::ContentIndexingClusterEntity::cloudName), "idx");
}

TEST_F(ContentIndexingServerTest, ANewCloudGetsTheFirstFreeNameAmongAllClouds)
{
    // The other clouds have engine type 0, which shows that a name is taken whatever kind of cloud
    // holds it.
    struct Case {
        const char* what;
        std::vector<std::string> clouds; // names of other (not search-engine) clouds
        bool syncUp;
        const char* created;
    } const cases[] = {
        {"a free name", {}, false, "idx"},
        {"idx and idx_02 are taken", {"IDX", "idx_02", "idx_04"}, false, "idx_03"},
        {"only idx_02 is taken", {"idx_02"}, false, "idx"},
        {"a Hubnode sync-up keeps the name", {"idx", "idx_02"}, true, "idx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& drivers = start({.components = cloud("idx") + plainEngine(true), .syncUp = c.syncUp});
        // Added after start because sql needs the run's transaction, and before the installation
        // because that is when the name is chosen.
        for (const std::string& name : c.clouds)
            sql("INSERT INTO APP_IndexCloud (name, engineType) VALUES ('" + name + "', 0)");
        // In the second case idx is taken by IDX, as case is ignored, and idx_02 is taken too, so
        // idx_03 is used although idx_04 exists: the first gap wins, not the highest number plus
        // one. With only idx_02 taken, the plain name is free and stays.
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        // The cloud is reached through the client's membership, not by name, because after a
        // sync-up two clouds are called idx and a search by name could find the wrong one.
        EXPECT_EQ(value("SELECT c.name FROM APP_IndexCloudClient n JOIN APP_IndexCloud c ON c.id = n.cloudId "
                        "WHERE n.clientId = 5"),
                  c.created);
        // Exactly one engine cloud must exist: the one this run created, with none left from the
        // previous case.
        EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloud WHERE engineType = 1"), "1");
    }
}

TEST_F(ContentIndexingServerTest, ANodeJoinsAnExistingCloudAsSearchAndIndexNode)
{
    auto& drivers = start({.components = cloud("idx") + plainEngine(false)});
    // The stored name is Idx while the request asks for idx, so joining depends on a comparison
    // that ignores case. The admin URL differs from this node's own, which makes an unwanted
    // overwrite visible.
    sql("INSERT INTO APP_IndexCloud (id, name, engineType, adminURL) VALUES (40, 'Idx', 1, 'http://first:9000')");
    ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
    EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloud"), "1") << "no cloud was added";
    // A joining node gets type 24 where a first node gets 31, and the same value must appear in
    // its cloud type property below.
    EXPECT_EQ(value("SELECT clientType FROM APP_IndexCloudClient WHERE cloudId = 40 AND clientId = 5"), "24");
    // The admin URL is not the engine's, but the search server's record has it.
    EXPECT_EQ(value("SELECT adminURL FROM APP_IndexCloud WHERE id = 40"), "http://first:9000");
    EXPECT_EQ(value("SELECT cloudId || '|' || adminURL FROM TQ4SearchServerCoreInfo WHERE clientId = 5"),
              "40|http://ci01.example.test:8000");
    EXPECT_EQ(prop(NX_PROP_FAST_QPS_URL), "") << "no query result processor on this node";
    EXPECT_EQ(prop(NX_PROP_CLOUD_ID), "40");
    EXPECT_EQ(prop(NX_PROP_CLOUD_TYPE), "24");
    EXPECT_EQ(prop("FAST_hostname"), "ci01.example.test");
}

// The first two cases end in the same message by different ways. A first node normally creates a
// cloud that is not found, so a lookup that failed must not be taken for "not found", or a second
// cloud of the same name could be created.
TEST_F(ContentIndexingServerTest, CloudStepFailuresRecordTheirMessageAndWriteNothing)
{
    struct Case {
        const char* what;
        std::string components;
        const char* fault; // armed for the run, or null
        long long message;
    } const cases[] = {
        {"an unknown cloud asked for by a node that is not the first", cloud("nowhere") + plainEngine(false), nullptr,
         NX_MSG_CI_CLOUD_NOT_FOUND},
        {"the cloud lookup fails: no cloud is created for a first node", cloud("idx") + plainEngine(true),
         NXAM_OP_CONTENT_INDEX_ENGINE, NX_MSG_CI_CLOUD_NOT_FOUND},
        {"the properties cannot be saved", cloud("idx") + plainEngine(true), NXAM_OP_CLIENT_PROP_SET,
         NX_MSG_CI_PROPERTIES_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run is started before the fault is armed, so building and initialising the processor
        // are not affected by it. The arm lives in the loop body and is gone before the next case
        // starts.
        auto& drivers = start({.components = c.components});
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 5);
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        // The two cloud lookup cases also check that the tables stayed empty; the properties case
        // checks the message alone.
        if (c.message == NX_MSG_CI_CLOUD_NOT_FOUND) {
            EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloud"), "0");
            EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloudClient"), "0");
        }
    }
}

// ---- Engines with an install profile ---------------------------------------------------

// Host ci02 runs the content distributor, a query result processor and the
// administration interface; the profile gives a staging folder and its
// account with a password in plain text.
const char* const kProfile = R"(<?xml version="1.0"?>
<system-configuration>
  <host-set>
    <host id="h1"><property name="hostname" value="ci01.example.test"/><property name="baseport" value="13000"/></host>
    <host id="h2">
      <property name="hostname" value="CI02.example.test"/>
      <property name="baseport" value="14000"/>
      <property name="stagingfolder" value="/srv/staging"/>
      <property name="stagingfolderusername" value="corp/stager"/>
      <property name="stagingfolderpassword" value="stage-secret-77"/>
    </host>
  </host-set>
  <administration-set><administration-gui id="admin-1" host-ref="h2"/></administration-set>
  <content-distributor-set><content-distributor id="cd-1" host-ref="h2"/></content-distributor-set>
  <query-result-processor-set><query-result-processor id="qrp-1" host-ref="h2"/></query-result-processor-set>
  <search-engine-set>
    <search-engine id="se-1" host-ref="h2"><property name="search" value="true"/></search-engine>
  </search-engine-set>
</system-configuration>
)";

// Covers a profile from its arrival in the installation directory to the copy kept for the new
// cloud. The run acts as ci02 while the profile spells the host CI02, so finding the host must not
// depend on case.
TEST_F(ContentIndexingServerTest, ProfileEngineIsReadMovedAwayAndCopiedUnderTheNewCloudsName)
{
    m_secrets.push_back("stage-secret-77");
    std::ofstream(m_install + "/site.main.xml") << kProfile;
    auto& drivers = start({.packageId = 251,
                           .components = cloud("idx/../x y") + profileEngine("site.main.xml"),
                           .host = "ci02.example.test"});
    ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
    // The handler still reports the place the profile was moved to, although the file itself has
    // been removed by then, as checked below.
    EXPECT_EQ(handler()->installProfilePath(), m_profiles + "/site.main.xml");

    const std::string cloudId = value("SELECT id FROM APP_IndexCloud WHERE name = 'idx/../x y'");
    ASSERT_FALSE(cloudId.empty());
    // The source and the moved profile are gone; the copy named after the
    // cloud stays beside it, its name made of safe characters.
    EXPECT_FALSE(std::filesystem::exists(m_install + "/site.main.xml"));
    EXPECT_FALSE(std::filesystem::exists(m_profiles + "/site.main.xml"));
    // The last extension alone is split off, so site.main stays whole; then come the cloud id and
    // the cloud name. In idx/../x y the slashes and the blank become underscores, giving
    // idx_.._x_y. The dots may stay, since without a separator they no longer lead to a parent
    // directory.
    const std::string copy = m_profiles + "/site.main_" + cloudId + "_idx_.._x_y.xml";
    EXPECT_EQ(readFile(copy), kProfile);
    // Counts the regular files of the whole installation tree. Exactly one, the copy, shows that
    // the cloud's name did not put a file in some other directory below it.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_install))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    // Ports of the query result processor and the administration interface
    // are offsets from the profile's base port; no search server record.
    EXPECT_EQ(value("SELECT qarHostName || '|' || adminURL || '|' || indexProfileFlags || '|' || stagingFolder || '|' "
                    "|| stagingFolderUserName FROM APP_IndexCloud WHERE id = ?",
                    {DBValue(cloudId)}),
              "ci02.example.test|http://ci02.example.test:17000|6|/srv/staging|corp/stager");
    // With the profile's base port of 14000, the query result processor is at 14000 + 2100 = 16100
    // and the administration interface, in the admin URL above, at 14000 + 3000 = 17000.
    EXPECT_EQ(prop(NX_PROP_FAST_QPS_URL), "http://ci02.example.test:16100");
    EXPECT_EQ(value("SELECT count(*) FROM TQ4SearchServerCoreInfo"), "0");
    // The type follows from the components the profile places on ci02, so this first node gets 15
    // where one without a profile gets 31.
    EXPECT_EQ(value("SELECT clientType FROM APP_IndexCloudClient WHERE clientId = 5"), "15");
    // Every property of the hosts read, the staging settings aside; a later
    // host's value of a name replaces the earlier one's.
    EXPECT_EQ(prop("FAST_hostname"), "CI02.example.test");
    EXPECT_EQ(prop("FAST_baseport"), "14000");
    // The staging values belong to the cloud's row, checked above, and must not appear a second
    // time among the client's properties.
    EXPECT_EQ(value("SELECT count(*) FROM APP_ClientProp WHERE clientId = 5 AND attrName LIKE 'FAST_staging%'"), "0");

    // The staging password is kept in its stored form only.
    const std::string password =
        value("SELECT stagingFolderPassword FROM APP_IndexCloud WHERE id = ?", {DBValue(cloudId)});
    m_secrets.push_back(password);
    EXPECT_NE(password.find("{NXPW"), std::string::npos);
    std::string plain;
    // Decrypting proves that the stored value still holds the profile's password; the prefix alone
    // would not show that.
    ASSERT_EQ(UtilDecrypt(password.c_str(), plain), 0);
    EXPECT_EQ(plain, "stage-secret-77");
}

// In the first case ci01 is in the profile, but the components there all refer to h2, so it cannot
// serve as a first node. The unlisted host is tried with a node that is not the first, which keeps
// the first-node check from being the reason for the refusal.
TEST_F(ContentIndexingServerTest, ProfileFailuresOfThePreInstallPhase)
{
    struct Case {
        const char* what;
        const char* profile;
        bool firstNode;
        const char* host;
        long long message;
    } const cases[] = {
        {"a first node whose host runs no query result processor", kProfile, true, "ci01.example.test",
         NX_MSG_CI_FIRST_NODE_COMPONENTS},
        {"a host the profile does not list", kProfile, false, "ci07.example.test", NX_MSG_CI_PROFILE_PARSE_FAILED},
        {"a base port that is no port number",
         "<system-configuration><host-set><host id=\"h\"><property name=\"hostname\" value=\"x\"/>"
         "<property name=\"baseport\" value=\"99999999999999999999\"/></host></host-set></system-configuration>",
         false, "ci01.example.test", NX_MSG_CI_PROFILE_PARSE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the run before has moved the file away and removed
        // it.
        std::ofstream(m_install + "/p.xml") << c.profile;
        auto& drivers =
            start({.packageId = 251, .components = cloud("idx") + profileEngine("p.xml", c.firstNode), .host = c.host});
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        EXPECT_FALSE(std::filesystem::exists(m_profiles + "/p.xml")) << "the moved profile is removed once read";
        // The profile is read before the cloud step, so a failure here must leave no cloud behind.
        EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloud"), "0");
    }
}

// A node joining cloud 40 with a profile whose host ci02 has the staging
// account but no staging folder, and runs a search engine or (`roles`
// false) nothing at all.
std::string joiningProfile(bool roles)
{
    return std::string("<system-configuration><host-set><host id=\"h2\">"
                       "<property name=\"hostname\" value=\"ci02.example.test\"/>"
                       "<property name=\"baseport\" value=\"14000\"/>"
                       "<property name=\"stagingfolderusername\" value=\"corp/stager\"/>"
                       "<property name=\"stagingfolderpassword\" value=\"stage-secret-78\"/></host></host-set>") +
           (roles ? "<search-engine-set><search-engine id=\"se-1\" host-ref=\"h2\">"
                    "<property name=\"search\" value=\"true\"/></search-engine></search-engine-set>"
                  : "") +
           "</system-configuration>";
}

// The same joining node is run twice, with and without a search engine in its profile, so the role
// is the one thing that decides between success and refusal.
TEST_F(ContentIndexingServerTest, AStagingAccountWithoutAFolderIsNotWrittenAndANodeWithoutARoleIsRefused)
{
    m_secrets.push_back("stage-secret-78");
    for (const bool roles : {true, false}) {
        SCOPED_TRACE(roles ? "a search engine" : "no role");
        std::ofstream(m_install + "/join.xml") << joiningProfile(roles);
        auto& drivers = start({.packageId = 251,
                               .components = cloud("idx") + profileEngine("join.xml", false),
                               .host = "ci02.example.test"});
        // The cloud to join exists in both passes, so a refusal cannot come from a missing cloud.
        sql("INSERT INTO APP_IndexCloud (id, name, engineType, adminURL) VALUES (40, 'idx', 1, 'http://first:9000')");
        EXPECT_EQ(drivers.InstallApplications(), roles) << clientErrorText();
        EXPECT_EQ(clientError(), roles ? 0LL : static_cast<long long>(NX_MSG_CI_NO_CLIENT_TYPE)) << clientErrorText();
        // Each column is wrapped in coalesce because a single NULL would make the whole text NULL,
        // which value returns as "". The two bars alone mean that folder, user name and password
        // are all NULL or empty.
        EXPECT_EQ(value("SELECT coalesce(stagingFolder, '') || '|' || coalesce(stagingFolderUserName, '') || '|' || "
                        "coalesce(stagingFolderPassword, '') FROM APP_IndexCloud WHERE id = 40"),
                  "||");
        EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloudClient"), roles ? "1" : "0");
        // Drops the rows of this pass; cloud 40 has a fixed id and is inserted again in the next
        // one.
        m_tran->rollbackTran();
    }
}

// A name that is not plain is refused before a file is touched, an empty one counts as a missing
// profile, and a link with a plain name passes the name check but fails at the move. The message
// tells which of these stages stopped the run.
TEST_F(ContentIndexingServerTest, HostileProfileNamesReachNothingOutsideTheInstallationDirectory)
{
    // This file lies next to the installation directory, so ../outside.xml reaches it from there,
    // and so does CE-InstallProfiles/../../outside.xml, which steps down once and up twice. It
    // holds a valid profile, so a name that got through would be read without a parse error to
    // hide it.
    const std::string outside = m_dir + "/outside.xml";
    struct Case {
        const char* what;
        std::string name;
        bool installDirectory;
        long long message;
    } const cases[] = {
        {"a parent directory", "../outside.xml", true, NX_MSG_CI_PROFILE_NAME_REFUSED},
        {"an absolute path", outside, true, NX_MSG_CI_PROFILE_NAME_REFUSED},
        {"a subdirectory", "CE-InstallProfiles/../../outside.xml", true, NX_MSG_CI_PROFILE_NAME_REFUSED},
        {"the parent itself", "..", true, NX_MSG_CI_PROFILE_NAME_REFUSED},
        {"a backslash path", "..\\outside.xml", true, NX_MSG_CI_PROFILE_NAME_REFUSED},
        {"no name", "", true, NX_MSG_CI_PROFILE_MISSING},
        {"no installation directory configured", "outside.xml", false, NX_MSG_CI_PROFILE_NAME_REFUSED},
        {"a link in the installation directory to a file outside", "link.xml", true, NX_MSG_CI_PROFILE_MOVE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file and the link are set up again for each case, so damage done in one case cannot
        // carry over into the next.
        std::ofstream(outside) << kProfile;
        // Removes the link itself, not the file it points to. Without this, symlink would fail
        // from the second case on because the name is already there.
        std::filesystem::remove(m_install + "/link.xml");
        ASSERT_EQ(::symlink(outside.c_str(), (m_install + "/link.xml").c_str()), 0);
        // A profile of the same name already moved in: deleted only when the
        // name is a plain name of the installation directory.
        configureInstallDirectory(c.installDirectory ? m_install : "");
        auto& drivers =
            start({.packageId = 251, .components = cloud("idx") + profileEngine(c.name), .host = "ci02.example.test"});
        EXPECT_FALSE(drivers.InstallApplications());
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        EXPECT_EQ(readFile(outside), kProfile) << "the file outside is untouched";
        // is_symlink looks at the entry without following it, so it also fails if the link was
        // replaced by a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(m_install + "/link.xml")) << "the link is not followed or removed";
        // Nothing may have been moved or copied in, neither the outside file nor a copy named
        // after the cloud.
        EXPECT_TRUE(std::filesystem::is_empty(m_profiles));
        EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloud"), "0");
    }
}

// ---- Removal ------------------------------------------------------------------------------

TEST_F(ContentIndexingServerTest, RemovalIsRefusedWhileTheClientHostsACloudOrThatCannotBeChecked)
{
    // Both handler calls are made in every case, but which of them enforces the rule depends on
    // the operation: the check for CHECK_UNINSTALL_REQUIREMENTS, the uninstall phase for
    // UNINSTALL_PACKAGES, and neither for DECONFIGURE_PACKAGES. The call that does not enforce it
    // must answer 0 or true even while a cloud is hosted.
    struct Case {
        const char* what;
        int operation;
        bool hostsCloud;
        bool cloudDeleted;
        bool lookupFails;
        int check;           // result of the de-configuration check
        bool uninstallPhase; // result of the uninstall app-manager phase
        long long message;
    } const cases[] = {
        {"check of an uninstall while a cloud is hosted", NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, true, false,
         false, NX_CI_REMOVAL_REFUSED, true, NX_MSG_CI_CLOUD_PRESENT},
        {"check while the cloud check fails", NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, false, false, true,
         NXDB_E_FORMAT, true, NX_MSG_CI_CLOUD_CHECK_FAILED},
        {"check without a cloud", NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, false, false, false, 0, true, 0},
        {"check with a deleted cloud only", NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, true, true, false, 0, true,
         0},
        {"uninstall while a cloud is hosted", NXInstallManager::UNINSTALL_PACKAGES, true, false, false, 0, false,
         NX_MSG_CI_CLOUD_PRESENT},
        {"uninstall while the cloud check fails", NXInstallManager::UNINSTALL_PACKAGES, false, false, true, 0, false,
         NX_MSG_CI_CLOUD_CHECK_FAILED},
        {"uninstall without a cloud", NXInstallManager::UNINSTALL_PACKAGES, false, false, false, 0, true, 0},
        {"de-configuration is not held by a cloud", NXInstallManager::DECONFIGURE_PACKAGES, true, false, false, 0, true,
         0},
        {"nor by a cloud check that fails", NXInstallManager::DECONFIGURE_PACKAGES, true, false, true, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start({.components = cloud("idx") + plainEngine(false), .operation = c.operation});
        ASSERT_NE(handler(), nullptr);
        if (c.hostsCloud) {
            // The membership row is added for a deleted cloud as well, so the deleted flag alone
            // is what lifts the refusal in that case.
            sql("INSERT INTO APP_IndexCloud (id, name, engineType, deleted) VALUES (40, 'idx', 1, " +
                std::string(c.cloudDeleted ? "1" : "0") + ")");
            sql("INSERT INTO APP_IndexCloudClient (cloudId, clientId, clientType) VALUES (40, 5, 31)");
        }
        {
            // Each of the two calls has its own block and its own arm, so the second call meets
            // the failing lookup whatever the first one did with its fault.
            std::unique_ptr<NxFaultInjection::ScopedArm> arm;
            if (c.lookupFails)
                arm = std::make_unique<NxFaultInjection::ScopedArm>(NXIM_OP_SEARCH_ENGINE_CLOUD, NXDB_E_FORMAT);
            // There are three answers: 0 when removal may go on, NX_CI_REMOVAL_REFUSED when a
            // cloud is hosted, and the lookup's own code, here NXDB_E_FORMAT, when it could not be
            // found out.
            EXPECT_EQ(handler()->IsApplicationDeConfigurationAllowed(), c.check);
        }
        {
            std::unique_ptr<NxFaultInjection::ScopedArm> arm;
            if (c.lookupFails)
                arm = std::make_unique<NxFaultInjection::ScopedArm>(NXIM_OP_SEARCH_ENGINE_CLOUD, NXDB_E_FORMAT);
            EXPECT_EQ(handler()->ExecuteAppManagerActivityUnInstallPhase(), c.uninstallPhase);
        }
        // Read after both calls, so a message recorded by the check must survive the uninstall
        // phase that follows it.
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        if (c.message == NX_MSG_CI_CLOUD_PRESENT) {
            // The message has to name the cloud, so that the user knows which one stands in the
            // way.
            EXPECT_NE(clientErrorText().find("idx"), std::string::npos) << clientErrorText();
        }
    }
}

// Goes through DeConfigureApplications where the test before calls the handler directly, and so
// shows that the processor passes the handler's refusal on as its own failure.
TEST_F(ContentIndexingServerTest, UninstallCheckThroughTheProcessorStopsBeforeAnythingIsRemoved)
{
    auto& drivers = start(
        {.components = cloud("idx") + plainEngine(false), .operation = NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS});
    // These rows put package 257 on client 5 and make that client a member of a cloud that is not
    // deleted, which is the state that must block the uninstall.
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 257)");
    sql("INSERT INTO APP_IndexCloud (id, name, engineType) VALUES (40, 'idx', 1)");
    sql("INSERT INTO APP_IndexCloudClient (cloudId, clientId, clientType) VALUES (40, 5, 31)");
    EXPECT_FALSE(drivers.DeConfigureApplications());
    EXPECT_EQ(clientError(), NX_MSG_CI_CLOUD_PRESENT) << clientErrorText();
    // The membership row must still be there: the refusal comes before removal work on the cloud's
    // tables.
    EXPECT_EQ(value("SELECT count(*) FROM APP_IndexCloudClient WHERE clientId = 5"), "1");
}

// The cloud name in an answer is optional: neither a client without a cloud nor a failing lookup
// may make the whole retrieval fail. The request itself names idx, so this also shows that the
// name is not simply echoed from it.
TEST_F(ContentIndexingServerTest, ReadBackWithoutAKnownCloudSucceedsWithoutAName)
{
    for (bool lookupFails : {false, true}) {
        SCOPED_TRACE(lookupFails ? "the lookup fails" : "no cloud");
        auto& drivers = start({.components = cloud("idx") + plainEngine(false)});
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (lookupFails) {
            // The client does have a cloud in this pass, so the missing name can come only from
            // the failing lookup and not from an empty table.
            sql("INSERT INTO APP_IndexCloud (id, name, engineType) VALUES (40, 'idx', 1)");
            sql("INSERT INTO APP_IndexCloudClient (cloudId, clientId, clientType) VALUES (40, 5, 31)");
            arm = std::make_unique<NxFaultInjection::ScopedArm>(NXIM_OP_SELECTED_CI_SERVER, NXDB_E_FORMAT);
        }
        Components response;
        ASSERT_TRUE(drivers.RetrieveApplicationConfiguration(&response)) << drivers.GetErrorString();
        auto* common = response.getObjectAccessor<CommonInfo>(Components::commonInfo, false);
        // The common node may be absent or present without a cloud; both count as no name, so the
        // pointer is tested before it is used.
        const bool named = common && common->isSet(CommonInfo::contentIndexingCloud);
        EXPECT_FALSE(named);
    }
}

} // namespace
