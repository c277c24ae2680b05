// The queries of the main road (install of a new client with the
// file-system package, configuration retrieval and package synchronisation
// of a recorded client, each as a request of a local peer through the request
// pipeline) read the tables that grow with the domain through an index: the
// statements are taken from the database layer's statement trace and their
// query plans read back; a full scan of such a table fails the test.
#include <sqlite3.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/db/DBStatementTrace.h"
#include "platform/message/AppMessages.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;

class MainRoadQueryPlanTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        // The catalogue of the file-system package, and two recorded clients
        // with it.
        exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
             "INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) "
             "VALUES (1, 0, 33), (1, 1, 33);");
        for (int id : {1000, 1001})
            exec("INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, releaseId, nxdPort, "
                 "evmgrcPort, jobResultDir, GUID, displayName) VALUES (" +
                 std::to_string(id) + ", 'rec" + std::to_string(id) + "', 1, 'rec" + std::to_string(id) +
                 ".example', 16, 8400, 8402, 'N/A', 'GUID-" + std::to_string(id) + "', 'rec" + std::to_string(id) +
                 "');"
                 "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" +
                 std::to_string(id) + ", 1, 'Install')");
    }

    void TearDown() override
    {
        NXDBStopStatementTrace();
        NXSecurityTest::TearDown();
    }

    // Runs a request as one from a local peer (an installer on the Hubnode
    // machine); the response's first error
    // code (0: none).
    long long run(const std::string& xml)
    {
        ClientSetup request;
        request.setOrigin(CNMessageOrigin::LocalPeer);
        std::string error;
        EXPECT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error;
        CNMessageBase* response = nullptr;
        EXPECT_EQ(ProcessClientSetupRequestOnHN(&request, &response), 0);
        long long code = -1;
        if (response) {
            code = 0;
            auto codeOf = [](const CNMessageBase* e) {
                return e ? e->getint64(NXInstallManager::KELError::errorCode) : 0;
            };
            code = codeOf(response->getObjectAccessor(ClientSetup::error));
            if (const CNMessageList* clients = response->getlistobject(ClientSetup::clients))
                for (std::size_t i = 0; i < clients->size() && code == 0; ++i)
                    code = codeOf((*clients)[i].getObjectAccessor(NXInstallManager::ClientsComposition::error));
            m_response.clear();
            response->serialize(m_response);
            if (response != &request)
                delete response;
        }
        return code;
    }
    std::string m_response; // of the last request run

    // The tables that grow with the number of clients: the client table,
    // every table with a client id column, and every table that refers to
    // one of those.
    std::set<std::string> perClientTables()
    {
        std::set<std::string> big = {"app_client"};
        std::map<std::string, std::vector<std::string>> refersTo;
        for (const auto& row : rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
            const std::string table = row[0];
            for (const auto& col : rows("SELECT lower(name) FROM pragma_table_info('" + table + "')"))
                if (col[0] == "clientid")
                    big.insert(lower(table));
            for (const auto& fk : rows("SELECT lower(\"table\") FROM pragma_foreign_key_list('" + table + "')"))
                refersTo[lower(table)].push_back(fk[0]);
        }
        for (bool grown = true; grown;) {
            grown = false;
            for (const auto& [table, parents] : refersTo)
                for (const std::string& parent : parents)
                    if (!big.count(table) && big.count(parent) && parent != table) {
                        big.insert(table);
                        grown = true;
                    }
        }
        return big;
    }

    static std::string lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // The names under which `sql` reads each of `tables`: the table's own
    // and its alias (a plan names a table by its alias). An alias is the
    // word after the table's name, with or without AS, unless a keyword.
    static std::map<std::string, std::string> namesIn(const std::string& sql, const std::set<std::string>& tables)
    {
        static const std::set<std::string> keywords = {
            "where", "join", "on", "left", "inner", "cross", "order", "group", "limit", "set", "values", "using",
            "natural", "union", "except", "intersect", "having", "indexed", "not", "outer", "returning", "default"};
        auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        auto wordAt = [&](std::size_t& at) {
            const std::size_t from = at;
            while (at < sql.size() && isWord(sql[at]))
                ++at;
            return lower(sql.substr(from, at - from));
        };
        auto skipBlanks = [&](std::size_t& at) {
            while (at < sql.size() && (sql[at] == ' ' || sql[at] == '"'))
                ++at;
        };
        std::map<std::string, std::string> names; // name or alias -> table
        for (std::size_t at = 0; at < sql.size();) {
            if (!isWord(sql[at])) {
                ++at;
                continue;
            }
            const std::string table = wordAt(at);
            if (!tables.count(table))
                continue;
            names[table] = table;
            std::size_t next = at;
            skipBlanks(next);
            std::string alias = wordAt(next);
            if (alias == "as") {
                skipBlanks(next);
                alias = wordAt(next);
            }
            if (!alias.empty() && !keywords.count(alias))
                names[alias] = table;
        }
        return names;
    }

    // Full scans of per-client tables in the plan of each statement, as
    // "table: statement".
    std::vector<std::string> fullScans(const std::vector<NXDBTracedStatement>& traced)
    {
        const std::set<std::string> big = perClientTables();
        std::set<std::string> seen;
        std::vector<std::string> scans;
        sqlite3* db = openRaw();
        for (const NXDBTracedStatement& run : traced) {
            if (!seen.insert(run.sql).second)
                continue;
            const auto names = namesIn(run.sql, big);
            if (names.empty())
                continue;
            sqlite3_stmt* stmt = nullptr;
            const std::string explain = "EXPLAIN QUERY PLAN " + run.sql;
            EXPECT_EQ(sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db) << ": " << run.sql;
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
                const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
                if (detail.rfind("SCAN ", 0) != 0)
                    continue;
                const std::string name = lower(detail.substr(5, detail.find(' ', 5) - 5));
                if (auto it = names.find(name); it != names.end())
                    scans.push_back(it->second + " (" + detail + "): " + run.sql);
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return scans;
    }
};

