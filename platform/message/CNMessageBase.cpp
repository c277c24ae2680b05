#include "platform/message/CNMessageBase.h"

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
#include "platform/message/WorkflowMessages.h"

namespace {

// Type stored for each kind of field.
template <CNFieldKind K>
struct StoredType;
template <> struct StoredType<CNFieldKind::Int64> { using type = std::int64_t; };
template <> struct StoredType<CNFieldKind::Text> { using type = std::string; };
template <> struct StoredType<CNFieldKind::Password> { using type = bstring; };
template <> struct StoredType<CNFieldKind::Record> { using type = std::unique_ptr<CNMessageBase>; };
template <> struct StoredType<CNFieldKind::RecordList> { using type = CNMessageList; };
template <> struct StoredType<CNFieldKind::TextList> { using type = CNTextList; };

// The stored value of a slot, made (empty) when the slot has none yet.
template <CNFieldKind K>
typename StoredType<K>::type& storedValue(CNFieldSlot& slot)
{
    using T = typename StoredType<K>::type;
    if (auto* value = std::get_if<T>(&slot.value))
        return *value;
    return slot.value.template emplace<T>();
}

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

void copySlot(const CNFieldSlot& from, CNFieldSlot& to)
{
    to.present = from.present;
    std::visit(
        [&to](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<CNMessageBase>>)
                to.value = value ? value->clone() : nullptr;
            else
                to.value = value;
        },
        from.value);
}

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
    return kSlotsAt + static_cast<std::size_t>(fieldCount) * sizeof(CNFieldSlot);
}

// Plain data, so that it stays usable while the thread's objects are torn down.
struct KeptBlocks {
    void* first[kMaxKeptFields + 1]; // by field count, linked through their first word
    std::size_t bytes;
    bool closed; // the thread is ending: nothing more is kept
};
// The library is loaded with the process (never only by dlopen), so its
// per-thread data can use the initial-exec model: an access is one load off
// the thread pointer instead of a call to __tls_get_addr.
#define NX_FAST_TLS __attribute__((tls_model("initial-exec")))
NX_FAST_TLS thread_local KeptBlocks t_kept;
NX_FAST_TLS thread_local const void* t_released = nullptr;
NX_FAST_TLS thread_local int t_releasedFields = 0;

// Gives the kept blocks back when the thread ends.
struct KeptBlocksRelease {
    bool armed = false;
    ~KeptBlocksRelease()
    {
        t_kept.closed = true;
        for (void*& first : t_kept.first)
            while (first) {
                void* block = first;
                first = *static_cast<void**>(block);
                NX_UNPOISON_KEPT(block, blockSize(static_cast<int>(&first - t_kept.first)));
                ::operator delete(block);
            }
        t_kept.bytes = 0;
    }
};
NX_FAST_TLS thread_local KeptBlocksRelease t_keptRelease;

