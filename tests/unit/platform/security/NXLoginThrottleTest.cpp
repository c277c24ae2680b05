// The pacing of remote logins: the delays that failures give an address
// and a user (read from a throttle on a clock of the test's own, so no test
// waits for them), the turns of one address's logins, the one login that
// waits while an address is in back-off, waits that end with their peer,
// and the stop.
#include "platform/security/NXLoginThrottle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/NxWaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = NXLoginThrottle::Clock;
using Wait = NXLoginThrottle::Wait;

// A session's wait as the test plays it: it waits on its wake descriptor,
// tells whether it waits as idle or as being served, and gives the wait up
// once the test makes its peer leave.
struct TestWaiter {
    TestWaiter()
    {
        waiter.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        waiter.await = [this](Clock::time_point deadline, bool idle) {
            (idle ? idleWaits : servedWaits)++;
            pollfd entry{waiter.wake, POLLIN, 0};
            while (!left && Clock::now() < deadline) {
                // A short slice, so that the peer's leaving is seen soon.
                if (::poll(&entry, 1, 20) > 0) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] auto n = ::read(waiter.wake, &count, sizeof count);
                    break;
                }
            }
            return !left.load();
        };
    }
    ~TestWaiter() { ::close(waiter.wake); }

    NXLoginWaiter waiter;
    std::atomic<int> idleWaits{0};
    std::atomic<int> servedWaits{0};
    std::atomic<bool> left{false};
    // For a wait for the turn (NXLoginThrottleTest::waitForTurn).
    std::atomic<Wait> result{Wait::Stopped};
    std::atomic<bool> done{false};
};

NXLoginThrottleSettings settings()
{
    NXLoginThrottleSettings s;
    s.freeFailures = 3;
    s.firstDelay = 1s;
    s.maxDelay = 60s;
    s.userMaxDelay = 2s;
    s.memory = 900s;
    return s;
}

class NXLoginThrottleTest : public ::testing::Test {
protected:
    NXLoginThrottleTest() : m_throttle(settings(), [this] { return m_now; }) {}

    void fail(const std::string& address, const std::string& user, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            m_throttle.RecordFailure(address, user);
    }

    // A login of `address` that waits for its turn through `login` on a
    // thread of its own, once it waits in line.
    std::thread waitForTurn(const std::string& address, TestWaiter& login)
    {
        std::thread thread([this, address, &login] {
            login.result = m_throttle.TakeTurn(address, &login.waiter);
            login.done = true;
        });
        EXPECT_TRUE(nxWaitUntil([&] { return login.servedWaits > 0 || login.done; }));
        EXPECT_FALSE(login.done) << "the login did not wait for its turn";
        return thread;
    }

    Clock::time_point m_now = Clock::time_point() + 1000h;
    NXLoginThrottle m_throttle;
};

