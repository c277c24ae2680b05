// Every package family of the domain's catalogue through nxhubd as a
// domain's installers and operators use it, over TLS and over the local
// socket: an installer installs one package of the family on a new client,
// the configuration is read back with the client's credential and without
// it, and the package is de-configured;
// after each step the rows of the family's handler are checked against the
// table its in-process run checks too (NXPackageFamilyTable.h). The table
// runs in slices, each on a service of its own. One request installs several
// families at once, in the order of their dependencies.
// After each test no secret that the families' requests carried is in the
// clear in the service's logs, database or files (NxHubE2ETest).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXPackageFamilyTable.h"
#include "support/NxHubE2ESupport.h"

namespace {

enum class Transport { Tls, LocalSocket };

// A client-setup request with one entry for client `name`.
struct FamilyRequest {
    int operation = NXInstallManager::INSTALL_CLIENT;
    std::string name;
    std::string requestExtra; // attributes of the request
    std::string clientExtra;  // attributes of the client (its password)
    std::string children;     // elements of the request before its clients
    std::string components;   // inside <components>
    bool unixClient = false;  // a client of another operating system than Windows

    std::string osInfo() const
    {
        if (unixClient)
            return "<osInfo osType=\"Unix\" osSubType=\"Linux\" platformType=\"X86\" osVersion=\"Any\">"
                   "<displayInfo osName=\"Linux\" processorType=\"x86\"/></osInfo>";
        return "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
               "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>";
    }

    std::string xml() const
    {
        return "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" requestType=\"" +
               std::to_string(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) +
               "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" " + requestExtra + ">" + children +
               "<clients><clientInfo><client nxdPort=\"8400\" evmgrcPort=\"8401\" installDirectory=\"/opt/nx\" " +
               clientExtra + "><clientEntity clientName=\"" + name + "\" hostName=\"" + name + ".example\"/>" +
               osInfo() +
               "<jobResultsDir path=\"/opt/nx/jobresults\"/><versionInfo buildString=\"BUILD80\">"
               "<release releaseString=\"11\"/></versionInfo></client>"
               "<clientProps binarySetId=\"" +
               (unixClient ? "3" : "1") +
               "\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo>"
               "<components>" +
               components + "</components></clients></NXInstallManager_ClientSetup>";
    }
};

std::string packageXml(int packageId)
{
    return "<packages packageId=\"" + std::to_string(packageId) + "\"/>";
}

// The families of the table run in slices, one service started per slice and
// transport, so that no single run takes long.
constexpr int kFamilySlices = 4;

class NxPackageFamilyRun : public NxHubE2ETest {
protected:
    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        if (HasFatalFailure())
            return;
        // The table's stored forms are made under the service's key; the
        // scan after the test looks for them and for their plain texts.
        m_families = NXPackageFamilies([this](const std::string& plain) { return stored(plain); });
        for (const NXPackageFamily& family : m_families)
            for (const std::string& secret : family.secrets)
                rememberPlain(secret);
    }

    virtual Transport transport() const = 0;
    const std::string& target() const { return transport() == Transport::Tls ? m_tcp : m_local; }

    // An installer's install of `components` on the new client `name`; its
    // id, 0 when it was not recorded.
    long long install(const std::string& name, const std::string& components, bool unixClient = false)
    {
        FamilyRequest request;
        request.name = name;
        request.unixClient = unixClient;
        request.requestExtra =
            "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"";
        request.clientExtra = "password=\"" + stored("installer-made-" + name) + "\"";
        request.components = components;
        ToolRun sent = send(request.xml(), target());
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), "0") << sent.out;
        const long long id = std::stoll("0" + text("SELECT id FROM APP_Client WHERE name = '" + name + "'"));
        const std::string password = text("SELECT client_password FROM APP_Client WHERE name = '" + name + "'");
        remember(password);
        remember(plainOf(password));
        m_passwords[name] = password;
        return id;
    }
    // The client's credential, as its installer keeps it.
    std::string credential(const std::string& name) { return "password=\"" + m_passwords[name] + "\""; }

    void expectRows(const NXPackageFamily& family, long long clientId, bool installed)
    {
        for (const NXFamilyRowCheck& row : family.rows) {
            // An installer over TLS is admitted only for its new client: a
            // row of the domain that needs a requester admitted for the
            // Hubnode's own client is left as it was.
            const std::string expected = transport() == Transport::Tls && !row.byRemoteInstaller.empty()
                                             ? row.byRemoteInstaller
                                             : (installed ? row.installed : row.deconfigured);
            EXPECT_EQ(text(nxFamilyQuery(row.query, clientId)), expected)
                << (installed ? "installed: " : "de-configured: ") << row.query;
        }
    }

    // Installs the family's package with what the same request installs
    // before it on its client; the client's id.
    long long installFamily(const NXPackageFamily& family)
    {
        std::string components;
        for (int packageId : family.with)
            components += packageXml(packageId);
        return install(nxFamilyClient(family), components + packageXml(family.packageId) + family.node,
                       family.os == "Unix");
    }

    std::vector<NXPackageFamily> m_families;
    std::map<std::string, std::string> m_passwords;
};

