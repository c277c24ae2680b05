// The transport form of a person's password in messages: converted to the
// stored form on arrival, and secrets a message may not carry refused.
#include "platform/net/NXTransportPassword.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>

#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNMessageStorage.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/sdk/YsdkApi.h"
#include "platform/security/NXPassword.h"
#include "platform/security/NXStoredSecret.h"

namespace {

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The secret texts of the schema that hold the stored form, as the fields
// of kind Password do: the client's password, the database access values
// and the resource-management agent's web-server credentials. The other
// secret texts (authcodes, tokens, GUIDs) are secrets of another kind.
constexpr CNFieldKey kStoredFormTexts[] = {
    App::Client::password,
    NXInstallManager::SQLServerInfo::pAccess,
    NXInstallManager::SQLServerInfo::pExecAccess,
    NXInstallManager::MongoDBInfo::pAccess,
    NXInstallManager::SRMExchangeInfo::webServerCredentials,
};

// The secret texts that their owners keep opaque: any text is taken, and
// one in neither the transport nor a stored form of this Hubnode is
// encrypted as it was given.
constexpr CNFieldKey kOpaqueTexts[] = {
    NXInstallManager::SRMExchangeInfo::webServerCredentials,
};

bool isOpaqueText(std::uint32_t classId, const CNFieldDef& field)
{
    for (const CNFieldKey& key : kOpaqueTexts)
        if (key.classId == classId && key.fieldId == field.id)
            return true;
    return false;
}

bool holdsStoredForm(std::uint32_t classId, const CNFieldDef& field)
{
    if (field.kind == CNFieldKind::Password)
        return true;
    if (field.kind != CNFieldKind::Text || !field.isSecret())
        return false;
    for (const CNFieldKey& key : kStoredFormTexts)
        if (key.classId == classId && key.fieldId == field.id)
            return true;
    return false;
}

// The text of a set field of `message` that holds a secret in the stored
// form, else null.
std::string* storedSecret(CNMessageBase& message, const CNFieldDef& field)
{
    const CNFieldKey key{message.messageClass().id, field.id};
    if (!holdsStoredForm(key.classId, field) || !message.isSet(key))
        return nullptr;
    return field.kind == CNFieldKind::Password ? &message.getpstringobjectByRef(key).str()
                                               : &message.getstringByRef(key);
}

// Walks `message` and its records; `take` says of each secret held in the
// stored form that is set (and whether its owner keeps it opaque) whether it
// is wanted.
template <class Take>
void walk(CNMessageBase& message, std::vector<std::string*>& found, const Take& take)
{
    const CNClassDef& cls = message.messageClass();
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        switch (field.kind) {
        case CNFieldKind::Password:
        case CNFieldKind::Text:
            if (std::string* secret = storedSecret(message, field);
                secret != nullptr && take(*secret, isOpaqueText(cls.id, field)))
                found.push_back(secret);
            break;
        case CNFieldKind::Record:
            if (CNMessageBase* child = message.getObjectAccessor(key, false))
                walk(*child, found, take);
            break;
        case CNFieldKind::RecordList:
            if (CNMessageList* list = message.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    walk(item, found, take);
            break;
        default:
            break;
        }
    }
}

bool isSessionToken(const std::string& text)
{
    return text.size() >= NX_YSDK_TOKEN_PREFIX_LENGTH &&
           strncasecmp(text.c_str(), NX_YSDK_TOKEN_PREFIX, NX_YSDK_TOKEN_PREFIX_LENGTH) == 0;
}

// The password of each login block's user account, when not empty.
void collectLoginPasswords(CNMessageBase& message, std::vector<std::string*>& found)
{
    using NXInstallManager::ClientAuthentication;
    const CNClassDef& cls = message.messageClass();
    if (cls.id == ClientAuthentication::classId) {
        if (CNMessageBase* account = message.getObjectAccessor(ClientAuthentication::userAccount, false);
            account != nullptr && account->isSet(Common::UserPassword::password)) {
            std::string& password = account->getpstringobjectByRef(Common::UserPassword::password).str();
            if (!password.empty())
                found.push_back(&password);
        }
    }
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Record) {
            if (CNMessageBase* child = message.getObjectAccessor(key, false))
                collectLoginPasswords(*child, found);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (CNMessageList* list = message.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    collectLoginPasswords(item, found);
        }
    }
}

const char* passwordErrorText(unsigned long error)
{
    switch (error) {
    case NXPW_E_NO_KEY:
        return "no domain key is loaded";
    case NXPW_E_BAD_INPUT:
        return "the password cannot be encrypted";
    default:
        return "the password could not be encrypted";
    }
}

// The stored form of `plain`; false with the reason in `why` on failure.
bool encrypt(const char* plain, std::string& stored, std::string& why)
{
    unsigned long error = NXPW_E_NONE;
    if (NXEncryptText(plain, stored, &error))
        return true;
    why = passwordErrorText(error);
    return false;
}

