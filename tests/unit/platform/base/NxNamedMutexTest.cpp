// Named inter-process mutexes: run directory, name confinement, nesting,
// exclusion between threads and between processes, time-outs.
#include "platform/base/NxNamedMutex.h"
#include "support/NxWaitFor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Gives each test a temp directory of its own, so lock files of different tests never meet. The
// run directory inside it is only named here, not created.
class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = fs::temp_directory_path() / "nxmutex-XXXXXX";
        // mkdtemp replaces the X's in the string itself, so the path may be copied to m_base only
        // after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        m_run = (m_base / "run").string();
    }
    void TearDown() override
    {
        // The default run directory is a setting of the whole process, so it must not keep
        // pointing into the directory that is removed below.
        NxNamedMutex::SetRunDirectory("");
        std::error_code ignored;
        // Gives the owner full access again before the removal. The error_code forms are used so
        // that a failure here does not throw.
        fs::permissions(m_base, fs::perms::owner_all, ignored);
        fs::remove_all(m_base, ignored);
    }

    std::set<std::string> entries(const fs::path& dir) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path m_base;   // private temp directory of the test
    std::string m_run; // run directory inside it, made by the mutex
};

// Milliseconds that `call` took, and its result.
template <typename Call>
std::pair<bool, std::chrono::milliseconds> timed(Call call)
{
    // The clock is steady, so a change of the system time does not matter. The result is cut to
    // whole milliseconds: 150.9 ms counts as 150.
    const auto started = Clock::now();
    const bool result = call();
    return {result, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)};
}

// Waits until `threads` threads of this process are blocked on `mutex` (a
// safety bound of 30 s); false when they never were.
bool waitingBecomes(const NxNamedMutex& mutex, int threads)
{
    // The count tells when the threads are really blocked, so the tests need not guess with a
    // fixed sleep.
    return nxWaitUntil([&] { return mutex.getWaitingCnt() == threads; }, kNxWaitBound, 1ms);
}

// A child process that holds the mutex: start() returns once the child has
// taken it. release() asks the child to unlock; a child made with
// `unlockOnRequest` false ends holding the lock instead.
struct LockingChild {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;

    // Two pipes carry one byte each way: the child sends L once it holds the lock, and the parent
    // sends R to have it unlocked. The child's exit code names the step that failed: 2 for the
    // lock, 3 for sending L, 4 for a missing R, 5 for the unlock.
    static LockingChild start(const std::string& name, const std::string& run, bool unlockOnRequest)
    {
        int down[2];
        int up[2];
        LockingChild child;
        if (pipe(down) != 0 || pipe(up) != 0)
            return child;
        child.pid = fork();
        if (child.pid == 0) {
            // If the child kept its own copy of this writing end, its read below would never see
            // the end of the pipe after the parent closed its side.
            close(down[1]);
            close(up[0]);
            // Made after the fork, so the lock is taken by the child and not inherited from the
            // parent.
            NxNamedMutex mutex(name, run);
            if (!mutex.lock(5000))
                _exit(2);
            char c = 'L';
            if (write(up[1], &c, 1) != 1)
                _exit(3);
            // _exit runs no destructors, so the mutex object gets no chance to unlock: only the
            // end of the process gives the lock up.
            if (!unlockOnRequest)
                _exit(0); // ends holding the lock
            if (read(down[0], &c, 1) != 1 || c != 'R')
                _exit(4);
            _exit(mutex.unlock() ? 0 : 5);
        }
        close(down[0]);
        // With the parent's copy closed, a child that ends early closes the last writing end. The
        // read below then returns 0 instead of blocking for ever.
        close(up[1]);
        child.toChild = down[1];
        child.fromChild = up[0];
        char c = 0;
        if (child.pid > 0 && (read(child.fromChild, &c, 1) != 1 || c != 'L')) {
            // Collects the failed child and closes both pipe ends; the pid of -1 then makes
            // holds() false.
            child.wait();
            child.pid = -1;
        }
        return child;
    }

    bool holds() const { return pid > 0; }

    void release()
    {
        const char c = 'R';
        EXPECT_EQ(write(toChild, &c, 1), 1);
    }

    // Exit code of the child (0: all went as asked), -1 when it did not exit.
    int wait()
    {
        int status = 0;
        // Closed before waitpid on purpose: a child still waiting for its R reads the end of the
        // pipe and exits with 4, so the wait below cannot hang on it. The descriptors are closed
        // here for good, so this is called once per child.
        close(toChild);
        close(fromChild);
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
};

} // namespace

