// The masking of the written forms of a secret name in every carrier of log
// text (separators after the name, names glued after characters that cannot
// start one, names after a secret-word prefix, URLs), the plain texts that
// stay readable, where a secret element ends in text that does not parse,
// and a generated test of the same properties.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/message/CNMessageCodec.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace {

// XML escaping of a text, for an attribute value or a text.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&apos;";
        else
            out += c;
    }
    return out;
}

// The same with references by number, ampersands too.
std::string escapedByNumber(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        else
            out += c;
    }
    return out;
}

// The value of the attribute `note` (or the text of the top element) of a
// masked document, as it reads; `levels` more levels of escaping expanded.
std::string readBack(const std::string& xml, bool attribute, int levels)
{
    pugi::xml_document doc;
    // Blanks as they stand: a tab in a value stays a tab.
    if (!doc.load_string(xml.c_str(), (pugi::parse_default & ~pugi::parse_wconv_attribute) | pugi::parse_fragment))
        return "(does not parse) " + xml;
    const pugi::xml_node top = doc.first_child();
    std::string value = attribute ? top.first_attribute().value() : top.child_value();
    for (int level = 0; level < levels; ++level) {
        std::string expanded;
        if (!CNExpandXmlReferences(value, expanded))
            return "(bad reference) " + value;
        value.swap(expanded);
    }
    return value;
}

// A carrier of log text: the text put in it, masked, and read back as it
// reads (`masked`), or the masked output beside what the carrier writes of
// it unmasked (`kept`, `unmasked`); `scanned` when the text was masked by the
// scan of text that does not parse.
struct Carried {
    std::string masked;
    std::string kept;
    std::string unmasked;
    bool scanned = false;
};

std::string maskedXml(const std::string& xml)
{
    std::string out;
    return CNMaskXmlText(xml, out) ? out : "(refused) " + xml;
}

// Through a document that carries the text in `xml`, read back from an
// attribute or the text, `levels` levels deeper.
Carried throughXml(const std::string& xml, bool attribute, int levels)
{
    const std::string out = maskedXml(xml);
    return {readBack(out, attribute, levels), out, xml};
}

const struct {
    const char* what;
    std::function<Carried(const std::string&)> carry;
} kCarriers[] = {
    {"text that does not parse (the scan)",
     [](const std::string& text) {
         std::string masked = text;
         CNMaskMarkersInText(masked);
         return Carried{masked, masked, text, true};
     }},
    {"plain log text",
     [](const std::string& text) {
         // Masked as XML, or by the scan when it does not parse, as the
         // log masks its text.
         std::string out;
         if (!CNMaskXmlText(text, out)) {
             out = text;
             CNMaskMarkersInText(out);
             return Carried{out, out, text, true};
         }
         std::string read;
         return Carried{CNExpandXmlReferences(out, read) ? read : out, out, text};
     }},
    {"an attribute value",
     [](const std::string& text) { return throughXml("<a note=\"" + escaped(text) + "\"/>", true, 0); }},
    {"element text", [](const std::string& text) { return throughXml("<a>" + escaped(text) + "</a>", false, 0); }},
    {"escaped twice in a value",
     [](const std::string& text) { return throughXml("<a note=\"" + escaped(escaped(text)) + "\"/>", true, 1); }},
    {"escaped twice by number in a text",
     [](const std::string& text) {
         return throughXml("<a>" + escapedByNumber(escapedByNumber(text)) + "</a>", false, 1);
     }},
    {"a value of a message",
     [](const std::string& text) {
         NXInstallManager::ClientSetup request;
         request.setstring(NXInstallManager::ClientSetup::instanceName, text);
         std::string out;
         std::string plain;
         request.serialize(out, {.maskSecrets = true, .indent = false}, nullptr);
         request.serialize(plain, {.maskSecrets = false, .indent = false}, nullptr);
         return Carried{readBack(out, true, 0), out, plain};
     }},
    {"an attribute of a message that its schema does not know",
     [](const std::string& text) {
         NXInstallManager::ClientSetup request;
         std::string out;
         std::string plain;
         if (request.unserialize("<NXInstallManager_ClientSetup zNote=\"" + escaped(text) + "\"/>") != CN_CODEC_OK)
             return Carried{"(refused) " + text, "", text};
         request.serialize(out, {.maskSecrets = true, .indent = false}, nullptr);
         request.serialize(plain, {.maskSecrets = false, .indent = false}, nullptr);
         return Carried{readBack(out, true, 0), out, plain};
     }},
};