TEST(NXLoginThrottleSettingsTest, TheDelayDoublesPastTheFreeFailuresUpToItsCeiling)
{
    const NXLoginThrottleSettings s = settings();
    const struct {
        unsigned failures;
        std::chrono::milliseconds delay;
    } cases[] = {
        {0, 0s}, {2, 0s}, {3, 1s}, {4, 2s}, {5, 4s}, {8, 32s}, {9, 60s}, {40, 60s}, {4000000000u, 60s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.DelayAfter(c.failures, s.maxDelay), c.delay) << c.failures << " failures";
    // The user's short ceiling applies the same growth.
    EXPECT_EQ(s.DelayAfter(3, s.userMaxDelay), 1s);
    EXPECT_EQ(s.DelayAfter(9, s.userMaxDelay), 2s);

    // Without free failures the first failure already makes the next login
    // wait; none at all never does. A delay of 0 turns the pacing off.
    NXLoginThrottleSettings eager = s;
    eager.freeFailures = 0;
    EXPECT_EQ(eager.DelayAfter(0, eager.maxDelay), 0s);
    EXPECT_EQ(eager.DelayAfter(1, eager.maxDelay), 1s);
    EXPECT_EQ(eager.DelayAfter(2, eager.maxDelay), 2s);
    NXLoginThrottleSettings off = s;
    off.firstDelay = 0s;
    EXPECT_EQ(off.DelayAfter(20, off.maxDelay), 0s);
}

// An address's failures make its next login wait longer each time, counted
// from its last failure, up to the ceiling; a success or the memory's time
// without failures forgets them.
TEST_F(NXLoginThrottleTest, AnAddressWaitsLongerAfterEachFailureUpToTheCeiling)
{
    const std::string guesser = "192.0.2.7";
    const std::chrono::milliseconds expected[] = {0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
    for (std::size_t failures = 0; failures < std::size(expected); ++failures) {
        // Each guess at another user, so that only the address's count grows
        // past the user's.
        EXPECT_EQ(m_throttle.DelayFor(guesser, "user" + std::to_string(failures)), expected[failures])
            << failures << " failures";
        fail(guesser, "user" + std::to_string(failures));
    }
    EXPECT_EQ(m_throttle.AddressFailures(guesser), std::size(expected));

    // The wait runs from the last failure.
    m_now += 45s;
    EXPECT_EQ(m_throttle.DelayFor(guesser, "someone"), 15s);
    m_now += 15s;
    EXPECT_EQ(m_throttle.DelayFor(guesser, "someone"), 0s);
    // Another address is not held up at all.
    EXPECT_EQ(m_throttle.DelayFor("192.0.2.8", "someone"), 0s);

    // The failures are forgotten a memory's time after the last one, not
    // later.
    m_now += 900s - 60s - 1ms;
    EXPECT_EQ(m_throttle.AddressFailures(guesser), std::size(expected));
    EXPECT_EQ(m_throttle.UserFailures("user11"), 1u);
    m_now += 1ms;
    EXPECT_EQ(m_throttle.AddressFailures(guesser), 0u);
    EXPECT_EQ(m_throttle.UserFailures("user11"), 0u);
    fail(guesser, "someone");
    EXPECT_EQ(m_throttle.AddressFailures(guesser), 1u);
    EXPECT_EQ(m_throttle.DelayFor(guesser, "someone"), 0s);

    // A success from the address forgets them too.
    fail(guesser, "someone", 5);
    EXPECT_EQ(m_throttle.DelayFor(guesser, "nobody"), 8s);
    m_throttle.RecordSuccess(guesser, "operator");
    EXPECT_EQ(m_throttle.AddressFailures(guesser), 0u);
    EXPECT_EQ(m_throttle.DelayFor(guesser, "nobody"), 0s);
}

// Guesses at one user's password from many addresses add at most the
// user's short ceiling to that user's login from anywhere else; the
// user is never locked out, and the guessing addresses' own counts stay
// their own.
TEST_F(NXLoginThrottleTest, FailuresForOneUserFromManyAddressesAddOnlyAShortCappedWait)
{
    for (int n = 1; n <= 200; ++n)
        fail("198.51.100." + std::to_string(n), "Corp\\Admin");
    EXPECT_EQ(m_throttle.UserFailures("corp\\admin"), 200u);
    // Letter case does not make another user.
    EXPECT_EQ(m_throttle.DelayFor("203.0.113.5", "CORP\\ADMIN"), 2s);
    EXPECT_EQ(m_throttle.DelayFor("203.0.113.5", "corp\\other"), 0s);
    // Each guessing address has one failure: no wait of its own.
    EXPECT_EQ(m_throttle.AddressFailures("198.51.100.9"), 1u);
    EXPECT_EQ(m_throttle.DelayFor("198.51.100.9", "corp\\other"), 0s);
    m_now += 1500ms;
    EXPECT_EQ(m_throttle.DelayFor("203.0.113.5", "corp\\admin"), 500ms);

    // Below the free failures the user's logins do not wait.
    fail("198.51.100.1", "ann", 2);
    EXPECT_EQ(m_throttle.DelayFor("203.0.113.5", "ann"), 0s);

    // The operator's right login forgets the user's failures.
    m_throttle.RecordSuccess("203.0.113.5", "corp\\admin");
    EXPECT_EQ(m_throttle.UserFailures("corp\\admin"), 0u);
    EXPECT_EQ(m_throttle.DelayFor("203.0.113.6", "corp\\admin"), 0s);
}

// The longer of the two waits applies: an address past its free failures
// waits its own delay even for a user without failures, and a fresh address
// waits the user's.
TEST_F(NXLoginThrottleTest, TheLongerOfTheAddressAndTheUserWaitApplies)
{
    fail("192.0.2.7", "ann", 6);
    EXPECT_EQ(m_throttle.DelayFor("192.0.2.7", "bob"), 8s);
    EXPECT_EQ(m_throttle.DelayFor("192.0.2.7", "ann"), 8s);
    EXPECT_EQ(m_throttle.DelayFor("192.0.2.9", "ann"), 2s);
}

// Addresses and users that only ever fail once each keep no more than the
// bound; the busiest guesser stays counted.
TEST_F(NXLoginThrottleTest, TheRecordsKeptAreBounded)
{
    fail("192.0.2.7", "admin", 5);
    const std::size_t most = NXLoginThrottle::kMaxKept;
    for (std::size_t n = 0; n < most + 100; ++n) {
        m_now += 1ms;
        fail("10." + std::to_string(n / 65536) + "." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256),
             "user" + std::to_string(n));
        if (n % 1000 == 0)
            fail("192.0.2.7", "admin"); // the busiest guesser goes on
    }
    EXPECT_LE(m_throttle.KeptAddresses(), most);
    EXPECT_LE(m_throttle.KeptUsers(), most);
    EXPECT_GE(m_throttle.AddressFailures("192.0.2.7"), 9u);
    EXPECT_EQ(m_throttle.AddressFailures("10.0.16.99"), 1u) << "the newest address is kept";
}

// The logins of one address take their turn; another address's login does
// not wait behind them.
TEST_F(NXLoginThrottleTest, OneAddressTakesTurnsWhileAnotherGoesAhead)
{
    ASSERT_EQ(m_throttle.TakeTurn("192.0.2.7"), Wait::Done);
    std::atomic<bool> second{false};
    std::thread sameAddress([&] {
        EXPECT_EQ(m_throttle.TakeTurn("192.0.2.7"), Wait::Done);
        second = true;
        m_throttle.GiveTurn("192.0.2.7");
    });
    // Another address gets its turn while the first is held.
    std::thread otherAddress([&] {
        EXPECT_EQ(m_throttle.TakeTurn("192.0.2.8"), Wait::Done);
        m_throttle.GiveTurn("192.0.2.8");
    });
    otherAddress.join();
    EXPECT_FALSE(second) << "a second login of the address ran beside the first";
    m_throttle.GiveTurn("192.0.2.7");
    sameAddress.join();
    EXPECT_TRUE(second);
    // The address holds nothing now: a new login takes its turn at once.
    ASSERT_EQ(m_throttle.TakeTurn("192.0.2.7"), Wait::Done);
    m_throttle.GiveTurn("192.0.2.7");
    EXPECT_EQ(m_throttle.KeptAddresses(), 0u);
}

// While an address is in back-off one of its logins waits: the one waiting
// out the back-off (idle meanwhile), or the first in line once the turn's
// holder failed. Every other login of the address is answered at once,
// unchecked, and counts as a failure for neither the address nor its user:
// the guesser's and an operator's logins from one shared address alike.
// Once the back-off is over, a right login from that address is checked and
// forgets the failures.
TEST_F(NXLoginThrottleTest, InBackOffOneLoginOfTheAddressWaitsAndTheOthersAreAnsweredAtOnce)
{
    const std::string shared = "192.0.2.7";
    fail(shared, "guess", 9);
    ASSERT_EQ(m_throttle.DelayFor(shared, "guess"), 60s);

    TestWaiter first;
    std::atomic<Wait> firstResult{Wait::Done};
    std::thread waiting([&] {
        NXLoginAttempt attempt(m_throttle, shared, "guess", &first.waiter);
        firstResult = attempt.Result();
    });
    ASSERT_TRUE(nxWaitUntil([&] { return first.idleWaits > 0; })) << "the first login waits out the back-off";
    EXPECT_EQ(first.servedWaits.load(), 0);

    for (const char* user : {"guess", "operator"}) {
        SCOPED_TRACE(user);
        NXLoginAttempt other(m_throttle, shared, user);
        EXPECT_EQ(other.Result(), Wait::NotChecked);
        EXPECT_FALSE(other.Admitted());
        EXPECT_GT(other.BackOffLeft(), 59s);
        // A wall-clock bound kept: half the back-off, which only a login
        // that waited it out would reach.
        EXPECT_LT(other.Waited(), 30s) << "answered at once, not after the back-off";
        other.Failed();
    }
    EXPECT_EQ(m_throttle.AddressFailures(shared), 9u) << "the logins not checked are not counted";
    EXPECT_EQ(m_throttle.UserFailures("guess"), 9u);
    EXPECT_EQ(m_throttle.UserFailures("operator"), 0u);
    // Another address is not held up.
    NXLoginAttempt stranger(m_throttle, "192.0.2.8", "operator");
    EXPECT_TRUE(stranger.Admitted());

    // The waiting login's peer leaves: its wait ends at once, unchecked.
    first.left = true;
    waiting.join();
    EXPECT_EQ(firstResult.load(), Wait::PeerLeft);
    EXPECT_EQ(m_throttle.AddressFailures(shared), 9u);

    // After the back-off the operator's right login from the shared address
    // is checked at once.
    m_now += 60s;
    {
        NXLoginAttempt right(m_throttle, shared, "operator");
        ASSERT_TRUE(right.Admitted());
        EXPECT_LT(right.Delayed(), 30s);
        right.Succeeded();
    }
    EXPECT_EQ(m_throttle.AddressFailures(shared), 0u);
}

// Logins in line for their address's turn wait as being served. When the
// holder's failure puts the address in back-off, the first in line keeps
// waiting and takes the turn next; those behind it are answered at once.
TEST_F(NXLoginThrottleTest, WhenTheBackOffBeginsOnlyTheFirstInLineKeepsWaiting)
{
    const std::string address = "192.0.2.7";
    fail(address, "guess", 2);
    ASSERT_EQ(m_throttle.TakeTurn(address), Wait::Done);
    TestWaiter firstInLine, behind;
    std::thread a = waitForTurn(address, firstInLine);
    std::thread b = waitForTurn(address, behind);
    EXPECT_EQ(firstInLine.idleWaits + behind.idleWaits, 0) << "a login waiting for its turn is being served";

    m_throttle.RecordFailure(address, "guess"); // the holder's login failed
    b.join();
    EXPECT_EQ(behind.result.load(), Wait::NotChecked);
    m_throttle.GiveTurn(address);
    a.join();
    EXPECT_EQ(firstInLine.result.load(), Wait::Done);
    m_throttle.GiveTurn(address);
}

// A login waiting for its address's turn ends as soon as its peer leaves,
// and the next in line is not held up by it.
TEST_F(NXLoginThrottleTest, AWaitForTheTurnEndsWhenItsPeerLeaves)
{
    const std::string address = "192.0.2.7";
    ASSERT_EQ(m_throttle.TakeTurn(address), Wait::Done);
    TestWaiter gone;
    std::thread waiting = waitForTurn(address, gone);
    gone.left = true;
    waiting.join();
    EXPECT_EQ(gone.result.load(), Wait::PeerLeft);
    m_throttle.GiveTurn(address);
    EXPECT_EQ(m_throttle.KeptAddresses(), 0u);
}

// The bound on the records kept never drops one whose turn is held or
// awaited, however old: the login waiting for it still gets its turn.
TEST_F(NXLoginThrottleTest, TheBoundNeverDropsARecordWhoseTurnIsHeldOrAwaited)
{
    const std::string busy = "192.0.2.1";
    ASSERT_EQ(m_throttle.TakeTurn(busy), Wait::Done);
    TestWaiter inLine;
    std::thread waiting = waitForTurn(busy, inLine);
    // Newer failures of more addresses than the bound keeps.
    for (std::size_t n = 0; n < NXLoginThrottle::kMaxKept + 100; ++n) {
        m_now += 1ms;
        fail("10." + std::to_string(n / 65536) + "." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256),
             "user");
    }
    m_throttle.GiveTurn(busy);
    const bool served = nxWaitUntil([&] { return inLine.done.load(); });
    if (!served)
        m_throttle.Stop(); // lets the thread end
    waiting.join();
    EXPECT_TRUE(served) << "the login in line lost its record";
    EXPECT_EQ(inLine.result.load(), Wait::Done);
    m_throttle.GiveTurn(busy);
}

