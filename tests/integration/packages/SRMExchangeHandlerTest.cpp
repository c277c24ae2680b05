// The resource-management handler for Exchange through the application
// processor on a real domain database: its refused node, the web-server
// credentials taken in any form, stored encrypted on the agent's instance
// and read back as they came only for an admitted requester (never in a
// log), the empty text, the reinstall that keeps the stored text, the
// read back of an agent with nothing stored, and a text that cannot be
// encrypted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "packages/NXSRMExchange.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/security/NXPassword.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using NXInstallManager::Components;
using NXInstallManager::SRMExchangeInfo;

namespace {

// Passed to start() as an attribute of the request's root element. With it and no srmExchange
// node, the handler is expected to refuse the package rather than fill the node in.
constexpr const char* kFromInstaller = "requestFlags=\"16777216\"";
// Must stay equal to the 79 written out in the SQL of SetUp(), storedText() and the counting
// queries.
constexpr int kSRMAppType = 79;

// A test builds its request with start(), usually runs the install phase on the returned
// processor, then compares two views of the result: storedText() for the raw column and readBack()
// for what a requester is given.
class SRMExchangeHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Client 5 and its name are what start() and the queries below rely on, and the map row is
        // what ties package 403 to application type 79. OR IGNORE lets the type row exist already,
        // while the other inserts expect a free slot.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'mx01', 'mx01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (79, 'SRM Exchange');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (79, 'Has Subclients', '1');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (403, 0, 79);");
    }

    // The operation and request type come from `run` both in the XML and in the entry handed to
    // startEntry, so the two cannot disagree. `node` is spliced in as raw XML after the package;
    // an empty string leaves the node out altogether.
    NXInstallManagerApplicationProcessor& start(const std::string& node, const NXPackageRunEntry& run = {},
                                                const std::string& attributes = "")
    {
        return startEntry("<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                              "\" requestType=\"" + std::to_string(run.requestType) + "\" localeId=\"0\" " +
                              attributes +
                              "><clients><clientInfo><client><clientEntity clientName=\"mx01\"/></client>"
                              "</clientInfo><components><packages packageId=\"403\" presentOnClient=\"1\"/>" +
                              node + "</components></clients></NXInstallManager_ClientSetup>",
                          run);
    }
    // The text is not escaped, so it must hold no double quote, ampersand or less-than sign. An
    // empty text still gives a node with an empty attribute, which is a different case from
    // start("").
    static std::string node(const std::string& credentials)
    {
        return "<srmExchange webServerCredentials=\"" + credentials + "\"/>";
    }
    // The stored column of the agent's live instance on mx01.
    std::string storedText()
    {
        return value("SELECT xmlPropsScrambled FROM APP_InstanceName WHERE clientId = 5 AND appTypeId = 79 AND "
                     "deleted = 0");
    }
    // The credentials of the configuration read back (null: no node).
    std::unique_ptr<std::string> readBack()
    {
        Components response;
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function.
        EXPECT_TRUE(m_processor->RetrieveApplicationConfiguration(&response)) << m_processor->GetErrorString();
        auto* srm = response.getObjectAccessor<SRMExchangeInfo>(Components::srmExchange, false);
        // The pointer keeps a missing node apart from a node whose text is empty; several tests
        // depend on that difference.
        return srm ? std::make_unique<std::string>(srm->getstring(SRMExchangeInfo::webServerCredentials)) : nullptr;
    }
};

TEST_F(SRMExchangeHandlerTest, CredentialsAreStoredEncryptedAndGoBackOnlyToAnAdmittedRequester)
{
    const std::string credentials = "web-admin:Pa55w0rd!";
    m_secrets.push_back(credentials);
    // AdmitSecrets is not called in this test, so the text is handed over already in its stored
    // form and the column must equal it exactly.
    const std::string given = stored(credentials);
    auto& processor = start(node(given), {}, kFromInstaller);
    auto* srm = handler<NXSRMExchange>(403);
    ASSERT_NE(srm, nullptr) << "the factory builds the resource-management handler";
    EXPECT_TRUE(srm->IsXMlValidationSuccess());
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    EXPECT_EQ(clientError(), 0);
    EXPECT_EQ(storedText(), given) << "kept as the stored form it came in";

    struct Case {
        const char* what;
        CNMessageOrigin origin;
        std::string expected;
    } const cases[] = {
        {"in-process", CNMessageOrigin::Internal, credentials},
        {"a remote peer not admitted for the client", CNMessageOrigin::RemotePeer, ""},
    };
    // One install serves both cases: only the request's origin changes between the read-backs. The
    // remote peer still gets a successful answer with a node, but its text is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_request->setOrigin(c.origin);
        auto text = readBack();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, c.expected);
    }
    expectNoSecretInLogs();
}

