// nxhubd against peers whose saved requests (the save flag) present logins,
// over TLS with small caps and cheap password hashes: a request whose login
// was not checked at take-in is not saved; a saved-request worker checks a
// login only for a request whose take-in identified its user, under the
// request's own address; that login held at take-in, so the worker's check
// waits for the address's turn only, never for a back-off, and is never
// answered "not checked". The one worker is held at its test pause point
// (NX_PAUSE_AT) until a row has set up what it meets, and released by the
// pause's release file. An installer's batches of saved requests, over one
// session and several, are all processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/security/NXPasswordHash.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KelServerQueryRequest;

constexpr const char* kNotChecked = "; this one was not checked";

class NxHubdSavedRequestLoginTest : public NxHubE2ETest {
protected:
    // A remote login goes through the SDK library, built beside the tests.
    // The tests count password checks by their log lines, some of them of
    // requests with no checked identity, which the log's caps count: the
    // caps are opened wide.
    std::string platformSettings() const override
    {
        return "sBaseHome = " NX_BINARY_DIR
               "\nnMaxRefusedLogLinesPerAddress = 1000000\nnMaxRefusedLogLines = 1000000\n";
    }
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 8\nnMaxSessionsPerAddress = 4\nnMaxHandshakesPerAddress = 4\n";
    }
    // Past one failure an address's logins wait 200 s: only logins answered
    // at once, and waits that end with their peer, end within the tests'
    // bounds. Failures for one user add at most 1 s.
    std::string securitySettings() const override
    {
        return "nLoginFreeFailures = 1\nnLoginFailureDelay = 200\nnLoginFailureDelayMax = 600\n"
               "nLoginUserFailureDelayMax = 1\nnPasswordHashIterations = 1000\n";
    }
    std::string extraSections() const override { return "[UpdateFlags]\nnSavedRequestWorkerThreads = 1\n"; }
    std::vector<std::string> environment() const override
    {
        return {std::string("NX_PAUSE_AT=") + NXIM_PAUSE_SAVED_REQUEST_TAKEN + "@" + marker()};
    }
    std::string marker() const { return m_dir + "/worker-taken"; }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
        m_closedPort = nettest::closedLoopbackPort(m_dir);
    }

    void secureAgentInstall(bool on)
    {
        ASSERT_TRUE(exec(std::string("INSERT OR REPLACE INTO APP_GlobalParam (name, value) VALUES "
                                     "('UseSecureAgentInstall', '") +
                         (on ? "1" : "0") + "')"));
    }

    // The answer of `request` sent over TLS from `source`; null when none.
    std::unique_ptr<CNMessageBase> ask(CNMessageBase& request, const std::string& source)
    {
        nettest::TlsSession session(m_hub->port, source, *m_tls);
        EXPECT_TRUE(session.ready()) << source;
        return session.ready() ? session.client->ask(request) : nullptr;
    }

    // A saved registration of the new client `name` on `host` (its pushes go
    // to a closed port) presenting the administrator's login with
    // `password`.
    ClientSetup savedRegistration(const std::string& name, const std::string& password,
                                  const std::string& host = "127.0.0.1")
    {
        ClientSetup request;
        EXPECT_EQ(request.unserialize(nxInstallerRegistration(name, host, m_closedPort,
                                                              NXInstallManager::REQUEST_FLAG_SAVE_REQUEST,
                                                              stored("client-pw-of-" + name))),
                  CN_CODEC_OK);
        nettest::presentLogin(request, ClientSetup::clientAuthentication, "admin", password);
        return request;
    }

    // Password checks the service made for the administrator, by outcome.
    struct Checks {
        int failed = 0;
        int held = 0;
    };
    Checks checks() const
    {
        const std::string log = slurpFile(var("log/NxInstallMgr.log"));
        const auto occurrences = [&log](const std::string& what) {
            int found = 0;
            for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
                ++found;
            return found;
        };
        return {occurrences("Login of user [admin] failed"), occurrences("Successfully logged in to HN")};
    }

    // The response kept for saved request `id`, once its worker stored it.
    std::string keptAnswer(const std::string& id)
    {
        const std::string sql = "SELECT responseText FROM KelXMLRequest WHERE id = " + id;
        EXPECT_TRUE(nxWaitUntil([&] { return !text(sql).empty(); })) << m_hub->err();
        // Kept encrypted under the domain key, behind its tag.
        const std::string kept = text(sql);
        EXPECT_EQ(kept.rfind(NX_KEPT_TEXT_TAG, 0), 0u) << kept;
        return plainOf(kept.substr(std::min(kept.size(), NX_KEPT_TEXT_TAG.size())));
    }

    // Two sessions of `source` present a wrong login at once; the first
    // answer must be "not checked" (the address is in back-off and the other
    // login waits). The waiting one lasts until the object goes.
    class WaitingLogin {
    public:
        WaitingLogin(NxHubdSavedRequestLoginTest& test, const std::string& source)
        {
            for (int n = 0; n < 2; ++n) {
                m_sessions.push_back(std::make_shared<nettest::TlsSession>(test.m_hub->port, source, *test.m_tls));
                EXPECT_TRUE(m_sessions.back()->ready());
            }
            for (const auto& session : m_sessions)
                m_threads.emplace_back([this, session] {
                    KelServerQueryRequest query = nettest::versionQuery("guess", "guessed-password");
                    auto answer = session->client ? session->client->ask(query) : nullptr;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (answer && m_first.empty())
                        m_first = nettest::refusalOf(*answer);
                    ++m_answered;
                });
            EXPECT_TRUE(nxWaitUntil([&] { return m_answered.load() > 0; }));
            std::lock_guard<std::mutex> lock(m_mutex);
            EXPECT_NE(m_first.find(kNotChecked), std::string::npos) << "the first answer: " << m_first;
        }
        ~WaitingLogin()
        {
            for (const auto& session : m_sessions)
                session->leave();
            for (std::thread& thread : m_threads)
                thread.join();
        }

    private:
        std::vector<std::shared_ptr<nettest::TlsSession>> m_sessions;
        std::vector<std::thread> m_threads;
        std::mutex m_mutex;
        std::string m_first; // guarded by m_mutex
        std::atomic<int> m_answered{0};
    };

    // Puts `source` in back-off: one wrong login (its one free failure).
    void backOff(const std::string& source)
    {
        KelServerQueryRequest query = nettest::versionQuery("guess", "guessed-password");
        auto answer = ask(query, source);
        ASSERT_TRUE(answer);
        EXPECT_EQ(nettest::refusalOf(*answer), "login failed for user guess");
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
    unsigned m_closedPort = 0;
};

