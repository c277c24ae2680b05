// The domain tables on a database made by the migrations: every table's
// records are inserted, fetched by key and by a where clause, updated and
// deleted; every table's schema follows its description.
#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "include/Db/Tbl/APP_Client.h"
#include "include/Db/Tbl/APP_ClientGroupAssoc.h"
#include "include/Db/Tbl/APP_Orbis.h"
#include "include/Db/Tbl/APP_OrbisInfo.h"
#include "include/Db/Tbl/APP_RegisterClient.h"
#include "include/Db/Tbl/APP_STXName.h"
#include "include/Db/Tbl/App_MessageHandler.h"
#include "include/Db/Tbl/WF_Definition.h"
#include "include/Db/Tbl/kelInstalledPackages.h"
#include "tests/support/NXDBRecordFields.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

using nxdbtest::fieldOf;
using nxdbtest::findColumn;
using nxdbtest::showRecord;

class DomainTablesTest;

// How the generic test drives one table.
struct TableCase {
    const char* name;
    const char* prepare; // rows the test rows refer to
    // Reference columns and the values the first and the second test row get.
    std::vector<std::tuple<const char*, int, int>> references;
    std::vector<std::string> credentials; // hold the stored form only
    std::vector<std::string> key;         // finds one row again
    const char* whereColumn;              // another column that tells the two rows apart
    const char* updateColumn;             // an integer column the test updates
    int updateValue;
    bool uniqueKey; // a second row with the same key is refused
    void (DomainTablesTest::*exercise)(const TableCase&);
    void (DomainTablesTest::*checkSchema)(const TableCase&);
};

class DomainTablesTest : public NXDBTest {
public:
    // Runs SQL on a connection of its own with texts bound to its markers;
    // the SQLite result code.
    int rawExec(const std::string& sql, const std::vector<std::string>& texts = {})
    {
        sqlite3* db = openRaw();
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        for (std::size_t i = 0; rc == SQLITE_OK && i < texts.size(); ++i)
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    }

    // Sets the filter "col = value AND ..." from the record's values.
    static int filterOn(DBtable& table, const NXDBRecordLayout& layout, const void* record,
                        const std::vector<std::string>& columns)
    {
        std::string format;
        std::vector<NXDBArg> args;
        for (const std::string& name : columns) {
            const NXDBColumnLayout* col = findColumn(layout, name);
            EXPECT_NE(col, nullptr) << name;
            if (!col)
                return -1;
            if (!format.empty())
                format += " AND ";
            const char* field = fieldOf(record, *col);
            NXDBArg arg;
            if (col->kind == 'i') {
                int v;
                std::memcpy(&v, field, sizeof v);
                arg = nxdbMakeArg(v);
                format += name + " = %d";
            } else {
                arg.kind = NXDBArg::Text;
                arg.s = field;
                arg.len = strnlen(field, static_cast<std::size_t>(col->width));
                format += name + " = '%s'";
            }
            args.push_back(std::move(arg));
        }
        return table.setWhereArgs(format.c_str(), args.data(), args.size());
    }

    static void setInt(const NXDBRecordLayout& layout, void* record, const char* name, int value)
    {
        const NXDBColumnLayout* col = findColumn(layout, name);
        ASSERT_NE(col, nullptr) << name;
        ASSERT_EQ(col->kind, 'i') << name;
        std::memcpy(fieldOf(record, *col), &value, sizeof value);
    }

    // A record filled from the seed, with valid references and credentials
    // in the stored form.
    template <class Record>
    static void makeRow(const NXDBRecordLayout& layout, const TableCase& c, Record& record, int seed)
    {
        nxdbtest::fillRecord(layout, &record, seed);
        for (const auto& [column, first, second] : c.references)
            setInt(layout, &record, column, seed == 1 ? first : second);
        for (const std::string& name : c.credentials) {
            const NXDBColumnLayout* col = findColumn(layout, name);
            ASSERT_NE(col, nullptr) << name;
            std::string stored = nxdbtest::storedForm(static_cast<std::size_t>(col->width - 1));
            std::memcpy(fieldOf(&record, *col), stored.c_str(), stored.size() + 1);
        }
    }

