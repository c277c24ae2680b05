// The generic message record: its fields and children read, set and copied, and
// its XML written and read through the schema.
#include "platform/message/CNMessageBase.h"

#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/message/ApiMessages.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageStorage.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/JobManagerMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/message/VirtualServerMessages.h"
#include "platform/message/WorkflowMessages.h"

namespace {

// Value handed out by the ...ByRef accessors for a key that finds nothing, so
// that a wrong key cannot write into another field.
template <class T>
T& scratch()
{
    thread_local T value;
    value = T();
    return value;
}

template <class T>
const T& emptyValue()
{
    static const T value;
    return value;
}

// Sets `size` state bytes (a multiple of eight) to 0. A record has a few
// words of them: stored directly, without a library call.
inline void clearStates(std::uint8_t* states, std::size_t size) noexcept
{
    constexpr std::uint64_t zero = 0;
    for (std::size_t word = 0; word < size; word += 8)
        std::memcpy(states + word, &zero, 8);
}

// Ends the value of a slot of a field of `kind`.
inline void destroyValue(CNFieldSlot& slot, CNFieldKind kind) noexcept
{
    // Texts are most of the values.
    if (kind == CNFieldKind::Text) {
        std::destroy_at(&slot.as<CNFieldKind::Text>());
        return;
    }
    switch (kind) {
    case CNFieldKind::Int64:
        break;
    case CNFieldKind::Text:
        std::destroy_at(&slot.as<CNFieldKind::Text>());
        break;
    case CNFieldKind::Password:
        std::destroy_at(&slot.as<CNFieldKind::Password>());
        break;
    case CNFieldKind::Record:
        std::destroy_at(&slot.as<CNFieldKind::Record>());
        break;
    case CNFieldKind::RecordList:
        std::destroy_at(&slot.as<CNFieldKind::RecordList>());
        break;
    case CNFieldKind::TextList:
        std::destroy_at(&slot.as<CNFieldKind::TextList>());
        break;
    }
}

// Makes in `to` (which holds no value) a copy of the value of `from`.
void copyValue(const CNFieldSlot& from, CNFieldSlot& to, CNFieldKind kind)
{
    switch (kind) {
    case CNFieldKind::Int64:
        to.make<CNFieldKind::Int64>(from.as<CNFieldKind::Int64>());
        break;
    case CNFieldKind::Text:
        to.make<CNFieldKind::Text>(from.as<CNFieldKind::Text>());
        break;
    case CNFieldKind::Password:
        to.make<CNFieldKind::Password>(std::make_unique<bstring>(*from.as<CNFieldKind::Password>()));
        break;
    case CNFieldKind::Record: {
        const auto& child = from.as<CNFieldKind::Record>();
        to.make<CNFieldKind::Record>(child ? child->clone() : nullptr);
        break;
    }
    case CNFieldKind::RecordList:
        to.make<CNFieldKind::RecordList>(from.as<CNFieldKind::RecordList>());
        break;
    case CNFieldKind::TextList:
        to.make<CNFieldKind::TextList>(from.as<CNFieldKind::TextList>());
        break;
    }
}

// Makes in `to` (which holds no value) the value of `from`, which then holds none.
void moveValue(CNFieldSlot& from, CNFieldSlot& to, CNFieldKind kind) noexcept
{
    switch (kind) {
    case CNFieldKind::Int64:
        to.make<CNFieldKind::Int64>(from.as<CNFieldKind::Int64>());
        break;
    case CNFieldKind::Text:
        to.make<CNFieldKind::Text>(std::move(from.as<CNFieldKind::Text>()));
        break;
    case CNFieldKind::Password:
        to.make<CNFieldKind::Password>(std::move(from.as<CNFieldKind::Password>()));
        break;
    case CNFieldKind::Record:
        to.make<CNFieldKind::Record>(std::move(from.as<CNFieldKind::Record>()));
        break;
    case CNFieldKind::RecordList:
        to.make<CNFieldKind::RecordList>(std::move(from.as<CNFieldKind::RecordList>()));
        break;
    case CNFieldKind::TextList:
        to.make<CNFieldKind::TextList>(std::move(from.as<CNFieldKind::TextList>()));
        break;
    }
    destroyValue(from, kind);
}

// Ends the values held in the slots of a record of `cls`; with `reset` the
// states then say so (a record being released does not need them). The
// states are read eight at a time: most fields of a record hold nothing to end.
void destroyValues(CNFieldSlot* slots, const CNClassDef& cls, bool reset = true) noexcept
{
    const std::size_t count = cls.fieldCount;
    std::uint8_t* states = cnSlotStates(slots, count);
    const std::size_t size = cnSlotStatesSize(count);
    for (std::size_t word = 0; word < size; word += 8) {
        std::uint64_t owning;
        std::memcpy(&owning, states + word, 8);
        owning &= 0x0101010101010101ull * kCNSlotOwns;
        while (owning) {
            const std::size_t i = word + static_cast<std::size_t>(std::countr_zero(owning)) / 8;
            owning &= owning - 1;
            destroyValue(slots[i], cnMadeKind(states[i]));
        }
    }
    if (reset)
        clearStates(states, size);
}

// Makes in `to` (slots holding nothing) copies of the values of `from`, slots
// of a record of the same class.
void copyValues(const CNFieldSlot* from, CNFieldSlot* to, const CNClassDef& cls)
{
    const int count = cls.fieldCount;
    const std::uint8_t* fromStates = cnSlotStates(from, count);
    std::uint8_t* toStates = cnSlotStates(to, count);
    for (int i = 0; i < count; ++i)
        if (fromStates[i] & kCNSlotMade) {
            copyValue(from[i], to[i], cls.fields[i].kind);
            toStates[i] = fromStates[i];
        }
}

// Slots of `count` fields on the heap, holding nothing.
CNFieldSlot* newSlots(std::size_t count)
{
    auto* slots = static_cast<CNFieldSlot*>(::operator new(cnSlotsSize(count)));
    clearStates(cnSlotStates(slots, count), cnSlotStatesSize(count));
    return slots;
}

// Slots on the heap being filled: released with their values unless taken.
struct FreshSlots {
    const CNClassDef& cls;
    CNFieldSlot* slots = newSlots(cls.fieldCount);
    ~FreshSlots()
    {
        if (slots) {
            destroyValues(slots, cls);
            ::operator delete(slots);
        }
    }
};

} // namespace

