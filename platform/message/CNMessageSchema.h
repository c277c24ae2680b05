#pragma once
// Schema of the message classes: what a class is (namespace, class number,
// class id, XML name) and, per field, its number, id, name, kind and child
// class. The tables are constant data built at compile time from one
// declarative list per namespace (see the NX_MSG_* macros below and the
// *Messages.h headers); the codec and the generic field access read them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class CNMessageBase;

enum class CNFieldKind : std::uint8_t {
    Int64,      // 64-bit signed integer (also bools, enums, bit sets, ids)
    Text,       // text
    Password,   // password text (bstring, stored form only)
    Record,     // one child record of a fixed class
    RecordList, // list of records of a fixed class
    TextList,   // list of texts
};

// Field flags.
inline constexpr std::uint8_t NX_FIELD_SECRET = 1; // masked when a message is written for a log
inline constexpr std::uint8_t NX_FIELD_ID32 = 2;   // 32-bit id: read back as the low 32 bits, sign-extended

struct CNClassDef;
using CNClassDefFn = const CNClassDef& (*)();

struct CNFieldDef {
    std::uint16_t number; // position in the class's schema
    std::uint32_t id;     // 24-bit field id; the same name has the same id across classes
    const char* name;     // attribute or element name in XML
    CNFieldKind kind;
    CNClassDefFn child; // class of the child record or of the list items, else null
    std::uint8_t flags;
    std::uint8_t nameSize = 0; // length of `name`; 0 in a table built by hand

    bool isSecret() const { return (flags & NX_FIELD_SECRET) != 0; }
    bool isId32() const { return (flags & NX_FIELD_ID32) != 0; }
    // Scalars are written as attributes, the other kinds as child elements.
    bool isScalar() const { return kind <= CNFieldKind::Password; }
};

struct CNClassDef {
    std::uint8_t ns;          // namespace number
    std::uint16_t number;     // class number within the namespace
    std::uint32_t id;         // class id: namespace in the top 8 bits
    const char* nsName;       // "NXInstallManager"
    const char* name;         // "ClientSetup"
    const char* xmlName;      // top element: "NXInstallManager_ClientSetup"
    const CNFieldDef* fields; // in schema order, which is also the output order
    std::uint16_t fieldCount;
    CNMessageBase* (*create)(); // a new empty message of this class

    // Index of the field with this id, or -1.
    int indexOf(std::uint32_t fieldId) const
    {
        for (int i = 0; i < fieldCount; ++i)
            if (fields[i].id == fieldId)
                return i;
        return -1;
    }
};

// Key of a field for the generic accessors: the class that holds it and its id.
struct CNFieldKey {
    std::uint32_t classId;
    std::uint32_t fieldId;
};

struct CNEnumValue {
    std::int64_t value;
    const char* name;
};

struct CNEnumDef {
    const char* name;
    const CNEnumValue* values;
    std::size_t count;
};

struct CNNamespaceDef {
    std::uint8_t number;
    const char* name;
    const CNClassDefFn* classes;
    std::size_t classCount;
    const CNEnumDef* enums;
    std::size_t enumCount;
};

// The classes and enums of the registered namespaces. Registration may be
// repeated and is safe from any thread.
namespace CNMessageRegistry {
// 0 when the namespace is registered (or already was); non-zero when its
// tables are inconsistent or clash with another namespace (nothing is then
// registered).
int registerNamespace(const CNNamespaceDef& ns);
// Checks one class's table: the class id carries its namespace, field ids
// are 24-bit and unique, names unique and non-empty, numbers ascending, a
// child class exactly on records and lists, flags only where they mean
// something. On failure `why` (when given) says what is wrong.
bool validateClass(const CNClassDef& cls, std::string* why);
// The class with this id among the registered namespaces, or null.
const CNClassDef* findClass(std::uint32_t classId);
// The class whose XML name ("<Namespace>_<Class>") this is, or null.
const CNClassDef* findClassByXmlName(std::string_view xmlName);
// Name of `value` in enum `enumName` of namespace `ns`; the value in decimal
// when the enum does not name it; empty when there is no such enum.
std::string enumString(int ns, std::string_view enumName, std::int64_t value);
// True when a field of that name is secret in some registered class; used to
// mask attributes that the schema does not know but that carry such a name.
bool isSecretName(std::string_view name);
// Whether a name names a secret: the one rule wherever the masking reads a
// name (element and attribute names the schema may not know, the values of
// "key" and "name" attributes, the word before a separator in running
// text). A secret word ("password", "passwd", "secret", "token",
// "authcode", "credential", and "api key", "private key", "access key"
// where their parts stand next to each other) counts where it stands,
// without case ("db.password", "dbpassword", "clientAuthCode", "apiKey"),
// unless it begins an ordinary word that only holds it ("Secretariat",
// "tokenizer"), the part right after it names a property of the secret
// ("tokenUrl", "PasswordMinLength", "SecretStoreHost"), or the word before
// it is a negation ("non-secret", "no-password"); any other part after it
// keeps it secret ("passwordHash"). A secret field's name counts whole or
// as a word of the name ("--pAccess", "x1GUID"), unless after a negation.
bool looksSecret(std::string_view name);
// The names of the secret fields of the registered classes, sorted.
std::vector<std::string> secretNames();
} // namespace CNMessageRegistry

