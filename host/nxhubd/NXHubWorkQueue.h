#pragma once
// The consumer of the product's work queue in nxhubd: a thread that takes
// the waiting items, hands each to the library's entry point of its work
// token and finishes it with the answer (done: removed; not done: kept as
// failed with the reason). Failed items go back to waiting after the retry
// interval until they have failed the attempt limit.
//
//   [Host]
//   nWorkQueueInterval     seconds between two looks at the queue
//   nWorkQueueRetry        seconds before a failed item is tried again
//   nWorkQueueMaxAttempts  failed attempts after which an item stays failed
//
// Items taken when the service stopped or crashed are returned to waiting
// when the consumer starts, and those still taken when it stops.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "include/NXInstallManagerApi.h"

class NXHubWorkQueue {
public:
    // An entry point of the library for one work token.
    using Entry = NXWorkItemFn*;

    // The [Host] keys above; their defaults and bounds are those of the
    // configuration's key table (NXHubConfiguration.cpp).
    struct Settings {
        unsigned intervalSeconds = 0;
        unsigned retrySeconds = 0;
        int maxAttempts = 0;
        static Settings FromConfiguration();
    };

    NXHubWorkQueue(Settings settings, std::map<int, Entry> entries);
    ~NXHubWorkQueue();
    NXHubWorkQueue(const NXHubWorkQueue&) = delete;
    NXHubWorkQueue& operator=(const NXHubWorkQueue&) = delete;

    // Returns the items a previous run left taken and starts the thread.
    // False with `error` when the queue cannot be read; nothing starts then.
    bool Start(std::string& error);
    // Takes no further item. An item that is not done while the consumer
    // stops (its delivery cut short by the stop) is left taken, so that Stop
    // returns it to waiting without counting a failed attempt.
    void BeginStop();
    // Ends the thread once the item it works on is finished, and returns
    // what is still taken.
    void Stop();

private:
    void run();
    // Takes and finishes items until none waits or the consumer stops.
    void workOff();

    Settings m_settings;
    std::map<int, Entry> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
