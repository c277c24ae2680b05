#pragma once
// Pacing of the logins that remote peers present. A login checks a password
// against its slow hash, so each one costs about a second of a processor:
//   - the logins of one address take their turn among themselves (first
//     come, first served), while the logins of different addresses run side
//     by side; so the sessions of one address hold up another address's
//     login by about one login at most;
//   - after its free failures, each further login of an address waits: the
//     first delay, doubled with each further failure, up to a ceiling,
//     counted from its last failure; a success from the address, or a
//     memory's time without failures, forgets them;
//   - while an address is in that back-off, at most one of its logins waits
//     (for its turn or out of the back-off); the others are answered at
//     once, unchecked (NotChecked), and count as failures for nobody, so
//     that a guessing address holds one session of the service at most;
//   - failures for one user, from any address, add a wait that grows the
//     same way but up to a short ceiling of its own, so that guesses at a
//     user's password from many addresses slow them all a little, without
//     locking that user out.
// A login waits in its session's own way when the session gives a waiter
// (NXLoginWaiter): it watches its peer meanwhile and ends as soon as the
// peer leaves. A login that may not wait (NXLoginPacing::NeverWait: its
// thread holds a transaction, a database connection or the request
// semaphore) is answered NotChecked at once where it would wait. A saved
// request's login that already held when the request was taken in is
// checked again by a worker (NXLoginPacing::Recheck): it waits for its
// address's turn like any other, holding nothing meanwhile, but never for
// a back-off or a user's pause, and is never answered NotChecked; it
// guesses nothing, so its failure (a password changed since) counts for
// its address only. Logins that arrive on the local socket or from inside
// the service have no address: they are neither paced nor counted.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

struct NXLoginThrottleSettings {
    // The default of each setting below, one constant each: the presets
    // take them, and the host's key table shows them.
    static constexpr unsigned kDefaultFreeFailures = 3;
    static constexpr std::chrono::seconds kDefaultFirstDelay{1};
    static constexpr std::chrono::seconds kDefaultMaxDelay{60};
    static constexpr std::chrono::seconds kDefaultUserMaxDelay{2};
    static constexpr std::chrono::seconds kDefaultMemory{900};

    // Failures of an address (or for a user) before its next logins wait:
    // "Security"/"nLoginFreeFailures".
    unsigned freeFailures = kDefaultFreeFailures;
    // The wait after the free failures, doubled with each further failure:
    // "Security"/"nLoginFailureDelay" (seconds).
    std::chrono::milliseconds firstDelay{kDefaultFirstDelay};
    // The longest wait of an address's login: "Security"/"nLoginFailureDelayMax"
    // (seconds).
    std::chrono::milliseconds maxDelay{kDefaultMaxDelay};
    // The longest wait that failures for one user add to that user's logins:
    // "Security"/"nLoginUserFailureDelayMax" (seconds).
    std::chrono::milliseconds userMaxDelay{kDefaultUserMaxDelay};
    // Failures of an address or for a user are forgotten this long after the
    // last one: "Security"/"nLoginFailureMemory" (seconds).
    std::chrono::milliseconds memory{kDefaultMemory};

    // The settings of the configuration, with the defaults above for the keys
    // it leaves out.
    static NXLoginThrottleSettings FromConfiguration();

    // The wait of a login after `failures` recent failures: none within the
    // free failures, then the first delay doubled for each failure beyond
    // them, never above `ceiling`.
    std::chrono::milliseconds DelayAfter(unsigned failures, std::chrono::milliseconds ceiling) const;
};

// How a login waits, given by the session it arrived on: `wake` is an event
// descriptor (eventfd) that the throttle writes to when the wait may end;
// `await` waits until it is readable or until the deadline passes (the
// throttle looks again either way), watching the session's peer meanwhile,
// and says false when the wait is given up (the peer left, the service
// stops). `idle` tells whether the login waits out a back-off (its session
// waits for nothing of the service: it counts as idle) or waits for its
// address's turn (it is being served).
struct NXLoginWaiter;