// The masking's corpus: every written form of a secret with its value that
// the masking hides, each in every carrier: the value is masked and the rest
// reads as it was. The plain texts stay as they were, whatever carries them.
// A form that a change lets through, or a plain text it hides, fails here.
// The secrets of the forms are written "S" and two digits (the generated
// test below puts its own in their place).
const struct Form {
    const char* text;
    const char* masked;  // null: stays readable
    const char* scanned; // what the scan of text that does not parse
                         // writes, where it differs from `masked`
} kForms[] = {
    // Blanks and separators between the name and its value.
    {"password := \"S01\"", "password := \"********\"", nullptr},
    {"'password' => 'S02'", "'password' => '********'", nullptr},
    {"password=>S03", "password=>********", nullptr},
    {"password: = S04", "password: = ********", nullptr},
    {"password : - S05", "password : - ********", nullptr},
    {"token -> S06 done", "token -> ******** done", nullptr},
    {"password->S07", "password->********", nullptr},
    // A name glued after a character that cannot start a name.
    {".password=S08", ".password=********", nullptr},
    {"---password S09", "---password ********", nullptr},
    {"ARGS:--password=S10", "ARGS:--password=********", nullptr},
    {"1password=\"S11\"", "1password=\"********\"", nullptr},
    {"2FApassword=\"S12\"", "2FApassword=\"********\"", nullptr},
    // After a secret name and ':', the word after the colon, and a value
    // after the separators that follow it (an option after it is masked
    // too: more than needed, never less).
    {"secret:key = \"S13\"", "secret:******** = \"********\"", nullptr},
    {"credentials:password=\"S14 a1\"", "credentials:********=\"********\"", nullptr},
    {"setup.exe -password:S21 -silent", "setup.exe -password:******** -********", nullptr},
    {"--token:S22 --no-reboot", "--token:******** --********", nullptr},
    {"run.cmd password:S23 > out.txt", "run.cmd password:******** > ********", nullptr},
    {"-Credential:S24 -Verbose", "-Credential:******** -********", nullptr},
    {"login user:bob password:S25 - please change it", "login user:bob password:******** - ******** change it",
     nullptr},
    {"token:S26 -> id:5", "token:******** -> ********", nullptr},
    {"passwd:S27 -- rotated", "passwd:******** -- ********", nullptr},
    {"secret:S28 ==> done", "secret:******** ==> ********", nullptr},
    {"password:S29 : ok", "password:******** : ********", nullptr},
    {"password:S30 = S31", "password:******** = ********", nullptr},
    {"b:password: S32 x", "b:password: ******** x", nullptr},
    // Options, settings and members.
    {"setup -password=S33 -v", "setup -password=******** -v", nullptr},
    {"password: S34 was refused", "password: ******** was refused", nullptr},
    {"{\"user\": \"u\", \"password\": \"S35\"}", "{\"user\": \"u\", \"password\": \"********\"}", nullptr},
    {"setup --authcode S36 --quiet", "setup --authcode ******** --quiet", nullptr},
    // A name in brackets or in quotes in brackets, and with an index.
    {"obj[\"password\"] = \"S37\"", "obj[\"password\"] = \"********\"", nullptr},
    {"$_POST['password'] = 'S38'", "$_POST['password'] = '********'", nullptr},
    {"cfg[password]=S39", "cfg[password]=********", nullptr},
    {"password[0]=S40", "password[0]=********", nullptr},
    {"[sessionToken]=S41", "[sessionToken]=********", nullptr},
    // A secret word after a negation and another word stays secret.
    {"non-admin-password: S42", "non-admin-password: ********", nullptr},
    // Markup: a secret named by a key or name attribute's value, in
    // either order, and secret elements and attributes.
    {"<add key=\"password\" value=\"S43\"/>", "<add key=\"password\" value=\"********\"/>", nullptr},
    {"<property name=\"password\" value=\"S44\"/>", "<property name=\"password\" value=\"********\"/>", nullptr},
    {"<param name=\"token\">S45</param>", "<param name=\"token\">********</param>", nullptr},
    {"<add value=\"S46\" Key=\"db.password\"/>", "<add value=\"********\" Key=\"db.password\"/>", nullptr},
    {"<password>S47</password>", "<password>********</password>", "<password********</password>"},
    {"<a password=\"S48\" n=\"1\"/>", "<a password=\"********\" n=\"1\"/>", nullptr},
    // An arrow glued after "name:word" separates it from a value, as "=>"
    // and "==>" do.
    {"password:old->S49", "password:********->********", nullptr},
    {"token:v1-->S50", "token:********-->********", nullptr},
    {"password:5--> S51", "password:********--> ********", nullptr},
    {"password:->S52", "password:->********", nullptr},
    {"credentials user:bob password:x->S53", "credentials user:bob password:********->********", nullptr},
    {"password:old=>S54", "password:********=>********", nullptr},
    {"password:old==>S55", "password:********==>********", nullptr},
    // A secret word counts where it stands in a name, in any case, and so do
    // the two-word names; any part after it but a property keeps it secret.
    {"db.password=S56", "db.password=********", nullptr},
    {"DB_PASSWORD=S57", "DB_PASSWORD=********", nullptr},
    {"DbPassword: S58", "DbPassword: ********", nullptr},
    {"dbpassword=S59", "dbpassword=********", nullptr},
    {"stagingfolderpassword=S60", "stagingfolderpassword=********", nullptr},
    {"password2=S61", "password2=********", nullptr},
    {"clientAuthCode=S62", "clientAuthCode=********", nullptr},
    {"credentials=S63", "credentials=********", nullptr},
    {"AWS_SECRET_ACCESS_KEY=S64", "AWS_SECRET_ACCESS_KEY=********", nullptr},
    {"passwordHash=S65", "passwordHash=********", nullptr},
    {"password_confirm=S66", "password_confirm=********", nullptr},
    {"tokenValue=S67", "tokenValue=********", nullptr},
    {"rotate-token-weekly=S68", "rotate-token-weekly=********", nullptr},
    {"password_second: S86", "password_second: ********", nullptr},
    {"api_key: S69", "api_key: ********", nullptr},
    {"apiKey=S70", "apiKey=********", nullptr},
    {"private_key: S71", "private_key: ********", nullptr},
    {"PRIVATE-KEY=S72", "PRIVATE-KEY=********", nullptr},
    {"<add key=\"passwordHash\" value=\"S73\"/>", "<add key=\"passwordHash\" value=\"********\"/>", nullptr},
    {"<param name=\"apiKey\">S74</param>", "<param name=\"apiKey\">********</param>", nullptr},
    {"<a private_key=\"S75\" n=\"1\"/>", "<a private_key=\"********\" n=\"1\"/>", nullptr},
    {"<DB_PASSWORD>S76</DB_PASSWORD>", "<DB_PASSWORD>********</DB_PASSWORD>", "<DB_PASSWORD********</DB_PASSWORD>"},
    // A start tag left open in text that does not parse ends with its
    // name="value" pairs: the words after it are running text. The naming
    // attribute's own value is scanned too. (Carried in a value, markup that
    // does not parse is masked whole.)
    {"web.config line <add key=\"password\" is empty; run setup --password S77 -quiet", "********",
     "web.config line <add key=\"password\" is empty; run setup --password ******** -quiet"},
    {"<add key=\"password:S78\"/>", "<add key=\"password:********\"/>", nullptr},
    // The password of a URL's user part, the user and the host readable.
    {"https://bob:S79@host/", "https://bob:********@host/", nullptr},
    {"mysql://root:S80@db", "mysql://root:********@db", nullptr},
    {"postgresql://u:S81@h/db", "postgresql://u:********@h/db", nullptr},
    {"smb://CORP;bob:S82@srv", "smb://CORP;bob:********@srv", nullptr},
    {"jdbc:mysql://app:S83:x@y@db.corp:3306/app?ssl=1", "jdbc:mysql://app:********@db.corp:3306/app?ssl=1", nullptr},
    // A tab right after a secret name separates it from its value.
    {"password\tS84", "password\t********", nullptr},
    {"user\tbob\tpassword\tS85\thost\tsrv1", "user\tbob\tpassword\t********\thost\tsrv1", nullptr},
    // Plain texts.
    {"R&D", nullptr, nullptr},
    {"password policy: 8 characters", nullptr, nullptr},
    {"token count = 5", nullptr, nullptr},
    {"non-secret: public", nullptr, nullptr},
    {"no-password: yes", nullptr, nullptr},
    {"top-secret-count = 3", nullptr, nullptr},
    {"password-length: 8", nullptr, nullptr},
    {"token-size: 32", nullptr, nullptr},
    {"login user:bob -verbose", nullptr, nullptr},
    {"cfg[user]=bob", nullptr, nullptr},
    {"<add key=\"timeout\" value=\"30\"/>", nullptr, nullptr},
    {"<param name=\"user\">bob</param>", nullptr, nullptr},
    // Names that hold a secret word only in an ordinary word, before a
    // property of the secret, or after a negation keep what an operator
    // reads: hosts, URLs, values, status and children.
    {"<client name=\"secretariat-pc\" hostName=\"secretariat-pc.corp\" ip=\"10.0.0.5\" os=\"Windows\"/>", nullptr,
     nullptr},
    {"<clientGroups clientGroupId=\"5\" name=\"Secretariat\"><client clientName=\"bob-pc\" hostName=\"bob-pc.corp\" "
     "status=\"online\"/></clientGroups>",
     nullptr, nullptr},
    {"<job name=\"Secretaries backup\" status=\"failed\" error=\"disk full\"/>", nullptr, nullptr},
    {"<host name=\"tokenizer-01\" ip=\"10.0.0.9\"/>", nullptr, nullptr},
    {"<policy name=\"password-rotation\" days=\"90\"/>", nullptr, nullptr},
    {"<setting name=\"SecretStoreHost\" value=\"vault.example.com\"/>", nullptr, nullptr},
    {"<param name=\"tokenUrl\">https://login.example.com/oauth2/token</param>", nullptr, nullptr},
    {"<param name=\"passwordPolicy\">8 characters</param>", nullptr, nullptr},
    {"<add key=\"PasswordMinLength\" value=\"8\"/>", nullptr, nullptr},
    {"<add key=\"TokenLifetimeMinutes\" value=\"30\"/>", nullptr, nullptr},
    {"<passwordPolicy>8 characters</passwordPolicy>", nullptr, nullptr},
    {"<a tokenUrl=\"https://login.example.com/oauth2/token\" secretary=\"Alice\"/>", nullptr, nullptr},
    {"Secretariat: Bob", nullptr, nullptr},
    {"nightly-token-rotation: 03:00", nullptr, nullptr},
    {"SecretStoreHost=vault.example.com", nullptr, nullptr},
    {"secretion\tnormal", nullptr, nullptr},
    // URLs without a password.
    {"http://host:8080/", nullptr, nullptr},
    {"http://[::1]:80/path", nullptr, nullptr},
    {"mailto:bob@example.com", nullptr, nullptr},
};

