// Pacing of the logins remote peers present: one turn at a time per address,
// and growing delays after failures of an address or a user.
#include "platform/security/NXLoginThrottle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "platform/config/NXPlatformInfo.h"

namespace {

// Beyond this many doublings every wait is at its ceiling (and the shift
// stays within its type).
constexpr unsigned kMostDoublings = 30;
// Failures are counted up to this many.
constexpr unsigned kMostFailures = 1000000000;
// A login waiting for its turn looks again this often, whatever woke it or
// not (its waiter watches the peer meanwhile).
constexpr std::chrono::seconds kLookAgain{1};

std::chrono::milliseconds secondsSetting(const char* key, std::chrono::milliseconds preset)
{
    unsigned long seconds = static_cast<unsigned long>(preset.count() / 1000);
    NXPlatformInfo::getNumber("Security", key, &seconds);
    return std::chrono::seconds(seconds);
}

std::chrono::milliseconds since(NXLoginThrottle::Clock::time_point begun)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(NXLoginThrottle::Clock::now() - begun);
}

// Writes to each of the event descriptors `wakes`.
void wakeEach(const std::deque<int>& wakes)
{
    const std::uint64_t one = 1;
    for (int wake : wakes)
        while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

thread_local std::string t_loginPeer;
thread_local const NXLoginWaiter* t_loginWaiter = nullptr;
// Whether the innermost scope is a saved-request worker's, and its row.
thread_local bool t_loginSaved = false;
thread_local NXLoginSavedRow t_loginRow;

} // namespace

NXLoginThrottleSettings NXLoginThrottleSettings::FromConfiguration()
{
    NXLoginThrottleSettings settings;
    unsigned long freeFailures = settings.freeFailures;
    NXPlatformInfo::getNumber("Security", "nLoginFreeFailures", &freeFailures);
    settings.freeFailures = static_cast<unsigned>(std::min<unsigned long>(freeFailures, 1000000));
    settings.firstDelay = secondsSetting("nLoginFailureDelay", settings.firstDelay);
    settings.maxDelay = secondsSetting("nLoginFailureDelayMax", settings.maxDelay);
    settings.userMaxDelay = secondsSetting("nLoginUserFailureDelayMax", settings.userMaxDelay);
    settings.memory = secondsSetting("nLoginFailureMemory", settings.memory);
    return settings;
}

std::chrono::milliseconds NXLoginThrottleSettings::DelayAfter(unsigned failures,
                                                              std::chrono::milliseconds ceiling) const
{
    // Without free failures the first failure already counts.
    const unsigned unhindered = std::max(freeFailures, 1u);
    if (failures < unhindered || firstDelay.count() <= 0 || ceiling.count() <= 0)
        return std::chrono::milliseconds(0);
    const unsigned doublings = failures - unhindered;
    if (doublings >= kMostDoublings || firstDelay >= ceiling)
        return ceiling;
    return std::min(ceiling, firstDelay * (std::int64_t{1} << doublings));
}

NXLoginThrottle::NXLoginThrottle(NXLoginThrottleSettings settings, Now now)
    : m_settings(settings), m_now(now ? std::move(now) : Now(&Clock::now))
{
}

NXLoginThrottle& NXLoginThrottle::Process()
{
    static NXLoginThrottle throttle(NXLoginThrottleSettings::FromConfiguration());
    return throttle;
}

NXLoginThrottle::Clock::time_point NXLoginThrottle::now() const
{
    return m_now();
}