    template <class Wrapper, class Desc>
    void exercise(const TableCase& c)
    {
        using Record = typename Desc::Record;
        const NXDBRecordLayout& layout = nxdbtest::layoutOf<Desc>();
        const std::string object = NXDBWrapperParts<Desc>::dbName();
        if (*c.prepare)
            exec(c.prepare);
        const long long before = scalar("SELECT count(*) FROM " + object);

        Record first, second;
        makeRow(layout, c, first, 1);
        makeRow(layout, c, second, 2);
        {
            DBtran tran(false);
            tran.setHint(DB_HINT_WRITE);
            ASSERT_EQ(tran.startTran(), NXDB_OK);
            for (Record* row : {&first, &second}) {
                Wrapper table(&tran);
                table.setValues(row);
                ASSERT_EQ(table.rowInsert(true), NXDB_OK) << table.getErrorStr(table.getLastError());
                *row = *table.getDataPtr(); // with the serial value given by the database
            }
            ASSERT_EQ(tran.commitTran(false), NXDB_OK);
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM " + object), before + 2);

        // By key, and by another column: the row comes back whole.
        Wrapper byKey(nullptr);
        ASSERT_EQ(filterOn(byKey, layout, &first, c.key), NXDB_OK);
        ASSERT_EQ(getOneRow(&byKey, false, -1, 0), NXDB_OK) << byKey.getErrorStr(byKey.getLastError());
        EXPECT_EQ(showRecord(layout, byKey.getDataPtr()), showRecord(layout, &first));

        Wrapper byWhere(nullptr);
        ASSERT_EQ(filterOn(byWhere, layout, &second, {c.whereColumn}), NXDB_OK);
        int found = 0, unused = 0;
        while (getNextRow(&byWhere, &unused, -1, 0) == NXDB_OK) {
            ++found;
            EXPECT_EQ(showRecord(layout, byWhere.getDataPtr()), showRecord(layout, &second));
        }
        EXPECT_EQ(found, 1);

        // Update one column of the first row; the second stays as it was.
        Wrapper updater(nullptr);
        ASSERT_EQ(filterOn(updater, layout, &first, c.key), NXDB_OK);
        std::string assignment = std::string(c.updateColumn) + " = %d";
        ASSERT_EQ(updater.rowUpdate(assignment.c_str(), c.updateValue), NXDB_OK)
            << updater.getErrorStr(updater.getLastError());
        setInt(layout, &first, c.updateColumn, c.updateValue);
        for (Record* row : {&first, &second}) {
            Wrapper reread(nullptr);
            ASSERT_EQ(filterOn(reread, layout, row, c.key), NXDB_OK);
            ASSERT_EQ(getOneRow(&reread), NXDB_OK);
            EXPECT_EQ(showRecord(layout, reread.getDataPtr()), showRecord(layout, row));
        }

        if (c.uniqueKey) {
            Wrapper duplicate(nullptr);
            duplicate.setValues(&second);
            EXPECT_EQ(duplicate.rowInsert(true), NXDB_E_CONSTRAINT);
        }

        // Delete the first row: it is gone, the second stays.
        Wrapper deleter(nullptr);
        ASSERT_EQ(filterOn(deleter, layout, &first, c.key), NXDB_OK);
        EXPECT_EQ(deleter.rowDelete(), NXDB_OK);
        EXPECT_EQ(getOneRow(&deleter), NXDB_NO_ROW);
        EXPECT_EQ(deleter.rowDelete(), NXDB_NO_ROW);
        EXPECT_EQ(scalar("SELECT count(*) FROM " + object), before + 1);
    }

    // The table has the description's columns in order (64-bit columns as
    // BIGINT), its serial column as the row id or else its key, its foreign
    // keys, and a width check on every fixed text.
    template <class Wrapper, class Desc>
    void checkSchema(const TableCase& c)
    {
        const NXDBRecordLayout& layout = nxdbtest::layoutOf<Desc>();
        const std::string object = NXDBWrapperParts<Desc>::dbName();
        if (*c.prepare)
            exec(c.prepare);
        auto info = rows("PRAGMA table_info(" + object + ")");
        ASSERT_EQ(info.size(), layout.count);
        std::vector<std::string> pk;
        for (std::size_t i = 0; i < layout.count; ++i) {
            const NXDBColumnLayout& col = layout.columns[i];
            SCOPED_TRACE(col.name);
            EXPECT_EQ(info[i][1], col.name);
            if (col.kind == 'x' || col.kind == 'b')
                EXPECT_EQ(info[i][2], "BIGINT");
            else if (col.kind == 'i') // a time in seconds is 64-bit in the table too
                EXPECT_TRUE(info[i][2] == "INTEGER" || info[i][2] == "BIGINT") << info[i][2];
            else
                EXPECT_EQ(info[i][2], "TEXT");
            if (info[i][5] != "0")
                pk.push_back(info[i][1]);
        }
        const std::string serial = Desc::info.serialColumn;
        std::vector<std::string> expectedPk;
        if (!serial.empty())
            expectedPk.push_back(serial);
        else
            for (const char* k : Desc::info.primaryKey)
                if (k)
                    expectedPk.push_back(k);
        EXPECT_EQ(pk, expectedPk);

        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
            return s;
        };
        std::set<std::vector<std::string>> declared, described;
        for (const auto& fk : rows("PRAGMA foreign_key_list(" + object + ")"))
            declared.insert({lower(fk[2]), fk[3], fk[4]});
        for (const NXDBForeignKey& fk : Desc::info.foreignKeys)
            if (fk.table)
                described.insert({lower(fk.table), fk.column, fk.referenced});
        EXPECT_EQ(declared, described);

        // A text of the column's width is refused by the schema itself; one
        // character less is taken.
        typename Desc::Record row;
        makeRow(layout, c, row, 4);
        Wrapper table(nullptr);
        table.setValues(&row);
        ASSERT_EQ(table.rowInsert(true), NXDB_OK) << table.getErrorStr(table.getLastError());
        const std::string last = " WHERE rowid = (SELECT max(rowid) FROM " + object + ")";
        for (std::size_t i = 0; i < layout.count; ++i) {
            const NXDBColumnLayout& col = layout.columns[i];
            if (col.width == 0)
                continue;
            SCOPED_TRACE(col.name);
            bool credential = std::find(c.credentials.begin(), c.credentials.end(), col.name) != c.credentials.end();
            auto text = [&](int length) {
                return credential ? nxdbtest::storedForm(static_cast<std::size_t>(length))
                                  : std::string(static_cast<std::size_t>(length), 'w');
            };
            const std::string update = "UPDATE " + object + " SET " + col.name + " = ?" + last;
            EXPECT_EQ(rawExec(update, {text(col.width)}), SQLITE_CONSTRAINT);
            EXPECT_EQ(rawExec(update, {text(col.width - 1)}), SQLITE_OK);
        }
    }
};

