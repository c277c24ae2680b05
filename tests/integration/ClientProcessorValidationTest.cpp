// Request-level validation and the requesting user's rights on a real domain
// database: completion of missing request fields, the global checks, and the
// user check as a table over request type, operation, origin and what the
// request presents (user, authcode, job id, GUID).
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

// Sent as plain text by the valid-authcode row, while the company row in the database holds the
// result of stored() for it.
constexpr const char* kAcme = "ACME-authcode-5d1e";

// None leaves the organization out of the request altogether, which is a different case from
// sending a wrong code.
enum class Authcode { None, Valid, Invalid };

// Gives each test the same starting data: a user with the install capability on Hubnode 2, client
// 10, a company with an authcode, and job 60, with the secure install parameter switched on. Tests
// that need another setting change it before they build their processor.
class ClientProcessorValidationTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_secrets.push_back(kAcme);
        m_user = createUser("installer", "inst-pw-9");
        grant(m_user, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, 2);
        exec("INSERT INTO APP_Client (id, name, net_hostname, GUID) VALUES (10, 'c10', 'c10.example', 'guid-10')");
        exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(kAcme) + "')");
        exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (60, 2, 1, 1, " +
             std::to_string(m_user) + ")");
        // The job's client is deliberately not one the requests name, so the internal job id row
        // passes without a matching client name.
        exec("INSERT INTO JM_JobClient (jobId, clientName) VALUES (60, 'elsewhere')");
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    }

    // Supplies instance and Hubnode names so that validation finds them present. Tests about
    // missing fields write their attribute strings out themselves.
    static std::string attributes(int operation, int requestType, const std::string& extra = "")
    {
        return "operationType=\"" + std::to_string(operation) + "\" requestType=\"" + std::to_string(requestType) +
               "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" " + extra;
    }

    int m_user = 0;
};

// Each row builds a fresh request and processor, validates, then asks IsClientConfigAllowed.
// Neighbouring rows mostly differ in one input, such as the origin, so a failure points at the
// rule concerned. A failed ASSERT ends the whole test, not just its row.
TEST_F(ClientProcessorValidationTest, UserCheckAsATable)
{
    constexpr auto L = CNMessageOrigin::LocalPeer;
    constexpr auto I = CNMessageOrigin::Internal;
    constexpr auto R = CNMessageOrigin::RemotePeer;
    // For allowed rows code and level are placeholders and are not compared; such a row accepts
    // either no error object or one with code 0.
    struct Case {
        const char* what;
        int requestType;
        int operation;
        CNMessageOrigin origin;
        bool statedUser;
        Authcode authcode;
        long long jobId;
        const char* entry;
        const char* guid;
        bool allowed;
        long long code; // top-level error code when refused
        int level;
    };
    // In the refused rows the level follows the operation: 1 for operations 1 and 5, which are
    // checks, and 2 for operations 0 and 7. The code is 0x4000288 except for the wrong authcode,
    // which gives 0x4000352. The last row shows that a recorded client's own GUID does not stand
    // in for a user.
    const Case cases[] = {
        {"installer, stated user, local", 1, 0, L, true, Authcode::None, 0, "new1", "", true, 0, 0},
        {"installer, stated user, remote: no identity", 1, 0, R, true, Authcode::None, 0, "new1", "", false,
         0x4000288, 2},
        {"installer, no user, invalid authcode", 1, 0, I, false, Authcode::Invalid, 0, "new1", "", false, 0x4000352,
         2},
        {"installer, no user, valid authcode", 1, 0, R, false, Authcode::Valid, 0, "new1", "", true, 0, 0},
        {"requirement check, no user: a warning", 1, 1, I, false, Authcode::None, 0, "new1", "", false, 0x4000288,
         1},
        {"user request, local: skipped", 0, 0, L, false, Authcode::None, 0, "new1", "", true, 0, 0},
        {"user request, remote: not skipped", 0, 0, R, false, Authcode::None, 0, "new1", "", false, 0x4000288, 2},
        {"job id, internal: skipped", 1, 0, I, false, Authcode::None, 60, "new1", "", true, 0, 0},
        {"job id, remote: not skipped", 1, 0, R, false, Authcode::None, 60, "new1", "", false, 0x4000288, 2},
        {"uninstall check of an unknown client", 1, 5, R, false, Authcode::None, 0, "nobody", "", true, 0, 0},
        {"uninstall check of a known client", 1, 5, R, false, Authcode::None, 0, "c10", "", false, 0x4000288, 1},
        {"uninstall of a known client by host name", 1, 7, R, false, Authcode::None, 0, "c10.example", "", false,
         0x4000288, 2},
        {"GUID alone, remote", 1, 0, R, false, Authcode::None, 0, "c10", "guid-10", false, 0x4000288, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request(attributes(c.operation, c.requestType),
                                            {Entry{.name = c.entry, .guid = c.guid}}, c.origin);
        if (c.statedUser)
            request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, m_user);
        // Zero means the row has no job id, so the field is left unset instead of being sent as 0.
        if (c.jobId)
            request->setint64(ClientSetup::jobId, c.jobId);
        if (c.authcode != Authcode::None)
            request->getObjectAccessor<OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(OrganizationInfo::authcode, c.authcode == Authcode::Valid ? kAcme : "wrong-code");
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(static_cast<NXInstallManager::KELOperationType>(c.operation));
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetError();
        // The log grows across rows. Searching from this offset keeps an earlier refusal, such as
        // that of the second row, from being found when the fourth row is allowed.
        const std::size_t logged = logs().size();
        EXPECT_EQ(processor.IsClientConfigAllowed(), c.allowed);
        // Checks both directions: a refusal must log the message and an allowed request must not.
        EXPECT_EQ(logs().find("Given user does not have rights to installs.", logged) != std::string::npos,
                  !c.allowed);
        const auto* error = response->getObjectAccessor(ClientSetup::error);
        if (c.allowed) {
            EXPECT_TRUE(!error || error->getint64(KELError::errorCode) == 0);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->getint64(KELError::errorCode), c.code);
            EXPECT_EQ(error->getint64(KELError::errorLevel), c.level);
            EXPECT_FALSE(error->getstring(KELError::errorString).empty());
        }
        // Validation leaves a transaction open; ending it with false rolls it back, so the next
        // row starts from the data of SetUp.
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    }
}

