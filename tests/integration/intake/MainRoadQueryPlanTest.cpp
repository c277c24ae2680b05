// The queries of every request operation (as requests of a local peer through
// the request pipeline) and of every entry the host calls besides it read the
// tables that grow with the domain through an index: the statements are
// taken from the database layer's statement trace and their query plans read
// back; a full scan of such a table fails the test.
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cluster/NXClusterGroupConsole.h"
#include "cluster/NXClusteredHubnode.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "lifecycle/NXAutoRegister.h"
#include "lifecycle/NXClientDiscovery.h"
#include "lifecycle/NXClientDomainMove.h"
#include "lifecycle/NXClientSettingsPush.h"
#include "lifecycle/NXClientUpgrade.h"
#include "lifecycle/NXDomainCertificates.h"
#include "lifecycle/NXPreImagedClient.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "lifecycle/NXRemoteClientSettings.h"
#include "packages/NXVirtualServerAgent.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/VirtualServerObjects.h"
#include "platform/db/DBStatementTrace.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/mm/NXMMDBHost.h"
#include "platform/registry/NxRegistryManagerSvr.h"
#include "support/NXNetTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NXInstallManager::KelServerQueryRequest;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

// An entry the host calls, with what it is called for, and the text of a
// statement of it that lists every client (none: every read must use an
// index).
struct HostEntry {
    // Goes into SCOPED_TRACE while the entry runs, so a failure inside the call or about its
    // statements carries this text as its context.
    const char* what;
    std::function<void()> call;
    // Matched as a case-sensitive substring of the traced statement, so it must repeat the
    // statement's own spelling. The empty default exempts nothing: fullScans tests for an empty
    // text first, because a search for an empty string would succeed in every statement and switch
    // the check off for the entry.
    std::string listing = {};
};

// A client that did as it was asked and reports the file-system package:
// the request's entries come back with package 1, request-level code 0.
Reply reportingFileSystem()
{
    // The reply is built when a request arrives, from that request. The whole client list is
    // copied first and the package is then appended to the copies, so the names and ids that the
    // asking side matches on come back as it sent them.
    return Reply::answer([](const ClientSetup& request) {
        auto reply = std::make_unique<ClientSetup>();
        reply->setXmlWriteFlag(true);
        if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients)) {
            CNMessageList* copy = reply->getlistobject(ClientSetup::clients, true);
            *copy = *clients;
            for (CNMessageBase& entry : *copy)
                entry.getObjectAccessor(ClientsComposition::components, true)
                    ->getlistobject(NXInstallManager::Components::packages, true)
                    ->append()
                    .setint64(NXInstallManager::PackageInformation::packageId, 1);
        }
        // Set outside the branch above, so a request without a client list is still answered with
        // code 0 and no clients.
        reply->getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, 0);
        return reply;
    });
}

// A request built on this Hubnode for one recorded client reached at
// `port` on loopback.
ClientSetup toClient(long long operation, const std::string& name, long long id, unsigned port)
{
    // Nests the parts as the XML does: clients entry, clientInfo, client, then clientEntity with
    // the identity. The host name is the fixed loopback address for any client, so the port alone
    // decides which listener is reached; the port sits on the client and not on its entity.
    ClientSetup request;
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::operationType, operation);
    // append() hands back the element as the base message type, and the cast relies on the
    // elements of this list being ClientsComposition entries. With another list field the cast
    // would still compile, and the accessors after it would work on the wrong type.
    auto& entry = static_cast<ClientsComposition&>(request.getlistobject(ClientSetup::clients, true)->append());
    auto* client = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
                       ->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
    entity->setstring(ClientEntity::clientName, name);
    entity->setstring(ClientEntity::hostName, "127.0.0.1");
    entity->setint64(ClientEntity::clientId, id);
    client->setint64(App::Client::nxdPort, port);
    return request;
}

