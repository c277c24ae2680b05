// Records that must outlive the caller's rollback, queued while a transaction
// is open and written right after it ends.
#include "platform/db/DBAfterTranQueue.h"

#include "platform/db/DBErrorSink.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBThreadState.h"
#include "platform/db/DBtran.h"

// Holds a record back while the calling thread has an open transaction, otherwise writes it at
// once. The queue lives in the thread's state under its mutex, and flush drains it through
// writeNow, one transaction per record. A queued record's write error reaches the log, not
// submit's caller.
int DBAfterTranQueue::submit(const std::string& what, Writer writer)
{
    auto& thread = *DBThreadState::current();
    {
        std::lock_guard<std::mutex> lock(thread.mutex);
        if (!thread.open.empty()) {
            thread.afterEnd.push_back({what, std::move(writer)});
            return NXDB_OK;
        }
    }
    return writeNow(what, writer);
}

std::size_t DBAfterTranQueue::pending()
{
    auto& thread = *DBThreadState::current();
    std::lock_guard<std::mutex> lock(thread.mutex);
    return thread.afterEnd.size();
}

int DBAfterTranQueue::writeNow(const std::string& what, const Writer& writer)
{
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    int rc = tran.startTran();
    if (rc == NXDB_OK) {
        rc = writer(tran);
        // On failure the writer's code stays in rc, so the log shows it rather than the rollback's
        // result.
        if (rc == NXDB_OK)
            rc = tran.commitTran(false);
        else
            tran.rollbackTran();
    }
    if (rc != NXDB_OK)
        log_error(__FILE__, __LINE__, "Failed to write %s after the transaction ended: %s", what.c_str(),
                  tran.getErrorStr(rc));
    return rc;
}

void DBAfterTranQueue::flush(DBThreadState& thread)
{
    for (;;) {
        std::vector<DBAfterTranItem> items;
        {
            std::lock_guard<std::mutex> lock(thread.mutex);
            if (!thread.open.empty() || thread.afterEnd.empty())
                return;
            // Emptied under the lock but written without it, because a writer may call submit,
            // which locks the same mutex; the next pass takes what that queued.
            items.swap(thread.afterEnd);
        }
        // A failed record is not queued again, and the rest still get written.
        for (auto& item : items)
            writeNow(item.what, item.writer);
    }
}
