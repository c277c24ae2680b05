// The client-setup request pipeline on a real domain database: dispatch
// under the request semaphore, responses pushed to a real client on
// loopback (or queued), saved requests run by the bounded worker pool, and
// the pipeline's own answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXRequestSemaphore.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NXThread.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXClientEntryAccess.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXLoginThrottle.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXNetTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NxInstallerEntry.h"
#include "support/NxWaitFor.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

std::int64_t errorCode(const CNMessageBase& response)
{
    const CNMessageBase* error = response.getObjectAccessor(ClientSetup::error);
    return error ? error->getint64(NXInstallManager::KELError::errorCode) : -999;
}

std::string errorText(const CNMessageBase& response)
{
    const CNMessageBase* error = response.getObjectAccessor(ClientSetup::error);
    return error ? error->getstring(NXInstallManager::KELError::errorString) : "";
}

// The response kept in record `id`, read as its reader gives it.
std::string keptResponse(long long id)
{
    std::string response;
    EXPECT_EQ(NxKelXMLRequest(nullptr).GetXMLResponseByID(static_cast<int>(id), response), 0);
    return response;
}

std::unique_ptr<ClientSetup> requestFor(int operation, const std::string& clientName = "c1",
                                        const std::string& extraAttributes = "")
{
    return nxcachetest::request("operationType=\"" + std::to_string(operation) + "\" " + extraAttributes,
                                {Entry{.name = clientName}});
}

class RequestPipelineTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        configure("");
        NXResetRequestSemaphore();
        NXSetAsyncRetryPauseMs(10);
    }

    void TearDown() override
    {
        EXPECT_TRUE(NXWaitSavedRequestsIdle(20000));
        NXSetDispatchOperationHook({});
        NXResetRequestSemaphore();
        NXSetAsyncRetryPauseMs(60000);
        if (m_listener)
            m_listener->Stop();
        NXSecurityTest::TearDown();
    }

    // The test configuration with further sections (and further lines of
    // its section [Platform]).
    void configure(const std::string& extra, const std::string& platform = "")
    {
        const std::string config = m_dir + "/hub.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\n"
                              << platform
                              << "[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n[Session]\n"
                                 "nAsyncConnectTimeoutSeconds=2\nnAsyncAnswerTimeoutSeconds=2\n"
                                 // The test's clients take pushes in plain TCP on loopback.
                                 "nPlainClientSessions=1\n"
                              << extra;
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    // A client on loopback that takes pushed responses: it answers each with
    // an empty client-setup message, except that the first `dropFirst`
    // sessions are closed without an answer.
    void startClient(int dropFirst = 0)
    {
        m_dropFirst = dropFirst;
        m_listener = nettest::startListener(nettest::settingsIn(m_dir), [this](CNxNetwork* session) {
            if (m_sessions.fetch_add(1) < m_dropFirst)
                return;
            nettest::serveLoop(session, [this](CNMessageBase& pushed, CNxNetwork&) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushed.push_back(static_cast<ClientSetup&>(pushed));
                return std::unique_ptr<CNMessageBase>(new ClientSetup());
            });
        });
    }

    // A known client whose recorded address is the test client.
    void addClient(int id, const std::string& name, const std::string& host = "127.0.0.1")
    {
        const unsigned port = m_listener ? m_listener->GetTcpPort() : 1;
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (" + std::to_string(id) + ", '" + name +
             "', '" + host + "', " + std::to_string(port) + ")");
    }

    std::vector<ClientSetup> pushed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed;
    }

    std::unique_ptr<CNxNetworkListener> m_listener;
    std::atomic<int> m_sessions{0};
    int m_dropFirst = 0;
    std::mutex m_mutex;
    std::vector<ClientSetup> m_pushed;
};

// Runs a request through the dispatcher on its own thread.
std::future<std::pair<int, std::unique_ptr<ClientSetup>>> dispatchAsync(std::unique_ptr<ClientSetup> request)
{
    return std::async(std::launch::async, [r = std::move(request)]() mutable {
        ClientSetup* response = nullptr;
        const int result = ProcessClientSetupRequestOnHNPrivate(r.get(), response);
        return std::make_pair(result, std::unique_ptr<ClientSetup>(response));
    });
}

// Holds the installing operations in the dispatch hook until the test opens
// it, and counts them; a read passes through and notes what it saw. A test
// opens it at its end (Opener) as well, before it waits for the requests.
struct InstallGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int installs = 0;
    int maxInstalls = 0;
    int installsSeenByConfig = -1;
    int finished = 0;
    int finishedSeenByConfig = -1;
    // The first entry's name of each request, in the order they came here.
    std::vector<std::string> order;

    void hook(ClientSetup* request)
    {
        const auto type = request->getint64(ClientSetup::operationType);
        std::string name;
        XmlUtils::GetClientName(request, 0, name);
        std::unique_lock<std::mutex> lock(mutex);
        order.push_back(name);
        if (type == NXInstallManager::GET_CLIENT_CONFIG) {
            installsSeenByConfig = installs;
            finishedSeenByConfig = finished;
            return;
        }
        maxInstalls = std::max(maxInstalls, ++installs);
        opened.wait(lock, [this] { return open; });
        --installs;
        ++finished;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    int running()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return installs;
    }

    std::vector<std::string> arrived()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }

    // Waits until `requests` installs are held here or blocked on the
    // request semaphore; false when they never were (within the tests'
    // bound).
    bool allArrived(int requests)
    {
        return nxWaitUntil([&] { return running() + NXRequestSemaphoreWaiting() >= requests; });
    }

    struct Opener {
        InstallGate& gate;
        ~Opener() { gate.release(); }
    };
};

// ---- Dispatch and the request semaphore ------------------------------------------

TEST_F(RequestPipelineTest, InstallsWaitForEachOtherAtTheDefaultCountWhileAReadRunsBeside)
{
    InstallGate gate;
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) { gate.hook(request); });
    auto first = dispatchAsync(requestFor(NXInstallManager::INSTALL_CLIENT));
    auto second = dispatchAsync(requestFor(NXInstallManager::INSTALL_CLIENT));
    decltype(second) read;
    InstallGate::Opener opener{gate};
    // One install holds the semaphore and runs; the other waits for it.
    ASSERT_TRUE(gate.allArrived(2));
    EXPECT_EQ(gate.running(), 1);
    EXPECT_EQ(NXRequestSemaphoreWaiting(), 1);
    // The read runs while the install holds the semaphore.
    read = dispatchAsync(requestFor(NXInstallManager::GET_CLIENT_CONFIG));
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << "the read waited for an install";
    EXPECT_EQ(read.get().first, 0);
    EXPECT_EQ(NXRequestSemaphoreWaiting(), 1) << "the second install still waits";
    gate.release();
    EXPECT_EQ(first.get().first, 0);
    EXPECT_EQ(second.get().first, 0);
    EXPECT_EQ(gate.maxInstalls, 1);
    EXPECT_EQ(gate.installsSeenByConfig, 1);
    EXPECT_EQ(gate.finishedSeenByConfig, 0);
}

TEST_F(RequestPipelineTest, ARequestThatCannotBeAServicePackUpdateReachesItsOperationWhileAnotherConnectionWrites)
{
    for (int type : {NXInstallManager::SYNC_PACKAGE_INFO, NXInstallManager::INSTALL_CLIENT}) {
        SCOPED_TRACE(type);
        // Another connection holds the write lock.
        std::promise<void> held, release;
        std::thread writer([&] {
            DBtran tran;
            tran.setHint(DB_HINT_WRITE);
            EXPECT_EQ(tran.startTran(), 0);
            held.set_value();
            release.get_future().wait();
            tran.rollbackTran();
        });
        held.get_future().wait();
        std::promise<void> reached;
        std::atomic<bool> first{true};
        NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) {
            if (first.exchange(false))
                reached.set_value();
        });
        auto run = dispatchAsync(requestFor(type));
        // A safety bound: a dispatch that waits for the lock never gets there.
        const bool reachedWhileHeld = reached.get_future().wait_for(30s) == std::future_status::ready;
        release.set_value();
        writer.join();
        EXPECT_TRUE(reachedWhileHeld) << "the dispatch waited for the other connection's write lock";
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(run.get().first, 0);
        NXSetDispatchOperationHook({});
    }
}

// The semaphore's hold is the request's, not the thread's: a thread that
// has dispatched one install waits for the semaphore again with its next
// one while another thread's install holds it.
TEST_F(RequestPipelineTest, AThreadsNextInstallWaitsWhileAnotherThreadsInstallHoldsTheSemaphore)
{
    std::promise<void> heldReached, letGo;
    std::shared_future<void> released = letGo.get_future().share();
    std::atomic<int> sameThreadInstalls{0};
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) {
        std::string name;
        XmlUtils::GetClientName(request, 0, name);
        if (name == "held") {
            heldReached.set_value();
            released.wait_for(kNxWaitBound);
        } else {
            ++sameThreadInstalls;
        }
    });
    // One thread dispatches its installs one after the other.
    std::promise<void> secondGo;
    std::future<void> secondAllowed = secondGo.get_future();
    std::atomic<int> results{0};
    std::thread sameThread([&] {
        for (const char* name : {"c1", "c2"}) {
            if (std::string(name) == "c2")
                secondAllowed.wait();
            auto request = requestFor(NXInstallManager::INSTALL_CLIENT, name);
            ClientSetup* response = nullptr;
            results += ProcessClientSetupRequestOnHNPrivate(request.get(), response) == 0 ? 1 : 0;
            delete response;
        }
    });
    ASSERT_TRUE(nxWaitUntil([&] { return sameThreadInstalls.load() == 1; }));
    // Another thread's install holds the semaphore at the gate.
    auto held = dispatchAsync(requestFor(NXInstallManager::INSTALL_CLIENT, "held"));
    ASSERT_EQ(heldReached.get_future().wait_for(kNxWaitBound), std::future_status::ready);
    secondGo.set_value();
    const bool waited = nxWaitUntil([] { return NXRequestSemaphoreWaiting() == 1; });
    EXPECT_TRUE(waited) << "the thread's second install did not wait for the semaphore";
    EXPECT_EQ(sameThreadInstalls.load(), 1) << "the second install ran beside the held one";
    letGo.set_value();
    sameThread.join();
    EXPECT_EQ(held.get().first, 0);
    EXPECT_EQ(results.load(), 2);
    EXPECT_EQ(sameThreadInstalls.load(), 2);
}