// The stop ends a login waiting for its turn and every later wait: such a
// login is not tried.
TEST_F(NXLoginThrottleTest, TheStopEndsEveryWait)
{
    ASSERT_EQ(m_throttle.TakeTurn("192.0.2.7"), Wait::Done);
    std::atomic<Wait> waited{Wait::Done};
    std::thread queued([&] { waited = m_throttle.TakeTurn("192.0.2.7"); });
    m_throttle.Stop();
    queued.join();
    EXPECT_EQ(waited.load(), Wait::Stopped);
    EXPECT_EQ(m_throttle.Pause("192.0.2.7", 1h), Wait::Stopped);
    EXPECT_EQ(m_throttle.TakeTurn("192.0.2.8"), Wait::Stopped);
    NXLoginAttempt attempt(m_throttle, "192.0.2.9", "ann");
    EXPECT_FALSE(attempt.Admitted());
    EXPECT_EQ(attempt.Result(), Wait::Stopped);
}

// An attempt records its outcome for its address and user and gives its
// turn back when it ends; one without an address is neither paced nor
// counted.
TEST_F(NXLoginThrottleTest, AnAttemptRecordsItsOutcomeAndGivesItsTurnBack)
{
    for (int n = 0; n < 3; ++n) {
        NXLoginAttempt attempt(m_throttle, "192.0.2.7", "ann");
        ASSERT_TRUE(attempt.Admitted());
        EXPECT_EQ(attempt.Delayed(), 0ms);
        attempt.Failed();
        attempt.Failed(); // told twice, counted once
    }
    EXPECT_EQ(m_throttle.AddressFailures("192.0.2.7"), 3u);
    EXPECT_EQ(m_throttle.UserFailures("ann"), 3u);
    EXPECT_EQ(m_throttle.DelayFor("192.0.2.7", "bob"), 1s);
    {
        NXLoginAttempt local(m_throttle, "", "ann");
        EXPECT_TRUE(local.Admitted());
        EXPECT_EQ(local.Waited(), 0ms);
        local.Succeeded();
    }
    EXPECT_EQ(m_throttle.UserFailures("ann"), 3u) << "a login without an address counts for nobody";
    m_now += 1s;
    {
        NXLoginAttempt right(m_throttle, "192.0.2.7", "ann");
        ASSERT_TRUE(right.Admitted());
        right.Succeeded();
    }
    EXPECT_EQ(m_throttle.AddressFailures("192.0.2.7"), 0u);
    EXPECT_EQ(m_throttle.UserFailures("ann"), 0u);
    EXPECT_EQ(m_throttle.KeptAddresses(), 0u);
}

