// What the service keeps of requests and answers for later holds no secret
// in the clear: over TLS, a client's resource-management credentials read
// back in a saved request's answer and in an asynchronous answer whose push
// failed, and a saved request that quotes a password in a text and carries a
// plain value under an attribute name the schema does not know. The domain
// database is looked into, table by table and byte by byte (the database
// file and its write-ahead log), while the answers wait; the answers come
// back as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxWaitFor.h"

namespace {

// A client-setup request of one entry for client `name` at a loopback
// address, whose client port nothing listens on: a push to it is refused at
// once.
struct KeptRequest {
    int operation = NXInstallManager::INSTALL_CLIENT;
    std::string name;
    std::string host = "127.0.0.5";
    long long flags = 0;
    std::string clientExtra;    // attributes of the client (its password)
    std::string clientChildren; // elements inside the client
    std::string children;       // elements of the request before its clients
    std::string components = "<packages packageId=\"1\"/>";

    std::string xml() const
    {
        return "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" requestType=\"" +
               std::to_string(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) +
               "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" remoteClient=\"1\" requestFlags=\"" +
               std::to_string(flags) + "\">" + children +
               "<clients><clientInfo><client nxdPort=\"1\" evmgrcPort=\"8401\" installDirectory=\"/opt/nx\" " +
               clientExtra + "><clientEntity clientName=\"" + name + "\" hostName=\"" + host +
               "\"/>"
               "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
               "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
               "<jobResultsDir path=\"/opt/nx/jobresults\"/><versionInfo buildString=\"BUILD80\">"
               "<release releaseString=\"11\"/></versionInfo>" +
               clientChildren +
               "</client><clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/>"
               "</clientInfo><components>" +
               components + "</components></clients></NXInstallManager_ClientSetup>";
    }
};

class NxKeptTextSecretsTest : public NxHubE2ETest {
protected:
    // Where `needle` lies in the clear in the domain database now: the
    // tables whose values hold it, and the files of the database (the
    // database itself and its write-ahead log) whose bytes do.
    std::vector<std::string> inTheClear(const std::string& needle) const
    {
        std::vector<std::string> found;
        for (const auto& [name, content] : databaseRows()) {
            bool holds = false;
            for (const auto& row : content)
                for (const auto& value : row)
                    holds = holds || value.find(needle) != std::string::npos;
            if (holds)
                found.push_back("table " + name);
        }
        for (const std::string& file : {var("hub.db"), var("hub.db-wal")})
            if (slurpFile(file).find(needle) != std::string::npos)
                found.push_back(file);
        return found;
    }

    // Registers `name` as its installer does over TLS, with `components`;
    // the stored form of the client's password the Hubnode keeps (its
    // credential).
    std::string install(const std::string& name, const std::string& components)
    {
        KeptRequest request;
        request.name = name;
        request.flags = NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL;
        request.clientExtra = "password=\"" + stored("installer-made-" + name) + "\"";
        request.components = components;
        const ToolRun sent = send(request.xml(), m_tcp);
        EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), "0") << sent.out << sent.err;
        const std::string password = text("SELECT client_password FROM APP_Client WHERE name = '" + name + "'");
        remember(password);
        remember(plainOf(password));
        return password;
    }

    // The client's configuration asked for over TLS with its credential,
    // with `flags`.
    KeptRequest configurationRead(const std::string& name, const std::string& credential, long long flags) const
    {
        KeptRequest read;
        read.operation = NXInstallManager::GET_CLIENT_CONFIG;
        read.name = name;
        read.flags = flags;
        read.children = "<clientAuthentication/>";
        read.clientExtra = "password=\"" + credential + "\"";
        read.components = "<packages packageId=\"403\"/>";
        return read;
    }

    // The text kept in `column` of record `id`, read as the service reads it.
    std::string kept(const std::string& column, const std::string& id) const
    {
        std::string out;
        EXPECT_EQ(NxKelXMLRequest::ReadKeptText(text("SELECT " + column + " FROM KelXMLRequest WHERE id = " + id), out),
                  0);
        return out;
    }

    // Fetches the saved request's answer with its token over TLS.
    ToolRun fetch(const std::string& id, const std::string& token)
    {
        return send("<NXInstallManager_ClientSetup operationType=\"37\" xmlRequestId=\"" + id +
                        "\" xmlRequestToken=\"" + token + "\"/>",
                    m_tcp);
    }
};

