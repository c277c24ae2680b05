#pragma once
// The generic message record. Every request, response and nested record is a
// CNMessageBase of some class (see CNMessageSchema.h); the typed classes
// (NXInstallManager::ClientSetup, App::Client, ...) are thin subclasses that
// add no data. Fields are reached by key (class id and field id), each with a
// presence mark. Copies are deep.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bstring.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/CNMessageSchema.h"

// Who handed a message to the library. It is never read from the XML: a
// message built by code is internal; text that arrives from a session is
// parsed into a message carrying the session's origin.
enum class CNMessageOrigin : std::uint8_t {
    Internal = 0,
    LocalPeer = 1,
    RemotePeer = 2,
};

class CNMessageList;
struct CNFieldSlot;
struct CNUnknownContent;
class CNMessageCodec;

class CNMessageBase {
public:
    virtual ~CNMessageBase();

    // A record made by its class's `create` holds its field storage in the
    // same block; every record is released through this. A record made by a
    // plain `new` takes its block from the heap as usual.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* block);
    // Makes a new empty record of `cls` in one block with its field storage;
    // `construct` builds the typed object at the given place.
    static CNMessageBase* createWithSlots(const CNClassDef& cls, CNMessageBase* (*construct)(void*));

    // Prepares the message library: registers and checks the schema of every
    // built-in namespace, once for the process (the outcome never changes:
    // later calls give the first call's result). 0 when ready.
    static int Initialize();
    // Name of a value of an enum of a registered namespace (for logs), e.g.
    // getEnumString(8, "KELOperationType", 2) is "GET_CLIENT_CONFIG".
    static std::string getEnumString(int ns, std::string_view enumName, std::int64_t value);

    // A deep copy of the same class.
    std::unique_ptr<CNMessageBase> clone() const;

    const CNClassDef& messageClass() const { return *m_class; }
    std::uint32_t getTagID() const { return m_class->id; }

    CNMessageOrigin getOrigin() const { return m_origin; }
    // Sets the origin of this record (not of its children).
    void setOrigin(CNMessageOrigin origin) { m_origin = origin; }

    // Mark of a record built from scratch for output. Output does not depend
    // on it: every present field is written.
    void setXmlWriteFlag(bool flag) { m_xmlWriteFlag = flag; }
    bool getXmlWriteFlag() const { return m_xmlWriteFlag; }

    // ---- Field access -------------------------------------------------------
    // A key names a field of a class. A key of another class, or of a field of
    // another kind than the call's, finds nothing: readers see an absent field,
    // setters return -1 and leave the message as it was, creators return null.
    // The ...ByRef forms give the stored value itself without marking the
    // field present (a key that finds nothing gives a scratch value).

    bool isSet(CNFieldKey key) const;

    // 0 when absent. A 32-bit id field reads as its low 32 bits, sign-extended.
    std::int64_t getint64(CNFieldKey key) const;
    std::int64_t& getint64ByRef(CNFieldKey key);
    int setint64(CNFieldKey key, std::int64_t value);

    // Empty when absent.
    const std::string& getstring(CNFieldKey key) const;
    std::string& getstringByRef(CNFieldKey key);
    int setstring(CNFieldKey key, std::string text);

    const bstring& getpstringobject(CNFieldKey key) const;
    bstring& getpstringobjectByRef(CNFieldKey key);
    int setpstringobject(CNFieldKey key, const bstring& password);

    // The child record, or null when absent; with `create` an absent child is
    // created empty (of the field's class) and marked present.
    CNMessageBase* getObjectAccessor(CNFieldKey key, bool create);
    const CNMessageBase* getObjectAccessor(CNFieldKey key) const;
    template <class T>
    T* getObjectAccessor(CNFieldKey key, bool create)
    {
        CNMessageBase* child = getObjectAccessor(key, create);
        return child && child->getTagID() == T::classId ? static_cast<T*>(child) : nullptr;
    }
    // Stores a deep copy of `child` (which must be of the field's class) and
    // marks the field present.
    int setObjectAccessor(CNFieldKey key, const CNMessageBase& child);

