// The caps on lines about the requests of peers with no checked identity
// (EvUnidentifiedLogCap) and the hold of one remote request's lines until its
// peer is identified or its outcome is known (EvRequestLogHold).
#include "platform/log/EvRequestLog.h"

#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvDebugInternal.h"

#include <algorithm>
#include <string_view>
#include <utility>

using namespace evdebug_detail;

namespace {

// Line units of a text: one for each kEvLogCapLineUnit it begins, at least one.
std::size_t unitsOf(std::size_t length)
{
    // Rounds up, so a length one past a full unit costs two; max makes an empty line cost one.
    return std::max<std::size_t>(1, (length + kEvLogCapLineUnit - 1) / kEvLogCapLineUnit);
}

// The hold of this thread's request, while one keeps lines.
thread_local EvRequestLogHold* t_hold = nullptr;

} // namespace

EvUnidentifiedLogCapSettings EvUnidentifiedLogCapSettings::FromConfiguration()
{
    EvUnidentifiedLogCapSettings settings;
    NXPlatformInfo::getNumber("Platform", "nMaxRefusedLogLinesPerAddress", &settings.maxLinesPerAddress);
    NXPlatformInfo::getNumber("Platform", "nMaxRefusedLogLines", &settings.maxLines);
    return settings;
}

// ---- EvUnidentifiedLogCap

EvUnidentifiedLogCap::EvUnidentifiedLogCap(Now now) : m_now(std::move(now)) {}

EvUnidentifiedLogCap& EvUnidentifiedLogCap::Process()
{
    // Kept for the life of the process: the log's flusher asks it while the
    // process ends.
    static auto* cap = new EvUnidentifiedLogCap;
    return *cap;
}

EvUnidentifiedLogCap::Clock::time_point EvUnidentifiedLogCap::now() const
{
    return m_now ? m_now() : Clock::now();
}

// Called with the lock held. A new address past kMaxAddresses shares m_others, which bounds the
// map within a minute; addresses already in it keep their own count.
EvUnidentifiedLogCap::Count& EvUnidentifiedLogCap::countOf(const std::string& address)
{
    if (auto it = m_counts.find(address); it != m_counts.end())
        return it->second;
    if (m_counts.size() >= kMaxAddresses)
        return m_others;
    return m_counts[address];
}

// Ends the running minute when it is over or forced, and returns its summary, empty if nothing was
// left out. A minute starts with the first unforced call after the last one ended, not on the
// clock's minute. Callers hold the lock and pass the summary to write after releasing it, so the
// file is written outside the lock.
EvUnidentifiedLogCap::Summary EvUnidentifiedLogCap::roll(Clock::time_point at, bool force)
{
    Summary summary;
    if (m_running && (force || at - m_minuteStart >= kMinute)) {
        if (m_total.leftOutLines > 0) {
            auto describe = [](const Count& count) {
                return std::to_string(count.leftOutLines) + " lines of " + std::to_string(count.leftOutRequests) +
                       " requests";
            };
            std::vector<std::pair<std::string, Count>> from;
            for (const auto& [address, count] : m_counts)
                if (count.leftOutLines > 0)
                    from.emplace_back(address, count);
            // The addresses with the most lines left out are named; those past kNamedInSummary are
            // added to `rest`, which starts from m_others.
            std::stable_sort(from.begin(), from.end(), [](const auto& a, const auto& b) {
                return a.second.leftOutLines > b.second.leftOutLines;
            });
            Count rest = m_others;
            std::string text = "Lines about requests of peers with no checked identity past the log's caps (" +
                               std::to_string(m_settings.maxLinesPerAddress) + " a minute per address, " +
                               std::to_string(m_settings.maxLines) +
                               " in all) were left out in the last minute: " + describe(m_total) + "; from ";
            for (std::size_t i = 0; i < from.size(); ++i) {
                if (i >= kNamedInSummary) {
                    rest.leftOutLines += from[i].second.leftOutLines;
                    rest.leftOutRequests += from[i].second.leftOutRequests;
                    continue;
                }
                text += (i > 0 ? ", " : "") + from[i].first + " (" + describe(from[i].second) + ")";
            }
            if (rest.leftOutLines > 0)
                text += std::string(from.empty() ? "" : ", ") + "other addresses (" + describe(rest) + ")";
            summary = Summary{m_summaryFile, std::move(text)};
        }
        m_running = false;
        m_counts.clear();
        m_others = Count{};
        m_total = Count{};
        m_summaryFile.reset();
    }
    // A forced end starts no new minute; the next Take or LeftOut does. The number lets GiveBack
    // tell whether its units belong to the counts now held.
    if (!m_running && !force) {
        m_running = true;
        m_minuteStart = at;
        ++m_minute;
    }
    return summary;
}