// One table of saved requests and logins; each row from an address of its
// own. The administrator's failures for the user add at most 1 s, and a
// right login forgets them: the honest row comes first. Rows (ii) and (iv)
// are the hostile reading of rows (v) and (iii): a wrong password, a stale
// one.
TEST_F(NxHubdSavedRequestLoginTest, ASavedRequestsLoginIsCheckedOnlyAsItsTakeInAllowsAndNeverWaits)
{
    remember("guessed-password");
    remember("wrong-admin-password");
    remember("changed-admin-password");
    std::unique_ptr<WaitingLogin> waiting;
    struct Row {
        const char* what;
        const char* source;
        bool rightPassword;
        std::function<void(const std::string& source)> atTakeIn;
        std::function<void(const std::string& source)> whileHeld;
        bool saved;
        const char* answer; // what the kept (or direct) answer says; null: no login refusal
        Checks made;        // password checks of the administrator's login, take-in and worker
        bool addressInBackOffAfter;
    };
    const Row rows[] = {
        {"(v) an honest saved request is processed as before",
         "127.0.0.21",
         true,
         {},
         {},
         true,
         nullptr,
         {0, 2},
         false},
        {"(i) in back-off with a login waiting: the direct 'not checked' answer, no row saved",
         "127.0.0.22",
         true,
         [&](const std::string& source) {
             backOff(source);
             waiting = std::make_unique<WaitingLogin>(*this, source);
         },
         {},
         false,
         kNotChecked,
         {0, 0},
         false},
        {"(ii) the login failed at take-in: the kept answer says so, one check in all",
         "127.0.0.23",
         false,
         {},
         {},
         true,
         "login failed for user admin",
         {1, 0},
         false},
        {"(iii) the login held, then the address in back-off by another user's failure: processed",
         "127.0.0.24",
         true,
         {},
         [&](const std::string& source) { backOff(source); },
         true,
         nullptr,
         {0, 2},
         true},
        {"(iv) the login held, then the password changed: the failure counts for the address",
         "127.0.0.25",
         true,
         {},
         [&](const std::string&) {
             NXSetPasswordHashIterations(1000);
             const std::string hash = NXHashPassword("changed-admin-password", 22);
             ASSERT_TRUE(exec("UPDATE SEC_UserCredential SET passwordHash = '" + hash +
                              "' WHERE userId = (SELECT id FROM SEC_User WHERE login = 'admin')"));
         },
         true,
         "login failed for user admin",
         {1, 1},
         true},
    };
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        secureAgentInstall(false);
        if (row.atTakeIn)
            row.atTakeIn(row.source);
        const Checks before = checks();
        const long long savedBefore = count("KelXMLRequest");
        ClientSetup request =
            savedRegistration("saved-" + std::to_string(++serial),
                              row.rightPassword ? m_adminPassword : std::string("wrong-admin-password"));
        auto answer = ask(request, row.source);
        ASSERT_TRUE(answer);
        std::string said;
        ASSERT_EQ(answer->serialize(said), CN_CODEC_OK);
        const std::string id = nxAttributeOf(said, "xmlRequestId");
        if (row.saved) {
            ASSERT_GT(std::stoll("0" + id), 0) << said;
            ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(marker()); })) << m_hub->err();
            if (row.whileHeld)
                row.whileHeld(row.source);
            secureAgentInstall(true);
            std::filesystem::remove(marker());
            std::ofstream(marker() + ".release").close();
            said = keptAnswer(id);
        } else {
            EXPECT_EQ(std::stoll("0" + id), 0) << said;
            EXPECT_EQ(count("KelXMLRequest"), savedBefore) << "a row was saved";
        }
        if (row.answer) {
            EXPECT_NE(said.find(row.answer), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("login failed"), std::string::npos) << said;
            EXPECT_EQ(said.find(kNotChecked), std::string::npos) << said;
        }
        const Checks after = checks();
        EXPECT_EQ(after.failed - before.failed, row.made.failed);
        EXPECT_EQ(after.held - before.held, row.made.held);
        // The worker's failure counted for the row's address: its logins
        // are in back-off now (one waits, the other is answered at once).
        if (row.addressInBackOffAfter) {
            WaitingLogin inBackOff(*this, row.source);
        }
        waiting.reset();
    }
}

