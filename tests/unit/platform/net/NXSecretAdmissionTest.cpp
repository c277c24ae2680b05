// The admission of a request's secrets: every secret held in the stored
// form, whatever its kind and wherever it stands, is taken when empty or in
// a stored form that decrypts under the domain key, turned into the stored
// form when in transport form, and otherwise wiped and refused with where
// it stands; secrets of other kinds (authcodes) are left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/security/NXPassword.h"
#include "support/NxStoredPassword.h"
#include "unit/platform/PlatformTestDir.h"

namespace {

using NXInstallManager::ClientSetup;

// Every test gets its own directory and key file, and with them two samples: a stored form of
// "the-secret" and a copy of it with one character changed. The key is loaded and unloaded through
// static calls on NXPassword, so it belongs to the process and not to the fixture object; each
// test must therefore start by loading it and end by dropping it.
class NXSecretAdmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        std::string error;
        // The file has to exist before it can be loaded, and the key has to be loaded before the
        // stored sample is made. A failed ASSERT here also keeps the test body from running, so no
        // case is judged without a key.
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(m_dir.file("domain.key"), error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(m_dir.file("domain.key"), error), NXPW_E_NONE) << error;
        m_stored = nxStoredPassword("the-secret");
        m_foreign = m_stored;
        // One character in the middle is swapped for one that surely differs: 'Q' becomes 'A',
        // while 'A' becomes 'B'. Length and leading mark stay the same, so the text still looks
        // like a stored form and fails only when it is decrypted.
        m_foreign[m_foreign.size() / 2] = m_foreign[m_foreign.size() / 2] == 'A' ? 'B' : 'A';
    }
    // Runs after a failed SetUp too, and after the test that has already unloaded the key itself.
    void TearDown() override { NXPassword::UnloadKey(); }

    // A request with a login block and two client entries; `login`,
    // `first` and `second` are the inner XML of the login block and of the
    // entries' components, `client` the attributes of the second entry's
    // client.
    static std::string request(const std::string& login, const std::string& first, const std::string& second,
                               const std::string& client = "")
    {
        // The fragments are pasted in unescaped, so callers must pass well-formed XML. That is
        // also what lets a case write a character reference such as &#123; and have it reach the
        // parser as written.
        const auto entry = [](const std::string& components, const std::string& attributes) {
            return "<clients><clientInfo><client " + attributes +
                   "><clientEntity clientName=\"c\"/></client></clientInfo><components>" + components +
                   "</components></clients>";
        };
        // The authcode is in every request, in plain text, so that each case can also show that
        // the admission leaves it untouched.
        return "<NXInstallManager_ClientSetup operationType=\"0\"><clientAuthentication>" + login +
               "</clientAuthentication><organization authcode=\"plain-authcode\"/>" + entry(first, "") +
               entry(second, client) + "</NXInstallManager_ClientSetup>";
    }

    PlatformTestDir m_dir;
    std::string m_stored;
    std::string m_foreign;
};