// ---- Life cycle ---------------------------------------------------------------

CNMessageBase::CNMessageBase(const CNClassDef& cls) : m_class(&cls) {}

// ---- Blocks of records ----------------------------------------------------------
// A request is read into hundreds of records of a few sizes, and released
// whole: each thread keeps the blocks of released records (up to a bound) and
// makes new records of the same class from them, sparing the allocator a
// round trip per record. A block is recognised as such in operator delete
// because the record's destructor has just named it (`t_released`).

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NX_POISON_KEPT(block, size) __asan_poison_memory_region(block, size)
#define NX_UNPOISON_KEPT(block, size) __asan_unpoison_memory_region(block, size)
#else
#define NX_POISON_KEPT(block, size) ((void)(block), (void)(size))
#define NX_UNPOISON_KEPT(block, size) ((void)(block), (void)(size))
#endif

namespace {

constexpr std::size_t kSlotsAt =
    (sizeof(CNMessageBase) + alignof(CNFieldSlot) - 1) / alignof(CNFieldSlot) * alignof(CNFieldSlot);
// Records of more fields than this are not kept.
constexpr int kMaxKeptFields = 64;
// Most bytes of blocks one thread keeps.
constexpr std::size_t kMaxKeptBytes = std::size_t{1} << 20;

std::size_t blockSize(int fieldCount)
{
    return kSlotsAt + cnSlotsSize(static_cast<std::size_t>(fieldCount));
}

// The blocks one thread keeps: made on the heap when the thread first keeps a
// block, given back when it ends.
struct KeptBlocks {
    void* first[kMaxKeptFields + 1] = {}; // by field count, linked through their first word
    std::size_t bytes = 0;
};
// The host loads the library with dlopen, as a plug-in, and a host that does
// not link the platform loads the platform with it. A library loaded that way
// gets its thread-local data from the loader's dynamic space, unless any of it
// uses the initial-exec model: then all of the library's thread-local data must
// fit in the little room the loader keeps spare in each thread's static block,
// or dlopen fails ("cannot allocate memory in static TLS block"). So only these
// few words use that model, for the records' hot path (an access is one load
// off the thread pointer, not a call to __tls_get_addr); the kept blocks lie on
// the heap, and the rest of the platform's thread-local data is kept small
// (large per-thread tables go on the heap) so that the whole fits.
#define NX_FAST_TLS __attribute__((tls_model("initial-exec")))
NX_FAST_TLS thread_local KeptBlocks* t_kept = nullptr;
NX_FAST_TLS thread_local const void* t_released = nullptr;
NX_FAST_TLS thread_local int t_releasedFields = 0;
NX_FAST_TLS thread_local bool t_keptClosed = false; // the thread is ending: nothing more is kept

// Gives the kept blocks back when the thread ends.
struct KeptBlocksRelease {
    bool armed = false;
    ~KeptBlocksRelease()
    {
        t_keptClosed = true;
        KeptBlocks* kept = t_kept;
        t_kept = nullptr;
        if (!kept)
            return;
        for (void*& first : kept->first)
            while (first) {
                void* block = first;
                first = *static_cast<void**>(block);
                NX_UNPOISON_KEPT(block, blockSize(static_cast<int>(&first - kept->first)));
                ::operator delete(block);
            }
        delete kept;
    }
};
thread_local KeptBlocksRelease t_keptRelease;

// The thread's kept blocks, made on its first block to keep; null when the
// thread is ending or no memory is left.
[[gnu::noinline, gnu::cold]] KeptBlocks* startKeeping()
{
    if (t_keptClosed)
        return nullptr;
    // Touching the releaser makes it run at the thread's end: each access to
    // an object with a destructor checks through a slower path that it is set
    // up, so this is done once a thread.
    t_keptRelease.armed = true;
    t_kept = new (std::nothrow) KeptBlocks;
    return t_kept;
}

void* takeBlock(int fieldCount)
{
    KeptBlocks* kept = t_kept;
    if (kept && fieldCount <= kMaxKeptFields) {
        if (void* block = kept->first[fieldCount]) {
            // Kept blocks stay unreadable (to the address checker) but for their link.
            NX_UNPOISON_KEPT(static_cast<char*>(block) + sizeof(void*), blockSize(fieldCount) - sizeof(void*));
            kept->first[fieldCount] = *static_cast<void**>(block);
            kept->bytes -= blockSize(fieldCount);
            return block;
        }
    }
    return ::operator new(blockSize(fieldCount));
}

} // namespace

