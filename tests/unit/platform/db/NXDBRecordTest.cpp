// The generated row classes, records and wrappers, without a database.
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/NXDBTestSupport.h"

namespace {

// Row classes used by one test each: their statics are filled once per process.
#define NX_RaceTable_COLUMNS(COL) COL(id, i) COL(name, s20) COL(at, x) COL(note, s)
// The column list is handed over as a macro that pairs each name with a type code. The race test
// needs this class untouched until it runs, so no other test in the process may construct its row.
NXDB_TABLE(NX_RaceTable, NX_RaceTable_COLUMNS, .serialColumn = "id", .primaryKey = {"id"})

#define NX_ThrowTable_COLUMNS(COL) COL(id, i) COL(name, s20)
NXDB_TABLE(NX_ThrowTable, NX_ThrowTable_COLUMNS, .serialColumn = "id", .primaryKey = {"id"})

#define NX_TenColumns_COLUMNS(COL)                                                                                     \
    COL(c0, i) COL(c1, i) COL(c2, i) COL(c3, x) COL(c4, i) COL(c5, i) COL(c6, i) COL(c7, x) COL(c8, i) COL(serial, i)
NXDB_TABLE(NX_TenColumns, NX_TenColumns_COLUMNS, .serialColumn = "serial", .primaryKey = {"serial"})

class NXDBRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink captures the fixture, so it must be removed before the fixture is destroyed.
        NXDBSetErrorSink([this](const char* file, int line, const std::string& text) {
            m_errors.push_back({file, line, text});
        });
    }
    void TearDown() override
    {
        // The sink, the armed faults and the database mode outlive a single test. Resetting them
        // here also covers a test that stops early at a failed ASSERT, before its own last lines.
        NXDBSetErrorSink({});
        NxFaultInjection::disarmAll();
        DBtable::b_newDBBase = true;
    }
    struct Logged {
        std::string file;
        int line;
        std::string text;
    };
    std::vector<Logged> m_errors;
};

TEST_F(NXDBRecordTest, StaticsAreFilledOnceUnderARaceOfThreads)
{
    // This must come before the first row is constructed, since the flag stays set afterwards.
    ASSERT_FALSE(NX_RaceTable_t2::s_isInitialized.load());
    constexpr int kThreads = 16;
    // The counter serves as a starting gate: each thread lowers it and spins until it reaches
    // zero, so the 16 constructors begin as close together as possible.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            waiting--;
            while (waiting > 0)
                std::this_thread::yield();
            NX_RaceTable_t2 row;
            EXPECT_EQ(row.getColumnName(1), "name");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(NX_RaceTable_t2::s_isInitialized.load());
    // Exactly four names are expected; a second fill that appended to the list would show up as
    // duplicates.
    EXPECT_EQ(NX_RaceTable_t2::m_staticColumnVec, (std::vector<std::string>{"id", "name", "at", "note"}));
    // Each code is followed by a bar, and the column declared with x appears as b.
    EXPECT_EQ(NX_RaceTable_t2::structSchema, "i|s20|b|s|");
    EXPECT_EQ(NX_RaceTable_t2::m_name, "NX_RaceTable");
}

