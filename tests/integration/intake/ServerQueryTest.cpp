// Server queries, the generic request skeleton and the install permission on
// a real domain database.
#include <fstream>

#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NxEntities::ClientEntity;
using NXInstallManager::KelServerQueryRequest;
using NXInstallManager::KelServerQueryResponse;

// Outcome of one query: the result code and the response it owns. The accessors accept a missing
// response or error element and return marker values, so a bad answer shows up as a failed
// comparison instead of a null dereference.
struct Answer {
    int result = -1;
    std::unique_ptr<CNMessageBase> response;

    // Returns -999 when there is no response or no error element. The tests expect 0 or -1, so a
    // missing element can't pass for either. A check for 0 therefore also demands that a
    // successful answer carries an error element.
    std::int64_t errorCode() const
    {
        const CNMessageBase* error = response ? response->getObjectAccessor(KelServerQueryResponse::error) : nullptr;
        return error ? error->getint64(NXInstallManager::KELError::errorCode) : -999;
    }
    std::string errorText() const
    {
        const CNMessageBase* error = response ? response->getObjectAccessor(KelServerQueryResponse::error) : nullptr;
        return error ? error->getstring(NXInstallManager::KELError::errorString) : "<none>";
    }
    // Gives -1 both without a response and for a field that is not set. A test that expects -1
    // accepts an unset field as well as a stored -1.
    std::int64_t number(CNFieldKey key) const
    {
        return response && response->isSet(key) ? response->getint64(key) : -1;
    }
    std::string text(CNFieldKey key) const { return response ? response->getstring(key) : "<none>"; }
};

// Fixture for the tests below: it adds a configuration file, a set of client rows and helpers that
// build a request, send it and read the database back. The tests change these rows freely and
// count on the ids, names and hosts given in SetUp, so a change there must be checked against the
// expected values.
class ServerQueryTest : public NXSecurityTest {
protected:
    // The base SetUp has to run first, because the directories used here and the database behind
    // exec() come from it. The configuration is loaded before the rows are added.
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        const std::string config = m_dir + "/query.conf";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before LoadConfiguration reads it; a named stream would still be open at
        // that point. Tests later expect /opt/product and hub.example from this text.
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\nsInstallDirectory=/opt/product"
                              << "\n[Hubnode]\nsHostName=hub.example\nsClientName=hub\nnOrbisId=2\n";
        std::string error;
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on a
        // half-loaded configuration; the text in error is printed with the failure.
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        // One row per case of OperatingSystemFamilies, linked to the clients below by id: 43
        // belongs to alpha, 40 to mainframe, 41 to ia64, 42 to sun and 44 to plain.
        exec("INSERT INTO kelOperatingSystem (id, osType, osSubType, platformType, osVersion) VALUES "
             "(40, 'Unix', 'Linux', 'S390', 'Any'), (41, 'Unix', 'Linux', 'IA64', 'Any'), "
             "(42, 'Unix', 'Solaris', 'Sparc', '10'), (43, 'Windows', 'Server', 'X64', '6.1'), "
             "(44, 'Other', '', '', '')");
        // Must be set before the first addClient call, which copies m_password into the row it
        // inserts.
        m_password = stored("client-secret");
        // The host name is stored in mixed case on purpose: ClientNamesByHostName asks for
        // "alpha.example" and must still find this client. Release 15 is the value that the
        // install history questions compare with.
        addClient(30, "alpha", "Alpha.Example", 43, 15);
        addClient(31, "mainframe", "mf.example", 40, 16);
        addClient(32, "ia64", "ia.example", 41, 16);
        addClient(33, "sun", "sun.example", 42, 16);
        addClient(34, "plain", "plain.example", 44, 0);
        // Operating system 2 is not among the rows inserted above, so it has to exist in the base
        // database. addClient writes no deleted column, which is why the mark is set by a separate
        // update.
        addClient(35, "gone", "gone.example", 2, 16);
        exec("UPDATE APP_Client SET deleted = 1 WHERE id = 35");
    }

    // Armed faults are not tied to the fixture object. A test that stops at a failed ASSERT, or
    // that arms a fault in its last step as InstallHistoryVersionModeAndLocation does, would
    // otherwise leave it armed for whatever runs next.
    void TearDown() override
    {
        NxFaultInjection::disarmAll();
        NXSecurityTest::TearDown();
    }

    // Values are joined into the SQL without escaping, so name and host must not contain a quote.
    // Ports 9400 and 9402 and the host 'old-hub' differ from the defaults and from the configured
    // hub.example; the generic request test uses that to tell whether a value came from the row or
    // from elsewhere.
    void addClient(int id, const std::string& name, const std::string& host, int osId, int releaseId)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId, releaseId, client_password, "
             "nxdPort, evmgrcPort, GUID, hnHostName) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + host + "', " + std::to_string(osId) + ", " +
             std::to_string(releaseId) + ", '" + m_password + "', 9400, 9402, 'guid-" + name + "', 'old-hub')");
    }

    // Builds a request whose client element is present even when the name is empty. An empty
    // hostName leaves the field unset instead of storing an empty string. The default origin is
    // Internal, so a test about admission has to pass its origin explicitly.
    static std::unique_ptr<KelServerQueryRequest> query(int type, const std::string& clientName,
                                                        const std::string& hostName = "",
                                                        CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        auto request = std::make_unique<KelServerQueryRequest>();
        request->setOrigin(origin);
        request->setint64(KelServerQueryRequest::queryType, type);
        // The second argument asks for the element to be created if it is missing; a new request
        // has none.
        auto* client = request->getObjectAccessor<ClientEntity>(KelServerQueryRequest::client, true);
        client->setstring(ClientEntity::clientName, clientName);
        if (!hostName.empty())
            client->setstring(ClientEntity::hostName, hostName);
        return request;
    }

    // Runs the query and takes ownership of the response through the unique_ptr, so callers free
    // nothing. The raw pointer starts as null and stays null if the entry point creates no
    // response; the accessors of Answer handle that case.
    static Answer ask(KelServerQueryRequest& request)
    {
        Answer answer;
        CNMessageBase* response = nullptr;
        answer.result = ProcessServerQueryRequestOnHN(&request, &response);
        answer.response.reset(response);
        return answer;
    }

    // Reads the database itself, so a test sees what was written and not what the answer claims. A
    // missing row and an empty value both give "".
    std::string clientText(int id, const std::string& column)
    {
        auto found = rows("SELECT " + column + " FROM APP_Client WHERE id = " + std::to_string(id));
        return found.empty() || found[0].empty() ? "" : found[0][0];
    }

    // Stored form of the one password that the fixture's clients share. Tests present it as the
    // client's credential and also search answers for it.
    std::string m_password;
};

