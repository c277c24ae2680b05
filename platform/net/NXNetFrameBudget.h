#pragma once
// The bytes of frames that the sessions of a listener may hold at once while
// they read and decode them, so that many large frames arriving together
// cannot exhaust the host's memory.
//
// A session begins a frame once its header has come, takes the frame's bytes
// as they arrive, chunk by chunk, never the size the header announces, and
// ends the frame (giving back all it took) when the message is decoded or the
// session ends: a peer that announces much and sends little holds only what
// it sent.
//
// Frames of TCP peers are held back by two rules, so that a few peers cannot
// take the budget from every other one:
//  - the frames from one peer address hold at most the address's share; of
//    that share, what an older frame of the address announced and has not
//    received yet is kept for it, so that the frames of one address never
//    hold each other up: the oldest can always be read to its end;
//  - a take leaves at least as many bytes free as the taking address then
//    holds. One address alone so holds at most half of the budget, four
//    addresses at their share of a quarter leave an eighth free, and every
//    further address leaves half of what it found. With many addresses the
//    room left so shrinks towards nothing: the rules above bound what one
//    address holds, not what many leave.
// A small frame (whose whole announced size is at most `smallFrame`) of a
// TCP peer takes from room kept for small frames alone, which the rules
// above never give to a larger frame: `kept` bytes, sized by the listener at
// the TCP session cap times `smallFrame`. A session reads one frame at a
// time, so small frames of every session together fit in it, however they
// trickle: a small request finds room at once whatever the larger frames of
// other addresses do with the rest. (Should the kept room ever be held, a
// small frame takes from the rest by the rules above.)
// A frame that finds no room waits for frames to end (those of its own
// address when it is held by the share), and is refused at its deadline. A
// session may wait in its own way, watching its peer meanwhile (Waiter): the
// budget then tells it through a descriptor of its own when room may have
// come.
// Nor may frames that each hold part of what they need wait for each other:
// a take is refused when, after it, the frames being read could no longer
// all come whole in some order, each taking the rest of what it announced by
// the rules above as those before it end (frames of the local socket and
// frames that could not come whole even alone are left out). Frames of
// honest peers that all send at once so come whole one after another, never
// all stuck halfway until their deadline. A large
// frame of `n` bytes from an address that holds nothing finds room at once
// for all of it while the other addresses hold at most the budget less 2n
// (the address may take half of what it finds free, less what it holds).
//
// Frames of the local socket (an empty address) take at once, even beyond the
// budget: its sessions are the operators', have a cap of their own and are
// never held back by remote peers. Their bytes count, so that TCP frames wait
// for them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class NXNetFrameBudget {
public:
    // `bytes` for all frames together, `perAddress` for the frames from one
    // TCP address.
    // `smallFrame` and `kept`: frames of TCP peers of at most `smallFrame`
    // bytes (header included) take first from `kept` bytes of their own,
    // beyond `bytes`; none without them.
    NXNetFrameBudget(std::size_t bytes, std::size_t perAddress, std::size_t smallFrame = 0, std::size_t kept = 0)
        : m_size(bytes), m_share(perAddress), m_smallFrame(kept > 0 ? smallFrame : 0), m_kept(kept)
    {
    }
    NXNetFrameBudget(const NXNetFrameBudget&) = delete;
    NXNetFrameBudget& operator=(const NXNetFrameBudget&) = delete;

    // A frame being read, as its session knows it.
    struct Frame {
        std::string address;  // empty for the local socket
        std::uint64_t id = 0; // 0: no frame
    };

    enum class Take {
        Taken,
        NoRoom,    // no room came before the deadline: the budget is held by others
        OverShare, // no room came before the deadline: the address's share is held
        Stopped,   // the listener stops
        Abandoned, // the waiter gave the wait up (its peer left)
    };

    // A wait of the session's own: `wake` is an event descriptor (eventfd)
    // that the budget writes to when room may have come for the frame (a
    // frame ended, or the budget stops); `await` waits until it is readable
    // or until the deadline passes (the budget looks again either way), and
    // says false when the wait is given up.
    struct Waiter {
        int wake = -1;
        std::function<bool(std::chrono::steady_clock::time_point deadline)> await;
    };

    // Begins a frame from `address` (empty: the local socket) whose header
    // announced `announced` bytes, header included. It takes nothing yet.
    Frame begin(const std::string& address, std::size_t announced);
    // Takes at least one and at most `bytes` bytes for `frame`, as many as
    // the rules allow, and tells how many in `taken`. Waits until `deadline`
    // when none may be taken; `waiting`, when given, is called once before
    // the first wait with NoRoom or OverShare to tell why. With `waiter`,
    // the waits are the waiter's (Abandoned when it gives one up).
    Take take(const Frame& frame, std::size_t bytes, std::chrono::steady_clock::time_point deadline, std::size_t& taken,
              const std::function<void(Take)>& waiting = {}, const Waiter* waiter = nullptr);
    // Ends `frame`: gives back all it took. Nothing for a frame that was
    // ended already or never begun.
    void end(Frame& frame);
    // Ends every wait, and every later one, with Stopped.
    void stop();

    std::size_t size() const { return m_size; }
    std::size_t share() const { return m_share; }
    std::size_t smallFrame() const { return m_smallFrame; }
    std::size_t kept() const { return m_kept; }
    // Bytes that frames hold now, the kept room's included.
    std::size_t inUse() const;
    // Bytes of the kept room that small frames hold now.
    std::size_t keptInUse() const;
    // Bytes the frames from `address` hold now, outside the kept room.
    std::size_t heldBy(const std::string& address) const;

private:
    struct FrameState {
        std::size_t announced = 0;
        std::size_t taken = 0; // all of it, `kept` included
        std::size_t kept = 0;  // from the room kept for small frames
        bool small = false;    // announced at most m_smallFrame (TCP)
    };
    struct Address {
        std::size_t held = 0;                       // outside the kept room
        std::map<std::uint64_t, FrameState> frames; // oldest first
    };
    // Bytes that frame `id` of `address` may take now; called with m_lock
    // held. `byShare` tells whether the share is what holds it back.
    std::size_t room(const Address& address, std::uint64_t id, bool& byShare) const;
    // Whether, once frame `id` of `address` has taken `bytes` more, the
    // frames being read can still all come whole in some order; called with
    // m_lock held.
    bool staysSafe(const std::string& address, std::uint64_t id, std::size_t bytes) const;
    // Wakes the waiters and the waits on the condition; called without
    // m_lock.
    void wakeAll();

    const std::size_t m_size;
    const std::size_t m_share;
    const std::size_t m_smallFrame;
    const std::size_t m_kept;
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    std::size_t m_used = 0;     // outside the kept room
    std::size_t m_keptUsed = 0; // of the kept room
    std::uint64_t m_lastId = 0;
    std::unordered_map<std::string, Address> m_addresses; // with frames being read
    std::map<std::uint64_t, int> m_waiters;               // frame id -> wake descriptor, while it waits
    bool m_stopped = false;
};
