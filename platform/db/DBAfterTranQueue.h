#pragma once
// Records that must outlive the caller's rollback (console events, audit
// rows, job status, the work queue). While the calling thread has a
// transaction open, a record is queued and written right after that
// transaction ends, whether it commits or rolls back, in a transaction of its
// own; without an open transaction it is written at once.
#include <functional>
#include <string>

class DBtran;
struct DBThreadState;

class DBAfterTranQueue {
public:
    using Writer = std::function<int(DBtran& tran)>;

    // `writer` writes the record on the transaction it is given and returns
    // 0 or an error code. Returns 0 when the record is queued, else the
    // result of writing it now. `what` names the record in error lines.
    static int submit(const std::string& what, Writer writer);

    // Records queued on the calling thread.
    static std::size_t pending();

    // Writes the records queued on `thread` (after its outermost transaction
    // ended). Failures go to the error log.
    static void flush(DBThreadState& thread);

private:
    static int writeNow(const std::string& what, const Writer& writer);
};