TEST_F(ServerQueryTest, RequestsThatCannotBeProcessed)
{
    // No client element: the answer says so.
    KelServerQueryRequest noClient;
    // The request is built by hand because query() would add a client element. The type itself is
    // a known one, so the missing element is the sole reason for the refusal.
    noClient.setint64(KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_HN_VERSION);
    Answer answer = ask(noClient);
    EXPECT_EQ(answer.result, NX_QUERY_NOT_PROCESSED);
    EXPECT_EQ(answer.errorCode(), -1);
    EXPECT_EQ(answer.errorText(), "The server query names no client.");
    // Not a server query at all: nothing is created for the caller.
    NXInstallManager::ClientSetup other;
    // Starts as null so that the check below shows the entry point left it alone. ask() is not
    // used because it takes a KelServerQueryRequest.
    CNMessageBase* response = nullptr;
    EXPECT_EQ(ProcessServerQueryRequestOnHN(&other, &response), NX_QUERY_NOT_PROCESSED);
    EXPECT_EQ(response, nullptr);
    // An unknown query type: an answer whose error names the type.
    for (int type : {14, 12, 99}) {
        // alpha is a recorded client, so the query type is what makes these requests fail.
        auto request = query(type, "alpha");
        answer = ask(*request);
        EXPECT_EQ(answer.result, NX_QUERY_NOT_PROCESSED) << type;
        EXPECT_EQ(answer.errorCode(), -1);
        EXPECT_EQ(answer.errorText(), "Server query type " + std::to_string(type) + " is not known.");
    }
}

TEST_F(ServerQueryTest, OperatingSystemFamilies)
{
    // Traced through SetUp: alpha points to row 43 (Windows, X64, 6.1) and must come back as
    // OS_WINDOWS_2008_HIGHER. mainframe (S390, row 40) and ia64 (IA64, row 41) must share
    // OS_LINUX_IA64. hubnode is not added by this fixture; it is client 2 of the base database.
    const struct {
        const char* client;
        int result;
        std::int64_t osType;
    } cases[] = {
        {"alpha", NX_QUERY_ANSWERED, NXInstallManager::OS_WINDOWS_2008_HIGHER},
        {"mainframe", NX_QUERY_ANSWERED, NXInstallManager::OS_LINUX_IA64},
        {"ia64", NX_QUERY_ANSWERED, NXInstallManager::OS_LINUX_IA64},
        {"sun", NX_QUERY_ANSWERED, NXInstallManager::OS_SOLARIS},
        {"plain", NX_QUERY_ANSWERED, NXInstallManager::OS_OTHER},
        {"hubnode", NX_QUERY_ANSWERED, NXInstallManager::OS_LINUX},
        // An unknown client is asked about as client 0, which is no client.
        {"nobody", NX_QUERY_FAILED, -1},
    };
    for (const auto& c : cases) {
        // The checks in the loop are shared by the rows of the table, so the trace is what names
        // the failing case.
        SCOPED_TRACE(c.client);
        auto request = query(NXInstallManager::QUERY_GET_OS_INFO, c.client);
        Answer answer = ask(*request);
        EXPECT_EQ(answer.result, c.result);
        // For "nobody" the expected -1 is what number() returns for a field that is not set.
        EXPECT_EQ(answer.number(KelServerQueryResponse::osType), c.osType);
        EXPECT_EQ(answer.errorCode(), c.result == NX_QUERY_ANSWERED ? 0 : -1);
    }
}