TEST_F(RequestPipelineTest, ACountOfTwoLetsTwoInstallsOverlapAndAThirdWait)
{
    configure("[UpdateFlags]\nnMAXInstallRequestCount=2\n");
    InstallGate gate;
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) { gate.hook(request); });
    std::vector<std::future<std::pair<int, std::unique_ptr<ClientSetup>>>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(dispatchAsync(requestFor(NXInstallManager::UNINSTALL_CLIENT, "c" + std::to_string(i))));
    InstallGate::Opener opener{gate};
    ASSERT_TRUE(gate.allArrived(3));
    EXPECT_EQ(gate.running(), 2);
    EXPECT_EQ(NXRequestSemaphoreWaiting(), 1);
    gate.release();
    for (auto& run : runs)
        EXPECT_EQ(run.get().first, 0);
    EXPECT_EQ(gate.maxInstalls, 2);
}

// Puts the login of `user` with the stored form `storedForm` into the
// request's authentication block.
void presentLogin(ClientSetup& request, const std::string& user, const std::string& storedForm)
{
    auto* account =
        request.getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
            ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
    account->setstring(Common::UserPassword::userName, user);
    bstring password;
    password = storedForm;
    account->setpstringobject(Common::UserPassword::password, password);
}

// The lines of the request semaphore. While one install holds it, installs
// come one after another, each waiting before the next comes: peers that
// nothing identified (one with no credential, one whose login failed, one
// that only states a user id), then an operator whose login held and a
// request of the local socket. The operator and the local socket run next,
// in the order they came, and then every anonymous install, in the order
// they came: the second line is served once the first is empty, not
// starved. Each through the whole pipeline, as the message loop runs it.
TEST_F(RequestPipelineTest, OperatorsAndTheLocalSocketRunBeforeTheAnonymousInstallsWaitingAheadOfThem)
{
    createUser("owner", "owner-pw");
    const std::string ownerPassword = stored("owner-pw");
    const std::string guessed = stored("guessed-pw");
    InstallGate gate;
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) { gate.hook(request); });

    enum class Login { None, Right, Wrong, StatedUser };
    struct Arrival {
        const char* name;
        CNMessageOrigin origin;
        Login login;
        NXRequestLine line;
    };
    const Arrival arrivals[] = {
        {"held", CNMessageOrigin::RemotePeer, Login::None, NXRequestLine::Second},
        {"anonymous-1", CNMessageOrigin::RemotePeer, Login::None, NXRequestLine::Second},
        {"anonymous-2", CNMessageOrigin::RemotePeer, Login::Wrong, NXRequestLine::Second},
        {"anonymous-3", CNMessageOrigin::RemotePeer, Login::StatedUser, NXRequestLine::Second},
        {"operator", CNMessageOrigin::RemotePeer, Login::Right, NXRequestLine::First},
        {"local", CNMessageOrigin::LocalPeer, Login::None, NXRequestLine::First},
    };
    std::vector<std::future<int>> runs;
    // Opened before the runs are waited for, whatever the test meets.
    InstallGate::Opener opener{gate};
    int address = 60;
    for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        auto request = nxcachetest::request("operationType=\"0\"", {Entry{.name = arrival.name}}, arrival.origin);
        if (arrival.login == Login::Right)
            presentLogin(*request, "owner", ownerPassword);
        else if (arrival.login == Login::Wrong)
            presentLogin(*request, "nobody", guessed);
        else if (arrival.login == Login::StatedUser)
            request->getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, 1);
        NXRequestPeer peer;
        if (arrival.origin == CNMessageOrigin::RemotePeer)
            peer.address = "192.0.2." + std::to_string(++address);
        const int waitingBefore = NXRequestSemaphoreWaitingThreads(arrival.line);
        runs.push_back(std::async(std::launch::async, [r = std::move(request), peer]() mutable {
            NXLoginPeerScope loginPeer(peer.address);
            CNMessageBase* response = nullptr;
            const int result = NXProcessClientSetupRequest(r.get(), &response, peer);
            delete response;
            return result;
        }));
        // Each one holds the semaphore, or waits in its line, before the
        // next comes.
        if (runs.size() == 1)
            ASSERT_TRUE(nxWaitUntil([&] { return gate.running() == 1; }));
        else
            ASSERT_TRUE(nxWaitUntil([&] {
                return NXRequestSemaphoreWaitingThreads(arrival.line) == waitingBefore + 1;
            })) << "it does not wait in its line";
    }
    EXPECT_EQ(NXRequestSemaphoreWaitingThreads(NXRequestLine::First), 2);
    EXPECT_EQ(NXRequestSemaphoreWaitingThreads(NXRequestLine::Second), 3);
    gate.release();
    for (auto& run : runs)
        EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(gate.arrived(),
              (std::vector<std::string>{"held", "operator", "local", "anonymous-1", "anonymous-2", "anonymous-3"}));
}

TEST_F(RequestPipelineTest, InvalidOperationTypesAnswerWithTheLocalizedFailure)
{
    // Among them the types only the central server sends, to clients.
    for (int type : {36, 18, 24, 25, 27, 28, 29, 30, 39, 4, 99, -1}) {
        SCOPED_TRACE(type);
        auto run = dispatchAsync(requestFor(type));
        // The semaphore was released: each of them gets it in turn.
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
        auto [result, response] = run.get();
        EXPECT_EQ(result, 0);
        ASSERT_TRUE(response);
        EXPECT_EQ(errorCode(*response), -1);
        char expected[2048] = {};
        EvGetLocText(NX_MSG_OPERATION_FAILED, expected, sizeof expected, 0,
                     CNMessageBase::getEnumString(8, "KELOperationType", type).c_str());
        EXPECT_EQ(errorText(*response), expected);
    }
}

TEST_F(RequestPipelineTest, AnOperationThatThrowsLeavesTheNextRequestUnblocked)
{
    std::atomic<int> calls{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) {
        if (calls.fetch_add(1) == 0)
            throw std::runtime_error("operation failed hard");
    });
    for (int round = 0; round < 2; ++round) {
        auto run = dispatchAsync(requestFor(NXInstallManager::INSTALL_CLIENT));
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready) << "round " << round;
        auto [result, response] = run.get();
        ASSERT_TRUE(response);
        EXPECT_EQ(result, round == 0 ? -1 : 0);
        EXPECT_EQ(errorCode(*response), -1);
    }
    // A response the caller gave is reused on the exception path too.
    calls = 0;
    auto request = requestFor(NXInstallManager::INSTALL_CLIENT);
    auto mine = std::make_unique<ClientSetup>();
    ClientSetup* response = mine.get();
    EXPECT_EQ(ProcessClientSetupRequestOnHNPrivate(request.get(), response), -1);
    EXPECT_EQ(response, mine.get());
    EXPECT_EQ(errorCode(*mine), -1);
}

// ---- Asynchronous responses ------------------------------------------------------

TEST_F(RequestPipelineTest, APushedResponseReachesTheRecordedClient)
{
    startClient();
    addClient(21, "c21");
    auto response = std::make_unique<ClientSetup>();
    response->unserialize("<NXInstallManager_ClientSetup operationType=\"0\"><clients><clientInfo><client>"
                          "<clientEntity clientId=\"21\" clientName=\"c21\"/></client></clientInfo></clients>"
                          "</NXInstallManager_ClientSetup>");
    EXPECT_TRUE(ProcessClientSetupResponse(response.get()));
    auto got = pushed();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].getint64(ClientSetup::operationType), NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE);
    const CNMessageList* clients = got[0].getlistobject(ClientSetup::clients);
    ASSERT_TRUE(clients && !clients->empty());
    EXPECT_EQ((*clients)[0].getint64(NXInstallManager::ClientsComposition::clientOperationType), 0);
}

TEST_F(RequestPipelineTest, APushIsRetriedAndQueuedWhenEveryAttemptFails)
{
    struct Case {
        const char* retries;
        int dropFirst;
        bool delivered;
        int sessions;
    };
    const Case cases[] = {
        {"0", 0, false, 0},     // no attempt at all
        {"1", 1, false, 1},     // one attempt, which fails
        {"2", 1, true, 2},      // the second attempt gets through
        {"50", 100, false, 10}, // more than ten attempts are taken as ten
    };
    startClient();
    addClient(30, "c30");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        configure(std::string("nNumberOfAsyncConnectionRetry=") + c.retries + "\n");
        m_sessions = 0;
        m_dropFirst = c.dropFirst;
        ClientSetup response;
        response.unserialize("<NXInstallManager_ClientSetup operationType=\"0\"><clients><clientInfo><client>"
                             "<clientEntity clientId=\"30\" clientName=\"c30\"/></client></clientInfo></clients>"
                             "</NXInstallManager_ClientSetup>");
        EXPECT_EQ(ProcessClientSetupResponse(&response), c.delivered);
        EXPECT_EQ(m_sessions.load(), c.sessions);
        if (!c.delivered) {
            EXPECT_TRUE(AddResponseWorkQueue(&response));
        }
    }
    // One waiting item for the client, pointing at the latest stored response.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WorkQueueRequest WHERE token = 37 AND clientId = 30"), 1);
    const long long stored = scalar("SELECT MAX(id) FROM KelXMLRequest WHERE kind = 30 AND processed = 1");
    EXPECT_NE(text("SELECT param FROM WorkQueueRequest").find("xmlMessageId=\"" + std::to_string(stored) + "\""),
              std::string::npos);
    EXPECT_NE(keptResponse(stored).find("c30"), std::string::npos);
}

TEST_F(RequestPipelineTest, APushGoesOnlyToTheStoredAddressOfAKnownClient)
{
    startClient();
    // Unknown client, deleted client, and a known one recorded elsewhere:
    // the host name in the response never counts.
    addClient(41, "c41", "192.0.2.1");
    exec("UPDATE APP_Client SET nxdPort = 1 WHERE id = 41");
    addClient(42, "c42");
    exec("UPDATE APP_Client SET deleted = 1 WHERE id = 42");
    configure("nNumberOfAsyncConnectionRetry=1\n");
    for (const char* entity : {"clientName=\"nobody\" hostName=\"127.0.0.1\"", "clientId=\"42\"",
                               "clientId=\"41\" hostName=\"127.0.0.1\""}) {
        SCOPED_TRACE(entity);
        ClientSetup response;
        response.unserialize(std::string("<NXInstallManager_ClientSetup><clients><clientInfo><client><clientEntity ") +
                             entity + "/></client></clientInfo></clients></NXInstallManager_ClientSetup>");
        EXPECT_FALSE(ProcessClientSetupResponse(&response));
    }
    EXPECT_EQ(m_sessions.load(), 0);
}