// Adds to the security fixture the recorded clients, a way to run a request and a plan reader. A
// test brackets the code under test with the start and stop of the statement trace and hands the
// traced statements to fullScans, which explains each on the current schema and returns a line for
// every full scan of a table that perClientTables picks out. Tests with a list of entries leave
// that sequence to expectIndexedReads.
class MainRoadQueryPlanTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        NxEntities::RegisterSubsystem();
        // The catalogue of the file-system package, and two recorded clients
        // with it.
        exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
             "INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) "
             "VALUES (1, 0, 33), (1, 1, 33);");
        // The rows follow one pattern that the request texts of the tests repeat: id 1000 gives
        // name rec1000, host rec1000.example and GUID GUID-1000. Changing the pattern here means
        // changing those texts as well. Both clients get release 16 and package 1.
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
        // An ASSERT that fails between the start and the stop of a trace leaves the test body with
        // the trace still on. Stopping it here keeps it from running on into the next test. After
        // a normal end this is one more stop, whose result is dropped. It comes before the base
        // class takes its own set-up down.
        NXDBStopStatementTrace();
        NXSecurityTest::TearDown();
    }

    // Runs a request as one from a local peer (an installer on the Hubnode
    // machine); the response's first error
    // code (0: none).
    long long run(const std::string& xml)
    {
        // The request goes through the text form: the XML is parsed into a message marked as
        // coming from a local peer, and the pipeline gets that message. A parse failure is
        // reported with EXPECT, since gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns a number.
        ClientSetup request;
        request.setOrigin(CNMessageOrigin::LocalPeer);
        std::string error;
        EXPECT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error;
        CNMessageBase* response = nullptr;
        EXPECT_EQ(ProcessClientSetupRequestOnHN(&request, &response), 0);
        // Stays -1 when the pipeline hands back no response, so a caller that expects 0 fails
        // instead of taking the missing answer for success.
        long long code = -1;
        if (response) {
            code = 0;
            // A missing error element counts as code 0, at the request level and in a client entry
            // alike.
            auto codeOf = [](const CNMessageBase* e) {
                return e ? e->getint64(NXInstallManager::KELError::errorCode) : 0;
            };
            // The request-level code wins. Only when it is 0 are the client entries searched, and
            // the search stops at the first entry with another code: with 0 at the top and 0, 7, 9
            // in the entries the result is 7.
            code = codeOf(response->getObjectAccessor(ClientSetup::error));
            if (const CNMessageList* clients = response->getlistobject(ClientSetup::clients))
                for (std::size_t i = 0; i < clients->size() && code == 0; ++i)
                    code = codeOf((*clients)[i].getObjectAccessor(NXInstallManager::ClientsComposition::error));
            // The text is kept for the failure messages of the callers, which print it after the
            // response object itself is gone; it therefore has to be taken before the delete
            // below.
            m_response.clear();
            response->serialize(m_response);
            // The pipeline may hand back the request object itself as its response. That object
            // lives on this function's stack, so only a separate response is deleted.
            if (response != &request)
                delete response;
        }
        return code;
    }
    std::string m_response; // of the last request run

    // Runs each entry with the statement trace on and fails on every full
    // scan of a per-client table that its statements make.
    void expectIndexedReads(const std::vector<HostEntry>& entries)
    {
        // The trace spans the call and nothing else: it is stopped before fullScans runs, so the
        // schema queries made there to judge the statements do not end up among the statements
        // judged.
        for (const HostEntry& entry : entries) {
            SCOPED_TRACE(entry.what);
            NXDBStartStatementTrace();
            entry.call();
            const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
            // With no statement traced there is nothing for the scan check to find and the entry
            // would pass unexamined, so an empty trace is a failure of its own. The streamed text
            // names the expectation that was not met.
            EXPECT_FALSE(traced.empty()) << "the entry read the database";
            for (const std::string& scan : fullScans(traced, entry.listing))
                ADD_FAILURE() << "full scan of " << scan;
        }
    }

    // A client installed for real by a local peer with the file-system
    // package (agent, instance, backup set, subclient), then recorded at
    // `release`; its id.
    long long install(const std::string& name, int release)
    {
        // Uses the same request pipeline as the operations under test, so the rows below the
        // client come from the product code and not from hand-written inserts. Callers do this
        // before they start a trace, which keeps the install's statements out of what they
        // measure.
        EXPECT_EQ(run("<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"0\"><clientAuthentication/>"
                      "<clients><clientInfo><client><clientEntity clientName=\"" +
                      name + "\" hostName=\"" + name +
                      ".example\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" "
                      "osVersion=\"5.2\"/></client></clientInfo><components><packages packageId=\"1\"/>"
                      "</components></clients></NXInstallManager_ClientSetup>"),
                  0)
            << m_response;
        // The id is looked up by name, so the name must not belong to another client already in
        // the table.
        const long long id = scalar("SELECT id FROM APP_Client WHERE name = '" + name + "'");
        // The package row is inserted with OR IGNORE because the install may have written it
        // already. The release is overwritten afterwards, which is how a test gets a client older
        // than the software that installed it, such as the one recorded at 15.
        exec("INSERT OR IGNORE INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" +
             std::to_string(id) +
             ", 1, 'Install');"
             "UPDATE APP_Client SET releaseId = " +
             std::to_string(release) + " WHERE id = " + std::to_string(id));
        return id;
    }

    // The tables that grow with the number of clients: the client table,
    // every table with a client id column, and every table that refers to
    // one of those.
    std::set<std::string> perClientTables()
    {
        // Names are held in lower case throughout. SQLite compares identifiers without regard to
        // case, while the set and the map compare exactly, so a table spelled in two ways in the
        // schema and in a statement would otherwise be missed.
        std::set<std::string> big = {"app_client"};
        // Maps a table to the tables its foreign keys point at. It is filled for all tables before
        // any conclusion is drawn, since a table may be listed before the one it refers to.
        std::map<std::string, std::vector<std::string>> refersTo;
        for (const auto& row : rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
            const std::string table = row[0];
            for (const auto& col : rows("SELECT lower(name) FROM pragma_table_info('" + table + "')"))
                if (col[0] == "clientid")
                    big.insert(lower(table));
            // The result column is itself called table, an SQL keyword, and therefore needs the
            // double quotes.
            for (const auto& fk : rows("SELECT lower(\"table\") FROM pragma_foreign_key_list('" + table + "')"))
                refersTo[lower(table)].push_back(fk[0]);
        }
        // Repeats until a pass adds nothing, because the map is walked in name order and not in
        // order of reference. Say table a refers to b and b refers to app_client: the first pass
        // skips a and adds b, the second adds a, the third finds nothing and ends the loop.
        for (bool grown = true; grown;) {
            grown = false;
            for (const auto& [table, parents] : refersTo)
                for (const std::string& parent : parents)
                    if (!big.count(table) && big.count(parent) && parent != table) {
                        // Reached only for a table not yet in the set, so a pass that reports
                        // growth has really added a table. That is what makes the loop end: the
                        // number of tables bounds the number of passes.
                        big.insert(table);
                        grown = true;
                    }
        }
        return big;
    }

    static std::string lower(std::string s)
    {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold for bytes above 127.
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // The names under which `sql` reads each of `tables`: the table's own
    // and its alias (a plan names a table by its alias). An alias is the
    // word after the table's name, with or without AS, unless a keyword.
    static std::map<std::string, std::string> namesIn(const std::string& sql, const std::set<std::string>& tables)
    {
        // Words that can stand right after a table name without being its alias. In FROM
        // APP_Client WHERE the word where must not become a name for the table. The entries are
        // lower case because wordAt folds what it reads; a new entry has to follow that.
        static const std::set<std::string> keywords = {
            "where",  "join",    "on",     "left",  "inner",     "cross",  "order",  "group",
            "limit",  "set",     "values", "using", "natural",   "union",  "except", "intersect",
            "having", "indexed", "not",    "outer", "returning", "default"};
        auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        // Moves its argument to the end of the word and returns the word in lower case. At a
        // character that is no part of a word it moves nothing and returns an empty string, which
        // the caller takes for no alias.
        auto wordAt = [&](std::size_t& at) {
            const std::size_t from = at;
            while (at < sql.size() && isWord(sql[at]))
                ++at;
            return lower(sql.substr(from, at - from));
        };
        // Double quotes are passed over together with spaces, so that the closing quote of a
        // quoted table name does not hide the alias behind it. A comma or a parenthesis stops the
        // skipping, and so the word after it is not taken for an alias.
        auto skipBlanks = [&](std::size_t& at) {
            while (at < sql.size() && (sql[at] == ' ' || sql[at] == '"'))
                ++at;
        };
        // For SELECT c.id FROM APP_Client c JOIN kelInstalledPackages AS p ON, with both tables in
        // the set, the result holds app_client and c for the first table, and kelinstalledpackages
        // and p for the second. The word on is a keyword and adds nothing.
        std::map<std::string, std::string> names; // name or alias -> table
        for (std::size_t at = 0; at < sql.size();) {
            if (!isWord(sql[at])) {
                ++at;
                continue;
            }
            // Takes the longest run of word characters, so APP_ClientProp is read as one name and
            // is not mistaken for APP_Client followed by something else.
            const std::string table = wordAt(at);
            if (!tables.count(table))
                continue;
            names[table] = table;
            // Looks ahead on a copy of the position. The main loop goes on right after the table
            // name and reads the following word again, so a word examined as an alias is still
            // examined as a possible table name.
            std::size_t next = at;
            skipBlanks(next);
            std::string alias = wordAt(next);
            // A written AS is stepped over and the word behind it takes its place; without AS the
            // word already read is the candidate.
            if (alias == "as") {
                skipBlanks(next);
                alias = wordAt(next);
            }
            // The table's own name was entered before this and stays valid beside the alias. If a
            // statement uses one alias twice, in a subquery for instance, the later table replaces
            // the earlier one under that name.
            if (!alias.empty() && !keywords.count(alias))
                names[alias] = table;
        }
        return names;
    }

    // Full scans of per-client tables in the plan of each statement, as
    // "table: statement". A scan of a partial index reads only the rows its
    // condition keeps, those the statement asks for, and is no full scan;
    // nor is the scan of a statement whose text holds `listing` (one that
    // lists every client, and reads what it returns).
    std::vector<std::string> fullScans(const std::vector<NXDBTracedStatement>& traced, const std::string& listing = "")
    {
        // Read from the schema on each call instead of being written down as a list, so a table
        // added later with a client id column, or with a reference to such a table, is covered
        // without a change here.
        const std::set<std::string> big = perClientTables();
        // Partial indexes are recognised by the WHERE in their stored definition. SQLite's LIKE
        // ignores the case of ASCII letters, and the indexes it makes by itself for unique
        // constraints have no stored text, so they do not match.
        std::set<std::string> partial;
        for (const auto& row :
             rows("SELECT lower(name) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%WHERE%'"))
            partial.insert(row[0]);
        std::set<std::string> seen;
        std::vector<std::string> scans;
        // The plans are read through a raw SQLite handle, which is closed at the end of this
        // function. Keep later code from returning between the two.
        sqlite3* db = openRaw();
        for (const NXDBTracedStatement& run : traced) {
            // A text is planned once per call, however often it ran: the plan is asked for the
            // statement's text and not for the values of a single run. An exempt statement is
            // dropped here before any planning.
            if (!seen.insert(run.sql).second || (!listing.empty() && run.sql.find(listing) != std::string::npos))
                continue;
            // A statement that names none of the growing tables cannot scan one, so it is left out
            // before the cost of a plan.
            const auto names = namesIn(run.sql, big);
            if (names.empty())
                continue;
            sqlite3_stmt* stmt = nullptr;
            // EXPLAIN QUERY PLAN describes the statement without running it, so traced inserts,
            // updates and deletes have no second effect on the data. Parameters can stay unbound
            // for the same reason.
            const std::string explain = "EXPLAIN QUERY PLAN " + run.sql;
            // A statement that cannot be prepared is reported rather than passed over, since its
            // plan stays unknown. The statement pointer is then null: the loop below is not
            // entered, and sqlite3_finalize accepts null.
            EXPECT_EQ(sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db) << ": " << run.sql;
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
                // Column 3 of a plan row is its description; the columns before it are the row's
                // id, its parent's id and an unused one.
                const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
                // Plan lines that begin with SEARCH locate rows by an index or the rowid and read
                // a part of the table; only lines that begin with SCAN walk it from end to end.
                // The rfind with position 0 tests for a prefix.
                if (detail.rfind("SCAN ", 0) != 0)
                    continue;
                // The marker is 13 characters long, so the index name runs from 13 past its start
                // to the next space or the end of the line. In SCAN c USING INDEX ix_open the name
                // is ix_open. If that index is not partial, the scan still visits an entry for
                // each row of the table and goes on to be counted.
                if (const std::size_t using_ = detail.find(" USING INDEX ");
                    using_ != std::string::npos &&
                    partial.count(lower(detail.substr(using_ + 13, detail.find(' ', using_ + 13) - using_ - 13))))
                    continue;
                // The name follows the five characters of the prefix: SCAN c USING INDEX ix_all
                // gives c, and SCAN c gives c too, because without a further space the length is
                // large enough to take the rest of the text.
                const std::string name = lower(detail.substr(5, detail.find(' ', 5) - 5));
                // Scans of other things, such as a small table, a subquery or a constant row, have
                // no entry in the map and are let through. A hit is reported under the real table
                // name, as in app_client (SCAN c) followed by the statement, so the alias need not
                // be traced back by hand.
                if (auto it = names.find(name); it != names.end())
                    scans.push_back(it->second + " (" + detail + "): " + run.sql);
            }
            // Has to come before the close below: sqlite3_close refuses to close a connection that
            // still has unfinalized statements.
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return scans;
    }
};

