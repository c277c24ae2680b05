// Whether a job is a push-install job for a client, for the request cache, the
// install-permission check and the job-status update.
#include "foundation/NXInstallPushJob.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/jobs/NXManageDBForJM.h"

namespace {

// Looks for a non-empty name among the job's client names (case ignored) and
// logs the outcome; `missFormat` takes the job id and the name.
bool jobListsName(NXKelLog& log, std::int64_t jobId, const std::string& name, const std::vector<std::string>& names,
                  const char* missFormat)
{
    // An empty name would match an empty entry in the job's list. It is answered without a log
    // line, since nothing was looked up.
    if (name.empty())
        return false;
    const bool found = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return strcasecmp(n.c_str(), name.c_str()) == 0; });
    if (found)
        log.LogMessageV("IsPushInstallJob", NX_LOG_DEBUG, "Job [%d] is a push job for client [%s]",
                        static_cast<int>(jobId), name.c_str());
    else
        log.LogMessageV("IsPushInstallJob", NX_LOG_ERROR, missFormat, static_cast<int>(jobId), name.c_str());
    return found;
}

} // namespace

// Narrows the question step by step and returns at the first firm answer: a job id is given, the
// job is running or valid, the client is virtual, the id is listed, and last the names are listed.
bool IsPushInstallJob(std::int64_t jobId, unsigned long clientId, const char* clientName, const char* hostName,
                      bool isVirtual, DBtran* tran)
{
    NXKelLog log;
    // Narrowed for the %d of the log texts only; the lookups use the full 64-bit id.
    const int job = static_cast<int>(jobId);
    if (jobId == 0) {
        log.LogMessage(__func__, NX_LOG_DEBUG, "Job id is not given");
        return false;
    }
    const int orbisId = NXManageDBForJM::getDefaultOrbisID();
    bool running = false;
    // The return value tells whether the question could be answered, `running` holds the answer.
    // Mixing them up would turn an error into a job that is not running.
    if (NXManageDBForJM::isJobRunning(jobId, running, orbisId, nullptr) != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to check if job [%d] is running", job);
        return false;
    }
    log.LogMessageV(__func__, NX_LOG_DEBUG, "Job id %d status is [%d]", job, running ? 1 : 0);
    // A job that is not running is not refused outright; the reader decides whether it still
    // counts. This is the one place where `tran` is used.
    if (!running) {
        bool valid = false;
        // A failed question leaves the job not valid.
        NxInstallManagerDBReader(tran).isValidInstallOrUpgradeJob(jobId, valid);
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Job id [%d] is currently not running. Job is %s.", job,
                        valid ? "valid" : "not valid");
        if (!valid)
            return false;
    }
    // Building a std::string from a null pointer is undefined, hence the replacement by an empty
    // text, which jobListsName then skips.
    const std::string client = clientName ? clientName : "";
    const std::string host = hostName ? hostName : "";
    log.LogMessageV(__func__, NX_LOG_DEBUG, "For job id %d, checking if client %s is found in the JM tables", job,
                    client.c_str());
    // Stands after the job checks and before the client query, so a virtual client still needs a
    // running or valid job.
    if (isVirtual) {
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Job [%d] is a virtual job, skip..", job);
        return true;
    }
    std::vector<unsigned long> ids;
    std::vector<std::string> names;
    if (NXManageDBForJM::getZumbriaUpdateClients(jobId, ids, names, nullptr, orbisId) != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get status of job [%d]", job);
        return false;
    }
    // An id of 0 means that none was given, and the search goes straight to the names.
    if (clientId != 0) {
        if (std::find(ids.begin(), ids.end(), clientId) != ids.end()) {
            log.LogMessageV(__func__, NX_LOG_DEBUG, "Job [%d] is a push job for client [%d]", job,
                            static_cast<int>(clientId));
            return true;
        }
        // A miss by id is not final, so it is logged for debugging only and the names are tried.
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Could not find client ID [%d] in JM tables. Try with host name",
                        static_cast<int>(clientId));
    }
    // The host name goes first, and the client name is looked up only if the host is empty or not
    // listed. With an empty host, client "PC1" and a list holding "pc1", the first call returns
    // false silently and the second finds the client.
    return jobListsName(log, jobId, host, names, "For job [%d], client Host name [%s] is not found in JM tables") ||
           jobListsName(log, jobId, client, names, "For job [%d], client [%s] is not found in JM tables");
}
