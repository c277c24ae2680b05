// Table and procedure records on a real database: fetch, insert, update,
// delete, the binding of values, and text widths.
#include "platform/db/DBBackend.h"
#include "platform/db/NXDBQuery.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

class DBTableTest : public NXDBTest {};

TEST_F(DBTableTest, InsertFillsSerialAndFetchReadsEveryColumnKind)
{
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    NX_TestItem item(&tran);
    NX_TestItem_t* rec = item.getDataPtr();
    ASSERT_TRUE(rec->setText(rec->name, "first"));
    rec->amount = 1LL << 40;
    rec->ratio = 2.5f;
    rec->created.year = 2024;
    rec->created.month = 2;
    rec->created.day = 29;
    rec->created.hour = 23;
    rec->created.minute = 59;
    rec->created.second = 58;
    ASSERT_TRUE(rec->setText(rec->code, "ABCDEFG"));
    ASSERT_TRUE(rec->setText(rec->note, "a heap text of any length"));
    rec->big = -7;
    ASSERT_EQ(item.rowInsert(true), NXDB_OK) << item.getErrorStr(item.getLastError());
    EXPECT_GT(rec->id, 0);
    int id = rec->id;
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);

    NX_TestItem read(nullptr);
    ASSERT_EQ(read.setWhere("id = %d", id), NXDB_OK);
    ASSERT_EQ(getOneRow(&read, false, -1, 0), NXDB_OK);
    NX_TestItem_t* got = read.getDataPtr();
    EXPECT_EQ(got->id, id);
    EXPECT_STREQ(got->name, "first");
    EXPECT_EQ(got->amount, 1LL << 40);
    EXPECT_FLOAT_EQ(got->ratio, 2.5f);
    EXPECT_EQ(got->created.year, 2024);
    EXPECT_EQ(got->created.day, 29);
    EXPECT_EQ(got->created.second, 58);
    EXPECT_STREQ(got->created.dbText, "2024-02-29 23:59:58");
    EXPECT_STREQ(got->code, "ABCDEFG");
    EXPECT_STREQ(got->note, "a heap text of any length");
    EXPECT_EQ(got->big, -7);
    EXPECT_EQ(text("SELECT created FROM nx_TestItem"), "2024-02-29 23:59:58");
}

TEST_F(DBTableTest, NullColumnsReadAsZeroEmptyOrNullAndIndicatorsSayNull)
{
    exec("INSERT INTO nx_TestItem (id, name) VALUES (5, 'bare')");
    NX_TestItem item(nullptr);
    item.setWhere("name = '%s'", "bare");
    ASSERT_EQ(getOneRow(&item), NXDB_OK);
    NX_TestItem_t* rec = item.getDataPtr();
    EXPECT_EQ(rec->amount, 0);
    EXPECT_EQ(rec->note, nullptr);
    EXPECT_EQ(rec->code[0], 0);
    EXPECT_TRUE(rec->created.isEmpty());
    EXPECT_EQ(item.indicators()[6], -1); // note is NULL
    EXPECT_EQ(item.indicators()[1], 4);  // "bare"
    EXPECT_EQ(item.indicators()[0], static_cast<long long>(sizeof(int)));
}

TEST_F(DBTableTest, GetOneRowAndGetNextRowReturn100WhenNothingMatches)
{
    NX_TestItem item(nullptr);
    item.setWhere("id = %d", 42);
    EXPECT_EQ(getOneRow(&item), NXDB_NO_ROW);
    int unused = 0;
    EXPECT_EQ(getNextRow(&item, &unused, -1, 0), NXDB_NO_ROW);
    EXPECT_EQ(item.rowUpdate("amount = %d", 1), NXDB_NO_ROW);
    EXPECT_EQ(item.rowDelete(), NXDB_NO_ROW);
}