TEST_F(RequestPipelineTest, TheQueueKeysAClientWithoutIdByNameAndSkipsTheHubnodesOwnIds)
{
    for (const char* entity : {"clientId=\"2\" clientName=\"hub\"", "clientId=\"1\"", ""}) {
        ClientSetup response;
        response.unserialize(std::string("<NXInstallManager_ClientSetup><clients><clientInfo><client><clientEntity ") +
                             entity + "/></client></clientInfo></clients></NXInstallManager_ClientSetup>");
        EXPECT_FALSE(AddResponseWorkQueue(&response)) << entity;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest"), 0);
    for (int i = 0; i < 2; ++i) {
        ClientSetup response;
        response.unserialize(
            "<NXInstallManager_ClientSetup><clients><clientInfo><client><clientEntity "
            "clientName=\"newcomer\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>");
        EXPECT_TRUE(AddResponseWorkQueue(&response));
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WorkQueueRequest WHERE clientName = 'newcomer' AND clientId = 0"), 1);
    // No placeholder client is made.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_Client WHERE name LIKE 'newcomer%'"), 0);
}

// A response whose work item cannot be queued keeps its stored record, and
// the service's next start queues the item, which then delivers it; a
// client whose item is queued already is left as it is.
TEST_F(RequestPipelineTest, AStoredResponseWhoseItemCannotBeQueuedIsQueuedAtTheNextStart)
{
    startClient();
    addClient(30, "c30");
    addClient(31, "c31");
    const auto responseFor = [](const std::string& entity) {
        ClientSetup response;
        EXPECT_EQ(
            response.unserialize("<NXInstallManager_ClientSetup operationType=\"36\"><clients><clientInfo><client>"
                                 "<clientEntity " +
                                 entity + "/></client></clientInfo></clients></NXInstallManager_ClientSetup>"),
            CN_CODEC_OK);
        return response;
    };
    for (const char* entity : {"clientId=\"30\" clientName=\"c30\"", "clientName=\"newcomer\""}) {
        SCOPED_TRACE(entity);
        ClientSetup response = responseFor(entity);
        NxFaultInjection::ScopedArm fail(NXWQ_OP_SUBMIT, 1);
        EXPECT_FALSE(AddResponseWorkQueue(&response));
    }
    ClientSetup queued = responseFor("clientId=\"31\" clientName=\"c31\"");
    ASSERT_TRUE(AddResponseWorkQueue(&queued));
    const long long forId = scalar("SELECT id FROM KelXMLRequest WHERE kind = 30");
    const long long forName = scalar("SELECT id FROM KelXMLRequest WHERE kind = 0");
    ASSERT_GT(forId, 0) << "the response whose item failed stays stored";
    ASSERT_GT(forName, 0) << "the response whose item failed stays stored";
    EXPECT_NE(keptResponse(forName).find("newcomer"), std::string::npos);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WorkQueueRequest"), 1);

    // The next start.
    EXPECT_TRUE(ResumeSavedInstallRequests());
    const auto paramOf = [this](const std::string& where) {
        return text("SELECT param FROM WorkQueueRequest WHERE token = 37 AND " + where);
    };
    EXPECT_NE(paramOf("clientId = 30").find("xmlMessageId=\"" + std::to_string(forId) + "\""), std::string::npos);
    EXPECT_NE(paramOf("clientName = 'newcomer'").find("xmlMessageId=\"" + std::to_string(forName) + "\""),
              std::string::npos);
    EXPECT_EQ(scalar("SELECT revision FROM WorkQueueRequest WHERE clientId = 31"), 1) << "its item was not touched";

    // The item delivers the response, and a later start has nothing to queue.
    NXWorkQueueItem item;
    ASSERT_EQ(CWorkQueueRequest::GetWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, 30, "", item), 0);
    std::string reason;
    EXPECT_TRUE(DeliverQueuedInstallResponse(item, reason)) << reason;
    ASSERT_EQ(pushed().size(), 1u);
    EXPECT_EQ(XmlUtils::GetClientName(&pushed()[0], 0, reason), 0);
    EXPECT_EQ(reason, "c30");
    exec("DELETE FROM WorkQueueRequest WHERE clientId = 30"); // finished, as the host finishes it
    EXPECT_TRUE(ResumeSavedInstallRequests());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM WorkQueueRequest"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(forId)), 0);
}

// A stored response that does not parse is not pushed, and the password it
// holds stays out of the log: the text form of the push writes it masked, the
// saved-request handler and the work queue's delivery not at all.
TEST_F(RequestPipelineTest, AnUnparsableStoredResponseIsNotPushedAndItsPasswordIsNotLogged)
{
    startClient();
    addClient(30, "c30");
    const std::string secret = "s3cr3t-value";
    m_secrets.push_back(secret);
    const std::string unparsable = "<NXInstallManager_ClientSetup><clients><clientInfo><client password=\"" + secret +
                                   "\"><clientEntity clientId=\"30\" clientName=\"c30\"/></client>";
    NxKelXMLRequest store(nullptr);
    int saved = 0, queued = 0;
    ASSERT_EQ(store.SaveRequestInDB(0, "<NXInstallManager_ClientSetup/>", saved, CNMessageOrigin::Internal), 0);
    ASSERT_EQ(store.SaveResponseInDB(saved, unparsable), 0);
    ASSERT_EQ(store.WQSaveRequest(30, unparsable, queued), 0);

    EXPECT_FALSE(ProcessClientSetupResponse(unparsable));
    HandleSendClientResponse(new structClientResponse{saved, unparsable});
    NXWorkQueueItem item;
    item.token = WQ_TOKEN_ASYNC_INSTALL_RESPONSE;
    item.clientId = 30;
    item.param = "<App_ProcessInstallAsyncMessageWorkQueueParam xmlMessageId=\"" + std::to_string(queued) + "\"/>";
    std::string reason;
    EXPECT_FALSE(DeliverQueuedInstallResponse(item, reason));
    EXPECT_EQ(m_sessions.load(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest"), 2) << "both records stay";
    // The failure was logged, with the text masked; the fixture's teardown
    // checks that the password reached no log.
    const std::string logged = logs();
    EXPECT_NE(logged.find("Failed to unserialize KEL install response XML"), std::string::npos);
    EXPECT_NE(logged.find("<client password=\"********"), std::string::npos);
}

// ---- Saved requests ---------------------------------------------------------------

// Answers for the request's client entries, as an operation does.
void answerForEntries(ClientSetup* request, ClientSetup* response)
{
    if (const CNMessageList* clients = request->getlistobject(ClientSetup::clients))
        response->setlistobject(ClientSetup::clients, *clients);
}

TEST_F(RequestPipelineTest, ASavedRequestIsAcknowledgedWithItsIdAndTokenThenPushedAndDeleted)
{
    startClient();
    addClient(51, "c51");
    NXSetDispatchOperationHook(answerForEntries);
    auto request = nxcachetest::request("operationType=\"2\" requestFlags=\"1048576\"",
                                        {Entry{.name = "c51", .entityExtra = "clientId=\"51\""}});
    CNMessageBase* response = nullptr;
    ASSERT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), 0);
    std::unique_ptr<CNMessageBase> owned(response);
    const std::int64_t id = owned->getint64(ClientSetup::xmlRequestId);
    EXPECT_GT(id, 0);
    EXPECT_EQ(owned->getstring(ClientSetup::xmlRequestToken).size(), 64u);
    EXPECT_FALSE(owned->getObjectAccessor(ClientSetup::error) &&
                 owned->getObjectAccessor(ClientSetup::error)->getint64(NXInstallManager::KELError::errorCode) != 0);
    ASSERT_TRUE(NXWaitSavedRequestsIdle(20000));
    ASSERT_EQ(pushed().size(), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(id)), 0);
}

TEST_F(RequestPipelineTest, AKeptResponseIsStoredNotPushedAndAFailedRunIsPickedUpAgain)
{
    startClient();
    addClient(61, "c61");
    NXSetDispatchOperationHook([](ClientSetup* request, ClientSetup* response) {
        answerForEntries(request, response);
        response->setint64(ClientSetup::requestFlags, NXInstallManager::REQUEST_FLAG_RESPONSE_KEPT);
    });
    auto request = nxcachetest::request("operationType=\"2\" requestFlags=\"1048576\"",
                                        {Entry{.name = "c61", .entityExtra = "clientId=\"61\""}});
    std::string xml;
    ASSERT_EQ(request->serialize(xml), CN_CODEC_OK);
    NxKelXMLRequest store(nullptr);
    int kept = 0, later = 0;
    ASSERT_EQ(store.SaveRequestInDB(0, xml, kept, CNMessageOrigin::Internal), 0);
    structClientResponse record{kept, xml};
    EXPECT_TRUE(ProcessSavedInstallRequests(&record));
    EXPECT_TRUE(pushed().empty());
    EXPECT_EQ(scalar("SELECT processed FROM KelXMLRequest WHERE id = " + std::to_string(kept)), 1);
    EXPECT_NE(text("SELECT responseText FROM KelXMLRequest WHERE id = " + std::to_string(kept)), "<null>");

    // A listing that fails leaves the record for the next run.
    NXSetDispatchOperationHook(answerForEntries);
    ASSERT_EQ(store.SaveRequestInDB(0, xml, later, CNMessageOrigin::Internal), 0);
    {
        NxFaultInjection::ScopedArm fail(NXIM_OP_LIST_XML_REQUESTS, 1);
        structClientResponse byId{later, ""};
        EXPECT_FALSE(ProcessSavedInstallRequests(&byId));
    }
    EXPECT_EQ(scalar("SELECT processed FROM KelXMLRequest WHERE id = " + std::to_string(later)), 0);
    EXPECT_TRUE(ProcessSavedInstallRequests(nullptr));
    EXPECT_EQ(pushed().size(), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(later)), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(kept)), 1);
}