// Covers three requests in detail, on one database and in the order listed: an install that
// creates its client, then two operations on the clients from the set-up, which they identify by
// name, host and GUID. No statement is exempt here, so even a statement that lists clients has to
// use an index.
TEST_F(MainRoadQueryPlanTest, MainRoadReadsPerClientTablesThroughIndexes)
{
    const std::string entryEnd = "</client></clientInfo>";
    const struct {
        const char* what;
        std::string xml;
    } requests[] = {
        {"install of a new client with the file-system package",
         "<NXInstallManager_ClientSetup operationType=\"0\" "
         "requestType=\"0\"><clientAuthentication/><clients><clientInfo><client>"
         "<clientEntity clientName=\"newfs\" hostName=\"newfs.example\"/><osInfo osType=\"Windows\" "
         "osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>" +
             entryEnd +
             "<components><packages packageId=\"1\"/></components></clients></NXInstallManager_ClientSetup>"},
        {"configuration of a recorded client",
         "<NXInstallManager_ClientSetup operationType=\"2\" "
         "requestType=\"0\"><clientAuthentication/><clients><clientInfo><client>"
         "<clientEntity clientName=\"rec1000\" hostName=\"rec1000.example\" GUID=\"GUID-1000\"/>" +
             entryEnd + "</clients></NXInstallManager_ClientSetup>"},
        {"package synchronisation of a recorded client",
         "<NXInstallManager_ClientSetup operationType=\"16\" "
         "requestType=\"1\"><clientAuthentication/><clients><clientInfo><client>"
         "<clientEntity clientName=\"rec1001\" hostName=\"rec1001.example\" GUID=\"GUID-1001\"/>" +
             entryEnd +
             "<components><packages packageId=\"1\"/></components></clients></NXInstallManager_ClientSetup>"},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.what);
        NXDBStartStatementTrace();
        EXPECT_EQ(run(r.xml), 0) << m_response;
        const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
        // A request turned away early would run just a few statements and leave little to check.
        // Asking for more than five makes sure the request got as far as its database work.
        EXPECT_GT(traced.size(), 5u) << "the trace recorded the request's statements";
        for (const std::string& scan : fullScans(traced))
            ADD_FAILURE() << "full scan of " << scan;
    }
}

