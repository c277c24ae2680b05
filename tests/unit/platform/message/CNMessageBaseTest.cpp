// The generic record: field access by key with presence marks, create on
// access, deep and independent copies, the origin rules, the 32-bit id rule
// and the schema registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/unit/platform/message/MessageTestSupport.h"

using namespace NXInstallManager;
using msgtest::sameContent;
using msgtest::toXml;

namespace {

// Walks from a list entry down clientInfo, client and clientEntity, and gives null at the first
// step that finds nothing, so a caller can't tell which level was absent. With create set, each
// missing record on the way is made and marked present, so a plain lookup must pass false. The
// pointer refers to a record held inside the entry and is of no use once the entry is gone.
NxEntities::ClientEntity* entityOf(ClientsComposition& entry, bool create)
{
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, create);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, create) : nullptr;
    return client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, create) : nullptr;
}

// Creates components and packages when they are absent, but not the clients list or the entry: the
// request must already hold an entry at that index, because the list pointer is dereferenced
// without a null check. Calling this on an entry without components therefore changes it.
CNMessageList& packagesOf(ClientSetup& request, std::size_t entry)
{
    return *request.getlistobject(ClientSetup::clients, false)
                ->item<ClientsComposition>(entry)
                .getObjectAccessor(ClientsComposition::components, true)
                ->getlistobject(Components::packages, true);
}

TEST(CNMessageBaseTest, NewMessageIsEmptyInternalAndOfItsClass)
{
    ClientSetup request;
    // The same id in decimal and in hex. The high byte, 0x08, is the namespace number, the one
    // passed to getEnumString below, and the low 24 bits, 0x5FA552, tell the classes of that
    // namespace apart.
    EXPECT_EQ(request.getTagID(), 140485970u);
    EXPECT_EQ(request.getTagID(), 0x085FA552u);
    EXPECT_EQ(App::Client().getTagID(), 511172587u);
    EXPECT_EQ(request.getOrigin(), CNMessageOrigin::Internal);
    EXPECT_FALSE(request.getXmlWriteFlag());
    EXPECT_EQ(toXml(request), "<NXInstallManager_ClientSetup/>");
}

TEST(CNMessageBaseTest, AbsentFieldsReadAsDefaults)
{
    ClientSetup request;
    // A request without a request type counts as type 0.
    EXPECT_FALSE(request.isSet(ClientSetup::requestType));
    EXPECT_EQ(request.getint64(ClientSetup::requestType), RequestType_PRE_DECLARE_CLIENT);
    EXPECT_EQ(request.getstring(ClientSetup::hubnodeName), "");
    // With create false, an absent record or list comes back as a null pointer, while absent
    // numbers and texts come back as values. Only the pointer getters need a check by the caller.
    EXPECT_EQ(request.getObjectAccessor(ClientSetup::error, false), nullptr);
    EXPECT_EQ(request.getlistobject(ClientSetup::clients, false), nullptr);
    Common::UserPassword account;
    EXPECT_TRUE(account.getpstringobject(Common::UserPassword::password).empty());
    App::Client client;
    EXPECT_EQ(client.getliststring(App::Client::ipAddresses, false), nullptr);
    // Reading created nothing.
    EXPECT_EQ(toXml(request), "<NXInstallManager_ClientSetup/>");
}

TEST(CNMessageBaseTest, AddingAFlagKeepsTheOtherBits)
{
    // Reads, ORs and writes back in one step. No isSet check is needed, because an absent field
    // reads as 0 and 0 | bit is just the bit. Setting the bit alone would drop the flags a caller
    // had already given.
    auto addFlag = [](ClientSetup& request, std::int64_t bit) {
        request.setint64(ClientSetup::requestFlags, request.getint64(ClientSetup::requestFlags) | bit);
    };
    ClientSetup noFlags;
    addFlag(noFlags, REQUEST_FLAG_BUILTIN_CERT);
    EXPECT_EQ(noFlags.getint64(ClientSetup::requestFlags), 0x1000);
    ClientSetup async;
    // 524288 is 0x80000, so ORing in 0x1000 has to give 0x81000. A plain overwrite would leave
    // 0x1000 here, yet would pass the case above that starts without flags.
    ASSERT_EQ(async.unserialize("<NXInstallManager_ClientSetup requestFlags=\"524288\"/>"), CN_CODEC_OK);
    addFlag(async, REQUEST_FLAG_BUILTIN_CERT);
    EXPECT_EQ(async.getint64(ClientSetup::requestFlags), 0x81000);
}

