#pragma once
// Per-thread bookkeeping of the database layer: the thread's open
// transactions (the outermost first; the others are savepoints in it), the
// records queued to be written right after the outermost one ends, and the
// work waiting for it to commit.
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

struct DBOnCommitItem {
    std::string what;
    int level; // the savepoint level of the innermost transaction open at registration
    std::function<void()> work;
};

struct DBThreadState {
    std::mutex mutex;
    std::vector<DBtran*> open;
    std::vector<DBAfterTranItem> afterEnd;
    std::vector<DBOnCommitItem> onCommit;

    static const std::shared_ptr<DBThreadState>& current();

    DBtran* root()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return open.empty() ? nullptr : open.front();
    }
};
