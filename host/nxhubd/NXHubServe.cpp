// nxhubd serving: the start up to the listener and the work queue, the
// signals while it serves, and the stop with its bounded waits (NXHubModes.h).
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/nxhubd/NXHubCertificates.h"
#include "host/nxhubd/NXHubConfiguration.h"
#include "host/nxhubd/NXHubLibrary.h"
#include "host/nxhubd/NXHubListeners.h"
#include "host/nxhubd/NXHubModes.h"
#include "host/nxhubd/NXHubOptions.h"
#include "host/nxhubd/NXHubStart.h"
#include "host/nxhubd/NXHubWorkQueue.h"
#include "include/NXInstallManagerApi.h"
#include "platform/base/CZuLibrary.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBMigration.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/CNMessageBase.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFrameBuffer.h"
#include "platform/security/NXLoginThrottle.h"

namespace {

// Longest wait at stop for saved requests that are being processed.
constexpr unsigned int kSavedRequestsStopWaitMs = 300000;
// Longest wait at stop for the responses being pushed to clients, in
// seconds: the most a setting may ask (the default is the key table's).
constexpr unsigned long kMostStopPushWait = 3600;

// The stop's bound on pushes to clients: once it has waited the setting's
// seconds, or once the stop is done, every push still under way is ended
// (its response stays queued or saved for the next start) and no other
// begins.
class PushDeadline {
public:
    PushDeadline()
    {
        // A push that only waits for its next attempt is given up at once
        // (its response queued for the next start): the grace is for the
        // pushes under way.
        NXInstallNetwork::EndPushPauses();
        unsigned long seconds = std::stoul(NXHubKeyPreset("Host", "nStopPushWait"));
        NXPlatformInfo::getNumber("Host", "nStopPushWait", &seconds);
        const std::chrono::seconds wait(std::min(seconds, kMostStopPushWait));
        m_thread = std::thread([this, wait] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_wake.wait_for(lock, wait, [this] { return m_done; }))
                EvDebug::WriteToLog(kLogName, 1, 0,
                                    "The pushes to clients still under way after %lld s of the stop are ended; "
                                    "their responses stay queued for the next start",
                                    static_cast<long long>(wait.count()));
            lock.unlock();
            NXInstallNetwork::StopPushes();
        });
    }
    ~PushDeadline() { Finish(); }
    PushDeadline(const PushDeadline&) = delete;
    PushDeadline& operator=(const PushDeadline&) = delete;

    // The stop is done: nothing is waited for any longer.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// Logs a failure to start (when the log is up) and says it on stderr.
int cannotStart(const std::string& why)
{
    EvDebug::WriteToLog(kLogName, -1, 0, "Cannot start: %s", why.c_str());
    std::fprintf(stderr, "nxhubd: %s\n", why.c_str());
    return kExitCannotStart;
}

} // namespace