TEST_F(DBTableTest, GetNextRowWalksRowsInOrderAndListsBindElementByElement)
{
    for (const char* name : {"c", "a", "b", "d"})
        insertItem(nullptr, name);
    NX_TestItem item(nullptr);
    item.setOrderBy("name");
    std::vector<std::string> names{"a", "c", "d"};
    ASSERT_EQ(item.setWhere("name IN %L", names), NXDB_OK);
    std::vector<std::string> seen;
    int unused;
    while (getNextRow(&item, &unused, -1, 0) == NXDB_OK)
        seen.push_back(item.getDataPtr()->name);
    EXPECT_EQ(seen, names);

    std::vector<int> none;
    ASSERT_EQ(item.setWhere("id NOT IN (%L)", none), NXDB_OK);
    seen.clear();
    while (getNextRow(&item, &unused, -1, 0) == NXDB_OK)
        seen.push_back(item.getDataPtr()->name);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(DBTableTest, RowUpdateAndRowDeleteActOnTheFilteredRowsOnly)
{
    int a = insertItem(nullptr, "a", 1);
    int b = insertItem(nullptr, "b", 2);
    NX_TestItem item(nullptr);
    item.setWhere("id = %d", a);
    EXPECT_EQ(item.rowUpdate("amount = amount + %d, name = '%s'", 10, "a2"), NXDB_OK);
    EXPECT_EQ(scalar("SELECT amount FROM nx_TestItem WHERE id = " + std::to_string(a)), 11);
    EXPECT_EQ(text("SELECT name FROM nx_TestItem WHERE id = " + std::to_string(a)), "a2");
    EXPECT_EQ(scalar("SELECT amount FROM nx_TestItem WHERE id = " + std::to_string(b)), 2);
    // A literal conversion keeps the surrounding text: name || '_x'.
    EXPECT_EQ(item.rowUpdate("name = name || '%s'", "_x"), NXDB_OK);
    EXPECT_EQ(text("SELECT name FROM nx_TestItem WHERE id = " + std::to_string(a)), "a2_x");
    EXPECT_EQ(item.rowDelete(), NXDB_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 1);
}

// Tables of one record type on one thread share their prepared statements:
// a new table with the filter of a fetch loop still running gets its own
// statement, the loop goes on undisturbed, and a statement the connection
// dropped from its cache meanwhile is never used again.
TEST_F(DBTableTest, TablesOfOneRecordTypeNeverShareARunningOrDroppedStatement)
{
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    const int a = insertItem(&tran, "a", 1);
    const int b = insertItem(&tran, "b", 2);
    const int c = insertItem(&tran, "c", 3);

    NX_TestItem walk(&tran);
    ASSERT_EQ(walk.setWhere("amount > %d", 0), NXDB_OK);
    std::vector<std::string> walked, next;
    while (getNextRow(&walk) == NXDB_OK) {
        walked.push_back(walk.getDataPtr()->name);
        NX_TestItem_t rec;
        // The loop's own filter text, another value: the next row, or none.
        int rc = nxdbSelectOne<NX_TestItem>(&tran, rec, nullptr, "amount > %d", walk.getDataPtr()->amount);
        next.push_back(rc == NXDB_OK ? rec.name : rc == NXDB_NO_ROW ? "-" : "error");
        ASSERT_EQ(nxdbSelectOne<NX_TestItem>(&tran, rec, nullptr, "id = %d", walk.getDataPtr()->id), NXDB_OK);
        EXPECT_STREQ(rec.name, walk.getDataPtr()->name);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(next, (std::vector<std::string>{"b", "c", "-"}));

    // More distinct statements than a connection keeps: the cache drops the
    // free ones, the ones remembered above included.
    for (int n = 1; n <= 300; ++n) {
        NX_TestItem many(&tran);
        ASSERT_EQ(many.setWhere("id IN %L", std::vector<int>(static_cast<std::size_t>(n), a)), NXDB_OK);
        ASSERT_EQ(getOneRow(&many), NXDB_OK);
    }
    for (int id : {c, b, a}) {
        NX_TestItem_t rec;
        ASSERT_EQ(nxdbSelectOne<NX_TestItem>(&tran, rec, nullptr, "id = %d", id), NXDB_OK);
        EXPECT_EQ(rec.id, id);
        NX_TestItem change(&tran);
        change.setWhere("id = %d", id);
        EXPECT_EQ(change.rowUpdate("amount = %d", 10 * id), NXDB_OK);
    }
    EXPECT_EQ(insertItem(&tran, "d", 4), c + 1);
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(scalar("SELECT amount FROM nx_TestItem WHERE id = " + std::to_string(b)), 10 * b);
}

// A connection finds the statement of a text given again from the same
// address without looking it up; that must never hand out a statement of
// another text, one still in use, or one the cache dropped.
TEST_F(DBTableTest, StatementsFoundByTheTextsAddressFollowItsContent)
{
    NXDBConnectionLease lease;
    std::string error;
    ASSERT_EQ(NXDBDatabase::acquireCurrent(lease, error), NXDB_OK) << error;
    NXDBConnection& conn = *lease.get();
    auto value = [&](std::string_view sql) {
        NXDBConnection::CachedStatement* st = nullptr;
        EXPECT_EQ(conn.acquire(sql, st), NXDB_OK);
        if (!st)
            return -1LL;
        NXDBStatementLease held(&conn, st);
        bool row = false;
        EXPECT_EQ(held->step(row), NXDB_OK);
        return row ? held->columnValue(0).i : -1LL;
    };

    // One buffer, two texts in turn.
    std::string sql;
    sql.reserve(64);
    const char* at = sql.data();
    for (int n : {1, 2, 1, 2}) {
        sql = "SELECT " + std::to_string(n);
        ASSERT_EQ(sql.data(), at);
        EXPECT_EQ(value(sql), n);
    }

    // The same text while its statement is held: another statement.
    const char* const held = "SELECT 7";
    NXDBConnection::CachedStatement* first = nullptr;
    NXDBConnection::CachedStatement* second = nullptr;
    ASSERT_EQ(conn.acquire(held, first), NXDB_OK);
    ASSERT_EQ(conn.acquire(held, second), NXDB_OK);
    EXPECT_NE(first, second);
    conn.release(second);
    conn.release(first);

    // More distinct texts than the cache keeps, then the first ones again
    // from their old addresses.
    for (int n = 100; n < 400; ++n)
        EXPECT_EQ(value("SELECT " + std::to_string(n)), n);
    EXPECT_LE(conn.cachedStatements(), 256u);
    EXPECT_EQ(value(held), 7);
    sql = "SELECT 2";
    EXPECT_EQ(value(sql), 2);

    // Another connection has its own statements for the same address.
    NXDBConnectionLease other;
    ASSERT_EQ(NXDBDatabase::acquireCurrent(other, error), NXDB_OK) << error;
    NXDBConnection::CachedStatement* mine = nullptr;
    NXDBConnection::CachedStatement* theirs = nullptr;
    ASSERT_EQ(conn.acquire(held, mine), NXDB_OK);
    ASSERT_EQ(other.get()->acquire(held, theirs), NXDB_OK);
    EXPECT_NE(mine, theirs);
    other.get()->release(theirs);
    conn.release(mine);
}

// Helpers given one text buffer for different statements in turn run each
// statement with its own text.
TEST_F(DBTableTest, QueriesFromOneBufferRunTheirOwnText)
{
    const int a = insertItem(nullptr, "a", 1);
    const int b = insertItem(nullptr, "b", 2);
    std::string sql;
    sql.reserve(128);
    for (int round = 0; round < 2; ++round) {
        for (const char* column : {"name", "amount"}) {
            sql = std::string("SELECT ") + column + " FROM nx_TestItem WHERE id = ?";
            NXDBRows rows;
            ASSERT_EQ(NXDBQuery(nullptr, sql, {b}, &rows), NXDB_OK);
            ASSERT_EQ(rows.size(), 1u);
            if (std::string(column) == "name")
                EXPECT_EQ(rows[0][0].s, "b");
            else
                EXPECT_EQ(rows[0][0].i, 2);
        }
        // A failed query leaves the rows it was given as they were.
        NXDBRows rows{{DBValue(1)}};
        std::string error;
        EXPECT_EQ(NXDBQuery(nullptr, "SELECT nosuch FROM nx_TestItem", {}, &rows, &error), NXDB_E_ERROR);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(rows.size(), 1u);
        sql = "UPDATE nx_TestItem SET amount = amount + 10 WHERE id = ?";
        EXPECT_EQ(NXDBQuery(nullptr, sql, {a}, nullptr), NXDB_OK);
    }
    EXPECT_EQ(scalar("SELECT amount FROM nx_TestItem WHERE id = " + std::to_string(a)), 21);
}

// Values that hold quotes and SQL text are data: they match nothing and
// change nothing they should not.
TEST_F(DBTableTest, InjectionTextsMatchNothingAndChangeNothing)
{
    insertItem(nullptr, "alice", 1);
    insertItem(nullptr, "bob", 2);
    const char* hostile[] = {"x' OR '1'='1", "a'); DROP TABLE nx_TestItem; --", "%' OR 1=1 --"};
    for (const char* value : hostile) {
        SCOPED_TRACE(value);
        NX_TestItem item(nullptr);
        ASSERT_EQ(item.setWhere("name = '%s'", value), NXDB_OK);
        EXPECT_EQ(getOneRow(&item), NXDB_NO_ROW);
        ASSERT_EQ(item.setWhere("name LIKE '%%%s%%'", value), NXDB_OK);
        EXPECT_EQ(getOneRow(&item), NXDB_NO_ROW);
        ASSERT_EQ(item.setWhere("name IN %L", std::vector<std::string>{value}), NXDB_OK);
        EXPECT_EQ(getOneRow(&item), NXDB_NO_ROW);
        EXPECT_EQ(item.rowUpdate("amount = %d", 99), NXDB_NO_ROW);

        // rowUpdate with the text as the assigned value writes it verbatim
        // into the one selected row (the note column has no width).
        ASSERT_EQ(item.setWhere("name = '%s'", "bob"), NXDB_OK);
        EXPECT_EQ(item.rowUpdate("note = '%s'", value), NXDB_OK);
        EXPECT_EQ(text("SELECT note FROM nx_TestItem WHERE name = 'bob'"), value);
        EXPECT_EQ(text("SELECT note FROM nx_TestItem WHERE name = 'alice'"), "<null>");
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 2);
    EXPECT_EQ(scalar("SELECT sum(amount) FROM nx_TestItem"), 3);
}

TEST_F(DBTableTest, InWithATextIsAnErrorAndTheFilterStaysRefused)
{
    insertItem(nullptr, "alice");
    NX_TestItem item(nullptr);
    EXPECT_EQ(item.setWhere("id IN %s", "(1, 2)"), NXDB_E_FORMAT);
    // The refused filter is not dropped: the table does nothing until a
    // filter that can be used is set.
    EXPECT_EQ(getOneRow(&item), NXDB_E_FORMAT);
    EXPECT_EQ(item.rowDelete(), NXDB_E_FORMAT);
    EXPECT_NE(std::string(item.getErrorStr(NXDB_E_FORMAT)).find("IN %s"), std::string::npos);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 1);
    EXPECT_EQ(item.setWhere("id > %d", 0), NXDB_OK);
    EXPECT_EQ(getOneRow(&item), NXDB_OK);
}

// A conversion inside a comment would leave its value without a marker and
// move every later value one place on: the format is refused, and a value
// bound to a marker the statement lacks fails the statement.
TEST_F(DBTableTest, ValuesNeverShiftPastACommentOrAMissingMarker)
{
    int alice = insertItem(nullptr, "alice", 1);
    int bob = insertItem(nullptr, "bob", 2);
    NX_TestItem item(nullptr);
    EXPECT_EQ(item.setWhere("name = %s -- or amount = %d\n OR id = %d", "nobody", alice, bob), NXDB_E_FORMAT);
    EXPECT_EQ(item.rowDelete(), NXDB_E_FORMAT);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 2);

    auto backend = DBMakeSqliteBackend(m_options);
    std::unique_ptr<DBConnection> connection;
    std::string error;
    ASSERT_EQ(backend->connect(connection, error), NXDB_OK) << error;
    std::unique_ptr<DBStatement> statement;
    ASSERT_EQ(connection->prepare("DELETE FROM nx_TestItem WHERE name = ? -- OR id = ?", statement), NXDB_OK);
    statement->bindText(0, "nobody", 6);
    statement->bindInt(1, bob);
    bool row = true;
    EXPECT_EQ(statement->step(row), NXDB_E_FORMAT);
    EXPECT_NE(connection->lastError().find("cannot bind value 2 of 1"), std::string::npos) << connection->lastError();
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 2);

    // The next run of the statement binds afresh.
    statement->reset();
    statement->bindText(0, "bob", 3);
    EXPECT_EQ(statement->step(row), NXDB_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 1);
}