// A login that may not wait takes the turn only when it need not wait for
// it nor after failures (of its address or of its user); otherwise it is
// answered NotChecked at once and counts for nobody. A peer whose logins
// are not checked gets Unchecked, whatever its address. None of them waits.
TEST_F(NXLoginThrottleTest, ALoginThatMayNotWaitIsAnsweredUncheckedWhereItWouldWait)
{
    const std::string address = "192.0.2.7";
    struct Case {
        const char* what;
        std::function<void()> before;
        NXLoginPacing pacing;
        Wait expected;
        bool withAddress = true;
    };
    bool turnHeld = false;
    const Case cases[] = {
        {"free: checked", [] {}, NXLoginPacing::NeverWait, Wait::Done},
        {"the address's turn held by another login", [&] { turnHeld = m_throttle.TakeTurn(address) == Wait::Done; },
         NXLoginPacing::NeverWait, Wait::NotChecked},
        {"the address in back-off, no login waiting", [&] { fail(address, "guess", 4); }, NXLoginPacing::NeverWait,
         Wait::NotChecked},
        {"the user's failures from elsewhere ask a pause", [&] { fail("192.0.2.99", "ann", 4); },
         NXLoginPacing::NeverWait, Wait::NotChecked},
        {"logins not checked for the peer", [] {}, NXLoginPacing::Unchecked, Wait::Unchecked},
        {"logins not checked, no address", [] {}, NXLoginPacing::Unchecked, Wait::Unchecked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        turnHeld = false;
        c.before();
        const unsigned addressBefore = m_throttle.AddressFailures(address);
        const unsigned userBefore = m_throttle.UserFailures("ann");
        {
            TestWaiter never;
            NXLoginAttempt attempt(m_throttle, c.withAddress ? address : "", "ann", &never.waiter, c.pacing);
            EXPECT_EQ(attempt.Result(), c.expected);
            EXPECT_EQ(never.idleWaits + never.servedWaits, 0) << "it waited";
            attempt.Failed();
        }
        EXPECT_EQ(m_throttle.AddressFailures(address), addressBefore + (c.expected == Wait::Done ? 1 : 0));
        EXPECT_EQ(m_throttle.UserFailures("ann"), userBefore + (c.expected == Wait::Done ? 1 : 0));
        if (turnHeld)
            m_throttle.GiveTurn(address);
        m_now += 1h; // the failures are forgotten
    }
}

// A check that may not wait holds its address's turn from the moment it is
// admitted until it ends: meanwhile another never-wait check of the address
// is not checked, and a session's login or a recheck waits in line; none
// runs beside it. Once it ends, the one in line takes the turn.
TEST_F(NXLoginThrottleTest, ANeverWaitCheckHoldsItsAddresssTurnUntilItEnds)
{
    const std::string address = "192.0.2.7";
    TestWaiter session;
    std::thread inLine;
    {
        NXLoginAttempt held(m_throttle, address, "ann", nullptr, NXLoginPacing::NeverWait);
        ASSERT_TRUE(held.Admitted());
        {
            NXLoginAttempt beside(m_throttle, address, "bob", nullptr, NXLoginPacing::NeverWait);
            EXPECT_EQ(beside.Result(), Wait::NotChecked) << "a second check ran beside the first";
        }
        EXPECT_EQ(m_throttle.TryTurn(address, "bob"), Wait::NotChecked);
        inLine = waitForTurn(address, session);
        // Another address is not held up.
        NXLoginAttempt stranger(m_throttle, "192.0.2.8", "bob", nullptr, NXLoginPacing::NeverWait);
        EXPECT_TRUE(stranger.Admitted());
    }
    inLine.join();
    EXPECT_EQ(session.result.load(), Wait::Done);
    m_throttle.GiveTurn(address);
    EXPECT_EQ(m_throttle.KeptAddresses(), 0u);
}

// A login that held before (a saved request's, identified at take-in,
// checked again by a worker) waits for its address's turn and for nothing
// else: not for the address's back-off, not for its user's pause, and it is
// never answered NotChecked, even behind a login that waits out the
// back-off holding the turn. It guesses nothing: its failure counts for the
// address alone, and its success forgets nobody's failures.
TEST_F(NXLoginThrottleTest, ALoginThatHeldBeforeWaitsForItsTurnOnlyAndCountsForItsAddress)
{
    const std::string address = "192.0.2.7";
    fail(address, "guess", 9);    // the address in back-off (60 s)
    fail("192.0.2.99", "ann", 4); // and its user's pause asked
    ASSERT_EQ(m_throttle.DelayFor(address, "ann"), 60s);
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "it holds" : "it fails (the password changed since)");
        const unsigned addressBefore = m_throttle.AddressFailures(address);
        const unsigned userBefore = m_throttle.UserFailures("ann");
        {
            TestWaiter worker;
            NXLoginAttempt recheck(m_throttle, address, "ann", &worker.waiter, NXLoginPacing::Recheck);
            ASSERT_TRUE(recheck.Admitted());
            EXPECT_EQ(worker.idleWaits + worker.servedWaits, 0) << "it waited with nothing ahead of it";
            EXPECT_EQ(recheck.Delayed(), 0ms);
            if (succeeds)
                recheck.Succeeded();
            else
                recheck.Failed();
        }
        EXPECT_EQ(m_throttle.AddressFailures(address), addressBefore + (succeeds ? 0 : 1));
        EXPECT_EQ(m_throttle.UserFailures("ann"), userBefore) << "it counted for its user";
    }

    // Behind a login that waits out the back-off holding the turn, it waits
    // in line (as being served) and takes the turn once that one ends.
    TestWaiter guesser;
    std::atomic<Wait> paused{Wait::Done};
    std::thread pausing([&] {
        NXLoginAttempt attempt(m_throttle, address, "guess", &guesser.waiter);
        paused = attempt.Result();
    });
    ASSERT_TRUE(nxWaitUntil([&] { return guesser.idleWaits > 0; }));
    TestWaiter worker;
    std::atomic<Wait> rechecked{Wait::Stopped};
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        NXLoginAttempt recheck(m_throttle, address, "ann", &worker.waiter, NXLoginPacing::Recheck);
        rechecked = recheck.Result();
        done = true;
    });
    ASSERT_TRUE(nxWaitUntil([&] { return worker.servedWaits > 0 || done; }));
    EXPECT_FALSE(done) << "it ran beside the login holding the turn";
    // A session's login arriving meanwhile is answered at once, unchecked.
    {
        NXLoginAttempt other(m_throttle, address, "bob");
        EXPECT_EQ(other.Result(), Wait::NotChecked);
    }
    guesser.left = true;
    pausing.join();
    EXPECT_EQ(paused.load(), Wait::PeerLeft);
    waiting.join();
    EXPECT_EQ(rechecked.load(), Wait::Done);
    EXPECT_EQ(worker.idleWaits.load(), 0) << "it waited out the back-off";
}