TEST_F(NxKeptTextSecretsTest, ResourceManagementCredentialsReadBackForLaterAreKeptEncrypted)
{
    // Given in plain text over TLS: the service keeps them encrypted and
    // reads them back as they came.
    const std::string credentials = "web-admin:kept-srm-Pa55-e2e";
    rememberPlain(credentials);
    const std::string credential =
        install("srm-kept", "<packages packageId=\"403\"/><srmExchange webServerCredentials=\"" + credentials + "\"/>");
    ASSERT_FALSE(credential.empty());
    EXPECT_EQ(inTheClear(credentials), std::vector<std::string>{});

    // A saved read-back: its answer waits for the client, whose push is
    // refused, or for the fetch.
    const ToolRun saved =
        send(configurationRead("srm-kept", credential, NXInstallManager::REQUEST_FLAG_SAVE_REQUEST).xml(), m_tcp);
    const std::string id = nxAttributeOf(saved.out, "xmlRequestId");
    const std::string token = nxAttributeOf(saved.out, "xmlRequestToken");
    ASSERT_FALSE(id.empty()) << saved.out << saved.err;
    remember(token);
    ASSERT_TRUE(nxWaitUntil([&] { return !text("SELECT responseText FROM KelXMLRequest WHERE id = " + id).empty(); }));
    EXPECT_NE(kept("responseText", id).find("webServerCredentials=\"" + credentials + "\""), std::string::npos)
        << "the answer is kept whole";

    // An asynchronous read-back: its push is refused and the work queue
    // keeps the answer. No answer comes back on the session.
    const std::string clientId = text("SELECT id FROM APP_Client WHERE name = 'srm-kept'");
    const std::string queued = "FROM KelXMLRequest WHERE requestText = '' AND kind = " + clientId;
    nxinstall(
        "send " +
        writeFile("async.xml", configurationRead("srm-kept", credential, NXInstallManager::REQUEST_FLAG_ASYNC).xml()) +
        " --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + var("certs/domain-ca.pem") +
        " --timeout 10");
    ASSERT_TRUE(nxWaitUntil([&] { return !text("SELECT id " + queued).empty(); }));
    const std::string queuedId = text("SELECT id " + queued);
    EXPECT_NE(kept("responseText", queuedId).find("webServerCredentials=\"" + credentials + "\""), std::string::npos)
        << "the queued answer is kept as it was";

    // Neither answer lies in the clear in the database, its log or a table.
    EXPECT_EQ(inTheClear(credentials), std::vector<std::string>{});
    EXPECT_TRUE(text("SELECT responseText FROM KelXMLRequest WHERE id = " + id).starts_with(NX_KEPT_TEXT_TAG));

    // Fetched, the saved answer is as it was.
    const ToolRun fetched = fetch(id, token);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out << fetched.err;
    EXPECT_NE(fetched.out.find("webServerCredentials=\"" + credentials + "\""), std::string::npos) << fetched.out;
}

TEST_F(NxKeptTextSecretsTest, AKeptRequestHoldsNoQuotedPasswordNorNearMissValueInTheClear)
{
    // A password quoted in the text of an element the schema does not know,
    // and a plain value under a near-miss of a secret attribute's name. The
    // request is saved for later processing.
    const std::string quoted = "quoted-Pa55-in-a-note";
    const std::string nearMiss = "near-miss-Pa55-value";
    KeptRequest request;
    request.name = "kept-note";
    request.flags = NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL | NXInstallManager::REQUEST_FLAG_SAVE_REQUEST;
    request.clientExtra = "password=\"" + stored("installer-made-kept-note") + "\" pasword=\"" + nearMiss + "\"";
    request.clientChildren = "<note>&lt;password&gt;" + quoted + "&lt;/password&gt; refused: 1 &lt; 2</note>";
    request.host = "127.0.0.6";
    // nxinstall sends an attribute the schema does not know only when told.
    const ToolRun saved = nxinstall("send " + writeFile("request.xml", request.xml()) + m_tcp + " --force");
    const std::string id = nxAttributeOf(saved.out, "xmlRequestId");
    const std::string token = nxAttributeOf(saved.out, "xmlRequestToken");
    ASSERT_FALSE(id.empty()) << saved.out << saved.err;
    remember(token);

    // Processed as before: the client is registered, and its answer waits
    // for the fetch.
    ASSERT_TRUE(nxWaitUntil([&] { return !text("SELECT responseText FROM KelXMLRequest WHERE id = " + id).empty(); }));
    EXPECT_NE(text("SELECT id FROM APP_Client WHERE name = 'kept-note'"), "");
    remember(text("SELECT client_password FROM APP_Client WHERE name = 'kept-note'"));
    for (const std::string& secret : {quoted, nearMiss}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(inTheClear(secret), std::vector<std::string>{});
    }

    // The kept request, as the service reads it, is the request as given:
    // the attribute and the text it does not know included.
    const std::string keptRequest = kept("requestText", id);
    EXPECT_NE(keptRequest.find("pasword=\"" + nearMiss + "\""), std::string::npos) << keptRequest;
    EXPECT_NE(keptRequest.find(quoted), std::string::npos) << keptRequest;

    const ToolRun fetched = fetch(id, token);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out << fetched.err;
    EXPECT_NE(fetched.out.find("clientName=\"kept-note\""), std::string::npos) << fetched.out;
}

} // namespace