// The transport-form secrets of `message`; with `opaque` false, not those
// that their owners keep opaque.
std::vector<std::string*> findTransportForms(CNMessageBase& message, bool opaque)
{
    std::vector<std::string*> found;
    walk(message, found, [opaque](const std::string& secret, bool opaqueText) {
        return (opaque || !opaqueText) && secret.starts_with(NX_TRANSPORT_PASSWORD_TAG);
    });
    return found;
}

} // namespace

std::vector<std::string*> NXTransportPassword::Find(CNMessageBase& message)
{
    return findTransportForms(message, true);
}

std::vector<std::string*> NXTransportPassword::FindLogins(CNMessageBase& message)
{
    std::vector<std::string*> found;
    collectLoginPasswords(message, found);
    std::vector<std::string*> tokens;
    walk(message, tokens, [](const std::string& password, bool) { return isSessionToken(password); });
    for (std::string* token : tokens)
        if (std::find(found.begin(), found.end(), token) == found.end())
            found.push_back(token);
    return found;
}

bool NXTransportPassword::AcceptSecrets(CNMessageBase& message, bool confidential, std::string& why)
{
    // An opaque text in transport form is left to the request's admission,
    // which encrypts it without its mark and so tells it from a stored form
    // that the request gave.
    std::vector<std::string*> plain = findTransportForms(message, !confidential);
    if (confidential) {
        if (plain.empty() || ConvertToStoredForm(plain, why))
            return true;
        why = NX_TRANSPORT_PASSWORD_NOT_STORED + why;
        return false;
    }
    std::vector<std::string*> logins = FindLogins(message);
    if (plain.empty() && logins.empty())
        return true;
    why = plain.empty() ? NX_LOGIN_REFUSED : NX_TRANSPORT_PASSWORD_REFUSED;
    // Nothing of what was refused stays readable in the message.
    for (std::string* secret : plain)
        wipe(*secret);
    for (std::string* secret : logins)
        wipe(*secret);
    return false;
}

bool NXTransportPassword::HandOn(std::string& secret)
{
    if (!secret.starts_with("{NXPW3}") && !secret.starts_with("{NXPW8}"))
        return false;
    std::string plain;
    if (!NXDecryptText(secret, plain))
        return false;
    std::string transport;
    transport.reserve(NX_TRANSPORT_PASSWORD_TAG.size() + plain.size());
    transport.append(NX_TRANSPORT_PASSWORD_TAG).append(plain);
    wipe(plain);
    wipe(secret);
    secret = std::move(transport);
    return true;
}

std::size_t NXTransportPassword::HandOnLogins(CNMessageBase& message)
{
    std::vector<std::string*> logins;
    collectLoginPasswords(message, logins);
    std::size_t handedOn = 0;
    for (std::string* login : logins)
        if (HandOn(*login))
            ++handedOn;
    return handedOn;
}

bool NXTransportPassword::ConvertToStoredForm(const std::vector<std::string*>& passwords, std::string& why)
{
    bool ok = true;
    for (std::string* password : passwords) {
        std::string stored;
        if (ok)
            ok = encrypt(password->c_str() + NX_TRANSPORT_PASSWORD_TAG.size(), stored, why);
        wipe(*password);
        if (ok)
            *password = std::move(stored);
    }
    return ok;
}

namespace {

// The text that `raw` (an attribute's value or elements as XML, kept as they
// were written: references not expanded) stands for to whoever reads it:
// each reference expanded, each CDATA section's content taken as it is, the
// rest as it stands. A marker written with references (&#123;NXPLAIN},
// {NX&#80;LAIN}) or split by a CDATA section is then seen as what it is.
std::string readText(std::string_view raw)
{
    static constexpr std::string_view kCDataOpen = "<![CDATA[";
    static constexpr std::string_view kCDataClose = "]]>";
    // The longest reference the reader takes: "&#x" or "&#", eight digits, ';'.
    static constexpr std::size_t kLongestReference = 12;
    std::string text;
    text.reserve(raw.size());
    std::string expanded;
    for (std::size_t at = 0; at < raw.size();) {
        if (raw.substr(at, kCDataOpen.size()) == kCDataOpen) {
            const std::size_t start = at + kCDataOpen.size();
            const std::size_t close = std::min(raw.find(kCDataClose, start), raw.size());
            text.append(raw.substr(start, close - start));
            at = std::min(close + kCDataClose.size(), raw.size());
            continue;
        }
        if (raw[at] == '&') {
            const std::size_t semicolon = raw.find(';', at);
            if (semicolon != std::string_view::npos && semicolon - at < kLongestReference &&
                CNExpandXmlReferences(raw.substr(at, semicolon - at + 1), expanded)) {
                text += expanded;
                at = semicolon + 1;
                continue;
            }
        }
        text += raw[at++];
    }
    return text;
}

bool holdsTransportForm(std::string_view raw)
{
    return readText(raw).find(NX_TRANSPORT_PASSWORD_TAG) != std::string::npos;
}

// The admission of the secrets of a message and of its records; in visit,
// `node` is the element path of a record from the top element and `where`
// the item of a list of the top element it lies in, if any.
class SecretAdmission {
public:
    explicit SecretAdmission(std::vector<NXSecretRefusal>& refused) : m_refused(refused) {}

