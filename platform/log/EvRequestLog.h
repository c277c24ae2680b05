#pragma once
// The log's bound on lines about the requests of peers whose identity no
// check established, whatever their answer (a refusal, an unchecked login or
// a success): the process-wide counts of such lines per address and minute
// (EvUnidentifiedLogCap), and the hold that keeps one remote request's lines
// on its thread until its peer is identified or its outcome is known
// (EvRequestLogHold).
//
// A request from a remote peer writes its lines into a hold. Once the peer
// proves who it is (a login that held, a session token, a push-install job
// that lists its entry, a recorded client's own credential: the code that
// checks each says so with EvRequestLogHold::PeerIdentified), what the hold
// keeps is written and the rest of the request's lines go straight to their
// files, however long it takes. A request whose peer nothing identified is
// written whole when, at its outcome, its address and all addresses together
// are still below their caps for the minute, whatever its answer (a success
// too), and its lines then count in full, even past the caps: so one honest
// request (a registration that the open install policy lets anyone make)
// always reaches the log, and the caps are overdrawn by at most one hold
// (kMaxLines lines, kMaxBytes bytes: at most 767 units) and the line that
// passed its bound. Past the caps a request's lines are left out and
// counted, and once a minute one line says how many were left out and from
// where. A line longer than kEvLogCapLineUnit counts once for each unit it
// begins, so the caps bound bytes as well as lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct EvLogFile;

// The text of a line that counts as one line against the caps.
inline constexpr std::size_t kEvLogCapLineUnit = 1024;

// The caps, lines a minute of requests of peers with no checked identity,
// from [Platform] of the configuration (the keys keep the names that stored
// configurations use):
//   nMaxRefusedLogLinesPerAddress  from one address (an IPv6 peer by its
//                                  network, as every per-address bound)
//   nMaxRefusedLogLines            from all addresses together
struct EvUnidentifiedLogCapSettings {
    static constexpr unsigned long kDefaultMaxLinesPerAddress = 100;
    static constexpr unsigned long kDefaultMaxLines = 2000;

    unsigned long maxLinesPerAddress = kDefaultMaxLinesPerAddress;
    unsigned long maxLines = kDefaultMaxLines;

    static EvUnidentifiedLogCapSettings FromConfiguration();
};

// Counts of lines about the requests of peers with no checked identity, per
// address, in minutes: a minute begins with the first line counted after the
// last one ended.
class EvUnidentifiedLogCap {
public:
    using Clock = std::chrono::steady_clock;
    // The clock the minutes are timed by: the steady clock unless a test
    // gives its own.
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds kMinute{60};
    // Addresses counted apart in one minute; the lines of further addresses
    // share one count (and its per-address cap) until the minute ends.
    static constexpr std::size_t kMaxAddresses = 4096;
    // Addresses the summary line names; it counts the rest together.
    static constexpr std::size_t kNamedInSummary = 8;

    explicit EvUnidentifiedLogCap(Now now = {});
    EvUnidentifiedLogCap(const EvUnidentifiedLogCap&) = delete;
    EvUnidentifiedLogCap& operator=(const EvUnidentifiedLogCap&) = delete;

    // The process's counts: what the holds of remote requests use.
    static EvUnidentifiedLogCap& Process();

    // Takes room for `units` line units about requests of `address`:
    // true, with the units counted in full and `minute` set to the minute
    // they count in, when the counts of the address and of all addresses are
    // still below the caps of `settings` (however many units that puts past
    // them); false, with nothing counted, when either has reached its cap.
    bool Take(const std::string& address, std::size_t units, const EvUnidentifiedLogCapSettings& settings,
              std::uint64_t& minute);
    // Gives back units that Take counted in `minute` (lines of a request
    // whose peer was identified after all); nothing once that minute has
    // ended.
    void GiveBack(const std::string& address, std::size_t units, std::uint64_t minute);
    // Counts `lines` lines of one request of `address` left out; the
    // minute's summary is written to `file` (the first file given in the
    // minute).
    void LeftOut(const std::string& address, std::size_t lines, const std::shared_ptr<EvLogFile>& file);

    // Ends the minute when it has run its length (the log's flusher asks
    // every quarter second), writing its summary when anything was left out.
    void EndMinuteIfDue();
    // Ends the minute now; the summary's text, empty when nothing was left
    // out (and nothing written).
    std::string EndMinute();

private:
    struct Count {
        std::size_t units = 0;        // taken
        std::size_t leftOutLines = 0; // left out
        std::size_t leftOutRequests = 0;
    };
    // What ending a minute leaves to write, outside the lock.
    struct Summary {
        std::shared_ptr<EvLogFile> file;
        std::string text;
    };

