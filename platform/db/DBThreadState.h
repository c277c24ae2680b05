#pragma once
// Per-thread bookkeeping of the database layer: the thread's open
// transactions (the outermost first; the others are savepoints in it) and the
// records queued to be written right after the outermost one ends.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DBtran;

struct DBAfterTranItem {
    std::string what;
    std::function<int(DBtran&)> writer;
};

struct DBThreadState {
    std::mutex mutex;
    std::vector<DBtran*> open;
    std::vector<DBAfterTranItem> afterEnd;

    static const std::shared_ptr<DBThreadState>& current();

    DBtran* root()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return open.empty() ? nullptr : open.front();
    }
};