// An uninstalled client keeps its row: the operating-system query tells a
// requester admitted for it (an operator, or one with the client's
// credential) that it is uninstalled, and anyone else its operating system
// as of any recorded client.
TEST_F(ServerQueryTest, AnUninstalledClientIsSaidSoToWhoIsAdmittedForIt)
{
    bstring password;
    password = m_password;
    // The rows separate the two ways of being admitted. The operator gets in by the LocalPeer
    // origin without presenting anything; the two remote rows differ in the credential alone, so
    // the difference in their answers must come from it.
    const struct {
        const char* requester;
        CNMessageOrigin origin;
        bool credential;
        bool toldUninstalled;
    } cases[] = {
        {"an operator", CNMessageOrigin::LocalPeer, false, true},
        {"the client with its credential", CNMessageOrigin::RemotePeer, true, true},
        {"a remote peer without it", CNMessageOrigin::RemotePeer, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requester);
        auto request = query(NXInstallManager::QUERY_GET_OS_INFO, "gone", "", c.origin);
        // The field is left unset in the other cases, so they present no credential at all, which
        // is not the same as a wrong one.
        if (c.credential)
            request->setpstringobject(KelServerQueryRequest::clientPassword, password);
        const Answer answer = ask(*request);
        // The requester that is not admitted gets the ordinary successful answer, not a refusal.
        // Being told that the client is uninstalled is the failing result, with the operating
        // system left out.
        EXPECT_EQ(answer.result, c.toldUninstalled ? NX_QUERY_FAILED : NX_QUERY_ANSWERED);
        if (c.toldUninstalled) {
            EXPECT_EQ(answer.errorText(), "Client gone is uninstalled on this Hubnode: install it again before it is "
                                          "read, changed or uninstalled.");
            EXPECT_EQ(answer.number(KelServerQueryResponse::osType), -1);
        } else {
            EXPECT_EQ(answer.errorCode(), 0);
        }
    }
}