// A stop while the worker's check of a saved request's login waits for its
// address's turn (a login of the address waits out its back-off holding
// it): the stop ends the check untried, and the row is neither answered
// "login failed" nor given an answer; it stays for the next start, which
// processes it with its login checked. The honest twin is row (v) above: the
// same request with no stop is processed at once.
TEST_F(NxHubdSavedRequestLoginTest, ASavedRequestWhoseLoginCheckTheStopEndedIsProcessedAtTheNextStart)
{
    remember("guessed-password");
    const std::string source = "127.0.0.26";
    secureAgentInstall(false);
    // A host name that does not lead back to the Hubnode, so that the
    // registration is recorded.
    ClientSetup request = savedRegistration("saved-at-stop", m_adminPassword, "saved-at-stop.clients.example");
    auto answer = ask(request, source);
    ASSERT_TRUE(answer);
    const std::string id = std::to_string(answer->getint64(ClientSetup::xmlRequestId));
    ASSERT_GT(std::stoll(id), 0) << nettest::errorTextOf(*answer);
    ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(marker()); })) << m_hub->err();
    {
        // The address's turn is held: its next login waits out a back-off.
        backOff(source);
        WaitingLogin waiting(*this, source);
        std::filesystem::remove(marker());
        std::ofstream(marker() + ".release").close();
        // The worker's check waits for the turn (or, should the stop come
        // first, meets the stopped logins): the service stops meanwhile.
        m_hub->signal(SIGTERM);
        EXPECT_EQ(m_hub->waitExit(), std::optional<int>(0)) << m_hub->err();
    }
    EXPECT_EQ(text("SELECT processed FROM KelXMLRequest WHERE id = " + id), "0");
    EXPECT_EQ(text("SELECT coalesce(responseText, '') FROM KelXMLRequest WHERE id = " + id), "");
    EXPECT_NE(slurpFile(var("log/NxInstallMgr.log")).find("stays for the next start"), std::string::npos);

    // The next start takes the row up again; its login is checked then.
    m_hub = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", var("hub.conf")},
                                           m_dir + "/nxhubd-again.err", "", environment());
    ASSERT_TRUE(m_hub->waitListening()) << m_hub->out() << m_hub->err();
    ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(marker()); })) << m_hub->err();
    std::filesystem::remove(marker());
    std::ofstream(marker() + ".release").close();
    const std::string kept = keptAnswer(id);
    EXPECT_EQ(kept.find("login failed"), std::string::npos) << kept;
    EXPECT_EQ(count("APP_Client WHERE name = 'saved-at-stop'"), 1) << kept;
}

} // namespace

