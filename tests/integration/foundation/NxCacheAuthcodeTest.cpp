// Organization authcode validation of the request cache through the local
// request handler, on a real companies table with encrypted authcodes: the
// answers as a table, once per request and per client entry; no authcode in
// any log file.
#include "foundation/NxInstallMgrCache.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/ApiMessages.h"
#include "platform/workflow/XMLHandler.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::OrganizationInfo;
using nxcachetest::Entry;

constexpr const char* kAcme = "ACME-authcode-7f3a";
constexpr const char* kOff = "OFF-authcode-91c2"; // of a disabled company

// Company 1 is enabled and serves client 10, company 2 is disabled and serves client 11, and
// client 12 belongs to neither. With these rows an authcode can be right for the company and still
// wrong for the client.
class NxCacheAuthcodeTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_expectLogs = true;
        m_secrets.push_back(kAcme);
        m_secrets.push_back(kOff);
        exec("INSERT INTO APP_Client (id, name) VALUES (10, 'c10'), (11, 'c11'), (12, 'c12')");
        exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(kAcme) + "')");
        // The stored code matches kOff and client 11 belongs to this company, so a refusal can
        // come from enabled = 0 alone.
        exec("INSERT INTO APP_Company (id, name, authcode, enabled) VALUES (2, 'Off', '" + stored(kOff) + "', 0)");
        exec("INSERT INTO APP_CompanyClient (companyId, clientId) VALUES (1, 10), (2, 11)");
    }

    // An empty authcode leaves the organization element out altogether, which is how the table's
    // "no authcode" row gets a request with nothing to validate. The two entries let a test move
    // from index 0 to index 1 within one request.
    std::unique_ptr<ClientSetup> requestWith(const std::string& authcode)
    {
        auto request = nxcachetest::request("", {Entry{.name = "c10"}, Entry{.name = "c11"}});
        if (!authcode.empty())
            request->getObjectAccessor<OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(OrganizationInfo::authcode, authcode);
        return request;
    }
};