TEST(CNMessageBaseTest, EntryWithoutClientEntityHasNoNameOrId)
{
    ClientSetup request;
    ASSERT_EQ(request.unserialize("<NXInstallManager_ClientSetup><clients><clientInfo><client password=\"p\" "
                                  "nxdPort=\"8400\"><osInfo osType=\"Unix\"/></client></clientInfo></clients>"
                                  "</NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    auto& entry = request.getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
    // clientInfo and client do exist in this entry, so the walk fails only at its last step. The
    // read of nxdPort after it shows that an unnamed entry still gives its other fields.
    EXPECT_EQ(entityOf(entry, false), nullptr);
    EXPECT_EQ(entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                  ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
                  ->getint64(App::Client::nxdPort),
              8400);
}

TEST(CNMessageBaseTest, IdsReadBackAsTheirLow32BitsSignExtended)
{
    // The value read is the low 32 bits taken as a signed number. 8589934591 is 0x1FFFFFFFF:
    // dropping the bit above the low 32 leaves 0xFFFFFFFF, which is -1. 2147483648 is 0x80000000,
    // the sign bit alone, hence the most negative 32-bit value. 4294967298 is 2^32 + 2 and leaves
    // 2.
    struct Case {
        const char* stored;
        std::int64_t read;
    } cases[] = {
        {"4294967295", -1}, // all low 32 bits set
        {"8589934591", -1}, // and a higher bit too
        {"-1", -1},         {"2147483648", -2147483648LL}, {"4294967298", 2}, {"12", 12},
    };
    for (const Case& c : cases) {
        NxEntities::ClientEntity entity;
        // The same number goes into an id that is narrowed on reading and one that is not, so each
        // pass compares the two. The attributes stand in the order in which the writer puts them
        // out, because the text is compared whole at the end of the loop.
        std::string xml =
            std::string("<NxEntities_ClientEntity clientId=\"") + c.stored + "\" orbisId=\"" + c.stored + "\"/>";
        ASSERT_EQ(entity.unserialize(xml), CN_CODEC_OK) << xml;
        EXPECT_EQ(entity.getint64(NxEntities::ClientEntity::clientId), c.read) << c.stored;
        // Other integers keep all 64 bits, and the stored id is written unchanged.
        EXPECT_EQ(entity.getint64(NxEntities::ClientEntity::orbisId), std::stoll(c.stored));
        EXPECT_EQ(toXml(entity), xml);
    }
    NxEntities::UserEntity user;
    // The rule also holds for values set by code, not just for parsed text: 0xFFFFFFFF is a
    // positive 64-bit number when stored and reads back as -1. Code that compares an id with what
    // it stored has to allow for this.
    user.setint64(NxEntities::UserEntity::userId, 0xFFFFFFFFLL);
    EXPECT_EQ(user.getint64(NxEntities::UserEntity::userId), -1);
}

TEST(CNMessageBaseTest, CreateOnAccessMakesPresentEmptyRecordsAndLists)
{
    ClientSetup request;
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, true);
    ASSERT_NE(clients, nullptr);
    EXPECT_TRUE(request.isSet(ClientSetup::clients));
    EXPECT_TRUE(clients->empty());
    EXPECT_EQ(request.getlistobject(ClientSetup::clients, true), clients); // the same list, not a new one

    CNMessageBase* error = request.getObjectAccessor(ClientSetup::error, true);
    ASSERT_NE(error, nullptr);
    // The caller names no class here: the new record takes the one that the field declares in the
    // schema.
    EXPECT_EQ(error->getTagID(), KELError::classId);
    EXPECT_TRUE(request.isSet(ClientSetup::error));
    // Presence is kept at each level by itself. The error record is present while its errorCode is
    // not, which is why the XML below has an empty error element.
    EXPECT_FALSE(error->isSet(KELError::errorCode));

    // An empty list writes no element, so it does not outlive a round trip;
    // readers test lists for emptiness, which gives the same answer both ways.
    EXPECT_EQ(toXml(request), "<NXInstallManager_ClientSetup><error/></NXInstallManager_ClientSetup>");
}

TEST(CNMessageBaseTest, ByRefGivesTheStoredValueWithoutMarkingItPresent)
{
    NXInstallManager::Components components;
    std::int64_t& last = components.getint64ByRef(Components::lastPackage);
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(components.isSet(Components::lastPackage));
    // The presence mark comes from setint64, not from taking the reference. The call also has to
    // write into the storage already handed out, otherwise the reference taken earlier would be
    // stale and the write of 5 through it would be lost.
    components.setint64(Components::lastPackage, 1);
    EXPECT_EQ(&components.getint64ByRef(Components::lastPackage), &last);
    last = 5;
    EXPECT_EQ(components.getint64(Components::lastPackage), 5);
}

TEST(CNMessageBaseTest, KeysOfAnotherClassOrKindFindNothing)
{
    ClientSetup request;
    // A field of another class, a field id that does not exist, a field of another kind.
    EXPECT_EQ(request.setint64(KELError::errorCode, 1), -1);
    // A key is a class id together with a field id. The class matches this time, but no field 123
    // exists in it, and the result is the same -1 as for a key of another class.
    EXPECT_EQ(request.setint64({ClientSetup::classId, 123}, 1), -1);
    EXPECT_EQ(request.setstring(ClientSetup::jobId, "x"), -1);
    EXPECT_EQ(request.setint64(ClientSetup::hubnodeName, 1), -1);
    EXPECT_EQ(request.getObjectAccessor(ClientSetup::clients, true), nullptr);
    EXPECT_EQ(request.getlistobject(ClientSetup::error, true), nullptr);
    // The typed accessor first finds the field, creating its record on request, and then checks
    // the class asked for. hubnodeInfo is a record of another class than KELError, so the result
    // is null although the record has been made. That is why an empty hubnodeInfo shows up in the
    // XML below.
    EXPECT_EQ(request.getObjectAccessor<KELError>(ClientSetup::hubnodeInfo, true), nullptr);
    request.getint64ByRef(KELError::errorCode) = 9; // goes nowhere
    EXPECT_FALSE(request.isSet(KELError::errorCode));
    EXPECT_EQ(toXml(request), "<NXInstallManager_ClientSetup><hubnodeInfo/></NXInstallManager_ClientSetup>");

    // Records and list items of the wrong class are refused.
    EXPECT_EQ(request.setObjectAccessor(ClientSetup::error, KELError()), 0);
    EXPECT_EQ(request.setObjectAccessor(ClientSetup::error, ClientsComposition()), -1);
    // A list knows the class of its items from the start, so even an empty list is refused when
    // that class differs from the one the field declares.
    CNMessageList wrong(KELError::classDef());
    EXPECT_EQ(request.setlistobject(ClientSetup::clients, wrong), -1);
    // push_back gives a pointer to the stored copy, or null when the item's class does not fit.
    // The emptiness check that follows shows that a refused item leaves nothing behind.
    EXPECT_EQ(request.getlistobject(ClientSetup::clients, true)->push_back(KELError()), nullptr);
    EXPECT_TRUE(request.getlistobject(ClientSetup::clients, false)->empty());
}

TEST(CNMessageBaseTest, CopiesAreDeepAndIndependentDownToNestedLists)
{
    ClientSetup original;
    // The steps below count on at least two clients entries: the loop erases the second one of
    // each copy, and the original's entry 1 is emptied later. The nested lists and records must be
    // filled too, since they are reached with create false and used without a null check.
    msgtest::fillEveryField(original, 1);
    const std::string before = toXml(original);

    ClientSetup copied(original);
    ClientSetup assigned;
    assigned = original;
    std::unique_ptr<CNMessageBase> cloned = original.clone();
    // Must come before the loop, which casts the clone down with static_cast and so has no check
    // of its own at run time.
    ASSERT_EQ(cloned->getTagID(), ClientSetup::classId);
    for (ClientSetup* copy : {&copied, &assigned, static_cast<ClientSetup*>(cloned.get())}) {
        // From the second round on, this also shows that the changes made to an earlier copy did
        // not reach the later ones.
        EXPECT_TRUE(sameContent(original, *copy));
        // Change the copy at every depth: a nested list item, a nested list,
        // a text list, a child record, a top-level field.
        CNMessageList& packages = packagesOf(*copy, 0);
        packages.item<PackageInformation>(0).setint64(PackageInformation::packageId, 999);
        packages.append().setint64(PackageInformation::packageId, 1000);
        // Erases the second entry and keeps the first, because the steps after it go on changing
        // entry 0.
        copy->getlistobject(ClientSetup::clients, false)
            ->erase(copy->getlistobject(ClientSetup::clients, false)->begin() + 1);
        entityOf(copy->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0), false)
            ->setstring(NxEntities::ClientEntity::clientName, "renamed");
        auto* client = copy->getlistobject(ClientSetup::clients, false)
                           ->item<ClientsComposition>(0)
                           .getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                           ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
        client->getliststring(App::Client::ipAddresses, false)->clear();
        copy->getObjectAccessor(ClientSetup::error, false)->setint64(KELError::errorCode, 42);
        copy->setint64(ClientSetup::jobId, 1);
        EXPECT_EQ(toXml(original), before);
    }

    // Changing the original leaves the copies as they were taken.
    ClientSetup snapshot(original);
    // Here the change goes the other way. The sameContent check proves that clearing had an
    // effect; without it, the comparison of the snapshot with the old text could pass with nothing
    // changed.
    packagesOf(original, 1).clear();
    EXPECT_FALSE(sameContent(original, snapshot));
    EXPECT_EQ(toXml(snapshot), before);

    // Records and lists handed to the setters are copied, not shared.
    KELError error;
    error.setint64(KELError::errorCode, 7);
    ClientSetup target;
    target.setObjectAccessor(ClientSetup::error, error);
    // Changed after the setter ran: if the target shared the record it would now read 8 instead of
    // 7. The packages list below is tested in the same way, with 1 stored and 2 written to the
    // source afterwards.
    error.setint64(KELError::errorCode, 8);
    EXPECT_EQ(target.getObjectAccessor(ClientSetup::error, false)->getint64(KELError::errorCode), 7);
    CNMessageList packages(PackageInformation::classDef());
    packages.append().setint64(PackageInformation::packageId, 1);
    ClientsComposition entry;
    entry.getObjectAccessor(ClientsComposition::components, true)->setlistobject(Components::packages, packages);
    packages[0].setint64(PackageInformation::packageId, 2);
    EXPECT_EQ(
        (*entry.getObjectAccessor(ClientsComposition::components, false)->getlistobject(Components::packages, false))[0]
            .getint64(PackageInformation::packageId),
        1);
}