#define NX_DRIVE(X) &DomainTablesTest::exercise<X, X##_desc>, &DomainTablesTest::checkSchema<X, X##_desc>

const std::vector<TableCase>& tableCases()
{
    static const std::vector<TableCase> cases = {
        {"APP_Orbis",
         "",
         {{"parentId", 2, 0}},
         {"userPassword"},
         {"id"},
         "aliasName",
         "obOpMode",
         77,
         false,
         NX_DRIVE(APP_Orbis)},
        {"APP_OrbisInfo",
         "INSERT INTO APP_Orbis (id) VALUES (7)",
         {{"orbisId", 2, 7}},
         {"sqlAccessInfo"},
         {"orbisId"},
         "OBHostName",
         "ProxyPortNumber",
         8400,
         true,
         NX_DRIVE(APP_OrbisInfo)},
        {"APP_RegisterClient",
         "",
         {{"installerLogin", 0, 1}},
         {"password"},
         {"name"},
         "userName",
         "flag",
         3,
         true,
         NX_DRIVE(APP_RegisterClient)},
        {"APP_Client",
         "",
         {{"kelOperatingSystemId", 2, 1}, {"releaseId", 16, 15}},
         {"client_password"},
         {"id"},
         "net_hostname",
         "status",
         5,
         false,
         NX_DRIVE(APP_Client)},
        {"kelInstalledPackages",
         "",
         {{"ClientId", 2, 2}, {"kelPackageID", 1, 20}},
         {},
         {"ClientId", "kelPackageID"},
         "Node",
         "IsActive",
         1,
         true,
         NX_DRIVE(KelInstalledPackages)},
        {"App_MessageHandler",
         "INSERT INTO WF_Definition (WorkflowId, Name) VALUES (9, 'wf')",
         {{"workflowId", 9, 9}},
         {},
         {"id"},
         "messagename",
         "enabled",
         1,
         false,
         NX_DRIVE(App_MessageHandler)},
        {"WF_Definition", "", {}, {}, {"WorkflowId"}, "Name", "flags", 1, false, NX_DRIVE(WF_Definition)},
        {"APP_STXName",
         "INSERT INTO APP_StxType (type, name) VALUES (5, 'five'), (6, 'six')",
         {{"clientId", 2, 2}, {"appTypeId", 5, 6}},
         {},
         {"id"},
         "appTypeId",
         "ccpId",
         9,
         false,
         NX_DRIVE(APP_STXName)},
        {"APP_ClientGroupAssoc",
         "INSERT INTO APP_ClientGroup (id, name) VALUES (7, 'g7'), (8, 'g8'), (9, 'g9')",
         {{"clientGroupId", 7, 8}, {"clientId", 2, 2}},
         {},
         {"clientGroupId", "clientId"},
         "clientGroupId",
         "clientGroupId",
         9,
         true,
         NX_DRIVE(APP_ClientGroupAssoc)},
    };
    return cases;
}