TEST_F(ServerQueryTest, JobQuestions)
{
    // The single job in the table: client 30 is alpha, with application type 33 and state 1.
    exec("INSERT INTO JM_Job (jobId, jobType, state, clientId, appTypeId) VALUES (500, 3, 1, 30, 33)");
    // An application type of 0 finds the job although its type is 33, so 0 does not restrict the
    // search, while 29 does and finds nothing. Having no job is a successful answer with status
    // -1. That holds for the deleted client too, which the operating-system query would report as
    // a failure to an admitted requester.
    const struct {
        const char* name;
        int type;
        const char* client;
        std::int64_t appType;
        std::int64_t status;
    } cases[] = {
        {"running, status", NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS, "alpha", 0, 1},
        {"running, job check", NXInstallManager::QUERY_IS_JOB_RUNNING_FOR_CLIENT, "alpha", 0, 1},
        {"other application type", NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS, "alpha", 29, -1},
        {"no job", NXInstallManager::QUERY_IS_JOB_RUNNING_FOR_CLIENT, "sun", 0, -1},
        {"deleted client", NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS, "gone", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = query(c.type, c.client);
        request->setint64(KelServerQueryRequest::appType, c.appType);
        Answer answer = ask(*request);
        EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
        EXPECT_EQ(answer.errorCode(), 0);
        EXPECT_EQ(answer.number(KelServerQueryResponse::status), c.status);
    }
}

TEST_F(ServerQueryTest, InstallHistoryVersionModeAndLocation)
{
    // Fresh install: by the asked name, else by the client element's client.
    const struct {
        const char* asked;
        std::int64_t release;
        std::int64_t status;
        std::int64_t value;
    } fresh[] = {
        {"alpha", 16, 2, 15},
        {"alpha", 14, -1, 15},
        {"plain", 16, -1, 0},
        {"nobody", 16, 2, 15},
    };
    for (const auto& f : fresh) {
        SCOPED_TRACE(f.asked);
        auto request = query(NXInstallManager::QUERY_IS_CLIENT_FRESHLY_INSTALLED, "alpha");
        // This is the request's own clientName field, separate from the name inside the client
        // element that query() fills.
        request->setstring(KelServerQueryRequest::clientName, f.asked);
        request->setint64(KelServerQueryRequest::releaseId, f.release);
        Answer answer = ask(*request);
        EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
        EXPECT_EQ(answer.number(KelServerQueryResponse::status), f.status);
        EXPECT_EQ(answer.number(KelServerQueryResponse::installHistoryValue), f.value);
    }

    // Questions about the Hubnode need no client name.
    auto version = query(NXInstallManager::QUERY_GET_HN_VERSION, "");
    Answer answer = ask(*version);
    EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
    EXPECT_EQ(answer.text(KelServerQueryResponse::hubnodeVersion), "11");

    auto mode = query(NXInstallManager::QUERY_GET_HN_CUSTOMER_DB_MODE, "");
    // The parameter has not been set yet, which gives -1 without a stored mode. The same request
    // is sent again after each setParam and its answer changes, so the parameter has to be read
    // anew for every query.
    EXPECT_EQ(ask(*mode).number(KelServerQueryResponse::status), -1);
    setParam(NX_GP_CUSTOMER_DB_MODE, "1");
    answer = ask(*mode);
    EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
    EXPECT_EQ(answer.number(KelServerQueryResponse::status), 8);
    // A value that can't be read as a number is a failed query, unlike a missing one, and must not
    // be mistaken for a mode.
    setParam(NX_GP_CUSTOMER_DB_MODE, "not a number");
    answer = ask(*mode);
    EXPECT_EQ(answer.result, NX_QUERY_FAILED);
    EXPECT_EQ(answer.errorCode(), -1);

    // With no directory in the Hubnode's row the answer is the sInstallDirectory of the
    // configuration, /opt/product. Once installDirHubnode of client 2 is filled, that value takes
    // precedence.
    auto location = query(NXInstallManager::QUERY_GET_HN_INSTALL_LOCATION, "");
    answer = ask(*location);
    EXPECT_EQ(answer.text(KelServerQueryResponse::installLocation), "/opt/product");
    exec("UPDATE APP_Client SET installDirHubnode = '/srv/hub' WHERE id = 2");
    EXPECT_EQ(ask(*location).text(KelServerQueryResponse::installLocation), "/srv/hub");

    // A failed read answers the failure with what was written.
    NxFaultInjection::arm(NXIM_OP_HN_RELEASE_VERSION, 1000);
    answer = ask(*version);
    EXPECT_EQ(answer.result, NX_QUERY_FAILED);
    EXPECT_EQ(answer.text(KelServerQueryResponse::hubnodeVersion), "");
}

TEST_F(ServerQueryTest, ClientNamesByHostName)
{
    // The host name to look for goes into the hubnodeInfo element. The client element made by
    // query() has an empty name and plays no part in finding alpha.
    auto request = query(NXInstallManager::QUERY_GET_CLIENT_NAMES, "");
    request->getObjectAccessor<ClientEntity>(KelServerQueryRequest::hubnodeInfo, true)
        ->setstring(ClientEntity::hostName, "alpha.example");
    Answer answer = ask(*request);
    EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
    EXPECT_EQ(answer.text(KelServerQueryResponse::clientName), "alpha");
    // The row holds "Alpha.Example", so the lookup ignores case, and the answer carries the
    // lower-case spelling of the question instead of the stored one.
    EXPECT_EQ(answer.text(KelServerQueryResponse::hostName), "alpha.example");
    // Names only: no stored secret of the client in the answer.
    std::string text;
    // The whole answer is searched in serialized form, so a secret would be noticed in whichever
    // field it had been put. ASSERT is needed here: after a failed serialization the text could be
    // empty and the searches below would pass without meaning.
    ASSERT_EQ(answer.response->serialize(text), CN_CODEC_OK);
    EXPECT_EQ(text.find(m_password), std::string::npos);
    EXPECT_EQ(text.find("guid-alpha"), std::string::npos);

    request->getObjectAccessor<ClientEntity>(KelServerQueryRequest::hubnodeInfo, true)
        ->setstring(ClientEntity::hostName, "unknown.example");
    answer = ask(*request);
    EXPECT_EQ(answer.result, NX_QUERY_FAILED);
    EXPECT_EQ(answer.text(KelServerQueryResponse::clientName), "");
}

TEST_F(ServerQueryTest, RenamesNeedTheClientsCredentialOrAUserWithTheRightFromARemotePeer)
{
    const int owner = createUser("owner", "owner-pw");
    // The right is granted on client 30, alpha, which is the client being renamed. stranger is a
    // real account with a valid password but no grant, so its refusal is about the right and not
    // about the login.
    grant(owner, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 30);
    const int stranger = createUser("stranger", "stranger-pw");
    (void)stranger;
    enum class Present { Nothing, ClientPassword, WrongPassword, Owner, Stranger };
    // The rows run in order on the same client and depend on each other. The three refusals come
    // first, while the host is still "Alpha.Example"; every later row expects the name that its
    // own rename has written.
    const struct {
        const char* name;
        CNMessageOrigin origin;
        Present present;
        int result;
        const char* host; // afterwards
    } cases[] = {
        {"remote, nothing", CNMessageOrigin::RemotePeer, Present::Nothing, NX_QUERY_FAILED, "Alpha.Example"},
        {"remote, wrong password", CNMessageOrigin::RemotePeer, Present::WrongPassword, NX_QUERY_FAILED,
         "Alpha.Example"},
        {"remote, user without right", CNMessageOrigin::RemotePeer, Present::Stranger, NX_QUERY_FAILED,
         "Alpha.Example"},
        {"remote, client password", CNMessageOrigin::RemotePeer, Present::ClientPassword, NX_QUERY_ANSWERED,
         "new1.example"},
        {"remote, user with right", CNMessageOrigin::RemotePeer, Present::Owner, NX_QUERY_ANSWERED, "new2.example"},
        {"local peer", CNMessageOrigin::LocalPeer, Present::Nothing, NX_QUERY_ANSWERED, "new3.example"},
    };
    // Counts successful renames and so picks the next new name. The refused rows all offer
    // new1.example, the client password then succeeds with it, the owner moves on to new2.example
    // and the local peer to new3.example.
    int renamed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string newHost = "new" + std::to_string(renamed + 1) + ".example";
        auto request = query(NXInstallManager::QUERY_RENAME_CLIENT, "alpha", newHost, c.origin);
        request->setint64(KelServerQueryRequest::setHostName, 1);
        if (c.present == Present::ClientPassword || c.present == Present::WrongPassword) {
            bstring password;
            // The wrong password is also given in stored form, so it differs from the right one in
            // content and not in format.
            password = c.present == Present::ClientPassword ? m_password : stored("not-the-client");
            request->setpstringobject(KelServerQueryRequest::clientPassword, password);
        }
        if (c.present == Present::Owner || c.present == Present::Stranger) {
            // A user's login is nested: the request holds a ClientAuthentication element, which in
            // turn holds the account with name and password. Both levels are created here.
            auto* login = request->getObjectAccessor<NXInstallManager::ClientAuthentication>(
                KelServerQueryRequest::clientAuthentication, true);
            auto* account = login->getObjectAccessor<Common::UserPassword>(
                NXInstallManager::ClientAuthentication::userAccount, true);
            const bool isOwner = c.present == Present::Owner;
            account->setstring(Common::UserPassword::userName, isOwner ? "owner" : "stranger");
            bstring password;
            password = stored(isOwner ? "owner-pw" : "stranger-pw");
            account->setpstringobject(Common::UserPassword::password, password);
        }
        Answer answer = ask(*request);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.errorCode(), c.result == NX_QUERY_ANSWERED ? 0 : -1);
        if (c.result == NX_QUERY_ANSWERED)
            ++renamed;
        // Checked after refusals too, so a rename that reports failure but has already written the
        // row is caught.
        EXPECT_EQ(clientText(30, "net_hostname"), c.host);
    }
}

