// The XML codec: every class and field round-trips, unknown content survives,
// output is deterministic, secrets can be masked, and malformed input of any
// kind gives a clear error without touching the target.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <random>
#include <thread>

#include "tests/unit/platform/message/MessageTestSupport.h"

using namespace NXInstallManager;
using msgtest::sameContent;
using msgtest::toXml;

namespace {

// Shared base of the tests below. It holds no data, so a test builds its own messages and nothing
// carries over from one test to the next through the fixture.
class CNMessageCodecTest : public testing::Test {
protected:
    // gtest calls this before each test, so Initialize has to return 0 again when it was already
    // called in the same process. A fatal failure here makes gtest skip the test body, which keeps
    // the tests from running on class definitions that were not set up.
    void SetUp() override { ASSERT_EQ(CNMessageBase::Initialize(), 0); }
};

// Collects two sets of (class id, field id) pairs, the ones that were filled and the ones the
// schema declares, and compares them at the end. A field added to the schema that the fill helper
// does not reach therefore fails the test, even when no assertion here mentions it.
TEST_F(CNMessageCodecTest, EveryClassAndFieldRoundTrips)
{
    ClientSetup built;
    msgtest::FieldSet touched;
    // The third argument gathers the fields that were filled. The same set is handed on to each
    // later fill, so it grows through the whole test.
    msgtest::fillEveryField(built, 1, &touched);
    // A record that the library builds on its own, outside a request.
    KELApplicationInstance instance;
    msgtest::fillEveryField(instance, 1, &touched);

    // A class that no client-setup request holds (the API requests and their
    // parts, nodes of responses) round-trips on its own.
    msgtest::FieldSet all;
    for (const CNClassDef* cls : msgtest::allClasses()) {
        // This comes before the skip below, so the fields of classes that were already covered
        // still enter the expected set.
        for (int i = 0; i < cls->fieldCount; ++i)
            all.emplace(cls->id, cls->fields[i].id);
        // The first field stands for the whole class: once it was touched, the class counts as
        // covered by an earlier fill. A class filled only in part would be skipped here, and the
        // comparison of the two sets after the loop is what catches it. A class without fields has
        // no fields[0] to look at, so the count must be tested first.
        if (cls->fieldCount == 0 || touched.count({cls->id, cls->fields[0].id}))
            continue;
        SCOPED_TRACE(cls->xmlName);
        // create() hands over a new object through a raw pointer, and the unique_ptr takes it so
        // that a failed ASSERT, which returns from the test at once, does not leak it.
        std::unique_ptr<CNMessageBase> alone(cls->create());
        // Parts filled inside this class are recorded too, so a class met later in the loop may be
        // skipped because it was reached as a part of this one.
        msgtest::fillEveryField(*alone, 2, &touched);
        std::unique_ptr<CNMessageBase> back(cls->create());
        std::string error;
        ASSERT_EQ(back->unserialize(toXml(*alone), {}, &error), CN_CODEC_OK) << error;
        EXPECT_TRUE(sameContent(*alone, *back));
    }
    // Between them they reach every field of every class.
    EXPECT_EQ(touched, all);

    std::string text = toXml(built);
    ClientSetup parsed;
    std::string error;
    ASSERT_EQ(parsed.unserialize(text, {}, &error), CN_CODEC_OK) << error;
    EXPECT_TRUE(sameContent(built, parsed));
    // Comparing the texts as well as the contents shows that reading and writing again changes
    // nothing, not even the order or the escaping.
    EXPECT_EQ(toXml(parsed), text);
    KELApplicationInstance parsedInstance;
    ASSERT_EQ(parsedInstance.unserialize(toXml(instance), {}, &error), CN_CODEC_OK) << error;
    EXPECT_TRUE(sameContent(instance, parsedInstance));

    // The indented form for people reads back to the same message.
    ClientSetup fromIndented;
    // Indenting adds blanks between elements, and these must not come back as text content, or the
    // comparison on the next line would fail.
    ASSERT_EQ(fromIndented.unserialize(toXml(built, {.maskSecrets = false, .indent = true})), CN_CODEC_OK);
    EXPECT_TRUE(sameContent(built, fromIndented));
}

// Pins the exact text for a small message: scalar fields become attributes, records and list items
// become child elements named after the field, and the top element is named after the class with
// its prefix.
TEST_F(CNMessageCodecTest, TopElementAttributesAndChildElementsFollowTheSchema)
{
    ClientSetup request;
    request.setint64(ClientSetup::operationType, GET_CLIENT_CONFIG);
    request.setstring(ClientSetup::hubnodeName, "hub");
    // The second argument, true, makes the list when the request has none yet. append() yields the
    // new item as a more general type, hence the cast to the record type of this list.
    auto* entry = static_cast<ClientsComposition*>(&request.getlistobject(ClientSetup::clients, true)->append());
    // Each step creates the missing record and returns it, so one chain builds clientInfo, client
    // and clientEntity.
    auto* entity = entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
                       ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
                       ->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true);
    entity->setstring(NxEntities::ClientEntity::clientName, "c1");
    // Set after clientName but expected before it in the text below, since the place in the output
    // comes from the schema and not from the order of the calls.
    entity->setint64(NxEntities::ClientEntity::clientId, 7);
    EXPECT_EQ(toXml(request), "<NXInstallManager_ClientSetup operationType=\"2\" hubnodeName=\"hub\"><clients>"
                              "<clientInfo><client><clientEntity clientId=\"7\" clientName=\"c1\"/></client>"
                              "</clientInfo></clients></NXInstallManager_ClientSetup>");
}

// Sets the same four fields in opposite orders. Equal texts alone could both be wrong in the same
// way, so the second check also fixes the order itself: requestType, jobId, requestFlags, then the
// child element. The flags set as 0x1000 appear in decimal, as 4096.
TEST_F(CNMessageCodecTest, OutputIsInSchemaOrderWhateverTheOrderOfSetting)
{
    ClientSetup a;
    a.setint64(ClientSetup::requestFlags, 0x1000);
    a.setint64(ClientSetup::jobId, 4);
    a.getObjectAccessor(ClientSetup::error, true)->setint64(KELError::errorCode, -1);
    a.setint64(ClientSetup::requestType, 1);
    ClientSetup b;
    b.setint64(ClientSetup::requestType, 1);
    b.getObjectAccessor(ClientSetup::error, true)->setint64(KELError::errorCode, -1);
    b.setint64(ClientSetup::jobId, 4);
    b.setint64(ClientSetup::requestFlags, 0x1000);
    EXPECT_EQ(toXml(a), toXml(b));
    EXPECT_EQ(toXml(a), "<NXInstallManager_ClientSetup requestType=\"1\" jobId=\"4\" requestFlags=\"4096\">"
                        "<error errorCode=\"-1\"/></NXInstallManager_ClientSetup>");
}