    // The list of records, or null when absent; with `create` an absent list
    // is created empty and marked present.
    CNMessageList* getlistobject(CNFieldKey key, bool create);
    const CNMessageList* getlistobject(CNFieldKey key) const;
    // Replaces the list with a deep copy of `list` (items of the field's class).
    int setlistobject(CNFieldKey key, const CNMessageList& list);

    // The list of texts, or null when absent; `create` as above.
    std::vector<std::string>* getliststring(CNFieldKey key, bool create);
    const std::vector<std::string>* getliststring(CNFieldKey key) const;

    // What the schema does not know of this record (not of its children), as
    // it was read: null when there is none.
    const CNUnknownContent* unknownContent() const { return m_unknown.get(); }

    // ---- XML ----------------------------------------------------------------
    // The message as XML text: top element <Namespace>_<Class>, scalars as
    // attributes, records and list items as child elements, all in schema
    // order, then what the schema does not know, as it was read.
    int serialize(std::string& text) const;
    int serialize(std::string& text, const CNEncodeOptions& options, std::string* error = nullptr) const;
    // Replaces the content of this message with the message of `text`, whose
    // top element must be this message's class. The message keeps its origin,
    // and every record read gets that origin. On failure the message is left
    // as it was, the result says what kind of failure it was (CNCodecResult)
    // and `error`, when given, says what is wrong in one line.
    int unserialize(std::string_view text);
    int unserialize(std::string_view text, const CNDecodeOptions& options, std::string* error = nullptr);

protected:
    explicit CNMessageBase(const CNClassDef& cls);
    CNMessageBase(const CNMessageBase& other);
    CNMessageBase(CNMessageBase&& other) noexcept;
    CNMessageBase& operator=(const CNMessageBase& other);
    CNMessageBase& operator=(CNMessageBase&& other) noexcept;

private:
    friend class CNMessageCodec;
    friend class CNMessageList;

    // The field of `key` when it is a field of this class of `kind`, or null.
    const CNFieldDef* fieldFor(CNFieldKey key, CNFieldKind kind) const;
    // The index of the slot of `key` when it names a field of this class of
    // `kind`, or -1; with `allocate` the slots are made when there are none
    // yet, else -1 also when there are none.
    int slotFor(CNFieldKey key, CNFieldKind kind, bool allocate);
    int slotFor(CNFieldKey key, CNFieldKind kind) const;
    CNFieldSlot* slots();
    std::uint8_t* slotStates();
    void copySlotsFrom(const CNMessageBase& other);
    void moveSlotsFrom(CNMessageBase& other) noexcept;
    void clearSlots() noexcept;
    // Ends the values held in the slots; the slots then hold none.
    void destroyValues() noexcept;

    const CNClassDef* m_class;
    CNFieldSlot* m_slots = nullptr;              // one per schema field, and their states, made on first use
    bool m_slotsInline = false;                  // m_slots lies in this record's own block
    std::unique_ptr<CNUnknownContent> m_unknown; // attributes and elements the schema does not know
    CNMessageOrigin m_origin = CNMessageOrigin::Internal;
    bool m_xmlWriteFlag = false;
};

// A list of records of one class, owning its items.
class CNMessageList {
    using Items = std::vector<std::unique_ptr<CNMessageBase>>;

public:
    template <class T, class It>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        Iterator() = default;
        explicit Iterator(It it) : m_it(it) {}
        reference operator*() const { return **m_it; }
        pointer operator->() const { return m_it->get(); }
        reference operator[](difference_type n) const { return *m_it[n]; }
        Iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        Iterator operator++(int) { return Iterator(m_it++); }
        Iterator& operator--()
        {
            --m_it;
            return *this;
        }
        Iterator operator--(int) { return Iterator(m_it--); }
        Iterator& operator+=(difference_type n)
        {
            m_it += n;
            return *this;
        }
        Iterator& operator-=(difference_type n)
        {
            m_it -= n;
            return *this;
        }
        friend Iterator operator+(Iterator a, difference_type n) { return a += n; }
        friend Iterator operator-(Iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.m_it - b.m_it; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_it == b.m_it; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.m_it <=> b.m_it; }
        It base() const { return m_it; }