TEST(CNMessageBaseTest, MovesCarryTheContentWhereverTheRecordsLive)
{
    // Records made by a list keep their fields in their own block, records on
    // the stack on the heap: moves and reads work between both.
    ClientsComposition filled;
    msgtest::fillEveryField(filled, 2);
    const std::string expected = toXml(filled);

    ClientSetup request;
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, true);
    // append gives a reference to the base class. The static_cast holds because the clients field
    // declares ClientsComposition as its item class.
    auto& item = static_cast<ClientsComposition&>(clients->append());
    ClientsComposition source(filled);
    item = std::move(source); // heap into a list item
    EXPECT_EQ(toXml(item), expected);
    EXPECT_EQ(toXml(source), "<NXInstallManager_ClientsComposition/>");

    ClientsComposition moved(std::move(item)); // a list item onto the stack
    EXPECT_EQ(toXml(moved), expected);
    EXPECT_EQ(toXml(item), "<NXInstallManager_ClientsComposition/>");
    // A record that has been moved from is not just empty but usable: it takes new values as a
    // fresh one would, even while it stays in its list.
    item.setint64(ClientsComposition::applianceClient, 1);
    EXPECT_EQ(item.getint64(ClientsComposition::applianceClient), 1);

    ClientsComposition assigned;
    assigned = std::move(moved); // heap to heap
    EXPECT_EQ(toXml(assigned), expected);

    ASSERT_EQ(clients->append().unserialize(expected), CN_CODEC_OK); // read into a list item
    EXPECT_TRUE(sameContent((*clients)[1], filled));
    // Assignment groups from the right: the content goes from assigned into list item 1 and from
    // there into item. The item reference was taken before the second append, so this line also
    // relies on earlier items staying where they are when the list grows.
    item = clients->item<ClientsComposition>(1) = assigned; // copies into list items
    EXPECT_TRUE(sameContent(item, filled));
}