TEST(MaskingForms, EveryFormOfASecretNameInEveryCarrierAndThePlainTexts)
{
    for (const auto& carrier : kCarriers)
        for (const auto& row : kForms) {
            SCOPED_TRACE(std::string(carrier.what) + ": " + row.text);
            const Carried carried = carrier.carry(row.text);
            if (!row.masked)
                EXPECT_EQ(carried.kept, carried.unmasked);
            else if (row.scanned && carried.scanned)
                EXPECT_EQ(carried.masked, row.scanned);
            else
                EXPECT_EQ(carried.masked, row.masked);
        }
}

// Text that does not parse: a secret element's mask ends only at its own end
// tag written as its start tag is, not at one inside a comment, a CDATA
// section or an attribute value, nor at an end tag of another name; a
// reference chain is read whatever its parts are written with; a value runs
// to a blank or markup whatever it holds.
TEST(MaskingForms, ASecretElementEndsOnlyAtItsOwnEndTagAndReferenceChainsAreRead)
{
    const struct {
        const char* what;
        const char* text;
        const char* masked;
    } rows[] = {
        {"an end tag in a comment", "<password><!-- </password> -->S1</password> <", "<password********</password> <"},
        {"an end tag in CDATA", "<password><![CDATA[</password>]]>S2</password> <", "<password********</password> <"},
        {"an end tag in an attribute value", "<password><v a=\"</password>\">S3</v></password> <",
         "<password********</password> <"},
        {"an end tag in a single-quoted value of an element of the same name",
         "<password><password a='</password>'>x</password>S4</password> <", "<password********</password> <"},
        {"an escaped comment", "&lt;password&gt;&lt;!-- &lt;/password&gt; --&gt;S5&lt;/password&gt; <",
         "&lt;password********&lt;/password&gt; <"},
        {"a comment's end written at another depth does not end it",
         "&lt;password&gt;&lt;!-- --> &lt;/password&gt; --&gt;S6&lt;/password&gt; <",
         "&lt;password********&lt;/password&gt; <"},
        {"an end tag of another name", "<password>a</b>S7</password> <", "<password********</password> <"},
        {"a value that holds markup", "token=a<password>S8</password> <",
         "token=********<password********</password> <"},
        {"a value that holds an at sign", "password=p@ss <", "password=******** <"},
        {"a '<' whose inner '#' is a reference",
         "&#38;&#35;60;password&#38;&#35;62;S9&#38;&#35;60;/password&#38;&#35;62; <",
         "&#38;&#35;60;password********&#38;&#35;60;/password&#38;&#35;62; <"},
        {"a letter of a name whose inner '#' is a reference", "pass&#38;&#35;119;ord=S10 <",
         "pass&#38;&#35;119;ord=******** <"},
        {"a hexadecimal reference whose 'x' and ';' are references", "pass&amp;#&#120;77&#59;ord=S11 <",
         "pass&amp;#&#120;77&#59;ord=******** <"},
        {"a '>' right after a name ends a tag", "<input type=\"password\"> kept <", "<input type=\"password\"> kept <"},
    };
    for (const auto& row : rows) {
        std::string text = row.text;
        CNMaskMarkersInText(text);
        EXPECT_EQ(text, row.masked) << row.what;
    }
}