// Reads a message full of content the schema does not know and expects it back in the same places.
// The expected text differs from the input in one spot: the single-quoted value comes back in
// double quotes, so the quotes inside it turn into &quot;. The reference &#233; is written back as
// a reference and not as the character.
TEST_F(CNMessageCodecTest, UnknownAttributesAndElementsSurviveUnchanged)
{
    // Unknown content at several levels: attributes (one single-quoted with a
    // double quote inside), nested elements with text, references and CDATA,
    // text directly in a record, an element named like a scalar field.
    const std::string input =
        "<NXInstallManager_ClientSetup jobId=\"9\" xmlns:x=\"urn:x\" extra='say \"hi\"' amp=\"a&amp;b&#233;\">"
        "<clients newFlag=\"1\"><clientInfo><client nxdPort=\"8400\" future=\"yes\">"
        "<clientEntity clientName=\"c\" kind=\"vm\"/><gadget a=\"1\"><b>t&lt;u</b><![CDATA[<raw & stuff>]]></gadget>"
        "</client></clientInfo><components><packages packageId=\"1\" variant=\"x\"/></components>"
        "<addOnComponents><packages packageId=\"2\"/></addOnComponents></clients>"
        "<jobId>5</jobId>loose text<x:ext x:a=\"1\"/></NXInstallManager_ClientSetup>";
    const std::string expected =
        "<NXInstallManager_ClientSetup jobId=\"9\" xmlns:x=\"urn:x\" extra=\"say &quot;hi&quot;\" "
        "amp=\"a&amp;b&#233;\"><clients newFlag=\"1\"><clientInfo><client nxdPort=\"8400\" future=\"yes\">"
        "<clientEntity clientName=\"c\" kind=\"vm\"/><gadget a=\"1\"><b>t&lt;u</b><![CDATA[<raw & stuff>]]></gadget>"
        "</client></clientInfo><components><packages packageId=\"1\" variant=\"x\"/></components>"
        "<addOnComponents><packages packageId=\"2\"/></addOnComponents></clients>"
        "<jobId>5</jobId>loose text<x:ext x:a=\"1\"/></NXInstallManager_ClientSetup>";
    ClientSetup request;
    std::string error;
    ASSERT_EQ(request.unserialize(input, {}, &error), CN_CODEC_OK) << error;
    // The message holds jobId twice, as the attribute 9 and as an element with the text 5. The
    // attribute alone sets the field; the element is kept as unknown content and must not
    // overwrite it.
    EXPECT_EQ(request.getint64(ClientSetup::jobId), 9);
    EXPECT_EQ(toXml(request), expected);

    // A copy keeps it, and so does a second round trip.
    ClientSetup copy = request;
    EXPECT_EQ(toXml(copy), expected);
    ClientSetup again;
    // Here the input is the codec's own output, so this also shows that the text has settled: a
    // further pass changes nothing.
    ASSERT_EQ(again.unserialize(expected), CN_CODEC_OK);
    EXPECT_EQ(toXml(again), expected);
}

TEST_F(CNMessageCodecTest, ValuesKeepLineEndsBlanksAndSpecialCharacters)
{
    // A literal line end or tab inside an attribute is kept as it was written.
    ClientSetup request;
    // An XML parser that follows the standard turns a literal line end or tab in an attribute into
    // a blank. This reader must not, because such values would then change on each pass. The
    // second attribute covers the five predefined references and both number forms: &#x41; is A
    // and &#66; is B.
    ASSERT_EQ(request.unserialize("<NXInstallManager_ClientSetup instanceName=\"line one\n  line two\tend\" "
                                  "hubnodeName=\"&lt;&gt;&amp;&quot;&apos;&#x41;&#66;\"/>"),
              CN_CODEC_OK);
    EXPECT_EQ(request.getstring(ClientSetup::instanceName), "line one\n  line two\tend");
    EXPECT_EQ(request.getstring(ClientSetup::hubnodeName), "<>&\"'AB");

    // Text list items keep blanks, line ends and emptiness.
    App::Client client;
    *client.getliststring(App::Client::ipAddresses, true) = {"", "  ", " a\nb ", "\r\n"};
    // The item "\r\n" is the hard one. The reader turns a raw CR LF into a single LF, so the item
    // comes back equal only if the writer does not put the CR out raw. The empty item must still
    // produce an element, or the list would come back shorter.
    App::Client back;
    std::string text;
    ASSERT_EQ(client.serialize(text), CN_CODEC_OK);
    ASSERT_EQ(back.unserialize(text), CN_CODEC_OK) << text;
    EXPECT_EQ(*back.getliststring(App::Client::ipAddresses), *client.getliststring(App::Client::ipAddresses));
}

