// Outcomes of the request processor: the response's top-level error and the
// framed summary of one client entry's result.
#include <cstdio>

#include "intake/NXInstallManagerClientProcessor.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;

// Writes the request's outcome into the response and renders one client's outcome as text. The
// response's error object is created on first use, so a caller can set fields on it without
// preparing it. SetGlobalError fills that object, while GetResultSummary reads the client's own
// error from m_cache and leaves the response's error alone unless it is called before
// initialization succeeded.
KELError* NXInstallManagerClientProcessor::responseError()
{
    return m_pResponse->getObjectAccessor<KELError>(ClientSetup::error, true);
}

// The code is written each time, but an empty level or text is written only over an existing one,
// so nothing stale remains. Code 5 with null text and level 0 sets just the code on a fresh error;
// on one holding level 2 and a message it also resets them to 0 and "".
void NXInstallManagerClientProcessor::SetGlobalError(long long code, const char* text, int level)
{
    KELError* error = responseError();
    error->setint64(KELError::errorCode, code);
    if (level > 0 || error->isSet(KELError::errorLevel))
        error->setint64(KELError::errorLevel, level);
    const std::string message = text ? text : "";
    if (!message.empty() || error->isSet(KELError::errorString))
        error->setstring(KELError::errorString, message);
}

namespace {

constexpr const char* kIndent = "\t\t\t\t\t\t";

// One line of the summary: the indent, the formatted field, a line end.
template <class... Args>
void summaryLine(std::string& out, const char* format, Args... args)
{
    // snprintf cuts a longer line to 1023 characters and still terminates it. The error string's
    // line needs at most 20+1+5+1+400 = 427, so it fits.
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    out += kIndent;
    out += line;
    out += "\n";
}

} // namespace

std::string NXInstallManagerClientProcessor::GetResultSummary()
{
    if (!m_bInitialized) {
        SetError("GetResultSummary", "Called without initialization");
        return {};
    }
    const std::string name = m_cache.GetClientName();
    const std::string host = m_cache.GetClientHostName();
    const std::string operation =
        CNMessageBase::getEnumString(NX_NSNUM_NXInstallManager, "KELOperationType", m_cache.GetClientOperation());
    const KELError* error = m_cache.GetClientError();
    const long long code = error->getint64(KELError::errorCode);

    std::string out = "\n";
    summaryLine(out, "%s", std::string(64, '-').c_str());
    summaryLine(out, "%s R E S U L T  S U M M A R Y %s", std::string(16, '-').c_str(), std::string(14, '-').c_str());
    // The precision cuts as well as pads: "Client Name" gets 9 blanks to fill 20 columns, and a
    // name over 25 characters loses its end.
    summaryLine(out, "%-20.20s %-5.5s %-25.25s", "Client Name", ":", name.c_str());
    summaryLine(out, "%-20.20s %-5.5s %-25.25s", "Client Host Name", ":", host.c_str());
    summaryLine(out, "%-20.20s %-5.5s %-25.25s", "Operation Type", ":", operation.c_str());
    out += "\n";
    summaryLine(out, "%-20.20s %-5.5s %llu", "Error Code", ":", static_cast<unsigned long long>(code));
    // Level and text appear only for a nonzero code; a successful entry ends with its code line.
    if (code != 0) {
        const std::string level = CNMessageBase::getEnumString(NX_NSNUM_NXInstallManager, "KELErrorLevel",
                                                               error->getint64(KELError::errorLevel));
        summaryLine(out, "%-20.20s %-5.5s %s", "Error Level", ":", level.c_str());
        summaryLine(out, "%-20.20s %-5.5s %-400.400s", "Error String", ":",
                    error->getstring(KELError::errorString).c_str());
    }
    summaryLine(out, "%s E N D  S U M M A R Y %s", std::string(22, '-').c_str(), std::string(21, '-').c_str());
    summaryLine(out, "%s", std::string(64, '-').c_str());
    return out;
}