int NXHubServe(const std::string& configPath, bool init, const std::string& build)
{
    // Large blocks (the payloads of large frames) go back to the system when
    // freed, not to the arena of the session thread that read them.
    NxNetMapLargeBuffersOnTheirOwn();
    // What the service writes (database, key) is private to its user; the
    // local socket and the logs get their group's rights explicitly.
    ::umask(077);
    // The signals are taken by sigwait below; every thread started from here
    // on inherits this mask, so none of them is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    // A kill test's pause point (NX_PAUSE_AT); never set in service.
    bool paused = false;
    if (!NxFaultInjection::armPauseFromEnvironment(paused, error))
        return NXHubUsage(error);
    if (paused)
        std::fprintf(stderr, "nxhubd: NX_PAUSE_AT is set: work stops for good at its test pause point\n");
    // A new domain is made only when --init asks for it: a start in another
    // directory or with a mistyped path says so instead of starting an empty
    // domain there.
    if (!NXHubPrepare(configPath, init, build, error))
        return cannotStart(error);
    if (CNMessageBase::Initialize() != 0)
        return cannotStart("the message schema cannot be registered");

    // The library stays loaded until the process ends: unloading it gains
    // nothing at exit and would run its teardown while the process ends.
    CZuLibrary library(false);
    NXInstallManagerMessageHandlerFn* handler = nullptr;
    if (!NXHubLoadLibrary(library, handler, error))
        return cannotStart(error);

    NXHubCheckLoginLibrary();

    // The domain is held: a record of what a previous run listened on is
    // gone before this one listens.
    const NXPlatformSettings platformSettings = NXPlatformInfo::GetPlatformSettings();
    NXHubForgetListeners(platformSettings);
    NXNetSettings netSettings = NXNetSettings::FromConfiguration();
    std::string unused;
    if (!NXHubCanListen(netSettings, NXHubRunningService{}, unused, error))
        return cannotStart(error);
    if (!NXHubPrepareCertificates(library, platformSettings, netSettings.tls, error, NXHubAnnounce))
        return cannotStart(error);
    CNxNetworkListener listener(std::move(netSettings), [handler](CNxNetwork* session) { handler(session, nullptr); });
    if (!listener.Start(error))
        return cannotStart(error + NXHubListenerSettings(listener.GetFailedTransport()));
    // Once serving is sure to start: queued work and saved requests run
    // beside the sessions.
    NXHubWorkQueue workQueue(NXHubWorkQueue::Settings::FromConfiguration(), NXHubWorkQueueEntries(library));
    if (!workQueue.Start(error)) {
        listener.Stop();
        return cannotStart(error);
    }
    // What it listens on, for a check of a changed configuration while it
    // serves: the ports it holds are free at its restart.
    if (!NXHubRecordListeners(platformSettings, {listener.GetTcpEndpoint(), listener.GetSocketPath()}, error)) {
        const std::string line = "warning: " + error + "; a check while this service runs cannot tell its ports apart";
        EvDebug::WriteToLog(kLogName, -1, 0, "%s", line.c_str());
        std::fprintf(stderr, "nxhubd: %s\n", line.c_str());
    }
    NXHubRunStartupWork(library);
    std::string where = listener.GetTcpEndpoint().empty() ? "" : "TCP " + listener.GetTcpEndpoint();
    if (!listener.GetSocketPath().empty())
        where += (where.empty() ? "" : " and ") + ("local socket " + listener.GetSocketPath());
    NXHubAnnounce("Listening on %s", where.c_str());

    int received = 0;
    for (;;) {
        if (sigwait(&signals, &received) != 0)
            continue;
        if (received != SIGHUP)
            break;
        // A log rotator has renamed the files: the lines go on in new ones.
        if (const int kept = EvDebug::ReopenAll())
            NXHubAnnounce("%d log files could not be opened anew on %s; their lines go on in the old files", kept,
                          ::strsignal(received));
        else
            NXHubAnnounce("Reopened the log files on %s", ::strsignal(received));
    }
    NXHubAnnounce("Stopping on %s: no new sessions, running requests finish", ::strsignal(received));
    // Logins waiting for their turn or after failures are not tried.
    NXLoginThrottle::Process().Stop();
    // From here the pushes in hand have a bounded time to arrive.
    PushDeadline pushDeadline;
    workQueue.BeginStop();
    listener.Stop();
    NXHubForgetListeners(platformSettings);
    workQueue.Stop();
    if (auto wait = NX_API_ENTRY([&library](const char* name) { return NXHubOptionalEntry(library, name); },
                                 WaitSavedInstallRequests))
        if (!wait(kSavedRequestsStopWaitMs))
            NXHubAnnounce("Saved requests were still being processed when the service stopped");
    pushDeadline.Finish();
    NXDBCloseDomainDatabase();
    // The running minute's count of lines left out by the log's caps is
    // written now, not lost with the process.
    EvUnidentifiedLogCap::Process().EndMinute();
    NXHubAnnounce("Stopped");
    return kExitStopped;
}