TEST_F(NXDBRecordTest, FailureWhileFillingStaticsReleasesTheClassLock)
{
    {
        // The fault makes the constructor throw an exception carrying code 77. The arm ends with
        // this block, so the later attempt can succeed.
        NxFaultInjection::ScopedArm arm(NXDB_OP_FILL_STATICS, 77);
        try {
            NX_ThrowTable_t2 row;
            FAIL() << "construction went on";
        } catch (const NXDBException& e) {
            EXPECT_EQ(e.code(), 77);
        }
    }
    EXPECT_FALSE(NX_ThrowTable_t2::s_isInitialized.load());
    // The failed fill must leave no names behind, or the next one would end with more than the two
    // expected below.
    EXPECT_TRUE(NX_ThrowTable_t2::m_staticColumnVec.empty());
    // Another thread gets the class lock and fills the statics.
    auto other = std::async(std::launch::async, [] {
        // This runs on a second thread because a recursive lock still held by the first thread
        // would let that same thread in again and hide the error.
        NX_ThrowTable_t2 row;
        return row.getSerialColNum();
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);
    EXPECT_EQ(NX_ThrowTable_t2::m_staticColumnVec.size(), 2u);
}

TEST_F(NXDBRecordTest, RowClassDescribesItsTable)
{
    NX_TestItem_t2 item;
    NX_TestPair_t2 pair;
    NX_TestLog_t2 log;
    NX_TenColumns_t2 ten;
    NX_TestNoResult_t2 noResult;
    NX_TestEcho_t2 echo;

    EXPECT_EQ(item.getPrimaryWhere(), "id = ?");
    EXPECT_EQ(pair.getPrimaryWhere(), "a = ?AND b = ?");
    // Without a primary key the condition is empty, for a table as well as for a procedure.
    EXPECT_EQ(log.getPrimaryWhere(), "");
    EXPECT_EQ(echo.getPrimaryWhere(), "");

    EXPECT_EQ(item.getSerialColNum(), 0);
    EXPECT_EQ(pair.getSerialColNum(), 3);
    // Positions count from zero, so the last of ten columns is 9; -1 means that there is no serial
    // column.
    EXPECT_EQ(ten.getSerialColNum(), 9);
    EXPECT_EQ(log.getSerialColNum(), -1);
    EXPECT_EQ(noResult.getSerialColNum(), -1);

    ASSERT_EQ(pair.getPrimaryData().size(), 2u);
    // The key list refers to the same column objects as the full list, not to copies, so a value
    // set through one is seen through the other.
    EXPECT_EQ(pair.getPrimaryData()[0], pair.getData()[0]);
    EXPECT_EQ(pair.getPrimaryData()[1], pair.getData()[1]);
    EXPECT_TRUE(log.getPrimaryData().empty());

    // The table name is the class name; the database object name may differ.
    EXPECT_EQ(item.getTableName(), "NX_TestItem");
    EXPECT_EQ(echo.getTableName(), "NX_TestEcho");
    EXPECT_EQ(item.getHeaderType(), 1);
    EXPECT_EQ(echo.getHeaderType(), 2);
    EXPECT_EQ(item.getStructDef(), "i|s16|b|f|t|u8|s|b|i|");
    // Only the x codes are rewritten to b; the widths and the other codes pass through unchanged.
    EXPECT_EQ(NXDBRowBase::fillForTime("i|x|s513|x|"), "i|b|s513|b|");

    // The map is keyed by the referenced table, and each pair holds the local column first and the
    // referenced column second.
    EXPECT_EQ(item.getForeignKeyMap(), (NXDBForeignKeyMap{{"NX_TestGroup", {{"groupId", "id"}}}}));
    EXPECT_EQ(pair.getForeignKeyMap(),
              (NXDBForeignKeyMap{{"nx_TestItem", {{"a", "id"}, {"b", "id"}}}, {"NX_TestLog", {{"label", "msg"}}}}));
    EXPECT_TRUE(log.getForeignKeyMap().empty());

    // Column objects follow the schema codes.
    const int types[] = {1, 6, 4, 2, 5, 6, 6, 4, 1};
    // The size is asserted first because the loop indexes nine entries.
    ASSERT_EQ(item.getData().size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        // For example, s16, u8 and s all become text columns (6), b becomes the 64-bit type (4)
        // and t becomes a timestamp (5).
        EXPECT_EQ(item.getData()[i]->getDataType(), types[i]) << i;
        EXPECT_TRUE(item.getData()[i]->isNull());
    }
    EXPECT_TRUE(noResult.getData().empty());
    EXPECT_EQ(noResult.getStructDef(), "");
    EXPECT_STREQ(item.getColumnName_t2(4), "created");
}

TEST_F(NXDBRecordTest, RecordsStartClearedAndCopyDeeplyWithinTheirWidths)
{
    NX_TestItem_t rec;
    EXPECT_EQ(rec.id, 0);
    EXPECT_EQ(rec.name[0], 0);
    EXPECT_EQ(rec.note, nullptr);
    EXPECT_TRUE(rec.created.isEmpty());

    // A source field without a terminator is cut to width-1 characters.
    NX_TestItem_t source;
    // All bytes are filled, including the last, so the field has no terminator and a plain string
    // copy would read past it.
    std::memset(source.name, 'n', sizeof source.name);
    source.setText(source.note, "heap");
    NX_TestItem_t copy;
    // The destination already owns a text, so the assignment has to replace it and not merely fill
    // an empty pointer.
    copy.setText(copy.note, "old text");
    copy = source;
    EXPECT_EQ(std::string(copy.name), std::string(15, 'n'));
    ASSERT_NE(copy.note, nullptr);
    // Different pointers with equal contents show that each record owns its text; a shared pointer
    // would be released twice.
    EXPECT_NE(copy.note, source.note);
    EXPECT_STREQ(copy.note, "heap");

    // A null heap text frees the destination's text.
    NX_TestItem_t empty;
    copy = empty;
    EXPECT_EQ(copy.note, nullptr);
    copy = copy;
    EXPECT_EQ(copy.note, nullptr);

    // The destination keeps its own copy when the source goes away.
    auto temp = std::make_unique<NX_TestItem_t>();
    temp->setText(temp->note, "kept");
    NX_TestItem_t holder(*temp);
    // The source is destroyed before the text is read, so a copy that only borrowed the pointer
    // would be left dangling.
    temp.reset();
    EXPECT_STREQ(holder.note, "kept");
}

TEST_F(NXDBRecordTest, CheckedSetterRefusesOverlongTexts)
{
    NX_TestItem_t rec;
    EXPECT_TRUE(rec.setText(rec.code, "1234567"));
    // The field has room for seven characters and the terminator. The eighth makes the setter
    // return false, and the earlier text stays whole instead of being cut.
    EXPECT_FALSE(rec.setText(rec.code, "12345678"));
    EXPECT_STREQ(rec.code, "1234567");
    // Null empties a fixed-width field, whereas a heap text becomes a null pointer, as the end of
    // this test shows.
    EXPECT_TRUE(rec.setText(rec.code, nullptr));
    EXPECT_STREQ(rec.code, "");
    // The explicit length keeps the zero byte inside the string; a text with such a byte is
    // refused because its end could not be read back.
    EXPECT_FALSE(rec.setText(rec.code, std::string("a\0b", 3)));
    EXPECT_TRUE(rec.setText(rec.note, std::string(100000, 'x')));
    EXPECT_EQ(std::strlen(rec.note), 100000u);
    EXPECT_TRUE(rec.setText(rec.note, nullptr));
    EXPECT_EQ(rec.note, nullptr);
}

TEST_F(NXDBRecordTest, WrapperOnANullTransactionRegistersWithNothingAndLogsNothing)
{
    NX_TestItem item(nullptr);
    EXPECT_EQ(item.getTran(), nullptr);
    EXPECT_EQ(item.getLatchedError(), NXDB_OK);
    EXPECT_TRUE(m_errors.empty());

    // The object name can differ from the class name, here in the case of its first letters, while
    // the description uses the class name.
    EXPECT_EQ(item.getObjectName(), "nx_TestItem");
    EXPECT_EQ(item.getDescription(), "Table NX_TestItem");
    EXPECT_EQ(item.getKind(), 1);
    EXPECT_EQ(item.getColumnList(), "id, name, amount, ratio, created, code, note, big, groupId");
    EXPECT_STREQ(item.getSerialColumnName(), "id");
    EXPECT_STREQ(item.getHeaderVersion(), "1.0.0.1");
    ASSERT_NE(item.getRowObject(), nullptr);

    NX_TestLog log(nullptr);
    // A table without a serial column gives an empty text, but the procedure below gives a null
    // pointer, so callers have to handle both.
    EXPECT_STREQ(log.getSerialColumnName(), "");
    EXPECT_EQ(log.getObjectName(), "NX_TestLog");

    NX_TestEcho echo(nullptr);
    EXPECT_EQ(echo.getDescription(), "Procedure NX_TestEcho");
    EXPECT_EQ(echo.getKind(), 2);
    EXPECT_EQ(echo.getColumnList(), "text, length");
    EXPECT_EQ(echo.getSerialColumnName(), nullptr);
    EXPECT_STREQ(echo.getDescriptor(), "00d:0000000000000000");
    NX_TestNoResult noResult(nullptr);
    EXPECT_EQ(noResult.getColumnList(), "");
}

TEST_F(NXDBRecordTest, OldDatabaseModeHasNoRowObjectAndPrintsIntegerArguments)
{
    // The mode is process-wide and is set before the wrapper is constructed, which then has no row
    // object.
    DBtable::b_newDBBase = false;
    NX_TestItem item(nullptr);
    EXPECT_EQ(item.getRowObject(), nullptr);

    NX_TestRange range(nullptr);
    range.setValues(0, 1, -5);
    EXPECT_EQ(range.getInputsBound(), 0);
    // Each integer becomes a question mark in the clause, and its value travels separately in the
    // parameter list, in argument order.
    EXPECT_EQ(range.getValuesClause().sql, "?,?,?");
    EXPECT_EQ(range.getValuesClause().params, (std::vector<DBValue>{DBValue(0), DBValue(1), DBValue(-5)}));

    NX_TestNoResult two(nullptr);
    two.setValues(12, 1);
    EXPECT_EQ(two.getValuesClause().sql, "?,?");

    // Texts are bound as inputs in either mode.
    NX_TestEcho echo(nullptr);
    echo.setValues("it's");
    EXPECT_EQ(echo.getInputsBound(), 1);
    ASSERT_EQ(echo.getBoundInputs().size(), 1u);
    // The apostrophe arrives unchanged because the text is bound as a value and not written into
    // the SQL.
    EXPECT_EQ(static_cast<NXDB_string*>(echo.getBoundInputs()[0].get())->getValue(), "it's");

    DBtable::b_newDBBase = true;
    NX_TestRange bound(nullptr);
    bound.setValues(0, 1, 0);
    // Three inputs are bound but the result is 1, so it tells whether inputs are bound and not how
    // many.
    EXPECT_EQ(bound.getInputsBound(), 1);
    ASSERT_EQ(bound.getBoundInputs().size(), 3u);
    EXPECT_EQ(static_cast<NXDBIntType*>(bound.getBoundInputs()[1].get())->getValue(), 1);
    EXPECT_TRUE(bound.getValuesClause().sql.empty());
}

// A wrapper whose registration fails logs it, keeps the error and returns it
// from every later operation.
TEST_F(NXDBRecordTest, FailedRegistrationIsLoggedAndLatched)
{
    DBtran tran(false);
    std::unique_ptr<NX_TestItem> item;
    {
        // Only the construction runs under the fault. The exception does not leave the
        // constructor, so the wrapper exists afterwards and can be asked for its error.
        NxFaultInjection::ScopedArm arm(NXDB_OP_ADD_OBJECT, 5150);
        item = std::make_unique<NX_TestItem>(&tran);
    }
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0].file, "include/Db/Tbl/nx_TestItem");
    EXPECT_GT(m_errors[0].line, 0);
    char expected[80];
    // The message holds only the low 32 bits of the wrapper's address: an object at 0x7f123456789a
    // is logged as 0x3456789a.
    std::snprintf(expected, sizeof expected, "NX_TestItem Constructor [0x%08x], caught an exception",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(item.get())));
    EXPECT_EQ(m_errors[0].text, expected);

    EXPECT_EQ(item->getLatchedError(), 5150);
    EXPECT_EQ(item->getTran(), nullptr);
    // The fault is no longer armed, so the 5150 from this call and the following ones can only be
    // the error kept since construction.
    EXPECT_EQ(getOneRow(item.get()), 5150);
    EXPECT_EQ(getNextRow(item.get()), 5150);
    EXPECT_EQ(item->rowInsert(true), 5150);
    EXPECT_EQ(item->rowUpdate("amount = %d", 1), 5150);
    EXPECT_EQ(item->rowDelete(), 5150);

    NxFaultInjection::ScopedArm arm(NXDB_OP_ADD_OBJECT, 5151);
    NX_TestEcho echo(&tran);
    // The count of two also shows that the refused operations on the first wrapper logged nothing
    // further.
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_EQ(m_errors[1].file, "include/Db/Proc/nx_testEcho");
    // Searching backwards from position 0 matches only at the start, which leaves the address and
    // the rest of the text unchecked.
    EXPECT_EQ(m_errors[1].text.rfind("NX_TestEcho Constructor [0x", 0), 0u);
}

TEST_F(NXDBRecordTest, WrapperOutlivingItsTransactionReportsIt)
{
    auto tran = std::make_unique<DBtran>(false);
    NX_TestItem item(tran.get());
    EXPECT_EQ(item.getTran(), tran.get());
    // The transaction goes first while the wrapper lives on. The wrapper must then give a null
    // transaction and an error code instead of following a dangling pointer.
    tran.reset();
    EXPECT_EQ(item.getTran(), nullptr);
    EXPECT_EQ(getOneRow(&item), NXDB_E_TRAN_UNUSABLE);
}

} // namespace