void* takeBlock(int fieldCount)
{
    if (fieldCount <= kMaxKeptFields) {
        if (void* block = t_kept.first[fieldCount]) {
            // Kept blocks stay unreadable (to the address checker) but for their link.
            NX_UNPOISON_KEPT(static_cast<char*>(block) + sizeof(void*), blockSize(fieldCount) - sizeof(void*));
            t_kept.first[fieldCount] = *static_cast<void**>(block);
            t_kept.bytes -= blockSize(fieldCount);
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
    if (fields >= 0 && fields <= kMaxKeptFields && !t_kept.closed &&
        t_kept.bytes + blockSize(fields) <= kMaxKeptBytes) {
        if (!t_keptRelease.armed)
            t_keptRelease.armed = true;
        *static_cast<void**>(block) = t_kept.first[fields];
        t_kept.first[fields] = block;
        NX_POISON_KEPT(static_cast<char*>(block) + sizeof(void*), blockSize(fields) - sizeof(void*));
        t_kept.bytes += blockSize(fields);
        return;
    }
    ::operator delete(block);
}

CNMessageBase* CNMessageBase::createWithSlots(const CNClassDef& cls, CNMessageBase* (*construct)(void*))
{
    void* block = takeBlock(cls.fieldCount);
    CNMessageBase* message = construct(block);
    if (cls.fieldCount > 0) {
        auto* slots = reinterpret_cast<CNFieldSlot*>(static_cast<char*>(block) + kSlotsAt);
        std::uninitialized_default_construct_n(slots, cls.fieldCount);
        message->m_slots = slots;
        message->m_slotsInline = true;
    }
    return message;
}

CNMessageBase::~CNMessageBase()
{
    if (!m_slotsInline) {
        delete[] m_slots;
        t_released = nullptr;
        return;
    }
    // Slots that hold nothing or an integer own nothing; only the others need
    // their destructor.
    for (int i = 0; i < m_class->fieldCount; ++i) {
        const std::size_t held = m_slots[i].value.index();
        if (held <= 1)
            continue;
        // Texts, records and lists are most of them: released directly,
        // without the variant's table of destructors; the rest through the slot.
        auto& value = m_slots[i].value;
        if (auto* text = std::get_if<std::string>(&value))
            std::destroy_at(text);
        else if (auto* child = std::get_if<std::unique_ptr<CNMessageBase>>(&value))
            std::destroy_at(child);
        else if (auto* list = std::get_if<CNMessageList>(&value))
            std::destroy_at(list);
        else
            m_slots[i].~CNFieldSlot();
    }
    // Named last: releasing the slots above released the records inside.
    t_released = this;
    t_releasedFields = m_class->fieldCount;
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
        auto fresh = std::make_unique<CNFieldSlot[]>(m_class->fieldCount);
        for (int i = 0; i < m_class->fieldCount; ++i)
            copySlot(other.m_slots[i], fresh[i]);
        m_slots = fresh.release();
        return;
    }
    for (int i = 0; i < m_class->fieldCount; ++i)
        copySlot(other.m_slots[i], m_slots[i]);
}

void CNMessageBase::moveSlotsFrom(CNMessageBase& other) noexcept
{
    if (!other.m_slots) {
        clearSlots();
    } else if (!m_slotsInline && !other.m_slotsInline) {
        delete[] m_slots;
        m_slots = std::exchange(other.m_slots, nullptr);
    } else {
        // One side keeps its storage in its own block: move field by field.
        if (!m_slots)
            m_slots = new CNFieldSlot[m_class->fieldCount];
        for (int i = 0; i < m_class->fieldCount; ++i)
            m_slots[i] = std::exchange(other.m_slots[i], CNFieldSlot{});
    }
}

void CNMessageBase::clearSlots() noexcept
{
    if (m_slotsInline) {
        for (int i = 0; i < m_class->fieldCount; ++i)
            m_slots[i] = CNFieldSlot{};
    } else {
        delete[] m_slots;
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
    int failed = 0;
    for (int (*registerSubsystem)() : {&NxEntities::RegisterSubsystem, &Common::RegisterSubsystem,
                                       &App::RegisterSubsystem, &NXInstallManager::RegisterSubsystem,
                                       &Workflow::RegisterSubsystem, &Api::RegisterSubsystem,
                                       &JobManager::RegisterSubsystem})
        failed |= registerSubsystem();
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
        m_slots = new CNFieldSlot[m_class->fieldCount];
    return m_slots;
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

CNFieldSlot* CNMessageBase::slotFor(CNFieldKey key, CNFieldKind kind, bool allocate)
{
    const CNFieldDef* field = fieldFor(key, kind);
    if (!field || (!m_slots && !allocate))
        return nullptr;
    return &slots()[field - m_class->fields];
}

const CNFieldSlot* CNMessageBase::slotFor(CNFieldKey key, CNFieldKind kind) const
{
    return const_cast<CNMessageBase*>(this)->slotFor(key, kind, false);
}

bool CNMessageBase::isSet(CNFieldKey key) const
{
    if (key.classId != m_class->id || !m_slots)
        return false;
    int index = m_class->indexOf(key.fieldId);
    return index >= 0 && m_slots[index].present;
}

namespace {

// Shared shape of the getters and setters of stored values.
template <CNFieldKind K>
const auto* presentValue(const CNFieldSlot* slot)
{
    using T = typename StoredType<K>::type;
    return slot && slot->present ? std::get_if<T>(&slot->value) : nullptr;
}

template <CNFieldKind K, class V>
int storeValue(CNFieldSlot* slot, V&& value)
{
    if (!slot)
        return -1;
    storedValue<K>(*slot) = std::forward<V>(value);
    slot->present = true;
    return 0;
}

CNMessageBase* addressOf(std::unique_ptr<CNMessageBase>& child)
{
    return child.get();
}
template <class T>
T* addressOf(T& value)
{
    return &value;
}

// The child record, record list or text list of a slot; with `create` an
// absent one is made by `make` and marked present.
template <CNFieldKind K, class Make>
auto ownedOnAccess(CNFieldSlot* slot, bool create, Make make)
    -> decltype(addressOf(std::declval<typename StoredType<K>::type&>()))
{
    using T = typename StoredType<K>::type;
    if (!slot)
        return nullptr;
    if (slot->present)
        if (auto* value = std::get_if<T>(&slot->value))
            return addressOf(*value);
    if (!create)
        return nullptr;
    slot->present = true;
    return addressOf(slot->value.template emplace<T>(make()));
}

template <CNFieldKind K>
typename StoredType<K>::type& valueByRef(CNFieldSlot* slot)
{
    return slot ? storedValue<K>(*slot) : scratch<typename StoredType<K>::type>();
}

} // namespace

std::int64_t CNMessageBase::getint64(CNFieldKey key) const
{
    const auto* value = presentValue<CNFieldKind::Int64>(slotFor(key, CNFieldKind::Int64));
    if (!value)
        return 0;
    if (fieldFor(key, CNFieldKind::Int64)->isId32())
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    return *value;
}

std::int64_t& CNMessageBase::getint64ByRef(CNFieldKey key)
{
    return valueByRef<CNFieldKind::Int64>(slotFor(key, CNFieldKind::Int64, true));
}

int CNMessageBase::setint64(CNFieldKey key, std::int64_t value)
{
    return storeValue<CNFieldKind::Int64>(slotFor(key, CNFieldKind::Int64, true), value);
}

const std::string& CNMessageBase::getstring(CNFieldKey key) const
{
    const auto* value = presentValue<CNFieldKind::Text>(slotFor(key, CNFieldKind::Text));
    return value ? *value : emptyValue<std::string>();
}

std::string& CNMessageBase::getstringByRef(CNFieldKey key)
{
    return valueByRef<CNFieldKind::Text>(slotFor(key, CNFieldKind::Text, true));
}

int CNMessageBase::setstring(CNFieldKey key, std::string text)
{
    return storeValue<CNFieldKind::Text>(slotFor(key, CNFieldKind::Text, true), std::move(text));
}

const bstring& CNMessageBase::getpstringobject(CNFieldKey key) const
{
    const auto* value = presentValue<CNFieldKind::Password>(slotFor(key, CNFieldKind::Password));
    return value ? *value : emptyValue<bstring>();
}

bstring& CNMessageBase::getpstringobjectByRef(CNFieldKey key)
{
    return valueByRef<CNFieldKind::Password>(slotFor(key, CNFieldKind::Password, true));
}

int CNMessageBase::setpstringobject(CNFieldKey key, const bstring& password)
{
    return storeValue<CNFieldKind::Password>(slotFor(key, CNFieldKind::Password, true), password);
}

const CNMessageBase* CNMessageBase::getObjectAccessor(CNFieldKey key) const
{
    const auto* value = presentValue<CNFieldKind::Record>(slotFor(key, CNFieldKind::Record));
    return value ? value->get() : nullptr;
}

CNMessageBase* CNMessageBase::getObjectAccessor(CNFieldKey key, bool create)
{
    return ownedOnAccess<CNFieldKind::Record>(slotFor(key, CNFieldKind::Record, create), create, [&] {
        return std::unique_ptr<CNMessageBase>(fieldFor(key, CNFieldKind::Record)->child().create());
    });
}

int CNMessageBase::setObjectAccessor(CNFieldKey key, const CNMessageBase& child)
{
    const CNFieldDef* field = fieldFor(key, CNFieldKind::Record);
    if (!field || field->child().id != child.getTagID())
        return -1;
    return storeValue<CNFieldKind::Record>(slotFor(key, CNFieldKind::Record, true), child.clone());
}

const CNMessageList* CNMessageBase::getlistobject(CNFieldKey key) const
{
    return presentValue<CNFieldKind::RecordList>(slotFor(key, CNFieldKind::RecordList));
}

CNMessageList* CNMessageBase::getlistobject(CNFieldKey key, bool create)
{
    return ownedOnAccess<CNFieldKind::RecordList>(slotFor(key, CNFieldKind::RecordList, create), create, [&] {
        return CNMessageList(fieldFor(key, CNFieldKind::RecordList)->child());
    });
}

int CNMessageBase::setlistobject(CNFieldKey key, const CNMessageList& list)
{
    const CNFieldDef* field = fieldFor(key, CNFieldKind::RecordList);
    if (!field || field->child().id != list.itemClass().id)
        return -1;
    CNFieldSlot* slot = slotFor(key, CNFieldKind::RecordList, true);
    slot->value.emplace<CNMessageList>(list);
    slot->present = true;
    return 0;
}

const std::vector<std::string>* CNMessageBase::getliststring(CNFieldKey key) const
{
    return presentValue<CNFieldKind::TextList>(slotFor(key, CNFieldKind::TextList));
}

std::vector<std::string>* CNMessageBase::getliststring(CNFieldKey key, bool create)
{
    return ownedOnAccess<CNFieldKind::TextList>(slotFor(key, CNFieldKind::TextList, create), create,
                                                [] { return CNTextList(); });
}

// ---- Lists ----------------------------------------------------------------------

CNMessageList::CNMessageList(const CNClassDef& itemClass) : m_itemClass(&itemClass) {}

CNMessageList::~CNMessageList() = default;

CNMessageList::CNMessageList(const CNMessageList& other) : m_itemClass(other.m_itemClass)
{
    m_items.reserve(other.m_items.size());
    for (const auto& item : other.m_items)
        m_items.push_back(item->clone());
}

CNMessageList& CNMessageList::operator=(const CNMessageList& other)
{
    if (this != &other) {
        CNMessageList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CNMessageBase* CNMessageList::push_back(const CNMessageBase& item)
{
    if (&item.messageClass() != m_itemClass)
        return nullptr;
    m_items.push_back(item.clone());
    return m_items.back().get();
}

CNMessageBase& CNMessageList::append()
{
    m_items.emplace_back(m_itemClass->create());
    return *m_items.back();
}