TEST_F(ServerQueryTest, RenameRefusalsAndTheShortName)
{
    // The enabled column is left to its default; the later count of 1 for client 32 relies on that
    // default being 1. The row of client 32 shares library 7 with client 33 and serves as the
    // control: disabling must go by client, not by library.
    exec("INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (7, 33), (8, 33), (7, 32)");
    // The short name of the client found by its host name; its library
    // associations are disabled.
    auto shortName = query(NXInstallManager::QUERY_RENAME_CLIENT, "sunny", "SUN.example");
    shortName->setint64(KelServerQueryRequest::setShortName, 1);
    Answer answer = ask(*shortName);
    EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
    EXPECT_EQ(clientText(33, "name"), "sunny");
    EXPECT_EQ(scalar("SELECT count(*) FROM MM_LibraryMediaAgent WHERE clientId = 33 AND enabled = 1"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM MM_LibraryMediaAgent WHERE clientId = 32 AND enabled = 1"), 1);

    // setHost selects which of the two flags is set, and with it which of client and host is the
    // key and which is the new value. In "library step fails", for example, ia.example finds
    // client 32 and ia64b would be its new name.
    const struct {
        const char* name;
        std::string client;
        std::string host;
        bool setHost;
        const char* fault;
    } refused[] = {
        {"unknown client, host name", "nobody", "x.example", true, nullptr},
        {"unknown host, short name", "x", "nowhere.example", false, nullptr},
        {"the Hubnode's host name", "hubnode", "elsewhere.example", true, nullptr},
        {"the Hubnode's short name", "renamed-hub", "localhost", false, nullptr},
        {"update fails", "ia64", "ia2.example", true, NXAM_OP_CLIENT_UPDATE},
        {"library step fails", "ia64b", "ia.example", false, NXIM_OP_DISABLE_MA_LIBRARIES},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        auto request = query(NXInstallManager::QUERY_RENAME_CLIENT, r.client, r.host);
        request->setint64(r.setHost ? KelServerQueryRequest::setHostName : KelServerQueryRequest::setShortName, 1);
        if (r.fault)
            NxFaultInjection::arm(r.fault, 1000);
        answer = ask(*request);
        // Disarmed straight after the query, so that neither the next row nor the database reads
        // after the loop run into the fault.
        NxFaultInjection::disarmAll();
        EXPECT_EQ(answer.result, NX_QUERY_FAILED);
        EXPECT_EQ(answer.errorCode(), -1);
    }
    // Client 2 is the Hubnode; two rows above tried to change its host name and its short name.
    // Client 32 is the one whose update was made to fail.
    EXPECT_EQ(clientText(2, "name"), "hubnode");
    EXPECT_EQ(clientText(2, "net_hostname"), "localhost");
    EXPECT_EQ(clientText(32, "net_hostname"), "ia.example");

    // Neither flag: nothing changes, and the answer follows the lookup.
    auto neither = query(NXInstallManager::QUERY_RENAME_CLIENT, "alpha", "x.example");
    EXPECT_EQ(ask(*neither).result, NX_QUERY_ANSWERED);
    auto unknown = query(NXInstallManager::QUERY_RENAME_CLIENT, "nobody", "x.example");
    EXPECT_EQ(ask(*unknown).result, NX_QUERY_FAILED);
}

TEST_F(ServerQueryTest, RenameRefusesANameAnotherClientHasAndABrokenName)
{
    // Gives client 33 an enabled association, so that a short-name rename which is refused too
    // late, after its library step, would be visible as a count of 0.
    exec("INSERT INTO MM_LibraryMediaAgent (libraryId, clientId) VALUES (7, 33)");
    // Reads every client, not just the one being renamed, so a write to the wrong row is caught as
    // well. The ORDER BY makes two snapshots comparable.
    const auto names = [this] { return rows("SELECT id, name, net_hostname FROM APP_Client ORDER BY id"); };
    const auto before = names();
    // The rows fall into three groups: names that another client holds (compared without regard to
    // case, and counting deleted clients), names that are not acceptable text, and a failed lookup
    // of the other clients. The last must refuse too, since a clash can't be ruled out. In UTF-8,
    // C2 85 is the control character U+0085, C0 AF an overlong form of "/", and ED B0 80 the lone
    // surrogate U+DC00.
    const struct {
        const char* what;
        std::string client, host;
        bool setHost;
        const char* fault;
        // Fragments that must each occur in the error text. An empty list leaves the wording
        // unchecked, as for the injected read failure.
        std::vector<std::string> says; // in the answer's error text
    } refused[] = {
        {"host name of another client, case differs",
         "alpha",
         "MF.example",
         true,
         nullptr,
         {"client alpha", "MF.example", "client mainframe already has that host name"}},
        {"host name of the Hubnode", "alpha", "LocalHost", true, nullptr, {"client hubnode already has"}},
        {"host name of a client marked deleted", "alpha", "gone.example", true, nullptr, {"client gone already has"}},
        {"client name of another client, case differs",
         "IA64",
         "sun.example",
         false,
         nullptr,
         {"host sun.example", "renamed to IA64", "client ia64 on host ia.example already has that name"}},
        {"client name of the Hubnode", "HubNode", "sun.example", false, nullptr, {"client hubnode on host localhost"}},
        {"host name with a line feed", "alpha", "alpha.example\nforged", true, nullptr, {"The hostName given"}},
        {"host name with a C1 control", "alpha", "alpha\xc2\x85.example", true, nullptr, {"The hostName given"}},
        {"empty host name", "alpha", "", true, nullptr, {"The hostName given"}},
        {"client name with DEL", "sun\x7f", "sun.example", false, nullptr, {"The clientName given"}},
        {"client name with an overlong form", "su\xc0\xafn", "sun.example", false, nullptr, {"The clientName given"}},
        {"client name with a surrogate", "sun\xed\xb0\x80", "sun.example", false, nullptr, {"The clientName given"}},
        {"the other clients cannot be read", "alpha", "free.example", true, NXIM_OP_OTHER_CLIENT_BY_NAME, {}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        auto request = query(NXInstallManager::QUERY_RENAME_CLIENT, r.client, r.host);
        request->setint64(r.setHost ? KelServerQueryRequest::setHostName : KelServerQueryRequest::setShortName, 1);
        if (r.fault)
            NxFaultInjection::arm(r.fault, 1000);
        const Answer answer = ask(*request);
        NxFaultInjection::disarmAll();
        EXPECT_EQ(answer.result, NX_QUERY_FAILED);
        EXPECT_EQ(answer.errorCode(), -1);
        const auto* error = answer.response->getObjectAccessor(KelServerQueryResponse::error);
        ASSERT_NE(error, nullptr);
        const std::string text = error->getstring(NXInstallManager::KELError::errorString);
        for (const std::string& part : r.says)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        // Nothing is written: no name, and no library step of a short-name
        // rename.
        EXPECT_EQ(names(), before);
        EXPECT_EQ(scalar("SELECT count(*) FROM MM_LibraryMediaAgent WHERE clientId = 33 AND enabled = 1"), 1);
    }

    // A remote peer that is not admitted for the client does not learn which
    // client holds the name.
    auto stranger = query(NXInstallManager::QUERY_RENAME_CLIENT, "alpha", "mf.example", CNMessageOrigin::RemotePeer);
    stranger->setint64(KelServerQueryRequest::setHostName, 1);
    Answer answer = ask(*stranger);
    EXPECT_EQ(answer.result, NX_QUERY_FAILED);
    EXPECT_EQ(answer.errorText(),
              "Client alpha is renamed only by the client itself (its credential) or by a user with the right on it.");
    EXPECT_EQ(names(), before);

    // A client's own name, in any case, is no clash.
    auto ownHost = query(NXInstallManager::QUERY_RENAME_CLIENT, "alpha", "ALPHA.EXAMPLE");
    ownHost->setint64(KelServerQueryRequest::setHostName, 1);
    answer = ask(*ownHost);
    EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
    EXPECT_EQ(clientText(30, "net_hostname"), "ALPHA.EXAMPLE");
    auto ownName = query(NXInstallManager::QUERY_RENAME_CLIENT, "sun", "sun.example");
    ownName->setint64(KelServerQueryRequest::setShortName, 1);
    answer = ask(*ownName);
    EXPECT_EQ(answer.result, NX_QUERY_ANSWERED);
    EXPECT_EQ(clientText(33, "name"), "sun");
    // A multibyte UTF-8 name is a name like any other.
    auto multibyte = query(NXInstallManager::QUERY_RENAME_CLIENT, "s\xc3\xbcn", "sun.example");
    multibyte->setint64(KelServerQueryRequest::setShortName, 1);
    EXPECT_EQ(ask(*multibyte).result, NX_QUERY_ANSWERED);
    EXPECT_EQ(clientText(33, "name"), "s\xc3\xbcn");
}

TEST_F(ServerQueryTest, GenericRequestForAKnownAndAnUnknownClient)
{
    // A known client by id: names, GUID, password and ports from its record.
    ClientEntity known;
    // Nothing but the id is given. The entity serves as input and output: the call fills in the
    // names and the GUID, which are read from the same object below.
    known.setint64(ClientEntity::clientId, 30);
    NXInstallManager::ClientSetup request;
    ASSERT_TRUE(CreateGenericClientSetupObject(&known, &request));
    EXPECT_EQ(known.getstring(ClientEntity::clientName), "alpha");
    EXPECT_EQ(known.getstring(ClientEntity::hostName), "Alpha.Example");
    EXPECT_EQ(known.getstring(ClientEntity::GUID), "guid-alpha");
    const CNMessageList* clients = request.getlistobject(NXInstallManager::ClientSetup::clients);
    ASSERT_TRUE(clients);
    // Must hold before the first list element is read a few lines further down.
    ASSERT_EQ(clients->size(), 1u);
    const CNMessageBase* client = (*clients)[0]
                                      .getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo)
                                      ->getObjectAccessor(App::ClientInfo::client);
    EXPECT_EQ(client->getstring(App::Client::password), m_password);
    // These are the ports of the row that addClient wrote, not the defaults 8400 and 8402 that the
    // unknown client gets below.
    EXPECT_EQ(client->getint64(App::Client::nxdPort), 9400);
    EXPECT_EQ(client->getint64(App::Client::evmgrcPort), 9402);
    EXPECT_EQ(client->getObjectAccessor(App::Client::clientEntity)->getstring(ClientEntity::clientName), "alpha");
    const CNMessageBase* hubnode = request.getObjectAccessor(NXInstallManager::ClientSetup::hubnodeInfo)
                                       ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
    // The host name comes from the client's own row ('old-hub'), although the configuration names
    // hub.example. The Hubnode's client name, "hub", matches the configuration. For a client
    // without a row the host name comes from the configuration as well.
    EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "old-hub");
    EXPECT_EQ(hubnode->getstring(ClientEntity::clientName), "hub");
    EXPECT_EQ(request.getint64(NXInstallManager::ClientSetup::remoteClient), 0);

    // Only a host name the database does not know: default ports, a new
    // password in stored form, and this server as the Hubnode.
    ClientEntity unknown;
    unknown.setstring(ClientEntity::hostName, "new.example");
    NXInstallManager::ClientSetup fresh;
    ASSERT_TRUE(CreateGenericClientSetupObject(&unknown, &fresh));
    const CNMessageBase* freshClient = (*fresh.getlistobject(NXInstallManager::ClientSetup::clients))[0]
                                           .getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo)
                                           ->getObjectAccessor(App::ClientInfo::client);
    EXPECT_EQ(freshClient->getint64(App::Client::nxdPort), 8400);
    EXPECT_EQ(freshClient->getint64(App::Client::evmgrcPort), 8402);
    const std::string password = freshClient->getstring(App::Client::password);
    // rfind with start position 0 can match at the very beginning alone, so this is a test for the
    // prefix.
    EXPECT_EQ(password.rfind("{NXPW", 0), 0u) << "stored form only";
    // The password is generated during the call and can't be known to the fixture beforehand, so
    // it is added to the inherited list of secrets by hand.
    m_secrets.push_back(password);
    EXPECT_EQ(fresh.getObjectAccessor(NXInstallManager::ClientSetup::hubnodeInfo)
                  ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient)
                  ->getstring(ClientEntity::hostName),
              "hub.example");

    // Neither id nor names: there is nothing to look up and nothing to install. The call reports
    // false and must not leave a clients list behind in the request.
    ClientEntity empty;
    NXInstallManager::ClientSetup none;
    EXPECT_FALSE(CreateGenericClientSetupObject(&empty, &none));
    EXPECT_FALSE(none.isSet(NXInstallManager::ClientSetup::clients));
}

