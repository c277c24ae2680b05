// Work that must wait until the calling thread's changes are committed, queued
// while its transaction is open and run or dropped when it ends.
#include "platform/db/DBOnCommitQueue.h"

#include <exception>

#include "platform/db/DBErrorSink.h"
#include "platform/db/DBThreadState.h"

void DBOnCommitQueue::submit(const std::string& what, Work work)
{
    auto& thread = *DBThreadState::current();
    {
        std::lock_guard<std::mutex> lock(thread.mutex);
        if (!thread.open.empty()) {
            // The innermost open transaction's level: a rollback of that one
            // (or of any enclosing one) takes the work with it.
            int level = static_cast<int>(thread.open.size()) - 1;
            thread.onCommit.push_back({what, level, std::move(work)});
            return;
        }
    }
    try {
        work();
    } catch (const std::exception& e) {
        log_error(__FILE__, __LINE__, "Work after commit (%s) failed: %s", what.c_str(), e.what());
    }
}

std::size_t DBOnCommitQueue::pending()
{
    auto& thread = *DBThreadState::current();
    std::lock_guard<std::mutex> lock(thread.mutex);
    return thread.onCommit.size();
}

void DBOnCommitQueue::transactionEnded(DBThreadState& thread, int level, bool committed)
{
    std::vector<DBOnCommitItem> items;
    {
        std::lock_guard<std::mutex> lock(thread.mutex);
        if (!committed) {
            std::erase_if(thread.onCommit, [level](const DBOnCommitItem& item) { return item.level >= level; });
            return;
        }
        if (level > 0) {
            // A released savepoint hands its work to the enclosing
            // transaction, whose own rollback must still drop it.
            for (auto& item : thread.onCommit)
                if (item.level >= level)
                    item.level = level - 1;
            return;
        }
        if (!thread.open.empty())
            return;
        items.swap(thread.onCommit);
    }
    for (auto& item : items) {
        try {
            item.work();
        } catch (const std::exception& e) {
            log_error(__FILE__, __LINE__, "Work after commit (%s) failed: %s", item.what.c_str(), e.what());
        }
    }
}