TEST_F(RequestPipelineTest, AFloodOfSavedRequestsNeverRunsMoreWorkersThanThePoolsSize)
{
    configure("[UpdateFlags]\nnSavedRequestWorkerThreads=2\n");
    std::atomic<int> running{0}, most{0}, done{0};
    // Every run is held until the test has seen the pool's workers all busy.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock<std::mutex> guard(gateLock);
            gateChanged.wait(guard, [&] { return gateOpen; });
        }
        --running;
        ++done;
    });
    NXSavedRequestPeakWorkers(true);
    std::string xml;
    requestFor(NXInstallManager::GET_CLIENT_CONFIG)->serialize(xml);
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(NXQueueSavedRequest(new structClientResponse{0, xml}));
    EXPECT_TRUE(nxWaitUntil([&] { return running.load() == 2; })) << "both workers run at once";
    {
        std::lock_guard<std::mutex> guard(gateLock);
        gateOpen = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(NXWaitSavedRequestsIdle(20000));
    EXPECT_EQ(done.load(), 12);
    EXPECT_LE(NXSavedRequestPeakWorkers(false), 2u);
    EXPECT_LE(most.load(), 2);
}

// A push whose attempt fails holds no worker during the pause before its
// next attempt: with one worker, a saved request queued behind it is
// processed and pushed before the failing push's second attempt. The failing
// push makes its attempts as ever, with the same log lines, and its record
// stays.
TEST_F(RequestPipelineTest, AFailingPushFreesItsWorkerBetweenAttempts)
{
    configure("nNumberOfAsyncConnectionRetry=3\n[UpdateFlags]\nnSavedRequestWorkerThreads=1\n", "nDebugLevel=2\n");
    NXSetAsyncRetryPauseMs(4000);
    // c80's listener closes every session without an answer; c81's answers.
    std::mutex mutex;
    std::condition_variable changed;
    int dropped = 0, answered = 0;
    const auto counted = [&](int& count) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        changed.notify_all();
    };
    NXNetSettings settings = nettest::settingsIn(m_dir);
    settings.socketPath.clear();
    auto dropping = nettest::startListener(settings, [&](CNxNetwork*) { counted(dropped); });
    auto answering = nettest::startListener(settings, [&](CNxNetwork* session) {
        nettest::serveLoop(session, [&](CNMessageBase&, CNxNetwork&) {
            counted(answered);
            return std::unique_ptr<CNMessageBase>(new ClientSetup());
        });
    });
    for (const auto& [id, port] : {std::pair{80, dropping->GetTcpPort()}, std::pair{81, answering->GetTcpPort()}})
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (" + std::to_string(id) + ", 'c" +
             std::to_string(id) + "', '127.0.0.1', " + std::to_string(port) + ")");
    NXSetDispatchOperationHook(answerForEntries);
    NxKelXMLRequest store(nullptr);
    int ids[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::string xml;
        nxcachetest::request("operationType=\"2\"", {Entry{.name = "c8" + std::to_string(i),
                                                           .entityExtra = "clientId=\"8" + std::to_string(i) + "\""}})
            ->serialize(xml);
        ASSERT_EQ(store.SaveRequestInDB(0, xml, ids[i], CNMessageOrigin::Internal), 0);
        ASSERT_TRUE(NXQueueSavedRequest(new structClientResponse{ids[i], xml}));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return answered == 1; }));
        EXPECT_EQ(dropped, 1) << "c81 is pushed during c80's first pause";
    }

    ASSERT_TRUE(NXWaitSavedRequestsIdle(20000));
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(ids[0])), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(ids[1])), 0);
    const std::string logged = logs();
    const auto count = [&logged](const std::string& what) {
        int found = 0;
        for (std::size_t at = logged.find(what); at != std::string::npos; at = logged.find(what, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("Maximum retry client connection is [3]"), 2);
    EXPECT_EQ(count("Start to send client response"), 4);
    EXPECT_EQ(count("Failed to send message to client. will retry in [4] seconds"), 2);
    EXPECT_EQ(count("Unable to send reponse with ID [" + std::to_string(ids[0]) + "]"), 1);
    EXPECT_EQ(count("Successfully deleted XML request with ID [" + std::to_string(ids[1]) + "]"), 1);
}

// The addresses take turns: with two workers, addresses A and B each queue
// three saved requests before C queues one; C's is processed before the
// third of A and of B.
TEST_F(RequestPipelineTest, SavedRequestsAreTakenInTurnByAddress)
{
    configure("[UpdateFlags]\nnSavedRequestWorkerThreads=2\n");
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = false;
    std::vector<std::string> order;
    // Every run is held until both workers are busy and all is queued.
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) {
        std::string name;
        XmlUtils::GetClientName(request, 0, name);
        std::unique_lock<std::mutex> lock(mutex);
        order.push_back(name);
        changed.notify_all();
        changed.wait(lock, [&] { return gateOpen; });
    });
    const std::pair<const char*, const char*> queued[] = {
        {"a1", "127.0.0.11"}, {"a2", "127.0.0.11"}, {"a3", "127.0.0.11"}, {"b1", "127.0.0.12"},
        {"b2", "127.0.0.12"}, {"b3", "127.0.0.12"}, {"c1", "127.0.0.13"},
    };
    for (const auto& [name, address] : queued) {
        std::string xml;
        requestFor(NXInstallManager::GET_CLIENT_CONFIG, name)->serialize(xml);
        ASSERT_TRUE(NXQueueSavedRequest(new structClientResponse{0, xml, CNMessageOrigin::Internal, address}));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kNxWaitBound, [&] { return order.size() == 2; }));
        gateOpen = true;
    }
    changed.notify_all();
    ASSERT_TRUE(NXWaitSavedRequestsIdle(20000));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 7u);
    const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("c1"), at("a3"));
    EXPECT_LT(at("c1"), at("b3"));
}

// The pushes of unidentified requesters hold at most half of the workers,
// all addresses together: behind the saved requests of eight of them, from
// eight addresses, whose clients accept the push and never answer, a saved
// request of an identified requester queued last is pushed before the
// unidentified pushes queued ahead of it have all gone out; those all go
// out in the end.
TEST_F(RequestPipelineTest, SilentTargetsOfUnidentifiedRequestersLeaveHalfTheWorkers)
{
    configure("nNumberOfAsyncConnectionRetry=1\nnPushAnswerDeadlineSeconds=2\n"
              "[UpdateFlags]\nnSavedRequestWorkerThreads=4\n");
    std::mutex mutex;
    std::condition_variable changed;
    int silentTaken = 0, silentAtAdmitted = -1;
    NXNetSettings settings = nettest::settingsIn(m_dir);
    settings.socketPath.clear();
    auto silent = nettest::startListener(settings, [&](CNxNetwork* session) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++silentTaken;
        }
        changed.notify_all();
        nettest::serveLoop(session, [](CNMessageBase&, CNxNetwork&) { return std::unique_ptr<CNMessageBase>(); });
    });
    auto answering = nettest::startListener(settings, [&](CNxNetwork* session) {
        nettest::serveLoop(session, [&](CNMessageBase&, CNxNetwork&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                silentAtAdmitted = silentTaken;
            }
            changed.notify_all();
            return std::unique_ptr<CNMessageBase>(new ClientSetup());
        });
    });
    NXSetDispatchOperationHook(answerForEntries);
    NxKelXMLRequest store(nullptr);
    constexpr int kSilent = 8;
    for (int i = 0; i <= kSilent; ++i) {
        const bool admitted = i == kSilent;
        const std::string id = std::to_string(90 + i);
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (" + id + ", 'c" + id +
             "', '127.0.0.1', " + std::to_string((admitted ? answering : silent)->GetTcpPort()) + ")");
        std::string xml;
        nxcachetest::request("operationType=\"2\"", {Entry{.name = "c" + id, .entityExtra = "clientId=\"" + id + "\""}})
            ->serialize(xml);
        int record = 0;
        ASSERT_EQ(store.SaveRequestInDB(0, xml, record, CNMessageOrigin::Internal), 0);
        ASSERT_TRUE(NXQueueSavedRequest(new structClientResponse{record, xml, CNMessageOrigin::Internal,
                                                                 "127.0.0." + std::to_string(20 + i), !admitted}));
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kNxWaitBound, [&] { return silentAtAdmitted >= 0; }));
        EXPECT_LT(silentAtAdmitted, kSilent) << "the identified requester's push waited for every silent one";
    }
    ASSERT_TRUE(NXWaitSavedRequestsIdle(static_cast<unsigned>(kNxWaitBound.count())));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(silentTaken, kSilent);
}

TEST_F(RequestPipelineTest, HandleSendClientResponsePushesAStoredResponseAndDeletesIt)
{
    HandleSendClientResponse(nullptr);
    startClient();
    addClient(71, "c71");
    NxKelXMLRequest store(nullptr);
    int id = 0;
    ASSERT_EQ(store.SaveRequestInDB(0, "<NXInstallManager_ClientSetup/>", id, CNMessageOrigin::Internal), 0);
    HandleSendClientResponse(new structClientResponse{
        id, "<NXInstallManager_ClientSetup operationType=\"0\"><clients><clientInfo><client><clientEntity "
            "clientId=\"71\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>"});
    EXPECT_EQ(pushed().size(), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(id)), 0);
}

TEST_F(RequestPipelineTest, AnUnreadableSavedRequestIsAnsweredWithAFailureAndNotRunAgain)
{
    std::atomic<int> runs{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) { ++runs; });
    NxKelXMLRequest store(nullptr);
    int id = 0;
    ASSERT_EQ(store.SaveRequestInDB(0, "<NXInstallManager_ClientSetup operationType=", id, CNMessageOrigin::RemotePeer),
              0);
    EXPECT_TRUE(ProcessSavedInstallRequests(nullptr));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(scalar("SELECT processed FROM KelXMLRequest WHERE id = " + std::to_string(id)), 1);
    ClientSetup stored;
    ASSERT_EQ(stored.unserialize(keptResponse(id)), CN_CODEC_OK);
    EXPECT_EQ(errorCode(stored), -10);
    EXPECT_EQ(stored.getint64(ClientSetup::xmlRequestId), id);
    // A later scan finds nothing left to run.
    EXPECT_TRUE(ProcessSavedInstallRequests(nullptr));
    EXPECT_EQ(runs.load(), 0);
}