class NxPackageFamilyTest : public NxPackageFamilyRun, public ::testing::WithParamInterface<Transport> {
protected:
    Transport transport() const override { return GetParam(); }
};

class NxPackageFamilySliceTest : public NxPackageFamilyRun,
                                 public ::testing::WithParamInterface<std::tuple<Transport, int>> {
protected:
    Transport transport() const override { return std::get<0>(GetParam()); }

    // The families of this slice, and first the families of other slices
    // whose clients a node of this slice names (the web server of a
    // console): those are installed before the slice's own.
    std::vector<const NXPackageFamily*> slice(std::vector<const NXPackageFamily*>& named) const
    {
        const int at = std::get<1>(GetParam());
        const std::size_t begin = m_families.size() * at / kFamilySlices;
        const std::size_t end = m_families.size() * (at + 1) / kFamilySlices;
        std::vector<const NXPackageFamily*> own;
        for (std::size_t i = begin; i < end; ++i)
            own.push_back(&m_families[i]);
        for (const NXPackageFamily* family : own)
            for (const NXPackageFamily& other : m_families) {
                const bool inSlice = std::find(own.begin(), own.end(), &other) != own.end();
                if (&other != family && !inSlice &&
                    family->node.find("\"" + nxFamilyClient(other) + "\"") != std::string::npos &&
                    std::find(named.begin(), named.end(), &other) == named.end())
                    named.push_back(&other);
            }
        return own;
    }
};

TEST_P(NxPackageFamilySliceTest, EachFamilyIsInstalledReadBackAndDeconfiguredOnANewClient)
{
    std::vector<const NXPackageFamily*> named;
    const std::vector<const NXPackageFamily*> families = slice(named);
    ASSERT_FALSE(families.empty());
    for (const NXPackageFamily* family : named) {
        SCOPED_TRACE("named by a family of the slice: " + family->handler);
        ASSERT_GT(installFamily(*family), 2);
    }
    for (const NXPackageFamily* each : families) {
        const NXPackageFamily& family = *each;
        SCOPED_TRACE(family.handler);
        const std::string name = nxFamilyClient(family);
        const long long id = installFamily(family);
        ASSERT_GT(id, 2);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + std::to_string(id) +
                        " AND kelPackageID = " + std::to_string(family.packageId)),
                  1);
        expectRows(family, id, true);

        // The configuration read back with the client's credential.
        FamilyRequest read;
        read.operation = NXInstallManager::GET_CLIENT_CONFIG;
        read.name = name;
        read.unixClient = family.os == "Unix";
        read.children = "<clientAuthentication/>";
        read.clientExtra = credential(name);
        ToolRun sent = send(read.xml(), target());
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_NE(sent.out.find("<packages packageId=\"" + std::to_string(family.packageId) + "\""), std::string::npos)
            << sent.out;
        EXPECT_NE(sent.out.find(family.readBack), std::string::npos) << sent.out;
        if (!family.readBackSecret.empty()) {
            EXPECT_NE(sent.out.find(family.readBackSecret), std::string::npos) << sent.out;
        }

        // Without it: a remote peer is refused and gets nothing of the
        // client; an operator on the local socket is admitted.
        read.clientExtra.clear();
        sent = send(read.xml(), target());
        if (transport() == Transport::Tls) {
            EXPECT_NE(sent.exitCode, 0) << sent.out;
            EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), std::to_string(NX_MSG_REQUESTER_NOT_ADMITTED)) << sent.out;
            EXPECT_EQ(sent.out.find("jobresults"), std::string::npos) << sent.out;
            if (!family.readBackSecret.empty()) {
                EXPECT_EQ(sent.out.find(family.readBackSecret), std::string::npos) << sent.out;
            }
        } else {
            EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
            EXPECT_NE(sent.out.find(family.readBack), std::string::npos) << sent.out;
        }
        // Reading changes nothing.
        expectRows(family, id, true);

        // The package is de-configured with the client's credential.
        FamilyRequest deconfigure;
        deconfigure.operation = NXInstallManager::DECONFIGURE_PACKAGES;
        deconfigure.name = name;
        deconfigure.unixClient = family.os == "Unix";
        deconfigure.clientExtra = credential(name);
        deconfigure.components = packageXml(family.packageId);
        sent = send(deconfigure.xml(), target());
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), "0") << sent.out;
        expectRows(family, id, false);
    }
}