    // False when a transport-form secret could not be stored (`why` says
    // why); every transport-form secret of the message is then wiped.
    bool run(CNMessageBase& message)
    {
        visit(message, message.messageClass().xmlName, NXSecretRefusal{}, false);
        if (m_failed)
            for (std::string* secret : NXTransportPassword::Find(message))
                wipe(*secret);
        return !m_failed;
    }

    std::string why;

private:
    void refuse(std::string* secret, const std::string& node, const std::string& attribute, NXSecretRefusal where,
                NXSecretFault fault)
    {
        if (secret != nullptr)
            wipe(*secret);
        where.node = node;
        where.attribute = attribute;
        where.fault = fault;
        m_refused.push_back(std::move(where));
    }

    void visit(CNMessageBase& message, const std::string& node, const NXSecretRefusal& where, bool login)
    {
        const CNClassDef& cls = message.messageClass();
        const bool top = where.listField == 0 && node == cls.xmlName;
        for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
            const CNFieldDef& field = cls.fields[i];
            const CNFieldKey key{cls.id, field.id};
            if (std::string* secret = storedSecret(message, field))
                admit(secret, node, field.name, where, login, isOpaqueText(cls.id, field));
            if (field.kind == CNFieldKind::Record) {
                if (CNMessageBase* child = message.getObjectAccessor(key, false))
                    visit(*child, node + "/" + field.name, where,
                          cls.id == NXInstallManager::ClientAuthentication::classId);
            } else if (field.kind == CNFieldKind::RecordList) {
                if (CNMessageList* list = message.getlistobject(key, false)) {
                    std::size_t index = 0;
                    for (CNMessageBase& item : *list) {
                        NXSecretRefusal inner = where;
                        if (top) {
                            inner.listField = field.id;
                            inner.index = index;
                        }
                        visit(item, node + "/" + field.name, inner, false);
                        ++index;
                    }
                }
            }
        }
        // What the schema does not know is kept verbatim: a secret in
        // transport form there would be kept as it came. It is looked for in
        // what the text reads as, however it was written.
        if (const CNUnknownContent* unknown = message.unknownContent()) {
            for (const auto& [name, value] : unknown->attributes)
                if (holdsTransportForm(value))
                    refuse(nullptr, node, name, where, NXSecretFault::NotPlaced);
            for (const std::string& element : unknown->elements)
                if (holdsTransportForm(element))
                    refuse(nullptr, node, "(an element it does not know)", where, NXSecretFault::NotPlaced);
        }
    }

    void admit(std::string* secret, const std::string& node, const std::string& attribute, const NXSecretRefusal& where,
               bool login, bool opaque)
    {
        // The empty value is "no secret", wherever it stands.
        if (secret->empty())
            return;
        // An opaque text is encrypted as it came, without the transport
        // mark: a stored form given is kept as that text, and read back as
        // it, never as its decryption.
        if (opaque) {
            const char* given = secret->c_str();
            if (secret->starts_with(NX_TRANSPORT_PASSWORD_TAG))
                given += NX_TRANSPORT_PASSWORD_TAG.size();
            std::string stored;
            if (m_failed || !encrypt(given, stored, why))
                m_failed = true;
            wipe(*secret);
            if (!m_failed)
                *secret = std::move(stored);
            return;
        }
        if (secret->starts_with(NX_TRANSPORT_PASSWORD_TAG)) {
            if (m_failed || !NXTransportPassword::ConvertToStoredForm({secret}, why)) {
                m_failed = true;
                wipe(*secret);
            }
            return;
        }
        if (NXIsStoredFormHere(*secret))
            return;
        // A session token logs a person in from the login block only.
        if (login && isSessionToken(*secret))
            return;
        const bool stored = secret->starts_with("{NXPW3}") || secret->starts_with("{NXPW8}");
        refuse(secret, node, attribute, where, stored ? NXSecretFault::NotDecrypted : NXSecretFault::PlainText);
    }

    std::vector<NXSecretRefusal>& m_refused;
    bool m_failed = false;
};

} // namespace

const char* NXSecretFaultText(NXSecretFault fault)
{
    switch (fault) {
    case NXSecretFault::PlainText:
        return "is neither in the stored form nor in the transport form";
    case NXSecretFault::NotDecrypted:
        return "is in a stored form that this Hubnode cannot decrypt";
    case NXSecretFault::NotPlaced:
        return "holds a secret in transport form where the request places nothing";
    }
    return "is not admitted";
}

bool NXTransportPassword::AdmitSecrets(CNMessageBase& message, std::vector<NXSecretRefusal>& refused, std::string& why)
{
    SecretAdmission admission(refused);
    if (admission.run(message))
        return true;
    why = NX_TRANSPORT_PASSWORD_NOT_STORED + admission.why;
    return false;
}
