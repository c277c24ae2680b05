// The pool of saved-request workers, which takes the work of the remote
// addresses in turns, and the push of a saved request's response with its attempts.
#include "intake/NXInstallManagerSavedRequestPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NXInstallLog.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NXThread.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"

using NXInstallManager::ClientSetup;

namespace nxsaved {
namespace {

// ---- The pool of saved-request workers ---------------------------------------
//
// A piece of work (a saved request to process, or a push of a saved
// request's response to try again) waits in the queue of the remote address
// it came from; a worker is started for queued work while fewer than the
// pool's size run, and a worker ends when it finds no work it may take. No
// thread lives longer than the work.
//
// The addresses take turns: a worker takes the oldest work of the next
// address in turn, and that address goes to the back of the turns. So the
// work of one address, however much of it waits, delays another address's
// by one piece at most. The work of the local socket and of the service
// itself takes its turn as one more address.
//
// The work of one remote address holds at most half of the workers (at
// least one): a peer whose clients' listeners accept the pushes of the
// responses and never answer holds its own workers, never all of them. Work
// of an address at its share waits, ahead of nothing, until one of that
// address's pieces is done.
//
// The pushes of unidentified requesters' responses, all addresses together,
// hold at most half of the workers (at least one) as well: peers on many
// addresses whose listeners accept and never answer hold those, and the
// other half is left to the work of identified requesters, the local socket
// and the service. Such a push is not made on the worker that processed its
// request: it is queued ahead of its address's other work, and waits, ahead
// of nothing, until one of those pushes is done; the requests of other
// addresses are processed meanwhile.
//
// A push whose attempt failed and that has attempts left holds no worker
// during its pause: it waits in a schedule, and a timer thread (running
// only while something is scheduled) hands it back to the queue of its
// address, ahead of that address's other work, when its pause is over. The
// host's stop of the pushes hands every scheduled push back at once, to be
// given up and queued for the next start.
constexpr unsigned long kDefaultWorkers = 4;
constexpr unsigned long kMaxWorkers = 64;

using Clock = std::chrono::steady_clock;

// A piece of work of the pool: a saved request to process, or a push to try
// again.
struct Job {
    std::unique_ptr<structClientResponse> record;
    std::unique_ptr<PendingPush> push;
    // The remote address it counts against; empty for the local socket and
    // the service's own requests.
    std::string address;

    bool unidentifiedPush() const { return push && push->unidentified; }
};

void continuePush(std::unique_ptr<PendingPush> push, const std::string& address);

class SavedRequestPool {
public:
    bool queue(structClientResponse* record)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        // An IPv6 peer takes its turns, and holds its share of the workers,
        // by its network, as at every per-address bound.
        job.address = NxNetPeerAddressKey(record->peerAddress);
        job.record.reset(record);
        const std::string address = job.address;
        enqueue(std::move(job), false);
        if (m_running < size() && !startWorker() && m_running == 0) {
            // Nobody will take it: the caller keeps the record.
            withdraw(address, record);
            return false;
        }
        return true;
    }

    // Queues the first attempt of `push`, ahead of the work of its address;
    // the pool owns it then. False (and `push` left to the caller) when no
    // worker could be started for it and none runs.
    bool queuePush(std::unique_ptr<PendingPush>& push, const std::string& address)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.address = address;
        job.push = std::move(push);
        enqueue(std::move(job), true);
        if (m_running < size() && !startWorker() && m_running == 0) {
            std::deque<Job>& waiting = m_waiting[address];
            push = std::move(waiting.front().push);
            waiting.pop_front();
            if (waiting.empty()) {
                m_waiting.erase(address);
                m_turns.erase(std::find(m_turns.begin(), m_turns.end(), address));
            }
            notifyIfIdle();
            return false;
        }
        return true;
    }

    // Schedules the next attempt of `push` after `pauseMs`; the pool owns it
    // then. False (and `push` left to the caller) when no timer could be
    // started for it.
    bool schedule(std::unique_ptr<PendingPush>& push, const std::string& address, unsigned int pauseMs)
    {
        bool earlier = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const Clock::time_point due = Clock::now() + std::chrono::milliseconds(pauseMs);
            earlier = !m_scheduled.empty() && due < m_scheduled.begin()->first;
            Job job;
            job.address = address;
            job.push = std::move(push);
            auto at = m_scheduled.emplace(due, std::move(job));
            if (!m_timerRunning) {
                if (!NXThread::createDetachedThread(&SavedRequestPool::timer, this)) {
                    push = std::move(at->second.push);
                    m_scheduled.erase(at);
                    notifyIfIdle();
                    return false;
                }
                m_timerRunning = true;
                return true;
            }
            if (earlier)
                m_wakes.fetch_add(1);
        }
        // The timer sleeps until a later time: it looks again.
        if (earlier)
            NXInstallNetwork::WakePushPauses();
        return true;
    }

    bool waitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, timeout, [this] { return idle(); });
    }

    std::size_t peak(bool reset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t value = m_peak;
        if (reset)
            m_peak = m_running;
        return value;
    }

