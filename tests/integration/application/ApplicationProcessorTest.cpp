// The application processor on a real domain database: the package factory
// as a table from package id to class and cache flags, multi-instance
// packages, the dependency order over the process-wide rank map (also under
// concurrent first use), and the processor's initialisation per operation
// with its failure paths.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <typeinfo>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXPackageFactory.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXFileSystem.h"
#include "packages/NXHubnode.h"
#include "packages/NXMediaAgent.h"
#include "packages/NXPackageHandlers.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "tests/support/NXAppProcessorTestSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXDomainRowsSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"
#include "tests/support/NxLogFile.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::KELApplicationInstance;
using NXInstallManager::PackageInformation;

namespace {

// Each test writes rows, builds a request, attaches it to a cache with use(), and hands the
// request's own lists to a processor, so list pointers and record contents can be compared before
// and after a call. SetUp gives the dependency table a known chain and clears the process-wide
// rank map. The small helpers turn object lists and record lists into plain id vectors, so that
// one comparison checks content, order and duplicates.
class AppProcessorTest : public NXAppProcessorTest {
protected:
    void SetUp() override
    {
        NXAppProcessorTest::SetUp();
        // Ranks of the examples: 1 needs nothing, 20 needs 1, 51 needs 20.
        exec("DELETE FROM kelPackageDependency");
        // Package 401 takes part in the tests that ask whether it is configured on client 2. OR
        // IGNORE leaves a row with that id in place if the database already has one.
        exec("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (401, 'Resource Manager Server')");
        // Each pair reads as package, then the package it needs. The chain 51 to 20 to 1 gives the
        // ranks 2, 1 and 0, which the sorted lists below rely on.
        exec("INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (20, 1), (51, 20)");
        // The rank map outlives a single test because it belongs to the process. Without the reset
        // after the rows are replaced, a sort could use ranks read by an earlier test, and the
        // tests that count the log line of the first read would find none.
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
    }

    // A cache on entry 0 of `r` for the operation.
    void use(NXCache& cache, ClientSetup* r, int operation, int requestType = 0, DBtran* tran = nullptr)
    {
        cache.SetClientSetup(r);
        setEntryAsWorker(cache,
                         {.operation = operation,
                          .requestType = requestType,
                          .clientId = 0,
                          .clientName = "",
                          .osId = 0,
                          .release = 0,
                          .previousRelease = 0},
                         tran ? tran : &m_tran);
    }

    // Takes index 0 without a check, so the request must have at least one client entry. It
    // returns a reference into the request, so a change made through it or through components()
    // and addOns() is what the processor later sees.
    static ClientsComposition& entry(ClientSetup* r)
    {
        return r->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
    }
    static Components* components(ClientSetup* r)
    {
        return entry(r).getObjectAccessor<Components>(ClientsComposition::components, false);
    }
    static CNMessageList* addOns(ClientSetup* r)
    {
        return entry(r).getlistobject(ClientsComposition::addOnComponents, false);
    }

    // Keeps list order and repeated ids, so {202, 202, 202} proves three objects and {1, 20, 51}
    // proves the order as well as the content.
    static std::vector<int> ids(const std::list<NXInstallManagerApplication*>& objects)
    {
        std::vector<int> out;
        for (NXInstallManagerApplication* object : objects)
            out.push_back(object->GetComponentId());
        return out;
    }
    // Reads the ids from records instead of objects, for comparing a sorted list with the
    // request's list. The pointer is dereferenced at once and must not be null.
    static std::vector<int> ids(const CNMessageList* list)
    {
        std::vector<int> out;
        for (const CNMessageBase& record : *list)
            out.push_back(static_cast<int>(record.getint64(PackageInformation::packageId)));
        return out;
    }

    // Counts lines that contain the text, so two hits within one line count as one. The whole log
    // file is read at each call and the count covers whatever has been written so far, including
    // lines from earlier cases of the same loop.
    long countLog(const std::string& text)
    {
        auto lines = nxLogLines(m_dir + "/log/NxInstallMgr.log");
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // An empty name leaves the field unset instead of storing an empty string. The add-on case of
    // the factory test uses this to show that the component name need not come from the record.
    static PackageInformation package(int id, const std::string& name = "")
    {
        PackageInformation record;
        record.setint64(PackageInformation::packageId, id);
        if (!name.empty())
            record.setstring(PackageInformation::packageName, name);
        return record;
    }

    // Shared by the caches, processors and readers that run on the test's main thread. The
    // concurrent test opens one transaction per thread instead.
    DBtran m_tran;
};

// ---- Package factory ------------------------------------------------------------

TEST_F(AppProcessorTest, TableNamesEveryPackageOnceWithItsClass)
{
    const auto& table = NXPackageClassTable();
    // 90 package ids in 51 rows (50 rows of handler classes and the add-on
    // row of package 3000), then the default row.
    ASSERT_EQ(table.size(), 52u);
    std::set<int> seen;
    std::size_t rowsWithIds = 0;
    // Stops one row short of the end because the last row is the default one, which has no ids and
    // is checked on its own below. Within the loop, the row at index 50 must be of the add-on kind
    // and the others must not be.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        EXPECT_EQ(table[i].kind == NXPackageRowKind::AddOn, i == 50) << table[i].className;
        rowsWithIds += table[i].packageIds.empty() ? 0 : 1;
        // insert().second is false when the id is already in the set, so an id listed by two rows,
        // or twice in one row, fails here with its number.
        for (int id : table[i].packageIds)
            EXPECT_TRUE(seen.insert(id).second) << "package " << id << " twice";
    }
    EXPECT_EQ(rowsWithIds, 51u);
    EXPECT_EQ(seen.size(), 90u);
    EXPECT_EQ(table[50].packageIds, std::vector<int>{NX_ADDON_APPTYPE_PACKAGE_ID});
    EXPECT_EQ(table[51].kind, NXPackageRowKind::Default);
    EXPECT_TRUE(table[51].packageIds.empty());

