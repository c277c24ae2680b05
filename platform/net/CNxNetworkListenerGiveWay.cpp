// The listener's caps of TCP sessions and handshakes: counting sessions in
// and out, a handshake's end waiting for room, and the sessions that give way.
#include "platform/net/CNxNetworkListener.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/net/CNxNetworkListenerInternal.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

using nxnet_listener::signal;

// How often a session that waits for room under the session cap looks again
// for a session that has become idle or stalled meanwhile.
constexpr std::chrono::milliseconds kLookAgain{250};

} // namespace

void CNxNetworkListener::count(const Session& session, bool in)
{
    auto change = [in](auto& counter) { in ? ++counter : --counter; };
    if (session.transport == NXNetTransport::Local) {
        change(m_activeLocal);
        return;
    }
    AddressCount& perAddress = m_perAddress[session.address];
    if (session.handshaking) {
        if (!session.handshakeReleased) {
            change(m_handshakes);
            change(perAddress.handshakes);
        }
    } else {
        change(m_activeTcp);
        change(perAddress.active);
        if (!in) {
            m_tcpRoom.notify_all();
            if (m_activeTcp < m_settings.maxTcpSessions)
                m_capLogged = false;
        }
    }
    change(perAddress.sessions);
    if (perAddress.sessions == 0)
        m_perAddress.erase(session.address);
    else if (perAddress.sessions < m_settings.maxSessionsPerAddress)
        perAddress.refusalLogged = false;
}

bool CNxNetworkListener::endHandshake(Session& session, bool admitted)
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The session cap is full only when sessions past their handshake
        // fill it. The session keeps its place among the handshakes while
        // it waits for room: an idle session of an address holding more
        // gives way to it, or one ends; the sessions of the addresses that
        // hold the fewest go first.
        if (admitted && !session.gaveWay) {
            m_waitingForRoom.push_back(&session);
            const std::size_t cap = m_settings.maxTcpSessions;
            for (;;) {
                if (m_stopping || session.gaveWay)
                    break;
                const std::size_t room = m_activeTcp < cap ? cap - m_activeTcp : 0;
                if (room > 0 && inLine(session, room))
                    break;
                if (room == 0 && !m_capLogged) {
                    m_capLogged = true;
                    NxNetLog(1,
                             "%u TCP sessions are open, the most allowed; new sessions wait until one ends or an "
                             "idle one gives way",
                             m_settings.maxTcpSessions);
                }
                if (room == 0 && session.victim == nullptr)
                    makeRoomFor(session);
                // Sessions become idle or stall as time passes: looked at
                // again now and then.
                m_tcpRoom.wait_for(guard, kLookAgain);
            }
            m_waitingForRoom.remove(&session);
            if (session.victim != nullptr)
                session.victim->evictedFor = nullptr;
            session.victim = nullptr;
        }
        admitted = admitted && !session.gaveWay;
        count(session, false);
        session.handshaking = false;
        count(session, true);
        // The others in line look again.
        m_tcpRoom.notify_all();
    }
    // Room for another handshake: the accept loop looks again.
    signal(m_wake);
    if (!admitted)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_stopping;
}

unsigned CNxNetworkListener::activeFrom(const std::string& address) const
{
    auto found = m_perAddress.find(address);
    return found == m_perAddress.end() ? 0 : found->second.active;
}

bool CNxNetworkListener::inLine(const Session& session, std::size_t room) const
{
    const unsigned mine = activeFrom(session.address);
    std::size_t ahead = 0;
    bool before = true;
    for (const Session* other : m_waitingForRoom) {
        if (other == &session) {
            before = false;
            continue;
        }
        const unsigned theirs = activeFrom(other->address);
        if (theirs < mine || (theirs == mine && before))
            ++ahead;
    }
    return ahead < room;
}