// A text one character longer than its column is refused by the setter and
// by the binding; nothing is written.
TEST_F(DBTableTest, TextOneLongerThanItsColumnIsRefused)
{
    const std::string fits(15, 'n');
    const std::string tooLong(16, 'n');
    NX_TestItem item(nullptr);
    NX_TestItem_t* rec = item.getDataPtr();
    ASSERT_TRUE(rec->setText(rec->name, fits.c_str()));
    EXPECT_FALSE(rec->setText(rec->name, tooLong.c_str()));
    EXPECT_FALSE(rec->setText(rec->name, tooLong));
    EXPECT_EQ(std::string(rec->name), fits); // unchanged

    // A field filled past the setter (no terminator) fails the insert.
    std::memset(rec->name, 'n', sizeof rec->name);
    EXPECT_EQ(item.rowInsert(true), NXDB_E_TEXT_TOO_LONG);
    EXPECT_NE(std::string(item.getErrorStr(NXDB_E_TEXT_TOO_LONG)).find("name"), std::string::npos);

    // An assigned value longer than the column fails the update.
    int id = insertItem(nullptr, "short");
    item.setWhere("id = %d", id);
    EXPECT_EQ(item.rowUpdate("name = '%s'", tooLong.c_str()), NXDB_E_TEXT_TOO_LONG);
    EXPECT_EQ(item.rowUpdate("code = %s", "12345678"), NXDB_E_TEXT_TOO_LONG);
    EXPECT_EQ(item.rowUpdate("name = '%s'", fits.c_str()), NXDB_OK);
    // Text grown by SQL is stopped by the schema's width check.
    EXPECT_EQ(item.rowUpdate("name = name || '%s'", "x"), NXDB_E_CONSTRAINT);

    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 1);
    EXPECT_EQ(text("SELECT name FROM nx_TestItem"), fits);
}