void* CNMessageBase::operator new(std::size_t size)
{
    return ::operator new(size);
}

void* CNMessageBase::operator new(std::size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

void CNMessageBase::operator delete(void* block)
{
    if (!block)
        return;
    const int fields = t_released == block ? t_releasedFields : -1;
    t_released = nullptr;
    if (fields >= 0 && fields <= kMaxKeptFields) {
        KeptBlocks* kept = t_kept;
        if (!kept)
            kept = startKeeping();
        if (kept && kept->bytes + blockSize(fields) <= kMaxKeptBytes) {
            *static_cast<void**>(block) = kept->first[fields];
            kept->first[fields] = block;
            NX_POISON_KEPT(static_cast<char*>(block) + sizeof(void*), blockSize(fields) - sizeof(void*));
            kept->bytes += blockSize(fields);
            return;
        }
    }
    ::operator delete(block);
}

CNMessageBase* CNMessageBase::createWithSlots(const CNClassDef& cls, CNMessageBase* (*construct)(void*))
{
    void* block = takeBlock(cls.fieldCount);
    CNMessageBase* message = construct(block);
    if (cls.fieldCount > 0) {
        auto* slots = reinterpret_cast<CNFieldSlot*>(static_cast<char*>(block) + kSlotsAt);
        // The slots hold nothing until their field is used: only the states are set.
        clearStates(cnSlotStates(slots, cls.fieldCount), cnSlotStatesSize(cls.fieldCount));
        message->m_slots = slots;
        message->m_slotsInline = true;
    }
    return message;
}

CNMessageBase::~CNMessageBase()
{
    if (m_slots)
        ::destroyValues(m_slots, *m_class, false);
    if (!m_slotsInline) {
        ::operator delete(m_slots);
        t_released = nullptr;
        return;
    }
    // Named last: releasing the values above released the records inside.
    t_released = this;
    t_releasedFields = m_class->fieldCount;
}

void CNMessageBase::destroyValues() noexcept
{
    if (m_slots)
        ::destroyValues(m_slots, *m_class);
}

CNMessageBase::CNMessageBase(const CNMessageBase& other)
    : m_class(other.m_class), m_origin(other.m_origin), m_xmlWriteFlag(other.m_xmlWriteFlag)
{
    copySlotsFrom(other);
    if (other.m_unknown)
        m_unknown = std::make_unique<CNUnknownContent>(*other.m_unknown);
}

CNMessageBase::CNMessageBase(CNMessageBase&& other) noexcept
    : m_class(other.m_class), m_unknown(std::move(other.m_unknown)), m_origin(other.m_origin),
      m_xmlWriteFlag(other.m_xmlWriteFlag)
{
    moveSlotsFrom(other);
}

// The class of a record never changes: assignment is between records of one class.
CNMessageBase& CNMessageBase::operator=(const CNMessageBase& other)
{
    if (this != &other) {
        std::unique_ptr<CNUnknownContent> unknown;
        if (other.m_unknown)
            unknown = std::make_unique<CNUnknownContent>(*other.m_unknown);
        copySlotsFrom(other);
        m_unknown = std::move(unknown);
        m_origin = other.m_origin;
        m_xmlWriteFlag = other.m_xmlWriteFlag;
    }
    return *this;
}

CNMessageBase& CNMessageBase::operator=(CNMessageBase&& other) noexcept
{
    if (this != &other) {
        moveSlotsFrom(other);
        m_unknown = std::move(other.m_unknown);
        m_origin = other.m_origin;
        m_xmlWriteFlag = other.m_xmlWriteFlag;
    }
    return *this;
}

void CNMessageBase::copySlotsFrom(const CNMessageBase& other)
{
    if (!other.m_slots) {
        clearSlots();
        return;
    }
    if (!m_slots) {
        // Copied into fresh slots, which are kept only once all is copied.
        FreshSlots fresh{*m_class};
        copyValues(other.m_slots, fresh.slots, *m_class);
        m_slots = std::exchange(fresh.slots, nullptr);
        return;
    }
    destroyValues();
    copyValues(other.m_slots, m_slots, *m_class);
}

void CNMessageBase::moveSlotsFrom(CNMessageBase& other) noexcept
{
    if (!other.m_slots) {
        clearSlots();
    } else if (!m_slotsInline && !other.m_slotsInline) {
        destroyValues();
        ::operator delete(m_slots);
        m_slots = std::exchange(other.m_slots, nullptr);
    } else {
        // One side keeps its storage in its own block: move field by field.
        const int count = m_class->fieldCount;
        if (m_slots)
            destroyValues();
        else
            m_slots = newSlots(count);
        std::uint8_t* from = cnSlotStates(other.m_slots, count);
        std::uint8_t* to = cnSlotStates(m_slots, count);
        for (int i = 0; i < count; ++i)
            if (from[i] & kCNSlotMade) {
                moveValue(other.m_slots[i], m_slots[i], m_class->fields[i].kind);
                to[i] = std::exchange(from[i], 0);
            }
    }
}

void CNMessageBase::clearSlots() noexcept
{
    destroyValues();
    if (!m_slotsInline) {
        ::operator delete(m_slots);
        m_slots = nullptr;
    }
}

std::unique_ptr<CNMessageBase> CNMessageBase::clone() const
{
    std::unique_ptr<CNMessageBase> copy(m_class->create());
    *copy = *this;
    return copy;
}

// ---- Library set-up ------------------------------------------------------------

int CNMessageBase::Initialize()
{
    static const int failed = [] {
        int result = 0;
        for (int (*registerSubsystem)() :
             {&NxEntities::RegisterSubsystem, &Common::RegisterSubsystem, &App::RegisterSubsystem,
              &NXInstallManager::RegisterSubsystem, &Workflow::RegisterSubsystem, &Api::RegisterSubsystem,
              &JobManager::RegisterSubsystem, &VirtualServer::RegisterSubsystem})
            result |= registerSubsystem();
        return result;
    }();
    return failed;
}

std::string CNMessageBase::getEnumString(int ns, std::string_view enumName, std::int64_t value)
{
    return CNMessageRegistry::enumString(ns, enumName, value);
}

// ---- Field access --------------------------------------------------------------

CNFieldSlot* CNMessageBase::slots()
{
    if (!m_slots)
        m_slots = newSlots(m_class->fieldCount);
    return m_slots;
}

std::uint8_t* CNMessageBase::slotStates()
{
    return cnSlotStates(slots(), m_class->fieldCount);
}

const CNFieldDef* CNMessageBase::fieldFor(CNFieldKey key, CNFieldKind kind) const
{
    if (key.classId != m_class->id)
        return nullptr;
    int index = m_class->indexOf(key.fieldId);
    if (index < 0 || m_class->fields[index].kind != kind)
        return nullptr;
    return &m_class->fields[index];
}

int CNMessageBase::slotFor(CNFieldKey key, CNFieldKind kind, bool allocate)
{
    const CNFieldDef* field = fieldFor(key, kind);
    if (!field || (!m_slots && !allocate))
        return -1;
    slots();
    return static_cast<int>(field - m_class->fields);
}

int CNMessageBase::slotFor(CNFieldKey key, CNFieldKind kind) const
{
    return const_cast<CNMessageBase*>(this)->slotFor(key, kind, false);
}

bool CNMessageBase::isSet(CNFieldKey key) const
{
    if (key.classId != m_class->id || !m_slots)
        return false;
    int index = m_class->indexOf(key.fieldId);
    return index >= 0 && (cnSlotStates(m_slots, m_class->fieldCount)[index] & kCNSlotPresent) != 0;
}

// The shared shapes of the getters and setters of stored values.
namespace {

// The value of slot `index` of `message`'s slots when the field is present, or null.
template <CNFieldKind K>
const typename CNSlotType<K>::type* presentValue(const CNFieldSlot* slots, int count, int index)
{
    if (index < 0 || !(cnSlotStates(slots, count)[index] & kCNSlotPresent))
        return nullptr;
    return &slots[index].as<K>();
}

// The value of a slot, made (empty) when it holds none yet.
template <CNFieldKind K>
typename CNSlotType<K>::type& madeValue(CNFieldSlot& slot, std::uint8_t& state)
{
    if (!(state & kCNSlotMade)) {
        if constexpr (K == CNFieldKind::Password)
            slot.make<K>(std::make_unique<bstring>());
        else
            slot.make<K>();
        cnMarkMade(state, K);
    }
    return slot.as<K>();
}

// Replaces the value of a slot by one made of `args` (made before the old one
// is released: a failure leaves the slot as it was).
template <CNFieldKind K, class... Args>
typename CNSlotType<K>::type& replaceValue(CNFieldSlot& slot, std::uint8_t& state, Args&&... args)
{
    using T = typename CNSlotType<K>::type;
    T made(std::forward<Args>(args)...);
    if (state & kCNSlotMade) {
        cnMarkEnded(state);
        std::destroy_at(&slot.as<K>());
    }
    slot.make<K>(std::move(made));
    cnMarkMade(state, K);
    return slot.as<K>();
}

// The child record, record list or text list of a slot; with `create` an
// absent one is made by `make` and marked present.
template <CNFieldKind K, class Make>
auto ownedOnAccess(CNFieldSlot& slot, std::uint8_t& state, bool create, Make make)
{
    using T = typename CNSlotType<K>::type;
    auto address = [](T& value) {
        if constexpr (K == CNFieldKind::Record)
            return value.get();
        else
            return &value;
    };
    if (state & kCNSlotPresent)
        return address(slot.as<K>());
    if (!create)
        return decltype(address(slot.as<K>()))(nullptr);
    T& value = replaceValue<K>(slot, state, make());
    state |= kCNSlotPresent;
    return address(value);
}

} // namespace

std::int64_t CNMessageBase::getint64(CNFieldKey key) const
{
    const int index = slotFor(key, CNFieldKind::Int64);
    const auto* value = presentValue<CNFieldKind::Int64>(m_slots, m_class->fieldCount, index);
    if (!value)
        return 0;
    if (m_class->fields[index].isId32())
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    return *value;
}

std::int64_t& CNMessageBase::getint64ByRef(CNFieldKey key)
{
    const int index = slotFor(key, CNFieldKind::Int64, true);
    if (index < 0)
        return scratch<std::int64_t>();
    return madeValue<CNFieldKind::Int64>(m_slots[index], slotStates()[index]);
}

int CNMessageBase::setint64(CNFieldKey key, std::int64_t value)
{
    const int index = slotFor(key, CNFieldKind::Int64, true);
    if (index < 0)
        return -1;
    std::uint8_t& state = slotStates()[index];
    madeValue<CNFieldKind::Int64>(m_slots[index], state) = value;
    state |= kCNSlotPresent;
    return 0;
}

const std::string& CNMessageBase::getstring(CNFieldKey key) const
{
    const auto* value = presentValue<CNFieldKind::Text>(m_slots, m_class->fieldCount, slotFor(key, CNFieldKind::Text));
    return value ? *value : emptyValue<std::string>();
}

std::string& CNMessageBase::getstringByRef(CNFieldKey key)
{
    const int index = slotFor(key, CNFieldKind::Text, true);
    if (index < 0)
        return scratch<std::string>();
    return madeValue<CNFieldKind::Text>(m_slots[index], slotStates()[index]);
}

int CNMessageBase::setstring(CNFieldKey key, std::string text)
{
    const int index = slotFor(key, CNFieldKind::Text, true);
    if (index < 0)
        return -1;
    std::uint8_t& state = slotStates()[index];
    madeValue<CNFieldKind::Text>(m_slots[index], state) = std::move(text);
    state |= kCNSlotPresent;
    return 0;
}

const bstring& CNMessageBase::getpstringobject(CNFieldKey key) const
{
    const auto* value =
        presentValue<CNFieldKind::Password>(m_slots, m_class->fieldCount, slotFor(key, CNFieldKind::Password));
    return value ? **value : emptyValue<bstring>();
}

bstring& CNMessageBase::getpstringobjectByRef(CNFieldKey key)
{
    const int index = slotFor(key, CNFieldKind::Password, true);
    if (index < 0)
        return scratch<bstring>();
    return *madeValue<CNFieldKind::Password>(m_slots[index], slotStates()[index]);
}

int CNMessageBase::setpstringobject(CNFieldKey key, const bstring& password)
{
    const int index = slotFor(key, CNFieldKind::Password, true);
    if (index < 0)
        return -1;
    std::uint8_t& state = slotStates()[index];
    *madeValue<CNFieldKind::Password>(m_slots[index], state) = password;
    state |= kCNSlotPresent;
    return 0;
}

const CNMessageBase* CNMessageBase::getObjectAccessor(CNFieldKey key) const
{
    const auto* value =
        presentValue<CNFieldKind::Record>(m_slots, m_class->fieldCount, slotFor(key, CNFieldKind::Record));
    return value ? value->get() : nullptr;
}

CNMessageBase* CNMessageBase::getObjectAccessor(CNFieldKey key, bool create)
{
    const int index = slotFor(key, CNFieldKind::Record, create);
    if (index < 0)
        return nullptr;
    return ownedOnAccess<CNFieldKind::Record>(m_slots[index], slotStates()[index], create, [&] {
        return std::unique_ptr<CNMessageBase>(m_class->fields[index].child().create());
    });
}

int CNMessageBase::setObjectAccessor(CNFieldKey key, const CNMessageBase& child)
{
    const CNFieldDef* field = fieldFor(key, CNFieldKind::Record);
    if (!field || field->child().id != child.getTagID())
        return -1;
    const int index = slotFor(key, CNFieldKind::Record, true);
    std::uint8_t& state = slotStates()[index];
    replaceValue<CNFieldKind::Record>(m_slots[index], state, child.clone());
    state |= kCNSlotPresent;
    return 0;
}

const CNMessageList* CNMessageBase::getlistobject(CNFieldKey key) const
{
    return presentValue<CNFieldKind::RecordList>(m_slots, m_class->fieldCount, slotFor(key, CNFieldKind::RecordList));
}

CNMessageList* CNMessageBase::getlistobject(CNFieldKey key, bool create)
{
    const int index = slotFor(key, CNFieldKind::RecordList, create);
    if (index < 0)
        return nullptr;
    return ownedOnAccess<CNFieldKind::RecordList>(m_slots[index], slotStates()[index], create,
                                                  [&] { return CNMessageList(m_class->fields[index].child()); });
}

int CNMessageBase::setlistobject(CNFieldKey key, const CNMessageList& list)
{
    const CNFieldDef* field = fieldFor(key, CNFieldKind::RecordList);
    if (!field || field->child().id != list.itemClass().id)
        return -1;
    const int index = slotFor(key, CNFieldKind::RecordList, true);
    std::uint8_t& state = slotStates()[index];
    replaceValue<CNFieldKind::RecordList>(m_slots[index], state, list);
    state |= kCNSlotPresent;
    return 0;
}

const std::vector<std::string>* CNMessageBase::getliststring(CNFieldKey key) const
{
    return presentValue<CNFieldKind::TextList>(m_slots, m_class->fieldCount, slotFor(key, CNFieldKind::TextList));
}

std::vector<std::string>* CNMessageBase::getliststring(CNFieldKey key, bool create)
{
    const int index = slotFor(key, CNFieldKind::TextList, create);
    if (index < 0)
        return nullptr;
    return ownedOnAccess<CNFieldKind::TextList>(m_slots[index], slotStates()[index], create,
                                                [] { return CNTextList(); });
}

// ---- Lists ----------------------------------------------------------------------

CNMessageList::CNMessageList(const CNClassDef& itemClass) : m_class(reinterpret_cast<std::uintptr_t>(&itemClass)) {}

CNMessageList::~CNMessageList()
{
    dropWritten();
}

CNMessageList::CNMessageList(const CNMessageList& other) : m_class(reinterpret_cast<std::uintptr_t>(&other.itemClass()))
{
    m_items.reserve(other.m_items.size());
    for (const auto& item : other.m_items)
        m_items.push_back(item->clone());
    if (const Written* text = other.written())
        setWritten(text->text, text->count);
}

CNMessageList::CNMessageList(CNMessageList&& other) noexcept : m_class(other.m_class), m_items(std::move(other.m_items))
{
    // The written text moves with the list; the list moved from keeps its
    // item class only.
    other.m_class = reinterpret_cast<std::uintptr_t>(&itemClass());
}

CNMessageList& CNMessageList::operator=(const CNMessageList& other)
{
    if (this != &other) {
        CNMessageList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CNMessageList& CNMessageList::operator=(CNMessageList&& other) noexcept
{
    if (this != &other) {
        dropWritten();
        m_class = other.m_class;
        m_items = std::move(other.m_items);
        other.m_class = reinterpret_cast<std::uintptr_t>(&itemClass());
    }
    return *this;
}

void CNMessageList::setWritten(std::string text, std::size_t count)
{
    auto made = std::make_unique<Written>();
    made->itemClass = &itemClass();
    made->text = std::move(text);
    made->count = count;
    dropWritten();
    m_class = reinterpret_cast<std::uintptr_t>(made.release()) | 1u;
}

void CNMessageList::dropWritten()
{
    if (Written* text = written()) {
        m_class = reinterpret_cast<std::uintptr_t>(text->itemClass);
        delete text;
    }
}

const std::string& CNMessageList::writtenText() const
{
    static const std::string none;
    return written() ? written()->text : none;
}

CNMessageBase* CNMessageList::push_back(const CNMessageBase& item)
{
    if (&item.messageClass() != &itemClass())
        return nullptr;
    m_items.push_back(item.clone());
    return m_items.back().get();
}

CNMessageBase& CNMessageList::append()
{
    m_items.emplace_back(itemClass().create());
    return *m_items.back();
}