// Every operation of the dispatch table, run by a local peer on a client that
// an install has just recorded in full (or on the recorded clients of the
// set-up), one after another so that the uninstalls come last. Each is given
// what its main path needs (an auto-registration row, the instance of a
// job's status, a stored response), so that every read of it is traced.
TEST_F(MainRoadQueryPlanTest, EveryOperationReadsPerClientTablesThroughIndexes)
{
    // Builds the request around four variable parts: attributes go on the root element, entity
    // inside client, info after client but still in clientInfo, and components after clientInfo.
    // The operating-system block is the same for all operations. A fragment put in the wrong
    // argument lands at another level of the document.
    const auto request = [](int operation, const std::string& entity, const std::string& components,
                            const std::string& attributes = "requestType=\"0\"", const std::string& info = "") {
        return "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" " + attributes +
               "><clientAuthentication/><clients><clientInfo><client>" + entity +
               "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>"
               "</client>" +
               info + "</clientInfo>" + components + "</clients></NXInstallManager_ClientSetup>";
    };
    // This client does not exist until the first operation of the table installs it; the later
    // operations that use this text work on the rows left by that install. The GUID is left out
    // here, unlike in the text for rec1000 below.
    const std::string newfs = "<clientEntity clientName=\"opsfs\" hostName=\"opsfs.example\"/>";
    const std::string rec = "<clientEntity clientName=\"rec1000\" hostName=\"rec1000.example\" GUID=\"GUID-1000\"/>";
    const std::string fs = "<components><packages packageId=\"1\"/></components>";
    // Job 10 is the one that the job-status operation names in its jobId attribute; that operation
    // links the new client to it just before it runs.
    exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (10, 2, 1, 1, 0)");
    // The new client's auto-registration row, to the domain of id 5.
    exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (5, 'hub5');"
         "INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo, firewallConnectionType) VALUES "
         "(5, 'hub5.example', '', 0);"
         "INSERT INTO APP_RegisterClient (name, targetOBId, userName, flag, created, lastAccessed) VALUES "
         "('opsfs', 5, 'ruleuser', 0, 1, 1)");
    // A response stored for the new client's earlier request.
    int stored = 0;
    {
        // The save returns the new row's id in stored, and the response is attached to that id.
        // The request for a stored response further down puts the same number into its
        // xmlRequestId attribute, so this block has to run before the table is built.
        NxKelXMLRequest store(nullptr);
        ASSERT_EQ(store.SaveRequestInDB(0, "<NXInstallManager_ClientSetup/>", stored, CNMessageOrigin::LocalPeer), 0);
        ASSERT_EQ(store.SaveResponseInDB(stored, "<NXInstallManager_ClientSetup operationType=\"0\"/>"), 0);
    }
    const struct {
        // Labels the failures and picks out the install below; it is not what is sent. The number
        // in the request is the first argument of the request lambda, so the two have to agree in
        // each row, as INSTALL_CLIENT does with 0.
        int operation;
        std::string xml;
        // Left out in most rows. The job-status row spells it as an empty pair of braces because
        // it needs the member after it.
        std::string listing = {}; // a statement that lists every client
        // Executed before the trace is started. It sits in the row and not in the set-up of the
        // test because it can depend on earlier operations: the job-status row selects opsfs from
        // the client table, where the install has to have put it first.
        std::string before = {};  // run before the operation
    } operations[] = {
        {NXInstallManager::INSTALL_CLIENT, request(0, newfs, fs)},
        {NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
         request(1, newfs + "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo>", fs,
                 "requestType=\"0\"", "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\"/>")},
        {NXInstallManager::GET_CLIENT_CONFIG, request(2, newfs, "")},
        {NXInstallManager::GET_DEFAULT_XML, request(3, newfs, fs)},
        {NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, request(5, newfs, fs)},
        {NXInstallManager::MODIFY_CLIENT, request(11, newfs, fs)},
        {NXInstallManager::MODIFY_CLIENT_OS, request(14, newfs, fs)},
        {NXInstallManager::GET_CLIENT_LIST, request(15, newfs, ""), "FROM APP_Client c WHERE c.deleted = 0 AND"},
        {NXInstallManager::SYNC_PACKAGE_INFO, request(16, rec, fs, "requestType=\"1\"")},
        {NXInstallManager::SYNC_OS_INFO, request(21, rec, fs)},
        {NXInstallManager::GET_AUTO_REGISTER_CLIENT_INFO, request(22, newfs, "")},
        {NXInstallManager::SEND_JOB_STATUS,
         request(31, newfs, "<error errorCode=\"1140850802\" errorString=\"step 3\"/>",
                 "requestType=\"0\" jobId=\"10\" instanceName=\"Instance001\""),
         {},
         "INSERT INTO JM_JobClient (jobId, clientId, clientName) SELECT 10, id, name FROM APP_Client "
         "WHERE name = 'opsfs'"},
        {NXInstallManager::UPDATE_CLIENT_AUTO_REG_STATUS, request(32, newfs, "")},
        {NXInstallManager::UPDATE_SP_VERSION, request(33, newfs, fs)},
        {NXInstallManager::VERIFY_VM_CLIENT_INFO, request(34, newfs, "")},
        {NXInstallManager::GET_CLIENT_XML_RESPONSE,
         request(37, newfs, "", "requestType=\"0\" xmlRequestId=\"" + std::to_string(stored) + "\"")},
        {NXInstallManager::UPDATE_THIRD_PARTY_PATCHES, request(38, newfs, "")},
        {NXInstallManager::BULK_INSTALL_CLIENTS,
         request(20, "<clientEntity clientName=\"bulkfs\" hostName=\"bulkfs.example\"/>", fs)},
        {NXInstallManager::DEACTIVATE_CLIENT, request(19, rec, "")},
        {NXInstallManager::DECONFIGURE_PACKAGES, request(8, newfs, fs)},
        {NXInstallManager::DECONFIGURE_MEDIA_AGENT, request(9, newfs, "")},
        {NXInstallManager::UNINSTALL_PACKAGES, request(6, newfs, fs)},
        {NXInstallManager::DECONFIGURE_CLIENT, request(10, newfs, "")},
        {NXInstallManager::UNINSTALL_CLIENT, request(7, newfs, "")},
    };
    // The database is not reset between the rows, so their order is part of the test. Inserting an
    // operation that removes opsfs ahead of others would leave those without their client.
    for (const auto& op : operations) {
        SCOPED_TRACE("operation " + std::to_string(op.operation));
        if (!op.before.empty())
            exec(op.before);
        NXDBStartStatementTrace();
        const long long code = run(op.xml);
        const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
        // Without the installed client the other operations have nothing to work on, so a failed
        // install ends the test at once instead of producing a failure for each later row. For the
        // others an EXPECT is enough, and the loop goes on.
        if (op.operation == NXInstallManager::INSTALL_CLIENT) {
            ASSERT_EQ(code, 0) << m_response;
        }
        EXPECT_EQ(code, 0) << m_response;
        EXPECT_FALSE(traced.empty()) << "the operation read the database; code " << code;
        for (const std::string& scan : fullScans(traced, op.listing))
            ADD_FAILURE() << "full scan of " << scan;
    }
}