TEST_F(NamedMutexTest, RunDirectoryIsCreatedPrivateAndHoldsTheLockFile)
{
    NxNamedMutex mutex("VMClientCreationMutex_3", m_run);
    ASSERT_TRUE(mutex.lock(0));
    struct stat info {};
    ASSERT_EQ(stat(m_run.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so none of those may be
    // set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(entries(m_run), std::set<std::string>{"VMClientCreationMutex_3.lock"});
    ASSERT_EQ(stat((m_run + "/VMClientCreationMutex_3.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(mutex.unlock());
}

TEST_F(NamedMutexTest, UnsafeRunDirectoriesAreRefused)
{
    const fs::path open = m_base / "open";
    const fs::path groupReadable = m_base / "group";
    const fs::path good = m_base / "good";
    const fs::path link = m_base / "link";
    const fs::path file = m_base / "file";
    fs::create_directory(open);
    // The mode is set in a separate step because the one given at creation is reduced by the
    // umask.
    fs::permissions(open, fs::perms::all); // 0777
    fs::create_directory(groupReadable);
    fs::permissions(groupReadable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directory(good);
    fs::permissions(good, fs::perms::owner_all);
    // The target is a directory with private permissions, so it is the link itself that gets
    // refused.
    fs::create_directory_symlink(good, link);
    {
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }

    // The entry below "missing" has no parent directory: a run directory is created, but not the
    // path leading to it.
    std::vector<std::string> refused = {open, groupReadable, link, file, (m_base / "missing" / "run").string(), ""};
    fs::path foreign = m_base / "foreign";
    if (geteuid() == 0) { // only root can hand a directory to another user
        fs::create_directory(foreign);
        // The mode is the accepted 0700, which leaves the foreign owner as the only reason to
        // refuse it.
        fs::permissions(foreign, fs::perms::owner_all);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        refused.push_back(foreign);
    }
    for (const std::string& dir : refused) {
        NxNamedMutex mutex("m", dir);
        EXPECT_FALSE(mutex.lock(0)) << dir;
        EXPECT_FALSE(mutex.lock()) << dir << ": an unusable mutex must not wait";
        EXPECT_FALSE(mutex.unlock()) << dir;
        EXPECT_FALSE(NxNamedMutex::SetRunDirectory(dir)) << dir;
    }
    // A refusal has to come before any lock file is made, so these directories stay empty.
    EXPECT_TRUE(entries(open).empty());
    EXPECT_TRUE(entries(groupReadable).empty());
    EXPECT_TRUE(entries(good).empty()) << "nothing may be made through the link";
}

TEST_F(NamedMutexTest, NamesCannotLeaveTheRunDirectoryNorShareAFile)
{
    // "a/b", "a%2Fb" and "a_b" belong together: if a slash were just replaced by an underscore or
    // by %2F, two of them would end up on one file.
    const std::vector<std::string> names = {
        "../escape",        "..", ".", "a/b", "/etc/passwd", "a%2Fb", "a_b", "sub/../../x", "name with spaces",
        "\xc3\xa9t\xc3\xa9"};
    // Keeps all the mutexes alive and locked until the end, so their files can be counted
    // together.
    std::vector<std::unique_ptr<NxNamedMutex>> held;
    for (const std::string& name : names) {
        held.push_back(std::make_unique<NxNamedMutex>(name, m_run));
        EXPECT_TRUE(held.back()->lock(0)) << name << ": different names do not exclude each other";
    }
    EXPECT_EQ(entries(m_base), std::set<std::string>{"run"});
    const std::set<std::string> files = entries(m_run);
    // The count is what reveals a collision: all locks are taken by one thread, which would simply
    // nest on a shared mutex and succeed. Ten names must give ten files.
    EXPECT_EQ(files.size(), names.size());
    for (const std::string& file : files) {
        // symlink_status does not follow links, so a link to a regular file would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(m_run) / file))) << file;
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_NE(file.rfind(".lock"), std::string::npos);
    }
    // Seen from the run directory, "../escape" and "sub/../../x" would both land in its parent if
    // the names were used as plain paths.
    EXPECT_FALSE(fs::exists(m_base / "escape.lock"));
    EXPECT_FALSE(fs::exists(m_base / "x.lock"));

    NxNamedMutex empty("", m_run);
    EXPECT_FALSE(empty.lock(0));
    // With the suffix this makes 305 bytes, more than the 255 that common Linux file systems allow
    // for one file name.
    NxNamedMutex tooLong(std::string(300, 'n'), m_run);
    EXPECT_FALSE(tooLong.lock(0));
}

TEST_F(NamedMutexTest, WithoutARunDirectoryLockingFailsCleanly)
{
    EXPECT_FALSE(NxNamedMutex::SetRunDirectory(""));
    EXPECT_EQ(NxNamedMutex::GetRunDirectory(), "");
    NxNamedMutex mutex("m");
    EXPECT_FALSE(mutex.lock(0));
    // Without a time limit this would block the test for ever if it waited, so it has to fail at
    // once.
    EXPECT_FALSE(mutex.lock());
    EXPECT_EQ(mutex.getLockCnt(), 0);

    FXNamedMutex fx("m");
    EXPECT_FALSE(fx.TryLock());
    // The call returns although the mutex was not taken, and the owner record of 0 shows it.
    fx.Lock();
    EXPECT_EQ(fx.GetLockOwner(), 0u) << "no owner for a lock that was not taken";
    EXPECT_FALSE(fs::exists("/tmp/m.lock"));
}

TEST_F(NamedMutexTest, ProcessWideRunDirectoryServesMutexesMadeWithoutOne)
{
    ASSERT_TRUE(NxNamedMutex::SetRunDirectory(m_run));
    EXPECT_EQ(NxNamedMutex::GetRunDirectory(), m_run);
    NxNamedMutex byDefault("shared");
    // The trailing slash spells the same directory differently, and that must not make it a
    // different mutex.
    NxNamedMutex explicitDir("shared", m_run + "/");
    ASSERT_TRUE(byDefault.lock(0));
    // Another object of the same name is the same mutex: the holder nests.
    EXPECT_TRUE(explicitDir.lock(0));
    // One lock was taken through each object; both are counted together because the count belongs
    // to the mutex, not to the object.
    EXPECT_EQ(byDefault.getLockCnt(), 2);
    EXPECT_TRUE(explicitDir.unlock());
    EXPECT_TRUE(byDefault.unlock());
    EXPECT_EQ(byDefault.getLockCnt(), 0);
}

TEST_F(NamedMutexTest, HolderNestsAndCountsItsLocks)
{
    NxNamedMutex mutex("nest", m_run);
    EXPECT_EQ(mutex.getLockCnt(), 0);
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock(0));
    EXPECT_EQ(mutex.getLockCnt(), 2);
    EXPECT_TRUE(mutex.unlock());
    EXPECT_EQ(mutex.getLockCnt(), 1);
    EXPECT_TRUE(mutex.unlock());
    EXPECT_EQ(mutex.getLockCnt(), 0);
    EXPECT_FALSE(mutex.unlock()) << "not held any more";
}

TEST_F(NamedMutexTest, ThreadsOfOneProcessExcludeEachOther)
{
    NxNamedMutex mutex("threads", m_run);
    ASSERT_TRUE(mutex.lock());
    // The time is measured inside the new thread, so starting that thread is not part of it.
    auto tryFromOtherThread = [&](NxNamedMutex& m, unsigned ms) {
        return std::async(std::launch::async, [&m, ms] { return timed([&] { return m.lock(ms); }); }).get();
    };
    NxNamedMutex sameName("threads", m_run);
    // Tried through the locked object itself and through a second one of the same name: both must
    // keep the other thread out for the full 150 ms.
    for (NxNamedMutex* m : {&mutex, &sameName}) {
        const auto [taken, waited] = tryFromOtherThread(*m, 150);
        EXPECT_FALSE(taken);
        EXPECT_GE(waited, 150ms);
        EXPECT_LT(waited, 150ms + kNxWaitBound);
    }
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.unlock(); }).get()) << "only the holder unlocks";
    // The refused unlock has not taken anything from the holder's count.
    EXPECT_EQ(mutex.getLockCnt(), 1);

    auto waiter = std::async(std::launch::async, [&] {
        const bool taken = sameName.lock();
        const int count = sameName.getLockCnt();
        sameName.unlock();
        // A count of 1 shows that the waiter starts its own count and does not add to that of the
        // previous holder.
        return taken && count == 1;
    });
    // The waiter is blocked on the mutex, not through it.
    EXPECT_TRUE(waitingBecomes(sameName, 1));
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
    EXPECT_TRUE(mutex.unlock());
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // The waiter was blocked through sameName, but the number of waiting threads is shared by name
    // as well, so it is read here from the other object.
    EXPECT_EQ(mutex.getWaitingCnt(), 0);
}

TEST_F(NamedMutexTest, SecondProcessIsExcludedAndTimesOut)
{
    // The child is forked before this process touches the mutex, so it
    // inherits nothing of it.
    LockingChild child = LockingChild::start("cross", m_run, true);
    ASSERT_TRUE(child.holds());

    NxNamedMutex mutex("cross", m_run);
    // A time-out of 0 is a single attempt; the others must last at least as long as asked.
    for (unsigned timeout : {0u, 1u, 300u}) {
        const auto [taken, waited] = timed([&] { return mutex.lock(timeout); });
        EXPECT_FALSE(taken) << "the other process holds it";
        EXPECT_GE(waited, std::chrono::milliseconds(timeout));
        EXPECT_LT(waited, std::chrono::milliseconds(timeout) + kNxWaitBound);
    }
    // The three failed attempts must leave no count behind.
    EXPECT_EQ(mutex.getLockCnt(), 0);

    child.release();
    // The child needs a moment to read its R and unlock, so this lock gets a generous limit
    // instead of 0.
    EXPECT_TRUE(mutex.lock(10000)) << "free once the other process unlocked";
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(mutex.unlock());
}

TEST_F(NamedMutexTest, UnlimitedLockWaitsForTheOtherProcess)
{
    LockingChild child = LockingChild::start("wait", m_run, true);
    ASSERT_TRUE(child.holds());

    NxNamedMutex mutex("wait", m_run);
    auto waiter = std::async(std::launch::async, [&] { return mutex.lock(); });
    // The waiter is blocked on the other process's lock.
    EXPECT_TRUE(waitingBecomes(mutex, 1));
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
    // Sent only after the waiter was seen blocked, so the lock is shown to wake up and not merely
    // to find the mutex free.
    child.release();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(child.wait(), 0);
    std::async(std::launch::async, [&] { mutex.unlock(); }).get();
}

TEST_F(NamedMutexTest, LockOfAProcessThatEndedIsFree)
{
    LockingChild child = LockingChild::start("crash", m_run, false);
    ASSERT_TRUE(child.holds());
    // The child has to be gone before the lock is tried, because lock(0) makes a single attempt.
    // An exit code of 0 also confirms that it did hold the lock.
    EXPECT_EQ(child.wait(), 0);
    NxNamedMutex mutex("crash", m_run);
    EXPECT_TRUE(mutex.lock(0));
    EXPECT_TRUE(mutex.unlock());
}

TEST_F(NamedMutexTest, FXNamedMutexKeepsItsOwnerUntilTheOutermostUnlock)
{
    ASSERT_TRUE(NxNamedMutex::SetRunDirectory(m_run));
    FXNamedMutex mutex("owner");
    const auto me = static_cast<std::uint32_t>(GetCurrentThreadId());
    mutex.Lock();
    mutex.Lock();
    EXPECT_EQ(mutex.GetLockOwner(), me);
    mutex.Unlock();
    // Unlike FXCriticalSection, the owner stays recorded after the inner unlock and is cleared
    // only by the outermost one.
    EXPECT_EQ(mutex.GetLockOwner(), me);
    mutex.Unlock();
    EXPECT_EQ(mutex.GetLockOwner(), 0u);

    // The mutex is free, so the long span is not waited out.
    ASSERT_TRUE(mutex.TryLock(CTimeInterval::FromSeconds(300)));
    EXPECT_EQ(mutex.GetLockOwner(), me);
    // The holder nests through TryLock as well, so two unlocks have to follow.
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_EQ(mutex.GetLockOwner(), 0u);
}

TEST_F(NamedMutexTest, FXNamedMutexTryLockWaitsTheSpanOnly)
{
    ASSERT_TRUE(NxNamedMutex::SetRunDirectory(m_run));
    FXNamedMutex mutex("span");
    mutex.Lock();
    // Remembered so that the end of the test can show that the failed tries did not overwrite it.
    const auto holder = mutex.GetLockOwner();
    struct Case {
        CTimeInterval span;
        std::chrono::milliseconds least;
    };
    const Case cases[] = {
        {CTimeInterval(250 * CTimeInterval::kUnitsPerMillisecond), 250ms},
        {CTimeInterval(9'999), 0ms},              // under a millisecond: one attempt
        {CTimeInterval::FromSeconds(-3600), 0ms}, // negative: one attempt, not a huge wait
    };
    for (const Case& c : cases) {
        // Runs on another thread, since the holder's own try would nest and succeed at once.
        const auto [taken, waited] =
            std::async(std::launch::async, [&] { return timed([&] { return mutex.TryLock(c.span); }); }).get();
        EXPECT_FALSE(taken) << c.span.Units();
        EXPECT_GE(waited, c.least);
        EXPECT_LT(waited, c.least + kNxWaitBound) << c.span.Units();
    }
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.TryLock(); }).get());
    EXPECT_EQ(mutex.GetLockOwner(), holder) << "a failed try leaves the owner alone";
    mutex.Unlock();
}
