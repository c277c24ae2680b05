// Request-level validation and the requesting user's rights on a real domain
// database: completion of missing request fields, the global checks, and the
// user check as a table over request type, operation, origin and what the
// request presents (user, authcode, job id, GUID).
#include <cstdlib>

#include "application/NXInstallMgrCommon.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NXInstallManager::OrganizationInfo;
using nxcachetest::Entry;

// One constant serves both sides: SetUp records stored(kAcme) as the authcode of company 1, and a
// request with Authcode::Valid carries the plain text.
constexpr const char* kAcme = "ACME-authcode-5d1e";

// Decides the organization element of the request. None leaves the element out, which is a
// different input from Invalid: that one sends "wrong-code", which is not the text recorded for
// company 1.
enum class Authcode { None, Valid, Invalid };

// Each test starts with one user who may install on Hubnode 2, one recorded client, one company
// and one job, with authentication enforced. The tests then keep one order: build the request, set
// the processor's operation, take the response, validate, and only then ask for the user check.
class ClientProcessorValidationTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_secrets.push_back(kAcme);
        m_user = createUser("installer", "inst-pw-9");
        grant(m_user, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
        // Name, host name and GUID all differ, so a case can address this client by exactly one of
        // them. The GUID is in lower case, which lets "GUID-10" serve as a near miss.
        exec("INSERT INTO APP_Client (id, name, net_hostname, GUID) VALUES (10, 'c10', 'c10.example', 'guid-10')");
        exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(kAcme) + "')");
        // Job 60 belongs to the installer, but its only listed client is "elsewhere". The cases
        // with this job ask for "new1", so the one that passes does not owe it to the job's client
        // list.
        exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (60, 2, 1, 1, " +
             std::to_string(m_user) + ")");
        exec("INSERT INTO JM_JobClient (jobId, clientName) VALUES (60, 'elsewhere')");
        // The refusals for a missing identity depend on this setting; one test below puts it back
        // to "0" to show the difference.
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    }

    // Writes an instance name and a Hubnode name in any case, so a test that needs either of them
    // missing has to spell out its own attribute string. The text of extra is appended unchanged.
    static std::string attributes(int operation, int requestType, const std::string& extra = "")
    {
        return "operationType=\"" + std::to_string(operation) + "\" requestType=\"" + std::to_string(requestType) +
               "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" " + extra;
    }

    // A processor over the request, set to the request's operation.
    static std::unique_ptr<NXInstallManagerClientProcessor> processorFor(ClientSetup* request)
    {
        // Only the bare pointer is handed over and the test keeps ownership, so the request has to
        // outlive the returned processor. Callers declare the request first, which destroys it
        // last.
        auto processor = std::make_unique<NXInstallManagerClientProcessor>(request, nullptr, "NxInstallMgr");
        processor->SetOperationType(
            static_cast<NXInstallManager::KELOperationType>(request->getint64(ClientSetup::operationType)));
        return processor;
    }

    int m_user = 0;
};