// Text that does not parse: keyed tags nested in the quoted words of one
// another, each quoted by a quote written its own way (so that each tag's
// end lies past the tags inside it), a thousand deep, are followed only so
// deep (each level would read the text again, and hold the stack); what
// lies deeper is masked whole.
TEST(MaskingForms, KeyedTagsNestedInQuotedWordsAreFollowedOnlySoDeep)
{
    std::vector<std::string> quotes;
    for (int ampersands = 0; ampersands < 25; ++ampersands) {
        std::string amp;
        for (int n = 0; n < ampersands; ++n)
            amp += "amp;";
        for (const char* code : {"34", "39"})
            for (int zeros = 0; zeros < 10; ++zeros) {
                quotes.push_back("&" + amp + "#" + std::string(zeros, '0') + code + ";");
                quotes.push_back("&" + amp + "#x" + std::string(zeros, '0') + (code[1] == '4' ? "22" : "27") + ";");
            }
    }
    std::string inner = "password=QZSECRETQZ";
    std::string head;
    std::string tail;
    for (auto quote = quotes.rbegin(); quote != quotes.rend(); ++quote) {
        head += "<a key=\"password\" " + *quote + " ";
        tail = " " + *quote + ">" + tail;
    }
    std::string masked = head + inner + tail;
    CNMaskMarkersInText(masked);
    EXPECT_EQ(masked.find("QZSECRETQZ"), std::string::npos);
    EXPECT_EQ(masked.rfind("<a key=\"password\" " + quotes.back() + " <a key=\"password\" ", 0), 0u)
        << masked.substr(0, 200);
}

