// The work-queue consumer of nxhubd: a thread handing each waiting item to the
// library's entry point of its token, with retries of failed items.
#include "host/nxhubd/NXHubWorkQueue.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "host/nxhubd/NXHubConfiguration.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBResult.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/log/EvDebug.h"

namespace {

constexpr const char* kLogName = "nxhubd";

// The [Host] number `key`: the configuration's value, or the preset that the
// configuration's key table shows for it, within the table's bounds. The
// table is the one place of these defaults.
unsigned long numberSetting(std::string_view key)
{
    for (const NXConfigKey& row : NXHubConfigurationKeys()) {
        if (std::string_view(row.section) != "Host" || key != row.key)
            continue;
        unsigned long value = std::stoul(row.presetValue);
        NXPlatformInfo::getNumber("Host", row.key, &value);
        return std::clamp(value, static_cast<unsigned long>(row.minimum), static_cast<unsigned long>(row.maximum));
    }
    return 0;
}

} // namespace

NXHubWorkQueue::Settings NXHubWorkQueue::Settings::FromConfiguration()
{
    Settings settings;
    settings.intervalSeconds = static_cast<unsigned>(numberSetting("nWorkQueueInterval"));
    settings.retrySeconds = static_cast<unsigned>(numberSetting("nWorkQueueRetry"));
    settings.maxAttempts = static_cast<int>(numberSetting("nWorkQueueMaxAttempts"));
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