// The request comes from a remote peer and presents no user, authcode or job id. With the
// parameter at "1" the table above refuses remote installs that present even a job id or GUID, so
// the "0" alone opens the way here.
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

// Shows how the request type decides between refusing and completing. Without an instance name, an
// installer's install fails while a user's gets "Instance001"; without clients, default XML fails
// for an installer and passes for a user.
TEST_F(ClientProcessorValidationTest, GlobalValidation)
{
    struct Case {
        const char* what;
        std::string attributes;
        bool clients;
        bool valid;
        const char* error;
    };
    // The error texts are compared in full with GetError() and also looked up in the log, so
    // rewording a message in the processor means changing it here too.
    const Case cases[] = {
        {"installer install without instance name", "operationType=\"0\" requestType=\"1\" hubnodeName=\"hub\"",
         true, false, "Instance name is missing from XML"},
        {"no client list", attributes(2, 1), false, false,
         "Client composition is missing from XML. Please check XML format"},
        {"default XML by an installer without client list", attributes(3, 1), false, false,
         "Client composition is missing from XML. Please check XML format"},
        {"default XML by a user gets one empty entry", attributes(3, 0), false, true, ""},
        {"user install without instance name gets the focus", "operationType=\"0\" requestType=\"0\"", true, true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty vector stands for a request without client entries, and one named entry is
        // enough for the rows that need a list.
        auto request = nxcachetest::request(c.attributes, c.clients ? std::vector<Entry>{Entry{.name = "n"}}
                                                                    : std::vector<Entry>{});
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        // The operation is read back from the parsed request, because the rows state it only
        // inside their attribute text and the two must agree.
        processor.SetOperationType(
            static_cast<NXInstallManager::KELOperationType>(request->getint64(ClientSetup::operationType)));
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_EQ(processor.InitializeAndValidateXML(), c.valid);
        EXPECT_EQ(processor.IsInitialized(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(processor.GetError(), c.error);
            const auto* error = response->getObjectAccessor(ClientSetup::error);
            ASSERT_NE(error, nullptr);
            // Validation failures carry the general code -1 at the top level, unlike the specific
            // codes of the user check.
            EXPECT_EQ(error->getint64(KELError::errorCode), -1);
            EXPECT_NE(logs().find(c.error), std::string::npos);
        } else {
            // Read from the request, not the response: validation writes the completed name into
            // the message it was given.
            EXPECT_EQ(request->getstring(ClientSetup::instanceName), "Instance001");
        }
        // The validation's transaction is rolled back by the caller.
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    }
}

// A missing request type is filled in according to the operation: 0 for operation 0 and 1 for
// operation 2. An empty Hubnode name and the placeholder both count as a missing host, which the
// cache reports through GetHNHostNameMissing.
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
        // The Hubnode name is static in NXCache and outlives each processor. Without this reset, a
        // name left by the previous row could satisfy the check below.
        NXCache::SetHubnodeName("");
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(static_cast<NXInstallManager::KELOperationType>(c.operation));
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetError();
        EXPECT_EQ(request->getint64(ClientSetup::requestType), c.requestType);
        EXPECT_EQ(processor.GetCache().GetHNHostNameMissing(), c.hostMissing);
        // The third row expects "hub.example" although its attribute holds only the placeholder,
        // so the placeholder itself must never end up as the name. For operation 2 the expected
        // name is the one recorded for client 2.
        EXPECT_EQ(NXCache::GetHubnodeName(), c.operation == 0 ? "hub.example"
                                                              : text("SELECT net_hostname FROM APP_Client WHERE id = 2"));
        EXPECT_FALSE(processor.GetCache().GetHubnodeGUID().empty());
    }
}

// Name and id are both input and output. A match by name, host name or id replaces them with the
// recorded client's values: "C10.EXAMPLE" with id 1 comes back as "c10" with id 10.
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
        // Working copies, since the call may overwrite both and the table is const.
        std::string name = c.name;
        unsigned long id = c.id;
        EXPECT_EQ(IsClientNameOrHostExists(name, nullptr, &id), c.found);
        // What the two variables hold after a failed lookup is not checked, so callers should not
        // read a rule for that case from this test.
        if (c.found) {
            EXPECT_EQ(id, c.foundId);
            EXPECT_EQ(name, c.foundName);
        }
    }
}

} // namespace