// How the logins of a peer are taken (NXLoginPacingOf says which applies).
enum class NXLoginPacing {
    MayWait,   // a login waits for its address's turn and out of its back-off
    NeverWait, // a login that would wait (for the turn, a back-off or the
               // pause after failures) is answered NotChecked at once
    Unchecked, // no login is checked: each fails, counted for nobody
    Recheck,   // a login that held before (a saved request's, identified
               // when it was taken in): waits for its address's turn, never
               // for a back-off or the pause after failures; never
               // NotChecked; a failure counts for the address only, a
               // success forgets nothing
    Unpaced,   // a peer without an address (the local socket, the
               // service's own work): nothing waits, nothing is counted
};

// A saved request's row, as the login scope of the worker that runs it
// states it.
struct NXLoginSavedRow {
    // The row's take-in identified its user (a login held then).
    bool identifiedAtTakeIn = false;
    // The worker checks again, before it runs the row, the login that held
    // at take-in (rather than running the row).
    bool recheck = false;
};

// What decides the pacing of a login: what the calling thread's login scope
// says of its peer (NXLoginPeerScope::CurrentFacts) and what the thread
// holds.
struct NXLoginPacingFacts {
    // The peer has an address: a remote peer's (its session's, or the one a
    // saved row kept). None on the local socket, for the service's own work
    // and outside any scope.
    bool hasAddress = false;
    // The login is met while a saved-request worker runs a saved row (or
    // checks its login again), not while a session's request is served.
    bool savedRow = false;
    // For a saved row: NXLoginSavedRow.
    bool identifiedAtTakeIn = false;
    bool recheck = false;
    // The thread holds a transaction, a database connection (an open cursor
    // or a lease of its own) or the request semaphore: it may wait for
    // nothing that another thread or a peer decides.
    bool threadHolds = false;
};

// The pacing of a login, from its facts; the one rule for every login:
//   - a saved row's login is Unchecked unless the row's take-in identified
//     its user and the row kept its address (nothing else vouches for it);
//   - else a login without an address is Unpaced;
//   - a worker running an identified row checks a login it meets (one a
//     workflow put into the request) NeverWait: the processing goes on to
//     take the request semaphore and transactions;
//   - a worker checking again the login that held at take-in does so
//     Recheck, a session's request's login MayWait, each NeverWait instead
//     when the thread holds a transaction, a connection or the semaphore.
NXLoginPacing NXLoginPacingOf(const NXLoginPacingFacts& facts);

struct NXLoginWaiter {
    int wake = -1;
    std::function<bool(std::chrono::steady_clock::time_point deadline, bool idle)> await;
};

class NXLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // The clock the failures are timed by: the steady clock unless a test
    // gives its own. Waits themselves always take real time.
    using Now = std::function<Clock::time_point()>;

    explicit NXLoginThrottle(NXLoginThrottleSettings settings, Now now = {});
    NXLoginThrottle(const NXLoginThrottle&) = delete;
    NXLoginThrottle& operator=(const NXLoginThrottle&) = delete;

    // The process's throttle, set up from the configuration on first use.
    static NXLoginThrottle& Process();

    const NXLoginThrottleSettings& Settings() const { return m_settings; }

    // How long a login of `user` (as the login names it, "domain\user" or
    // "user"; letter case ignored) from `address` that begins now waits: the
    // longer of the address's and the user's wait.
    std::chrono::milliseconds DelayFor(const std::string& address, const std::string& user) const;
    // The failures counted for an address or a user (0 once forgotten).
    unsigned AddressFailures(const std::string& address) const;
    unsigned UserFailures(const std::string& user) const;

    // How a wait of a login ended.
    enum class Wait {
        Done,       // the turn is held, or the pause is over
        Stopped,    // the throttle stopped: the login is not tried
        PeerLeft,   // the waiter gave the wait up: its peer left
        NotChecked, // the address is in back-off and another of its logins
                    // waits, or the login may not wait and would have to
        Unchecked,  // the peer's logins are not checked (NXLoginPacing::Unchecked)
    };

    // Waits until no other login of `address` holds its turn and those that
    // asked before have had theirs, then holds it (Done). While the address
    // is in back-off only the first in line waits: a login behind another,
    // or arriving while the turn's holder waits out the back-off, gets
    // NotChecked at once (at any time of its wait). `waiter`, when given,
    // waits instead of the throttle's own condition. A `recheck` (a login
    // that held before) waits in line whatever the back-off and is never
    // answered NotChecked.
    Wait TakeTurn(const std::string& address, const NXLoginWaiter* waiter = nullptr, bool recheck = false);
    // Takes the turn of `address` only when nobody holds or awaits it and
    // its login would not wait after the failures of the address or of
    // `user` (Done, the turn held); else NotChecked at once, nothing
    // counted. Never waits.
    Wait TryTurn(const std::string& address, const std::string& user);
    // Gives the turn back to the next login of the address.
    void GiveTurn(const std::string& address);
    // Waits `delay`, holding the turn of `address` (the address's other
    // logins meanwhile get NotChecked when it is in back-off); Stopped at
    // once when the throttle is stopped or stops meanwhile.
    Wait Pause(const std::string& address, std::chrono::milliseconds delay, const NXLoginWaiter* waiter = nullptr);
    // How long the back-off of `address` lasts from now (0 when none).
    std::chrono::milliseconds BackOffLeft(const std::string& address) const;
    // Whether the turn of `address` is held by a login that waits out its
    // delay now.
    bool Pausing(const std::string& address) const;

    // The outcome of a login of `user` from `address`: a failure counts for
    // both; a success forgets both's failures.
    void RecordFailure(const std::string& address, const std::string& user);
    void RecordSuccess(const std::string& address, const std::string& user);
    // A failure that counts for `address` alone (a login that held before
    // fails now: its password changed since, no guess at the user's).
    void RecordAddressFailure(const std::string& address);

    // Ends every wait at once, and every later wait too: the service stops.
    void Stop();

    // Addresses and users kept (for tests of the bound on them).
    std::size_t KeptAddresses() const;
    std::size_t KeptUsers() const;

    // Most addresses and most users whose failures are kept; beyond it the
    // ones whose failures are oldest (or forgotten) make room.
    static constexpr std::size_t kMaxKept = 4096;

private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point lastFailure{};
        // Turns: a login holds the turn, and the logins that wait for it in
        // the order they came (by their tickets).
        bool held = false;
        bool pausing = false; // the turn's holder waits out its delay
        std::uint64_t nextTicket = 0;
        std::deque<std::uint64_t> line;
        bool idle() const { return !held && line.empty(); }
    };
    using Records = std::unordered_map<std::string, Record>;

    Clock::time_point now() const;
    // The failures of `record` that still count at `at`.
    unsigned recentFailures(const Record& record, Clock::time_point at) const;
    std::chrono::milliseconds remaining(const Records& records, const std::string& key,
                                        std::chrono::milliseconds ceiling, Clock::time_point at) const;
    // The record of `key`, made (room made first) when there is none.
    Record& recordOf(Records& records, const std::string& key, Clock::time_point at);
    static std::string userKey(const std::string& user);
    // Waits once, until `deadline` or a change (the waiter's own wait when
    // given, registered meanwhile); false when the waiter gave the wait up.
    bool waitOnce(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, const NXLoginWaiter* waiter,
                  bool idle);
    // Wakes the waits for a turn: the condition's and the waiters'. Called
    // with m_mutex held.
    void wakeAll();
    // Drops the record of `address` when it holds nothing any longer.
    void forgetIfUnused(const std::string& address, Clock::time_point at);

    const NXLoginThrottleSettings m_settings;
    const Now m_now;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Records m_addresses; // guarded by m_mutex
    Records m_users;     // guarded by m_mutex
    // The wake descriptors of the waiters waiting now for a turn, and of
    // those pausing; guarded by m_mutex.
    std::deque<int> m_wakes;
    std::deque<int> m_pauseWakes;
    bool m_stopped = false;
};