private:
    // The pool's size, read when a worker may be started so that a changed
    // setting is followed.
    static std::size_t size()
    {
        unsigned long workers = kDefaultWorkers;
        NXPlatformInfo::getNumber("UpdateFlags", "nSavedRequestWorkerThreads", &workers);
        return std::clamp<unsigned long>(workers, 1, kMaxWorkers);
    }

    // The pieces of work of one remote address that may run at once, and the
    // pushes of unidentified requesters that may, all addresses together.
    static std::size_t halfOfWorkers() { return std::max<std::size_t>(1, size() / 2); }

    // The rest below is called with m_mutex held.

    bool idle() const { return m_running == 0 && m_waiting.empty() && m_scheduled.empty() && !m_timerRunning; }

    void notifyIfIdle()
    {
        if (idle())
            m_idle.notify_all();
    }

    // Queues `job` with its address's work: behind it, or ahead of it (a
    // push whose pause is over).
    void enqueue(Job job, bool ahead)
    {
        std::deque<Job>& waiting = m_waiting[job.address];
        if (waiting.empty())
            m_turns.push_back(job.address);
        if (ahead)
            waiting.push_front(std::move(job));
        else
            waiting.push_back(std::move(job));
    }

    // Takes back the queued `record` of `address`, which no worker took; the
    // record is the caller's again.
    void withdraw(const std::string& address, structClientResponse* record)
    {
        auto waiting = m_waiting.find(address);
        if (waiting != m_waiting.end()) {
            std::deque<Job>& list = waiting->second;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (it->record.get() != record)
                    continue;
                it->record.release();
                list.erase(it);
                break;
            }
            if (list.empty()) {
                m_waiting.erase(waiting);
                m_turns.erase(std::find(m_turns.begin(), m_turns.end(), address));
            }
        }
        notifyIfIdle();
    }

    bool startWorker()
    {
        if (!NXThread::createDetachedThread(&SavedRequestPool::worker, this))
            return false;
        ++m_running;
        m_peak = std::max(m_peak, m_running);
        return true;
    }

    // The oldest work of the first address in turn that has room; false when
    // no address has.
    bool takeNext(Job& taken)
    {
        const std::size_t share = halfOfWorkers();
        const bool unidentifiedRoom = m_unidentifiedPushes < share;
        for (auto turn = m_turns.begin(); turn != m_turns.end(); ++turn) {
            const std::string address = *turn;
            auto waiting = m_waiting.find(address);
            if (waiting->second.front().unidentifiedPush() && !unidentifiedRoom)
                continue;
            if (!address.empty()) {
                auto busy = m_perAddress.find(address);
                if (busy != m_perAddress.end() && busy->second >= share)
                    continue;
                ++m_perAddress[address];
            }
            if (waiting->second.front().unidentifiedPush())
                ++m_unidentifiedPushes;
            taken = std::move(waiting->second.front());
            waiting->second.pop_front();
            m_turns.erase(turn);
            if (waiting->second.empty())
                m_waiting.erase(waiting);
            else
                m_turns.push_back(address);
            return true;
        }
        return false;
    }

    static void* worker(void* self)
    {
        static_cast<SavedRequestPool*>(self)->work();
        return nullptr;
    }

    // Takes work until none may be taken; counted in m_running by whoever
    // started it.
    void work()
    {
        for (;;) {
            Job job;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!takeNext(job)) {
                    --m_running;
                    // Work left waits for a worker of its own address,
                    // which takes it when it is done.
                    notifyIfIdle();
                    return;
                }
            }
            const bool unidentifiedPush = job.unidentifiedPush();
            if (job.record)
                ProcessSavedInstallRequest(job.record.release());
            else
                continuePush(std::move(job.push), job.address);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!job.address.empty() && --m_perAddress[job.address] == 0)
                m_perAddress.erase(job.address);
            if (unidentifiedPush)
                --m_unidentifiedPushes;
        }
    }

    static void* timer(void* self)
    {
        static_cast<SavedRequestPool*>(self)->runTimer();
        return nullptr;
    }

    // Hands each scheduled push back to the queue when its pause is over
    // (every one at once when pushes are stopped), and ends when nothing is
    // scheduled.
    void runTimer()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // A stop that began ends every pause at once.
            const bool stopped = NXInstallNetwork::PushPausesEnded();
            const Clock::time_point now = Clock::now();
            std::size_t due = 0;
            while (!m_scheduled.empty() && (stopped || m_scheduled.begin()->first <= now)) {
                auto node = m_scheduled.extract(m_scheduled.begin());
                enqueue(std::move(node.mapped()), true);
                ++due;
            }
            while (due > 0 && m_running < size() && startWorker())
                --due;
            if (due > 0 && m_running == 0) {
                // No worker could be started: this thread does the work.
                ++m_running;
                lock.unlock();
                work();
                lock.lock();
                continue;
            }
            if (m_scheduled.empty()) {
                m_timerRunning = false;
                notifyIfIdle();
                return;
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_scheduled.begin()->first - now);
            const unsigned wakes = m_wakes.load();
            lock.unlock();
            NXInstallNetwork::PauseBetweenPushes(static_cast<unsigned int>(std::max<long long>(1, wait.count())),
                                                 [this, wakes] { return m_wakes.load() != wakes; });
            lock.lock();
        }
    }

    std::mutex m_mutex;
    // Work waiting, by remote address, and the turns of the addresses that
    // have work waiting.
    std::map<std::string, std::deque<Job>> m_waiting;
    std::deque<std::string> m_turns;
    // Pieces of work of each remote address being done, and pushes of
    // unidentified requesters being made.
    std::map<std::string, std::size_t> m_perAddress;
    std::size_t m_unidentifiedPushes = 0;
    // Pushes waiting for the end of their pause.
    std::multimap<Clock::time_point, Job> m_scheduled;
    bool m_timerRunning = false;
    // Counts the wakes of the timer for a push scheduled before its time.
    std::atomic<unsigned> m_wakes{0};
    std::condition_variable m_idle;
    std::size_t m_running = 0;
    std::size_t m_peak = 0;
};