// The host's entries besides the request pipeline: every server query, the
// install permission, the generic request, the saved requests at start-up
// and the three work items (whose pushes go to a closed loopback port).
TEST_F(MainRoadQueryPlanTest, EveryHostEntryReadsPerClientTablesThroughIndexes)
{
    // The set-up gives these clients example host names and port 8400. Pointing them at port 1 on
    // loopback keeps the pushes of the work items on this machine and lets them fail, which does
    // not matter here as only the statements are judged.
    exec("UPDATE APP_Client SET net_hostname = '127.0.0.1', nxdPort = 1 WHERE id IN (1000, 1001)");
    exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (10, 2, 1, 1, 0);"
         "INSERT INTO JM_JobClient (jobId, clientId, clientName) VALUES (10, 1000, 'rec1000')");
    // Receives the id of the saved request. It is packed into the parameter of the queued response
    // below, which finds its request through it.
    int record = 0;
    ASSERT_EQ(NxKelXMLRequest(nullptr).WQSaveRequest(
                  1000,
                  "<NXInstallManager_ClientSetup operationType=\"36\"><clients clientOperationType=\"0\">"
                  "<clientInfo><client><clientEntity clientId=\"1000\" clientName=\"rec1000\"/></client>"
                  "</clientInfo></clients></NXInstallManager_ClientSetup>",
                  record),
              0);
    // The items differ in token and parameter only; id 1 and client 1000 are the same for all.
    // They are built by hand and passed straight to their handlers, so nothing is taken from the
    // queue in this test.
    auto item = [](int token, const std::string& param) {
        NXWorkQueueItem made;
        made.id = 1;
        made.token = token;
        made.clientId = 1000;
        made.param = param;
        return made;
    };
    App::ProcessInstallAsyncMessageWorkQueueParam responseParam;
    responseParam.setint64(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId, record);
    std::string responseItem;
    responseParam.serialize(responseItem);

    // Returns the call instead of making it, so that the query runs later, inside the trace. The
    // inner lambda copies type and renames, because the parameters of this function are gone by
    // the time it is called.
    auto serverQuery = [](int type, bool renames = false) {
        return [type, renames] {
            KelServerQueryRequest request;
            request.setOrigin(CNMessageOrigin::LocalPeer);
            request.setint64(KelServerQueryRequest::queryType, type);
            auto* client = request.getObjectAccessor<ClientEntity>(KelServerQueryRequest::client, true);
            client->setstring(ClientEntity::clientName, "rec1000");
            // The rename variant asks for another host name and sets the flag further down; the
            // others give the address already recorded. One request shape, with client, release
            // and application type filled in, serves all query types.
            client->setstring(ClientEntity::hostName, renames ? "renamed.example" : "127.0.0.1");
            request.setstring(KelServerQueryRequest::clientName, "rec1000");
            request.setint64(KelServerQueryRequest::releaseId, 16);
            request.setint64(KelServerQueryRequest::appType, 33);
            if (renames)
                request.setint64(KelServerQueryRequest::setHostName, 1);
            CNMessageBase* response = nullptr;
            // The result is not examined, since this test is about the reads and not the answers.
            // The response starts as null, so the delete is harmless if the query sets none.
            ProcessServerQueryRequestOnHN(&request, &response);
            delete response;
        };
    };
    // The entries share one database and run from top to bottom. The rename query stands after the
    // other server queries, which identify rec1000 with its recorded address.
    const struct {
        const char* what;
        std::function<void()> call;
    } entries[] = {
        {"operating-system query", serverQuery(NXInstallManager::QUERY_GET_OS_INFO)},
        {"client job-status query", serverQuery(NXInstallManager::QUERY_GET_CLIENT_JOB_STATUS)},
        {"fresh-install query", serverQuery(NXInstallManager::QUERY_IS_CLIENT_FRESHLY_INSTALLED)},
        {"version query", serverQuery(NXInstallManager::QUERY_GET_HN_VERSION)},
        {"database-mode query", serverQuery(NXInstallManager::QUERY_GET_HN_CUSTOMER_DB_MODE)},
        {"install-location query", serverQuery(NXInstallManager::QUERY_GET_HN_INSTALL_LOCATION)},
        {"client-names query", serverQuery(NXInstallManager::QUERY_GET_CLIENT_NAMES)},
        {"job-running query", serverQuery(NXInstallManager::QUERY_IS_JOB_RUNNING_FOR_CLIENT)},
        {"rename query", serverQuery(NXInstallManager::QUERY_RENAME_CLIENT, true)},
        {"install permission",
         [] {
             bool allowed = false;
             CanUserInstallClient("rec1001", "rec1001.example", 10, nullptr, allowed, nullptr);
         }},
        {"generic request",
         [] {
             ClientEntity known;
             known.setint64(ClientEntity::clientId, 1001);
             NXInstallManager::ClientSetup request;
             CreateGenericClientSetupObject(&known, &request);
         }},
        {"saved requests at start-up",
         [] {
             // The wait belongs inside the call: the trace is stopped as soon as the call returns,
             // and statements of requests still being resumed then would escape the check.
             ResumeSavedInstallRequests();
             WaitSavedInstallRequests(10000);
         }},
        {"queued response",
         [&] {
             std::string reason;
             DeliverQueuedInstallResponse(item(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, responseItem), reason);
         }},
        {"client-upgraded item",
         [&] {
             std::string reason;
             ProcessClientUpgradedWorkItem(item(WQ_TOKEN_CLIENT_UPGRADED, ""), reason);
         }},
        {"network item",
         [&] {
             std::string reason;
             ProcessClientNetworkWorkItem(item(WORK_TOKEN_NETWORK, ""), reason);
         }},
    };
    // The same sequence as in expectIndexedReads, but without its demand for at least one
    // statement: an entry that reads nothing from the database passes here.
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.what);
        NXDBStartStatementTrace();
        entry.call();
        const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
        for (const std::string& scan : fullScans(traced))
            ADD_FAILURE() << "full scan of " << scan;
    }
}