TEST(NXLoginPeerScopeTest, TheInnermostScopeNamesThePeer)
{
    EXPECT_EQ(NXLoginPeerScope::Current(), "");
    {
        NXLoginPeerScope session("192.0.2.7");
        EXPECT_EQ(NXLoginPeerScope::Current(), "192.0.2.7");
        {
            NXLoginPeerScope local("");
            EXPECT_EQ(NXLoginPeerScope::Current(), "");
        }
        EXPECT_EQ(NXLoginPeerScope::Current(), "192.0.2.7");
        std::thread other([] { EXPECT_EQ(NXLoginPeerScope::Current(), ""); });
        other.join();
    }
    EXPECT_EQ(NXLoginPeerScope::Current(), "");
}

// The one rule of pacing: which pacing a login takes, from what its scope
// says of its peer and what its thread holds. Each refused or unpaced case
// stands beside its honest twin: the session or row that is checked.
TEST(NXLoginPacingOfTest, ALoginsPacingFollowsItsScopeAndWhatItsThreadHolds)
{
    struct Case {
        const char* what;
        NXLoginPacingFacts facts;
        NXLoginPacing expected;
    };
    const Case cases[] = {
        {"the local socket, internal work, no scope", {}, NXLoginPacing::Unpaced},
        {"the local socket, holding the semaphore", {.threadHolds = true}, NXLoginPacing::Unpaced},
        {"a session's login", {.hasAddress = true}, NXLoginPacing::MayWait},
        {"a session's login, the thread holding a connection",
         {.hasAddress = true, .threadHolds = true},
         NXLoginPacing::NeverWait},
        {"a worker checks again the login that held at take-in",
         {.hasAddress = true, .savedRow = true, .identifiedAtTakeIn = true, .recheck = true},
         NXLoginPacing::Recheck},
        {"that check, the thread holding a connection",
         {.hasAddress = true, .savedRow = true, .identifiedAtTakeIn = true, .recheck = true, .threadHolds = true},
         NXLoginPacing::NeverWait},
        {"a login the run of an identified row meets",
         {.hasAddress = true, .savedRow = true, .identifiedAtTakeIn = true},
         NXLoginPacing::NeverWait},
        {"a row whose take-in identified nobody, checked again",
         {.hasAddress = true, .savedRow = true, .recheck = true},
         NXLoginPacing::Unchecked},
        {"a row whose take-in identified nobody, run",
         {.hasAddress = true, .savedRow = true},
         NXLoginPacing::Unchecked},
        {"an identified row that kept no address, checked again",
         {.savedRow = true, .identifiedAtTakeIn = true, .recheck = true},
         NXLoginPacing::Unchecked},
        {"an identified row that kept no address, run",
         {.savedRow = true, .identifiedAtTakeIn = true},
         NXLoginPacing::Unchecked},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NXLoginPacingOf(c.facts), c.expected) << c.what;
}