// ---- The generated test -------------------------------------------------------------------

// A number from the environment (a contributor's long run), or `fallback`.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value, &end, 10);
    return end && *end == '\0' ? number : fallback;
}

// Texts written from a seed: each masked form of the corpus and of the
// families below with a secret of its own, and readable texts built from
// names that hold a secret word only where the rule keeps them readable;
// varied in separators, quotes, case and the text around them, nested in
// CDATA and escaped up to three times.
class TextWriter {
public:
    explicit TextWriter(std::uint64_t seed) : m_random(seed) {}

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(m_random() % n); }
    template <class T, std::size_t N>
    const T& any(const T (&items)[N])
    {
        return items[pick(N)];
    }

    // A secret: letters and digits, 12 to 23 of them, with `extra` (a ':' or
    // an '@' that a URL's password may hold) somewhere inside now and then.
    std::string secret(const char* extra = "")
    {
        static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        std::string s = "Q";
        for (std::size_t n = 11 + pick(12); n > 0; --n)
            s += kAlphabet[pick(sizeof kAlphabet - 1)];
        if (*extra && pick(2) == 0)
            s.insert(1 + pick(s.size() - 1), 1, extra[pick(std::char_traits<char>::length(extra))]);
        return s;
    }

    // A text that holds `secret` in a masked form.
    std::string maskedText(std::string& secret)
    {
        static constexpr const char* kNames[] = {"password",
                                                 "passwd",
                                                 "secret",
                                                 "token",
                                                 "authcode",
                                                 "credential",
                                                 "credentials",
                                                 "db.password",
                                                 "DB_PASSWORD",
                                                 "DbPassword",
                                                 "dbpassword",
                                                 "password2",
                                                 "clientAuthCode",
                                                 "AWS_SECRET_ACCESS_KEY",
                                                 "passwordHash",
                                                 "password_confirm",
                                                 "tokenValue",
                                                 "rotate-token-weekly",
                                                 "api_key",
                                                 "apiKey",
                                                 "private_key",
                                                 "PRIVATE-KEY",
                                                 "sessionToken",
                                                 "userPassword",
                                                 "stagingfolderpassword"};
        static constexpr const char* kSchemaNames[] = {"pAccess", "pExecAccess", "GUID"};
        std::string name = pick(8) == 0 ? any(kSchemaNames) : cased(any(kNames));
        const std::string quote = any({"", "", "\"", "'"});
        const std::string value = quote + secret + quote;
        std::string text;
        switch (pick(8)) {
        case 0: {
            // A form of the corpus, its secrets replaced.
            std::vector<const Form*> masked;
            for (const Form& form : kForms)
                if (form.masked)
                    masked.push_back(&form);
            // In its own case, in lower case or in upper case.
            const std::string form = cased(masked[pick(masked.size())]->text);
            static const std::regex kSecret("[Ss][0-9][0-9]");
            text = std::regex_replace(form, kSecret, secret);
            break;
        }
        case 1: {
            // A name, separators, the value.
            static constexpr const char* kSeparators[] = {
                "=",    " = ", ":",  ": ",  " : ",   " := ", "=>", " => ", "->",
                " -> ", "-->", "\t", ":\t", " : - ", "==>",  ":=", "\t= "};
            text = name + any(kSeparators) + value;
            break;
        }
        case 2: {
            // "name:word" and a value after a separator, glued or not.
            static constexpr const char* kWords[] = {"old", "v1", "5", "x", "", "new-one"};
            static constexpr const char* kArrows[] = {"->", "-->", "=>", "==>", " -> ", " = ", "--> ", " : "};
            text = name + ":" + any(kWords) + any(kArrows) + value;
            if (pick(3) == 0)
                text = "credentials user:bob " + text;
            break;
        }
        case 3: {
            // Options.
            static constexpr const char* kOptions[] = {"setup -{N} {V} -quiet", "setup --{N}={V} -v",
                                                       "setup.exe -{N}:{V} -silent", "run --{N} {V}"};
            text = fill(any(kOptions), name, value);
            break;
        }
        case 4: {
            // Quoted names, members, brackets and indexes.
            static constexpr const char* kMembers[] = {"'{N}' => {V}", "{\"{N}\": \"{S}\"}", "obj[\"{N}\"] = {V}",
                                                       "cfg[{N}]={S}", "{N}[0]={V}",         "$_POST['{N}'] = '{S}'"};
            text = fill(any(kMembers), name, value);
            break;
        }
        case 5: {
            // Markup: a keyed element (its tag left open too), a secret
            // element or attribute.
            static constexpr const char* kMarkup[] = {"<add key=\"{N}\" value=\"{S}\"/>",
                                                      "<param name=\"{N}\">{S}</param>",
                                                      "<{N}>{S}</{N}>",
                                                      "<a {N}=\"{S}\" n=\"1\"/>",
                                                      "<add key=\"{N}:{S}\"/>",
                                                      "<add value=\"{S}\" Key=\"{N}\"/>",
                                                      "<add key=\"{N}\" is empty; run setup --{N} {S} -quiet",
                                                      "<property name=\"{N}\" value=\"{S}\" x=\"1\">"};
            text = fill(any(kMarkup), name, value);
            break;
        }
        case 6: {
            // A URL whose user part holds the password.
            static constexpr const char* kSchemes[] = {"https", "http",       "mysql", "postgresql",
                                                       "smb",   "jdbc:mysql", "FTP"};
            static constexpr const char* kUsers[] = {"bob", "root", "CORP;bob", "u", "svc.backup"};
            static constexpr const char* kHosts[] = {"host", "db", "10.0.0.5:5432", "[::1]:80", "srv.corp"};
            static constexpr const char* kTails[] = {"", "/", "/db", "?ssl=1", "#top", " done"};
            secret = this->secret(":@");
            text = std::string(any(kSchemes)) + "://" + any(kUsers) + ":" + secret + "@" + any(kHosts) + any(kTails);
            break;
        }
        default:
            // Tab-separated settings.
            text = "user\tbob\t" + name + "\t" + secret + (pick(2) ? "\thost\tsrv1" : "");
            break;
        }
        return around(text);
    }

    // A readable text: names that hold a secret word only in an ordinary
    // word, before a property of the secret or after a negation, as client,
    // group, host, job and policy names, key and name values, element and
    // attribute names, and before a separator.
    std::string readableText()
    {
        const std::string name = readableName();
        static constexpr const char* kValues[] = {
            "8", "30", "vault.example.com", "https://login.example.com/oauth2/token", "Bob", "10.0.0.5"};
        const std::string value = any(kValues);
        // Forms that take any name (a blank in it too), then those that
        // take a name that XML and running text read as one.
        static constexpr const char* kAnyName[] = {
            "<client name=\"{N}\" hostName=\"bob-pc.corp\" ip=\"10.0.0.5\" os=\"Windows\"/>",
            "<clientGroups clientGroupId=\"5\" name=\"{N}\"><client clientName=\"bob-pc\" hostName=\"bob-pc.corp\" "
            "status=\"online\"/></clientGroups>",
            "<job name=\"{N}\" status=\"failed\" error=\"disk full\"/>",
            "<host name=\"{N}\" ip=\"10.0.0.9\"/>",
            "<policy name=\"{N}\" value=\"{V}\"/>",
            "<add key=\"{N}\" value=\"{V}\"/>",
            "<param name=\"{N}\">{V}</param>",
            "<setting value=\"{V}\" Name=\"{N}\"/>"};
        static constexpr const char* kOneWord[] = {
            "<{N}>{V}</{N}>", "<a {N}=\"{V}\" n=\"1\"/>", "{N}: {V}", "{N}={V}", "{N} = {V}", "{N} -> {V}", "{N}\t{V}",
            "--{N} {V}",      "\"{N}\": \"{V}\""};
        const bool oneWord = name.find(' ') == std::string::npos;
        const std::string form = oneWord && pick(2) ? any(kOneWord) : any(kAnyName);
        return around(fill(form.c_str(), name, value), true);
    }

    // `text` nested: in CDATA now and then, escaped zero to three times.
    std::string nested(std::string text)
    {
        if (pick(4) == 0 && text.find("]]>") == std::string::npos)
            text = "<note><![CDATA[" + text + "]]></note>";
        for (std::size_t levels = pick(4); levels > 0; --levels)
            text = pick(3) == 0 ? escapedByNumber(text) : escaped(text);
        return text;
    }