// The entries that talk to clients or answer for them, with the recorded
// clients played by a test peer on loopback that does what it is asked and
// reports the file-system package.
TEST_F(MainRoadQueryPlanTest, EveryClientFacingEntryReadsPerClientTablesThroughIndexes)
{
    m_secrets.push_back("db-access-secret");
    loadConfiguration("sUploadDirectory=" + m_dir + "/upload\n", "sClientName=hubnode\n",
                      clientSessions(5) +
                          "[Database]\nsInstance=server/Instance001\npAccess=" + stored("db-access-secret") + "\n");
    // Forty equal answers are handed to the one peer that stands for both recorded clients. The
    // entries below share this supply, so the number has to stay above what they use together.
    std::vector<Reply> script;
    for (int i = 0; i < 40; ++i)
        script.push_back(reportingFileSystem());
    NXTestClientPeer peer(std::move(script));
    // The port is known only once the peer exists, which is why the recorded clients are pointed
    // at it afterwards and not in the set-up.
    exec("UPDATE APP_Client SET net_hostname = '127.0.0.1', nxdPort = " + std::to_string(peer.port()) +
         " WHERE id IN (1000, 1001)");
    // The user on whose behalf the pre-imaged clients are configured and the client is moved.
    const int admin = createUser("plans-admin", "plans-admin-pw");
    // Registry settings waiting for client 1000, and their work item.
    exec("INSERT INTO APP_RegistrySetting (clientId, keyPath, valueName, valueType, value) VALUES "
         "(1000, 'Software\\Product\\Agent', 'nTrace', 'REG_DWORD', '3')");
    // Turns the setting inserted above into a work item; the item is then taken from the queue
    // here, before any trace, and kept in registryItem. The entry below delivers it, so the trace
    // covers the delivery and not the queueing.
    ASSERT_EQ(NxRegistryManagerSvr(nullptr).handleRegistrySettingsForClient(1000, true), 0);
    NXWorkQueueItem registryItem;
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(WQ_TOKEN_REGISTRY_SETTINGS, registryItem), 0);
    // A stored request of client 1000, whose response is pushed to it.
    int saved = 0;
    // The id goes into saved. The entry that pushes the response refers to the row by it and
    // afterwards expects the row to be gone.
    ASSERT_EQ(NxKelXMLRequest(nullptr).SaveRequestInDB(0, "<NXInstallManager_ClientSetup/>", saved,
                                                       CNMessageOrigin::Internal),
              0);
    // The service of this Hubnode on loopback, which client 1000 uploads a
    // file to with its credential.
    const std::string clientPassword = stored("upload-client-pw");
    // The same string is written to the client's row and into the credential below. Calling
    // stored() a second time for the credential could not be relied on to give an equal text.
    exec("UPDATE APP_Client SET client_password = '" + clientPassword + "' WHERE id = 1000");
    // Every accepted session goes to the product's message handler, so the upload entry meets the
    // real receiving side. The listener must stay up until the entries have run; it is stopped at
    // the end of the test.
    std::unique_ptr<CNxNetworkListener> service = nettest::startListener(
        nettest::settingsIn(m_dir), [](CNxNetwork* session) { NXInstallManagerMessageHandler(session, nullptr); });
    // The stream is a temporary and is destroyed at the end of the statement, which flushes and
    // closes the file before the upload reads it.
    std::ofstream(m_dir + "/report.txt") << "uploaded report";
    NXInstallManager::KelFileUploadRequest credential;
    credential.getObjectAccessor<ClientEntity>(NXInstallManager::KelFileUploadRequest::client, true)
        ->setstring(ClientEntity::clientName, "rec1000");
    bstring secret;
    secret = clientPassword;
    credential.setpstringobject(NXInstallManager::KelFileUploadRequest::clientPassword, secret);
    std::string presented;
    // The serialized credential is what the upload passes as the last argument of SendFile. It
    // names the client and carries its password in the stored form.
    ASSERT_EQ(credential.serialize(presented), CN_CODEC_OK);
    // The domain that client 1001 moves to.
    exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (5, 'hub5');"
         "INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo, firewallConnectionType) VALUES "
         "(5, 'hub5.example', '', 0)");
    // The configuration a pre-imaged machine holds, as its file or its
    // answer gives it.
    const auto preImage = [](const std::string& name, const std::string& host, unsigned nxdPort) {
        // One text serves two ways in: written to a file for the client configured from its
        // identity, and sent by a peer as the answer of a machine being docked. Name, host and
        // port vary; the port has to be the one at which the machine can be reached, as the
        // docking entry shows.
        return "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\"><hubnodeInfo><hubnodeClient "
               "clientName=\"their-hub\" hostName=\"@@HUBNODE@@\"/></hubnodeInfo><clients><clientInfo><client "
               "nxdPort=\"" +
               std::to_string(nxdPort) +
               "\" evmgrcPort=\"8402\" installDirectory=\"/opt/nx\"><clientEntity "
               "clientName=\"" +
               name + "\" hostName=\"" + host +
               "\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
               "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
               "<jobResultsDir path=\"/opt/nx/JobResults\"/><versionInfo buildString=\"BUILD80\"><release "
               "releaseString=\"11\"/></versionInfo></client>"
               "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo>"
               "<components><packages packageId=\"1\"/></components></clients><error errorCode=\"0\"/>"
               "</NXInstallManager_ClientSetup>";
    };
    const unsigned port = peer.port();
    // Runs either of the two entries that share this signature on a fresh request for rec1000 at
    // the peer's port, and deletes the response. The port is copied into the lambda, while the
    // peer itself has to outlive the calls.
    auto sent = [port](int (*entry)(void*, CNMessageBase**)) {
        ClientSetup request = toClient(NXInstallManager::GET_CLIENT_CONFIG, "rec1000", 1000, port);
        CNMessageBase* response = nullptr;
        EXPECT_EQ(entry(&request, &response), 0);
        delete response;
    };
    const std::vector<HostEntry> entries = {
        {"file upload by a client",
         [&] {
             NXNetLimits limits;
             limits.timeout = std::chrono::seconds(5);
             std::string error, storedName;
             std::unique_ptr<CNxNetwork> session =
                 CNxNetwork::ConnectTcp("127.0.0.1", service->GetTcpPort(), limits, error);
             // An ASSERT inside an entry leaves only the lambda, not the test: the remaining
             // entries still run. Here it keeps the upload from using a null session.
             ASSERT_TRUE(session) << error;
             EXPECT_EQ(session->SendFile(m_dir + "/report.txt", "report.txt", storedName, error, presented), NXNET_OK)
                 << error;
         }},
        {"discovery", [&] { sent(RetrieveRemoteClientConfigForDiscovery); }},
        {"foreign-domain check", [&] { sent(CheckClientPartOfForeignOrbis); }},
        {"package synchronisation with clients",
         [&] {
             ClientSetup request = toClient(NXInstallManager::GET_CLIENT_CONFIG, "rec1000", 1000, port);
             CNMessageBase* response = nullptr;
             EXPECT_EQ(SynchPackagesWithRemoteClients(&request, &response), 0);
             delete response;
         }},
        {"settings update of a client",
         [] {
             // Held in arrays because a string literal does not convert to a pointer to writable
             // characters.
             char hubnode[] = "hub-new", hubHost[] = "hub-new.example";
             EXPECT_EQ(RemoteClientUpdate(1000, hubnode, hubHost, nullptr, nullptr, nullptr, "/jobs", nullptr, 0, 0,
                                          false, nullptr, nullptr, nullptr, nullptr, nullptr),
                       0);
         }},
        {"registry settings item",
         [&] {
             std::string reason;
             EXPECT_TRUE(DeliverRegistrySettingsWorkItem(registryItem, reason)) << reason;
         }},
        {"stored response pushed",
         [&] {
             // The struct is allocated for the handler and not deleted by this test, so an object
             // on the stack must not take its place.
             HandleSendClientResponse(new structClientResponse{
                 saved, "<NXInstallManager_ClientSetup operationType=\"0\"><clients><clientInfo><client><clientEntity "
                        "clientId=\"1000\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>"});
             // The stored request disappears once its response has been delivered, so a count of 0
             // shows that the push ran to its end and not just up to its first reads.
             EXPECT_EQ(scalar("SELECT count(*) FROM kelXMLRequest WHERE id = " + std::to_string(saved)), 0);
         }},
        {"request conversion",
         [] {
             ClientSetup request;
             request.setOrigin(CNMessageOrigin::RemotePeer);
             ASSERT_EQ(request.unserialize("<NXInstallManager_ClientSetup operationType=\"2\"><clients><clientInfo>"
                                           "<client><clientEntity clientName=\"rec1000\" clientId=\"1000\"/></client>"
                                           "</clientInfo></clients></NXInstallManager_ClientSetup>"),
                       CN_CODEC_OK);
             // The entry takes the address of the pointer and could therefore change it. The
             // request stays owned by the stack of this lambda and is not deleted through the
             // pointer.
             void* pointer = &request;
             EXPECT_EQ(MassageClientSetupRequest(&pointer), 0);
         }},
        {"Hubnode's auto-registration row", [] { EXPECT_TRUE(UpdateAutoRegisterHNInfo()); }},
        {"pre-imaged client from its identity",
         [&] {
             std::string path = m_dir + "/preimage.xml";
             // Closed at the end of the statement like the report above, so the configuration is
             // complete on disk when the entry opens it by its path.
             std::ofstream(path) << preImage("preimaged", "preimaged.example", 8400);
             ClientEntity client;
             client.setstring(ClientEntity::clientName, "preimaged");
             client.setstring(ClientEntity::hostName, "preimaged.example");
             NxEntities::UserEntity user;
             user.setint64(NxEntities::UserEntity::userId, admin);
             EXPECT_EQ(ConfigurePreImagedClient(client, 8400, false, false, path, user), 0) << logs();
         }},
        {"pre-imaged machine docked",
         [&] {
             // The machine answers the request for its configuration with its
             // pre-image, and takes the dock.
             const std::string host = peertest::privateLoopbackAddress();
             // Filled only after the machine has been started, because the configuration has to
             // contain the machine's own port. The answer holds a reference and reads the text
             // when it is asked, by which time it is set. The declaration stands before the
             // machine so that the text also outlives it.
             std::string xml;
             NXTestClientPeer machine({Reply::answer([&xml](const ClientSetup&) {
                                           auto configuration = std::make_unique<ClientSetup>();
                                           EXPECT_EQ(configuration->unserialize(xml), CN_CODEC_OK);
                                           return configuration;
                                       }),
                                       peertest::echoEntry()},
                                      nullptr, host);
             xml = preImage("docked", "machine.local", machine.port());
             // Only the address is given here, no client name. The name docked is in the
             // configuration that the machine sends, along with a host name, machine.local, that
             // differs from the address used to reach it.
             ClientEntity client;
             client.setstring(ClientEntity::hostName, host);
             NxEntities::UserEntity user;
             user.setint64(NxEntities::UserEntity::userId, admin);
             std::string noPath;
             EXPECT_EQ(ConfigurePreImagedClient(client, static_cast<int>(machine.port()), false, true, noPath, user), 0)
                 << logs();
         }},
        {"move of a client to another domain",
         [&] {
             // Domain 5 is the row inserted before the entries, and the client is 1001, so the
             // entries that work with client 1000 are not affected by the move.
             CZuString text;
             EXPECT_EQ(RegisterClientToNewOB(static_cast<unsigned long>(admin), 0, 1001, 5, nullptr, &text), 0)
                 << text.c_str();
         }},
    };
    expectIndexedReads(entries);
    // Comes after all entries have run, since the file upload connects to this service.
    service->Stop();
}