TEST_F(ServerQueryTest, InstallPermission)
{
    const int owner = createUser("owner", "owner-pw");
    grant(owner, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 30);
    createUser("stranger", "stranger-pw");
    // Returns an authentication block as serialized text, the form in which CanUserInstallClient
    // takes it. The check inside is an EXPECT because an ASSERT can't be used in a function that
    // returns a value.
    auto authentication = [this](const std::string& user, const std::string& password) {
        NXInstallManager::ClientAuthentication block;
        auto* account =
            block.getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, user);
        bstring text;
        text = stored(password);
        account->setpstringobject(Common::UserPassword::password, text);
        std::string xml;
        EXPECT_EQ(block.serialize(xml), CN_CODEC_OK);
        return xml;
    };

    // Starts as false so that the true expected below must have been written by the call.
    bool allowed = false;
    // Authentication off: everyone may install.
    EXPECT_EQ(CanUserInstallClient("alpha", nullptr, 0, nullptr, allowed, nullptr), 0);
    EXPECT_TRUE(allowed);

    // From here on a decision is needed. The parameter must be set after the check above, which
    // covers the state without it.
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    // The result code and the decision are separate outputs. A refusal, even for a wrong password,
    // is result 0 with allowed false; a nonzero result means the question itself could not be
    // answered, as for the unknown client with NXDB_NO_ROW.
    const struct {
        const char* name;
        const char* client;
        std::string authentication;
        int result;
        bool allowed;
    } cases[] = {
        {"no authentication", "alpha", "", 0, false},
        {"unknown client, no authentication", "nobody", "", NXDB_NO_ROW, false},
        {"user with the right", "alpha", authentication("owner", "owner-pw"), 0, true},
        {"user without the right", "alpha", authentication("stranger", "stranger-pw"), 0, false},
        {"wrong password", "alpha", authentication("owner", "wrong"), 0, false},
        {"no account", "alpha", "<NXInstallManager_ClientAuthentication/>", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to the opposite of the expected value, so a call that returns without writing the
        // decision fails the check.
        allowed = !c.allowed;
        EXPECT_EQ(CanUserInstallClient(c.client, "", 0, c.authentication.c_str(), allowed, nullptr), c.result);
        EXPECT_EQ(allowed, c.allowed);
    }
    // Text that is no authentication block is an error, without a decision.
    allowed = true;
    EXPECT_EQ(CanUserInstallClient("alpha", "", 0, "<not-xml", allowed, nullptr), CN_CODEC_NOT_XML);
    EXPECT_FALSE(allowed);
}