namespace {

// An installer's batches of saved requests presenting the administrator's
// right login, from one address, with secure agent install on: the
// installer's next request is taken in while workers check the earlier
// ones, and workers check rows of one address side by side. The hashes
// cost enough for those checks to meet in the address's turn.
class NxHubdSavedRequestBatchTest : public NxHubdSavedRequestLoginTest {
protected:
    std::string securitySettings() const override
    {
        return "nLoginFreeFailures = 1\nnLoginFailureDelay = 200\nnLoginFailureDelayMax = 600\n"
               "nLoginUserFailureDelayMax = 1\nnPasswordHashIterations = 200000\n";
    }
    std::string extraSections() const override { return "[UpdateFlags]\nnSavedRequestWorkerThreads = 4\n"; }
    std::vector<std::string> environment() const override { return {}; }
};

// Each row from an address of its own: `sessions` sessions at once, each
// sending `each` saved registrations of new clients one after another. Every
// request is saved, processed and its client recorded; no login is refused
// or left unchecked.
TEST_F(NxHubdSavedRequestBatchTest, AnInstallersSavedRequestsAreAllProcessedWhateverTheirSessions)
{
    secureAgentInstall(true);
    struct Row {
        const char* what;
        const char* source;
        int sessions;
        int each;
    };
    const Row rows[] = {
        {"12 saved requests over one session", "127.0.0.31", 1, 12},
        {"12 saved requests over 4 sessions", "127.0.0.32", 4, 3},
        {"4 saved installs of new clients at once", "127.0.0.33", 4, 1},
    };
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Checks before = checks();
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> saved; // client name, request id; guarded by mutex
        std::vector<std::thread> sessions;
        for (int s = 0; s < row.sessions; ++s) {
            // The session's requests, their stored forms remembered, are
            // made here: its thread only sends them.
            std::vector<std::pair<std::string, ClientSetup>> batch; // client name, request
            for (int n = 0; n < row.each; ++n) {
                const std::string name = "batch-" + std::to_string(++serial);
                // A host name that does not lead back to the Hubnode, so
                // that the registration is recorded.
                batch.emplace_back(name, savedRegistration(name, m_adminPassword, name + ".clients.example"));
            }
            sessions.emplace_back([&, batch = std::move(batch)]() mutable {
                nettest::TlsSession session(m_hub->port, row.source, *m_tls);
                ASSERT_TRUE(session.ready());
                for (auto& [name, request] : batch) {
                    auto answer = session.client->ask(request);
                    ASSERT_TRUE(answer) << name;
                    std::string said;
                    ASSERT_EQ(answer->serialize(said), CN_CODEC_OK);
                    const std::string id = nxAttributeOf(said, "xmlRequestId");
                    EXPECT_GT(std::stoll("0" + id), 0) << said;
                    std::lock_guard<std::mutex> lock(mutex);
                    saved.emplace_back(name, id);
                }
            });
        }
        for (std::thread& session : sessions)
            session.join();
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(row.sessions * row.each));
        for (const auto& [name, id] : saved) {
            SCOPED_TRACE(name);
            const std::string kept = keptAnswer(id);
            EXPECT_EQ(kept.find("login failed"), std::string::npos) << kept;
            EXPECT_EQ(kept.find(kNotChecked), std::string::npos) << kept;
            EXPECT_EQ(kept.find("no authorised user"), std::string::npos) << kept;
            EXPECT_EQ(count("APP_Client WHERE name = '" + name + "'"), 1) << kept;
        }
        const Checks after = checks();
        EXPECT_EQ(after.failed - before.failed, 0);
    }
}

} // namespace
