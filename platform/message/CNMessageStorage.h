#pragma once
// Inside of a message: the stored value of each field and the content that
// the schema does not know. Used by CNMessageBase and the codec only.
//
// A record's fields are an array of slots, one per schema field, followed by
// one byte of state per field. A slot is raw storage for a value of the type
// its field's kind stores (CNSlotType below): the schema says which. The
// state says whether that value has been made and whether the field is
// present (a present field's value is always made). Making a record writes
// its state bytes only; a slot is touched when its field is first used.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/bstring.h"
#include "platform/message/CNMessageBase.h"

using CNTextList = std::vector<std::string>;

// Type held in the slot of a field of kind K. A password is held behind a
// pointer (made together with the slot's value and never null), which keeps
// every slot at the size of a text.
template <CNFieldKind K>
struct CNSlotType;
template <>
struct CNSlotType<CNFieldKind::Int64> {
    using type = std::int64_t;
};
template <>
struct CNSlotType<CNFieldKind::Text> {
    using type = std::string;
};
template <>
struct CNSlotType<CNFieldKind::Password> {
    using type = std::unique_ptr<bstring>;
};
template <>
struct CNSlotType<CNFieldKind::Record> {
    using type = std::unique_ptr<CNMessageBase>;
};
template <>
struct CNSlotType<CNFieldKind::RecordList> {
    using type = CNMessageList;
};
template <>
struct CNSlotType<CNFieldKind::TextList> {
    using type = CNTextList;
};

// Bits of a slot's state byte. While the value is made, the state also
// carries its kind (bits 4 to 6), and whether it owns memory: releasing a
// record reads its states only.
enum : std::uint8_t {
    kCNSlotMade = 1,    // the slot holds a value of its field's type
    kCNSlotPresent = 2, // the field is present
    kCNSlotOwns = 4,    // the value made has to be ended (all but integers)
};

// Marks the value of a slot of a field of `kind` made, keeping its presence.
inline void cnMarkMade(std::uint8_t& state, CNFieldKind kind)
{
    state =
        static_cast<std::uint8_t>((state & kCNSlotPresent) | kCNSlotMade |
                                  (kind == CNFieldKind::Int64 ? 0 : kCNSlotOwns) | (static_cast<unsigned>(kind) << 4));
}
// Marks the value of a slot ended, keeping its presence.
inline void cnMarkEnded(std::uint8_t& state)
{
    state &= kCNSlotPresent;
}
inline CNFieldKind cnMadeKind(std::uint8_t state)
{
    return static_cast<CNFieldKind>((state >> 4) & 7);
}

struct CNFieldSlot {
    alignas(8) unsigned char bytes[32];

    template <CNFieldKind K>
    typename CNSlotType<K>::type& as()
    {
        return *std::launder(reinterpret_cast<typename CNSlotType<K>::type*>(bytes));
    }
    template <CNFieldKind K>
    const typename CNSlotType<K>::type& as() const
    {
        return *std::launder(reinterpret_cast<const typename CNSlotType<K>::type*>(bytes));
    }
    // Makes the value (the slot holds none yet).
    template <CNFieldKind K, class... Args>
    typename CNSlotType<K>::type& make(Args&&... args)
    {
        using T = typename CNSlotType<K>::type;
        return *::new (static_cast<void*>(bytes)) T(std::forward<Args>(args)...);
    }
};

#define NX_CHECK_SLOT_TYPE(K)                                                                                          \
    static_assert(sizeof(CNSlotType<CNFieldKind::K>::type) <= sizeof(CNFieldSlot) &&                                   \
                      alignof(CNSlotType<CNFieldKind::K>::type) <= alignof(CNFieldSlot),                               \
                  "a " #K " value fits a slot");
NX_CHECK_SLOT_TYPE(Int64)
NX_CHECK_SLOT_TYPE(Text)
NX_CHECK_SLOT_TYPE(Password)
NX_CHECK_SLOT_TYPE(Record)
NX_CHECK_SLOT_TYPE(RecordList)
NX_CHECK_SLOT_TYPE(TextList)
#undef NX_CHECK_SLOT_TYPE

// The state bytes of `count` slots, which follow them, in words of eight
// (those past the last field are always 0).
inline std::uint8_t* cnSlotStates(CNFieldSlot* slots, std::size_t count)
{
    return reinterpret_cast<std::uint8_t*>(slots + count);
}
inline const std::uint8_t* cnSlotStates(const CNFieldSlot* slots, std::size_t count)
{
    return reinterpret_cast<const std::uint8_t*>(slots + count);
}
inline constexpr std::size_t cnSlotStatesSize(std::size_t count)
{
    return (count + 7) / 8 * 8;
}
// Bytes of `count` slots with their states.
inline constexpr std::size_t cnSlotsSize(std::size_t count)
{
    return count * sizeof(CNFieldSlot) + cnSlotStatesSize(count);
}

struct CNUnknownContent {
    // Attribute name and value, the value as it stood in the XML (references
    // not expanded), in the order read.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Elements (and text) as XML, in the order read.
    std::vector<std::string> elements;

    bool empty() const { return attributes.empty() && elements.empty(); }
};