// A saved request that could not be saved because the database is busy, or
// that no worker could take: the request of a peer that nothing identified
// is answered busy with a text of its own, and nothing of it runs; the local
// socket's, this process's and an identified peer's run at once, as before.
// A save that fails for another reason runs at once, whoever asks.
TEST_F(RequestPipelineTest, ASavedRequestNotSavedIsAnsweredBusyForAnAnonymousPeerAndRunAtOnceForOthers)
{
    createUser("owner", "owner-pw");
    const std::string ownerPassword = stored("owner-pw");
    std::atomic<int> runs{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) { ++runs; });
    char busyText[2048] = {};
    EvGetLocText(NX_MSG_HUBNODE_BUSY, busyText, sizeof busyText, 0);
    ASSERT_NE(std::string(busyText).find("busy"), std::string::npos) << busyText;
    enum class Fault { SaveBusy, NoWorker, SaveFails };
    struct Row {
        const char* what;
        Fault fault;
        CNMessageOrigin origin;
        bool login;
        bool busy; // answered busy, nothing run; else run at once
    };
    const Row rows[] = {
        {"anonymous, the save busy", Fault::SaveBusy, CNMessageOrigin::RemotePeer, false, true},
        {"operator, the save busy", Fault::SaveBusy, CNMessageOrigin::RemotePeer, true, false},
        {"local socket, the save busy", Fault::SaveBusy, CNMessageOrigin::LocalPeer, false, false},
        {"anonymous, no worker", Fault::NoWorker, CNMessageOrigin::RemotePeer, false, true},
        {"operator, no worker", Fault::NoWorker, CNMessageOrigin::RemotePeer, true, false},
        {"local socket, no worker", Fault::NoWorker, CNMessageOrigin::LocalPeer, false, false},
        {"this process, no worker", Fault::NoWorker, CNMessageOrigin::Internal, false, false},
        {"anonymous, the save fails otherwise", Fault::SaveFails, CNMessageOrigin::RemotePeer, false, false},
    };
    int address = 80;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        runs = 0;
        auto request =
            nxcachetest::request("operationType=\"2\" requestFlags=\"1048576\"", {Entry{.name = "c1"}}, row.origin);
        if (row.login)
            presentLogin(*request, "owner", ownerPassword);
        NXRequestPeer peer;
        if (row.origin == CNMessageOrigin::RemotePeer)
            peer.address = "192.0.2." + std::to_string(++address);
        NXLoginPeerScope loginPeer(peer.address);
        CNMessageBase* response = nullptr;
        {
            std::optional<NxFaultInjection::ScopedArm> fault;
            if (row.fault == Fault::SaveBusy)
                fault.emplace(NXIM_OP_SAVE_XML_REQUEST, NXDB_E_BUSY);
            else if (row.fault == Fault::SaveFails)
                fault.emplace(NXIM_OP_SAVE_XML_REQUEST, NXDB_E_ERROR);
            else
                fault.emplace(NX_OP_CREATE_DETACHED_THREAD, 1);
            NXProcessClientSetupRequest(request.get(), &response, peer);
        }
        std::unique_ptr<CNMessageBase> owned(response);
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned->getint64(ClientSetup::xmlRequestId), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest"), 0);
        if (row.busy) {
            EXPECT_EQ(runs.load(), 0) << "the request ran";
            EXPECT_EQ(errorCode(*owned), static_cast<std::int64_t>(NX_MSG_HUBNODE_BUSY));
            EXPECT_EQ(errorText(*owned), busyText);
        } else {
            EXPECT_EQ(runs.load(), 1) << "the request did not run at once";
            EXPECT_NE(errorCode(*owned), static_cast<std::int64_t>(NX_MSG_HUBNODE_BUSY));
        }
    }
    // The failed saves said why.
    const std::string all = logs();
    EXPECT_NE(all.find("Failed to save XML request [1001]: injected failure of the save"), std::string::npos);
}

TEST_F(RequestPipelineTest, ASavedRequestNoWorkerCanTakeIsRunAtOnce)
{
    std::atomic<int> runs{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) { ++runs; });
    auto request = requestFor(NXInstallManager::GET_CLIENT_CONFIG, "c1", "requestFlags=\"1048576\"");
    CNMessageBase* response = nullptr;
    {
        NxFaultInjection::ScopedArm fail(NX_OP_CREATE_DETACHED_THREAD, 1);
        EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), 0);
    }
    std::unique_ptr<CNMessageBase> owned(response);
    ASSERT_TRUE(owned);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(owned->getint64(ClientSetup::xmlRequestId), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest"), 0);
}

// ---- The pipeline's own answers ---------------------------------------------------

// An installer's first request for a client whose registration row names
// another domain (5), no domain (1: registration here disabled) or this one.
class RequestPipelineAutoRegTest : public RequestPipelineTest {
protected:
    void SetUp() override
    {
        RequestPipelineTest::SetUp();
        m_expectLogs = true;
        NxEntities::RegisterSubsystem();
        m_rulePassword = stored("rule-account-pw");
        exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (5, 'hub5')");
        exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo, firewallConnectionType, "
             "ProxyClientName, ProxyHostName, ProxyPortNumber, FWConfig) VALUES (5, 'hub5.example', '', 0, '', '', "
             "0, NULL)");
    }

    void registration(const std::string& name, int target)
    {
        exec("INSERT INTO APP_RegisterClient (name, targetOBId, userName, password, clientGroup, subclientPolicy, "
             "storagePolicy, flag, created, lastAccessed) VALUES ('" +
             name + "', " + std::to_string(target) + ", 'ruleuser', '" + m_rulePassword +
             "', 'group5', 'scp5', 'sp5', 0, 1, 1)");
    }

    std::unique_ptr<ClientSetup> installerRequest(const std::string& name, CNMessageOrigin origin)
    {
        return nxcachetest::request("operationType=\"0\" remoteClient=\"1\"", {Entry{.name = name, .packages = {1}}},
                                    origin);
    }

    std::string m_rulePassword;
};

TEST_F(RequestPipelineAutoRegTest, AClientOfAnotherDomainGetsItsRequestBackFilledAndNothingRuns)
{
    std::atomic<int> runs{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) { ++runs; });
    registration("c5", 5);
    registration("r5", 5);
    struct Case {
        const char* name;
        CNMessageOrigin origin;
        bool account;
    };
    // A remote peer that proved nothing gets the target without its login.
    const Case cases[] = {{"c5", CNMessageOrigin::Internal, true}, {"r5", CNMessageOrigin::RemotePeer, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = installerRequest(c.name, c.origin);
        auto mine = std::make_unique<ClientSetup>();
        CNMessageBase* response = mine.get();
        EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), 0);
        EXPECT_EQ(response, mine.get());
        std::string name, account, password;
        EXPECT_EQ(XmlUtils::GetClientName(mine.get(), 0, name), 0);
        EXPECT_EQ(name, c.name);
        const auto* info = mine->getObjectAccessor(ClientSetup::hubnodeInfo);
        const auto* hub = info ? info->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient) : nullptr;
        ASSERT_NE(hub, nullptr);
        EXPECT_EQ(hub->getstring(NxEntities::ClientEntity::hostName), "hub5.example");
        EXPECT_EQ(XmlUtils::GetUserAccountToLogin(mine.get(), account, password) == 0 && account == "ruleuser",
                  c.account);
    }
    EXPECT_EQ(runs.load(), 0);
}