TEST_P(NxPackageFamilyTest, OneRequestInstallsSeveralFamiliesInTheOrderOfTheirDependencies)
{
    // The request names the media agent and the advanced file system before
    // the file system they need.
    const std::vector<int> named = {51, 702, 403, 703, 1};
    std::string components;
    for (int packageId : named)
        components += packageXml(packageId);
    std::vector<const NXPackageFamily*> families;
    for (int packageId : named)
        for (const NXPackageFamily& family : m_families)
            if (family.packageId == packageId) {
                families.push_back(&family);
                components += family.node;
            }
    ASSERT_EQ(families.size(), named.size());
    const long long id = install("fam-several", components);
    ASSERT_GT(id, 2);
    for (const NXPackageFamily* family : families) {
        SCOPED_TRACE(family->handler);
        expectRows(*family, id, true);
    }
    // Each package is recorded once, the file system before the media agent
    // and the advanced file system that need it.
    std::vector<std::string> order;
    for (const auto& row :
         rows("SELECT kelPackageID FROM kelInstalledPackages WHERE ClientId = " + std::to_string(id) + " ORDER BY id"))
        order.push_back(row[0]);
    ASSERT_EQ(order.size(), named.size()) << ::testing::PrintToString(order);
    const auto at = [&](int packageId) { return std::find(order.begin(), order.end(), std::to_string(packageId)); };
    for (int packageId : named)
        EXPECT_NE(at(packageId), order.end()) << packageId;
    EXPECT_LT(at(1), at(51)) << ::testing::PrintToString(order);
    EXPECT_LT(at(1), at(702)) << ::testing::PrintToString(order);
}

// A family's node that its handler refuses: the answer names the reason
// under the code of the phase that refused it, and the installer's new
// client is not recorded; the same request with the family's own node
// installs (each slice's run).
TEST_P(NxPackageFamilyTest, ARefusedNodeIsAnsweredWithItsReason)
{
    int listed = 0;
    for (const NXPackageFamily& family : m_families) {
        if (family.refusedNode.empty())
            continue;
        ++listed;
        SCOPED_TRACE(family.handler);
        const std::string name = nxFamilyClient(family) + "-refused";
        FamilyRequest request;
        request.name = name;
        request.unixClient = family.os == "Unix";
        request.requestExtra =
            "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"";
        request.clientExtra = "password=\"" + stored("installer-made-" + name) + "\"";
        for (int packageId : family.with)
            request.components += packageXml(packageId);
        request.components += packageXml(family.packageId) + family.refusedNode;
        const ToolRun sent = send(request.xml(), target());
        EXPECT_NE(sent.exitCode, 0) << sent.out;
        EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), std::to_string(NX_MSG_PHASE_APP_MANAGER_FAILED)) << sent.out;
        EXPECT_NE(sent.out.find(family.refusedSays), std::string::npos) << sent.out;
        EXPECT_EQ(count("APP_Client WHERE name = '" + name + "'"), 0) << "no client is recorded";
    }
    EXPECT_GT(listed, 0);
}

// Each family's secret in its four forms, as a hostile or careless installer
// sends it over TLS: the stored form and the transport form install and are
// kept only in a stored form that decrypts here; plain text and a stored
// form of another key refuse the entry, name where the secret stands, and
// leave no client, no row and no kept request behind. The scan after the
// test finds no plain text in the database nor in any file.
class NxPackageFamilySecretFormTest : public NxPackageFamilyTest {
protected:
    // Each family's secret in the forms that install (`installing`) or in
    // those that are refused.
    void sendSecretForms(bool installing);
};

void NxPackageFamilySecretFormTest::sendSecretForms(bool installing)
{
    for (const NXPackageFamily& family : m_families) {
        if (family.secretAt.empty())
            continue;
        const std::string plain = plainOf(family.secretStored);
        ASSERT_FALSE(plain.empty()) << family.handler;
        int n = 0;
        for (const NXFamilySecretForm& form : nxFamilySecretForms(plain, family.secretStored, family.opaqueSecret)) {
            ++n;
            if (form.installs != installing)
                continue;
            SCOPED_TRACE(family.handler + ", " + form.form);
            const std::string name = nxFamilyClient(family) + "-" + std::to_string(n);
            std::string components;
            for (int packageId : family.with)
                components += packageXml(packageId);
            components += packageXml(family.packageId) + nxFamilyNodeWith(family, form.value);
            FamilyRequest request;
            request.name = name;
            request.unixClient = family.os == "Unix";
            request.requestExtra = "remoteClient=\"1\" requestFlags=\"" +
                                   std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"";
            request.clientExtra = "password=\"" + stored("installer-made-" + name) + "\"";
            request.components = components;
            const ToolRun sent = send(request.xml(), target());
            const long long id = std::stoll("0" + text("SELECT id FROM APP_Client WHERE name = '" + name + "'"));
            if (form.installs) {
                EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), "0") << sent.out;
                ASSERT_GT(id, 2) << sent.out;
                expectRows(family, id, true);
                remember(text("SELECT client_password FROM APP_Client WHERE id = " + std::to_string(id)));
                continue;
            }
            EXPECT_NE(sent.out.find("errorCode=\"" + std::to_string(NX_MSG_SECRET_NOT_ADMITTED) + "\""),
                      std::string::npos)
                << sent.out;
            EXPECT_NE(sent.out.find(family.secretAt), std::string::npos) << sent.out;
            EXPECT_EQ(id, 0) << "no client is recorded";
            EXPECT_EQ(count("KelXMLRequest WHERE requestText LIKE '%" + name + "%'"), 0);
        }
    }
}