    struct Case {
        int id;
        const char* className;
        NXPackageRowKind kind;
    };
    // Ids 1 and 1002 show two packages sharing one class. Ids 3000 and 999 have the same class
    // name and differ in kind alone: 3000 has its own add-on row, while 999 is in no row and falls
    // to the default one. A check of the class name by itself would not tell them apart.
    for (const Case& c : std::vector<Case>{{1, "NXFileSystem", NXPackageRowKind::Plain},
                                           {1002, "NXFileSystem", NXPackageRowKind::Plain},
                                           {20, "NXHubnode", NXPackageRowKind::Plain},
                                           {2003, "NXMediaAgent", NXPackageRowKind::Plain},
                                           {155, "NXExchangeAgent", NXPackageRowKind::Plain},
                                           {1053, "NxLotusNotesDoc", NXPackageRowKind::MultiInstance},
                                           {1051, "NxLotusNotesDB", NXPackageRowKind::MultiInstance},
                                           {706, "NXQREnabler", NXPackageRowKind::Plain},
                                           {2005, "NXFileSystemNetWare", NXPackageRowKind::Plain},
                                           {3000, "NXInstallManagerApplication", NXPackageRowKind::AddOn},
                                           {999, "NXInstallManagerApplication", NXPackageRowKind::Default}}) {
        SCOPED_TRACE(c.id);
        const NXPackageClassRow& row = NXPackageClassRowForId(c.id);
        EXPECT_STREQ(row.className, c.className);
        EXPECT_EQ(row.kind, c.kind);
    }
}

// Calls the factory directly with a hand-made record, so the request's package list can stay
// empty. It checks the object's type, its place in the processor's list, the values copied into it
// and the selection flag left on the cache.
TEST_F(AppProcessorTest, FactoryBuildsTheObjectOfEachIdWithItsCacheFlag)
{
    // Powers of two, so a case could expect several flags at once. The three cache getters are
    // checked for each case, so a flag that is set without being expected fails as well as a
    // missing one.
    enum Flag { None = 0, Base = 1, Hubnode = 2, MediaAgent = 4 };
    struct Case {
        int id;
        int appTypeId;
        int flags;
        std::string componentName;
    };
    for (const Case& c : std::vector<Case>{{1, 0, Base, "File System"},
                                           {1002, 0, Base, "File System"},
                                           {20, 0, Hubnode, "Hubnode"},
                                           {51, 0, MediaAgent, "MediaAgent"},
                                           {3000, 77, None, NX_ADDON_APPTYPE_COMPONENT_NAME},
                                           {999, 0, None, "Unknown"}}) {
        SCOPED_TRACE(c.id);
        // Request, cache and processor are new for each case. The selection flags live on the
        // cache, so a shared cache would still show the base flag from package 1 when the Hubnode
        // case expects it to be off.
        auto r = request("operationType=\"0\"", {{.packages = {}}});
        NXCache cache;
        use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        // Package 3000 gets a record without a name, yet its object must report
        // NX_ADDON_APPTYPE_COMPONENT_NAME, so the factory supplies that name itself. For the other
        // ids the name must come back from the record unchanged.
        PackageInformation record = package(c.id, c.id == 3000 ? "" : c.componentName);
        NXInstallManagerApplication* object = nullptr;
        ASSERT_TRUE(processor.ConstructApplicationObject(object, record, c.appTypeId));
        ASSERT_NE(object, nullptr);
        // The file-system, Hubnode and media-agent packages have their
        // handlers; the others are served by the base class until theirs are
        // built.
        const bool fileSystem = c.id == 1 || c.id == 1002;
        const bool hubnode = c.id == 20;
        const bool mediaAgent = c.id == 51;
        EXPECT_EQ(typeid(*object) == typeid(NXFileSystem), fileSystem);
        EXPECT_EQ(typeid(*object) == typeid(NXHubnode), hubnode);
        EXPECT_EQ(typeid(*object) == typeid(NXMediaAgent), mediaAgent);
        EXPECT_EQ(typeid(*object) == typeid(NXInstallManagerApplication), !fileSystem && !hubnode && !mediaAgent);
        // The pointer handed to the caller is the one held in the processor's list, not a second
        // object. The tests accordingly do not delete it.
        ASSERT_EQ(processor.GetApplicationObjects().size(), 1u);
        EXPECT_EQ(processor.GetApplicationObjects().front(), object);
        EXPECT_EQ(object->GetComponentId(), c.id);
        EXPECT_EQ(object->GetComponentName(), c.componentName);
        EXPECT_EQ(object->GetAppType(), c.appTypeId);
        EXPECT_EQ(cache.IsBaseSelected(), (c.flags & Base) != 0);
        EXPECT_EQ(cache.IsHubnodeSelected(), (c.flags & Hubnode) != 0);
        EXPECT_EQ(cache.IsMediaAgent(), (c.flags & MediaAgent) != 0);
    }
}

// The object is missing but the base flag on the cache is on, so the factory marks the selection
// before it allocates and does not take it back on failure. A caller cannot read the flag as proof
// that an object exists.
TEST_F(AppProcessorTest, AllocationFailureFailsTheFactoryAndKeepsTheFlag)
{
    auto r = request("operationType=\"0\"", {{.packages = {1}}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    PackageInformation record = package(1, "File System");
    NXInstallManagerApplication* object = nullptr;
    // The fault stays armed until this object leaves its scope. It is armed after the processor is
    // built, so it meets the factory call and not the preparation.
    NxFaultInjection::ScopedArm arm(NXIM_OP_ALLOC_APP_OBJECT, 1);
    EXPECT_FALSE(processor.ConstructApplicationObject(object, record, 0));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(processor.GetErrorString(), "Memory allocation failed");
    EXPECT_TRUE(processor.GetApplicationObjects().empty());
    EXPECT_TRUE(cache.IsBaseSelected());
}

// Every package id of the table, built through the processor, gets an object
// of the class its row names when that class has a creator in packages/,
// and of the base class otherwise; every creator there serves a class that
// the table names, so a misspelt one cannot leave its packages to the base
// class unnoticed.
TEST_F(AppProcessorTest, EveryPackageIdGetsTheClassItsRowNames)
{
    // With this ABI type_info::name() gives a mangled name, which would not equal the plain class
    // name in the table. __cxa_demangle returns a buffer from malloc, hence std::free as the
    // deleter. On a non-zero status there is no buffer to read, so the raw name is used and the
    // comparison shows it in the failure text.
    const auto demangled = [](const std::type_info& type) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
        return std::string(status == 0 ? name.get() : type.name());
    };
    const auto& table = NXPackageClassTable();
    std::set<std::string_view> named;
    for (const NXPackageClassRow& row : table)
        named.insert(row.className);
    const auto& built = NXPackageHandlerNames();
    // Catches a registered handler whose name matches no row. NXExchangePackage is let through as
    // the one registered name that need not have a row.
    for (std::string_view name : built)
        EXPECT_TRUE(named.count(name) || name == "NXExchangePackage") << name << " is named by no row";
    // The loop above passes on an empty registry, so a few names that must be registered are
    // looked up here.
    for (const char* handler : {"NXFileSystem", "NXHubnode", "NXMediaAgent", "NXExchangePackage"})
        EXPECT_NE(std::find(built.begin(), built.end(), handler), built.end()) << handler;

    std::size_t checked = 0;
    for (const NXPackageClassRow& row : table) {
        // A copy, because the default row lists no ids and gets 999 instead, an id that no row
        // names. This way the default row goes through the same checks as the others.
        std::vector<int> ids = row.packageIds;
        if (row.kind == NXPackageRowKind::Default)
            ids = {999};
        // Every row's class is built: a row whose creator is missing would
        // get the base class, and fails here.
        const std::string expected = row.className;
        for (int id : ids) {
            SCOPED_TRACE(id);
            auto r = request("operationType=\"0\"", {{.packages = {}}});
            NXCache cache;
            use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
            NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
            PackageInformation record = package(id, "Package");
            NXInstallManagerApplication* object = nullptr;
            ASSERT_TRUE(processor.ConstructApplicationObject(object, record, 0));
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(demangled(typeid(*object)), expected);
            // Compares addresses, not contents: the lookup must return this very row of the table.
            // The add-on row and the default row name the same class, so the type check above
            // could not notice if one were returned for the other.
            EXPECT_EQ(&NXPackageClassRowForId(id), &row);
            ++checked;
        }
    }
    // 90 ids from the rows plus the 999 used for the default row. The count makes the test fail if
    // the loops above ran over too few rows or ids.
    EXPECT_EQ(checked, 90u + 1u);
}

// A multi-instance package as its handler class will be: it lists the
// instances it is given.
class InstancesApplication : public NXInstallManagerApplication {
public:
    // The names become the instances reported later. With readable set to false the object plays a
    // package whose instance list could not be read.
    InstancesApplication(PackageInformation& record, NXCache* cache, DBtran* tran, std::vector<std::string> names,
                         bool readable = true)
        : NXInstallManagerApplication(record, nullptr, cache, tran), m_names(std::move(names)), m_readable(readable)
    {
    }
    // Appends to the vector without clearing it, and fills in nothing but the instance name. The
    // names are added even when the result is false, so a caller has to look at the result and not
    // at the size of the list.
    bool GetListOfInstances(std::vector<KELApplicationInstance>& instances) override
    {
        for (const std::string& name : m_names) {
            KELApplicationInstance instance;
            instance.setstring(KELApplicationInstance::instanceName, name);
            instances.push_back(instance);
        }
        return m_readable;
    }

private:
    std::vector<std::string> m_names;
    bool m_readable;
};

// Goes through the normal factory call, unlike the next test, which calls the expansion step
// itself. Package 202 is of the multi-instance kind, and both runs must end with one usable
// object.
TEST_F(AppProcessorTest, MultiInstancePackageWithAndWithoutTheUpgradeFlag)
{
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "client upgrade" : "no upgrade");
        auto r = request("operationType=\"0\"", {{.packages = {202}}});
        NXCache cache;
        use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
        if (upgrade)
            cache.SetClientUpgradeFlag(CLIENT_UPGRADE_REQUESTED);
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        PackageInformation record = package(202, "Notes Documents");
        NXInstallManagerApplication* object = nullptr;
        ASSERT_TRUE(processor.ConstructApplicationObject(object, record, 0));
        // The caller always gets an object. The request carries no
        // partitions of the document package, so its class gives no list
        // and the one object joins the list, with the upgrade flag (no
        // expansion at all) and without it.
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(processor.GetApplicationObjects().size(), 1u);
        EXPECT_TRUE(object->FillXmlApplicationInfo());
    }
}