// The login account of a redirect's answer, by who asks (a remote peer over
// an encrypted session) and whose account the client's row holds: the
// registration data's password goes back in transport form to an admitted
// requester; the login block the installer put in its request stays as it
// came (its transport form became a stored form at admission, never clear
// again); an account taken from installer alice's own login goes to alice
// only.
TEST_F(RequestPipelineAutoRegTest, TheAnswerHandsOnOnlyTheRegistrationAccountItsRequesterIsEntitledTo)
{
    NXSetDispatchOperationHook([](ClientSetup*, ClientSetup*) { ADD_FAILURE() << "a redirect runs nothing"; });
    const std::string authcode = "ACME-authcode-5d1e";
    m_secrets.push_back(authcode);
    exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(authcode) + "')");
    createUser("alice", "alice-pw-71");
    createUser("bob", "bob-pw-72");
    const std::string foreign = "someone-elses-secret";
    m_secrets.push_back(foreign);
    registration("withpw", 5);
    exec("INSERT INTO APP_RegisterClient (name, targetOBId, userName, password, flag, created, lastAccessed) VALUES "
         "('nopw', 5, 'ruleuser', '', 0, 1, 1), ('nouser', 5, '', '', 0, 1, 1)");

    enum class Asker { Authcode, Login, Unidentified };
    struct Block {
        std::string user = "";
        std::string password = ""; // "" for no login block
    };
    const auto ask = [&](const std::string& client, Asker asker, const Block& block) {
        auto request = installerRequest(client, CNMessageOrigin::RemotePeer);
        if (asker == Asker::Authcode)
            request->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(NXInstallManager::OrganizationInfo::authcode, authcode);
        if (!block.password.empty()) {
            auto* account =
                request
                    ->getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
                    ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount,
                                                              true);
            account->setstring(Common::UserPassword::userName, block.user);
            bstring password;
            password = block.password;
            account->setpstringobject(Common::UserPassword::password, password);
        }
        return request;
    };

    // Installer alice named the target of client "alice-row" herself (as a
    // pre-processing workflow lets it): the row keeps her login.
    {
        auto request = ask("alice-row", Asker::Login, {"alice", stored("alice-pw-71")});
        ASSERT_TRUE(UpdateAutoRegisterClientInfo(5, request.get()));
    }
    const std::string alicesRow = text("SELECT password FROM APP_RegisterClient WHERE name = 'alice-row'");
    ASSERT_TRUE(alicesRow.starts_with("{NXPW")) << alicesRow;

    // What the answer's login password must be: the transport form of
    // `plain` (handed on), a stored form of `plain` (the requester's own,
    // as it came), or none.
    enum class Is { HandedOn, AsGiven, None };
    struct Case {
        const char* what;
        std::string client;
        Asker asker;
        Block block;
        Is is;
        std::string plain = "";
        std::string user = ""; // the answer's account name, when handed on
    };
    const std::string someone = stored(foreign);
    const std::string alice = stored("alice-pw-71");
    const std::string bob = stored("bob-pw-72");
    const std::string pw = "rule-account-pw", alicePw = "alice-pw-71";
    const std::string aliceGave = "{NXPLAIN}" + alicePw, someoneGave = "{NXPLAIN}" + foreign;
    const Asker code = Asker::Authcode, login = Asker::Login, none = Asker::Unidentified;
    // clang-format off
    const std::vector<Case> cases = {
        // The first is the road of a peer that follows the registration
        // protocol: the row's account, handed on.
        {"authcode, row with a password, a stored form",  "withpw",    code,  {"", someone},       Is::HandedOn, pw, "ruleuser"},
        {"authcode, row with a password, no login",       "withpw",    code,  {},                  Is::HandedOn, pw, "ruleuser"},
        {"authcode, row without password, a stored form", "nopw",      code,  {"", someone},       Is::AsGiven,  foreign},
        {"authcode, row without account, a stored form",  "nouser",    code,  {"", someone},       Is::AsGiven,  foreign},
        {"authcode, row without password, transport",     "nopw",      code,  {"", someoneGave},   Is::AsGiven,  foreign},
        {"authcode, row without password, no login",      "nopw",      code,  {},                  Is::None,     ""},
        {"authcode, alice's row, a stored form",          "alice-row", code,  {"", someone},       Is::AsGiven,  foreign},
        {"authcode, alice's row, no login",               "alice-row", code,  {},                  Is::None,     ""},
        {"login, row with a password",                    "withpw",    login, {"alice", alice},     Is::HandedOn, pw, "ruleuser"},
        {"login, row without password, a stored form",    "nopw",      login, {"alice", alice},     Is::AsGiven,  alicePw},
        {"login, row without password, transport",        "nopw",      login, {"alice", aliceGave}, Is::AsGiven,  alicePw},
        {"alice logged in, her row, a stored form",       "alice-row", login, {"alice", alice},     Is::HandedOn, alicePw, "alice"},
        {"alice logged in, her row, transport",           "alice-row", login, {"alice", aliceGave}, Is::HandedOn, alicePw, "alice"},
        {"bob logged in, alice's row",                    "alice-row", login, {"bob", bob},         Is::AsGiven,  "bob-pw-72"},
        {"unidentified, row with a password",             "withpw",    none,  {"", someone},       Is::AsGiven,  foreign},
        {"unidentified, row without password",            "nopw",      none,  {"", someone},       Is::AsGiven,  foreign},
        {"unidentified, alice's row, no login",           "alice-row", none,  {},                  Is::None,     ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = ask(c.client, c.asker, c.block);
        CNMessageBase* response = nullptr;
        NXRequestPeer peer;
        peer.address = "192.0.2.7";
        peer.confidential = true;
        EXPECT_EQ(NXProcessClientSetupRequest(request.get(), &response, peer), 0);
        std::unique_ptr<CNMessageBase> owned(response);
        ASSERT_TRUE(owned);
        auto& answer = static_cast<ClientSetup&>(*owned);
        const auto* hub = answer.getObjectAccessor(ClientSetup::hubnodeInfo);
        ASSERT_NE(hub, nullptr) << "every requester gets the target's names";
        // The login block's account as the answer carries it (a user name
        // may be empty).
        std::string user, password;
        XmlUtils::GetUserAccountToLogin(&answer, user, password);
        const auto* authentication = XmlUtils::GetClientAuthentication(&answer);
        const auto* account =
            authentication ? authentication->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount)
                           : nullptr;
        password = account ? account->getpstringobject(Common::UserPassword::password).str() : "";
        switch (c.is) {
        case Is::HandedOn:
            EXPECT_EQ(user, c.user);
            EXPECT_EQ(password, "{NXPLAIN}" + c.plain);
            break;
        case Is::AsGiven: {
            EXPECT_FALSE(password.starts_with("{NXPLAIN}")) << password;
            EXPECT_TRUE(NXStoredPasswordsMatch(password, stored(c.plain))) << password;
            break;
        }
        case Is::None:
            EXPECT_EQ(password, "");
            break;
        }
        // Nothing else of a secret the requester did not give.
        std::string xml;
        ASSERT_EQ(answer.serialize(xml), CN_CODEC_OK);
        EXPECT_EQ(xml.find(alicesRow), std::string::npos);
        for (const std::string& secret : {foreign, alicePw, pw}) {
            if (!(c.is == Is::HandedOn && secret == c.plain)) {
                EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
            }
        }
    }
}

TEST_F(RequestPipelineAutoRegTest, AClientWhoseRegistrationHereIsDisabledIsRefused)
{
    std::atomic<int> runs{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) { ++runs; });
    registration("c1", 1);
    auto request = installerRequest("c1", CNMessageOrigin::Internal);
    CNMessageBase* response = nullptr;
    EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), -19);
    std::unique_ptr<CNMessageBase> owned(response);
    ASSERT_TRUE(owned);
    EXPECT_EQ(errorCode(*owned), -19);
    EXPECT_EQ(errorText(*owned), "Client registration to local Hubnodehost is disabled");
    EXPECT_EQ(owned->getObjectAccessor(ClientSetup::error)->getint64(NXInstallManager::KELError::errorLevel), 2);
    EXPECT_EQ(owned->getlistobject(ClientSetup::clients), nullptr);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(text("SELECT targetOBId FROM APP_RegisterClient WHERE name = 'c1'"), "1");
}

TEST_F(RequestPipelineTest, ARequestWithoutAUserIsAnsweredWithTheLoginError)
{
    auto request = std::make_unique<ClientSetup>();
    request->setOrigin(CNMessageOrigin::RemotePeer);
    ASSERT_EQ(request->unserialize("<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\">"
                                   "<installOptions userAuthenticationRequested=\"1\"/>" +
                                   nxcachetest::entryXml(Entry{.name = "c81", .packages = {1}}) +
                                   "</NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    // The caller's response object is reused and carries only the error.
    auto mine = std::make_unique<ClientSetup>();
    CNMessageBase* response = mine.get();
    EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), static_cast<int>(NX_MSG_NO_USER));
    EXPECT_EQ(response, mine.get());
    EXPECT_EQ(errorCode(*mine), static_cast<std::int64_t>(NX_MSG_NO_USER));
    EXPECT_FALSE(errorText(*mine).empty());
    EXPECT_EQ(mine->getlistobject(ClientSetup::clients), nullptr);
}

TEST_F(RequestPipelineTest, AnAnswerThatIsTheRequestItselfReachesTheCallerAsItsOwnObject)
{
    auto request = requestFor(NXInstallManager::GET_DEFAULT_XML);
    CNMessageBase* response = nullptr;
    EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), 0);
    std::unique_ptr<CNMessageBase> owned(response);
    ASSERT_TRUE(owned);
    EXPECT_NE(owned.get(), request.get());
    std::string name;
    EXPECT_EQ(XmlUtils::GetClientName(static_cast<ClientSetup*>(owned.get()), 0, name), 0);
    EXPECT_EQ(name, "c1");
}

TEST_F(RequestPipelineTest, MassageKeepsTheRequestAndItsOrigin)
{
    auto request = nxcachetest::request("operationType=\"2\"", {Entry{.name = "c91"}}, CNMessageOrigin::RemotePeer);
    void* pointer = request.get();
    EXPECT_EQ(MassageClientSetupRequest(&pointer), 0);
    EXPECT_EQ(pointer, request.get());
    EXPECT_EQ(request->getOrigin(), CNMessageOrigin::RemotePeer);
    EXPECT_EQ(request->getint64(ClientSetup::operationType), 2);
    // The entries are read again from the request's text: they keep their
    // content and carry the request's origin.
    std::string name;
    EXPECT_EQ(XmlUtils::GetClientName(request.get(), 0, name), 0);
    EXPECT_EQ(name, "c91");
    const auto* entry = XmlUtils::GetClientComposition(request.get(), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getOrigin(), CNMessageOrigin::RemotePeer);
    EXPECT_EQ(MassageClientSetupRequest(nullptr), -10);
}

// ---- Entities named by id --------------------------------------------------------

// A domain that records one of each entity kind a request may name by id.
class RequestPipelineEntityNamesTest : public RequestPipelineTest {
protected:
    void SetUp() override
    {
        RequestPipelineTest::SetUp();
        NxEntities::RegisterSubsystem();
        m_password = stored("c31-client-secret");
        exec("INSERT INTO APP_Client (id, name, net_hostname, client_password, kelOperatingSystemId, releaseId) "
             "VALUES (31, 'c31', 'h31.example', '" +
             m_password +
             "', 1, 16), (32, 'c32', 'h32.example', '', 1, 16);"
             "INSERT INTO APP_ClientGroup (id, name) VALUES (4, 'g4');"
             "INSERT INTO APP_ArchGroup (id, name, deleted) VALUES (7, 'sp7', 0), (8, 'sp8', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (2, 'Windows Policies'), (33, 'File System');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (2, 'Subclient Policy Agent', '1');"
             // A backup set of the Hubnode's own client under an agent that
             // is not the policies' agent is no subclient policy.
             "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault) VALUES (800, 2, 2, 'p', 1),"
             " (801, 2, 33, 'd', 1);"
             "INSERT INTO APP_BackupSetName (id, instanceId, name) VALUES (900, 800, 'Win Gold'),"
             " (901, 801, 'not a policy');"
             "INSERT INTO SEC_User (id, login, domainName) VALUES (5, 'alice', ''), (6, 'bob', 'corp');");
    }

    // A remote peer's request of the operation with one entry whose client
    // entity has these attributes, and further XML inside its clientInfo.
    // `components`, when given, is the entry's components element.
    std::unique_ptr<ClientSetup> entryRequest(int operation, const std::string& entity,
                                              const std::string& infoExtra = "", const std::string& attributes = "",
                                              const std::string& components = "")
    {
        return nxcachetest::request("operationType=\"" + std::to_string(operation) + "\" " + attributes,
                                    {Entry{.noPackageList = !components.empty(),
                                           .extra = components,
                                           .entityExtra = entity,
                                           .infoExtra = infoExtra}},
                                    CNMessageOrigin::RemotePeer);
    }

    std::string m_password;
};

std::string xmlOf(const CNMessageBase& message)
{
    std::string xml;
    EXPECT_EQ(message.serialize(xml), CN_CODEC_OK);
    return xml;
}

