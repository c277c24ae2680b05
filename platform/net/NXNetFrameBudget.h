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
//    further address leaves half of what it found: there is always room for
//    the next address's small request.
// A frame that finds no room waits for frames to end (those of its own
// address when it is held by the share), and is refused at its deadline. A
// session may wait in its own way, watching its peer meanwhile (Waiter): the
// budget then tells it through a descriptor of its own when room may have
// come.
// Large frames of several addresses that each hold part of what they need
// may so wait for each other until the first of them is refused.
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

class NXNetFrameBudget {
public:
    // `bytes` for all frames together, `perAddress` for the frames from one
    // TCP address.
    NXNetFrameBudget(std::size_t bytes, std::size_t perAddress) : m_size(bytes), m_share(perAddress) {}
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
    std::size_t inUse() const;
    // Bytes the frames from `address` hold now.
    std::size_t heldBy(const std::string& address) const;

private:
    struct FrameState {
        std::size_t announced = 0;
        std::size_t taken = 0;
    };
    struct Address {
        std::size_t held = 0;
        std::map<std::uint64_t, FrameState> frames; // oldest first
    };
    // Bytes that frame `id` of `address` may take now; called with m_lock
    // held. `byShare` tells whether the share is what holds it back.
    std::size_t room(const Address& address, std::uint64_t id, bool& byShare) const;
    // Wakes the waiters and the waits on the condition; called without
    // m_lock.
    void wakeAll();

    const std::size_t m_size;
    const std::size_t m_share;
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    std::size_t m_used = 0;
    std::uint64_t m_lastId = 0;
    std::unordered_map<std::string, Address> m_addresses; // with frames being read
    std::map<std::uint64_t, int> m_waiters;               // frame id -> wake descriptor, while it waits
    bool m_stopped = false;
};
