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
//   - failures for one user, from any address, add a wait that grows the
//     same way but up to a short ceiling of its own, so that guesses at a
//     user's password from many addresses slow them all a little, without
//     locking that user out.
// Logins that arrive on the local socket or from inside the service have no
// address: they are neither paced nor counted.
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    // Waits until no other login of `address` holds its turn and those that
    // asked before have had theirs, then holds it. False (no turn held) when
    // the throttle is stopped meanwhile.
    bool TakeTurn(const std::string& address);
    // Gives the turn back to the next login of the address.
    void GiveTurn(const std::string& address);
    // Waits `delay`; false at once when the throttle is stopped or stops
    // meanwhile.
    bool Pause(std::chrono::milliseconds delay);

    // The outcome of a login of `user` from `address`: a failure counts for
    // both; a success forgets both's failures.
    void RecordFailure(const std::string& address, const std::string& user);
    void RecordSuccess(const std::string& address, const std::string& user);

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
        // Turns: the next ticket handed out and the ticket being served.
        std::uint64_t nextTicket = 0;
        std::uint64_t serving = 0;
        bool idle() const { return nextTicket == serving; }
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

    const NXLoginThrottleSettings m_settings;
    const Now m_now;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Records m_addresses; // guarded by m_mutex
    Records m_users;     // guarded by m_mutex
    bool m_stopped = false;
};

// One login from a remote peer's address, paced by a throttle: built before
// the password is checked, it takes the address's turn and waits what the
// failures ask; the caller then tells the outcome; the turn is given back
// when it ends. Without an address nothing waits and nothing is counted.
class NXLoginAttempt {
public:
    NXLoginAttempt(NXLoginThrottle& throttle, std::string address, std::string user);
    ~NXLoginAttempt();
    NXLoginAttempt(const NXLoginAttempt&) = delete;
    NXLoginAttempt& operator=(const NXLoginAttempt&) = delete;

    // False when the throttle stopped during the wait: the login is not to
    // be tried (it fails).
    bool Admitted() const { return m_admitted; }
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
    bool m_turn = false;
    bool m_admitted = true;
    bool m_recorded = false;
    std::chrono::milliseconds m_delayed{0};
    std::chrono::milliseconds m_waited{0};
};

// The remote peer whose request the calling thread serves, for the logins
// that the request presents: set for as long as the scope lasts. Empty (no
// pacing) outside any scope, on the local socket and for internal work.
class NXLoginPeerScope {
public:
    explicit NXLoginPeerScope(std::string address);
    ~NXLoginPeerScope();
    NXLoginPeerScope(const NXLoginPeerScope&) = delete;
    NXLoginPeerScope& operator=(const NXLoginPeerScope&) = delete;

    // The address of the innermost scope of this thread; empty when none.
    static const std::string& Current();

private:
    std::string m_previous;
};