// A scope states its peer's facts for its own thread, for as long as it
// lasts: a session's inside a worker's row states a session's, and the row's
// come back when it ends.
TEST(NXLoginPeerScopeTest, TheInnermostScopeSaysHowItsLoginsArePaced)
{
    const auto pacing = [] { return NXLoginPacingOf(NXLoginPeerScope::CurrentFacts()); };
    EXPECT_EQ(pacing(), NXLoginPacing::Unpaced);
    {
        NXLoginPeerScope row("192.0.2.7", NXLoginSavedRow{.identifiedAtTakeIn = true, .recheck = true});
        EXPECT_EQ(pacing(), NXLoginPacing::Recheck);
        {
            NXLoginPeerScope session("192.0.2.8");
            EXPECT_EQ(pacing(), NXLoginPacing::MayWait);
            NXLoginPeerScope local("");
            EXPECT_EQ(pacing(), NXLoginPacing::Unpaced);
        }
        EXPECT_EQ(pacing(), NXLoginPacing::Recheck);
        std::thread other([&] { EXPECT_EQ(pacing(), NXLoginPacing::Unpaced); });
        other.join();
        NXLoginPeerScope unidentified("192.0.2.7", NXLoginSavedRow{});
        EXPECT_EQ(pacing(), NXLoginPacing::Unchecked);
    }
    EXPECT_EQ(pacing(), NXLoginPacing::Unpaced);
}

} // namespace