// Each case goes through the same three steps: parse the request, admit its secrets in place,
// serialize the message again. The outcome is then judged twice, by the refusals reported and by
// what is left in the serialized text.
TEST_F(NXSecretAdmissionTest, EachFormOfEachKindIsTakenConvertedOrRefusedWhereItStands)
{
    struct Case {
        const char* what;
        std::string xml;
        // The refusal expected: "" none; else its node's end and attribute.
        std::string node;
        // Text in parentheses stands for an element the schema does not know; the refusal then
        // names the nearest known node in place of the element itself.
        std::string attribute;
        // True when the secret stands inside one of the repeated clients entries, which decides
        // the list field the refusal must carry.
        bool inEntry;
        // Compared only when a refusal is expected; the accepted cases leave it value-initialized.
        NXSecretFault fault;
    };
    // Left open inside the password attribute: a case appends the value and then closes the
    // attribute and both elements.
    const std::string account = "<sqlAgent><userAccount userName=\"sa\" password=\"";
    // The same text can fare differently by place. "YSDK abc" is accepted as a login password but
    // is PlainText in an agent's account, and the altered stored form is NotDecrypted as a client
    // password but accepted as web-server credentials.
    const std::vector<Case> cases = {
        {"stored forms and empty values",
         request("<userAccount userName=\"u\" password=\"" + m_stored + "\"/>", account + m_stored + "\"/></sqlAgent>",
                 "<mongoDB pAccess=\"\"/>", "password=\"" + m_stored + "\""),
         "",
         "",
         false,
         {}},
        {"transport forms of every kind",
         request("<userAccount userName=\"u\" password=\"{NXPLAIN}the-secret\"/>",
                 account + "{NXPLAIN}the-secret\"/></sqlAgent><mongoDB pAccess=\"{NXPLAIN}the-secret\"/>",
                 "<srmExchange webServerCredentials=\"{NXPLAIN}the-secret\"/>", "password=\"{NXPLAIN}the-secret\""),
         "",
         "",
         false,
         {}},
        {"a session token in the login block",
         request("<userAccount userName=\"u\" password=\"YSDK abc\"/>", "", ""),
         "",
         "",
         false,
         {}},
        {"plain text in an agent's account", request("", "", account + "the-secret\"/></sqlAgent>"),
         "clients/components/sqlAgent/userAccount", "password", true, NXSecretFault::PlainText},
        {"a session token in an agent's account", request("", account + "YSDK abc\"/></sqlAgent>", ""),
         "clients/components/sqlAgent/userAccount", "password", true, NXSecretFault::PlainText},
        {"plain text in an access value", request("", "<mongoDB pAccess=\"the-secret\"/>", ""),
         "clients/components/mongoDB", "pAccess", true, NXSecretFault::PlainText},
        // Web-server credentials are an opaque text: taken in any form and
        // encrypted as given.
        {"plain credentials",
         request("", "", "<srmExchange webServerCredentials=\"u:the-secret\"/>"),
         "",
         "",
         false,
         {}},
        {"credentials that look like a stored form of another key",
         request("", "", "<srmExchange webServerCredentials=\"" + m_foreign + "\"/>"),
         "",
         "",
         false,
         {}},
        {"a client password of another key", request("", "", "", "password=\"" + m_foreign + "\""),
         "clients/clientInfo/client", "password", true, NXSecretFault::NotDecrypted},
        {"a login password in plain text", request("<userAccount userName=\"u\" password=\"the-secret\"/>", "", ""),
         "clientAuthentication/userAccount", "password", false, NXSecretFault::PlainText},
        {"a transport form where the request places nothing",
         request("", "<sqlAgent><extra secret=\"{NXPLAIN}the-secret\"/></sqlAgent>", ""), "clients/components/sqlAgent",
         "(an element it does not know)", true, NXSecretFault::NotPlaced},
        // However the marker is written, what the schema does not know is
        // read as a reader of the kept text would read it.
        {"a transport form in an attribute it does not know", request("", "", "", "note=\"{NXPLAIN}the-secret\""),
         "clients/clientInfo/client", "note", true, NXSecretFault::NotPlaced},
        {"its brace written as a reference", request("", "", "", "note=\"&#123;NXPLAIN}the-secret\""),
         "clients/clientInfo/client", "note", true, NXSecretFault::NotPlaced},
        {"a letter written as a reference", request("", "", "", "note=\"{NX&#80;LAIN}the-secret\""),
         "clients/clientInfo/client", "note", true, NXSecretFault::NotPlaced},
        {"a hexadecimal reference in an element it does not know",
         request("", "<sqlAgent><extra secret=\"&#x7B;NXPLAIN&#x7d;the-secret\"/></sqlAgent>", ""),
         "clients/components/sqlAgent", "(an element it does not know)", true, NXSecretFault::NotPlaced},
        {"a reference in the text of an element it does not know",
         request("", "<sqlAgent><extra>x &#123;NXPLAIN}the-secret</extra></sqlAgent>", ""),
         "clients/components/sqlAgent", "(an element it does not know)", true, NXSecretFault::NotPlaced},
        {"the marker split by a CDATA section",
         request("", "<sqlAgent><extra>{NX<![CDATA[PLAIN}the-secret]]></extra></sqlAgent>", ""),
         "clients/components/sqlAgent", "(an element it does not know)", true, NXSecretFault::NotPlaced},
        {"in the login block", request("<extra note=\"&#123;NXPLAIN}the-secret\"/>", "", ""), "clientAuthentication",
         "(an element it does not know)", false, NXSecretFault::NotPlaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh message for each case, because the admission rewrites the secrets inside it.
        ClientSetup message;
        ASSERT_EQ(message.unserialize(c.xml), CN_CODEC_OK);
        std::vector<NXSecretRefusal> refused;
        std::string why;
        // True is expected even where a secret is refused: single refusals go into the list, and
        // false is for a request that cannot be admitted as a whole.
        ASSERT_TRUE(NXTransportPassword::AdmitSecrets(message, refused, why)) << why;
        std::string admitted;
        ASSERT_EQ(message.serialize(admitted), CN_CODEC_OK);
        EXPECT_NE(admitted.find("authcode=\"plain-authcode\""), std::string::npos) << "another kind of secret";
        if (c.node.empty()) {
            // The streamed front() is evaluated only when the expectation fails, that is, when the
            // list has an element.
            EXPECT_TRUE(refused.empty()) << refused.front().node;
            EXPECT_EQ(admitted.find("{NXPLAIN}"), std::string::npos) << admitted;
            EXPECT_EQ(admitted.find("the-secret"), std::string::npos) << admitted;
            // Nothing was refused here, so the checks below, which index the first refusal, must
            // not be reached.
            continue;
        }
        ASSERT_EQ(refused.size(), 1u);
        // Only the end of the path is compared, so a case need not spell out what precedes it.
        EXPECT_TRUE(refused[0].node.ends_with(c.node)) << refused[0].node;
        EXPECT_EQ(refused[0].attribute, c.attribute);
        EXPECT_EQ(refused[0].fault, c.fault);
        // A plain login password expects 0, while a plain password in an agent's account expects
        // the id of the clients field.
        EXPECT_EQ(refused[0].listField, c.inEntry ? ClientSetup::clients.fieldId : 0u);
        // The wiping is checked for secrets in places the schema knows; for NotPlaced the case
        // asks only for the refusal.
        if (c.fault != NXSecretFault::NotPlaced) {
            EXPECT_EQ(admitted.find("the-secret"), std::string::npos) << "wiped: " << admitted;
            EXPECT_EQ(admitted.find(m_foreign), std::string::npos) << "wiped";
        }
    }
}

// Turning a transport form into a stored one needs the domain key. Without it the call itself
// fails, with a reason, and the clear text must still be gone from the message.
TEST_F(NXSecretAdmissionTest, TransportFormsThatCannotBeStoredRefuseTheRequestAndWipeEverySecret)
{
    ClientSetup message;
    ASSERT_EQ(message.unserialize(
                  request("", "<mongoDB pAccess=\"{NXPLAIN}the-secret\"/>", "", "password=\"" + m_stored + "\"")),
              CN_CODEC_OK);
    // Must come before the admission, and after SetUp has made the stored sample, which needs the
    // key.
    NXPassword::UnloadKey();
    std::vector<NXSecretRefusal> refused;
    std::string why;
    EXPECT_FALSE(NXTransportPassword::AdmitSecrets(message, refused, why));
    EXPECT_EQ(why, std::string(NX_TRANSPORT_PASSWORD_NOT_STORED) + "no domain key is loaded");
    std::string admitted;
    ASSERT_EQ(message.serialize(admitted), CN_CODEC_OK);
    EXPECT_EQ(admitted.find("the-secret"), std::string::npos) << admitted;
}

// Web-server credentials are an opaque text, kept as they came: the session
// layer leaves their transport form to the admission, which encrypts every
// form without the transport mark, so that the stored text decrypts once to
// what the request carried (a stored form given to that stored form).
TEST_F(NXSecretAdmissionTest, AnOpaqueTextIsEncryptedAsItCame)
{
    // The two texts differ only for the transport form, where "{NXPLAIN}u:the-secret" is expected
    // back as "u:the-secret".
    struct Case {
        const char* what;
        std::string given;
        std::string asItCame;
    } const cases[] = {
        {"plain text", "u:the-secret", "u:the-secret"},
        {"transport form", "{NXPLAIN}u:the-secret", "u:the-secret"},
        {"a stored form of this Hubnode", m_stored, m_stored},
        {"a stored form of another key", m_foreign, m_foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientSetup message;
        // The login carries a transport form as well, to show that the session step converts that
        // one and passes the credentials on unchanged.
        ASSERT_EQ(message.unserialize(request("<userAccount userName=\"u\" password=\"{NXPLAIN}login\"/>", "",
                                              "<srmExchange webServerCredentials=\"" + c.given + "\"/>")),
                  CN_CODEC_OK);
        std::string why;
        // The second argument says that the session is confidential; the end of this test passes
        // false.
        ASSERT_TRUE(NXTransportPassword::AcceptSecrets(message, true, why)) << why;
        std::string received;
        ASSERT_EQ(message.serialize(received), CN_CODEC_OK);
        EXPECT_EQ(received.find("{NXPLAIN}login"), std::string::npos) << "a login is stored on arrival";
        EXPECT_NE(received.find("webServerCredentials=\"" + c.given + "\""), std::string::npos) << received;

        std::vector<NXSecretRefusal> refused;
        ASSERT_TRUE(NXTransportPassword::AdmitSecrets(message, refused, why)) << why;
        EXPECT_TRUE(refused.empty());
        std::string admitted;
        ASSERT_EQ(message.serialize(admitted), CN_CODEC_OK);
        const std::string mark = "webServerCredentials=\"";
        const std::size_t at = admitted.find(mark) + mark.size();
        // Catches a missing attribute: find then returns npos, and adding the mark's 22 characters
        // wraps round to 21, below the 22 required. A match at the very start gives exactly 22 and
        // passes.
        ASSERT_GE(at, mark.size()) << admitted;
        const std::string kept = admitted.substr(at, admitted.find('"', at) - at);
        EXPECT_TRUE(kept.starts_with("{NXPW3}")) << kept;
        // Sized from the stored text, with one byte more than decrypt is told of: for 40 stored
        // characters the buffer has 41 and the length passed in is 40. The call puts the real
        // length in its place, and the string is cut to it.
        std::string plain(kept.size() + 1, '\0');
        unsigned long length = plain.size() - 1;
        ASSERT_NE(NXPassword().decrypt(kept.c_str(), plain.data(), &length), 0);
        plain.resize(length);
        // One decryption must give back the given text, even when that was a stored form itself:
        // such a form is encrypted again, not recognised and kept.
        EXPECT_EQ(plain, c.asItCame);
    }
    // Over a session that is not confidential the transport form is refused.
    ClientSetup message;
    ASSERT_EQ(message.unserialize(request("", "", "<srmExchange webServerCredentials=\"{NXPLAIN}u:the-secret\"/>")),
              CN_CODEC_OK);
    std::string why;
    // The transport form is refused at the session step, before any admission, even though it
    // stands in an opaque text.
    EXPECT_FALSE(NXTransportPassword::AcceptSecrets(message, false, why));
    EXPECT_EQ(why, NX_TRANSPORT_PASSWORD_REFUSED);
}

} // namespace