// Calls the expansion step directly with an object whose instances the test controls. The step
// takes the object by reference: it can put it in the list, add more objects for further
// instances, and leave the caller's pointer on the last one.
TEST_F(AppProcessorTest, OneObjectPerInstanceAndTheRefusals)
{
    auto r = request("operationType=\"0\"", {{.packages = {202}}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
    {
        // Three partitions: the given object serves the first, two new ones
        // follow in partition order, the caller goes on with the third.
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        PackageInformation record = package(202, "Notes Documents");
        // The first pointer is kept separately because the call below moves `object` on. With p1,
        // p2 and p3 the list holds the given object followed by two new ones, and `object` ends on
        // the third.
        NXInstallManagerApplication* given = new InstancesApplication(record, &cache, &m_tran, {"p1", "p2", "p3"});
        NXInstallManagerApplication* object = given;
        ASSERT_TRUE(processor.ConstructApplicationObjectForMultipleInstances(object, record));
        const auto& objects = processor.GetApplicationObjects();
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(objects.front(), given);
        EXPECT_EQ(objects.back(), object);
        EXPECT_NE(object, given);
        EXPECT_EQ(ids(objects), (std::vector<int>{202, 202, 202}));
    }
    {
        // Instances that cannot be read: the one object joins the list.
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        PackageInformation record = package(201, "Notes Database");
        NXInstallManagerApplication* object = new InstancesApplication(record, &cache, &m_tran, {}, false);
        // An unreadable instance list is not an error for this step: it returns true and treats
        // the package as having one object.
        ASSERT_TRUE(processor.ConstructApplicationObjectForMultipleInstances(object, record));
        EXPECT_EQ(processor.GetApplicationObjects().size(), 1u);
    }
    {
        // A package without a multi-instance class is refused once a second
        // instance needs an object; the first stays in the list.
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        PackageInformation record = package(999, "Other");
        NXInstallManagerApplication* object = new InstancesApplication(record, &cache, &m_tran, {"a", "b"});
        // Instance "a" is served by the given object. Instance "b" needs a new one, which the row
        // for 999 cannot provide because it is not of the multi-instance kind, so the step records
        // the invalid-package error on the cache and returns false.
        EXPECT_FALSE(processor.ConstructApplicationObjectForMultipleInstances(object, record));
        EXPECT_EQ(processor.GetApplicationObjects().size(), 1u);
        EXPECT_EQ(errorCode(cache), static_cast<long long>(NX_MSG_INVALID_PACKAGE_ID));
    }
    {
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        PackageInformation record = package(202);
        // The step needs an object to ask for its instances and does not build the first one from
        // the record, so a null pointer is refused with an error string.
        NXInstallManagerApplication* object = nullptr;
        EXPECT_FALSE(processor.ConstructApplicationObjectForMultipleInstances(object, record));
        EXPECT_EQ(processor.GetErrorString(), "Invalid input object");
    }
}

// ---- Dependency order -----------------------------------------------------------

TEST_F(AppProcessorTest, SortOrdersByRankAndKeepsRequestOrderWithinARank)
{
    // Package 5 has no dependency row and therefore shares rank 0 with package 1. The tie makes
    // the stable order visible: {5, 1} must stay {5, 1}, where sorting by id would give {1, 5}.
    exec("INSERT INTO kelPackage (id, name) SELECT 5, 'five' WHERE NOT EXISTS (SELECT 1 FROM kelPackage WHERE id = 5)");
    struct Case {
        std::vector<int> input;
        std::vector<int> sorted;
        const char* logged;
    };
    // In the third case 20 has rank 1 while 5, 9999 and 1 have rank 0. The three keep their
    // request order and move ahead of 20, which gives {5, 9999, 1, 20}.
    for (const Case& c : std::vector<Case>{
             {{51, 1, 20}, {1, 20, 51}, "Replacing original package list [51, 1, 20] with sorted one [1, 20, 51]"},
             {{5, 1}, {5, 1}, "[5, 1] with sorted one [5, 1]"},
             // 9999 is not in the map: rank 0, at its request place.
             {{20, 5, 9999, 1}, {5, 9999, 1, 20}, "[20, 5, 9999, 1] with sorted one [5, 9999, 1, 20]"},
             {{20}, {20}, "[20] with sorted one [20]"}}) {
        SCOPED_TRACE(c.logged);
        std::vector<Entry> entries(1);
        entries[0].packages = c.input;
        auto r = request("operationType=\"0\"", entries);
        NXCache cache;
        use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        NxInstallManagerDBReader reader(&m_tran);
        CNMessageList* requestList = components(r.get())->getlistobject(Components::packages, false);
        CNMessageList* list = requestList;
        // On success the pointer is switched to a new list, even when the order does not change,
        // as for {20}. The request's own list keeps its order, so code that reads the request
        // later still sees what the client sent.
        ASSERT_TRUE(processor.SortByPackageDependencies(reader, list));
        EXPECT_NE(list, requestList);
        EXPECT_EQ(ids(list), c.sorted);
        EXPECT_EQ(ids(requestList), c.input);
        // The log grows over the cases, so each text must match its own line alone. The opening
        // bracket does that: "[20] with" is not found in the line for "[51, 1, 20] with".
        EXPECT_EQ(countLog(c.logged), 1);
    }
    // The map was read once for all of them.
    EXPECT_EQ(countLog("Packages are sorted based its dependency order."), 1);
}

// Covers the two ways the sort returns false. In both the caller's pointer stays where it was, so
// the caller can go on with the list it passed in.
TEST_F(AppProcessorTest, SortRefusesAnEmptyListAndFallsBackOnAFailedRead)
{
    auto r = request("operationType=\"0\"", {{.packages = {51, 1}}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    NxInstallManagerDBReader reader(&m_tran);

    CNMessageList empty(PackageInformation::classDef());
    CNMessageList* list = &empty;
    EXPECT_FALSE(processor.SortByPackageDependencies(reader, list));
    EXPECT_EQ(list, &empty);
    list = nullptr;
    EXPECT_FALSE(processor.SortByPackageDependencies(reader, list));
    EXPECT_EQ(countLog("Empty PackageInformation found. No need to sort the packages."), 2);

    CNMessageList* requestList = components(r.get())->getlistobject(Components::packages, false);
    list = requestList;
    {
        // SetUp emptied the rank map and no sort has succeeded since, so this call has to read the
        // ranks and meets the fault. The inner scope disarms it again before the next attempt.
        NxFaultInjection::ScopedArm arm(NXIM_OP_SORT_PACKAGE_IDS, 5);
        EXPECT_FALSE(processor.SortByPackageDependencies(reader, list));
    }
    EXPECT_EQ(list, requestList);
    EXPECT_EQ(processor.GetErrorString(), "Failed to get sorted package Ids");
    // The next install reads the ranks again.
    ASSERT_TRUE(processor.SortByPackageDependencies(reader, list));
    // Ranks 0 and 2 turn the request {51, 1} into {1, 51}. The failed read must not leave the map
    // marked as filled, or this call would sort with missing ranks and keep the request order.
    EXPECT_EQ(ids(list), (std::vector<int>{1, 51}));
}

// Six threads sort at the same time with an empty rank map. One has to fill it while the others
// wait or find it ready, and each must still get the full order.
TEST_F(AppProcessorTest, ConcurrentFirstInstallsReadTheRanksOnce)
{
    constexpr int kThreads = 6;
    // Holds the threads until the last one has finished its preparation, so that the sorts start
    // close together. A thread that left before reaching the barrier would keep the others waiting
    // forever, so nothing ahead of it may return early.
    std::barrier start(kThreads);
    // Sized before the threads start, and each thread writes to its own element, so no lock is
    // needed. The main thread reads the elements after the joins. A sort that fails leaves its
    // element empty, and the comparison below then fails.
    std::vector<std::vector<int>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads are
        // running; the rest is captured by reference and outlives the threads through the joins.
        threads.emplace_back([&, t] {
            auto r = request("operationType=\"0\"", {{.packages = {51, 20, 1}}});
            DBtran tran;
            NXCache cache;
            use(cache, r.get(), NXInstallManager::INSTALL_CLIENT, 0, &tran);
            NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &tran);
            NxInstallManagerDBReader reader(&tran);
            CNMessageList* list = components(r.get())->getlistobject(Components::packages, false);
            start.arrive_and_wait();
            if (processor.SortByPackageDependencies(reader, list))
                results[t] = ids(list);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, (std::vector<int>{1, 20, 51}));
    // One thread logs the read and the other five log that the order was there already, so 1 + 5
    // accounts for the six sorts.
    EXPECT_EQ(countLog("Packages are sorted based its dependency order."), 1);
    // Every other thread found the map filled, before or after the lock.
    EXPECT_EQ(countLog("Packages are already sorted based on its dependency order"), kThreads - 1);
}

TEST_F(AppProcessorTest, RanksFollowTheLongestChainOfNeeds)
{
    // 705 needs 20 and 1; 20 needs 1: a direct count would put 705 (two
    // needs) level with nothing, the chain puts it after 20.
    exec("INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (705, 20), (705, 1)");
    // The reader fills the test's own map here, so the process-wide one plays no part. A rank is
    // one more than the highest rank among the packages needed: 705 needs 20 (rank 1) and 1 (rank
    // 0), which gives 2, level with 51.
    std::map<int, int> ranks;
    NxInstallManagerDBReader reader(&m_tran);
    ASSERT_EQ(reader.GetSortPackageIds(ranks), 0);
    EXPECT_EQ(ranks[1], 0);
    EXPECT_EQ(ranks[20], 1);
    EXPECT_EQ(ranks[51], 2);
    EXPECT_EQ(ranks[705], 2);
    // A failed read leaves the map as it was.
    std::map<int, int> kept{{7, 7}};
    // This fault sits at the query itself instead of at the sort operation, and its code 1 comes
    // back as the result. The entry {7, 7} shows that the reader neither clears nor partly fills
    // the caller's map on failure.
    NxFaultInjection::ScopedArm arm(NXDB_OP_QUERY, 1);
    EXPECT_EQ(reader.GetSortPackageIds(kept), 1);
    EXPECT_EQ(kept, (std::map<int, int>{{7, 7}}));
}

TEST_F(AppProcessorTest, PackageConfiguredOnAClient)
{
    NxInstallManagerDBReader reader(&m_tran);
    // Both start with values that the calls would not leave there by chance. For a package that is
    // not configured, the first is set to false and the status stays at 9; once it is installed,
    // the status is written too and becomes 0. The status therefore means something only when
    // `configured` is true.
    bool configured = true;
    int status = 9;
    ASSERT_EQ(reader.IsPackageConfiguredWithHN(2, 401, configured, status, false), 0);
    EXPECT_FALSE(configured);
    EXPECT_EQ(status, 9);
    install(2, 401);
    ASSERT_EQ(reader.IsPackageConfiguredWithHN(2, 401, configured, status, false), 0);
    EXPECT_TRUE(configured);
    EXPECT_EQ(status, 0);
    NxFaultInjection::ScopedArm arm(NXIM_OP_PACKAGE_CONFIGURED, 5);
    // A failed read returns the armed code, so a caller can tell it from "not configured", which
    // returns 0.
    EXPECT_EQ(reader.IsPackageConfiguredWithHN(2, 401, configured, status, false), 5);
}

// ---- Initialisation -------------------------------------------------------------

TEST_F(AppProcessorTest, InstallBuildsObjectsInDependencyOrderOtherOperationsInRequestOrder)
{
    struct Case {
        int operation;
        std::vector<int> objects;
    };
    // The same request {51, 0, 1, 20} is run for three operations. The install sorts it to {1, 20,
    // 51}; the other two keep the request order and merely lose the record with id 0.
    for (const Case& c : std::vector<Case>{{NXInstallManager::INSTALL_CLIENT, {1, 20, 51}},
                                           {NXInstallManager::DECONFIGURE_PACKAGES, {51, 1, 20}},
                                           {NXInstallManager::UNINSTALL_PACKAGES, {51, 1, 20}}}) {
        SCOPED_TRACE(c.operation);
        // The package name matters for the record with id 0. With a name it is skipped with a log
        // line, whereas a record with neither name nor id stops initialisation, as a later test
        // shows.
        auto r = request("operationType=\"" + std::to_string(c.operation) + "\"",
                         {{.packages = {51, 0, 1, 20}, .packageExtra = "packageName=\"p\""}});
        NXCache cache;
        use(cache, r.get(), c.operation);
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        EXPECT_TRUE(processor.IsInitialized());
        // The record with id 0 is skipped.
        EXPECT_EQ(ids(processor.GetApplicationObjects()), c.objects);
        // The input component list still has four records although three objects were built, so
        // its size cannot be used as the number of objects.
        EXPECT_EQ(cache.GetInputComponentInfo()->size(), 4u);
        EXPECT_TRUE(cache.IsBaseSelected());
        EXPECT_TRUE(cache.IsMediaAgent());
    }
    EXPECT_GE(countLog("Invalid componentID received. Skipping it"), 3);
}

// Ordering is treated as an improvement and not as a condition: when the ranks cannot be read,
// initialisation goes on with the list as requested and still succeeds.
TEST_F(AppProcessorTest, AFailedSortKeepsTheRequestOrder)
{
    auto r = request("operationType=\"0\"", {{.packages = {51, 1, 20}}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    NxFaultInjection::ScopedArm arm(NXIM_OP_SORT_PACKAGE_IDS, 5);
    ASSERT_TRUE(processor.InitializeAndValidateXML());
    EXPECT_EQ(ids(processor.GetApplicationObjects()), (std::vector<int>{51, 1, 20}));
    // The factory empties the last error as it starts; the log keeps the
    // fallback.
    EXPECT_EQ(countLog("Cannot get sorted packages list, defaulting to using input package list"), 1);
}

TEST_F(AppProcessorTest, EmptyPackageListRulesPerOperation)
{
    // The result and the initialised state are separate columns because they can differ. A
    // database upgrade without packages returns true yet leaves the processor uninitialised, so a
    // caller that goes on to use the objects has to ask IsInitialized() as well.
    struct Case {
        const char* name;
        int operation;
        int requestType;
        bool uninstallMode;
        bool result;
        bool initialised;
    };
    for (const Case& c : std::vector<Case>{
             {"database upgrade", NXInstallManager::MODIFY_CLIENT, NXInstallManager::RequestType_DB_UPGRADE, false,
              true, false},
             {"other operation goes on", NXInstallManager::DECONFIGURE_PACKAGES, 0, false, true, true},
             {"uninstall mode, other operation", NXInstallManager::UNINSTALL_PACKAGES, 0, true, false, false},
         }) {
        SCOPED_TRACE(c.name);
        auto r = request("operationType=\"" + std::to_string(c.operation) + "\"", {{.noPackageList = true}});
        NXCache cache;
        use(cache, r.get(), c.operation, c.requestType);
        cache.SetUnInstallMode(c.uninstallMode);
        // There is no package list in these requests, so the processor gets null for the
        // components and must cope with it in each of the three cases.
        NXInstallManagerApplicationProcessor processor(nullptr, nullptr, &cache, &m_tran);
        EXPECT_EQ(processor.InitializeAndValidateXML(), c.result);
        EXPECT_EQ(processor.IsInitialized(), c.initialised);
        EXPECT_TRUE(processor.GetApplicationObjects().empty());
    }
    // The log covers all three cases at this point, so a count of 1 also shows that the other two
    // did not take this path.
    EXPECT_EQ(countLog("return true for DBUpgrade"), 1);
    EXPECT_EQ(countLog("There were no valid packages to process."), 1);
}

TEST_F(AppProcessorTest, ARecordWithoutNameAndIdStopsInitialisation)
{
    // A client list keeps the request's list as it is (the add-on check of
    // the package operations refuses such a record before).
    auto r = request("operationType=\"15\"", {{.packages = {1}, .extra = ""}});
    // The appended record has no fields set, and it comes after package 1. The object for package
    // 1 is therefore built first and remains in the list when the second record stops the run.
    components(r.get())->getlistobject(Components::packages, false)->append();
    NXCache cache;
    use(cache, r.get(), NXInstallManager::GET_CLIENT_LIST);
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    EXPECT_FALSE(processor.InitializeAndValidateXML());
    EXPECT_FALSE(processor.IsInitialized());
    EXPECT_EQ(processor.GetErrorString(), "Component name/ID pair is not set or valid");
    EXPECT_EQ(processor.GetApplicationObjects().size(), 1u);
}

TEST_F(AppProcessorTest, RemovePackageFlagTakesTheLastRecordThatCarriesIt)
{
    auto r = request("operationType=\"6\"", {{.packages = {1}}});
    auto* list = components(r.get())->getlistobject(Components::packages, false);
    // The flag is 1 on package 1, 0 on package 20 and absent on package 51. Records are taken in
    // list order and a later one that carries the flag replaces the earlier value, so the 0 from
    // package 20 is what remains.
    list->item<PackageInformation>(0).setint64(PackageInformation::removePackage, 1);
    list->push_back(package(20, "Hubnode"));
    list->item<PackageInformation>(1).setint64(PackageInformation::removePackage, 0);
    list->push_back(package(51, "MediaAgent"));
    NXCache cache;
    use(cache, r.get(), NXInstallManager::UNINSTALL_PACKAGES);
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    ASSERT_TRUE(processor.InitializeAndValidateXML());
    EXPECT_FALSE(cache.GetRemovePackage());
    EXPECT_EQ(countLog("We are asked to removed package [1]"), 1);
}

TEST_F(AppProcessorTest, ResourceManagementServerOnTheHubnode)
{
    // The order of the two runs matters: install() adds a row that nothing in this test removes,
    // so the run without the package has to come first.
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        if (installed)
            install(2, 401);
        // Package 401 is not in the request, so the flag on the cache can come from the database
        // alone.
        auto r = request("operationType=\"8\"", {{.packages = {1}}});
        NXCache cache;
        use(cache, r.get(), NXInstallManager::DECONFIGURE_PACKAGES);
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        ASSERT_TRUE(processor.InitializeAndValidateXML());
        EXPECT_EQ(cache.GetSRMServerInstalledOrSelected(), installed);
    }
    // A failed read stops initialisation with a recorded error.
    auto r = request("operationType=\"8\"", {{.packages = {1}}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::DECONFIGURE_PACKAGES);
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    NxFaultInjection::ScopedArm arm(NXIM_OP_PACKAGE_CONFIGURED, 5);
    EXPECT_FALSE(processor.InitializeAndValidateXML());
    EXPECT_EQ(errorCode(cache), static_cast<long long>(NX_MSG_SRM_PACKAGE_UNREADABLE));
    EXPECT_EQ(errorLevel(cache), 2);
    EXPECT_EQ(processor.GetErrorString(), "Unable to determine whether SRM Package is installed on the given client");
    // The list is empty after this failure, in contrast to a failure at a later record, where the
    // objects built before it stay listed.
    EXPECT_TRUE(processor.GetApplicationObjects().empty());
}

TEST_F(AppProcessorTest, AFailedFillFailsInitialisationWithAClientError)
{
    // An existing client's install reads its release; that read fails.
    addClient(5, "web01");
    auto r = request("operationType=\"0\"", {{.name = "web01", .packages = {1, 20}}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
    // Set after use(), which puts client id 0 on the entry. With id 5 the install is for an
    // existing client, which is the case where the release is read and the fault can strike.
    cache.SetClientId(5);
    cache.SetPelorusRelease("11");
    NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
    NxFaultInjection::ScopedArm arm(NXIM_OP_RELEASE_ID, 5);
    EXPECT_FALSE(processor.InitializeAndValidateXML());
    EXPECT_FALSE(processor.IsInitialized());
    EXPECT_TRUE(processor.GetApplicationObjects().empty());
    EXPECT_EQ(errorCode(cache), static_cast<long long>(NX_MSG_OPERATION_FAILED));
    EXPECT_EQ(errorLevel(cache), 2);
    // The message must name the operation in words. The error code is the general one for a failed
    // operation, so the text is what tells which operation it was.
    EXPECT_NE(
        std::string(cache.GetClientError()->getstring(NXInstallManager::KELError::errorString)).find("INSTALL_CLIENT"),
        std::string::npos);
    // A list read from the database that cannot be read is not filled with
    // what the request has.
    auto config = request("operationType=\"2\"", {{.packages = {1}}});
    NXCache configCache;
    use(configCache, config.get(), NXInstallManager::GET_CLIENT_CONFIG);
    // Despite its name this is a second processor, not a database reader. For this operation the
    // packages come from the database, so the request's package 1 must not turn up in the list
    // when that read fails.
    NXInstallManagerApplicationProcessor reader(components(config.get()), nullptr, &configCache, &m_tran);
    NxFaultInjection::ScopedArm packages(NXIM_OP_CLIENT_PACKAGES, 5);
    EXPECT_FALSE(reader.InitializeAndValidateXML());
    EXPECT_TRUE(reader.GetApplicationObjects().empty());
    EXPECT_EQ(errorCode(configCache), static_cast<long long>(NX_MSG_OPERATION_FAILED));
}

// Add-on objects share package id 3000 and are told apart by application type. They come after the
// request's packages, in the order of their elements.
TEST_F(AppProcessorTest, AddOnComponentsFollowThePackages)
{
    auto r =
        request("operationType=\"0\"",
                {{.packages = {1}, .extra = "<addOnComponents appTypeId=\"33\"/><addOnComponents appTypeId=\"34\"/>"}});
    NXCache cache;
    use(cache, r.get(), NXInstallManager::INSTALL_CLIENT);
    {
        NXInstallManagerApplicationProcessor processor(components(r.get()), addOns(r.get()), &cache, &m_tran);
        ASSERT_TRUE(processor.InitializeAndValidateXML());
        const auto& objects = processor.GetApplicationObjects();
        ASSERT_EQ(ids(objects), (std::vector<int>{1, 3000, 3000}));
        // The list has no index access, hence std::next: position 0 is package 1, position 1 is
        // the add-on of type 33 and the last is that of type 34.
        EXPECT_EQ((*std::next(objects.begin()))->GetAppType(), 33);
        EXPECT_EQ(objects.back()->GetAppType(), 34);
        EXPECT_EQ(objects.back()->GetComponentName(), NX_ADDON_APPTYPE_COMPONENT_NAME);
    }
    {
        // Only an install builds add-on objects.
        NXCache other;
        // The same request with its add-on list is used again under another operation, so the
        // missing 3000 objects are due to the operation and not to the input.
        use(other, r.get(), NXInstallManager::DECONFIGURE_PACKAGES);
        NXInstallManagerApplicationProcessor processor(components(r.get()), addOns(r.get()), &other, &m_tran);
        ASSERT_TRUE(processor.InitializeAndValidateXML());
        EXPECT_EQ(ids(processor.GetApplicationObjects()), (std::vector<int>{1}));
    }
    // Application type 0 fails after every request package was built.
    auto bad = request("operationType=\"0\"",
                       {{.packages = {1, 20}, .extra = "<addOnComponents appTypeId=\"33\"/><addOnComponents/>"}});
    NXCache badCache;
    use(badCache, bad.get(), NXInstallManager::INSTALL_CLIENT);
    NXInstallManagerApplicationProcessor processor(components(bad.get()), addOns(bad.get()), &badCache, &m_tran);
    EXPECT_FALSE(processor.InitializeAndValidateXML());
    EXPECT_FALSE(processor.IsInitialized());
    // The second add-on element has no application type and so counts as 0. By then 1, 20 and the
    // add-on of type 33 exist and they stay in the list, so a filled list does not mean that
    // initialisation succeeded.
    EXPECT_EQ(ids(processor.GetApplicationObjects()), (std::vector<int>{1, 20, 3000}));
}

TEST_F(AppProcessorTest, FileSystemAgentSkipRule)
{
    // The storage policies the entries name must exist: validation resolves them.
    exec("INSERT INTO APP_ArchGroup (id, name) VALUES (50, 'NX_Default'), (51, 'SP1')");
    struct Case {
        const char* name;
        std::vector<int> packages;
        bool builtinCert;
        bool restoreOnly;
        std::string componentsXml; // inside <components>, after the packages
        bool createWhenNotSelected;
        bool skipped;
    };
    // With the built-in certificate the agent is skipped unless a file system package (1 or 702
    // here) is selected, the global parameter asks for it, or a restore-only request brings a
    // plan, a subclient policy or a storage policy other than the default. Without the certificate
    // it is skipped unless the base is selected. The last case shows that a plan counts for
    // nothing without restore-only mode.
    for (const Case& c : std::vector<Case>{
             {"built-in certificate, file system selected", {1, 20}, true, false, "", false, false},
             {"built-in certificate, advanced file system", {702}, true, false, "", false, false},
             {"built-in certificate, no file system", {20}, true, false, "", false, true},
             {"parameter asks for the agent", {20}, true, false, "", true, false},
             {"no built-in certificate, base selected", {1}, false, false, "", false, false},
             {"no built-in certificate, no base", {20}, false, false, "", false, true},
             {"restore-only with a plan",
              {20},
              true,
              true,
              "<commonInfo><plan planName=\"Gold\"/></commonInfo>",
              false,
              false},
             {"restore-only with the default policy",
              {20},
              true,
              true,
              "<commonInfo><storagePolicy name=\"nx_default\"/></commonInfo>",
              false,
              true},
             {"restore-only with a policy",
              {20},
              true,
              true,
              "<commonInfo><storagePolicy name=\"SP1\"/></commonInfo>",
              false,
              false},
             {"restore-only with a subclient policy",
              {20},
              true,
              true,
              "<fileSystem><subclientPolicy name=\"SCP\"/></fileSystem>",
              false,
              false},
             {"a plan without restore-only",
              {20},
              true,
              false,
              "<commonInfo><plan planName=\"Gold\"/></commonInfo>",
              false,
              true},
         }) {
        SCOPED_TRACE(c.name);
        // The parameter is a database row and would carry over from the one case that sets it to
        // the cases after it, turning their expected skips off.
        exec("DELETE FROM APP_GlobalParam WHERE name = 'createFSAgentWhenNotSelected'");
        if (c.createWhenNotSelected)
            exec("INSERT INTO APP_GlobalParam (name, value) VALUES ('createFSAgentWhenNotSelected', 'true')");
        // The chain starts from a std::string because two string literals cannot be added. Each
        // conditional needs its parentheses, since + binds tighter than ?: and would otherwise
        // take the rest of the text into the condition.
        std::string xml = std::string("<NXInstallManager_ClientSetup operationType=\"0\"") +
                          (c.builtinCert ? " requestFlags=\"4096\"" : "") + ">" +
                          (c.restoreOnly ? "<installOptions restoreOnlyAgentsMode=\"1\"/>" : "") +
                          "<clients><clientInfo><client><clientEntity clientName=\"new01\"/></client></clientInfo>"
                          "<components>";
        for (int id : c.packages)
            xml += "<packages packageId=\"" + std::to_string(id) + "\"/>";
        // The extra elements go in behind the packages and before the closing tag, so plans and
        // policies end up inside the same components element that the processor is given.
        xml += c.componentsXml + "</components></clients></NXInstallManager_ClientSetup>";
        auto r = std::make_unique<ClientSetup>();
        std::string error;
        ASSERT_EQ(r->unserialize(xml, {}, &error), CN_CODEC_OK) << error << "\n" << xml;
        NXCache cache;
        use(cache, r.get(), NXInstallManager::INSTALL_CLIENT, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
        NXInstallManagerApplicationProcessor processor(components(r.get()), nullptr, &cache, &m_tran);
        // The skip flag is read after a successful initialisation, so both outcomes of the rule
        // leave the install able to go on.
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        EXPECT_EQ(cache.GetSkipCreatingFSAgent(), c.skipped);
    }
}

} // namespace