std::string NXLoginThrottle::userKey(const std::string& user)
{
    std::string key = user;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

unsigned NXLoginThrottle::recentFailures(const Record& record, Clock::time_point at) const
{
    if (record.failures == 0 || at - record.lastFailure >= m_settings.memory)
        return 0;
    return record.failures;
}

std::chrono::milliseconds NXLoginThrottle::remaining(const Records& records, const std::string& key,
                                                     std::chrono::milliseconds ceiling, Clock::time_point at) const
{
    const auto found = records.find(key);
    if (found == records.end())
        return std::chrono::milliseconds(0);
    const Record& record = found->second;
    const auto delay = m_settings.DelayAfter(recentFailures(record, at), ceiling);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(record.lastFailure + delay - at);
    return std::max(left, std::chrono::milliseconds(0));
}

NXLoginThrottle::Record& NXLoginThrottle::recordOf(Records& records, const std::string& key, Clock::time_point at)
{
    if (auto found = records.find(key); found != records.end())
        return found->second;
    if (records.size() >= kMaxKept) {
        // Room first from records that hold nothing any longer, then from the
        // one whose last failure is oldest; a record whose turn is held or
        // awaited stays.
        for (auto it = records.begin(); it != records.end();)
            it = it->second.idle() && recentFailures(it->second, at) == 0 ? records.erase(it) : std::next(it);
        if (records.size() >= kMaxKept) {
            auto oldest = records.end();
            for (auto it = records.begin(); it != records.end(); ++it)
                if (it->second.idle() &&
                    (oldest == records.end() || it->second.lastFailure < oldest->second.lastFailure))
                    oldest = it;
            if (oldest != records.end())
                records.erase(oldest);
        }
    }
    return records[key];
}

std::chrono::milliseconds NXLoginThrottle::DelayFor(const std::string& address, const std::string& user) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = now();
    return std::max(remaining(m_addresses, address, m_settings.maxDelay, at),
                    remaining(m_users, userKey(user), m_settings.userMaxDelay, at));
}

unsigned NXLoginThrottle::AddressFailures(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_addresses.find(address);
    return found == m_addresses.end() ? 0 : recentFailures(found->second, now());
}

unsigned NXLoginThrottle::UserFailures(const std::string& user) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_users.find(userKey(user));
    return found == m_users.end() ? 0 : recentFailures(found->second, now());
}

std::chrono::milliseconds NXLoginThrottle::BackOffLeft(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return remaining(m_addresses, address, m_settings.maxDelay, now());
}

bool NXLoginThrottle::Pausing(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_addresses.find(address);
    return found != m_addresses.end() && found->second.held && found->second.pausing;
}

void NXLoginThrottle::wakeAll()
{
    m_changed.notify_all();
    wakeEach(m_wakes);
}

bool NXLoginThrottle::waitOnce(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                               const NXLoginWaiter* waiter, bool idle)
{
    if (waiter == nullptr || !waiter->await || waiter->wake < 0) {
        m_changed.wait_until(lock, deadline);
        return true;
    }
    // Registered before the lock is let go: a change made meanwhile leaves
    // the descriptor readable, and the waiter's wait returns at once. A
    // pause ends by its time, its peer or the stop only: no change of the
    // turns wakes it, so that its session stays idle all along.
    std::deque<int>& wakes = idle ? m_pauseWakes : m_wakes;
    wakes.push_back(waiter->wake);
    lock.unlock();
    const bool goOn = waiter->await(deadline, idle);
    lock.lock();
    wakes.erase(std::find(wakes.begin(), wakes.end(), waiter->wake));
    return goOn;
}

void NXLoginThrottle::forgetIfUnused(const std::string& address, Clock::time_point at)
{
    auto found = m_addresses.find(address);
    if (found != m_addresses.end() && found->second.idle() && recentFailures(found->second, at) == 0)
        m_addresses.erase(found);
}

NXLoginThrottle::Wait NXLoginThrottle::TakeTurn(const std::string& address, const NXLoginWaiter* waiter, bool recheck)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped)
        return Wait::Stopped;
    // The record stays while its turn is held or awaited (recordOf never
    // removes such a one), so the reference lasts the wait.
    Record& record = recordOf(m_addresses, address, now());
    const std::uint64_t ticket = record.nextTicket++;
    record.line.push_back(ticket);
    auto leave = [&](Wait why) {
        record.line.erase(std::find(record.line.begin(), record.line.end(), ticket));
        forgetIfUnused(address, now());
        wakeAll();
        return why;
    };
    for (;;) {
        if (m_stopped)
            return leave(Wait::Stopped);
        const bool first = record.line.front() == ticket;
        if (first && !record.held) {
            record.line.pop_front();
            record.held = true;
            return Wait::Done;
        }
        // In back-off one login of the address waits: the first in line,
        // unless the turn's holder already waits out the back-off. A login
        // that held before waits in line whatever the back-off.
        if (!recheck && (!first || record.pausing) &&
            remaining(m_addresses, address, m_settings.maxDelay, now()) > std::chrono::milliseconds(0))
            return leave(Wait::NotChecked);
        if (!waitOnce(lock, Clock::now() + kLookAgain, waiter, false))
            return leave(Wait::PeerLeft);
    }
}

