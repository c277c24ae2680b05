// The workflow engine: a workflow's program run without a shell, its input
// written and its answer read within bounds of size and time.
#include "platform/workflow/WorkflowControler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/message/AppMessages.h"
#include "platform/message/WorkflowMessages.h"

// Runs a workflow's program file directly, sends it the request's inputs and turns the outcome
// into a serialised reply. StartWorkflow decodes the request, finds the file in the configured
// directory and starts it through spawnProgram; superviseProgram then owns the process and the
// pipes and must run once for each successful start. When the caller waits, this happens on the
// calling thread and the RunResult selects the reply. Otherwise a detached thread supervises, the
// reply says only that the start worked, and the output is dropped. The deadline is taken on the
// steady clock before the start, so setting the system time does not move it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Error text kept from a workflow's standard error; the rest is read and
// dropped.
constexpr std::size_t kMaxErrorText = 4096;

// Changed by the calling threads and the detached ones, hence atomic.
std::atomic<int> g_runningWithoutWait{0};

// A started program: its process (leader of its own process group) and the
// parent's ends of its three standard streams.
struct Program {
    // The value -1 marks a closed stream. The struct has no destructor, so a copy hands over the
    // descriptors and only one copy may be supervised.
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// What became of a run.
struct RunResult {
    // A program killed for the time, size or read limits also ends by a signal, so these reasons
    // have to be looked at before exited and signal.
    bool timedOut = false;
    bool outputTooLarge = false;
    int readError = 0;
    bool exited = false;
    int exitCode = 0;
    int signal = 0;
    std::string output;
    std::string errorText;
};

// Setting the descriptor to -1 makes a second call harmless and keeps a number that the system has
// since reused from being closed.
void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Starts `path` with its standard streams on pipes, in a process group of
// its own, with the default signal dispositions and an empty signal mask, and
// with no other descriptor of this process. 0 or the errno of the start.
int spawnProgram(const std::string& path, Program& program)
{
    if (int rc = NxFaultInjection::check(NXWF_OP_SPAWN))
        return rc;
    // All ends start as -1, so that a failure at the second or third pipe can close all six
    // without knowing which were made.
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    // With O_CLOEXEC set at creation, a program that another thread starts at this moment does not
    // inherit the ends and hold the streams open.
    for (auto& p : pipes)
        if (pipe2(p, O_CLOEXEC) != 0) {
            // Saved at once, because the calls to close may change errno.
            const int error = errno;
            for (auto& q : pipes) {
                closeFd(q[0]);
                closeFd(q[1]);
            }
            return error;
        }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The copies at 0 to 2 do not carry the close-on-exec flag and so survive the start, unlike
    // the pipe ends they are made from.
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
    // This also covers descriptors that other code in the process opened without the close-on-exec
    // flag.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group whose id is the child's pid, which lets superviseProgram reach the
    // program and its children through the negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up the child's ends: while it held a write end itself, reading the
    // output would never come to an end of stream.
    closeFd(pipes[0][0]);
    closeFd(pipes[1][1]);
    closeFd(pipes[2][1]);
    if (rc != 0) {
        closeFd(pipes[0][1]);
        closeFd(pipes[1][0]);
        closeFd(pipes[2][0]);
        return rc;
    }
    program.pid = pid;
    program.in = pipes[0][1];
    program.out = pipes[1][0];
    program.err = pipes[2][0];
    // Without this, writing a large input could block while the program itself blocks on output
    // that nobody reads. Only the parent's ends change; the program's own streams stay blocking.
    for (int fd : {program.in, program.out, program.err})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

// Writes what the pipe takes now. A reader that went away ends the input:
// SIGPIPE is held back on this thread for the write and a pending one taken.
void writeInput(Program& program, const std::string& input, std::size_t& written)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t n = write(program.in, input.data() + written, input.size() - written);
    const int error = errno;
    // The SIGPIPE raised by the failed write is still pending on this thread. It is taken with a
    // zero timeout before the old mask returns, or it would be delivered then and could end the
    // whole process.
    if (n < 0 && error == EPIPE) {
        timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // For an input of 100000 bytes of which the pipe takes 65536, the next call goes on from there
    // with 34464 left. A full pipe or an interruption leaves the count as it is, to be tried
    // again.
    if (n > 0)
        written += static_cast<std::size_t>(n);
    else if (n < 0 && error != EAGAIN && error != EINTR)
        written = input.size(); // the program does not read its input
    // Closing is what tells the program that its input is complete; one that reads to the end
    // would otherwise wait until the deadline.
    if (written >= input.size())
        closeFd(program.in);
}

// Reads what is there; false at the end of the stream or on an error
// (`error` set for an error).
bool readSome(int fd, std::string& into, std::size_t keep, int& error)
{
    char buffer[8192];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        // With keep at 4096, 4000 bytes held and 500 read, 96 are added and 404 dropped. Reading
        // goes on beyond the limit so that the program does not block on a full pipe.
        const std::size_t room = into.size() < keep ? keep - into.size() : 0;
        into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        return true;
    }
    // Nothing to read yet is not the end, so the stream stays open for the next round.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n < 0)
        error = errno;
    return false;
}

// Feeds the input, gathers output and error text and waits for the program,
// up to `deadline`; a program still running then (or one whose output goes
// over the limit, or whose output cannot be read) is killed with its process
// group. Always reaps the program and closes the streams.
RunResult superviseProgram(Program program, const std::string& input, Clock::time_point deadline, std::size_t maxOutput)
{
    RunResult result;
    std::size_t written = 0;
    // With no input to send, writeInput would never be called to close the stream, so the program
    // gets its end of input here.
    if (input.empty())
        closeFd(program.in);
    bool stop = false;
    while ((program.out >= 0 || program.err >= 0 || program.in >= 0) && !stop) {
        // Whole milliseconds are counted, so less than one left already is a timeout. The check
        // comes before each wait, so steady output cannot carry a program past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        // Built anew in each round, because streams close one by one and poll should only see the
        // open ones.
        pollfd fds[3];
        nfds_t count = 0;
        if (program.in >= 0)
            fds[count++] = {program.in, POLLOUT, 0};
        if (program.out >= 0)
            fds[count++] = {program.out, POLLIN, 0};
        if (program.err >= 0)
            fds[count++] = {program.err, POLLIN, 0};
        // The cap of 1000 ms keeps the value within an int however far off the deadline is; a
        // round without events simply checks the time again.
        const int ready = poll(fds, count, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            result.readError = errno;
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == program.in) {
                // An error on the write end means that the reader is gone, so the rest of the
                // input is given up while output is still gathered.
                if (fds[i].revents & (POLLERR | POLLHUP))
                    closeFd(program.in);
                else
                    writeInput(program, input, written);
            } else if (fds[i].fd == program.out) {
                // One byte more than allowed is kept, so that an output of exactly the limit can
                // be told from a larger one: with a limit of 10, 10 bytes pass and the 11th stops
                // the run.
                if (!readSome(program.out, result.output, maxOutput + 1, result.readError))
                    closeFd(program.out);
                if (result.output.size() > maxOutput) {
                    result.outputTooLarge = true;
                    stop = true;
                }
            } else if (!readSome(program.err, result.errorText, kMaxErrorText, result.readError)) {
                closeFd(program.err);
            }
        }
        if (result.readError != 0)
            stop = true;
    }
    // The streams are closed; wait for the process itself up to the deadline.
    // It is left a zombie (WNOWAIT) until its group is killed, so that the
    // group id cannot have passed to another process meanwhile.
    while (!result.timedOut && !stop) {
        // Zeroed so that si_pid reads 0 when WNOHANG finds the program still running.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (info.si_pid == program.pid)
            break;
        if (Clock::now() >= deadline)
            result.timedOut = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever the program left running in its group goes with it.
    kill(-program.pid, SIGKILL);
    int status = 0;
    // The program has ended or has just been killed, so this wait is short. A program that ended
    // by itself keeps its own exit status, as the kill does not alter a zombie's.
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeFd(program.in);
    closeFd(program.out);
    closeFd(program.err);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

bool isPlainFileName(const std::string& name)
{
    // The name is joined to the workflow directory, so it must not lead out of it. A zero byte is
    // refused because c_str() would end there and name another file than the one checked.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isWellFormedDocument(const std::string& text)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default);
    return parsed && document.document_element();
}

std::string serialized(const CNMessageBase& message)
{
    std::string text;
    message.serialize(text);
    return text;
}

std::string genericReply(int errorCode, const std::string& errorMessage)
{
    App::GenericResp reply;
    reply.setXmlWriteFlag(true);
    reply.setint64(App::GenericResp::errorCode, errorCode);
    // A successful start passes no text, and the field is then left out instead of being sent
    // empty.
    if (!errorMessage.empty())
        reply.setstring(App::GenericResp::errorMessage, errorMessage);
    return serialized(reply);
}

std::string workflowGenericReply(int errorCode, const std::string& errorMessage)
{
    Workflow::GenericResp reply;
    reply.setXmlWriteFlag(true);
    reply.setint64(Workflow::GenericResp::errorCode, errorCode);
    reply.setstring(Workflow::GenericResp::errorMessage, errorMessage);
    return serialized(reply);
}

std::string completionReply(const std::string& name, const RunResult& run)
{
    Workflow::WorkflowCompletion reply;
    reply.setXmlWriteFlag(true);
    if (!run.exited) {
        reply.setint64(Workflow::WorkflowCompletion::status, NXWF_STATUS_FAILED);
        reply.setstring(Workflow::WorkflowCompletion::errorMessage,
                        "Workflow [" + name + "] was ended by signal " + std::to_string(run.signal));
        return serialized(reply);
    }
    // An empty output is accepted, since a workflow need not answer anything; only text that is
    // there has to parse.
    if (!run.output.empty() && !isWellFormedDocument(run.output)) {
        reply.setint64(Workflow::WorkflowCompletion::status, NXWF_STATUS_FAILED);
        reply.setstring(Workflow::WorkflowCompletion::errorMessage,
                        "Workflow [" + name + "] wrote an output that is not an XML document");
        return serialized(reply);
    }
    reply.setint64(Workflow::WorkflowCompletion::status, NXWF_STATUS_COMPLETED);
    reply.setstring(Workflow::WorkflowCompletion::output, run.output);
    // A non-zero exit code still counts as completed, because the program ran to its end. Exit
    // code 3 gives the completed status, errorCode 3 and the first 4096 bytes of standard error,
    // next to the output.
    if (run.exitCode != 0) {
        reply.setint64(Workflow::WorkflowCompletion::errorCode, run.exitCode);
        reply.setstring(Workflow::WorkflowCompletion::errorMessage, run.errorText);
    }
    return serialized(reply);
}

} // namespace

NXWorkflowSettings NXWorkflowSettings::FromConfiguration()
{
    NXWorkflowSettings settings;
    const std::filesystem::path base = NXPlatformInfo::GetPlatformSettings().baseDirectory;
    std::string directory = NXWorkflowSettings::kDefaultDirectory;
    NXPlatformInfo::getString("Workflow", "sDirectory", directory);
    const std::filesystem::path path(directory);
    // A relative directory is taken from the base directory, not from the process's working
    // directory: "wf/../flows" under "/srv/base" becomes "/srv/base/flows".
    settings.directory = (path.is_absolute() ? path : base / path).lexically_normal().string();
    unsigned long seconds = settings.timeoutSeconds;
    NXPlatformInfo::getNumber("Workflow", "nTimeoutSeconds", &seconds);
    // Capped at seven days, 604800 seconds, before the value is narrowed to unsigned. A value of 0
    // is kept and makes a run time out at once.
    settings.timeoutSeconds = static_cast<unsigned>(std::min<unsigned long>(seconds, 7 * 24 * 3600));
    return settings;
}

WorkflowControler::WorkflowControler() : m_settings(NXWorkflowSettings::FromConfiguration()) {}

WorkflowControler::WorkflowControler(NXWorkflowSettings settings) : m_settings(std::move(settings)) {}

int WorkflowControler::RunningWithoutWait()
{
    return g_runningWithoutWait.load();
}

int WorkflowControler::StartWorkflow(const std::string& request, std::string& reply)
{
    // The message types are registered before the request is decoded and a reply is built from
    // them.
    NxEntities::RegisterSubsystem();
    App::RegisterSubsystem();
    Workflow::RegisterSubsystem();
    Workflow::StartWorkflow start;
    if (start.unserialize(request) != CN_CODEC_OK)
        return NXWF_E_BAD_REQUEST;
    const CNMessageBase* workflow = start.getObjectAccessor(Workflow::StartWorkflow::workflow);
    // A request without a workflow object gives an empty name, which the next check refuses like
    // any other unusable name.
    const std::string name = workflow ? workflow->getstring(NxEntities::WorkflowEntity::workflowName) : "";
    if (!isPlainFileName(name))
        return NXWF_E_BAD_REQUEST;
    const std::string path = m_settings.directory + "/" + name;
    // The check for a regular file is needed besides X_OK, because a directory that may be
    // searched passes access as well.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0)
        return NXWF_E_NO_PROGRAM;

    const bool wait = start.getint64(Workflow::StartWorkflow::waitForCompletion) != 0;
    const std::string& input = start.getstring(Workflow::StartWorkflow::inputs);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_settings.timeoutSeconds);
    Program program;
    // A failed start is told in the reply and the call still returns NXWF_OK; the error codes are
    // kept for requests that lead to no start. The reply type follows what the caller expects for
    // its choice of waiting.
    if (const int error = spawnProgram(path, program)) {
        const std::string text = "Failed to start workflow [" + name + "]: " + std::strerror(error);
        if (wait) {
            Workflow::StartWorkflowResponse answer;
            answer.setXmlWriteFlag(true);
            answer.setstring(Workflow::StartWorkflowResponse::errorString, text);
            reply = serialized(answer);
        } else {
            reply = genericReply(error, text);
        }
        return NXWF_OK;
    }
    if (!wait) {
        // Raised before the thread exists, so that a caller who has the reply already finds the
        // run counted.
        ++g_runningWithoutWait;
        const std::size_t maxOutput = m_settings.maxOutputBytes;
        // The thread gets copies of all it uses, since the request and this object may be gone
        // before the program ends.
        std::thread([program, input, deadline, maxOutput] {
            superviseProgram(program, input, deadline, maxOutput);
            --g_runningWithoutWait;
        }).detach();
        reply = genericReply(0, "");
        return NXWF_OK;
    }
    const RunResult run = superviseProgram(program, input, deadline, m_settings.maxOutputBytes);
    // The limits are asked about before the exit state: a run killed at its deadline would
    // otherwise be reported as ended by signal 9, without the true reason.
    if (run.timedOut)
        reply = workflowGenericReply(ETIMEDOUT, "Workflow [" + name + "] did not complete within " +
                                                    std::to_string(m_settings.timeoutSeconds) + " seconds");
    else if (run.outputTooLarge)
        reply = workflowGenericReply(E2BIG, "The output of workflow [" + name + "] is over the limit of " +
                                                std::to_string(m_settings.maxOutputBytes) + " bytes");
    else if (run.readError != 0)
        reply = workflowGenericReply(run.readError, "Failed to read the output of workflow [" + name +
                                                        "]: " + std::strerror(run.readError));
    else
        reply = completionReply(name, run);
    return NXWF_OK;
}