private:
    // `name` in its own case, in lower case or in upper case.
    std::string cased(std::string name)
    {
        switch (pick(3)) {
        case 0:
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            break;
        case 1:
            for (char& c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        default:
            break;
        }
        return name;
    }

    // `form` with "{N}" replaced by `name`, "{V}" by `value` and "{S}" by
    // `value` without its quotes.
    static std::string fill(const char* form, const std::string& name, const std::string& value)
    {
        std::string bare = value;
        if (!bare.empty() && (bare.front() == '"' || bare.front() == '\''))
            bare = bare.substr(1, bare.size() - 2);
        std::string out;
        for (const char* p = form; *p; ++p) {
            if (p[0] == '{' && p[1] && p[2] == '}') {
                out += p[1] == 'N' ? name : p[1] == 'V' ? value : bare;
                p += 2;
            } else {
                out += *p;
            }
        }
        return out;
    }

    // Text around a form: before it, after it, or none. An option after a
    // readable text is left out: after a value that ends in a secret name
    // ("https://login.example.com/oauth2/token -quiet") it is masked.
    std::string around(const std::string& text, bool readable = false)
    {
        static constexpr const char* kBefore[] = {"", "", "error: ", "line 5: ", "setup.exe "};
        static constexpr const char* kAfter[] = {"", "", " done", "\n", " -quiet"};
        return any(kBefore) + text + kAfter[pick(readable ? 4 : 5)];
    }

    // A name that holds a secret word only where the rule keeps it
    // readable, in one of the ways names are joined and cased.
    std::string readableName()
    {
        static constexpr const char* kOrdinary[] = {"secretariat", "secretary", "secretaries", "secretion",
                                                    "tokenizer"};
        static constexpr const char* kSecretWords[] = {"password",   "passwd",  "secret",      "token",     "authcode",
                                                       "credential", "api key", "private key", "access key"};
        static constexpr const char* kProperties[] = {
            "count",   "length",  "size",    "min",   "max",      "policy", "rule",    "required", "url",
            "uri",     "host",    "server",  "store", "lifetime", "expiry", "timeout", "rotation", "strength",
            "history", "minutes", "seconds", "hours", "days",     "weeks",  "months",  "years",    "ms"};
        static constexpr const char* kRest[] = {"", "", "minutes", "length", "name", "value"};
        static constexpr const char* kPrefixes[] = {"", "", "nightly", "db", "corp", "staging", "hq"};
        static constexpr const char* kNegations[] = {"no", "non", "not"};
        static constexpr const char* kSuffixes[] = {"", "pc", "01", "backup", "laptop"};
        // The words of the name, then a way to join them.
        std::vector<std::string> words;
        if (const std::string prefix = any(kPrefixes); !prefix.empty())
            words.push_back(prefix);
        // How the words may be joined: 7 ways where they read the same glued
        // in one case, 5 where they need a mark between them, 3 after a
        // negation (a word of its own only between non-letters).
        std::size_t joins = 7;
        switch (pick(3)) {
        case 0:
            words.push_back(any(kOrdinary));
            if (const std::string suffix = any(kSuffixes); !suffix.empty())
                words.push_back(suffix);
            break;
        case 1: {
            std::string word = any(kSecretWords);
            for (char& c : word)
                if (c == ' ')
                    c = '_';
            words.push_back(word);
            words.push_back(any(kProperties));
            if (const std::string rest = any(kRest); !rest.empty()) {
                words.push_back(rest);
                joins = 5;
            }
            break;
        }
        default:
            words.push_back(any(kNegations));
            words.push_back(any(kSecretWords));
            joins = 3;
            break;
        }
        // Joined by '.', '_', '-' or a blank in one case, or as camel case, or
        // (where that reads the same) glued in lower or upper case.
        const std::size_t join = pick(joins);
        std::string name;
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::string word = words[w];
            if (join == 4 || join == 3) {
                // Camel case: each word with its first letter up, the first
                // word too with join 3; the parts of a two-word secret word
                // likewise ("apiKey").
                for (std::size_t i = 0; i < word.size(); ++i) {
                    const bool starts = i == 0 ? (w > 0 || join == 3) : word[i - 1] == '_';
                    if (starts)
                        word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
                }
                std::erase(word, '_');
            } else if (join == 6) {
                for (char& c : word)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            static constexpr const char* kJoins[] = {".", "_", "-", "", "", "", ""};
            if (w > 0)
                name += join == 0 && pick(4) == 0 ? " " : kJoins[join];
            name += word;
        }
        return name;
    }

    std::mt19937_64 m_random;
};