void EvUnidentifiedLogCap::write(Summary summary)
{
    if (summary.file && !summary.text.empty())
        writeToFile(*summary.file, -1, 0, summary.text, std::chrono::system_clock::now());
}

bool EvUnidentifiedLogCap::Take(const std::string& address, std::size_t units,
                                const EvUnidentifiedLogCapSettings& settings, std::uint64_t& minute)
{
    Summary summary;
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // roll comes before countOf, as it may clear the counts that the reference points into.
        summary = roll(now(), false);
        m_settings = settings;
        // Room is there while the counts are below the caps, whatever the
        // size of what is taken: one request of an address always fits, and
        // the caps are overdrawn by at most one take.
        Count& count = countOf(address);
        // With a cap of 10 and 9 units counted, a take of 5 passes and leaves 14; the next is
        // refused until the minute ends. `minute` is set only on success.
        if (count.units < settings.maxLinesPerAddress && m_total.units < settings.maxLines) {
            count.units += units;
            m_total.units += units;
            minute = m_minute;
            taken = true;
        }
    }
    write(std::move(summary));
    return taken;
}

void EvUnidentifiedLogCap::GiveBack(const std::string& address, std::size_t units, std::uint64_t minute)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counts of an ended minute are gone, and taking its units off the present ones would make
    // room nobody gave up.
    if (!m_running || minute != m_minute)
        return;
    // Absent from the counts: it was counted with the other addresses (the
    // counts do not shrink within a minute).
    auto it = m_counts.find(address);
    Count& count = it != m_counts.end() ? it->second : m_others;
    count.units -= std::min(count.units, units);
    m_total.units -= std::min(m_total.units, units);
}

// Called once for a request, whatever its number of lines, as each call adds one to the requests.
// The first file given in a minute gets its summary.
void EvUnidentifiedLogCap::LeftOut(const std::string& address, std::size_t lines,
                                   const std::shared_ptr<EvLogFile>& file)
{
    Summary summary;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        summary = roll(now(), false);
        Count& count = countOf(address);
        count.leftOutLines += lines;
        count.leftOutRequests += 1;
        m_total.leftOutLines += lines;
        m_total.leftOutRequests += 1;
        if (!m_summaryFile)
            m_summaryFile = file;
    }
    write(std::move(summary));
}

// Lets the summary of a minute come out when no further request arrives to roll it.
void EvUnidentifiedLogCap::EndMinuteIfDue()
{
    Summary summary;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || now() - m_minuteStart < kMinute)
            return;
        summary = roll(now(), true);
    }
    write(std::move(summary));
}

std::string EvUnidentifiedLogCap::EndMinute()
{
    Summary summary;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        summary = roll(now(), true);
    }
    // The text is copied before write consumes the summary.
    std::string text = summary.text;
    write(std::move(summary));
    return text;
}

// ---- EvRequestLogHold

EvRequestLogHold::EvRequestLogHold(std::string address)
    : EvRequestLogHold(address, EvUnidentifiedLogCap::Process(),
                       address.empty() ? EvUnidentifiedLogCapSettings{}
                                       : EvUnidentifiedLogCapSettings::FromConfiguration())
{
}

EvRequestLogHold::EvRequestLogHold(std::string address, EvUnidentifiedLogCap& cap,
                                   EvUnidentifiedLogCapSettings settings)
    : m_address(std::move(address)), m_cap(cap), m_settings(settings)
{
    // Without an address, or inside another hold of the same thread, this one stays inactive and
    // its Settle does nothing; lines then go to the outer hold, if there is one. t_hold belongs to
    // the thread, so Settle has to run on the thread that built the hold.
    if (!m_address.empty() && t_hold == nullptr) {
        m_held = true;
        m_active = true;
        t_hold = this;
    }
}

EvRequestLogHold::~EvRequestLogHold()
{
    Settle();
}

// False means the caller has to write the line itself. True means the hold has dealt with it:
// kept, written or counted as left out.
bool EvRequestLogHold::Keep(const std::shared_ptr<EvLogFile>& file, int level, std::int64_t jobId, const char* text,
                            std::size_t length)
{
    EvRequestLogHold* hold = t_hold;
    if (hold == nullptr || hold->m_identified)
        return false;
    hold->keep(file, level, jobId, text, length);
    return true;
}