TEST_F(ServerQueryTest, InstallPermissionThroughAPushInstallJob)
{
    // With secure agent install on, a push-install job that lists the client
    // (by id, or by host or client name for a client not yet in the domain)
    // admits the install without a user; a job answers only for the clients
    // it lists, and only while it runs or is still a valid install job.
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    // The configured domain is 2 (nOrbisId), so jobs 50 to 52 belong to it and job 53, of domain
    // 9, does not. Jobs 50, 51 and 52 differ in state: 1, 2 and 5. Job 50 lists alpha and
    // mainframe by id and one new client under id 0, where the name is all there is to match.
    exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state) VALUES "
         "(50, 2, 1, 1), (51, 2, 1, 2), (52, 2, 1, 5), (53, 9, 1, 1);"
         "INSERT INTO JM_JobClient (jobId, clientId, clientName) VALUES "
         "(50, 30, ''), (50, 0, 'fresh.example'), (51, 30, ''), (52, 30, ''), (53, 30, ''),"
         "(50, 31, 'mainframe');");
    // A known client that the job does not admit, such as sun, is refused with result 0. The
    // unknown client stray gets NXDB_NO_ROW, because the decision then needs its row. fresh has no
    // row either but is admitted with result 0, so the match with the job settles the question
    // without the row.
    const struct {
        const char* name;
        const char* client;
        const char* host;
        std::int64_t job;
        int result;
        bool allowed;
    } cases[] = {
        {"running job lists the client's id", "alpha", "", 50, 0, true},
        {"running job lists the host of a new client", "fresh", "FRESH.example", 50, 0, true},
        {"pending install job lists the client", "alpha", "", 51, 0, true},
        {"finished job", "alpha", "", 52, 0, false},
        {"job of another domain", "alpha", "", 53, 0, false},
        {"no such job", "alpha", "", 99, 0, false},
        {"no job", "alpha", "", 0, 0, false},
        {"job lists other clients only", "sun", "sun.example", 50, 0, false},
        {"new client the job does not list", "stray", "stray.example", 50, NXDB_NO_ROW, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool allowed = !c.allowed;
        // No authentication is passed, so the job is the one thing that can admit the client here.
        EXPECT_EQ(CanUserInstallClient(c.client, c.host, c.job, nullptr, allowed, nullptr), c.result);
        EXPECT_EQ(allowed, c.allowed);
    }
    // A job that lists the client admits it even with an authentication
    // block that would not.
    const std::string noAccount = "<NXInstallManager_ClientAuthentication/>";
    bool allowed = false;
    EXPECT_EQ(CanUserInstallClient("alpha", "", 50, noAccount.c_str(), allowed, nullptr), 0);
    EXPECT_TRUE(allowed);
    // A job-manager read that fails admits nothing.
    for (const char* operation : {NXJM_OP_IS_JOB_RUNNING, NXJM_OP_UPDATE_CLIENTS}) {
        SCOPED_TRACE(operation);
        NxFaultInjection::arm(operation, 1005);
        allowed = true;
        // The return value is left unchecked; what counts is that the preset true has been
        // replaced by a refusal.
        CanUserInstallClient("alpha", "", 50, nullptr, allowed, nullptr);
        EXPECT_FALSE(allowed);
        NxFaultInjection::disarmAll();
    }
}

} // namespace