TEST_F(RequestPipelineEntityNamesTest, MassageFillsTheNameOfEachEntityNamedOnlyByItsId)
{
    struct Case {
        const char* what;
        std::string entity;     // attributes of the entry's clientEntity
        std::string infoExtra;  // further XML inside the entry's clientInfo
        std::string components; // the entry's components element
        std::string expected;   // what the converted request carries
    };
    auto storagePolicy = [](const char* id) {
        return std::string("<components><commonInfo><storagePolicy id=\"") + id + "\"/></commonInfo></components>";
    };
    auto subclientPolicy = [](const char* id) {
        return std::string("<components><fileSystem><subclientPolicy id=\"") + id + "\"/></fileSystem></components>";
    };
    const Case cases[] = {
        {"the entry's client", "clientId=\"31\"", "", "", "<clientEntity clientId=\"31\" clientName=\"c31\"/>"},
        {"an empty client name", "clientId=\"31\" clientName=\"\"", "", "",
         "<clientEntity clientId=\"31\" clientName=\"c31\"/>"},
        {"another client entity", "", "<physicalClients clientId=\"32\"/>", "",
         "<physicalClients clientId=\"32\" clientName=\"c32\"/>"},
        {"a client group", "", "<clientGroups clientGroupId=\"4\"/>", "",
         "<clientGroups clientGroupId=\"4\" name=\"g4\"/>"},
        {"a storage policy", "", "", storagePolicy("7"), "<storagePolicy id=\"7\" name=\"sp7\"/>"},
        {"a subclient policy", "", "", subclientPolicy("900"), "<subclientPolicy id=\"900\" name=\"Win Gold\"/>"},
        // Stated names stay, whatever the domain records for the id.
        {"a stated client name", "clientId=\"31\" clientName=\"newname31\"", "", "",
         "<clientEntity clientId=\"31\" clientName=\"newname31\"/>"},
        {"a stated group name", "", "<clientGroups clientGroupId=\"4\" name=\"mine\"/>", "",
         "<clientGroups clientGroupId=\"4\" name=\"mine\"/>"},
        // Ids the domain does not know (or that name no such entity) stay bare.
        {"an unknown client", "clientId=\"999\"", "", "", "<clientEntity clientId=\"999\"/>"},
        {"an unknown group", "", "<clientGroups clientGroupId=\"44\"/>", "", "<clientGroups clientGroupId=\"44\"/>"},
        {"a deleted storage policy", "", "", storagePolicy("8"), "<storagePolicy id=\"8\"/>"},
        {"the row of no storage policy", "", "", storagePolicy("1"), "<storagePolicy id=\"1\"/>"},
        {"a backup set that is no policy", "", "", subclientPolicy("901"), "<subclientPolicy id=\"901\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = entryRequest(NXInstallManager::GET_CLIENT_CONFIG, c.entity, c.infoExtra, "", c.components);
        void* pointer = request.get();
        ASSERT_EQ(MassageClientSetupRequest(&pointer), 0);
        EXPECT_NE(xmlOf(*request).find(c.expected), std::string::npos) << xmlOf(*request);
        // The converted request and its records stay a remote peer's.
        EXPECT_EQ(request->getOrigin(), CNMessageOrigin::RemotePeer);
        EXPECT_EQ(XmlUtils::GetClientComposition(request.get(), 0)->getOrigin(), CNMessageOrigin::RemotePeer);
    }

    // Users, with and without a domain, and the request's client-group list.
    auto request = nxcachetest::request("operationType=\"2\"", {}, CNMessageOrigin::LocalPeer);
    ASSERT_EQ(request->unserialize("<NXInstallManager_ClientSetup operationType=\"2\"><user userId=\"6\"/>"
                                   "<clientGroupList><clientGroups clientGroupId=\"4\"/></clientGroupList>"
                                   "</NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    void* pointer = request.get();
    ASSERT_EQ(MassageClientSetupRequest(&pointer), 0);
    EXPECT_EQ(request->getObjectAccessor(ClientSetup::user)->getstring(NxEntities::UserEntity::userName), "corp/bob");
    EXPECT_NE(xmlOf(*request).find("<clientGroups clientGroupId=\"4\" name=\"g4\"/>"), std::string::npos);
    ASSERT_EQ(request->unserialize("<NXInstallManager_ClientSetup><user userId=\"5\"/></NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    ASSERT_EQ(MassageClientSetupRequest(&pointer), 0);
    EXPECT_EQ(request->getObjectAccessor(ClientSetup::user)->getstring(NxEntities::UserEntity::userName), "alice");
    EXPECT_EQ(request->getOrigin(), CNMessageOrigin::LocalPeer);

    // A conversion that cannot read the domain leaves the request as it
    // states itself, and it goes on.
    NxFaultInjection::ScopedArm fail(NXIM_OP_ENTITY_ID_TO_NAME_TEXT, NXDB_E_BUSY);
    auto unread = entryRequest(NXInstallManager::GET_CLIENT_CONFIG, "clientId=\"31\"");
    pointer = unread.get();
    EXPECT_EQ(MassageClientSetupRequest(&pointer), 0);
    EXPECT_NE(xmlOf(*unread).find("<clientEntity clientId=\"31\"/>"), std::string::npos);
}

TEST_F(RequestPipelineEntityNamesTest, AnEntryWhoseIdAndNameAreTwoRecordedClientsIsRefusedAndNothingRuns)
{
    std::atomic<int> runs{0};
    NXSetDispatchOperationHook([&](ClientSetup*, ClientSetup*) { ++runs; });
    const long long clients = scalar("SELECT COUNT(*) FROM APP_Client");
    // Names compare without regard to case; the install would be saved
    // for the background workers if it got that far.
    auto request = entryRequest(NXInstallManager::INSTALL_CLIENT, "clientId=\"31\" clientName=\"C32\"", "",
                                "requestFlags=\"1048576\"");
    const std::string before = xmlOf(*request);
    void* pointer = request.get();
    EXPECT_EQ(MassageClientSetupRequest(&pointer), -10);
    EXPECT_EQ(xmlOf(*request), before);

    auto mine = std::make_unique<ClientSetup>();
    CNMessageBase* response = mine.get();
    EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), static_cast<int>(NX_MSG_CLIENT_ID_NAME_CLASH));
    EXPECT_EQ(response, mine.get());
    EXPECT_EQ(errorCode(*mine), static_cast<std::int64_t>(NX_MSG_CLIENT_ID_NAME_CLASH));
    char expected[2048] = {};
    EvGetLocText(NX_MSG_CLIENT_ID_NAME_CLASH, expected, sizeof expected, 0, 31LL, "c31", "C32");
    EXPECT_EQ(errorText(*mine), expected);
    EXPECT_NE(errorText(*mine).find("c31"), std::string::npos);
    EXPECT_EQ(mine->getlistobject(ClientSetup::clients), nullptr);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_Client"), clients);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_RegisterClient"), 0);

    // An id with its own client's name, or with a name no client has, is
    // no clash: the request goes on with the name it states.
    for (const char* entity : {"clientId=\"31\" clientName=\"C31\"", "clientId=\"31\" clientName=\"brandnew\"",
                               "clientId=\"999\" clientName=\"c32\""}) {
        SCOPED_TRACE(entity);
        auto fine = entryRequest(NXInstallManager::GET_CLIENT_CONFIG, entity);
        pointer = fine.get();
        EXPECT_EQ(MassageClientSetupRequest(&pointer), 0);
        EXPECT_NE(xmlOf(*fine).find(entity), std::string::npos);
    }
}

TEST_F(RequestPipelineEntityNamesTest, ARemotePeerNamingARecordedClientByIdMeetsTheTrustCheckOfThatClient)
{
    // What the identity and trust checks see of the dispatched request.
    std::string dispatchedName;
    CNMessageOrigin dispatchedOrigin = CNMessageOrigin::Internal;
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) {
        XmlUtils::GetClientName(request, 0, dispatchedName);
        dispatchedOrigin = request->getOrigin();
    });
    struct Case {
        const char* what;
        const char* entity;
        bool credential;
        long long error; // of the response's entry
    };
    const Case cases[] = {
        {"by name, nothing presented", "clientName=\"c31\" hostName=\"h31.example\"", false,
         static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED)},
        {"by id, nothing presented", "clientId=\"31\" hostName=\"h31.example\"", false,
         static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED)},
        {"by name, the client's credential", "clientName=\"c31\" hostName=\"h31.example\"", true, 0},
        {"by id, the client's credential", "clientId=\"31\" hostName=\"h31.example\"", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = entryRequest(NXInstallManager::GET_CLIENT_CONFIG, c.entity);
        if (c.credential) {
            auto* client = NXEntryClientInfo(*XmlUtils::GetClientComposition(request.get(), 0))
                               ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
            client->setstring(App::Client::password, m_password);
        }
        dispatchedName.clear();
        CNMessageBase* response = nullptr;
        EXPECT_EQ(ProcessClientSetupRequestOnHN(request.get(), &response), 0);
        std::unique_ptr<CNMessageBase> owned(response);
        ASSERT_TRUE(owned);
        EXPECT_EQ(dispatchedName, "c31");
        EXPECT_EQ(dispatchedOrigin, CNMessageOrigin::RemotePeer);
        const CNMessageList* entries = owned->getlistobject(ClientSetup::clients);
        ASSERT_TRUE(entries && !entries->empty()) << xmlOf(*owned);
        const CNMessageBase* error = (*entries)[0].getObjectAccessor(NXInstallManager::ClientsComposition::error);
        EXPECT_EQ(error ? error->getint64(NXInstallManager::KELError::errorCode) : 0, c.error) << xmlOf(*owned);
    }
}

} // namespace

namespace {

// Runs an installer's request of `entries` (their XML), arrived from
// `origin`, through the pipeline: its response, or null when the request
// does not decode or nothing answers.
std::unique_ptr<ClientSetup> runInstallRequest(const std::string& entries, CNMessageOrigin origin)
{
    auto request = std::make_unique<ClientSetup>();
    request->setOrigin(origin);
    if (request->unserialize("<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\" "
                             "instanceName=\"Instance001\" remoteClient=\"1\" requestFlags=\"" +
                             std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\">" + entries +
                             "</NXInstallManager_ClientSetup>") != CN_CODEC_OK)
        return nullptr;
    ClientSetup* response = nullptr;
    ProcessClientSetupRequestOnHNPrivate(request.get(), response);
    return std::unique_ptr<ClientSetup>(response);
}

} // namespace

