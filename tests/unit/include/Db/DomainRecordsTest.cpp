// The domain table and procedure records: every description as the database
// layer sees it, the records' initial state and their copies.
#include <gtest/gtest.h>

#include <memory>

#include "include/Db/Proc/APPCheckLoginRequiredForUser.h"
#include "include/Db/Proc/AppGetCloudListWithStatus.h"
#include "include/Db/Proc/sec_updateUserCredentials.h"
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

namespace {

// What a description gives, as the database layer sees it.
struct Description {
    std::string tableName;  // row class: getTableName (m_name)
    std::string objectName; // database object given to DBtable
    int kind = 0;           // m_type, getHeaderType and the wrapper's kind
    std::string headerVersion;
    std::string description;
    std::string columnList;
    std::string schema;    // the description's codes
    std::string structDef; // announced: every x read as b
    std::string orderBy;
    std::string primaryWhere;
    std::vector<std::string> primaryKey;
    int serialColNum = -1;
    const char* serialName = nullptr; // the wrapper's: "" for a table without one, null for a procedure
    NXDBForeignKeyMap foreignKeys;
    std::string descriptor;
};

// A field added to Description has to be added here and to the stream operator too, or a
// difference in it goes unnoticed or unprinted. The expected values in the cases are given by
// position, so the order of the fields matters as well.
bool operator==(const Description& a, const Description& b)
{
    // serialName is a plain pointer, so comparing it directly would compare addresses. The text is
    // quoted to keep three states apart: a null pointer becomes null, an empty name becomes '' and
    // a real one becomes 'id'.
    auto serial = [](const char* s) { return s ? std::string("'") + s + "'" : std::string("null"); };
    return a.tableName == b.tableName && a.objectName == b.objectName && a.kind == b.kind &&
           a.headerVersion == b.headerVersion && a.description == b.description && a.columnList == b.columnList &&
           a.schema == b.schema && a.structDef == b.structDef && a.orderBy == b.orderBy &&
           a.primaryWhere == b.primaryWhere && a.primaryKey == b.primaryKey && a.serialColNum == b.serialColNum &&
           serial(a.serialName) == serial(b.serialName) && a.foreignKeys == b.foreignKeys &&
           a.descriptor == b.descriptor;
}

// GoogleTest uses this operator to print both sides when the comparison of two descriptions fails;
// without it the failure would show little more than raw bytes. It must stay in the namespace of
// Description to be found.
std::ostream& operator<<(std::ostream& os, const Description& d)
{
    os << d.tableName << " / " << d.objectName << " kind " << d.kind << " header '" << d.headerVersion << "' '"
       << d.description << "' columns '" << d.columnList << "' schema '" << d.schema << "' announced '" << d.structDef
       << "' order '" << d.orderBy << "' where '" << d.primaryWhere << "' key [";
    for (const auto& k : d.primaryKey)
        os << k << " ";
    // A null serialName, as the procedures have, must be replaced before streaming, because
    // inserting a null character pointer into a stream is undefined.
    os << "] serial " << d.serialColNum << " '" << (d.serialName ? d.serialName : "<null>") << "' fk {";
    // The map goes from the referenced table to pairs of own column and referenced column, so the
    // self reference of APP_Orbis prints as APP_Orbis:parentId->id.
    for (const auto& [table, columns] : d.foreignKeys)
        for (const auto& [from, to] : columns)
            os << table << ":" << from << "->" << to << " ";
    return os << "} descriptor '" << d.descriptor << "'";
}

// Translates a layout's column code into the number that getDataType returns for its column
// object. Both x and b give 4, so the type check cannot tell them apart; the schema and announced
// texts do that. The codes s and u reach the default and give 6, and so would an unknown code.
int typeOfCode(char code)
{
    switch (code) {
    case 'i':
        return 1;
    case 'x':
    case 'b':
        return 4;
    case 'f':
        return 2;
    case 't':
        return 5;
    default:
        return 6;
    }
}

// Collects one description from three sources: the wrapper, a row object created on its own, and
// the static members of Desc. Where two sources give the same fact they are checked against each
// other here, and the rest is left to the caller's comparison. The checks are non-fatal, so a
// Description is returned even after one fails.
template <class Wrapper, class Row, class Desc>
Description observe()
{
    Wrapper wrapper(nullptr);
    Row row;
    Description d;
    d.tableName = row.getTableName();
    d.objectName = wrapper.getObjectName();
    d.kind = row.getHeaderType();
    // The kind is available from the wrapper, the row object and the row class. Only the row
    // object's value is stored, so the other two have to be compared with it here.
    EXPECT_EQ(wrapper.getKind(), d.kind);
    EXPECT_EQ(Row::m_type, d.kind);
    // A wrapper type without getHeaderVersion skips this at compile time and leaves the text
    // empty, which is what the procedure cases expect.
    if constexpr (requires { wrapper.getHeaderVersion(); })
        d.headerVersion = wrapper.getHeaderVersion();
    d.description = wrapper.getDescription();
    d.columnList = wrapper.getColumnList();
    d.schema = Desc::schema;
    d.structDef = row.getStructDef();
    d.orderBy = Desc::info.orderBy;
    d.primaryWhere = row.getPrimaryWhere();
    d.serialColNum = row.getSerialColNum();
    // Only the pointer is kept, and the wrapper is destroyed when this function returns. The name
    // must therefore live longer than the wrapper, since the comparison and any printing happen
    // afterwards.
    d.serialName = wrapper.getSerialColumnName();
    d.foreignKeys = row.getForeignKeyMap();
    d.descriptor = wrapper.getDescriptor();

    // The column objects follow the schema codes, in column order; the key's
    // column objects are those of the key columns, in key order.
    const std::vector<NXDBDataTypeBase*> data = row.getData();
    const NXDBRecordLayout& layout = nxdbtest::layoutOf<Desc>();
    EXPECT_EQ(data.size(), layout.count);
    // The loop stops at the shorter of the two lists, so a wrong column count is reported by the
    // check above without reading past either end.
    for (std::size_t i = 0; i < data.size() && i < layout.count; ++i) {
        EXPECT_EQ(data[i]->getDataType(), typeOfCode(layout.columns[i].kind)) << layout.columns[i].name;
        EXPECT_TRUE(data[i]->isNull());
        EXPECT_EQ(row.getColumnName(static_cast<int>(i)), layout.columns[i].name);
    }
    const std::vector<NXDBDataTypeBase*> key = row.getPrimaryData();
    // Key objects are matched by address, not by value, since all columns of a new row are null
    // and would look alike. The outer loop runs over the key, so the names come out in key order:
    // KelInstalledPackages gives ClientId, then kelPackageID.
    for (NXDBDataTypeBase* object : key)
        for (std::size_t i = 0; i < data.size(); ++i)
            if (data[i] == object)
                d.primaryKey.push_back(row.getColumnName(static_cast<int>(i)));
    // A key object that is not one of the row's own column objects adds no name above, so the
    // sizes differ and this check fails.
    EXPECT_EQ(d.primaryKey.size(), key.size());
    // This holds only while DBtable::b_newDBBase is true; in the old mode a wrapper can have no
    // row object. A test that clears the flag has to set it again before this one runs.
    EXPECT_EQ(wrapper.getRowObject() != nullptr, true);
    return d;
}

// Each observe instantiation has its own template arguments but the same signature, so a plain
// function pointer lets one array hold them all.
struct Case {
    Description expected;
    Description (*observe)();
};

// Builds the three template arguments from one name, so a record can be listed only if its row
// class and description follow the _t2 and _desc suffixes.
#define NX_OBSERVE(X) &observe<X, X##_t2, X##_desc>

const NXDBForeignKeyMap kNoKeys;

TEST(DomainRecordsTest, EveryDescriptionIsWhatTheDatabaseLayerSees)
{
    // Tables have kind 1 and procedures kind 2. The serial column number counts from zero, so 9
    // for App_MessageHandler means its tenth column, id, and -1 means there is none. A key does
    // not imply a serial column: APP_RegisterClient has the key name but -1. Names are compared
    // with their case, and tableName and objectName may differ in it, as for KelInstalledPackages.
    const Case cases[] = {
        {{"APP_Orbis",
          "APP_Orbis",
          1,
          "1.20.278.3",
          "Table APP_Orbis",
          "id, number, clientId, parentId, aliasName, flags, refTime, userName, userPassword, smtpServer, timeZone, "
          "ipAddress, modified, obOpMode, drIpAddress, encNumber, hnGUID, type",
          "i|i|i|i|s513|i|x|s513|s2049|s513|s2049|s51|x|i|s51|s513|s81|i|",
          "i|i|i|i|s513|i|b|s513|s2049|s513|s2049|s51|b|i|s51|s513|s81|i|",
          "id",
          "id = ?",
          {"id"},
          0,
          "id",
          {{"APP_Orbis", {{"parentId", "id"}}}},
          ""},
         NX_OBSERVE(APP_Orbis)},
        {{"APP_OrbisInfo",
          "APP_OrbisInfo",
          1,
          "1.2.200.4",
          "Table APP_OrbisInfo",
          "orbisId, OBHostName, sqlInstance, sqlAccessInfo, firewallConnectionType, ProxyClientName, ProxyHostName, "
          "ProxyPortNumber, FWConfig",
          "i|s511|s511|s256|i|s511|s511|i|s|",
          "i|s511|s511|s256|i|s511|s511|i|s|",
          "",
          "",
          {},
          -1,
          "",
          {{"APP_Orbis", {{"orbisId", "id"}}}},
          ""},
         NX_OBSERVE(APP_OrbisInfo)},
        {{"APP_RegisterClient",
          "APP_RegisterClient",
          1,
          "1.2.200.2",
          "Table APP_RegisterClient",
          "name, targetOBId, userName, password, clientGroup, subclientPolicy, storagePolicy, flag, created, "
          "lastAccessed, installerLogin",
          "s511|i|s511|s401|s511|s511|s511|i|i|i|i|",
          "s511|i|s511|s401|s511|s511|s511|i|i|i|i|",
          "name",
          "name = ?",
          {"name"},
          -1,
          "",
          kNoKeys,
          ""},
         NX_OBSERVE(APP_RegisterClient)},
        {{"APP_Client",
          "APP_Client",
          1,
          "1.63.2.10",
          "Table APP_Client",
          "id, name, kelOperatingSystemId, net_hostname, client_password, refTime, modified, offlineEntity, "
          "offlineTimeStamp, hnHostName, clientDescription, jobResultDir, clientSkewTime, nxdPort, evmgrcPort, "
          "status, releaseId, spaceCheckFlags, ccpId, ccpTime, origOBId, GUID, specialClientFlags, displayName, "
          "deleted, installedByInstaller, dummyClient, dummyClientInstaller, dummyForFirewall, installDirHubnode, "
          "installDirMediaAgent, installDirClient, preConfigured",
          "i|s511|i|s511|s511|x|x|i|x|s511|s|s511|i|i|i|i|i|i|i|x|i|s65|i|s511|i|i|i|i|i|s1024|s1024|s1024|i|",
          "i|s511|i|s511|s511|b|b|i|b|s511|s|s511|i|i|i|i|i|i|i|b|i|s65|i|s511|i|i|i|i|i|s1024|s1024|s1024|i|",
          "id",
          "id = ?",
          {"id"},
          0,
          "id",
          {{"kelOperatingSystem", {{"kelOperatingSystemId", "id"}}}, {"kelAllPelorusRel", {{"releaseId", "id"}}}},
          ""},
         NX_OBSERVE(APP_Client)},
        {{"KelInstalledPackages",
          "kelInstalledPackages",
          1,
          "1.15.276.7",
          "Table KelInstalledPackages",
          "id, ClientId, kelPackageID, OpTime, OpType, UserID, HighestSP, AdditionalPatches, MissingPatches, Node, "
          "IsActive, SpMinorVersion, Baseline, BaselineDeltaSP, BaselineDeltaUpdate, SPVersionId, UPNumber, "
          "UpdateMinor, ExtraLevel, VersionText",
          "i|i|i|t|s26|i|i|s|s|s511|i|i|i|s|s|i|i|i|i|s256|",
          "i|i|i|t|s26|i|i|s|s|s511|i|i|i|s|s|i|i|i|i|s256|",
          "ClientId, kelPackageID",
          "ClientId = ?AND kelPackageID = ?",
          {"ClientId", "kelPackageID"},
          0,
          "id",
          {{"APP_client", {{"ClientId", "id"}}}, {"kelPackage", {{"kelPackageID", "id"}}}},
          ""},
         NX_OBSERVE(KelInstalledPackages)},
        {{"App_MessageHandler",
          "App_MessageHandler",
          1,
          "1.1.58.4",
          "Table App_MessageHandler",
          "messagename, workflowname, level, type, clientId, enabled, featureVersion, timeout, executedby, id, "
          "workflowId",
          "u2049|u2049|u2049|u2049|i|i|i|b|u2049|i|i|",
          "u2049|u2049|u2049|u2049|i|i|i|b|u2049|i|i|",
          "id",
          "id = ?",
          {"id"},
          9,
          "id",
          {{"WF_Definition", {{"workflowId", "WorkflowId"}}}},
          ""},
         NX_OBSERVE(App_MessageHandler)},
        {{"WF_Definition",
          "WF_Definition",
          1,
          "1.23.80.6",
          "Table WF_Definition",
          "WorkflowId, Name, ActivityId, Description, Definition, Version, Icon, Created, Modified, userId, "
          "AutoDeploy, flags, uniqueGuid, revision, location, Tags, UserRevision, Restricted",
          "i|s511|i|s|s|i|s511|t|t|i|i|i|s513|s511|s513|s513|i|i|",
          "i|s511|i|s|s|i|s511|t|t|i|i|i|s513|s511|s513|s513|i|i|",
          "WorkflowId",
          "WorkflowId = ?",
          {"WorkflowId"},
          0,
          "WorkflowId",
          kNoKeys,
          ""},
         NX_OBSERVE(WF_Definition)},
        {{"APP_STXName",
          "APP_STXName",
          1,
          "1.8.278.2",
          "Table APP_STXName",
          "id, clientId, appTypeId, status, refTime, modified, ccpId, ccpTime",
          "i|i|i|i|x|x|i|x|",
          "i|i|i|i|b|b|i|b|",
          "id",
          "id = ?",
          {"id"},
          0,
          "id",
          {{"APP_StxType", {{"appTypeId", "type"}}}, {"APP_Client", {{"clientId", "id"}}}},
          ""},
         NX_OBSERVE(APP_STXName)},
        {{"APP_ClientGroupAssoc",
          "APP_ClientGroupAssoc",
          1,
          "1.6.48.1",
          "Table APP_ClientGroupAssoc",
          "clientGroupId, clientId",
          "i|i|",
          "i|i|",
          "",
          "",
          {},
          -1,
          "",
          {{"APP_ClientGroup", {{"clientGroupId", "id"}}}, {"APP_Client", {{"clientId", "id"}}}},
          ""},
         NX_OBSERVE(APP_ClientGroupAssoc)},
        {{"AppGetCloudListWithStatus",
          "AppGetCloudListWithStatus",
          2,
          "",
          "Procedure AppGetCloudListWithStatus",
          "cloudId, cloudName, status, indexType, isMultiNode, engineType",
          "i|s511|i|i|i|i|",
          "i|s511|i|i|i|i|",
          "",
          "",
          {},
          -1,
          nullptr,
          kNoKeys,
          "00d:0000000000000000"},
         NX_OBSERVE(AppGetCloudListWithStatus)},
        {{"Sec_updateUserCredentials",
          "sec_updateUserCredentials",
          2,
          "",
          "Procedure Sec_updateUserCredentials",
          "",
          "",
          "",
          "",
          "",
          {},
          -1,
          nullptr,
          kNoKeys,
          "00010012003400010000"},
         NX_OBSERVE(Sec_updateUserCredentials)},
        {{"APPCheckLoginRequiredForUser",
          "APPCheckLoginRequiredForUser",
          2,
          "",
          "Procedure APPCheckLoginRequiredForUser",
          "userId, isLoginRequired",
          "i|i|",
          "i|i|",
          "",
          "",
          {},
          -1,
          nullptr,
          kNoKeys,
          "00d:0000000000000000"},
         NX_OBSERVE(APPCheckLoginRequiredForUser)},
    };
    for (const Case& c : cases) {
        // The checks inside observe know only column names at best; this trace adds the table or
        // procedure to their failure messages.
        SCOPED_TRACE(c.expected.tableName);
        EXPECT_EQ(c.observe(), c.expected);
    }
}

// A record type with its layout, for the generic record tests.
struct RecordCase {
    const char* name;
    std::function<void()> run;
};

// A new record holds zeros, empty texts, null heap texts and cleared
// date-times; a copy takes every column, cuts fixed texts to their width
// (also a source without terminators) and gives heap texts copies of their
// own, freeing what the destination held; setValues copies the same way.
// The columns are walked by their layout at run time, so an optimising
// compiler sees reads of every column kind at every offset of every record
// type, also past the end of a small record whose layout has no such column.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <class Wrapper, class Desc>
void checkRecord()
{
    using Record = typename Desc::Record;
    const NXDBRecordLayout& layout = nxdbtest::layoutOf<Desc>();

    Record fresh;
    // Each column is checked through its layout entry, so a column added to a layout is covered
    // without a change here.
    for (std::size_t k = 0; k < layout.count; ++k) {
        const NXDBColumnLayout& col = layout.columns[k];
        SCOPED_TRACE(col.name);
        const char* field = nxdbtest::fieldOf(&fresh, col);
        // A date-time is asked whether it is empty instead of being compared with zero bytes, so
        // its cleared state may have any representation.
        if (col.kind == 't') {
            // A text code with width 0 stands for a pointer to heap text in the record, while a
            // positive width means the characters lie in the record itself.
            EXPECT_TRUE(reinterpret_cast<const DB_DATETIME*>(field)->isEmpty());
        } else if ((col.kind == 's' || col.kind == 'u') && col.width == 0) {
            EXPECT_EQ(*reinterpret_cast<char* const*>(field), nullptr);
        } else {
            // Numbers and every byte of a fixed text are zero.
            std::size_t size = col.width > 0 ? static_cast<std::size_t>(col.width) : col.kind == 'i' ? 4 : 8;
            // The explicit length makes the comparison cover bytes behind the first zero too: a
            // column of width 513 is checked over all 513 bytes, an i over 4 and the other numbers
            // over 8.
            EXPECT_EQ(std::string(field, size), std::string(size, '\0'));
        }
    }

    // The source lives on the heap so that it can be destroyed before the copies are read again.
    // It and the terminated record are filled with the same number, 3, and differ only in the last
    // argument, so the terminated one shows what a correct copy must look like.
    auto source = std::make_unique<Record>();
    nxdbtest::fillRecord(layout, source.get(), 3, false);
    Record terminated;
    nxdbtest::fillRecord(layout, &terminated, 3, true);
    const std::vector<std::string> expected = nxdbtest::showRecord(layout, &terminated);

    Record copy;
    // The different fill number, 5, also makes a column that the assignment misses keep a value
    // that differs from the expected one.
    nxdbtest::fillRecord(layout, &copy, 5, true); // heap texts to be freed by the copy
    copy = *source;
    EXPECT_EQ(nxdbtest::showRecord(layout, &copy), expected);
    // Copy construction is checked apart from assignment because it starts with no earlier
    // contents to free.
    Record constructed(*source);
    EXPECT_EQ(nxdbtest::showRecord(layout, &constructed), expected);
    Wrapper wrapper(nullptr);
    // Only wrappers whose setValues accepts a record pointer are checked here. The procedures'
    // setValues take separate arguments, so for them the block is dropped at compile time.
    if constexpr (requires { wrapper.setValues(source.get()); }) {
        wrapper.setValues(source.get());
        EXPECT_EQ(nxdbtest::showRecord(layout, wrapper.getDataPtr()), expected);
    }
    for (std::size_t k = 0; k < layout.count; ++k) {
        const NXDBColumnLayout& col = layout.columns[k];
        if (col.width == 0 && (col.kind == 's' || col.kind == 'u')) {
            // Equal text would not reveal a shared buffer, so the pointers themselves are
            // compared. Two records holding the same one would both free it.
            EXPECT_NE(*reinterpret_cast<char**>(nxdbtest::fieldOf(&copy, col)),
                      *reinterpret_cast<char**>(nxdbtest::fieldOf(source.get(), col)))
                << col.name;
        }
    }
    // With the source gone, the copy must still show every value, which fails if any heap text
    // still belonged to the source.
    source.reset();
    EXPECT_EQ(nxdbtest::showRecord(layout, &copy), expected);
    // Self-assignment must not free a heap text before reading it, or the record would lose its
    // own contents.
    copy = copy;
    EXPECT_EQ(nxdbtest::showRecord(layout, &copy), expected);
    // A cleared source clears the copy, heap texts included.
    copy = fresh;
    EXPECT_EQ(nxdbtest::showRecord(layout, &copy), nxdbtest::showRecord(layout, &fresh));
}
#pragma GCC diagnostic pop

// The name is turned into text for the trace, and the record type itself comes from Desc::Record,
// so no row class is needed here.
#define NX_RECORD_CASE(X)                                                                                              \
    RecordCase                                                                                                         \
    {                                                                                                                  \
#X, &checkRecord < X, X##_desc>                                                                                \
    }

// Runs the same checks for every record listed. The list names the same types as the description
// cases above, and a new record type belongs in both.
TEST(DomainRecordsTest, EveryRecordStartsClearedAndCopiesWithinItsWidths)
{
    const RecordCase cases[] = {
        NX_RECORD_CASE(APP_Orbis),
        NX_RECORD_CASE(APP_OrbisInfo),
        NX_RECORD_CASE(APP_RegisterClient),
        NX_RECORD_CASE(APP_Client),
        NX_RECORD_CASE(KelInstalledPackages),
        NX_RECORD_CASE(App_MessageHandler),
        NX_RECORD_CASE(WF_Definition),
        NX_RECORD_CASE(APP_STXName),
        NX_RECORD_CASE(APP_ClientGroupAssoc),
        NX_RECORD_CASE(AppGetCloudListWithStatus),
        NX_RECORD_CASE(Sec_updateUserCredentials),
        NX_RECORD_CASE(APPCheckLoginRequiredForUser),
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// Procedure arguments: bound as column objects in the new database mode,
// through the values clause in the old one; a text always as an input.
TEST(DomainRecordsTest, ProcedureArgumentsInBothDatabaseModes)
{
    // The flag is static and shared with the other tests, so it is set back to true even when a
    // failed ASSERT leaves the test early. Being declared first, this object is destroyed last,
    // after all the wrappers below.
    struct Restore {
        ~Restore() { DBtable::b_newDBBase = true; }
    } restore;
    // The cast is unchecked: the caller must know that the input is an integer and that the index
    // is in range. That is why the number of inputs is asserted before each use.
    auto intInput = [](const DBtable& t, std::size_t i) {
        return static_cast<const NXDBIntType*>(t.getBoundInputs()[i].get())->getValue();
    };

    // The mode has to be chosen before a wrapper is constructed, as the constructor already
    // depends on it: a wrapper made in the old mode has no row object right away.
    DBtable::b_newDBBase = true;
    AppGetCloudListWithStatus clouds(nullptr);
    clouds.setValues(0, 1, 0);
    // This is a flag and not a count: it is 1 although three inputs are bound.
    EXPECT_EQ(clouds.getInputsBound(), 1);
    ASSERT_EQ(clouds.getBoundInputs().size(), 3u);
    EXPECT_EQ(intInput(clouds, 0), 0);
    EXPECT_EQ(intInput(clouds, 1), 1);
    EXPECT_EQ(intInput(clouds, 2), 0);
    Sec_updateUserCredentials credentials(nullptr);
    credentials.setValues(12, 1);
    ASSERT_EQ(credentials.getBoundInputs().size(), 2u);
    EXPECT_EQ(intInput(credentials, 0), 12);
    EXPECT_EQ(intInput(credentials, 1), 1);

    // From here on new wrappers are created in the old mode. Integers now leave the bound flag at
    // 0 and travel as one question mark per argument, with the values kept in a parameter list of
    // the same order.
    DBtable::b_newDBBase = false;
    AppGetCloudListWithStatus oldClouds(nullptr);
    EXPECT_EQ(oldClouds.getRowObject(), nullptr);
    oldClouds.setValues(-3, 1, 0);
    EXPECT_EQ(oldClouds.getInputsBound(), 0);
    EXPECT_EQ(oldClouds.getValuesClause().sql, "?,?,?");
    EXPECT_EQ(oldClouds.getValuesClause().params, (std::vector<DBValue>{DBValue(-3), DBValue(1), DBValue(0)}));
    Sec_updateUserCredentials oldCredentials(nullptr);
    oldCredentials.setValues(12, 1);
    EXPECT_EQ(oldCredentials.getValuesClause().sql, "?,?");
    EXPECT_EQ(oldCredentials.getValuesClause().params, (std::vector<DBValue>{DBValue(12), DBValue(1)}));
    APPCheckLoginRequiredForUser login(nullptr);
    // The quote and the slash must arrive unchanged, since the text is bound as a value and never
    // written into the SQL. The bound flag is therefore 1 even in the old mode.
    login.setValues("it's/me");
    EXPECT_EQ(login.getInputsBound(), 1);
    ASSERT_EQ(login.getBoundInputs().size(), 1u);
    EXPECT_EQ(static_cast<const NXDB_string*>(login.getBoundInputs()[0].get())->getValue(), "it's/me");
    // Setting the argument leaves the result record alone; both of its columns are still zero
    // because no row has been read.
    EXPECT_EQ(login.getDataPtr()->userId, 0);
    EXPECT_EQ(login.getDataPtr()->isLoginRequired, 0);
}

} // namespace