TEST_F(DomainTablesTest, EveryTableInsertsFetchesUpdatesAndDeletesItsRows)
{
    for (const TableCase& c : tableCases()) {
        SCOPED_TRACE(c.name);
        (this->*c.exercise)(c);
    }
}

TEST_F(DomainTablesTest, EveryTableFollowsItsDescription)
{
    for (const TableCase& c : tableCases()) {
        SCOPED_TRACE(c.name);
        (this->*c.checkSchema)(c);
    }
}

// Credential columns hold the stored, encrypted form of a secret, or
// nothing: a plain text is refused by the schema.
TEST_F(DomainTablesTest, CredentialColumnsRefuseAPlainText)
{
    exec("INSERT INTO APP_OrbisInfo (orbisId) VALUES (2);"
         "INSERT INTO APP_RegisterClient (name) VALUES ('rule');"
         "INSERT INTO SEC_User (id, login) VALUES (1, 'alice');"
         "INSERT INTO SEC_UserCredential (userId) VALUES (1);");
    const char* updates[] = {
        "UPDATE APP_Orbis SET userPassword = ? WHERE id = 2",
        "UPDATE APP_OrbisInfo SET sqlAccessInfo = ? WHERE orbisId = 2",
        "UPDATE APP_RegisterClient SET password = ? WHERE name = 'rule'",
        "UPDATE APP_Client SET client_password = ? WHERE id = 2",
        "UPDATE SEC_UserCredential SET password = ? WHERE userId = 1",
    };
    for (const char* update : updates) {
        SCOPED_TRACE(update);
        EXPECT_EQ(rawExec(update, {"secret"}), SQLITE_CONSTRAINT);
        EXPECT_EQ(rawExec(update, {"NXPW3}secret"}), SQLITE_CONSTRAINT);
        EXPECT_EQ(rawExec(update, {"{NXPW3}c2VjcmV0"}), SQLITE_OK);
        EXPECT_EQ(rawExec(update, {"{NXPW8}c2VjcmV0"}), SQLITE_OK);
        EXPECT_EQ(rawExec(update, {""}), SQLITE_OK);
    }

    // Through a record: the insert fails and nothing is written.
    APP_RegisterClient rule(nullptr);
    APP_RegisterClient_t* rec = rule.getDataPtr();
    ASSERT_TRUE(rec->setText(rec->name, "client1"));
    ASSERT_TRUE(rec->setText(rec->password, "plain password"));
    EXPECT_EQ(rule.rowInsert(true), NXDB_E_CONSTRAINT);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegisterClient WHERE name = 'client1'"), 0);
}

// A reference to a row that does not exist is refused; 0 refers to the
// "not known" rows where a record leaves a reference unset.
TEST_F(DomainTablesTest, ReferencesMustNameExistingRows)
{
    KelInstalledPackages installed(nullptr);
    installed.getDataPtr()->ClientId = 2;
    installed.getDataPtr()->kelPackageID = 4999; // not in the catalogue
    EXPECT_EQ(installed.rowInsert(true), NXDB_E_CONSTRAINT);
    installed.getDataPtr()->kelPackageID = 1002;
    EXPECT_EQ(installed.rowInsert(true), NXDB_OK) << installed.getErrorStr(installed.getLastError());

    // A new client with nothing set but its name.
    APP_Client client(nullptr);
    ASSERT_TRUE(client.getDataPtr()->setText(client.getDataPtr()->name, "client1"));
    ASSERT_EQ(client.rowInsert(true), NXDB_OK) << client.getErrorStr(client.getLastError());
    EXPECT_GT(client.getDataPtr()->id, 2);
    client.setWhere("id = %d", client.getDataPtr()->id);
    EXPECT_EQ(client.rowUpdate("releaseId = %d", 17), NXDB_E_CONSTRAINT);

    // A domain without a parent.
    APP_Orbis orbis(nullptr);
    ASSERT_EQ(orbis.rowInsert(true), NXDB_OK) << orbis.getErrorStr(orbis.getLastError());
    orbis.setWhere("id = %d", orbis.getDataPtr()->id);
    EXPECT_EQ(orbis.rowUpdate("parentId = %d", 99), NXDB_E_CONSTRAINT);
}

} // namespace