// A remote peer's request whose first entry makes a new client cannot have
// a later entry take over a client recorded before the request: that entry
// is refused and the recorded row keeps its host.
TEST_F(RequestPipelineTest, ALaterEntryOfARemoteRequestDoesNotTakeOverARecordedClient)
{
    addFileSystemCatalogue();
    exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId, releaseId, GUID) VALUES "
         "(40, 'victim', 'victim.example', 1, 16, 'GUID-40')");
    const auto owned = runInstallRequest(nxInstallerEntry("fresh", "fresh.example", stored("fresh-pw")) +
                                             nxInstallerEntry("victim", "attacker.example", stored("attacker-pw")),
                                         CNMessageOrigin::RemotePeer);
    ASSERT_TRUE(owned);
    const CNMessageList* entries = owned->getlistobject(ClientSetup::clients);
    std::string xml;
    owned->serialize(xml);
    ASSERT_TRUE(entries && entries->size() == 2U) << xml;
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name = 'fresh'"), 1) << "the first entry made its client";
    const CNMessageBase* error = (*entries)[1].getObjectAccessor(NXInstallManager::ClientsComposition::error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getint64(NXInstallManager::KELError::errorCode),
              static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED));
    EXPECT_EQ(text("SELECT net_hostname || '/' || nxdPort || '/' || coalesce(client_password, '') FROM APP_Client "
                   "WHERE id = 40"),
              "victim.example/0/");
}

// A secret in transport form where a later entry places nothing (among what
// the schema does not know, however the marker is written) refuses the whole
// request before anything of it runs: the first entry makes no client and
// the secret reaches no log.
TEST_F(RequestPipelineTest, ASecretPlacedNowhereInOneEntryRefusesTheWholeRequest)
{
    addFileSystemCatalogue();
    m_secrets.push_back("placed-nowhere-pw");
    const struct {
        const char* what;
        std::string from; // in the second entry's XML
        std::string to;
        const char* where; // what the refusal names
    } cases[] = {
        {"in an attribute it does not know", "<components>", "<components note=\"{NXPLAIN}placed-nowhere-pw\">",
         "components/@note"},
        {"its brace written as a reference", "<components>", "<components note=\"&#123;NXPLAIN}placed-nowhere-pw\">",
         "components/@note"},
        {"a letter written as a reference", "<components>", "<components note=\"{NX&#80;LAIN}placed-nowhere-pw\">",
         "components/@note"},
        {"in an element it does not know", "<components>", "<components><extra>&#123;NXPLAIN}placed-nowhere-pw</extra>",
         "components/@(an element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string second = nxInstallerEntry("second", "second.example", stored("second-pw"));
        second.replace(second.find(c.from), c.from.size(), c.to);
        // Through the pipeline's entry, which admits the request's secrets
        // before anything of it runs.
        ClientSetup request;
        request.setOrigin(CNMessageOrigin::RemotePeer);
        ASSERT_EQ(request.unserialize("<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\" "
                                      "instanceName=\"Instance001\" remoteClient=\"1\" requestFlags=\"" +
                                      std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\">" +
                                      nxInstallerEntry("first", "first.example", stored("first-pw")) + second +
                                      "</NXInstallManager_ClientSetup>"),
                  CN_CODEC_OK);
        CNMessageBase* response = nullptr;
        ProcessClientSetupRequestOnHN(&request, &response);
        const std::unique_ptr<CNMessageBase> owned(response);
        ASSERT_TRUE(owned);
        EXPECT_EQ(errorCode(*owned), static_cast<std::int64_t>(NX_MSG_SECRET_NOT_ADMITTED)) << xmlOf(*owned);
        EXPECT_NE(errorText(*owned).find(c.where), std::string::npos) << errorText(*owned);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name IN ('first', 'second')"), 0)
            << "no entry of the request ran";
    }
}

// An entry whose client name is a recorded client's, on a host, port and GUID
// that match no recorded client, is that recorded client: the lookup finds it
// by its name alone. A remote peer then meets that client's trust check, and
// whoever passes it meets the name's conflict with the recorded host; the
// row is left as it was and no second client of the name is made.
TEST_F(RequestPipelineTest, AnEntryNamingARecordedClientFromAnotherHostIsThatClient)
{
    addFileSystemCatalogue();
    const std::string password = stored("victim-client-pw");
    exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId, releaseId, GUID, client_password) "
         "VALUES (40, 'victim', 'victim.example', 1, 16, 'GUID-40', '" +
         password + "')");
    const struct Case {
        const char* what;
        CNMessageOrigin origin;
        std::string password; // the client password the entry carries
        long long error;      // of the response's entry
    } cases[] = {
        {"a remote peer without the client's credential", CNMessageOrigin::RemotePeer, stored("other-client-pw"),
         static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED)},
        {"a remote peer with the client's credential", CNMessageOrigin::RemotePeer, password,
         static_cast<long long>(NX_MSG_CLIENT_NAME_TAKEN)},
        {"an operator on the local socket", CNMessageOrigin::LocalPeer, stored("new-client-pw"),
         static_cast<long long>(NX_MSG_CLIENT_NAME_TAKEN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto owned = runInstallRequest(nxInstallerEntry("victim", "moved.example", c.password), c.origin);
        ASSERT_TRUE(owned);
        const CNMessageList* entries = owned->getlistobject(ClientSetup::clients);
        ASSERT_TRUE(entries && entries->size() == 1U) << xmlOf(*owned);
        const CNMessageBase* error = (*entries)[0].getObjectAccessor(NXInstallManager::ClientsComposition::error);
        EXPECT_EQ(error ? error->getint64(NXInstallManager::KELError::errorCode) : 0, c.error) << xmlOf(*owned);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name = 'victim' COLLATE NOCASE"), 1);
        EXPECT_EQ(text("SELECT net_hostname || '/' || nxdPort FROM APP_Client WHERE id = 40"), "victim.example/0");
    }
}

// Saved client lists whose pushes fail: each list takes its memory turn
// while it is built and kept, so the lists at once stay within the budget
// plus one list; between attempts no push holds its answer (the account is
// back to nothing while the pushes pause); each answer stays kept and is
// fetched whole afterwards. The twin: a list within the budget alone.
TEST_F(RequestPipelineTest, SavedListsWhosePushesFailHoldNoAnswerBetweenAttemptsAndStayWithinTheBudget)
{
    constexpr int kClients = 300;
    struct Case {
        const char* name;
        int lists;
        std::size_t budget;
    };
    // Every push is refused: the listener closes each session unanswered.
    std::atomic<int> dropped{0};
    NXNetSettings settings = nettest::settingsIn(m_dir);
    settings.socketPath.clear();
    auto dropping = nettest::startListener(settings, [&](CNxNetwork*) { ++dropped; });
    // The clients listed, recorded at that listener, and so is every other
    // client a list's first entry may name.
    exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(kClients) +
         ") INSERT INTO APP_Client (id, name, net_hostname, nxdPort) SELECT 999 + n, printf('listed%05d', n), "
         "'127.0.0.1', " +
         std::to_string(dropping->GetTcpPort()) + " FROM c");
    exec("UPDATE APP_Client SET net_hostname = '127.0.0.1', nxdPort = " + std::to_string(dropping->GetTcpPort()) +
         " WHERE id < 1000");
    // The list's own estimate, from what it lists.
    const std::size_t kListCost = NXInstallManagerClientProcessor::ClientListTurnCost(
        false, scalar("SELECT count(*) FROM APP_Client WHERE deleted = 0"),
        scalar("SELECT count(*) FROM kelInstalledPackages p JOIN APP_Client c ON c.id = p.ClientId "
               "WHERE c.deleted = 0"));
    const Case cases[] = {
        {"one list within the budget", 1, 4 * kListCost},
        {"six lists, two at a time", 6, 2 * kListCost},
        {"six lists, each over the budget", 6, kListCost / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure("nNumberOfAsyncConnectionRetry=2\nnListMemoryBudget=" + std::to_string(c.budget) +
                  "\n[UpdateFlags]\nnSavedRequestWorkerThreads=4\n");
        // Long enough that every first attempt is made before the second.
        NXSetAsyncRetryPauseMs(3000);
        dropped = 0;
        NxMemoryTurns::Process().peak(true);
        std::string xml;
        requestFor(NXInstallManager::GET_CLIENT_LIST)->serialize(xml);
        NxKelXMLRequest store(nullptr);
        std::vector<int> ids(static_cast<std::size_t>(c.lists));
        for (int& id : ids) {
            ASSERT_EQ(store.SaveRequestInDB(0, xml, id, CNMessageOrigin::Internal), 0);
            ASSERT_TRUE(NXQueueSavedRequest(new structClientResponse{id, xml}));
        }
        // Every list is built, kept and pushed once; then the pushes only
        // pause: none holds its answer, nor any turn.
        ASSERT_TRUE(nxWaitUntil([&] { return dropped.load() >= c.lists; }));
        EXPECT_TRUE(nxWaitUntil([&] { return NxMemoryTurns::Process().held() == 0; }));
        EXPECT_FALSE(NXWaitSavedRequestsIdle(0)) << "the pushes wait for their second attempt";
        ASSERT_TRUE(NXWaitSavedRequestsIdle(static_cast<unsigned>(kNxWaitBound.count())));
        EXPECT_EQ(dropped.load(), 2 * c.lists);
        EXPECT_LE(NxMemoryTurns::Process().peak(false), c.budget + kListCost);
        EXPECT_GE(NxMemoryTurns::Process().peak(false), std::min(c.budget, kListCost));
        // Each answer is kept whole and fetched.
        for (int id : ids) {
            auto fetch =
                nxcachetest::request("operationType=\"" + std::to_string(NXInstallManager::GET_CLIENT_XML_RESPONSE) +
                                         "\" xmlRequestId=\"" + std::to_string(id) + "\"",
                                     {});
            CNMessageBase* response = nullptr;
            ASSERT_EQ(ProcessClientSetupRequestOnHN(fetch.get(), &response), 0);
            std::unique_ptr<CNMessageBase> owned(response);
            EXPECT_TRUE(errorCode(*owned) == 0 || errorCode(*owned) == -999) << errorText(*owned);
            const CNMessageList* clients = owned->getlistobject(ClientSetup::clients);
            ASSERT_NE(clients, nullptr);
            EXPECT_GE(clients->size(), static_cast<std::size_t>(kClients));
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM KelXMLRequest WHERE id = " + std::to_string(id)), 0);
        }
    }
}