TEST_F(ClientProcessorValidationTest, UserCheckAsATable)
{
    constexpr auto L = CNMessageOrigin::LocalPeer;
    constexpr auto I = CNMessageOrigin::Internal;
    constexpr auto R = CNMessageOrigin::RemotePeer;
    struct Case {
        const char* what;
        int requestType;
        int operation;
        CNMessageOrigin origin;
        // Puts the id of m_user into the request, without a password. The first two rows show that
        // this counts as an identity from the local peer and not from a remote one.
        bool statedUser;
        Authcode authcode;
        long long jobId;
        // "new1" and "nobody" have no row in APP_Client, while "c10" and "c10.example" lead to
        // client 10. The uninstall check turns on this: without a user, the unknown client passes
        // and the known one is refused.
        const char* entry;
        const char* guid;
        bool allowed;
        long long code; // top-level error code when refused
        // Among the refusals below, the check operations 1 and 5 give level 1, and operations 0
        // and 7, which install and uninstall, give level 2.
        int level;
    };
    // Many rows differ from a neighbour in little more than the origin. Job 60 lets an internal
    // request through with nothing else presented, while the same request from a remote peer ends
    // in 0x4000288. A wrong authcode has a code of its own, 0x4000352, so it is not reported as a
    // missing identity.
    const Case cases[] = {
        {"installer, stated user, local", 1, 0, L, true, Authcode::None, 0, "new1", "", true, 0, 0},
        {"installer, stated user, remote: no identity", 1, 0, R, true, Authcode::None, 0, "new1", "", false, 0x4000288,
         2},
        {"installer, no user, invalid authcode", 1, 0, I, false, Authcode::Invalid, 0, "new1", "", false, 0x4000352, 2},
        {"installer, no user, valid authcode", 1, 0, R, false, Authcode::Valid, 0, "new1", "", true, 0, 0},
        {"requirement check, no user: a warning", 1, 1, I, false, Authcode::None, 0, "new1", "", false, 0x4000288, 1},
        {"user request, local: skipped", 0, 0, L, false, Authcode::None, 0, "new1", "", true, 0, 0},
        {"user request, remote: not skipped", 0, 0, R, false, Authcode::None, 0, "new1", "", false, 0x4000288, 2},
        {"job id, internal: skipped", 1, 0, I, false, Authcode::None, 60, "new1", "", true, 0, 0},
        {"job id, remote: not skipped", 1, 0, R, false, Authcode::None, 60, "new1", "", false, 0x4000288, 2},
        {"uninstall check of an unknown client", 1, 5, R, false, Authcode::None, 0, "nobody", "", true, 0, 0},
        {"uninstall check of a known client", 1, 5, R, false, Authcode::None, 0, "c10", "", false, 0x4000288, 1},
        {"uninstall of a known client by host name", 1, 7, R, false, Authcode::None, 0, "c10.example", "", false,
         0x4000288, 2},
        // The cache knows no client id before the client entries are run, so
        // a GUID cannot answer for the request here (see GUIDMatchSkipsTheUserCheck).
        {"GUID alone at request level", 1, 0, L, false, Authcode::None, 0, "c10", "guid-10", false, 0x4000288, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request(attributes(c.operation, c.requestType),
                                            {Entry{.name = c.entry, .guid = c.guid}}, c.origin);
        if (c.statedUser)
            request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, m_user);
        if (c.jobId)
            request->setint64(ClientSetup::jobId, c.jobId);
        if (c.authcode != Authcode::None)
            request->getObjectAccessor<OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(OrganizationInfo::authcode, c.authcode == Authcode::Valid ? kAcme : "wrong-code");
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(static_cast<NXInstallManager::KELOperationType>(c.operation));
        // The unique_ptr takes over the response, from which the test later reads the error of a
        // refusal. It is declared after the processor and is therefore freed before it.
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetError();
        // The log still holds the lines of earlier rows. Searching from this offset keeps the
        // refusal of the second row from being found again in the fourth, which is allowed.
        const std::size_t logged = logs().size();
        EXPECT_EQ(processor.IsClientConfigAllowed(), c.allowed);
        EXPECT_EQ(logs().find("Given user does not have rights to installs.", logged) != std::string::npos, !c.allowed);
        const auto* error = response->getObjectAccessor(ClientSetup::error);
        if (c.allowed) {
            // An error element with code 0 counts as no error, so an allowed row may have the
            // element or lack it.
            EXPECT_TRUE(!error || error->getint64(KELError::errorCode) == 0);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->getint64(KELError::errorCode), c.code);
            EXPECT_EQ(error->getint64(KELError::errorLevel), c.level);
            EXPECT_FALSE(error->getstring(KELError::errorString).empty());
        }
        // The user check ran with the transaction of the validation still open. Rolling it back
        // lets the next row start from what SetUp wrote.
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    }
}

// The remote request presents no user, authcode, job or GUID and still passes, because the setting
// is overridden before the processor is built.
TEST_F(ClientProcessorValidationTest, WithoutEnforcedAuthenticationNoUserIsNeeded)
{
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "0");
    auto request = nxcachetest::request(attributes(0, 1), {Entry{.name = "new1"}}, CNMessageOrigin::RemotePeer);
    NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
    processor.SetOperationType(NXInstallManager::INSTALL_CLIENT);
    std::unique_ptr<ClientSetup> response(processor.GetResponseData());
    ASSERT_TRUE(processor.InitializeAndValidateXML());
    EXPECT_TRUE(processor.IsClientConfigAllowed());
}