// Lives until the process ends: workers may still be finishing when static
// objects are destroyed.
SavedRequestPool& pool()
{
    static SavedRequestPool* instance = new SavedRequestPool();
    return *instance;
}

constexpr const char* kPushFunction = "ProcessSavedInstallRequests";

// Gives up the push of saved response `id`: the record stays for the
// client to fetch, and a push cut short by the host's stop is queued for
// the next start. `response` is the response as prepared, or null when it
// is read back for that.
void giveUpPush(const PendingPush& push, ClientSetup* response)
{
    NXKelLog log("");
    log.LogMessageV(kPushFunction, NX_LOG_ERROR, "Unable to send reponse with ID [%d]", push.id);
    if (!NXInstallNetwork::PushPausesEnded())
        return;
    ClientSetup readAgain;
    if (!response && NXReadBackPushedResponse(push.id, readAgain, kPushFunction) != 1)
        return;
    if (AddResponseWorkQueue(response ? response : &readAgain, push.pushAddress))
        log.LogMessageV(kPushFunction, NX_LOG_INFO,
                        "The service is stopping: the response with ID [%d] is queued for its client", push.id);
}

// Makes the attempt of a push that is due now: true when the push is done
// (delivered and its record deleted, given up, or its record gone); false
// when its next attempt waits for the pause. `response` is the response as
// prepared for the first attempt, or null: the attempt then reads it back
// from its record, and holds it only while it is made.
bool attemptPush(PendingPush& push, ClientSetup* response)
{
    // A large response read back holds its memory turn until the attempt
    // is over.
    NxMemoryTurnScope memoryTurns;
    if (push.made > 0 && NXInstallNetwork::PushPausesEnded()) {
        // The stop began during the pause.
        NXLogClientSetupPushStopped();
        giveUpPush(push, response);
        return true;
    }
    ClientSetup readAgain;
    if (!response) {
        if (NXReadBackPushedResponse(push.id, readAgain, kPushFunction) != 1)
            return true;
        response = &readAgain;
    }
    int sent = 0;
    if (push.made < push.attempts) {
        ++push.made;
        sent = NXAttemptClientSetupResponse(response, push.pushAddress);
    }
    if (sent == 1) {
        NXDeleteDeliveredResponse(push.id, kPushFunction);
        return true;
    }
    if (sent == 0 && push.made < push.attempts)
        return false;
    giveUpPush(push, response);
    return true;
}

} // namespace

void runPush(std::unique_ptr<PendingPush> push, ClientSetup* response, const std::string& address)
{
    while (!attemptPush(*push, response)) {
        const unsigned int pause = NXAnnounceClientSetupRetry();
        // The response stays in its record only while the push waits: the
        // next attempt reads it back.
        response = nullptr;
        if (pool().schedule(push, address, pause))
            return;
        NXInstallNetwork::PauseBetweenPushes(pause);
    }
}

bool queuePush(std::unique_ptr<PendingPush>& push, const std::string& address)
{
    return pool().queuePush(push, address);
}

namespace {

void continuePush(std::unique_ptr<PendingPush> push, const std::string& address)
{
    runPush(std::move(push), nullptr, address);
}

} // namespace
} // namespace nxsaved

bool NXQueueSavedRequest(structClientResponse* record)
{
    return record && nxsaved::pool().queue(record);
}

bool NXWaitSavedRequestsIdle(unsigned int timeoutMs)
{
    return nxsaved::pool().waitIdle(std::chrono::milliseconds(timeoutMs));
}

std::size_t NXSavedRequestPeakWorkers(bool reset)
{
    return nxsaved::pool().peak(reset);
}