NXLoginThrottle::Wait NXLoginThrottle::TryTurn(const std::string& address, const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return Wait::Stopped;
    const auto at = now();
    if (auto found = m_addresses.find(address); found != m_addresses.end() && !found->second.idle())
        return Wait::NotChecked;
    if (remaining(m_addresses, address, m_settings.maxDelay, at).count() > 0 ||
        remaining(m_users, userKey(user), m_settings.userMaxDelay, at).count() > 0)
        return Wait::NotChecked;
    recordOf(m_addresses, address, at).held = true;
    return Wait::Done;
}

void NXLoginThrottle::GiveTurn(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_addresses.find(address);
    if (found == m_addresses.end() || !found->second.held)
        return;
    found->second.held = false;
    found->second.pausing = false;
    // An address that holds nothing more needs no record.
    forgetIfUnused(address, now());
    wakeAll();
}

NXLoginThrottle::Wait NXLoginThrottle::Pause(const std::string& address, std::chrono::milliseconds delay,
                                             const NXLoginWaiter* waiter)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped)
        return Wait::Stopped;
    if (delay.count() <= 0)
        return Wait::Done;
    auto found = m_addresses.find(address);
    Record* record = found != m_addresses.end() && found->second.held ? &found->second : nullptr;
    if (record != nullptr) {
        // The logins waiting behind look again: the address may be in
        // back-off.
        record->pausing = true;
        wakeAll();
    }
    const Clock::time_point until = Clock::now() + delay;
    Wait result = Wait::Done;
    while (Clock::now() < until) {
        if (m_stopped) {
            result = Wait::Stopped;
            break;
        }
        if (!waitOnce(lock, until, waiter, true)) {
            result = Wait::PeerLeft;
            break;
        }
    }
    if (m_stopped)
        result = Wait::Stopped;
    if (record != nullptr)
        record->pausing = false;
    return result;
}

void NXLoginThrottle::RecordFailure(const std::string& address, const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = now();
    for (auto [records, key] : {std::pair<Records*, std::string>{&m_addresses, address}, {&m_users, userKey(user)}}) {
        Record& record = recordOf(*records, key, at);
        record.failures = std::min(recentFailures(record, at), kMostFailures - 1) + 1;
        record.lastFailure = at;
    }
    // The logins waiting for the address's turn look again: it may be in
    // back-off now.
    wakeAll();
}

void NXLoginThrottle::RecordAddressFailure(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto at = now();
    Record& record = recordOf(m_addresses, address, at);
    record.failures = std::min(recentFailures(record, at), kMostFailures - 1) + 1;
    record.lastFailure = at;
    wakeAll();
}

void NXLoginThrottle::RecordSuccess(const std::string& address, const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto found = m_addresses.find(address); found != m_addresses.end()) {
        found->second.failures = 0;
        if (found->second.idle())
            m_addresses.erase(found);
    }
    m_users.erase(userKey(user));
}

void NXLoginThrottle::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    wakeAll();
    wakeEach(m_pauseWakes);
}

std::size_t NXLoginThrottle::KeptAddresses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_addresses.size();
}

std::size_t NXLoginThrottle::KeptUsers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_users.size();
}

NXLoginPacing NXLoginPacingOf(const NXLoginPacingFacts& facts)
{
    if (facts.savedRow) {
        // Only a take-in that identified the row's user, under an address
        // the row kept, vouches for a check now.
        if (!facts.identifiedAtTakeIn || !facts.hasAddress)
            return NXLoginPacing::Unchecked;
        if (!facts.recheck)
            return NXLoginPacing::NeverWait;
    }
    if (!facts.hasAddress)
        return NXLoginPacing::Unpaced;
    // A thread that holds a database connection or the request semaphore
    // never waits for a login: one that would wait is not checked.
    if (facts.threadHolds)
        return NXLoginPacing::NeverWait;
    return facts.savedRow ? NXLoginPacing::Recheck : NXLoginPacing::MayWait;
}