// Checks masking from both sides: each secret is first found in the plain text and then missing
// from the masked one, while chosen values that are not secret must stay readable.
TEST_F(CNMessageCodecTest, MaskedOutputHidesEverySecretAndNothingElse)
{
    ClientSetup request;
    msgtest::fillEveryField(request, 3);
    // Inserts an attribute right after the top element's name and reads the result back into the
    // same request. The argument text is complete before the reading starts, so overwriting its
    // source is harmless. The class does not declare this attribute; it is kept as unknown and
    // must be masked by its name alone.
    ASSERT_EQ(request.unserialize(
                  toXml(request).insert(std::string("<NXInstallManager_ClientSetup").size(), " password=\"top\"")),
              CN_CODEC_OK);
    // An unknown element deep inside carries a secret-named attribute too.
    request.getlistobject(ClientSetup::clients, false)->push_back([&] {
        // The lambda returns a record, so it has to use EXPECT: ASSERT contains a plain return and
        // compiles only in a function that returns void.
        ClientsComposition entry;
        // A record read on its own needs its class name with the prefix as the top element,
        // whereas inside a request the same record is written as <clients>.
        EXPECT_EQ(entry.unserialize("<NXInstallManager_ClientsComposition><vault clientPassword=\"k\" "
                                    "pAccess=\"p1\" name=\"n\"/></NXInstallManager_ClientsComposition>"),
                  CN_CODEC_OK);
        return entry;
    }());

    // The filled texts contain markup and are masked whole, so a value without markup is needed to
    // show that an ordinary field passes through the mask untouched.
    request.setstring(ClientSetup::hubnodeName, "hub-plain");
    std::string plain = toXml(request);
    std::string masked = toXml(request, {.maskSecrets = true, .indent = false});
    // The secrets: every password text, the client's password, the authcode,
    // client GUIDs and database access values.
    for (const char* secret : {"stored&amp;&lt;&quot;form", "password-", "authcode-", "GUID-", "pAccess-",
                               "pExecAccess-", "\"top\"", "pAccess=\"p1\""}) {
        // Without this check a secret that was never in the message would pass the next line and
        // prove nothing.
        EXPECT_NE(plain.find(secret), std::string::npos) << secret;
        EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(masked.find("password=\"********\""), std::string::npos);
    EXPECT_NE(masked.find("pAccess=\"********\""), std::string::npos);
    // Other values stay: a plain name, and an unknown attribute that is not
    // secret. The filled texts hold markup that does not parse ("<c>"
    // unclosed), which is masked whole.
    EXPECT_NE(masked.find("hubnodeName=\"hub-plain\""), std::string::npos);
    EXPECT_NE(masked.find("name=\"n\""), std::string::npos);
    // clientName is not a secret field, as the last check of this test confirms. Its filled value
    // still disappears, because text that looks like markup and cannot be parsed might hide a
    // secret and is replaced as a whole.
    EXPECT_EQ(masked.find("clientName-"), std::string::npos);
    // The secret marks are in the schema.
    const CNClassDef& entity = NxEntities::ClientEntity::classDef();
    // indexOf turns the field id into a position in the fields array; the id itself is not used as
    // an index.
    EXPECT_TRUE(entity.fields[entity.indexOf(NxEntities::ClientEntity::GUID.fieldId)].isSecret());
    EXPECT_FALSE(entity.fields[entity.indexOf(NxEntities::ClientEntity::clientName.fieldId)].isSecret());
}

// The first note holds text that looks like the start of a password attribute. A mask that
// searched the written text for this marker would take the wrong stretch and could leave the real
// attribute beside it readable, so the input puts the two next to each other.
TEST_F(CNMessageCodecTest, MaskingFollowsTheParsedContentNotItsText)
{
    // A marker inside text must not move the mask off the real secret, and
    // secrets in element form are masked whole.
    ClientSetup request;
    std::string error;
    ASSERT_EQ(request.unserialize("<NXInstallManager_ClientSetup hubnodeName=\"hub\" apiToken=\"TOPSECRET-3\">"
                                  "<ext><note> password=\"</note><cred password=\"TOPSECRET-1\"/></ext>"
                                  "<password>TOPSECRET-2</password>"
                                  "<credentials><item user=\"u\" key=\"TOPSECRET-4\"/></credentials>"
                                  "<note>keep</note></NXInstallManager_ClientSetup>",
                                  {}, &error),
              CN_CODEC_OK)
        << error;
    // The mask is applied on output, while the request keeps the real values. That is why the last
    // check of this test can still find the first secret.
    const std::string masked = toXml(request, {.maskSecrets = true, .indent = false});
    for (const char* secret : {"TOPSECRET-1", "TOPSECRET-2", "TOPSECRET-3", "TOPSECRET-4"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
    // The comparison covers the whole text, so masking too much fails as well. The text after the
    // marker in the first note is masked up to the end of that text, the cred attribute has its
    // own mask, and credentials loses its child element altogether, including the user name that
    // is not secret in itself.
    EXPECT_EQ(masked, "<NXInstallManager_ClientSetup hubnodeName=\"hub\" apiToken=\"********\">"
                      "<ext><note> password=\"********</note><cred password=\"********\"/></ext>"
                      "<password>********</password>"
                      "<credentials>********</credentials>"
                      "<note>keep</note></NXInstallManager_ClientSetup>");
    // Unmasked, everything is written back as it was read.
    EXPECT_NE(toXml(request).find("TOPSECRET-1"), std::string::npos);
}

// XML has no way to write a NUL, not even as a reference, so the writer must fail and not drop the
// character or cut the value.
TEST_F(CNMessageCodecTest, TextThatXmlCannotCarryIsRefusedOnOutput)
{
    ClientSetup request;
    // The length is given because the constructor would otherwise stop at the NUL and store just
    // "a", which is valid and would not fail.
    request.setstring(ClientSetup::instanceName, std::string("a\0b", 3));
    std::string text = "unchanged";
    std::string error;
    EXPECT_EQ(request.serialize(text, {}, &error), CN_CODEC_BAD_CONTENT);
    // Output goes to the caller's string only on success, so a failed call leaves what was there
    // before.
    EXPECT_EQ(text, "unchanged");
    EXPECT_NE(error.find("instanceName"), std::string::npos) << error;
}

// One row of the table of faulty inputs: the text, the result code it must give, and a fragment
// its error message must contain.
struct BadInput {
    const char* name;
    // A std::string and not a C string, because one row holds a NUL byte and would otherwise end
    // at its first character.
    std::string text;
    int expected;
    const char* errorPart; // a piece of the error text
};

const std::string kTop = "NXInstallManager_ClientSetup";

// Builds the table for the test of malformed input. The codes separate the kinds of fault: broken
// XML or bytes, a wrong top element, a DOCTYPE, well-formed text with a bad value or reference,
// and too much nesting.
std::vector<BadInput> badInputs()
{
    // The classic entity expansion attack in small: lol2 stands for ten copies of lol. The
    // expected code shows that the DOCTYPE itself is refused, so the entities never come to be
    // expanded.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                               "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
                               "<" +
                               kTop + " instanceName=\"&lol2;\"/>";
    // Columns count characters from 1. In the row with the raw control character, the value's
    // opening quote is column 44, "a" is 45 and the bad byte 46. In the row with the later line,
    // <a> takes columns 1 to 3, the two characters of several bytes take 4 and 5, and the bad byte
    // is 6. Some literals are split after a hex escape because the escape would otherwise swallow
    // the next letter: "\x01b" is a single escape, not a byte followed by b.
    return {
        {"empty", "", CN_CODEC_NOT_XML, "no top element"},
        {"plain text", "hello", CN_CODEC_NOT_XML, "text outside"},
        {"binary", std::string("\x00\x01\xff\xfe<", 5), CN_CODEC_NOT_XML, "not well-formed"},
        {"truncated in a tag", "<" + kTop + " jobId=\"1\"><clients><clientIn", CN_CODEC_NOT_XML, "at line 1, column "},
        {"truncated in a value", "<" + kTop + " jobId=\"1", CN_CODEC_NOT_XML, "at line 1, column "},
        {"unclosed element", "<" + kTop + "><clients>", CN_CODEC_NOT_XML, "not well-formed"},
        {"mismatched end", "<" + kTop + "><clients></error></" + kTop + ">", CN_CODEC_NOT_XML, "not well-formed"},
        {"two top elements", "<" + kTop + "/><" + kTop + "/>", CN_CODEC_NOT_XML, "more than one"},
        {"text after the top", "<" + kTop + "/>tail", CN_CODEC_NOT_XML, "text outside"},
        {"wrong top element", "<NXInstallManager_ClientsComposition/>", CN_CODEC_WRONG_TOP_ELEMENT,
         "<NXInstallManager_ClientSetup>"},
        {"prefixed top element", "<x:" + kTop + " xmlns:x=\"u\"/>", CN_CODEC_WRONG_TOP_ELEMENT, "top element"},
        {"doctype", "<!DOCTYPE " + kTop + "><" + kTop + "/>", CN_CODEC_DOCTYPE, "DOCTYPE"},
        {"billion laughs", laughs, CN_CODEC_DOCTYPE, "DOCTYPE"},
        {"external entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><" + kTop + " instanceName=\"&x;\"/>",
         CN_CODEC_DOCTYPE, "DOCTYPE"},
        {"undefined entity in a field", "<" + kTop + " instanceName=\"&xxe;\"/>", CN_CODEC_BAD_CONTENT, "&xxe;"},
        {"undefined entity kept unknown", "<" + kTop + " other=\"&xxe;\"/>", CN_CODEC_BAD_CONTENT, "&xxe;"},
        {"undefined entity in text", "<" + kTop + "><a>&xxe;</a></" + kTop + ">", CN_CODEC_BAD_CONTENT, "&xxe;"},
        {"NUL reference", "<" + kTop + " instanceName=\"a&#0;b\"/>", CN_CODEC_BAD_CONTENT, "&#0;"},
        {"surrogate reference", "<" + kTop + " instanceName=\"&#xD800;\"/>", CN_CODEC_BAD_CONTENT, "&#xD800;"},
        {"reference out of range", "<" + kTop + " instanceName=\"&#x110000;\"/>", CN_CODEC_BAD_CONTENT, "&#x11"},
        {"empty reference", "<" + kTop + " instanceName=\"&#;\"/>", CN_CODEC_BAD_CONTENT, "&#;"},
        // References to characters XML does not allow in a document, in a
        // field and in content kept as it was.
        {"control character reference", "<" + kTop + " instanceName=\"a&#1;b\"/>", CN_CODEC_BAD_CONTENT, "&#1;"},
        {"control character reference in hex", "<" + kTop + " instanceName=\"&#x1F;\"/>", CN_CODEC_BAD_CONTENT,
         "&#x1F;"},
        {"U+FFFE reference", "<" + kTop + " instanceName=\"&#xFFFE;\"/>", CN_CODEC_BAD_CONTENT, "&#xFFFE;"},
        {"U+FFFF reference", "<" + kTop + " instanceName=\"&#65535;\"/>", CN_CODEC_BAD_CONTENT, "&#65535;"},
        {"control reference kept unknown", "<" + kTop + " other=\"&#2;\"/>", CN_CODEC_BAD_CONTENT, "&#2;"},
        {"control reference in unknown text", "<" + kTop + "><a>x&#x7;</a></" + kTop + ">", CN_CODEC_BAD_CONTENT,
         "&#x7;"},
        // Bytes that are not UTF-8 of characters XML allows, named by line
        // and column.
        {"raw control character",
         "<" + kTop +
             " instanceName=\"a\x01"
             "b\"/>",
         CN_CODEC_NOT_XML, "character U+0001, which XML does not allow at line 1, column 46"},
        {"raw U+FFFE", "<" + kTop + " instanceName=\"\xEF\xBF\xBE\"/>", CN_CODEC_NOT_XML, "U+FFFE"},
        {"truncated sequence", "<" + kTop + " instanceName=\"a\xC3\"/>", CN_CODEC_NOT_XML,
         "byte 0xC3 that is not UTF-8 at line 1, column 46"},
        {"truncated at the end", "<" + kTop + "/>\xE2\x82", CN_CODEC_NOT_XML, "byte 0xE2"},
        {"stray continuation byte", "<" + kTop + " instanceName=\"\x80\"/>", CN_CODEC_NOT_XML, "byte 0x80"},
        {"encoded surrogate", "<" + kTop + " instanceName=\"\xED\xA0\x80\"/>", CN_CODEC_NOT_XML, "byte 0xED"},
        {"overlong form of two bytes", "<" + kTop + " instanceName=\"\xC0\xAF\"/>", CN_CODEC_NOT_XML, "byte 0xC0"},
        {"overlong form of three bytes", "<" + kTop + " instanceName=\"\xE0\x80\xAF\"/>", CN_CODEC_NOT_XML,
         "byte 0xE0"},
        {"overlong form of four bytes", "<" + kTop + " instanceName=\"\xF0\x80\x80\xAF\"/>", CN_CODEC_NOT_XML,
         "byte 0xF0"},
        {"past U+10FFFF", "<" + kTop + " instanceName=\"\xF4\x90\x80\x80\"/>", CN_CODEC_NOT_XML, "byte 0xF4"},
        {"bad byte on a later line, after characters of several bytes",
         "<" + kTop + ">\n<a>\xC3\xA9\xE4\xB8\xAD\xFF</a></" + kTop + ">", CN_CODEC_NOT_XML,
         "byte 0xFF that is not UTF-8 at line 2, column 6"},
        // What a strict parser refuses in an echo is refused on reading: "]]>"
        // in text, and names with characters outside XML's name characters
        // (U+00A0 is no name character; a byte of a multi-byte character is
        // not one by itself).
        {"\"]]>\" in kept text", "<" + kTop + " instanceName=\"x\"><zz>c]]>d</zz></" + kTop + ">", CN_CODEC_NOT_XML,
         "\"]]>\" in text at line 1, column 53"},
        {"U+00A0 in an element name", "<" + kTop + "><z\xC2\xA0z/></" + kTop + ">", CN_CODEC_NOT_XML,
         "character U+00A0 in a name"},
        {"U+00A0 in an attribute name",
         "<" + kTop +
             " a\xC2\xA0"
             "b=\"1\"/>",
         CN_CODEC_NOT_XML, "U+00A0 in a name"},
        {"U+00A0 at the start of a name", "<" + kTop + "><\xC2\xA0/></" + kTop + ">", CN_CODEC_NOT_XML, "U+00A0"},
        {"a combining mark to start a name",
         "<" + kTop +
             "><\xCC\x80"
             "a/></" +
             kTop + ">",
         CN_CODEC_NOT_XML, "U+0300"},
        {"a byte that is not UTF-8 in a name",
         "<" + kTop +
             "><a\xFF"
             "b/></" +
             kTop + ">",
         CN_CODEC_NOT_XML, "byte 0xFF"},
        {"raw control character in a comment", "<" + kTop + "><!-- a\x02 --></" + kTop + ">", CN_CODEC_NOT_XML,
         "U+0002"},
        {"raw control character in CDATA", "<" + kTop + "><a><![CDATA[\x03]]></a></" + kTop + ">", CN_CODEC_NOT_XML,
         "U+0003"},
        {"lone ampersand", "<" + kTop + " instanceName=\"a & b\"/>", CN_CODEC_BAD_CONTENT, "& b"},
        {"not an integer", "<" + kTop + " jobId=\"12x\"/>", CN_CODEC_BAD_CONTENT, "jobId"},
        {"integer overflow", "<" + kTop + " jobId=\"9223372036854775808\"/>", CN_CODEC_BAD_CONTENT, "jobId"},
        {"empty integer", "<" + kTop + " jobId=\"\"/>", CN_CODEC_BAD_CONTENT, "jobId"},
        {"integer with a blank", "<" + kTop + " jobId=\" 1\"/>", CN_CODEC_BAD_CONTENT, "jobId"},
        {"attribute twice", "<" + kTop + " jobId=\"1\" jobId=\"2\"/>", CN_CODEC_BAD_CONTENT, "twice"},
        {"unknown attribute twice", "<" + kTop + " a=\"1\" a=\"2\"/>", CN_CODEC_BAD_CONTENT, "twice"},
        // The first name given a second time is named, before any value is read.
        {"unknown attribute twice, then a known one", "<" + kTop + " a=\"1\" jobId=\"x\" a=\"2\" jobId=\"2\"/>",
         CN_CODEC_BAD_CONTENT, "attribute a given twice"},
        {"known attribute twice, then an unknown one", "<" + kTop + " jobId=\"x\" a=\"1\" jobId=\"2\" a=\"2\"/>",
         CN_CODEC_BAD_CONTENT, "attribute jobId given twice"},
        {"record twice", "<" + kTop + "><error/><error/></" + kTop + ">", CN_CODEC_BAD_CONTENT, "twice"},
        {"element in a text item",
         "<" + kTop +
             "><clients><clientInfo><client><ipAddresses><b/></ipAddresses></client></clientInfo>"
             "</clients></" +
             kTop + ">",
         CN_CODEC_BAD_CONTENT, "ipAddresses"},
        {"nested too deep (unknown)", "<" + kTop + ">" + msgtest::nested("a", 100) + "</" + kTop + ">",
         CN_CODEC_TOO_DEEP, "deeper than 100"},
        {"nested very deep", "<" + kTop + ">" + msgtest::nested("a", 200000) + "</" + kTop + ">", CN_CODEC_TOO_DEEP,
         "deeper"},
    };
}

// The table gives each text together with the values that must be read from it, and for unknown
// content also the text written back.
TEST_F(CNMessageCodecTest, ReaderSkipsMarkupAroundValuesAndReadsLineEndsAsLF)
{
    // Comments, processing instructions, a byte-order mark and blanks around
    // the content change nothing; CR LF and a lone CR read as LF in values,
    // text and CDATA; a text item is its text and CDATA, blanks counting only
    // as its whole content.
    const std::string ipPath = "<clients><clientInfo><client>";
    // Closes in reverse order what ipPath opens; together they put ipAddresses elements at the
    // place where the schema has the list of an App::Client.
    const std::string ipEnd = "</client></clientInfo></clients>";
    const struct {
        const char* name;
        std::string text;
        // Rows without the attribute expect an empty string here, which is what the getter gives
        // for a field that was not set.
        std::string instanceName;
        std::vector<std::string> ips;
        // Left empty, the output is not compared at all. An empty string in a row therefore means
        // "not checked" and not "expected to be empty".
        std::string written; // the output, when it matters
    } cases[] = {
        {"byte-order mark, declaration, comments and instructions",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a -->\n<" + kTop + " instanceName=\"i\"><!-- b --><?pi x?>" +
             ipPath + "<ipAddresses><!--c-->1.2.3.4<?p?></ipAddresses>" + ipEnd + "</" + kTop + ">\n<!-- end -->\n",
         "i",
         {"1.2.3.4"},
         ""},
        {"line ends in a value", "<" + kTop + " instanceName=\"a\r\nb\rc\nd\"/>", "a\nb\nc\nd", {}, ""},
        {"line ends in text and CDATA",
         "<" + kTop + ">" + ipPath +
             "<ipAddresses>a\r\nb</ipAddresses><ipAddresses><![CDATA[c\r\nd\re]]></ipAddresses>" + ipEnd + "</" + kTop +
             ">",
         "",
         {"a\nb", "c\nd\ne"},
         ""},
        {"blanks only",
         "<" + kTop + ">" + ipPath + "<ipAddresses> \t </ipAddresses><ipAddresses></ipAddresses>" + ipEnd + "</" +
             kTop + ">",
         "",
         {" \t ", ""},
         ""},
        {"blanks beside CDATA are dropped",
         "<" + kTop + ">" + ipPath + "<ipAddresses>  <![CDATA[x]]>  </ipAddresses>" + ipEnd + "</" + kTop + ">",
         "",
         {"x"},
         ""},
        {"text and CDATA joined",
         "<" + kTop + ">" + ipPath + "<ipAddresses>a&amp;<![CDATA[<b>]]>c</ipAddresses>" + ipEnd + "</" + kTop + ">",
         "",
         {"a&<b>c"},
         ""},
        {"unknown content written back without comments, blanks between elements or line-end CRs",
         "<" + kTop + "><ext a='1' >\r\n  <!-- x --><b >t\r\n</b >\n  <c></c><d>  </d></ext></" + kTop + ">",
         "",
         {},
         "<" + kTop + "><ext a=\"1\"><b>t\n</b><c/><d>  </d></ext></" + kTop + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSetup request;
        std::string error;
        ASSERT_EQ(request.unserialize(c.text, {}, &error), CN_CODEC_OK) << error;
        EXPECT_EQ(request.getstring(ClientSetup::instanceName), c.instanceName);
        // Without the creating argument the getter returns null for a list that is not there, as
        // in the rows that have no clients element.
        const auto* clients = request.getlistobject(ClientSetup::clients);
        std::vector<std::string> ips;
        // Rows without clients skip this block and compare an empty list. Rows that have clients
        // also carry clientInfo and client, and the chain below relies on that because it does not
        // test the records for null.
        if (clients && clients->size() == 1) {
            const auto* client = (*clients)[0]
                                     .getObjectAccessor(ClientsComposition::clientInfo)
                                     ->getObjectAccessor(App::ClientInfo::client);
            // The list is copied while the request is alive; the pointer refers to data that the
            // request owns.
            if (const auto* list = client->getliststring(App::Client::ipAddresses))
                ips = *list;
        }
        EXPECT_EQ(ips, c.ips);
        if (!c.written.empty()) {
            EXPECT_EQ(toXml(request), c.written);
        }
    }
}

// Each row combines two faults or breaks the form of the text in one way, and CN_CODEC_NOT_XML
// must win in every case. The reader therefore has to go on to the end of the text after it has
// met a schema fault, or it would report that fault first.
TEST_F(CNMessageCodecTest, TextThatIsNotWellFormedIsRefusedAsSuchWhateverElseIsWrong)
{
    // A fault of the schema (a bad integer, a wrong top element, nesting too
    // deep) found before the text breaks does not hide the break; nor does
    // the end of the message's top element.
    const struct {
        const char* name;
        // Holds the NUL bytes of two rows, which are added as one-character strings because a NUL
        // inside a plain literal would end it.
        std::string text;
        // Some rows expect a position. On the third line of the row with the broken tag, four
        // blanks and the tag up to the closing quote fill columns 1 to 13, counting each accented
        // letter once. The c that lacks a blank before it is at column 14; counted in bytes it
        // would be 16.
        const char* errorPart;
    } cases[] = {
        {"bad integer, then an unclosed element", "<" + kTop + " jobId=\"x\"><clients>", "not closed"},
        {"bad reference, then a mismatched end", "<" + kTop + " instanceName=\"&x;\"><a></b></" + kTop + ">",
         "does not match"},
        {"wrong top element, then a broken tag", "<Other a=\"1\"><b c=\"2\"</Other>", "at line 1, column "},
        {"too deep, then a broken comment", "<" + kTop + ">" + msgtest::nested("a", 150) + "<!-- x </" + kTop + ">",
         "comment"},
        {"a second top element after a bad value", "<" + kTop + " jobId=\"x\"/><" + kTop + "/>", "more than one"},
        {"a NUL after the top element", std::string("<") + kTop + "/>" + std::string(1, '\0') + "<x/>", "NUL"},
        {"a NUL in a value", "<" + kTop + " instanceName=\"a" + std::string(1, '\0') + "b\"/>", "NUL"},
        {"attributes without a blank between them", "<" + kTop + " jobId=\"1\"requestType=\"2\"/>",
         "at line 1, column "},
        {"an attribute without a value", "<" + kTop + " jobId/>", "at line 1, column "},
        {"a lone '<' at the end", "<" + kTop + "/><", "at line 1, column "},
        // The place counts lines, and characters rather than bytes.
        {"a broken tag on the third line", "<" + kTop + ">\n  <clients>\n    <a b=\"\u00e9\u00e9\"c=\"2\"/>",
         "at line 3, column 14"},
        {"an unclosed CDATA section", "<" + kTop + "><a><![CDATA[x</a></" + kTop + ">", "CDATA"},
        {"an unclosed processing instruction", "<" + kTop + "><?pi x</" + kTop + ">", "processing instruction"},
        {"an end tag at the top", "</" + kTop + ">", "does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSetup request;
        // Gives the target some content, so the last check can tell a message left alone from one
        // that was cleared or partly overwritten.
        request.setint64(ClientSetup::jobId, 77);
        std::string error;
        EXPECT_EQ(request.unserialize(c.text, {}, &error), CN_CODEC_NOT_XML) << error;
        EXPECT_NE(error.find("not well-formed"), std::string::npos) << error;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_EQ(toXml(request), "<" + kTop + " jobId=\"77\"/>");
    }
}

// Runs the same reading work on four threads at once and then on the main thread. Comparing with
// the full message each time shows content that slipped from one record into another, which a
// check of the result code alone would miss.
TEST_F(CNMessageCodecTest, RecordsReadOnManyThreadsOneAfterAnotherStayApart)
{
    // Records are made from the blocks of records released before, per
    // thread: messages read, released and read again, on several threads at
    // once and on threads that end, keep their own content.
    ClientSetup full;
    msgtest::fillEveryField(full, 7);
    const std::string text = toXml(full);
    // Returns the number of rounds that read the message correctly, less 1000 for each kept
    // message that has changed by the end. With 40 rounds one spoilt message gives -960, so good
    // rounds can never make up for it.
    auto work = [&text, &full](int rounds) {
        int good = 0;
        // Messages from even rounds stay here and those from odd rounds are released at the end of
        // their round. New records are thus made from released blocks while older messages are
        // still in use, the mix in which a block given out twice would show.
        std::vector<std::unique_ptr<ClientSetup>> held;
        for (int round = 0; round < rounds; ++round) {
            auto request = std::make_unique<ClientSetup>();
            if (request->unserialize(text) == CN_CODEC_OK && sameContent(*request, full))
                ++good;
            // Every other one is kept while the next ones are read.
            if (round % 2 == 0)
                held.push_back(std::move(request));
        }
        // The kept messages are compared a second time, after the later rounds have read and
        // released their own. Damage done after the first comparison is only visible here.
        for (const auto& request : held)
            good += sameContent(*request, full) ? 0 : -1000;
        return good;
    };
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread writes to its own element
    // and no lock is needed.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { good[t] = work(40); });
    // Joining must come before the results are read: it makes the writes of the threads visible
    // here and ends the threads along with their per-thread state.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(good[t], 40) << "thread " << t;
    // Once more on this thread, after the others have ended, to show that their end took nothing
    // away that is still needed here.
    EXPECT_EQ(work(10), 10);
}

// Runs the table of badInputs. A read that fails must act as if it never happened, so each row
// starts with a message that already has content.
TEST_F(CNMessageCodecTest, MalformedInputGivesAClearErrorAndLeavesTheMessageAsItWas)
{
    for (const BadInput& bad : badInputs()) {
        SCOPED_TRACE(bad.name);
        ClientSetup request;
        request.setint64(ClientSetup::jobId, 77);
        std::string error;
        EXPECT_EQ(request.unserialize(bad.text, {}, &error), bad.expected);
        EXPECT_NE(error.find(bad.errorPart), std::string::npos) << error;
        // Error texts are expected to fit on one line, even for inputs that contain line ends
        // themselves.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        // Comparing the whole output also catches parts of the bad input that were read before the
        // fault, such as a clients list from a text cut off later on.
        EXPECT_EQ(toXml(request), "<NXInstallManager_ClientSetup jobId=\"77\"/>");
    }
}

TEST_F(CNMessageCodecTest, NamesOfEveryNameCharacterAndBracketsInTextAreEchoedWellFormed)
{
    // Names of letters beyond ASCII (and a middle dot, a combining mark
    // inside), "]]>" in CDATA and "]]" or "]>" alone in text are kept and
    // written back as they were, which a strict parser takes.
    const std::string kept = "<\xC3\xA9l\xC2\xB7\xCC\x80 \xE4\xB8\xAD=\"1\">a]]b]>c<![CDATA[x]]]]><![CDATA[>y]]>"
                             "</\xC3\xA9l\xC2\xB7\xCC\x80>";
    // The kept text carries "]]>" as CDATA must, split over two sections: the first ends in "x]]"
    // and the second starts with ">y". Joining the two on output would close the section too
    // early.
    const std::string input = "<" + kTop + ">" + kept + "</" + kTop + ">";
    ClientSetup request;
    std::string error;
    ASSERT_EQ(request.unserialize(input, {}, &error), CN_CODEC_OK) << error;
    // The output must equal the input byte for byte, so names, the text and the border between the
    // two CDATA sections all stay as they are.
    EXPECT_EQ(toXml(request), input);
    pugi::xml_document strict;
    // A second parser, independent of the codec, reads the echo. The codec accepting its own
    // output would not show that others can.
    EXPECT_TRUE(strict.load_string(toXml(request).c_str()));
}

TEST_F(CNMessageCodecTest, EveryCharacterXmlAllowsIsRead)
{
    // Characters of every UTF-8 length, the last ones allowed below the
    // surrogates and below U+FFFE, C1 controls and tab, line feed and CR as
    // references.
    const std::string value = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xED\x9F\xBF\xEF\xBF\xBD\xC2\x85\xF4\x8F\xBF\xBF";
    ClientSetup request;
    std::string error;
    // A carriage return given as &#13; must stay one. The folding into LF applies to raw line ends
    // in the text and not to references, so the expected value ends in a real "\r" between the
    // line feed and the last two characters.
    ASSERT_EQ(request.unserialize("<" + kTop + " instanceName=\"" + value + "&#9;&#xA;&#13;&#xFFFD;&#x10FFFF;\"/>", {},
                                  &error),
              CN_CODEC_OK)
        << error;
    EXPECT_EQ(request.getstring(ClientSetup::instanceName), value + "\t\n\r\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

// Two tables: the first lists what an error text must not show, the second how control characters
// from the input must look in it.
TEST_F(CNMessageCodecTest, ErrorTextsNeverQuoteASecretAndQuotePeerBytesEscapedAndShort)
{
    const std::string longName(5000, 'n');
    const struct {
        const char* name;
        std::string text;
        // For secrets even the bad reference is held back: in the first row "&x" may be part of
        // the authcode, so the error must not quote it. For the rows on length this is a run
        // longer than a quote may be, such as twenty z out of the sixty in the input.
        const char* mustNotShow; // a secret, or bytes that a short quote leaves out
    } cases[] = {
        {"bad reference in a secret field", "<" + kTop + "><organization authcode=\"AC-SECRET&x\"/></" + kTop + ">",
         "&x"},
        {"bad reference in a secret field, secret after it",
         "<" + kTop + "><organization authcode=\"&amp;SECRET-1&x;SECRET-2\"/></" + kTop + ">", "SECRET"},
        {"bad reference in a password",
         "<" + kTop +
             "><clientAuthentication><userAccount password=\"&bad;SECRET\"/>"
             "</clientAuthentication></" +
             kTop + ">",
         "SECRET"},
        {"bad reference in a secret-named unknown attribute", "<" + kTop + " dbPassword=\"&bad;SECRET\"/>", "SECRET"},
        {"bad reference in a secret element's text", "<" + kTop + "><password>&bad;SECRET</password></" + kTop + ">",
         "SECRET"},
        {"bad reference deep in a secret element",
         "<" + kTop + "><credential><v a=\"&bad;SECRET\"/></credential></" + kTop + ">", "SECRET"},
        {"bad reference elsewhere is cut short", "<" + kTop + " other=\"&" + std::string(60, 'z') + "\"/>",
         "zzzzzzzzzzzzzzzzzzzz"},
        {"bad integer is cut short", "<" + kTop + " jobId=\"" + std::string(100, '7') + "x\"/>",
         "77777777777777777777777777777"},
        {"a long element name is cut", "<" + longName + "/>",
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSetup request;
        std::string error;
        // The rows fail for different reasons, from bad content to a wrong top element, so the
        // check asks only for a failure. The code for each kind is fixed by the other tests.
        EXPECT_NE(request.unserialize(c.text, {}, &error), CN_CODEC_OK);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find(c.mustNotShow), std::string::npos) << error;
        // The bound holds for the row with the name of 5000 characters too, so the length of an
        // error text does not follow the length of the input.
        EXPECT_LT(error.size(), 200u) << error;
    }

    // Control characters of the peer are escaped: a line end cannot forge a
    // log line.
    const struct {
        const char* name;
        std::string text;
        // The escaped form the error must contain: a backslash, x and two lowercase hex digits, so
        // a line feed reads \x0a and a tab \x09.
        const char* shows;
    } escaped[] = {
        {"bad integer", "<" + kTop + " jobId=\"1\nFORGED\t\"/>", "1\\x0aFORGED\\x09"},
        // (the reader turns a CR LF into one line end)
        {"bad reference", "<" + kTop + " instanceName=\"&a\r\nb\"/>", "&a\\x0ab"},
    };
    for (const auto& c : escaped) {
        SCOPED_TRACE(c.name);
        ClientSetup request;
        std::string error;
        EXPECT_EQ(request.unserialize(c.text, {}, &error), CN_CODEC_BAD_CONTENT);
        EXPECT_NE(error.find(c.shows), std::string::npos) << error;
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // fail the comparison although it is no control character.
        for (char ch : error)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << error;
    }
}

TEST_F(CNMessageCodecTest, SizeAndDepthLimitsAreParameters)
{
    ClientSetup request;
    std::string text = "<" + kTop + " instanceName=\"" + std::string(1000, 'x') + "\"/>";
    std::string error;
    // The text is 1047 bytes long: 44 up to and including the opening quote, 1000 for the value
    // and 3 for the end. A limit one byte lower refuses it.
    EXPECT_EQ(request.unserialize(text, {.maxSize = text.size() - 1, .maxDepth = 100}, &error), CN_CODEC_TOO_LARGE);
    EXPECT_NE(error.find("over the limit of " + std::to_string(text.size() - 1) + " bytes"), std::string::npos)
        << error;
    // A text exactly as long as the limit is accepted, so the limit counts as the largest size
    // allowed.
    EXPECT_EQ(request.unserialize(text, {.maxSize = text.size(), .maxDepth = 100}), CN_CODEC_OK);

    // Known records count as levels too: ClientSetup > clients > clientInfo
    // > client > clientEntity is five.
    std::string deep = "<" + kTop +
                       "><clients><clientInfo><client><clientEntity/></client></clientInfo>"
                       "</clients></" +
                       kTop + ">";
    EXPECT_EQ(request.unserialize(deep, {.maxSize = 1000, .maxDepth = 4}), CN_CODEC_TOO_DEEP);
    // The same text passes with one level more, which fixes the boundary: the top element is level
    // 1, and a depth equal to the limit is allowed.
    EXPECT_EQ(request.unserialize(deep, {.maxSize = 1000, .maxDepth = 5}), CN_CODEC_OK);
}

// Damages valid messages at random and accepts either outcome, as long as a failure comes with an
// error text and a success gives a message that survives another round trip.
TEST_F(CNMessageCodecTest, MangledTextNeverCrashesTheReader)
{
    ClientSetup full;
    msgtest::fillEveryField(full, 5);
    // The fixed seed gives the same inputs in each run, so a failure can be repeated. Adding or
    // moving a call to random() changes everything that is drawn after it.
    std::mt19937 random(20240601);
    // Characters with a meaning in XML, so that a single changed byte is likely to hit quoting,
    // tags, references or comments and not just alter a letter.
    const char noise[] = "<>&;\"'=/![]-#x0 \n";
    // Besides a full message: wide elements (known and unknown, around the
    // attribute limit) and long runs of empty elements (list items, unknown
    // ones, text items, around the element limit).
    auto run = [&](const std::string& piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // Builds an element with the given number of attributes. The names are drawn from a0 up to a
    // followed by the count, so with many attributes some names come up twice by chance and the
    // check for repeated attributes is exercised too.
    auto wide = [&](const std::string& element, std::size_t count) {
        std::string text = "<" + element;
        for (std::size_t i = 0; i < count; ++i)
            text += " a" + std::to_string(random() % (count + 1)) + "=\"" + std::to_string(i) + "\"";
        return text + "/>";
    };
    // The limits are taken from the default options that the reads below use, so the texts stay
    // near the limits when the defaults change.
    const CNDecodeOptions defaults;
    // The random parts place the texts on both sides of a limit: the attributes run from one below
    // it to one above, and the <clients/> items from two below to one above. The full message has
    // to stay first, because the loop uses index 0 for most rounds.
    const std::string texts[] = {
        toXml(full),
        "<" + kTop + " jobId=\"1\">" + wide("clients", defaults.maxAttributes - 1 + random() % 3) + "</" + kTop + ">",
        "<" + kTop + ">" + wide("x", 2000 + random() % 1000) + "</" + kTop + ">",
        "<" + kTop + ">" + run("<clients/>", defaults.maxElements - 2 + random() % 4) + "</" + kTop + ">",
        "<" + kTop + "><ext>" + run("<a/>", 50000 + random() % 100000) + "</ext></" + kTop + ">",
        "<" + kTop + "><clients><clientInfo><client>" + run("<ipAddresses/>", 20000) +
            "</client></clientInfo></clients></" + kTop + ">",
    };
    for (int round = 0; round < 1600; ++round) {
        // The first 1500 rounds use the full message and the last 100 go through the six texts in
        // turn, since the long ones take more time. As six is a multiple of three, texts 0 and 3
        // always meet the cutting branch below in those rounds and the other four meet the noise.
        const std::string& text = texts[round < 1500 ? 0 : round % std::size(texts)];
        std::string mangled = text;
        if (round % 3 == 0) {
            // The new length runs from 0 to one less than the old one, so at least the last
            // character is lost and an empty text can occur. The texts must not be empty, or the
            // remainder would divide by zero.
            mangled.resize(random() % mangled.size());
        } else {
            // Four draws may hit the same place or put back the character that was there, so a
            // mangled text can still be valid.
            for (int n = 0; n < 4; ++n)
                mangled[random() % mangled.size()] = noise[random() % (sizeof noise - 1)];
        }
        ClientSetup request;
        std::string error;
        int result = request.unserialize(mangled, {}, &error);
        // On failure the mangled text is printed, since it is the actual input that caused it.
        EXPECT_TRUE(result == CN_CODEC_OK || !error.empty()) << mangled;
        if (result == CN_CODEC_OK) {
            // What was read writes out and reads back to the same message.
            ClientSetup again;
            // An accepted message must be writable and readable again. Damage that the reader let
            // through but that the writer cannot express would show up here.
            ASSERT_EQ(again.unserialize(toXml(request)), CN_CODEC_OK) << mangled;
            EXPECT_TRUE(sameContent(request, again));
        }
    }
}

} // namespace