// The upgrade and maintenance entries, in-process through the pipeline of
// this Hubnode, on clients that installs recorded in full.
TEST_F(MainRoadQueryPlanTest, EveryUpgradeEntryReadsPerClientTablesThroughIndexes)
{
    const int admin = createUser("plans-admin", "plans-admin-pw");
    // Two clients below release 16, the target release of the upgrade of de-configured clients:
    // this one at 15 for the check, the reconfiguration and the single upgrade, and the next at 14
    // for the group upgrade.
    const long long older = install("older", 15);
    const long long deconfigured = install("deconfigured", 14);
    // The flag is added with a bitwise OR, so the other status bits that the install set on the
    // agents survive. It applies to all agents of this client.
    exec("UPDATE APP_STXName SET status = status | " + std::to_string(NX_AGENT_STATUS_DELETED) +
         " WHERE clientId = " + std::to_string(deconfigured));
    // Client 2 is put at release 16 with 14 recorded as its previous release, so that it looks
    // like a machine whose own upgrade has already taken place.
    exec("UPDATE APP_Client SET releaseId = 16 WHERE id = 2");
    ASSERT_EQ(ClientProperties(2).setPreviousReleaseId(14, nullptr), 0);
    // A virtual-server agent of older content on client 1001: one backup
    // set whose default subclient holds one machine.
    exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (106, 'Virtual Server');"
         "INSERT INTO APP_STXName (clientId, appTypeId, status) VALUES (1001, 106, 0);"
         "INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault, instanceType) VALUES "
         "(60, 1001, 106, 'instance60', 1, 5);"
         "INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault, vmAutoDiscover, vmAddUnassigned) VALUES "
         "(61, 60, 'set61', 1, 0, 0);"
         "INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, deleted, lastBackupTime) VALUES "
         "(62, 61, 'default', 1, 0, 0)");
    // Completes the chain that the entries follow: client 1001, instance 60, backup set 61,
    // subclient 62, and here the property with its one machine. The value is made by the product's
    // own formatter and passed as a parameter, so the test does not have to spell out the format
    // or escape it.
    ASSERT_EQ(NXDBQuery(nullptr,
                        "INSERT INTO APP_SubclientProp (subclientId, propType, attrName, attrVal) VALUES (62, ?, "
                        "'{A}', ?)",
                        {NX_SUBCLIENT_PROP_TYPE_VIRTUAL_MACHINE,
                         VirtualServerProperty::format("alpha", "{A}", "esx01", false, true)},
                        nullptr),
              NXDB_OK);
    // Writable arrays for the same reason as in the settings update. The path comes back in the
    // last entry, which compares it with the text written there; change both together.
    char path[] = "/var/nx/IndexCache", account[] = "DOMAIN\\indexer", none[] = "";
    ASSERT_EQ(NXMMDBHost().setMediaAgentIndexCacheLocation(2, path, account, none, nullptr), 0);

    // The entries share their data. The upgrade check, the reconfiguration and the upgrade all
    // take the client older, in that order, and the content test reads backup set 61 before the
    // conversion works on the client that owns it.
    const std::vector<HostEntry> entries = {
        {"upgrade check",
         [&] {
             std::string text;
             EXPECT_TRUE(CanClientBeUpgraded(static_cast<unsigned long>(older), 0, text, nullptr)) << text;
         }},
        {"reconfiguration",
         [&] {
             std::string text;
             EXPECT_EQ(ReconfigureClient(static_cast<unsigned long>(admin), 0, "older", 0, 1, nullptr, text), 0)
                 << text;
         }},
        {"upgrade of a client",
         [&] {
             EXPECT_EQ(UpgradeClient(static_cast<unsigned long>(admin), 0, nullptr, static_cast<int>(older), nullptr),
                       0);
         }},
        {"upgrade of the de-configured clients",
         [] { EXPECT_EQ(UpgradeAllDeconfiguredClients("Instance001", 16), 0); }},
        // Every client's package rows are compared with its release: the
        // rows to mark are found by reading them all.
        {"baselines", [] { EXPECT_TRUE(UpdateBaseline()); }, "SELECT DISTINCT ClientId FROM kelInstalledPackages"},
        {"update alerts", [] { CheckForUpdatesAlerts(); }},
        {"Hubnode's virtual-server agent", [] { EXPECT_TRUE(UpgradeVirtualServerAgentOnHN()); }},
        {"virtual-server content test",
         [] {
             NXVSADocumentMap contents, filters;
             NXVSAOldContentMap old;
             EXPECT_EQ(NXVirtualServerAgent_UpgradeTest(61, &contents, &filters, &old), 1);
         }},
        {"virtual-server content conversion", [] { EXPECT_EQ(NXVirtualServerAgent_UpgradeContent(1001), 1); }},
        {"virtual-server content check", [] { EXPECT_EQ(NXVirtualServerAgent_UpgradeCheck(1001), 1); }},
        // The list of the domain's certificate authorities reads every row
        // of their table, which refers to the certificate records (and so
        // counts as a client's table here) but holds the authorities alone;
        // their certificate records are read by id.
        {"domain certificates",
         [] {
             // The transaction belongs to this entry, which starts it and commits it; the
             // certificate call only takes part in it. The write hint is given before the start.
             // The commit is inside the call, so its statements are traced too.
             DBtran tran;
             tran.setHint(DB_HINT_WRITE);
             ASSERT_EQ(tran.startTran(), 0);
             std::string why;
             EXPECT_TRUE(CreateCACertificate(0, why, &tran)) << why;
             EXPECT_EQ(tran.commitTran(), 0);
         },
         "FROM APP_CACertificate a CROSS JOIN APP_Certificate c"},
        {"index cache",
         [] {
             // Reads back what setMediaAgentIndexCacheLocation stored for client 2 ahead of the
             // entries, so the comparison shows that the row was found and not just that the query
             // ran.
             std::string location, user, password;
             EXPECT_EQ(GetHNIndexCache(location, user, password), 0);
             EXPECT_EQ(location, "/var/nx/IndexCache");
         }},
    };
    expectIndexedReads(entries);
}