TEST_F(DBTableTest, LongerStoredTextIsCutToTheFieldOnFetch)
{
    exec("INSERT INTO NX_TestPair (a, b, label) VALUES (1, 2, '" + std::string(31, 'L') + "')");
    NX_TestPair pair(nullptr);
    ASSERT_EQ(getOneRow(&pair), NXDB_OK);
    EXPECT_EQ(std::string(pair.getDataPtr()->label), std::string(31, 'L'));
}

TEST_F(DBTableTest, SetValuesCopiesARecordBeforeInsert)
{
    NX_TestItem_t source;
    source.setText(source.name, "copied");
    source.setText(source.note, "note");
    NX_TestItem item(nullptr);
    item.setValues(&source);
    ASSERT_EQ(item.rowInsert(true), NXDB_OK);
    EXPECT_EQ(text("SELECT note FROM nx_TestItem WHERE name = 'copied'"), "note");
    EXPECT_NE(item.getDataPtr()->note, source.note);
}

TEST_F(DBTableTest, ProceduresRunWithBoundArgumentsInBothModes)
{
    for (bool newMode : {true, false}) {
        SCOPED_TRACE(newMode ? "new database mode" : "old database mode");
        DBtable::b_newDBBase = newMode;
        // A text argument with a quote reaches the procedure unchanged.
        const char* name = "O'Brien'); DROP TABLE nx_TestItem; --";
        NX_TestEcho echo(nullptr);
        echo.setValues(name);
        EXPECT_EQ(echo.getInputsBound(), 1);
        ASSERT_EQ(getOneRow(&echo, false, -1, 0), NXDB_OK) << echo.getErrorStr(echo.getLastError());
        EXPECT_STREQ(echo.getDataPtr()->text, name);
        EXPECT_EQ(echo.getDataPtr()->length, static_cast<int>(std::strlen(name)));

        echo.setValues("");
        ASSERT_EQ(getOneRow(&echo), NXDB_OK);
        EXPECT_STREQ(echo.getDataPtr()->text, "");

        NX_TestRange range(nullptr);
        range.setValues(2, 8, 3);
        EXPECT_EQ(range.getInputsBound(), newMode ? 1 : 0);
        if (!newMode) {
            EXPECT_EQ(range.getValuesClause().sql, "?,?,?");
        }
        std::vector<int> values;
        int unused;
        while (getNextRow(&range, &unused, -1, 0) == NXDB_OK)
            values.push_back(range.getDataPtr()->value);
        EXPECT_EQ(values, (std::vector<int>{2, 5, 8}));
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'nx_TestItem'"), 1);
}

TEST_F(DBTableTest, ProcedureWithoutResultEndsWith100AndAFailureUndoesItsWrites)
{
    NX_TestNoResult proc(nullptr);
    proc.setValues(12, 1);
    EXPECT_EQ(getOneRow(&proc), NXDB_NO_ROW);
    EXPECT_EQ(scalar("SELECT count(*) FROM NX_TestLog"), 1);

    proc.setValues(13, -1);
    EXPECT_EQ(getOneRow(&proc), NXDB_E_ERROR);
    EXPECT_EQ(scalar("SELECT count(*) FROM NX_TestLog"), 1);

    DBProcedureRegistry::remove("nx_testNoResult");
    EXPECT_EQ(getOneRow(&proc), NXDB_E_NO_PROCEDURE);
}

TEST_F(DBTableTest, EveryOperationReturnsAnInjectedCode)
{
    insertItem(nullptr, "x");
    NX_TestItem item(nullptr);
    struct Case {
        const char* operation;
        std::function<int()> call;
    } cases[] = {
        {NXDB_OP_GET_ONE_ROW, [&] { return getOneRow(&item); }},
        {NXDB_OP_GET_NEXT_ROW, [&] { return getNextRow(&item); }},
        {NXDB_OP_ROW_INSERT, [&] { return item.rowInsert(true); }},
        {NXDB_OP_ROW_UPDATE, [&] { return item.rowUpdate("amount = %d", 3); }},
        {NXDB_OP_ROW_DELETE, [&] { return item.rowDelete(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.operation);
        NxFaultInjection::ScopedArm arm(c.operation, 4242);
        EXPECT_EQ(c.call(), 4242);
        EXPECT_NE(std::string(item.getErrorStr(4242)).find("injected"), std::string::npos);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), 1);
    EXPECT_EQ(scalar("SELECT amount FROM nx_TestItem"), 0);
}

} // namespace