// A new empty message of class T (defined in CNMessageBase.h).
template <class T>
CNMessageBase* cnCreateMessage();

template <class T>
constexpr CNClassDefFn cnChildClass()
{
    if constexpr (std::is_void_v<T>)
        return nullptr;
    else
        return &T::classDef;
}

// ---- Declarative tables ----------------------------------------------------
// A namespace NS is described in its header by:
//   #define NX_NSNUM_NS <number>
//   #define NX_CLASSES_NS(X)  X(NS, Class, class number, class id) ...
//   #define NX_FIELDS_NS_Class(F)  F(number, field id, name, kind, child class or void, flags) ...
//   #define NX_ENUMS_NS(E)  E(NS, Enum) ...        (may be empty)
//   #define NX_ENUM_NS_Enum(V)  V(NAME, value) ...
// and the macros below turn that into the typed classes (header) and the
// schema tables and RegisterSubsystem (source).

#define NX_MSG_FIELD_KEY(number, fid, fname, kind, child, flags) static constexpr CNFieldKey fname{classId, fid};

#define NX_MSG_DECLARE_CLASS(NS, Name, cnumber, cid)                                                                   \
    class Name : public CNMessageBase {                                                                                \
    public:                                                                                                            \
        static constexpr std::uint8_t namespaceNumber = NX_NSNUM_##NS;                                                 \
        static constexpr std::uint16_t classNumber = cnumber;                                                          \
        static constexpr std::uint32_t classId = cid;                                                                  \
        static_assert((classId >> 24) == namespaceNumber, "class id of " #Name);                                       \
        static const CNClassDef& classDef();                                                                           \
        Name() : CNMessageBase(classDef()) {}                                                                          \
        Name(const Name&) = default;                                                                                   \
        Name(Name&&) noexcept = default;                                                                               \
        Name& operator=(const Name&) = default;                                                                        \
        Name& operator=(Name&&) noexcept = default;                                                                    \
        ~Name() override = default;                                                                                    \
        NX_FIELDS_##NS##_##Name(NX_MSG_FIELD_KEY)                                                                      \
    };

#define NX_MSG_ENUM_VALUE(name, value) name = value,
#define NX_MSG_DECLARE_ENUM(NS, Enum) enum Enum : int { NX_ENUM_##NS##_##Enum(NX_MSG_ENUM_VALUE) };

#define NX_MSG_FIELD_DEF(number, fid, fname, kind, child, flags)                                                       \
    CNFieldDef{number, fid, #fname, CNFieldKind::kind, cnChildClass<child>(), flags, sizeof(#fname) - 1},

#define NX_MSG_DEFINE_CLASS(NS, Name, cnumber, cid)                                                                    \
    const CNClassDef& NS::Name::classDef()                                                                             \
    {                                                                                                                  \
        static constexpr CNFieldDef fields[] = {NX_FIELDS_##NS##_##Name(NX_MSG_FIELD_DEF) CNFieldDef{}};               \
        static constexpr CNClassDef def{NX_NSNUM_##NS,                                                                 \
                                        cnumber,                                                                       \
                                        cid,                                                                           \
                                        #NS,                                                                           \
                                        #Name,                                                                         \
                                        #NS "_" #Name,                                                                 \
                                        fields,                                                                        \
                                        static_cast<std::uint16_t>(std::size(fields) - 1),                             \
                                        &cnCreateMessage<NS::Name>};                                                   \
        return def;                                                                                                    \
    }

#define NX_MSG_CLASS_REF(NS, Name, cnumber, cid) &NS::Name::classDef,
#define NX_MSG_ENUM_NAME(name, value) CNEnumValue{value, #name},
#define NX_MSG_ENUM_VALUES(NS, Enum)                                                                                   \
    static constexpr CNEnumValue NS##_##Enum##_values[] = {NX_ENUM_##NS##_##Enum(NX_MSG_ENUM_NAME)};
#define NX_MSG_ENUM_DEF(NS, Enum) CNEnumDef{#Enum, NS##_##Enum##_values, std::size(NS##_##Enum##_values)},

// Defines every class of namespace NS, its enum tables and NS::RegisterSubsystem.
#define NX_MSG_DEFINE_NAMESPACE(NS)                                                                                    \
    NX_CLASSES_##NS(NX_MSG_DEFINE_CLASS) namespace                                                                     \
    {                                                                                                                  \
        NX_ENUMS_##NS(NX_MSG_ENUM_VALUES) constexpr CNClassDefFn NS##_classes[] = {NX_CLASSES_##NS(NX_MSG_CLASS_REF)}; \
        constexpr CNEnumDef NS##_enums[] = {NX_ENUMS_##NS(NX_MSG_ENUM_DEF) CNEnumDef{}};                               \
        constexpr CNNamespaceDef NS##_namespace{NX_NSNUM_##NS,           #NS,        NS##_classes,                     \
                                                std::size(NS##_classes), NS##_enums, std::size(NS##_enums) - 1};       \
    }                                                                                                                  \
    int NS::RegisterSubsystem()                                                                                        \
    {                                                                                                                  \
        return CNMessageRegistry::registerNamespace(NS##_namespace);                                                   \
    }