void EvRequestLogHold::PeerIdentified()
{
    if (EvRequestLogHold* hold = t_hold)
        hold->identified();
}

void EvRequestLogHold::identified()
{
    if (!m_active || m_identified)
        return;
    // From here Keep returns false, so callers write their lines themselves, while t_hold stays
    // set until Settle. The kept lines go out without Take, so they are not charged to the caps.
    m_identified = true;
    writeKept();
    // The lines written before were this request's: they count for nobody.
    if (m_takenUnits > 0)
        m_cap.GiveBack(m_address, m_takenUnits, m_takenMinute);
    m_takenUnits = 0;
    // Reported here because Settle returns early for an identified request and does not call
    // LeftOut.
    if (m_leftOutLines > 0)
        writeToFile(*m_leftOutFile, -1, 0,
                    std::to_string(m_leftOutLines) + " earlier lines of this request from " + m_address +
                        " were left out: they came past the hold's bound before its peer was identified, when the "
                        "lines about requests of peers with no checked identity were past the log's caps",
                    std::chrono::system_clock::now());
    m_leftOutLines = 0;
    m_leftOutFile.reset();
}

void EvRequestLogHold::keep(const std::shared_ptr<EvLogFile>& file, int level, std::int64_t jobId, const char* text,
                            std::size_t length)
{
    // The offset is the text's size before the append: after 10 kept bytes a 5-byte line gets
    // offset 10. Offsets stay right when m_text grows and moves. The time is taken now, so a line
    // written later shows when it was logged.
    const Line line{file, level, jobId, std::chrono::system_clock::now(), m_text.size(), length};
    if (m_lines.size() < kMaxLines && m_text.size() + length <= kMaxBytes) {
        m_text.append(text, length);
        m_lines.push_back(line);
        return;
    }
    // Past the bound: what is kept goes out with this line while the caps
    // have room; without room, this line is left out and the start of the
    // request stays kept, for its peer may yet be identified.
    if (!spill(&line, text))
        leaveOut(1, file);
}

// Rounded up line by line: three short lines cost three units, not one for their joint length.
std::size_t EvRequestLogHold::keptUnits() const
{
    std::size_t units = 0;
    for (const Line& line : m_lines)
        units += unitsOf(line.length);
    return units;
}

void EvRequestLogHold::writeKept()
{
    for (const Line& line : m_lines)
        writeToFile(*line.file, line.level, line.jobId, std::string_view(m_text).substr(line.offset, line.length),
                    line.at);
    m_lines.clear();
    m_text.clear();
}

// Takes room for the kept lines and `extra` together, so either all are written, in order, or
// nothing is and the hold is unchanged. After success the hold is empty and can keep lines again.
bool EvRequestLogHold::spill(const Line* extra, const char* extraText)
{
    if (m_lines.empty() && !extra)
        return true;
    const std::size_t units = keptUnits() + (extra ? unitsOf(extra->length) : 0);
    std::uint64_t minute = 0;
    if (!m_cap.Take(m_address, units, m_settings, minute))
        return false;
    // Room taken in an earlier minute is not given back any more.
    if (minute != m_takenMinute)
        m_takenUnits = 0;
    // With 3 units from minute 7 and 4 taken in minute 8, m_takenUnits is 4, which is all that
    // identified gives back.
    m_takenMinute = minute;
    m_takenUnits += units;
    writeKept();
    if (extra)
        writeToFile(*extra->file, extra->level, extra->jobId, std::string_view(extraText, extra->length), extra->at);
    return true;
}

void EvRequestLogHold::leaveOut(std::size_t lines, const std::shared_ptr<EvLogFile>& file)
{
    if (!m_leftOutFile)
        m_leftOutFile = file;
    m_leftOutLines += lines;
}

void EvRequestLogHold::Settle()
{
    if (!m_active)
        return;
    // Cleared before writing, so that nothing logged on this thread from here on reaches the
    // ending hold, and a second call, such as the destructor's, does nothing.
    m_active = false;
    t_hold = nullptr;
    if (m_identified)
        return;
    if (!m_lines.empty() && !spill(nullptr, nullptr)) {
        // Both arguments are read from m_lines, so the clearing comes after.
        leaveOut(m_lines.size(), m_lines.front().file);
        m_lines.clear();
        m_text.clear();
    }
    if (m_leftOutLines > 0)
        m_cap.LeftOut(m_address, m_leftOutLines, m_leftOutFile);
}
