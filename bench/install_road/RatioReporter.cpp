/*
 * Collects the timings of successful benchmark iterations and prints how the service compares with
 * its baselines. ReportRuns files each sample in the times map under the name built by key(),
 * adding a space and a figure's name where the sample comes from a counter. median() reduces the
 * samples of one name to a single number, and printRatios looks up such names to form its lines.
 * The names are plain strings put together on both sides, so a benchmark's arguments, its counters
 * and the lookups must change together. Printing makes sense only after the runs have been
 * reported.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net/CNxNetwork.h"

#include "bench/install_road/InstallRoad.h"

namespace installroad {

// ---- Figures ---------------------------------------------------------------------

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    // Successful iterations are filed silently, so the console table shows just the aggregates and
    // the failed runs.
    std::vector<Run> shown;
    for (const Run& run : runs) {
        // An aggregate (mean, standard deviation) would count as one more sample and skew the
        // median, and a failed run has no usable time.
        if (run.run_type != Run::RT_Iteration || run.error_occurred) {
            shown.push_back(run);
            continue;
        }
        // The time is per iteration, in the run's own time unit. printRatios divides it by 1000 to
        // print microseconds, so these benchmarks have to report nanoseconds.
        times[key(run)].push_back(run.GetAdjustedRealTime());
        for (const auto& [name, counter] : run.counters)
            times[key(run) + " " + name].push_back(counter.value);
        // The ratio is formed within each run, where both sides met the same conditions, and the
        // median is taken afterwards. It can differ from the ratio of the printed medians: runs of
        // 10/5, 30/10 and 20/4 give ratios 2, 3 and 5, median 3, while the medians 20 and 5 would
        // give 4.
        auto install = run.counters.find("install_us"), raw = run.counters.find("raw_us");
        if (install != run.counters.end() && raw != run.counters.end()) {
            times[key(run) + " install"].push_back(install->second.value);
            times[key(run) + " raw"].push_back(raw->second.value);
            times[key(run) + " ratio"].push_back(install->second.value / raw->second.value);
        }
        auto burst = run.counters.find("burst_s"), rawBurst = run.counters.find("raw_s");
        // A burst counts even without a raw side, since printRatios also compares bursts with each
        // other. Its times are in seconds, unlike the microseconds above.
        if (burst != run.counters.end()) {
            times[key(run) + " burst"].push_back(burst->second.value);
            if (rawBurst != run.counters.end()) {
                times[key(run) + " raw"].push_back(rawBurst->second.value);
                times[key(run) + " ratio"].push_back(burst->second.value / rawBurst->second.value);
            }
        }
    }
    if (!shown.empty())
        ConsoleReporter::ReportRuns(shown);
}

// Returns -1 for a name without samples. Callers test for a figure above zero, so a benchmark that
// was filtered out leaves its line unprinted.
double RatioReporter::median(const std::string& name) const
{
    auto it = times.find(name);
    if (it == times.end() || it->second.empty())
        return -1.0;
    // Sorts a copy, which keeps the method const and the samples in the order they arrived.
    std::vector<double> sorted = it->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5. The check for an
    // empty vector above keeps both indexes in range.
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// Drops the last argument, so runs that differ only there are pooled as samples of one name: Burst
// with arguments 1/200/16/2 becomes Burst/1/200/16. A single argument leaves nothing after the
// slash, as in "BareTlsExchange/".
std::string RatioReporter::key(const Run& run)
{
    const std::string& args = run.run_name.args;
    const std::size_t slash = args.rfind('/');
    return run.run_name.function_name + "/" + (slash == std::string::npos ? "" : args.substr(0, slash));
}

namespace {

// The client list's figures, each form on the two domains: its time beside
// the raw read and the plain write, its answer, the memory it holds and the
// answer's reading back.
template <typename Median>
void printClientLists(const Median& time)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    for (const char* packaged : {"0", "1"})
        for (const char* identities : {"0", "1"}) {
            // The identities flag comes first in the name although the packages flag is the outer
            // loop. The trailing space joins the counter's name, as in "ClientList/1/0 list_s".
            const std::string list = std::string("ClientList/") + identities + "/" + packaged + " ";
            const double seconds = time(list + "list_s"), raw = time(list + "raw_read_s"),
                         write = time(list + "plain_write_s"), clients = time(list + "clients");
            // Besides marking missing runs, this keeps the client count from dividing by zero.
            if (seconds <= 0 || raw <= 0 || clients <= 0)
                continue;
            std::printf("client list, %s, of %.0f clients (%s): %.2f s; raw read %.2f s + plain write %.3f s; "
                        "ratio %.2f; answer %.0f bytes (%.0f a client)\n",
                        *identities == '1' ? "identities" : "full", clients,
                        *packaged == '1' ? "packages 1, 702, and 701 on every third" : "package 1", seconds, raw, write,
                        seconds / (raw + write), time(list + "answer_bytes"), time(list + "answer_bytes") / clients);
            // The growth is the peak less what was resident before: 300 MiB over 100 MiB is 200
            // MiB, or about 2097 bytes a client for 100000 clients.
            const double before = time(list + "rss_before_bytes"), peak = time(list + "list_hwm_bytes"),
                         readBefore = time(list + "readback_rss_before_bytes"),
                         readPeak = time(list + "readback_hwm_bytes");
            std::printf("  held: account peak %.0f MiB; VmHWM %.0f MiB (%.0f MiB over the %.0f MiB before, %.0f "
                        "bytes a client); read back in %.2f s, VmHWM %.0f MiB (%.0f MiB over %.0f MiB)\n",
                        time(list + "account_peak_bytes") / kMiB, peak / kMiB, (peak - before) / kMiB, before / kMiB,
                        (peak - before) / clients, time(list + "readback_s"), readPeak / kMiB,
                        (readPeak - readBefore) / kMiB, readBefore / kMiB);
        }
}

} // namespace

// Each line depends on its own medians alone, so a partial run prints the lines it has figures
// for. The statement count and frame sizes come from globals that captureInstall and QueriesInARow
// fill, so those must have run first.
void printRatios(const RatioReporter& reporter)
{
    auto time = [&](const std::string& name) { return reporter.median(name); };
    const std::string small = std::to_string(kSmall), large = std::to_string(kLarge);
    for (const char* placed : {"0", "1"}) {
        const std::string paired = std::string("InstallBesideRawReplay/") + placed;
        if (time(paired + " ratio") > 0)
            std::printf("ratio install over the handler / raw replay of its %zu statements, in turn, threads %s: "
                        "%.2f (%.0f us / %.0f us; goal <= 1.5)\n",
                        g_installStatements.size(), *placed == '1' ? "on one CPU" : "on any CPU",
                        time(paired + " ratio"), time(paired + " install"), time(paired + " raw"));
    }
    for (const char* transport : {"1", "0"}) {
        const std::string burst =
            std::string("Burst/") + transport + "/" + small + "/" + std::to_string(kBurstSessions);
        // Both sides are seconds for the same number of installs, so the rates stand in inverse
        // proportion to the ratio: 400 installs in 2 s against 1.33 s is a ratio of 1.50, printed
        // as 200 / 300 installs a second.
        const double ratio = time(burst + " ratio");
        if (ratio > 0)
            std::printf("ratio burst of %d new clients over %d sessions (%s) / serial raw replay, wall time: %.2f "
                        "(%.0f / %.0f installs a second; goal <= 1.5)\n",
                        kBurstInstalls, kBurstSessions, *transport == '1' ? "TLS" : "local socket", ratio,
                        kBurstInstalls / time(burst + " burst"), kBurstInstalls / time(burst + " raw"));
    }
    const std::string many = std::to_string(kBurstSessions);
    for (const char* transport : {"1", "0"}) {
        const std::string prefix = std::string("Burst/") + transport + "/" + small + "/";
        // The last number of the name is the session count. A ratio below 1 means that concurrent
        // sessions finish the same installs sooner: 3 s against 4 s gives 0.75.
        const double concurrent = time(prefix + many + " burst"), serial = time(prefix + "1 burst");
        if (concurrent > 0 && serial > 0)
            std::printf("ratio burst over %d sessions / over one session (%s), wall time: %.2f (%.0f / %.0f "
                        "installs a second; goal <= 1)\n",
                        kBurstSessions, *transport == '1' ? "TLS" : "local socket", concurrent / serial,
                        kBurstInstalls / concurrent, kBurstInstalls / serial);
    }
    const double burstTls = time("Burst/1/" + small + "/" + many + " burst"),
                 burstLocal = time("Burst/0/" + small + "/" + many + " burst");
    if (burstTls > 0 && burstLocal > 0)
        std::printf("ratio burst over TLS / over the local socket, %d sessions: %.2f (goal <= 1.2)\n", kBurstSessions,
                    burstTls / burstLocal);
    // These two benchmarks set no counters, so the lookup uses the bare name, which holds the
    // iteration time.
    const double queryTls = time("QueriesInARow/1"), queryLocal = time("QueriesInARow/0"),
                 bare = time("BareTlsExchange/");
    // The recorded sizes are payloads only; the header is added to give the bytes of a whole
    // frame.
    if (queryTls > 0 && bare > 0)
        std::printf("ratio version queries in a row over one TLS session / bare OpenSSL exchange of the same frames "
                    "(%zu and %zu bytes): %.2f (%.1f us / %.1f us; goal <= 1.5)\n",
                    g_queryBytes + NXNET_FRAME_HEADER_SIZE, g_answerBytes + NXNET_FRAME_HEADER_SIZE, queryTls / bare,
                    queryTls / 1000, bare / 1000);
    if (queryTls > 0 && queryLocal > 0)
        std::printf("ratio version queries in a row over one TLS session / over the local socket: %.2f (%.1f us / "
                    "%.1f us)\n",
                    queryTls / queryLocal, queryTls / 1000, queryLocal / 1000);
    // Both bursts make the same number of installs, so the ratio of their wall times is also the
    // ratio per install. A burst of 2 s for 400 installs prints as 5000 us.
    const double burstSmall = time("Burst/1/" + small + "/" + many + " burst"),
                 burstLarge = time("Burst/1/" + large + "/" + many + " burst");
    if (burstSmall > 0 && burstLarge > 0)
        std::printf("ratio burst per install at %d clients / at %d clients (TLS): %.2f (%.0f us / %.0f us; goal <= "
                    "1.2)\n",
                    kLarge, kSmall, burstLarge / burstSmall, burstLarge * 1e6 / kBurstInstalls,
                    burstSmall * 1e6 / kBurstInstalls);
    printClientLists(time);
    for (const char* op : {"Install", "GetClientConfig", "SyncPackages"}) {
        // The large domain is divided by the small one, so growth with the number of clients shows
        // as a ratio above 1: 360000 ns against 300000 ns prints 1.20 (360 us / 300 us).
        const double a = time(std::string(op) + "/" + small), b = time(std::string(op) + "/" + large);
        if (a > 0 && b > 0)
            std::printf("ratio %s at %d clients / at %d clients: %.2f (%.0f us / %.0f us; goal <= 1.2)\n", op, kLarge,
                        kSmall, b / a, b / 1000, a / 1000);
    }
}

} // namespace installroad