NXLoginAttempt::NXLoginAttempt(NXLoginThrottle& throttle, std::string address, std::string user,
                               const NXLoginWaiter* waiter, NXLoginPacing pacing)
    : m_throttle(throttle), m_address(std::move(address)), m_user(std::move(user)), m_pacing(pacing)
{
    if (pacing == NXLoginPacing::Unchecked) {
        m_result = NXLoginThrottle::Wait::Unchecked;
        return;
    }
    if (pacing == NXLoginPacing::Unpaced || m_address.empty())
        return;
    const auto begun = NXLoginThrottle::Clock::now();
    switch (pacing) {
    case NXLoginPacing::NeverWait:
        // Held only when neither the turn nor the failures make it wait.
        m_result = m_throttle.TryTurn(m_address, m_user);
        m_turn = m_result == NXLoginThrottle::Wait::Done;
        break;
    case NXLoginPacing::Recheck:
        // A login that held before waits for its turn only: it checks no
        // guess, so neither the address's back-off nor the user's pause
        // holds it back, and it is never answered NotChecked.
        m_result = m_throttle.TakeTurn(m_address, waiter, true);
        m_turn = m_result == NXLoginThrottle::Wait::Done;
        break;
    case NXLoginPacing::MayWait:
        m_result = m_throttle.TakeTurn(m_address, waiter);
        m_turn = m_result == NXLoginThrottle::Wait::Done;
        if (m_turn) {
            // Counted once the turn is held: the address's own earlier
            // logins have all told their outcome by then.
            const auto delay = m_throttle.DelayFor(m_address, m_user);
            const auto paused = NXLoginThrottle::Clock::now();
            m_result = m_throttle.Pause(m_address, delay, waiter);
            m_delayed = since(paused);
        }
        break;
    case NXLoginPacing::Unchecked:
    case NXLoginPacing::Unpaced:
        break; // answered above
    }
    if (m_result == NXLoginThrottle::Wait::NotChecked)
        m_backOffLeft = m_throttle.BackOffLeft(m_address);
    m_waited = since(begun);
}

NXLoginAttempt::~NXLoginAttempt()
{
    if (m_turn)
        m_throttle.GiveTurn(m_address);
}

void NXLoginAttempt::Succeeded()
{
    if (m_address.empty() || m_recorded || !Admitted())
        return;
    m_recorded = true;
    // A login that held before tells nothing new: the failures stay.
    if (m_pacing != NXLoginPacing::Recheck)
        m_throttle.RecordSuccess(m_address, m_user);
}

void NXLoginAttempt::Failed()
{
    // A login that was not tried counts for nobody.
    if (m_address.empty() || m_recorded || !Admitted())
        return;
    m_recorded = true;
    // A login that held before and fails now guessed nothing at its user's
    // password (it changed since): only its address counts it.
    if (m_pacing == NXLoginPacing::Recheck)
        m_throttle.RecordAddressFailure(m_address);
    else
        m_throttle.RecordFailure(m_address, m_user);
}

NXLoginPeerScope::NXLoginPeerScope(std::string address, const NXLoginWaiter* waiter)
    : m_previous(std::exchange(t_loginPeer, std::move(address))),
      m_previousWaiter(std::exchange(t_loginWaiter, waiter)), m_previousRow(std::exchange(t_loginRow, {})),
      m_previousSaved(std::exchange(t_loginSaved, false))
{
}

NXLoginPeerScope::NXLoginPeerScope(std::string address, NXLoginSavedRow row)
    : m_previous(std::exchange(t_loginPeer, std::move(address))),
      m_previousWaiter(std::exchange(t_loginWaiter, nullptr)), m_previousRow(std::exchange(t_loginRow, row)),
      m_previousSaved(std::exchange(t_loginSaved, true))
{
}

NXLoginPeerScope::~NXLoginPeerScope()
{
    t_loginPeer = std::move(m_previous);
    t_loginWaiter = m_previousWaiter;
    t_loginRow = m_previousRow;
    t_loginSaved = m_previousSaved;
}

NXLoginPacingFacts NXLoginPeerScope::CurrentFacts()
{
    NXLoginPacingFacts facts;
    facts.hasAddress = !t_loginPeer.empty();
    facts.savedRow = t_loginSaved;
    facts.identifiedAtTakeIn = t_loginSaved && t_loginRow.identifiedAtTakeIn;
    facts.recheck = t_loginSaved && t_loginRow.recheck;
    return facts;
}

const NXLoginWaiter* NXLoginPeerScope::CurrentWaiter()
{
    return t_loginWaiter;
}

const std::string& NXLoginPeerScope::Current()
{
    return t_loginPeer;
}