TEST_P(NxPackageFamilySecretFormTest, EachSecretInStoredOrTransportFormInstallsAndIsKeptStored)
{
    sendSecretForms(true);
}

TEST_P(NxPackageFamilySecretFormTest, EachSecretInPlainTextOrAnotherKeysFormIsRefusedWithNothingWritten)
{
    sendSecretForms(false);
}

// A client that registers again with a stored form of its password that
// does not decrypt here (given by the domain it came from) is told that its
// password is refused; its record keeps the password it had.
TEST_P(NxPackageFamilySecretFormTest, AClientPasswordOfAnotherKeyIsRefusedByName)
{
    const long long id = install("moved-client", packageXml(1));
    ASSERT_GT(id, 2);
    const std::string kept = text("SELECT client_password FROM APP_Client WHERE id = " + std::to_string(id));
    FamilyRequest again;
    again.name = "moved-client";
    again.requestExtra =
        "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"";
    again.clientExtra = "password=\"" + nxForeignStoredForm(stored("from-the-other-domain")) + "\"";
    again.components = packageXml(1);
    const ToolRun sent = send(again.xml(), target());
    EXPECT_NE(sent.out.find("errorCode=\"" + std::to_string(NX_MSG_SECRET_NOT_ADMITTED) + "\""), std::string::npos)
        << sent.out;
    EXPECT_NE(sent.out.find("clientInfo/client/@password"), std::string::npos) << sent.out;
    EXPECT_EQ(text("SELECT client_password FROM APP_Client WHERE id = " + std::to_string(id)), kept);
}

// The scan after each test finds the plain text of a secret that the
// service keeps in its stored form under a column of any name, in the
// database and in a file of its directory.
using NxSecretScanTest = NxHubE2ETest;

TEST_F(NxSecretScanTest, FindsThePlainTextOfAStoredSecretInTheDatabaseAndInFiles)
{
    const std::string plain = "scan-agent-account-secret";
    const std::string form = nxStoredPassword(plain);
    ASSERT_TRUE(exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (2, 'Agent Account Password', '" +
                     form + "'), (2, 'Agent Account Note', 'was " + plain + "')"));
    std::ofstream(var("left-behind.txt")) << "account " << plain << "\n";
    const std::vector<std::string> found = plainSecretsStored();
    const auto foundIn = [&](const std::string& where) {
        return std::count_if(found.begin(), found.end(), [&](const std::string& line) {
            return line.find(where) != std::string::npos && line.find(plain) != std::string::npos;
        });
    };
    EXPECT_EQ(foundIn("table APP_ClientProp"), 1);
    EXPECT_EQ(foundIn(var("left-behind.txt")), 1);
    EXPECT_EQ(found.size(), 2u);

    // Gone again, the scan after the test finds nothing.
    ASSERT_TRUE(exec("DELETE FROM APP_ClientProp WHERE attrName LIKE 'Agent Account %'"));
    std::filesystem::remove(var("left-behind.txt"));
    EXPECT_TRUE(plainSecretsStored().empty());
}

std::string transportName(Transport transport)
{
    return transport == Transport::Tls ? "Tls" : "LocalSocket";
}

INSTANTIATE_TEST_SUITE_P(Transports, NxPackageFamilyTest, ::testing::Values(Transport::Tls, Transport::LocalSocket),
                         [](const ::testing::TestParamInfo<Transport>& tested) { return transportName(tested.param); });

INSTANTIATE_TEST_SUITE_P(Tls, NxPackageFamilySecretFormTest, ::testing::Values(Transport::Tls),
                         [](const ::testing::TestParamInfo<Transport>& tested) { return transportName(tested.param); });

INSTANTIATE_TEST_SUITE_P(Transports, NxPackageFamilySliceTest,
                         ::testing::Combine(::testing::Values(Transport::Tls, Transport::LocalSocket),
                                            ::testing::Range(0, kFamilySlices)),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, int>>& tested) {
                             return transportName(std::get<0>(tested.param)) + "_Slice" +
                                    std::to_string(std::get<1>(tested.param) + 1);
                         });

} // namespace