TEST_F(NxCacheAuthcodeTest, AnswersAsATable)
{
    struct Case {
        const char* what;
        std::string authcode;
        bool handlerFails;
        unsigned long clientId;
        // valid and invalid are not opposites: without an authcode both are false. validForClient
        // also needs the client to belong to the company, so client id 0 and client 11 fail it
        // although kAcme itself is valid.
        bool valid, invalid, validForClient;
    } cases[] = {
        {"valid for the domain and the client", kAcme, false, 10, true, false, true},
        {"valid for the domain, not this client", kAcme, false, 11, true, false, false},
        {"valid for the domain, no client", kAcme, false, 0, true, false, false},
        {"invalid", "no-such-code", false, 10, false, true, false},
        {"company disabled", kOff, false, 11, false, true, false},
        {"handler failure", kAcme, true, 10, false, true, false},
        {"no authcode", "", false, 10, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = requestWith(c.authcode);
        NXCache cache;
        cache.SetClientSetup(request.get());
        cache.SetClientId(static_cast<int>(c.clientId));
        // The failing row uses a good authcode, so nothing but the failed call can make it
        // invalid.
        if (c.handlerFails)
            NxFaultInjection::arm(NXWF_OP_HANDLE_XML_REQ, 1);
        EXPECT_EQ(cache.IsValidAuthcodeSet(), c.valid);
        // Disarmed before the next question: the handler would now accept kAcme, so "invalid"
        // below shows that the failed answer was kept and not asked for again.
        NxFaultInjection::disarmAll();
        EXPECT_EQ(cache.IsInvalidAuthcodeSet(), c.invalid);
        EXPECT_EQ(cache.GetAuthCode(), c.authcode);
        EXPECT_EQ(cache.IsValidClientAuthcodeSet(), c.validForClient);
        EXPECT_EQ(cache.IsValidAuthcodeSet(), c.valid) << "a client-level answer keeps the organization's";
    }
}

TEST_F(NxCacheAuthcodeTest, ValidatedOncePerRequestAndPerClientEntry)
{
    auto request = requestWith(kAcme);
    NXCache cache;
    cache.SetClientSetup(request.get());
    cache.SetClientId(10);
    EXPECT_TRUE(cache.IsValidClientAuthcodeSet());
    // The handler is not asked again for this entry, nor at organization level.
    NxFaultInjection::arm(NXWF_OP_HANDLE_XML_REQ, 1, 10);
    // With the fault armed another handler call would fail, and a failure counts as invalid. A
    // true answer here can therefore only be the kept one.
    EXPECT_TRUE(cache.IsValidClientAuthcodeSet());
    EXPECT_TRUE(cache.IsValidAuthcodeSet());
    NxFaultInjection::disarmAll();

    // The next entry is another client: its answer is its own.
    cache.ClearClientSettings();
    cache.SetClientIndex(1);
    cache.SetClientId(11);
    // The organization's answer outlives ClearClientSettings, the client's does not: client 11 is
    // not in company 1 and must not inherit the true answer given for client 10.
    EXPECT_TRUE(cache.IsValidAuthcodeSet());
    EXPECT_FALSE(cache.IsValidClientAuthcodeSet());
    cache.ClearClientSettings();
    cache.SetClientId(10);
    // The refusal of client 11 is dropped by the reset in the same way, so client 10 is judged by
    // its own id again.
    EXPECT_TRUE(cache.IsValidClientAuthcodeSet());

    // An invalid authcode: the client level is not asked.
    auto invalid = requestWith("no-such-code");
    NXCache other;
    other.SetClientSetup(invalid.get());
    other.SetClientId(10);
    EXPECT_TRUE(other.IsInvalidAuthcodeSet());
    NxFaultInjection::arm(NXWF_OP_HANDLE_XML_REQ, 1, 10);
    EXPECT_FALSE(other.IsValidClientAuthcodeSet());
    EXPECT_TRUE(other.IsInvalidAuthcodeSet());
    NxFaultInjection::disarmAll();
}

TEST_F(NxCacheAuthcodeTest, CandidateClientsAreTestedOneByOne)
{
    auto request = requestWith(kAcme);
    NXCache cache;
    cache.SetClientSetup(request.get());
    // Client 5 is not linked to company 1, so just the organization level is valid until a
    // candidate matches.
    cache.SetClientId(5);
    EXPECT_TRUE(cache.IsValidAuthcodeSet());
    EXPECT_FALSE(cache.TestClientAuthCodeStatus(11));
    // A refused candidate must leave the cache's client id alone; an accepted one replaces it. The
    // id therefore goes 5, 5 after trying 11, 10 after trying 10, and stays 10 after trying 12.
    EXPECT_EQ(cache.GetClientId(), 5u);
    EXPECT_TRUE(cache.IsValidAuthcodeSet());
    EXPECT_TRUE(cache.TestClientAuthCodeStatus(10));
    EXPECT_EQ(cache.GetClientId(), 10u);
    EXPECT_TRUE(cache.IsValidClientAuthcodeSet());
    // A further candidate is tested for itself, not taken from the answer for 10.
    EXPECT_FALSE(cache.TestClientAuthCodeStatus(12));
    EXPECT_EQ(cache.GetClientId(), 10u);
    EXPECT_TRUE(cache.IsValidClientAuthcodeSet());
}

TEST_F(NxCacheAuthcodeTest, HandlerRejectsWhatItDoesNotServe)
{
    m_expectLogs = false; // the handler itself does not log
    XMLHandler handler;
    std::string error, extra;
    // The handler's codes for a request type it does not serve and for a
    // text it cannot read.
    constexpr int kUnsupportedRequest = 1;
    constexpr int kUnreadableRequest = 2;
    std::string xml = "<Api_ValidateCompanyAuthCodeReq authcode=\"x\"/>";
    // The text is well formed, so the code comes from the request type 12345 and not from the
    // parsing.
    EXPECT_EQ(handler.handleXMLReq(1, 12345, xml, error, extra, 0), kUnsupportedRequest);
    EXPECT_FALSE(error.empty());
    xml = "<Api_ValidateCompanyAuthCodeReq authcode=";
    EXPECT_EQ(handler.handleXMLReq(1, Api::ValidateCompanyAuthCodeReq::classId, xml, error, extra, 0),
              kUnreadableRequest);
    // A database error comes back as its own code, so a caller can tell it from the handler's 1
    // and 2.
    NxFaultInjection::arm(NXDB_OP_QUERY, NXDB_E_TRAN_UNUSABLE);
    xml = std::string("<Api_ValidateCompanyAuthCodeReq authcode=\"") + kAcme + "\"/>";
    EXPECT_EQ(handler.handleXMLReq(1, Api::ValidateCompanyAuthCodeReq::classId, xml, error, extra, 0),
              NXDB_E_TRAN_UNUSABLE);
    // The request text held the authcode, so the error message must not quote that text.
    EXPECT_EQ(error.find(kAcme), std::string::npos);
    NxFaultInjection::disarmAll();
}

} // namespace