TEST_F(MainRoadQueryPlanTest, MainRoadReadsPerClientTablesThroughIndexes)
{
    const std::string entryEnd = "</client></clientInfo>";
    const struct {
        const char* what;
        std::string xml;
    } requests[] = {
        {"install of a new client with the file-system package",
         "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"0\"><clientAuthentication/><clients><clientInfo><client>"
         "<clientEntity clientName=\"newfs\" hostName=\"newfs.example\"/><osInfo osType=\"Windows\" "
         "osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>" +
             entryEnd +
             "<components><packages packageId=\"1\"/></components></clients></NXInstallManager_ClientSetup>"},
        {"configuration of a recorded client",
         "<NXInstallManager_ClientSetup operationType=\"2\" requestType=\"0\"><clientAuthentication/><clients><clientInfo><client>"
         "<clientEntity clientName=\"rec1000\" hostName=\"rec1000.example\" GUID=\"GUID-1000\"/>" +
             entryEnd + "</clients></NXInstallManager_ClientSetup>"},
        {"package synchronisation of a recorded client",
         "<NXInstallManager_ClientSetup operationType=\"16\" requestType=\"1\"><clientAuthentication/><clients><clientInfo><client>"
         "<clientEntity clientName=\"rec1001\" hostName=\"rec1001.example\" GUID=\"GUID-1001\"/>" +
             entryEnd +
             "<components><packages packageId=\"1\"/></components></clients></NXInstallManager_ClientSetup>"},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.what);
        NXDBStartStatementTrace();
        EXPECT_EQ(run(r.xml), 0) << m_response;
        const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
        EXPECT_GT(traced.size(), 5u) << "the trace recorded the request's statements";
        for (const std::string& scan : fullScans(traced))
            ADD_FAILURE() << "full scan of " << scan;
    }
}

TEST_F(MainRoadQueryPlanTest, TraceKeepsStatementsWithTheirValuesAndSteps)
{
    // Two runs of one statement and a statement of several rows.
    NXDBStartStatementTrace();
    {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        NX_TestItem item(&tran);
        for (const char* name : {"a", "b"}) {
            ASSERT_TRUE(item.getDataPtr()->setText(item.getDataPtr()->name, name));
            ASSERT_EQ(item.rowInsert(true), NXDB_OK);
        }
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
    }
    const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
    std::vector<std::string> names;
    for (const NXDBTracedStatement& run : traced)
        if (run.sql.find("INSERT INTO") != std::string::npos && run.sql.find("nx_TestItem") != std::string::npos)
            for (const DBValue& v : run.values)
                if (v.type == DBValue::Text && (v.s == "a" || v.s == "b"))
                    names.push_back(v.s);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Nothing is recorded once the trace is off.
    {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        insertItem(&tran, "c");
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
    }
    NXDBStartStatementTrace();
    EXPECT_TRUE(NXDBStopStatementTrace().empty());
}

} // namespace
