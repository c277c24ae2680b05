// Pacing of the logins remote peers present: one turn at a time per address,
// and growing delays after failures of an address or a user.
#include "platform/security/NXLoginThrottle.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/config/NXPlatformInfo.h"

namespace {

// Beyond this many doublings every wait is at its ceiling (and the shift
// stays within its type).
constexpr unsigned kMostDoublings = 30;
// Failures are counted up to this many.
constexpr unsigned kMostFailures = 1000000000;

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

thread_local std::string t_loginPeer;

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

bool NXLoginThrottle::TakeTurn(const std::string& address)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    // The record stays while its turn is held or awaited (recordOf never
    // removes such a one), so the reference lasts the wait.
    Record& record = recordOf(m_addresses, address, now());
    const std::uint64_t ticket = record.nextTicket++;
    m_changed.wait(lock, [&] { return m_stopped || record.serving == ticket; });
    // A stopped throttle serves nobody again: the tickets no longer matter.
    return !m_stopped;
}

void NXLoginThrottle::GiveTurn(const std::string& address)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_addresses.find(address);
        if (found == m_addresses.end() || found->second.idle())
            return;
        Record& record = found->second;
        ++record.serving;
        // An address that holds nothing more needs no record.
        if (record.idle() && recentFailures(record, now()) == 0)
            m_addresses.erase(found);
    }
    m_changed.notify_all();
}

bool NXLoginThrottle::Pause(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (delay.count() > 0)
        m_changed.wait_for(lock, delay, [&] { return m_stopped; });
    return !m_stopped;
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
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

NXLoginAttempt::NXLoginAttempt(NXLoginThrottle& throttle, std::string address, std::string user)
    : m_throttle(throttle), m_address(std::move(address)), m_user(std::move(user))
{
    if (m_address.empty())
        return;
    const auto begun = NXLoginThrottle::Clock::now();
    m_turn = m_throttle.TakeTurn(m_address);
    if (!m_turn) {
        m_admitted = false;
    } else {
        // Counted once the turn is held: the address's own earlier logins
        // have all told their outcome by then.
        const auto delay = m_throttle.DelayFor(m_address, m_user);
        const auto paused = NXLoginThrottle::Clock::now();
        m_admitted = m_throttle.Pause(delay);
        m_delayed = since(paused);
    }
    m_waited = since(begun);
}

NXLoginAttempt::~NXLoginAttempt()
{
    if (m_turn)
        m_throttle.GiveTurn(m_address);
}

void NXLoginAttempt::Succeeded()
{
    if (m_address.empty() || m_recorded)
        return;
    m_recorded = true;
    m_throttle.RecordSuccess(m_address, m_user);
}

void NXLoginAttempt::Failed()
{
    if (m_address.empty() || m_recorded)
        return;
    m_recorded = true;
    m_throttle.RecordFailure(m_address, m_user);
}

NXLoginPeerScope::NXLoginPeerScope(std::string address) : m_previous(std::exchange(t_loginPeer, std::move(address))) {}

NXLoginPeerScope::~NXLoginPeerScope()
{
    t_loginPeer = std::move(m_previous);
}

const std::string& NXLoginPeerScope::Current()
{
    return t_loginPeer;
}
