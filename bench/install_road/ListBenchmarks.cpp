#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/NxMemoryTurns.h"
#include "platform/message/NXInstallManagerMessages.h"

#include "bench/install_road/InstallRoad.h"

// The client list of the domain of 100,000 clients (operation 15, the full
// list and the clients' identities alone), as the service answers it on a
// session, beside a raw read of the same rows through SQLite and a plain
// write of the answer's bytes to a file; with the answer's size, the memory
// the list holds (the memory turns' account and the process's peak
// resident size) and the time and peak of reading the answer back.
namespace installroad {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in bytes (the file gives kB); 0 when absent.
double statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stod(line.substr(length + 1)) * 1024;
    return 0;
}

// Gives the heap's free memory back to the system (the bench keeps it
// otherwise, see main) and starts the process's peak resident size
// (VmHWM) anew from what it holds now; what it holds now, in bytes.
double startPeak()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusBytes("VmRSS");
}

std::string listRequest(bool identities)
{
    return std::string("<NXInstallManager_ClientSetup operationType=\"15\"") +
           (identities ? " requestFlags=\"128\"" : "") + "><clientAuthentication/></NXInstallManager_ClientSetup>";
}

// The rows that the list reads, read through raw SQLite with the list's own
// statements (the clients of every release, then each one's configuration
// and packages unless only identities are asked), prepared once, in one
// read transaction, into plain structures kept until the next read.
class RawListRead {
public:
    explicit RawListRead(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            die("raw list read: cannot open " + path);
        // As the database layer's connections map the file.
        exec("PRAGMA mmap_size = 1073741824");
        m_clients = prepare("SELECT id, name, net_hostname FROM APP_Client "
                            "WHERE deleted = 0 AND (? <= 0 OR releaseId = ?) ORDER BY id");
        m_config = prepare("SELECT c.name, c.net_hostname, c.releaseId, coalesce(r.name, ''), "
                           "coalesce(o.osType, ''), coalesce(o.osSubType, ''), coalesce(o.platformType, ''), "
                           "coalesce(o.osVersion, ''), c.kelOperatingSystemId "
                           "FROM APP_Client c LEFT JOIN kelAllPelorusRel r ON r.id = c.releaseId "
                           "LEFT JOIN kelOperatingSystem o ON o.id = c.kelOperatingSystemId WHERE c.id = ?");
        m_packages = prepare("SELECT p.kelPackageID, coalesce(k.name, '') FROM kelInstalledPackages p "
                             "LEFT JOIN kelPackage k ON k.id = p.kelPackageID WHERE p.ClientId = ? "
                             "ORDER BY p.kelPackageID");
    }
    ~RawListRead()
    {
        for (sqlite3_stmt* statement : {m_clients, m_config, m_packages})
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }
    RawListRead(const RawListRead&) = delete;
    RawListRead& operator=(const RawListRead&) = delete;

    // Reads the clients (with their configurations and packages unless
    // `identities`).
    void run(bool identities)
    {
        m_rows.clear();
        exec("BEGIN");
        sqlite3_bind_int(m_clients, 1, 0);
        sqlite3_bind_int(m_clients, 2, 0);
        while (step(m_clients)) {
            Client client;
            client.id = sqlite3_column_int64(m_clients, 0);
            client.name = text(m_clients, 1);
            client.host = text(m_clients, 2);
            m_rows.push_back(std::move(client));
        }
        sqlite3_reset(m_clients);
        if (!identities)
            for (Client& client : m_rows) {
                sqlite3_bind_int64(m_config, 1, client.id);
                if (!step(m_config))
                    die("raw list read: no row of client " + std::to_string(client.id));
                client.name = text(m_config, 0);
                client.host = text(m_config, 1);
                client.releaseId = sqlite3_column_int64(m_config, 2);
                client.release = text(m_config, 3);
                for (int i = 0; i < 4; ++i)
                    client.os[i] = text(m_config, 4 + i);
                client.osId = sqlite3_column_int64(m_config, 8);
                sqlite3_reset(m_config);
                sqlite3_bind_int64(m_packages, 1, client.id);
                while (step(m_packages))
                    client.packages.emplace_back(sqlite3_column_int(m_packages, 0), text(m_packages, 1));
                sqlite3_reset(m_packages);
            }
        exec("COMMIT");
    }

    std::size_t clients() const { return m_rows.size(); }
    std::size_t packages() const
    {
        std::size_t n = 0;
        for (const Client& client : m_rows)
            n += client.packages.size();
        return n;
    }

private:
    struct Client {
        sqlite3_int64 id = 0;
        std::string name, host;
        sqlite3_int64 releaseId = 0;
        std::string release;
        std::string os[4];
        sqlite3_int64 osId = 0;
        std::vector<std::pair<int, std::string>> packages;
    };