    Clock::time_point now() const;
    // Called with m_mutex held: ends the minute when it is due (or `force`),
    // and begins one when none runs.
    Summary roll(Clock::time_point at, bool force);
    // Called with m_mutex held: the count of `address` in this minute.
    Count& countOf(const std::string& address);
    static void write(Summary summary);

    Now m_now;
    mutable std::mutex m_mutex;
    bool m_running = false; // guarded by m_mutex, as everything below
    Clock::time_point m_minuteStart{};
    std::uint64_t m_minute = 0;
    std::map<std::string, Count> m_counts;
    Count m_others; // addresses past kMaxAddresses
    Count m_total;
    std::shared_ptr<EvLogFile> m_summaryFile;
    EvUnidentifiedLogCapSettings m_settings; // of the last Take, for the summary
};

// Keeps the lines that this thread writes to any debug log, while it lives,
// for the request of the remote peer `address`; an empty address keeps
// nothing (the local socket, internal work). Holds do not nest: an inner one
// keeps nothing of its own.
//
// Until the peer is identified, a hold keeps at most kMaxLines lines and
// kMaxBytes bytes of text, however long the request waits. A line beyond
// these takes room from the caps for what the hold keeps and is written with
// it, while the caps have room (EvUnidentifiedLogCap::Take); once they have
// none, that line is left out and counted, and what the hold keeps stays
// kept. Room taken so is given back when the peer is identified. Once
// identified, the hold keeps nothing: lines go straight to their files. A
// request that is settled, or never settled (its thread leaves the hold's
// scope first), without its peer identified is written whole while the caps
// have room, whatever its answer. The hold never waits for anything but the
// log's files.
class EvRequestLogHold {
public:
    static constexpr std::size_t kMaxLines = 512;
    static constexpr std::size_t kMaxBytes = 256 * 1024;

    // Under the process's caps and the configured settings.
    explicit EvRequestLogHold(std::string address);
    EvRequestLogHold(std::string address, EvUnidentifiedLogCap& cap, EvUnidentifiedLogCapSettings settings);
    ~EvRequestLogHold();
    EvRequestLogHold(const EvRequestLogHold&) = delete;
    EvRequestLogHold& operator=(const EvRequestLogHold&) = delete;

    // The peer of this thread's request has proved who it is: what its hold
    // keeps is written now, with a line that counts what was left out
    // before, and its later lines go straight to their files. Nothing
    // without a hold, or once the request is settled.
    static void PeerIdentified();

    // The request's outcome: unless its peer was identified, what the hold
    // keeps is written while the caps have room, or left out and counted.
    // Lines written after it go straight to their files.
    void Settle();

    // Whether this hold kept the lines of a remote peer that nothing
    // identified (false for the local socket and internal work, and for an
    // inner hold that kept nothing).
    bool PeerUnidentified() const { return m_held && !m_identified; }

    // Called by the debug log for each line of this thread: true when a hold
    // took the line.
    static bool Keep(const std::shared_ptr<EvLogFile>& file, int level, std::int64_t jobId, const char* text,
                     std::size_t length);

private:
    struct Line {
        std::shared_ptr<EvLogFile> file;
        int level;
        std::int64_t jobId;
        std::chrono::system_clock::time_point at;
        std::size_t offset;
        std::size_t length;
    };

    void keep(const std::shared_ptr<EvLogFile>& file, int level, std::int64_t jobId, const char* text,
              std::size_t length);
    void identified();
    // Writes what is kept (and `extra` after it) while the caps have room;
    // true when it did (the hold is then empty). False, with nothing written
    // or counted, when they have none.
    bool spill(const Line* extra, const char* extraText);
    // Counts `lines` lines left out, the first of them in `file`.
    void leaveOut(std::size_t lines, const std::shared_ptr<EvLogFile>& file);
    // Writes what is kept as it stands; empties the hold.
    void writeKept();
    std::size_t keptUnits() const;

    const std::string m_address;
    EvUnidentifiedLogCap& m_cap;
    const EvUnidentifiedLogCapSettings m_settings;
    // Whether this hold took the thread's lines, whether it still does (not
    // settled), and whether its peer was identified.
    bool m_held = false;
    bool m_active = false;
    bool m_identified = false;
    std::vector<Line> m_lines;
    std::string m_text;
    // Room taken from the caps for lines written before the outcome.
    std::size_t m_takenUnits = 0;
    std::uint64_t m_takenMinute = 0;
    // Lines left out before the outcome, and the file of the first of them.
    std::size_t m_leftOutLines = 0;
    std::shared_ptr<EvLogFile> m_leftOutFile;
};
