// The masking of the written forms of a secret name in every carrier of log
// text (separators after the name, names glued after characters that cannot
// start one, names after a secret-word prefix), the plain texts that stay
// readable, and where a secret element ends in text that does not parse.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>
#include <string>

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
    if (!doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_fragment))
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
// it unmasked (`kept`, `unmasked`).
struct Carried {
    std::string masked;
    std::string kept;
    std::string unmasked;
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
         return Carried{masked, masked, text};
     }},
    {"plain log text",
     [](const std::string& text) {
         const std::string out = maskedXml(text);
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
// A form that a change lets through fails here.
TEST(MaskingForms, EveryFormOfASecretNameInEveryCarrierAndThePlainTexts)
{
    const struct {
        const char* text;
        const char* masked;  // null: stays readable
        const char* scanned; // what the scan of text that does not parse
                             // writes, where it differs from `masked`
    } rows[] = {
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
    };
    for (const auto& carrier : kCarriers)
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(carrier.what) + ": " + row.text);
            const Carried carried = carrier.carry(row.text);
            if (!row.masked)
                EXPECT_EQ(carried.kept, carried.unmasked);
            else if (row.scanned && &carrier == &kCarriers[0])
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

} // namespace