    void exec(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            die(std::string("raw list read: ") + sqlite3_errmsg(m_db) + " in: " + sql);
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            die(std::string("raw list read: ") + sqlite3_errmsg(m_db) + " in: " + sql);
        return statement;
    }
    bool step(sqlite3_stmt* statement)
    {
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            die(std::string("raw list read: ") + sqlite3_errmsg(m_db));
        return rc == SQLITE_ROW;
    }
    static std::string text(sqlite3_stmt* statement, int column)
    {
        const unsigned char* value = sqlite3_column_text(statement, column);
        return value ? reinterpret_cast<const char*>(value) : "";
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_clients = nullptr;
    sqlite3_stmt* m_config = nullptr;
    sqlite3_stmt* m_packages = nullptr;
    std::vector<Client> m_rows;
};

// Writes `bytes` to a new file at `path`, as a plain write of the answer.
void writeFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        die("cannot write " + path);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            die("cannot write " + path);
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The number of clients of an answer read back, and of their packages.
std::pair<std::size_t, std::size_t> countOf(const NXInstallManager::ClientSetup& response)
{
    using NXInstallManager::ClientsComposition;
    using NXInstallManager::Components;
    std::size_t clients = 0, packages = 0;
    if (const CNMessageList* listed = response.getlistobject(NXInstallManager::ClientSetup::clients)) {
        clients = listed->size();
        for (const CNMessageBase& entry : *listed)
            if (const CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components))
                if (const CNMessageList* of = components->getlistobject(Components::packages))
                    packages += of->size();
    }
    return {clients, packages};
}

} // namespace

// The client list of the domain of kLarge clients (range 1: 1 with the
// packages of kListPackages, 0 with the file system alone), in full or with
// the clients' identities alone (range 0: 1), over the local socket, on a
// fresh copy of the domain. Once untimed before the measured iteration, so
// that both sides work from warm caches (the service's connections map the
// database file, as the raw read does). Each iteration, one after another:
// - the list: the request sent to the answer's payload received (list_s),
//   the answer's size (answer_bytes), the memory turns' account at its
//   peak (account_peak_bytes), and the process's resident size before
//   (rss_before_bytes) and at its peak (list_hwm_bytes);
// - the answer read back as the service's own text (readback_s), with the
//   process's resident size before and at its peak (readback_rss_before_bytes,
//   readback_hwm_bytes);
// - the raw read of the same rows (raw_read_s) and the plain write of the
//   answer's bytes to a file (plain_write_s).
// The answer read back must list as many clients as the raw read found, and
// as many packages.
void ClientList(benchmark::State& state)
{
    const bool identities = state.range(0) == 1;
    const bool packaged = state.range(1) == 1;
    Served& served = serve(kLarge, packaged ? kListPackages : nxbench::ClientPackages{}, true);
    const std::string request = listRequest(identities);
    const std::string answerFile = g_runDir + "/list-answer.xml";
    RawListRead raw(served.dbPath);
    std::string payload, why;
    if (!askOn(*served.session, request, payload, why)) {
        state.SkipWithError(("client list failed: " + why).c_str());
        return;
    }
    payload = std::string();
    raw.run(identities);

    NxMemoryTurns& turns = NxMemoryTurns::Process();
    double listSeconds = 0, readSeconds = 0, rawSeconds = 0, writeSeconds = 0;
    double accountPeak = 0, rssBefore = 0, listPeak = 0, readRssBefore = 0, readPeak = 0, bytes = 0;
    for (auto _ : state) {
        rssBefore = startPeak();
        turns.peak(true);
        Clock::time_point start = Clock::now();
        if (!askOn(*served.session, request, payload, why)) {
            state.SkipWithError(("client list failed: " + why).c_str());
            return;
        }
        listSeconds += secondsSince(start);
        accountPeak = static_cast<double>(turns.peak(false));
        listPeak = statusBytes("VmHWM");
        bytes = static_cast<double>(payload.size());
        std::pair<std::size_t, std::size_t> listed;
        {
            readRssBefore = startPeak();
            NXInstallManager::ClientSetup response;
            start = Clock::now();
            const bool read = readAnswer(payload, response, why);
            readSeconds += secondsSince(start);
            readPeak = statusBytes("VmHWM");
            if (!read) {
                state.SkipWithError(("the answer cannot be read back: " + why).c_str());
                return;
            }
            listed = countOf(response);
        }
        start = Clock::now();
        raw.run(identities);
        rawSeconds += secondsSince(start);
        start = Clock::now();
        writeFile(answerFile, payload);
        writeSeconds += secondsSince(start);
        payload = std::string();
        if (listed.first != raw.clients() || listed.second != raw.packages()) {
            state.SkipWithError(("the answer lists " + std::to_string(listed.first) + " clients and " +
                                 std::to_string(listed.second) + " packages, the raw read " +
                                 std::to_string(raw.clients()) + " and " + std::to_string(raw.packages()))
                                    .c_str());
            return;
        }
    }
    ::unlink(answerFile.c_str());
    const double n = static_cast<double>(state.iterations());
    state.counters["list_s"] = listSeconds / n;
    state.counters["readback_s"] = readSeconds / n;
    state.counters["raw_read_s"] = rawSeconds / n;
    state.counters["plain_write_s"] = writeSeconds / n;
    state.counters["answer_bytes"] = bytes;
    state.counters["clients"] = static_cast<double>(raw.clients());
    state.counters["account_peak_bytes"] = accountPeak;
    state.counters["rss_before_bytes"] = rssBefore;
    state.counters["list_hwm_bytes"] = listPeak;
    state.counters["readback_rss_before_bytes"] = readRssBefore;
    state.counters["readback_hwm_bytes"] = readPeak;
}

} // namespace installroad