TEST_F(ClientProcessorValidationTest, GlobalValidation)
{
    struct Case {
        const char* what;
        std::string attributes;
        bool clients;
        bool valid;
        const char* error;
    };
    // Operation 3 without a client list fails for request type 1 and validates for type 0, so the
    // missing list alone does not decide. A missing instance name likewise fails type 1 and is
    // filled in for type 0, although that row gives no Hubnode name either.
    const Case cases[] = {
        {"installer install without instance name", "operationType=\"0\" requestType=\"1\" hubnodeName=\"hub\"", true,
         false, "Instance name is missing from XML"},
        {"no client list", attributes(2, 1), false, false,
         "Client composition is missing from XML. Please check XML format"},
        {"default XML by an installer without client list", attributes(3, 1), false, false,
         "Client composition is missing from XML. Please check XML format"},
        {"default XML by a user gets one empty entry", attributes(3, 0), false, true, ""},
        {"user install without instance name gets the focus", "operationType=\"0\" requestType=\"0\"", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request(c.attributes,
                                            c.clients ? std::vector<Entry>{Entry{.name = "n"}} : std::vector<Entry>{});
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(
            static_cast<NXInstallManager::KELOperationType>(request->getint64(ClientSetup::operationType)));
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_EQ(processor.InitializeAndValidateXML(), c.valid);
        EXPECT_EQ(processor.IsInitialized(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(processor.GetError(), c.error);
            const auto* error = response->getObjectAccessor(ClientSetup::error);
            ASSERT_NE(error, nullptr);
            // Validation failures share the code -1 and are told apart by their text, unlike the
            // refusals of the user check, which have message ids.
            EXPECT_EQ(error->getint64(KELError::errorCode), -1);
            EXPECT_NE(logs().find(c.error), std::string::npos);
        } else {
            // In the first valid row the name comes from attributes(). In the last one the request
            // has none, and validation has written it into the request itself.
            EXPECT_EQ(request->getstring(ClientSetup::instanceName), "Instance001");
        }
        // The validation's transaction is rolled back by the caller.
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    }
}

// A request without requestType is completed from its operation: here operation 0 becomes type 0
// and operation 2 becomes type 1. An empty Hubnode name and the placeholder @@HUBNODE@@ are both
// flagged as a missing host name.
TEST_F(ClientProcessorValidationTest, MissingRequestTypeAndHubnodePlaceholder)
{
    struct Case {
        int operation;
        const char* more;
        int requestType;
        bool hostMissing;
    };
    const Case cases[] = {
        {0, "hubnodeName=\"hub.example\"", 0, false}, // a pre-declare request, from a user
        {2, "hubnodeName=\"\"", 1, true},
        {0, "requestType=\"1\" hubnodeName=\"@@HUBNODE@@\"", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        auto request = nxcachetest::request("operationType=\"" + std::to_string(c.operation) +
                                                "\" instanceName=\"Instance001\" " + c.more,
                                            {Entry{.name = "n"}});
        // The Hubnode name is static in NXCache and outlives the processor. Without this reset the
        // "hub.example" of the first row would still be there when the second row, with its empty
        // name, is validated.
        NXCache::SetHubnodeName("");
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(static_cast<NXInstallManager::KELOperationType>(c.operation));
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetError();
        EXPECT_EQ(request->getint64(ClientSetup::requestType), c.requestType);
        EXPECT_EQ(processor.GetCache().GetHNHostNameMissing(), c.hostMissing);
        // Operation 0 ends with "hub.example", also in the row that sent only the placeholder.
        // Operation 2 with an empty name ends with the host name recorded for client 2, the
        // Hubnode's own client.
        EXPECT_EQ(NXCache::GetHubnodeName(),
                  c.operation == 0 ? "hub.example" : text("SELECT net_hostname FROM APP_Client WHERE id = 2"));
        EXPECT_FALSE(processor.GetCache().GetHubnodeGUID().empty());
    }
}

// A user request (not from an installer) names the Hubnode with the local
// platform's names where it carries neither or only one of them; where it
// carries both, only an empty one or "(null)" is replaced. An installer's
// request is left as it is.
TEST_F(ClientProcessorValidationTest, HubnodeIdentityOfAUserRequest)
{
    configure("sHostName=hub.example\nsClientName=hub_client\nnOrbisId=2\n");
    using NXInstallManager::HubnodeInfo;
    using NxEntities::ClientEntity;
    struct Case {
        const char* what;
        int requestType;
        // Null and empty are different inputs: null leaves the attribute out, while "" sends it
        // empty. Beside the host name "mine.example" an empty client name is replaced alone.
        // Leaving out the host name replaces both, so even a given "mine" gives way to hub_client.
        const char* givenClient; // null: not carried
        const char* givenHost;
        const char* clientName;
        const char* hostName;
    };
    const Case cases[] = {
        {"both carried", 0, "mine", "mine.example", "mine", "mine.example"},
        {"client name (null)", 0, "(null)", "mine.example", "hub_client", "mine.example"},
        {"host name (null)", 0, "mine", "(null)", "mine", "hub.example"},
        {"client name empty", 0, "", "mine.example", "hub_client", "mine.example"},
        {"only the client name", 0, "mine", nullptr, "hub_client", "hub.example"},
        {"none", 0, nullptr, nullptr, "hub_client", "hub.example"},
        {"an installer's (null) stays", 1, "(null)", "mine.example", "(null)", "mine.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request(attributes(2, c.requestType), {Entry{.name = "n"}});
        // With neither name the hubnodeInfo element is left out altogether, so the row "none"
        // shows that validation creates it.
        if (c.givenClient || c.givenHost) {
            auto* given = request->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, true)
                              ->getObjectAccessor<ClientEntity>(HubnodeInfo::hubnodeClient, true);
            if (c.givenClient)
                given->setstring(ClientEntity::clientName, c.givenClient);
            if (c.givenHost)
                given->setstring(ClientEntity::hostName, c.givenHost);
        }
        auto processor = processorFor(request.get());
        std::unique_ptr<ClientSetup> response(processor->GetResponseData());
        ASSERT_TRUE(processor->InitializeAndValidateXML()) << processor->GetError();
        // Looked up with false so that nothing is created here: an element that validation did not
        // make shows as null and not as an empty one.
        auto* info = request->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, false);
        const auto* entity = info ? info->getObjectAccessor<ClientEntity>(HubnodeInfo::hubnodeClient, false) : nullptr;
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getstring(ClientEntity::clientName), c.clientName);
        EXPECT_EQ(entity->getstring(ClientEntity::hostName), c.hostName);
        EXPECT_TRUE(processor->CompleteTransaction(false, nullptr));
    }
}

// Only database packages other than the Hubnode's own database are noted as
// selected: they make the user check ask for an administrator.
TEST_F(ClientProcessorValidationTest, DatabasePackagesSelectedPerClient)
{
    // The ids 1 and 801 each stand alone in a row that expects false, so in the last row it is 852
    // that makes the answer true.
    struct Case {
        const char* what;
        std::vector<int> packages;
        bool selected;
    };
    const Case cases[] = {
        {"the Hubnode's own database package", {801}, false},
        {"another database package", {803}, true},
        {"a file-system package", {1}, false},
        {"among others", {1, 801, 852}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request(attributes(2, 1), {Entry{.name = "db1", .packages = c.packages}});
        auto processor = processorFor(request.get());
        std::unique_ptr<ClientSetup> response(processor->GetResponseData());
        ASSERT_TRUE(processor->InitializeAndValidateXML()) << processor->GetError();
        EXPECT_EQ(processor->GetCache().IsDBPackageSelected("db1"), c.selected);
        // A null name singles out no client. The request has one entry, so both calls have to give
        // the same answer.
        EXPECT_EQ(processor->GetCache().IsDBPackageSelected(nullptr), c.selected);
        EXPECT_TRUE(processor->CompleteTransaction(false, nullptr));
    }
}

// GET_DEFAULT_XML asked by a user is answered for no particular Hubnode: the
// name the request gives is emptied. An installer's request keeps it.
TEST_F(ClientProcessorValidationTest, DefaultXMLOfAUserForgetsTheHubnodeName)
{
    const struct {
        int requestType;
        const char* hubnodeName;
    } cases[] = {{0, ""}, {1, "hub.example"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requestType);
        auto request =
            nxcachetest::request(attributes(NXInstallManager::GET_DEFAULT_XML, c.requestType), {Entry{.name = "n"}});
        auto processor = processorFor(request.get());
        std::unique_ptr<ClientSetup> response(processor->GetResponseData());
        ASSERT_TRUE(processor->InitializeAndValidateXML()) << processor->GetError();
        // attributes() sends "hub.example" in both rows, so an empty name is the work of
        // validation, which edits the request in place.
        EXPECT_EQ(request->getstring(ClientSetup::hubnodeName), c.hubnodeName);
        EXPECT_TRUE(processor->CompleteTransaction(false, nullptr));
    }
}

// Without a Hubnode name in the request or in the local configuration, only
// GET_DEFAULT_XML validates.
TEST_F(ClientProcessorValidationTest, HubnodeHostNameMissingEverywhere)
{
    // The Orbis id is still configured, so the failure seen is that of the missing host name and
    // not the one for a machine that is no Hubnode.
    configure("nOrbisId=2\n");
    for (int operation :
         {NXInstallManager::GET_CLIENT_CONFIG, NXInstallManager::INSTALL_CLIENT, NXInstallManager::GET_DEFAULT_XML}) {
        SCOPED_TRACE(operation);
        auto request = nxcachetest::request("operationType=\"" + std::to_string(operation) +
                                                "\" requestType=\"1\" instanceName=\"Instance001\"",
                                            {Entry{.name = "n"}});
        auto processor = processorFor(request.get());
        std::unique_ptr<ClientSetup> response(processor->GetResponseData());
        const bool valid = processor->InitializeAndValidateXML();
        EXPECT_EQ(valid, operation == NXInstallManager::GET_DEFAULT_XML);
        if (!valid) {
            EXPECT_EQ(processor->GetError(), "Hubnode host name is missing from XML");
            ASSERT_NE(response->getObjectAccessor(ClientSetup::error), nullptr);
            EXPECT_EQ(response->getObjectAccessor(ClientSetup::error)->getint64(KELError::errorCode), -1);
        }
        EXPECT_TRUE(processor->CompleteTransaction(false, nullptr));
    }
}

// A machine without an Orbis id is no Hubnode: nothing is validated and the
// response gets no error element. The Orbis id is kept once known for the
// whole process, so this runs in a process of its own.
TEST_F(ClientProcessorValidationTest, OnlyAHubnodeValidatesRequests)
{
    // The threadsafe style starts the test binary anew for the child, which repeats this test from
    // SetUp on. A plain fork would inherit an Orbis id that an earlier test had already made
    // known.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    configure("sHostName=hub.example\n");
    auto request = nxcachetest::request(attributes(2, 1), {Entry{.name = "n"}});
    // A failed expectation in the child does not reach the parent, so the conditions are gathered
    // in one bool and passed back as the exit status, 0 for the expected refusal.
    // InitializeAndValidateXML stands first in the chain because the other conditions look at what
    // it left behind.
    EXPECT_EXIT(
        {
            auto processor = processorFor(request.get());
            std::unique_ptr<ClientSetup> response(processor->GetResponseData());
            const bool refused =
                !processor->InitializeAndValidateXML() &&
                processor->GetError() == "Could not get the orbis id from the registry during the install of client. "
                                         "This operation is valid on HN only" &&
                !processor->IsInitialized() && response->getObjectAccessor(ClientSetup::error) == nullptr;
            processor->CompleteTransaction(false, nullptr);
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The user check needs a validated request.
TEST_F(ClientProcessorValidationTest, UserCheckOnlyAfterValidation)
{
    // A local user request, which the check would let through.
    auto request = nxcachetest::request(attributes(0, 0), {Entry{.name = "new1"}}, CNMessageOrigin::LocalPeer);
    auto processor = processorFor(request.get());
    std::unique_ptr<ClientSetup> response(processor->GetResponseData());
    // The early call returns before the check proper begins, as the absent log line shows. It does
    // not spoil the processor: the same object is validated afterwards and then passes.
    EXPECT_FALSE(processor->IsClientConfigAllowed());
    EXPECT_EQ(processor->GetError(), "Called without initialization");
    EXPECT_EQ(logs().find("Checking if the client(s) can be installed."), std::string::npos);
    ASSERT_TRUE(processor->InitializeAndValidateXML()) << processor->GetError();
    EXPECT_TRUE(processor->IsClientConfigAllowed());
    EXPECT_TRUE(processor->CompleteTransaction(false, nullptr));
}

// A GUID that matches the recorded client's lets the request skip the user
// check, for any origin: it is that client's credential. Before the client
// entries run the cache has no client id, so at request level the match
// leaves by its fresh-client branch; a cache that knows the client (as it
// does once an entry has been looked up) takes the skip.
TEST_F(ClientProcessorValidationTest, GUIDMatchSkipsTheUserCheck)
{
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        // Put into the cache by hand; 0 means that no client is known yet. The first and last rows
        // are otherwise alike, so it is the id 10 that lets the GUID count.
        unsigned long knownClient;
        const char* guid;
        bool allowed;
    };
    // "GUID-10" is refused against the recorded "guid-10", so this comparison minds the case,
    // unlike the host name lookup in ClientNameOrHostExists.
    const Case cases[] = {
        {"remote, matching GUID", CNMessageOrigin::RemotePeer, 10, "guid-10", true},
        {"local, matching GUID", CNMessageOrigin::LocalPeer, 10, "guid-10", true},
        {"remote, GUID of another case", CNMessageOrigin::RemotePeer, 10, "GUID-10", false},
        {"remote, wrong GUID", CNMessageOrigin::RemotePeer, 10, "guid-11", false},
        {"remote, no client id yet", CNMessageOrigin::RemotePeer, 0, "guid-10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request(attributes(0, 1), {Entry{.name = "c10", .guid = c.guid}}, c.origin);
        auto processor = processorFor(request.get());
        std::unique_ptr<ClientSetup> response(processor->GetResponseData());
        ASSERT_TRUE(processor->InitializeAndValidateXML()) << processor->GetError();
        processor->GetCache().SetClientId(static_cast<int>(c.knownClient));
        const std::size_t logged = logs().size();
        EXPECT_EQ(processor->IsClientConfigAllowed(), c.allowed);
        // The log line tells which way the request got through; by the return value alone, a pass
        // on other grounds would look the same.
        EXPECT_EQ(logs().find("Skipped user capability check because of matching GUID.", logged) != std::string::npos,
                  c.allowed);
        if (!c.allowed) {
            ASSERT_NE(response->getObjectAccessor(ClientSetup::error), nullptr);
            EXPECT_EQ(response->getObjectAccessor(ClientSetup::error)->getint64(KELError::errorCode), 0x4000288);
        }
        EXPECT_TRUE(processor->CompleteTransaction(false, nullptr));
    }
}

// Name and id are both input and output: a hit overwrites them with the recorded values. A search
// for "C10.EXAMPLE" with id 1 comes back as "c10" with id 10, and an id that matches wins over the
// name.
TEST_F(ClientProcessorValidationTest, ClientNameOrHostExists)
{
    struct Case {
        std::string name;
        unsigned long id;
        bool found;
        unsigned long foundId;
        std::string foundName;
    };
    const Case cases[] = {
        {"c10", 0, true, 10, "c10"},
        {"C10.EXAMPLE", 1, true, 10, "c10"}, // host name, case ignored
        {"whatever", 10, true, 10, "c10"},   // by id, whatever the name says
        {"nobody", 0, false, 0, "nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, because the call writes to both variables and the row is const.
        std::string name = c.name;
        unsigned long id = c.id;
        EXPECT_EQ(IsClientNameOrHostExists(name, nullptr, &id), c.found);
        // The outputs are looked at only after a hit, so the last row makes no statement about
        // what a miss leaves in them.
        if (c.found) {
            EXPECT_EQ(id, c.foundId);
            EXPECT_EQ(name, c.foundName);
        }
    }
}

} // namespace