// The clustered Hubnode's entries, in the order of a cluster's life: made
// clustered, its nodes installed, moved to new nodes, the old nodes' agents
// de-configured, upgraded, made stand-alone again; and the console's
// cluster-group request, with the group's nodes played by test peers.
TEST_F(MainRoadQueryPlanTest, EveryClusterEntryReadsPerClientTablesThroughIndexes)
{
    loadConfiguration("", "sClientName=hubnode\n", clientSessions(5));
    exec("UPDATE APP_Client SET kelOperatingSystemId = 1 WHERE id = 2");
    for (int package : {20, 2, 801})
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (2, " + std::to_string(package) + ")");
    // Copied into the console request below as the user who asks for the change.
    const int admin = createUser("plans-admin", "plans-admin-pw");
    // A cluster group of two nodes, each a peer at a loopback address of
    // its own, recorded with the file-system package.
    const std::string address1 = peertest::privateLoopbackAddress(), address2 = peertest::privateLoopbackAddress();
    // A peer of its own for each node lets the two be told apart by address, as the recorded rows
    // do. Each has a single scripted reply, and both must live until the last entry, which is the
    // one that contacts them.
    NXTestClientPeer node1({peertest::echoEntry()}, nullptr, address1);
    NXTestClientPeer node2({peertest::echoEntry()}, nullptr, address2);
    exec("INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, releaseId, GUID, displayName) "
         "VALUES (200, 'grp', 1, 'grp.example', 16, 'GUID-200', 'grp')");
    // Writes the rows of both nodes from one pattern. Id 101 becomes node101 with GUID-101, the
    // first address and the first peer's port, and gets package 1 and the two client properties.
    for (const auto& [id, address, port] :
         {std::tuple{101, address1, node1.port()}, std::tuple{102, address2, node2.port()}})
        exec("INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, releaseId, nxdPort, evmgrcPort, "
             "GUID, displayName) VALUES (" +
             std::to_string(id) + ", 'node" + std::to_string(id) + "', 1, '" + address + "', 16, " +
             std::to_string(port) + ", 8402, 'GUID-" + std::to_string(id) + "', 'node" + std::to_string(id) +
             "');"
             "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" +
             std::to_string(id) +
             ", 1, 'Install');"
             "INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (" +
             std::to_string(id) + ", 'Instance Name', 'Instance001'), (" + std::to_string(id) +
             ", 'KEL OS Info', "
             "'Windows:-Windows Server:-2019:-x64')");
    // Builds the message and returns its XML, since the entry takes its request as text. The group
    // is client 200, its nodes are 101 and 102, and the component to configure is package 1, which
    // the rows above record on both nodes.
    auto consoleRequest = [admin] {
        App::SetClientPropertiesRequest request;
        request.setXmlWriteFlag(true);
        request.getObjectAccessor(App::SetClientPropertiesRequest::requester, true)
            ->getObjectAccessor(NxEntities::RequesterEntity::user, true)
            ->setint64(NxEntities::UserEntity::userId, admin);
        auto* info = request.getObjectAccessor<App::ClientInfo>(App::SetClientPropertiesRequest::clientInfo, true);
        auto* entity =
            info->getObjectAccessor(App::ClientInfo::client, true)->getObjectAccessor(App::Client::clientEntity, true);
        entity->setstring(ClientEntity::clientName, "grp");
        entity->setint64(ClientEntity::clientId, 200);
        auto* cluster = info->getObjectAccessor(App::ClientInfo::clusterGroupInfo, true);
        // The list is created by the first round and found again by the second, so the two nodes
        // end up in one list.
        for (int id : {101, 102})
            cluster->getlistobject(App::ClusterGroupInfo::nodes, true)->append().setint64(ClientEntity::clientId, id);
        CNMessageBase& component = cluster->getlistobject(App::ClusterGroupInfo::components, true)->append();
        component.setint64(NxEntities::ComponentEntity::packageId, 1);
        component.setstring(NxEntities::ComponentEntity::packageName, "package 1");
        std::string xml;
        request.serialize(xml);
        return xml;
    };

    // Each migration step works on the state left by the one before, so the entries cannot be
    // reordered or run alone. The cluster begins with the nodes alpha and beta, goes on with beta
    // and gamma, and is taken down at the end; the cluster-group request uses clients of its own.
    const std::vector<HostEntry> entries = {
        {"stand-alone Hubnode made clustered",
         [] { EXPECT_EQ(MigrateStandAloneToClusterHN_2("Instance001", "hubnode", "alpha,beta"), 0); }},
        {"cluster moved to new nodes",
         [this] {
             // The nodes' own installs have run, with the file-system
             // package: their pre-declared clients are live.
             exec("UPDATE APP_Client SET deleted = 0 WHERE name LIKE '%\\_Node' ESCAPE '\\';"
                  "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) SELECT id, 1 FROM APP_Client "
                  "WHERE name LIKE '%\\_Node' ESCAPE '\\'");
             // The new set overlaps the old one: beta stays, alpha leaves and gamma joins, so one
             // call covers a node kept, a node dropped and a node added. The names carry the
             // suffix under which the nodes are recorded as clients.
             std::vector<std::string> nodes = {"beta_Node", "gamma_Node"};
             EXPECT_EQ(MigrateClusterToNewCluster("Instance001", "hubnode", nodes), 0);
         }},
        {"old nodes' agents de-configured",
         [this] {
             // Checks the result of the move before going on: alpha, the node that was left out,
             // must have been renamed. If it was not, the de-configuration would have no old node
             // to work on.
             EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name = 'alpha_Node_Decommissioned'"), 1);
             EXPECT_EQ(DeconfigAgentsOnPhysicalClient(), 0);
         }},
        {"clustered Hubnode upgraded", [] { EXPECT_EQ(UpgradeClusterHN("Instance001"), 0); }},
        {"nodes removed",
         [this] {
             // Makes gamma live again first, as its own install would, so that the removal meets a
             // node that is in use.
             exec("UPDATE APP_Client SET deleted = 0 WHERE name = 'gamma_Node'");
             EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), 0) << logs();
         }},
        {"cluster group configured",
         [&] {
             std::string request = consoleRequest(), response;
             EXPECT_EQ(ConfigureOrDeConfigureClusterGroupOnClient(request, response), 0) << response;
         }},
    };
    expectIndexedReads(entries);
}

// Tests the trace that the other tests rest on. If it dropped a repeated run or kept recording
// after its stop, their findings would concern the wrong statements.
TEST_F(MainRoadQueryPlanTest, TraceKeepsStatementsWithTheirValuesAndSteps)
{
    // Two runs of one statement and a statement of several rows.
    NXDBStartStatementTrace();
    {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        NX_TestItem item(&tran);
        // Both rows go through the same item object, so the same kind of insert runs twice with
        // different values; the trace has to keep both runs and not one per text.
        for (const char* name : {"a", "b"}) {
            ASSERT_TRUE(item.getDataPtr()->setText(item.getDataPtr()->name, name));
            ASSERT_EQ(item.rowInsert(true), NXDB_OK);
        }
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
    }
    const std::vector<NXDBTracedStatement> traced = NXDBStopStatementTrace();
    // Collects the inserted names in trace order. Filtering by statement and by value keeps
    // transaction control and other parameters out, so the comparison below fails on a missing
    // run, a doubled one or a wrong order.
    std::vector<std::string> names;
    for (const NXDBTracedStatement& run : traced)
        if (run.sql.find("INSERT INTO") != std::string::npos && run.sql.find("nx_TestItem") != std::string::npos)
            for (const DBValue& v : run.values)
                if (v.type == DBValue::Text && (v.s == "a" || v.s == "b"))
                    names.push_back(v.s);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Nothing is recorded once the trace is off.
    {
        // Runs with the trace off. The start and immediate stop after it must yield nothing, which
        // shows two things: this insert was not recorded, and a new trace does not begin with what
        // the previous one collected.
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        insertItem(&tran, "c");
        ASSERT_EQ(tran.commitTran(), NXDB_OK);
    }
    NXDBStartStatementTrace();
    EXPECT_TRUE(NXDBStopStatementTrace().empty());
}

} // namespace