TEST_F(SRMExchangeHandlerTest, NodeMissingFromTheInstallerIsRefusedAndNothingIsStored)
{
    auto& processor = start("", {}, kFromInstaller);
    auto* srm = handler<NXSRMExchange>(403);
    ASSERT_NE(srm, nullptr);
    // The installer's request is left as it came: no node is made for it.
    EXPECT_FALSE(m_components->isSet(Components::srmExchange));
    EXPECT_STREQ(srm->GetErrorString(), "SRM Exchange node is missing in the xml");
    EXPECT_FALSE(srm->IsXMlValidationSuccess());
    // A refused node does not fail the phase: the install succeeds, only the settings are skipped,
    // and the column stays empty.
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    EXPECT_EQ(countNew("Skipping the settings of package [SRM Exchange]"), 1);
    EXPECT_EQ(clientError(), 0) << "the warning is logged, not recorded";
    EXPECT_EQ(storedText(), "");
}

TEST_F(SRMExchangeHandlerTest, EmptyTextIsStoredAndReadBackEmpty)
{
    struct Case {
        const char* what;
        std::string node;
        bool console; // a console request for a new client (the handler fills the node)
    } const cases[] = {
        {"an empty text from the installer", node(""), false},
        {"a console request without the node for a new client", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The console case starts with client 0 and without the installer attribute, so the
        // missing node is filled in instead of refused.
        auto& processor =
            c.console ? start(c.node, {.requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT, .clientId = 0})
                      : start(c.node, {}, kFromInstaller);
        ASSERT_TRUE(handler<NXSRMExchange>(403)->IsXMlValidationSuccess());
        // Needed before the install for the console case, whose entry began with client 0; the
        // agent would otherwise not be recorded under the client 5 that the count looks for.
        m_cache->SetClientId(5);
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        // Counting rows is stricter than comparing the text: a NULL column does not match = '' in
        // SQL, so the instance must exist and hold a real empty string.
        EXPECT_EQ(count("APP_InstanceName WHERE clientId = 5 AND appTypeId = 79 AND xmlPropsScrambled = ''"), 1);
        auto text = readBack();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, "");
    }
}

TEST_F(SRMExchangeHandlerTest, ReinstallKeepsTheStoredText)
{
    // The request carries "second" while the agent set up below holds "first"; the read-back of
    // "first" shows that the reinstall did not overwrite the column.
    auto& processor = start(node(stored("second")), {}, kFromInstaller);
    // The agent as installed before, with its credentials.
    sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 79)");
    ApplicationId appId(2, 5, kSRMAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
    ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
    const std::string first = stored("first");
    // The instance id is known only after createApplicationId has succeeded, so the earlier text
    // is written after it, directly in stored form.
    ASSERT_EQ(InstanceTypeSRMAgent(appId.getAppIdInfo().instanceId).setXMLpropsScrambled(first, m_tran.get()), 0);
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    // Shows that the reinstall branch was really taken, so the kept text is not the result of some
    // other path.
    EXPECT_EQ(countNew("Call base SetApplicationProperties for reinstall mode"), 1);
    auto text = readBack();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "first");
}

TEST_F(SRMExchangeHandlerTest, ReadBackOfAnAgentWithNothingStoredGivesAnEmptyText)
{
    // No install is run here. The request's own text is "unused", so the empty answer also proves
    // that the read-back does not echo the request.
    start(node("unused"));
    ApplicationId appId(2, 5, kSRMAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
    ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
    auto text = readBack();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "");
}