    private:
        It m_it{};
    };
    using iterator = Iterator<CNMessageBase, Items::iterator>;
    using const_iterator = Iterator<const CNMessageBase, Items::const_iterator>;

    explicit CNMessageList(const CNClassDef& itemClass);
    CNMessageList(const CNMessageList& other);
    CNMessageList(CNMessageList&& other) noexcept;
    CNMessageList& operator=(const CNMessageList& other);
    CNMessageList& operator=(CNMessageList&& other) noexcept;
    ~CNMessageList();

    const CNClassDef& itemClass() const
    {
        return written() ? *written()->itemClass : *reinterpret_cast<const CNClassDef*>(m_class);
    }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    CNMessageBase& operator[](std::size_t i) { return *m_items[i]; }
    const CNMessageBase& operator[](std::size_t i) const { return *m_items[i]; }
    // The item at `i` as its typed class (T must be the list's item class).
    template <class T>
    T& item(std::size_t i)
    {
        return static_cast<T&>(*m_items.at(i));
    }

    // Appends a deep copy of `item`; null (and nothing appended) when the item
    // is not of the list's class.
    CNMessageBase* push_back(const CNMessageBase& item);
    // Appends a new empty item and returns it.
    CNMessageBase& append();
    void reserve(std::size_t count) { m_items.reserve(count); }
    iterator erase(iterator position) { return iterator(m_items.erase(position.base())); }
    void clear()
    {
        m_items.clear();
        dropWritten();
    }

    // ---- A list written as text
    // A long list that its producer wrote as text straight from its rows (a
    // client list), instead of holding an item for each: `text` holds the
    // elements of the items that follow the items the list holds, exactly as
    // the writer writes items of this list (CNAppendRecordXml), `count` says
    // how many. The writer of the message writes the text right after the
    // items; a masked writing, the form for logs, writes only its count and
    // size. Code that reads the list sees the items it holds (a producer
    // keeps the first entry as an item, for the readers of a response's
    // first entry).
    void setWritten(std::string text, std::size_t count);
    bool isWritten() const { return written() != nullptr; }
    // The written text (empty when the list holds none) and its count.
    const std::string& writtenText() const;
    std::size_t writtenCount() const { return written() ? written()->count : 0; }

    iterator begin() { return iterator(m_items.begin()); }
    iterator end() { return iterator(m_items.end()); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

private:
    // A written text, with the item class. A list lives in a field's slot,
    // which has room for one pointer beside the items: the pointer is the
    // item class, or (its lowest bit set) the written text, which names the
    // item class too.
    struct Written {
        const CNClassDef* itemClass = nullptr;
        std::string text;
        std::size_t count = 0;
    };
    Written* written() const
    {
        return (m_class & 1u) ? reinterpret_cast<Written*>(m_class & ~std::uintptr_t{1}) : nullptr;
    }
    void dropWritten();

    std::uintptr_t m_class;
    Items m_items;
};

// Appends `record` to `out` as the element `element`, exactly as the writer
// of a message writes it as a child or list item: the text of a list written
// from its rows (CNMessageList::setWritten). CN_CODEC_OK, else the failure
// (a value XML cannot carry); `out` is then left as it was.
int CNAppendRecordXml(std::string& out, const CNMessageBase& record, const char* element);

template <class T>
CNMessageBase* cnCreateMessage()
{
    static_assert(sizeof(T) == sizeof(CNMessageBase), "message classes add no data");
    return CNMessageBase::createWithSlots(T::classDef(), [](void* where) -> CNMessageBase* { return new (where) T(); });
}
