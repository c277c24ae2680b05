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
};

// Each written form of a secret name with its value, in every carrier: the
// value is masked and the rest reads as it was. The plain texts stay as
// they were, whatever carries them.
TEST(MaskingForms, EveryFormOfASecretNameInEveryCarrierAndThePlainTexts)
{
    const struct {
        const char* text;
        const char* masked; // null: stays readable
    } rows[] = {
        // Blanks and separators between the name and its value.
        {"password := \"S01\"", "password := \"********\""},
        {"'password' => 'S02'", "'password' => '********'"},
        {"password=>S03", "password=>********"},
        {"password: = S04", "password: = ********"},
        {"password : - S05", "password : - ********"},
        {"token -> S06 done", "token -> ******** done"},
        {"password->S07", "password->********"},
        // A name glued after a character that cannot start a name.
        {".password=S08", ".password=********"},
        {"---password S09", "---password ********"},
        {"ARGS:--password=S10", "ARGS:--password=********"},
        {"1password=\"S11\"", "1password=\"********\""},
        {"2FApassword=\"S12\"", "2FApassword=\"********\""},
        // A name after a secret-word prefix.
        {"secret:key = \"S13\"", "secret:key = \"********\""},
        {"credentials:password=\"S14 a1\"", "credentials:password=\"********\""},
        // Plain texts.
        {"R&D", nullptr},
        {"password policy: 8 characters", nullptr},
        {"token count = 5", nullptr},
        {"non-secret: public", nullptr},
        {"top-secret-count = 3", nullptr},
    };
    for (const auto& carrier : kCarriers)
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(carrier.what) + ": " + row.text);
            const Carried carried = carrier.carry(row.text);
            if (row.masked)
                EXPECT_EQ(carried.masked, row.masked);
            else
                EXPECT_EQ(carried.kept, carried.unmasked);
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
