#include "host/nxhubd/NXHubWorkQueue.h"

#include <chrono>
#include <ctime>

#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBResult.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/log/EvDebug.h"

namespace {

constexpr const char* kLogName = "nxhubd";

unsigned long numberSetting(const char* key, unsigned long preset, unsigned long lowest, unsigned long highest)
{
    unsigned long value = preset;
    NXPlatformInfo::getNumber("Host", key, &value);
    return value < lowest ? lowest : value > highest ? highest : value;
}

} // namespace

NXHubWorkQueue::Settings NXHubWorkQueue::Settings::FromConfiguration()
{
    Settings settings;
    settings.intervalSeconds = static_cast<unsigned>(numberSetting("nWorkQueueInterval", 30, 1, 86400));
    settings.retrySeconds = static_cast<unsigned>(numberSetting("nWorkQueueRetry", 600, 1, 7 * 86400));
    settings.maxAttempts = static_cast<int>(numberSetting("nWorkQueueMaxAttempts", 10, 1, 1000));
    return settings;
}

NXHubWorkQueue::NXHubWorkQueue(Settings settings, std::map<int, Entry> entries)
    : m_settings(settings), m_entries(std::move(entries))
{
}

NXHubWorkQueue::~NXHubWorkQueue()
{
    Stop();
}

bool NXHubWorkQueue::Start(std::string& error)
{
    // No consumer holds an item before this one starts: what is marked taken
    // was taken by a run that ended before finishing it.
    if (int rc = CWorkQueueRequest::ReturnTakenWorkQueueRequests(); rc != NXDB_OK) {
        error = "cannot return the work items a previous run had taken (database error " + std::to_string(rc) + ")";
        return false;
    }
    if (m_entries.empty())
        return true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void NXHubWorkQueue::BeginStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void NXHubWorkQueue::Stop()
{
    BeginStop();
    if (!m_thread.joinable())
        return;
    m_thread.join();
    if (int rc = CWorkQueueRequest::ReturnTakenWorkQueueRequests(); rc != NXDB_OK)
        EvDebug::WriteToLog(kLogName, -1, 0, "Could not return the taken work items at stop: database error %d", rc);
}

void NXHubWorkQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        const long long failedBefore = static_cast<long long>(std::time(nullptr)) - m_settings.retrySeconds;
        if (int rc = CWorkQueueRequest::ReturnFailedWorkQueueRequests(failedBefore, m_settings.maxAttempts);
            rc != NXDB_OK)
            EvDebug::WriteToLog(kLogName, -1, 0, "Could not retry the failed work items: database error %d", rc);
        workOff();
        lock.lock();
        m_wake.wait_for(lock, std::chrono::seconds(m_settings.intervalSeconds), [this] { return m_stopping; });
    }
}

void NXHubWorkQueue::workOff()
{
    for (const auto& [token, entry] : m_entries) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping)
                    return;
            }
            NXWorkQueueItem item;
            int rc = CWorkQueueRequest::TakeWorkQueueRequest(token, item);
            if (rc == NXDB_NO_ROW)
                break;
            if (rc != NXDB_OK) {
                EvDebug::WriteToLog(kLogName, -1, 0, "Could not take a work item of token %d: database error %d", token,
                                    rc);
                break;
            }
            std::string reason;
            const bool done = entry(item, reason);
            if (!done) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Cut short by the stop: the item waits again for the next
                // start, its attempts as they were.
                if (m_stopping) {
                    EvDebug::WriteToLog(kLogName, 1, 0, "Work item %lld (token %d) is left for the next start: %s",
                                        item.id, item.token, reason.c_str());
                    return;
                }
            }
            if (!done && reason.empty())
                reason = "not done";
            rc = CWorkQueueRequest::FinishWorkQueueRequest(item, done, reason);
            if (rc == NXDB_OK)
                EvDebug::WriteToLog(kLogName, done ? 1 : -1, 0, "Work item %lld (token %d, client %lld%s%s) %s%s",
                                    item.id, item.token, item.clientId, item.clientName.empty() ? "" : " ",
                                    item.clientName.c_str(), done ? "done" : "failed: ", done ? "" : reason.c_str());
            else if (rc != NXDB_NO_ROW)
                EvDebug::WriteToLog(kLogName, -1, 0, "Could not finish work item %lld: database error %d", item.id, rc);
            // 100: the item was submitted again meanwhile and waits anew.
        }
    }
}