TEST(CNMessageBaseTest, RecordsMadeFromReleasedOnesStartEmpty)
{
    // A released record's block is kept for the next record of its class on
    // the same thread: the new record holds none of the old one's values.
    for (const CNClassDef* cls : msgtest::allClasses()) {
        SCOPED_TRACE(cls->xmlName);
        std::unique_ptr<CNMessageBase> full(cls->create());
        msgtest::fillEveryField(*full, 5);
        // Has to come before the next create. While the first record is alive its block can't be
        // handed out again, and the test would look at a block without old values.
        full.reset();
        std::unique_ptr<CNMessageBase> fresh(cls->create());
        EXPECT_EQ(toXml(*fresh), std::string("<") + cls->xmlName + "/>");
        // The XML alone is not enough: a present but empty list writes no element, so a presence
        // mark left over on a list would not show in the text. Asking isSet for each field finds
        // it.
        for (int i = 0; i < cls->fieldCount; ++i)
            EXPECT_FALSE(fresh->isSet(msgtest::keyOf(*cls, cls->fields[i]))) << cls->fields[i].name;
    }
}

TEST(CNMessageBaseTest, OriginSurvivesCopiesAndUnserialize)
{
    ClientSetup remote;
    // Set before the text is read, since unserialize hands the target's origin to the records it
    // creates.
    remote.setOrigin(CNMessageOrigin::RemotePeer);
    // Text from a session is parsed into a message carrying the session's
    // origin; every record read gets it.
    ASSERT_EQ(remote.unserialize("<NXInstallManager_ClientSetup><clients><clientInfo/></clients>"
                                 "<error errorCode=\"0\"/></NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    EXPECT_EQ(remote.getOrigin(), CNMessageOrigin::RemotePeer);
    auto& entry = remote.getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
    EXPECT_EQ(entry.getOrigin(), CNMessageOrigin::RemotePeer);
    EXPECT_EQ(entry.getObjectAccessor(ClientsComposition::clientInfo, false)->getOrigin(), CNMessageOrigin::RemotePeer);

    // Copies keep the origin of what they copy: copying does not launder it.
    EXPECT_EQ(ClientSetup(remote).getOrigin(), CNMessageOrigin::RemotePeer);
    EXPECT_EQ(remote.clone()->getOrigin(), CNMessageOrigin::RemotePeer);
    ClientSetup internal;
    // Assignment replaces the target's own origin as well: the message started as Internal and is
    // RemotePeer afterwards, in line with the content it now holds.
    internal = remote;
    EXPECT_EQ(internal.getOrigin(), CNMessageOrigin::RemotePeer);
    ClientSetup response;
    // Origin belongs to the single record, not to the whole message. The stored copy stays
    // RemotePeer inside a response that is Internal, so the origin of the outer message says
    // nothing certain about its entries.
    CNMessageBase* kept = response.getlistobject(ClientSetup::clients, true)->push_back(entry);
    EXPECT_EQ(kept->getOrigin(), CNMessageOrigin::RemotePeer);
    EXPECT_EQ(response.getOrigin(), CNMessageOrigin::Internal);
    // A record that code creates is internal.
    EXPECT_EQ(response.getlistobject(ClientSetup::clients, false)->append().getOrigin(), CNMessageOrigin::Internal);

    // unserialize keeps the target's origin, whatever the text and whatever
    // the message it came from.
    std::string text = toXml(remote);
    ClientSetup local;
    local.setOrigin(CNMessageOrigin::LocalPeer);
    ASSERT_EQ(local.unserialize(text), CN_CODEC_OK);
    EXPECT_EQ(local.getOrigin(), CNMessageOrigin::LocalPeer);
    EXPECT_EQ(local.getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0).getOrigin(),
              CNMessageOrigin::LocalPeer);
    // With no setOrigin call the target has the default, and text that began as a remote message
    // is read as Internal. Code that parses a peer's text must therefore set the origin itself;
    // neither the text nor the codec supplies it.
    ClientSetup built;
    ASSERT_EQ(built.unserialize(text), CN_CODEC_OK);
    EXPECT_EQ(built.getOrigin(), CNMessageOrigin::Internal);
    // The origin is never part of the XML.
    EXPECT_EQ(toXml(local), text);
}

TEST(CNMessageBaseTest, XmlWriteFlagIsKeptAndDoesNotChangeOutput)
{
    KELError error;
    error.setXmlWriteFlag(true);
    error.setint64(KELError::errorCode, 1);
    // The flag travels with a copy, as the origin does. The comparison below then shows that two
    // records differing only in this flag give the same text.
    EXPECT_TRUE(KELError(error).getXmlWriteFlag());
    KELError unmarked;
    unmarked.setint64(KELError::errorCode, 1);
    EXPECT_EQ(toXml(error), toXml(unmarked));
}

TEST(CNMessageBaseTest, EnumNamesForLogs)
{
    ASSERT_EQ(CNMessageBase::Initialize(), 0);
    // The first argument is the namespace number and the second the enum's name within it. A value
    // without a name falls back to its decimal text, so a log still shows it, whereas an unknown
    // enum or namespace gives an empty string.
    EXPECT_EQ(CNMessageBase::getEnumString(8, "KELOperationType", GET_CLIENT_CONFIG), "GET_CLIENT_CONFIG");
    EXPECT_EQ(CNMessageBase::getEnumString(8, "KELOperationType", REGISTER_TO_NEW_ORBIS), "REGISTER_TO_NEW_ORBIS");
    EXPECT_EQ(CNMessageBase::getEnumString(8, "RequestType", 0), "RequestType_PRE_DECLARE_CLIENT");
    EXPECT_EQ(CNMessageBase::getEnumString(8, "KELErrorLevel", 2), "KEL_ERROR_LEVEL_ERROR");
    // A value the enum does not name, an enum or namespace that does not exist.
    EXPECT_EQ(CNMessageBase::getEnumString(8, "KELOperationType", 4), "4");
    EXPECT_EQ(CNMessageBase::getEnumString(8, "NoSuchEnum", 1), "");
    EXPECT_EQ(CNMessageBase::getEnumString(99, "KELOperationType", 1), "");
}

TEST(CNMessageRegistryTest, BuiltInSchemaIsConsistentAndRegistersFromManyThreads)
{
    std::set<std::uint32_t> ids;
    for (const CNClassDef* cls : msgtest::allClasses()) {
        std::string why;
        EXPECT_TRUE(CNMessageRegistry::validateClass(*cls, &why)) << why;
        // insert reports false in second when the id is already in the set, so two classes sharing
        // an id fail here with the name of the later one.
        EXPECT_TRUE(ids.insert(cls->id).second) << cls->xmlName;
    }
    std::vector<std::thread> threads;
    // Starts at -1, so that a thread which never stored its result can't pass for a success. Each
    // thread writes only its own element and the vector is not resized meanwhile, so no lock is
    // needed.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&results, i] { results[i] = CNMessageBase::Initialize() | RegisterSubsystem(); });
    for (auto& t : threads)
        t.join();
    // Read only after all the joins. ORing the two return codes gives 0 only if both calls
    // returned 0. C++ does not fix which operand of | runs first, so the two calls must work in
    // either order.
    EXPECT_EQ(results, std::vector<int>(8, 0));
    // Compares addresses, not content: the registry has to hand back the very table it was given,
    // even after eight threads have registered it.
    for (const CNClassDef* cls : msgtest::allClasses())
        EXPECT_EQ(CNMessageRegistry::findClass(cls->id), cls);
    // The namespace byte is a known one, but no built-in class has this id, so the lookup gives
    // null.
    EXPECT_EQ(CNMessageRegistry::findClass(0x08000001), nullptr);
}

TEST(CNMessageRegistryTest, InconsistentTablesAreRefused)
{
    auto create = &cnCreateMessage<KELError>;
    // The members are the field's number, its id, its name, its kind, its child class and its
    // flags. This one is well formed, so a table that adds a second field to it is refused for
    // what the second field does.
    const CNFieldDef base{1, 100, "a", CNFieldKind::Int64, nullptr, 0};
    // Each row breaks one rule. Numbers must rise, so a second field numbered 1 is refused.
    // 0x1000000 is the first id that needs a 25th bit. A record must name its child class and a
    // text must not. The secret flag does not go with an integer, nor the 32-bit flag with a text.
    struct Case {
        const char* name;
        std::vector<CNFieldDef> fields;
        std::uint32_t classId;
        const char* why;
    } cases[] = {
        {"namespace not in the class id", {base}, 0x09000001, "namespace"},
        {"field id twice", {base, {2, 100, "b", CNFieldKind::Int64, nullptr, 0}}, 0x08000001, "id used twice"},
        {"name twice", {base, {2, 101, "a", CNFieldKind::Int64, nullptr, 0}}, 0x08000001, "name used twice"},
        {"numbers out of order", {base, {1, 101, "b", CNFieldKind::Int64, nullptr, 0}}, 0x08000001, "order"},
        {"field id over 24 bits", {{1, 0x1000000, "a", CNFieldKind::Int64, nullptr, 0}}, 0x08000001, "24-bit"},
        {"record without class", {{1, 100, "a", CNFieldKind::Record, nullptr, 0}}, 0x08000001, "child class"},
        {"scalar with class", {{1, 100, "a", CNFieldKind::Text, &KELError::classDef, 0}}, 0x08000001, "child class"},
        {"secret integer", {{1, 100, "a", CNFieldKind::Int64, nullptr, NX_FIELD_SECRET}}, 0x08000001, "secret"},
        {"32-bit text", {{1, 100, "a", CNFieldKind::Text, nullptr, NX_FIELD_ID32}}, 0x08000001, "32-bit"},
    };
    for (const Case& c : cases) {
        // Holds a bare pointer into the row's vector, so it must not outlive the row. The
        // namespace is 8 throughout, which makes 0x09000001, with 9 in its high byte, the one
        // class id that does not match.
        CNClassDef cls{8,
                       1,
                       c.classId,
                       "NXInstallManager",
                       "Broken",
                       "NXInstallManager_Broken",
                       c.fields.data(),
                       static_cast<std::uint16_t>(c.fields.size()),
                       create};
        std::string why;
        EXPECT_FALSE(CNMessageRegistry::validateClass(cls, &why)) << c.name;
        // Checks the reason as well as the refusal. Otherwise a table turned down for some other
        // cause would hide that the rule named in the row is no longer enforced.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

} // namespace