// Whether `out` holds `secret` or any eight characters of it.
bool holdsAPiece(const std::string& out, const std::string& secret)
{
    for (std::size_t at = 0; at + 8 <= secret.size(); ++at)
        if (out.find(secret.substr(at, 8)) != std::string::npos)
            return true;
    return false;
}

// The generated test of the corpus's properties: a written form of a secret
// shows no eight characters of the secret in any carrier, nested in any
// way; a readable text comes out as it went in. Deterministic by default;
// NX_MASKING_SEED and NX_MASKING_COUNT set another seed and count for a
// long run.
TEST(MaskingForms, GeneratedFormsHideEverySecretAndKeepEveryReadableText)
{
    const std::uint64_t seed = fromEnvironment("NX_MASKING_SEED", 20260611u);
    const std::uint64_t count = fromEnvironment("NX_MASKING_COUNT", 1500);
    SCOPED_TRACE("NX_MASKING_SEED=" + std::to_string(seed) + " NX_MASKING_COUNT=" + std::to_string(count));
    TextWriter writer(seed);
    const auto started = std::chrono::steady_clock::now();
    std::size_t failures = 0;
    for (std::uint64_t n = 0; n < count && failures < 20; ++n) {
        const bool masked = writer.pick(3) != 0;
        std::string secret = writer.secret();
        const std::string text = writer.nested(masked ? writer.maskedText(secret) : writer.readableText());
        for (const auto& carrier : kCarriers) {
            const Carried carried = carrier.carry(text);
            const bool failed = masked ? carried.unmasked.find(secret) == std::string::npos ||
                                             holdsAPiece(carried.kept, secret) || holdsAPiece(carried.masked, secret)
                                       : carried.kept != carried.unmasked;
            if (!failed)
                continue;
            ++failures;
            ADD_FAILURE() << "text " << n << (masked ? " (secret " + secret + ")" : " (readable)") << " in "
                          << carrier.what << ":\n  text:   " << text << "\n  masked: " << carried.kept;
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("[ generated ] %llu texts in %lld ms\n", static_cast<unsigned long long>(count),
                static_cast<long long>(took.count()));
}

} // namespace