// One login from a remote peer's address, paced by a throttle as `pacing`
// (NXLoginPacingOf) says: built before the password is checked, it takes
// the address's turn and waits what the failures ask (through `waiter` when
// given), or, with `pacing` NeverWait, takes the turn only when it need not
// wait for it nor after failures, or, with `pacing` Recheck, waits for the
// turn alone; the caller then tells the outcome; the turn is given back
// when it ends.
// With `pacing` Unpaced, or without an address (no turn to take), nothing
// waits and nothing is counted; with `pacing` Unchecked the login is not
// tried, whatever its address.
class NXLoginAttempt {
public:
    NXLoginAttempt(NXLoginThrottle& throttle, std::string address, std::string user,
                   const NXLoginWaiter* waiter = nullptr, NXLoginPacing pacing = NXLoginPacing::MayWait);
    ~NXLoginAttempt();
    NXLoginAttempt(const NXLoginAttempt&) = delete;
    NXLoginAttempt& operator=(const NXLoginAttempt&) = delete;

    // False when the login is not to be tried (it fails): the throttle
    // stopped, the peer left, the address is in back-off and another of
    // its logins waits, the login may not wait and would have to, or the
    // peer's logins are not checked (Result tells which).
    bool Admitted() const { return m_result == NXLoginThrottle::Wait::Done; }
    NXLoginThrottle::Wait Result() const { return m_result; }
    // For NotChecked: how long the address's back-off lasts still.
    std::chrono::milliseconds BackOffLeft() const { return m_backOffLeft; }
    // How long the attempt waited for the failures before it (not for its
    // turn).
    std::chrono::milliseconds Delayed() const { return m_delayed; }
    // How long the attempt waited in all, its turn included.
    std::chrono::milliseconds Waited() const { return m_waited; }

    void Succeeded();
    void Failed();

private:
    NXLoginThrottle& m_throttle;
    const std::string m_address;
    const std::string m_user;
    const NXLoginPacing m_pacing;
    bool m_turn = false;
    NXLoginThrottle::Wait m_result = NXLoginThrottle::Wait::Done;
    std::chrono::milliseconds m_backOffLeft{0};
    bool m_recorded = false;
    std::chrono::milliseconds m_delayed{0};
    std::chrono::milliseconds m_waited{0};
};

// The remote peer whose request the calling thread serves, for the logins
// that the request presents, how its logins wait (`waiter`, which must
// outlive the scope) and what decides whether they may (the facts of
// NXLoginPacingOf): set for as long as the scope lasts. Empty (no address,
// no pacing) outside any scope, on the local socket and for internal work.
class NXLoginPeerScope {
public:
    // A session's request, read from its peer now.
    explicit NXLoginPeerScope(std::string address, const NXLoginWaiter* waiter = nullptr);
    // A saved request's row that a worker runs (or whose login it checks
    // again), under the address the row kept (its key; empty when it kept
    // none).
    NXLoginPeerScope(std::string address, NXLoginSavedRow row);
    ~NXLoginPeerScope();
    NXLoginPeerScope(const NXLoginPeerScope&) = delete;
    NXLoginPeerScope& operator=(const NXLoginPeerScope&) = delete;

    // The address of the innermost scope of this thread; empty when none.
    static const std::string& Current();
    // The waiter of the innermost scope of this thread; null when none.
    static const NXLoginWaiter* CurrentWaiter();
    // What the innermost scope of this thread says of its peer's logins
    // (`threadHolds` left false: the scope knows nothing of what the thread
    // holds); those of a peer without an address when none.
    static NXLoginPacingFacts CurrentFacts();

private:
    std::string m_previous;
    const NXLoginWaiter* m_previousWaiter;
    NXLoginSavedRow m_previousRow;
    bool m_previousSaved;
};