TEST_F(SRMExchangeHandlerTest, ReadBackWithoutTheAgentFailsThePackageAndGivesNoText)
{
    start(node("unused"));
    auto* srm = handler<NXSRMExchange>(403);
    ASSERT_NE(srm, nullptr);
    Components response;
    // No agent was created, so the lookup of its default instance fails. The handler is called
    // directly because readBack() expects success.
    EXPECT_FALSE(srm->RetrieveApplicationConfiguration(&response));
    EXPECT_EQ(countNew("GetDefaultInstanceId failed for client [5] apptypeId [79]"), 1);
    auto* node = response.getObjectAccessor<SRMExchangeInfo>(Components::srmExchange, false);
    // Even on failure the response holds the node, but with its attribute unset rather than set to
    // an empty text.
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->isSet(SRMExchangeInfo::webServerCredentials));
}

// The text is opaque: whatever form it comes in, the request's admission
// encrypts it as it came (without the transport mark) before the handler
// runs, and the read-back gives it back as it came. A stored form of this
// Hubnode comes back as that stored form, never as its clear text.
TEST_F(SRMExchangeHandlerTest, AnyFormOfTheTextIsStoredEncryptedAndReadBackAsItCame)
{
    struct Case {
        const char* what;
        std::string given;
        std::string readBack;
        std::string clear; // looked for in the stored column
    };
    const std::string storedForm = stored("web-admin:stored-Pa55");
    // Only the transport form reads back differently from what was given:
    // "{NXPLAIN}web-admin:transport-Pa55" loses its mark and returns as
    // "web-admin:transport-Pa55".
    const std::vector<Case> cases = {
        {"plain text", "web-admin:plain-Pa55", "web-admin:plain-Pa55", "web-admin:plain-Pa55"},
        {"transport form", "{NXPLAIN}web-admin:transport-Pa55", "web-admin:transport-Pa55", "web-admin:transport-Pa55"},
        {"stored form", storedForm, storedForm, "web-admin:stored-Pa55"},
        {"empty text", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string is found in any log, so registering it as a secret would make the log
        // check meaningless.
        if (!c.clear.empty())
            m_secrets.push_back(c.clear);
        auto& processor = start(node(c.given), {}, kFromInstaller);
        std::vector<NXSecretRefusal> refused;
        std::string why;
        // Has to run between start() and InstallApplications(), since the handler is meant to
        // receive the text already encrypted.
        ASSERT_TRUE(NXTransportPassword::AdmitSecrets(*m_request, refused, why)) << why;
        EXPECT_TRUE(refused.empty());
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        const std::string kept = storedText();
        // The empty text is stored as it is, without encryption. It also needs its own branch
        // because LIKE '%%' would match every non-null column.
        if (c.clear.empty()) {
            EXPECT_EQ(kept, "");
        } else {
            EXPECT_TRUE(kept.starts_with("{NXPW")) << "encrypted under the domain key";
            // For the stored form this shows that admission encrypted it once more, which is why
            // the read-back yields the stored form and not its clear text.
            EXPECT_NE(kept, c.given);
            EXPECT_EQ(count("APP_InstanceName WHERE xmlPropsScrambled LIKE '%" + c.clear + "%'"), 0);
        }
        auto text = readBack();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, c.readBack);
    }
    expectNoSecretInLogs();
}

TEST_F(SRMExchangeHandlerTest, TextsThatCannotBeEncryptedFailThePhaseAndNothingIsKept)
{
    const std::string credentials = "never-logged-credentials";
    m_secrets.push_back(credentials);
    auto& processor = start(node(credentials), {}, kFromInstaller);
    // Unloaded after the request is built and before the install. Admission is not run, so the
    // text is still plain and the handler has to encrypt it itself, without a key.
    NXPassword::UnloadKey();
    // Unlike a missing node, which only skips the settings, a failed encryption fails the whole
    // phase and records an error for the client.
    EXPECT_FALSE(processor.InstallApplications());
    EXPECT_EQ(countNew("The WebServer credentials could not be encrypted"), 1);
    EXPECT_EQ(clientError(),
              static_cast<long long>(NXInstallManagerApplication::NX_MSG_SET_APPLICATION_PROPERTIES_FAILED));
    // Searches the rows of every client and application type, so clear text written to the wrong
    // instance would be noticed too.
    EXPECT_EQ(count("APP_InstanceName WHERE xmlPropsScrambled LIKE '%" + credentials + "%'"), 0);
    expectNoSecretInLogs();
}

} // namespace