CNxNetworkListener::Session* CNxNetworkListener::makeRoomFor(Session& waiting)
{
    using Clock = std::chrono::steady_clock;
    // First an address that holds at least two sessions more than the
    // waiting peer's (two addresses never trade places); where none does,
    // any session that has waited for its peer at least the first-frame
    // time, whatever its address: peers that each hold a session or two
    // never keep a newcomer out. Then a session whose frame has waited for
    // room in the frame budget the frame's time, whatever keeps it waiting
    // (other addresses' frames or its own address's): frames that wait
    // there never keep a newcomer out either, but an idle peer loses less
    // than a frame.
    const unsigned mine = activeFrom(waiting.address);
    const Clock::time_point now = Clock::now();
    struct Candidate {
        Session* session;
        Clock::time_point since;
        bool fromBusiestAddress; // its address holds two more than the waiting peer's
        bool forRoom;            // its frame waits for room in the frame budget
        std::size_t budgetBytes; // waiting for room: what its address holds of the budget
    };
    std::vector<Candidate> candidates;
    for (const auto& owned : m_sessions) {
        Session* other = owned.get();
        if (other->done || other->transport != NXNetTransport::Tcp || other->handshaking || other->gaveWay)
            continue;
        Clock::time_point since;
        if (other->network->WaitsForPeer(since)) {
            const bool busiest = activeFrom(other->address) >= mine + 2;
            if (busiest || now - since >= m_settings.limits.firstFrameTimeout)
                candidates.push_back({other, since, busiest, false, 0});
        } else if (other->network->WaitsForRoom(since)) {
            candidates.push_back({other, since, false, true, m_budget ? m_budget->heldBy(other->address) : 0});
        }
    }
    // The address holding the most first, and of it the session that has
    // waited for its peer the longest; then the one that has waited the
    // longest of all; then, of the frames waiting for room, those of the
    // address holding the most of the budget, and of them the one that has
    // waited the longest.
    std::sort(candidates.begin(), candidates.end(), [this](const Candidate& a, const Candidate& b) {
        if (a.forRoom != b.forRoom)
            return b.forRoom;
        if (a.forRoom && a.budgetBytes != b.budgetBytes)
            return a.budgetBytes > b.budgetBytes;
        if (a.fromBusiestAddress != b.fromBusiestAddress)
            return a.fromBusiestAddress;
        const unsigned countA = a.fromBusiestAddress ? activeFrom(a.session->address) : 0;
        const unsigned countB = b.fromBusiestAddress ? activeFrom(b.session->address) : 0;
        return countA != countB ? countA > countB : a.since < b.since;
    });
    for (const Candidate& candidate : candidates) {
        Session* victim = candidate.session;
        if (!victim->network->GiveWay())
            continue;
        victim->gaveWay = true;
        victim->evictedFor = &waiting;
        waiting.victim = victim;
        const std::string waited =
            NxNetDurationText(std::chrono::duration_cast<std::chrono::milliseconds>(now - candidate.since));
        if (candidate.forRoom)
            NxNetLog(1,
                     "Session with %s gives way to %s: the TCP sessions are full, and its frame has waited for room "
                     "in the frame budget for %s, the frames from %s holding %zu bytes of it",
                     victim->network->GetPeerName().c_str(), waiting.network->GetPeerName().c_str(), waited.c_str(),
                     victim->address.c_str(), candidate.budgetBytes);
        else if (candidate.fromBusiestAddress)
            NxNetLog(1, "Session with %s gives way to %s: the TCP sessions are full, and %u of them are from %s",
                     victim->network->GetPeerName().c_str(), waiting.network->GetPeerName().c_str(),
                     activeFrom(victim->address), victim->address.c_str());
        else
            NxNetLog(1,
                     "Session with %s gives way to %s: the TCP sessions are full, and it has waited for its peer "
                     "the longest (%s)",
                     victim->network->GetPeerName().c_str(), waiting.network->GetPeerName().c_str(), waited.c_str());
        return victim;
    }
    return nullptr;
}

void CNxNetworkListener::giveWayToNewHandshake(const std::string& newAddress)
{
    auto handshakesOf = [&](const std::string& address) {
        auto found = m_perAddress.find(address);
        const unsigned counted = found == m_perAddress.end() ? 0 : found->second.handshakes;
        return counted + (address == newAddress ? 1 : 0);
    };
    unsigned most = 0;
    for (const auto& owned : m_sessions)
        if (owned->handshaking && !owned->handshakeReleased && !owned->done)
            most = std::max(most, handshakesOf(owned->address));
    // The oldest handshake of an address that holds the most (the sessions
    // are kept in the order they came).
    for (const auto& owned : m_sessions) {
        Session& oldest = *owned;
        if (!oldest.handshaking || oldest.handshakeReleased || oldest.done || handshakesOf(oldest.address) != most)
            continue;
        NxNetLog(2,
                 "Connection from %s gives way to a new connection: %u connections are in their handshake, the most "
                 "allowed, and %u of them are from %s",
                 oldest.network->GetPeerName().c_str(), m_settings.maxTcpSessions, handshakesOf(oldest.address),
                 oldest.address.c_str());
        --m_handshakes;
        --m_perAddress[oldest.address].handshakes;
        oldest.handshakeReleased = true;
        oldest.gaveWay = true;
        oldest.network->GiveWay(true);
        m_tcpRoom.notify_all();
        return;
    }
}
