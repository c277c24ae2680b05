// One package of each handler family of the catalogue through the
// application processor on a domain database that holds the product
// catalogue a new domain gets: the
// factory builds the family's class, the install writes the family's rows,
// the read back gives what the family stores (its stored secret only to an
// admitted requester) and the de-configuration leaves the rows it keeps. The
// table is the one the end-to-end run through the service checks
// (NXPackageFamilyTable.h). The table is tied to the handlers that packages/
// builds and to the catalogue: each handler has its family row, each package
// of the factory's table its catalogue rows, or a listed reason why not.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXPackageFactory.h"
#include "foundation/NXInstallNodeTexts.h"
#include "foundation/NXInstallUtils.h"
#include "include/NXInstallManagerApi.h"
#include "packages/NXPackageHandlers.h"
#include "platform/net/NXTransportPassword.h"
#include "support/NXPackageFamilyTable.h"
#include "support/NXPackageHandlerTestSupport.h"
#include "support/NXProductCatalogueSupport.h"

namespace {

constexpr int kFirstClient = 5;
// The seeded operating system of each family's client.
int osIdOf(const NXPackageFamily& family)
{
    return family.os == "Unix" ? 2 : 1;
}
// What an installer's request of a client's own install says of itself, as
// the installers' requests to the service do.
const std::string kClientInstall =
    "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"";

class PackageFamilyTableTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        nxLoadProductCatalogue([this](const std::string& sql) { exec(sql); });
        // The order of packages in a request comes from this domain's
        // dependencies.
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
        m_families = NXPackageFamilies([this](const std::string& plain) { return stored(plain); });
        for (std::size_t i = 0; i < m_families.size(); ++i) {
            const std::string id = std::to_string(kFirstClient + static_cast<int>(i));
            const std::string name = nxFamilyClient(m_families[i]);
            exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES (" + id + ", '" + name +
                 "', '" + name + ".example.test', " + std::to_string(osIdOf(m_families[i])) + ")");
        }
    }

    void TearDown() override
    {
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
        NXPackageHandlerTest::TearDown();
    }

protected:
    NXInstallManagerApplicationProcessor& run(const NXPackageFamily& family, int clientId, int operation,
                                              CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        return runXml(family, clientId, operation, requestXml(family, nxFamilyClient(family), operation, family.node),
                      nxFamilyClient(family), origin);
    }

    // The request of `operation` for the family's package on client `name`,
    // with `node` as the family's node on an install.
    std::string requestXml(const NXPackageFamily& family, const std::string& name, int operation,
                           const std::string& node)
    {
        const bool install = operation == NXInstallManager::INSTALL_CLIENT;
        std::string packages;
        if (install)
            for (int packageId : family.with)
                packages += "<packages packageId=\"" + std::to_string(packageId) + "\"/>";
        const std::string xml =
            "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" requestType=\"" +
            std::to_string(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) + "\" localeId=\"0\" " +
            (install ? kClientInstall : std::string()) + "><clients><clientInfo><client><clientEntity clientName=\"" +
            name + "\"/></client></clientInfo><components>" + packages + "<packages packageId=\"" +
            std::to_string(family.packageId) + "\"/>" + (install ? node : std::string()) +
            "</components></clients></NXInstallManager_ClientSetup>";
        return xml;
    }

    NXInstallManagerApplicationProcessor& runXml(const NXPackageFamily& family, int clientId, int operation,
                                                 const std::string& xml, const std::string& name,
                                                 CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        auto& processor = startEntry(
            xml, {.operation = operation, .clientId = clientId, .clientName = name, .origin = origin}, false);
        // What the client worker takes from the request's client before the
        // packages: the host name and the build.
        m_cache->SetClientHostName(name + ".example.test");
        m_cache->SetClientOSId(osIdOf(family));
        m_cache->SetPelorusBuild("BUILD80");
        EXPECT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        m_logStart = logLines().size();
        return processor;
    }

    void commit()
    {
        if (m_tran && m_tran->isOpen()) {
            ASSERT_EQ(m_tran->commitTran(), 0);
        }
    }

    // The configuration read back for `origin`, as text.
    std::string readBack(const NXPackageFamily& family, int clientId, CNMessageOrigin origin)
    {
        auto& processor = run(family, clientId, NXInstallManager::GET_CLIENT_CONFIG, origin);
        NXInstallManager::Components response;
        EXPECT_TRUE(processor.RetrieveApplicationConfiguration(&response)) << processor.GetErrorString();
        std::string text;
        EXPECT_EQ(response.serialize(text), 0);
        commit();
        return text;
    }

    void expectRows(const NXPackageFamily& family, int clientId, bool installed)
    {
        for (const NXFamilyRowCheck& row : family.rows)
            EXPECT_EQ(value(nxFamilyQuery(row.query, clientId)), installed ? row.installed : row.deconfigured)
                << (installed ? "installed: " : "de-configured: ") << row.query;
    }

    // The text columns of every table of the domain database, read once.
    const std::map<std::string, std::vector<std::string>>& textColumns()
    {
        if (m_columns.empty())
            for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table'"))
                for (const auto& column : rows("SELECT name, type FROM pragma_table_info('" + table[0] + "')"))
                    if (column[1].find("INT") == std::string::npos)
                        m_columns[table[0]].push_back(column[0]);
        return m_columns;
    }

    // True when a value of the domain database holds `text`.
    bool databaseHolds(const std::string& text)
    {
        std::string quoted;
        for (char c : text)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        for (const auto& [table, columns] : textColumns()) {
            std::string where;
            for (const std::string& column : columns)
                where += (where.empty() ? "" : " OR ") + ("instr(\"" + column + "\", '" + quoted + "') > 0");
            if (scalar("SELECT count(*) FROM \"" + table + "\" WHERE " + where) > 0)
                return true;
        }
        return false;
    }

    // True when a value of the domain database is a stored form of `plain`.
    bool databaseHoldsStoredFormOf(const std::string& plain)
    {
        for (const auto& [table, columns] : textColumns())
            for (const std::string& column : columns)
                for (const auto& row :
                     rows("SELECT \"" + column + "\" FROM \"" + table + "\" WHERE \"" + column + "\" LIKE '{NXPW%'")) {
                    std::string clear;
                    if (UtilDecrypt(row[0].c_str(), clear) == 0 && clear == plain)
                        return true;
                }
        return false;
    }

    // Each family's secret in the forms that install (`installing`) or in
    // those that are refused.
    void checkSecretForms(bool installing);

    std::vector<NXPackageFamily> m_families;
    std::map<std::string, std::vector<std::string>> m_columns;
};

TEST_F(PackageFamilyTableTest, EachFamilyInstallsReadsBackAndDeconfiguresWithItsRows)
{
    int clientId = kFirstClient;
    for (const NXPackageFamily& family : m_families) {
        SCOPED_TRACE(family.handler);
        for (const std::string& secret : family.secrets)
            m_secrets.push_back(secret);

        auto& install = run(family, clientId, NXInstallManager::INSTALL_CLIENT);
        ASSERT_EQ(install.GetApplicationObjects().size(), 1 + family.with.size());
        NXInstallManagerApplication* object = install.GetApplicationObjects().back();
        EXPECT_EQ(object->GetComponentId(), family.packageId) << "installed after the packages it needs";
        EXPECT_NE(std::string(typeid(*object).name()).find(family.handler), std::string::npos)
            << "the factory's class: " << typeid(*object).name();
        ASSERT_TRUE(install.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0) << clientErrorText();
        commit();
        expectRows(family, clientId, true);

        const std::string admitted = readBack(family, clientId, CNMessageOrigin::Internal);
        EXPECT_NE(admitted.find(family.readBack), std::string::npos) << admitted;
        if (!family.readBackSecret.empty()) {
            EXPECT_NE(admitted.find(family.readBackSecret), std::string::npos) << admitted;
            const std::string other = readBack(family, clientId, CNMessageOrigin::RemotePeer);
            EXPECT_EQ(other.find(family.readBackSecret), std::string::npos) << "a remote peer not admitted";
        }

        auto& deconfigure = run(family, clientId, NXInstallManager::DECONFIGURE_PACKAGES);
        ASSERT_TRUE(deconfigure.DeConfigureApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0) << clientErrorText();
        commit();
        expectRows(family, clientId, false);
        ++clientId;
    }
    expectNoSecretInLogs();
}

// Each family's secret in its four forms, through the admission every
// request passes before anything of it runs and then through the handler:
// the stored form is taken as it is and the transport form is turned into a
// stored form, and either installs with the secret kept only in a stored
// form that decrypts to it; plain text and a stored form of another key are
// refused, named by where they stand, and wiped from the request. Given to
// the handler all the same, neither reaches the database.
void PackageFamilyTableTest::checkSecretForms(bool installing)
{
    int clientId = installing ? 200 : 300;
    for (const NXPackageFamily& family : m_families) {
        if (family.secretAt.empty())
            continue;
        const std::string plain = family.secrets.front();
        m_secrets.push_back(plain);
        for (const NXFamilySecretForm& form : nxFamilySecretForms(plain, family.secretStored, family.opaqueSecret)) {
            if (form.installs != installing)
                continue;
            SCOPED_TRACE(family.handler + ", " + form.form);
            const int id = ++clientId;
            const std::string name = nxFamilyClient(family) + "-" + std::to_string(id);
            exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES (" + std::to_string(id) +
                 ", '" + name + "', '" + name + ".example.test', " + std::to_string(osIdOf(family)) + ")");
            const std::string xml =
                requestXml(family, name, NXInstallManager::INSTALL_CLIENT, nxFamilyNodeWith(family, form.value));

            NXInstallManager::ClientSetup request;
            ASSERT_EQ(request.unserialize(xml), CN_CODEC_OK);
            std::vector<NXSecretRefusal> refused;
            std::string why;
            ASSERT_TRUE(NXTransportPassword::AdmitSecrets(request, refused, why)) << why;
            std::string admitted;
            ASSERT_EQ(request.serialize(admitted), CN_CODEC_OK);
            EXPECT_EQ(admitted.find(NX_TRANSPORT_PASSWORD_TAG), std::string::npos) << admitted;
            EXPECT_EQ(admitted.find(plain), std::string::npos) << admitted;

            if (!form.installs) {
                ASSERT_EQ(refused.size(), 1u);
                const std::string where = refused[0].node + "/@" + refused[0].attribute;
                EXPECT_TRUE(where.ends_with("clients/components/" + family.secretAt)) << where;
                EXPECT_EQ(refused[0].listField, NXInstallManager::ClientSetup::clients.fieldId);
                EXPECT_EQ(admitted.find(form.value), std::string::npos) << "wiped";
                // The handler given the value that was refused keeps it
                // nowhere: its writer refuses it.
                auto& install = runXml(family, id, NXInstallManager::INSTALL_CLIENT, xml, name);
                if (install.InstallApplications() && clientError() == 0)
                    commit();
                else if (m_tran && m_tran->isOpen())
                    m_tran->rollbackTran();
                EXPECT_FALSE(databaseHolds(plain));
                EXPECT_FALSE(databaseHolds(form.value));
                continue;
            }
            EXPECT_TRUE(refused.empty()) << refused.size();
            auto& install = runXml(family, id, NXInstallManager::INSTALL_CLIENT, admitted, name);
            ASSERT_TRUE(install.InstallApplications()) << clientErrorText();
            EXPECT_EQ(clientError(), 0) << clientErrorText();
            commit();
            expectRows(family, id, true);
            // Kept in a stored form that decrypts to the secret, never in
            // the clear. An opaque text is kept as it came: a stored form
            // given is kept encrypted as that text.
            const bool opaqueStored = family.opaqueSecret && form.value == family.secretStored;
            EXPECT_FALSE(databaseHolds(plain));
            EXPECT_TRUE(databaseHoldsStoredFormOf(opaqueStored ? form.value : plain))
                << "the secret is kept in its stored form";
        }
    }
    expectNoSecretInLogs();
}

TEST_F(PackageFamilyTableTest, EachSecretInStoredOrTransportFormIsAdmittedAndKeptStored)
{
    checkSecretForms(true);
}

TEST_F(PackageFamilyTableTest, EachSecretInPlainTextOrAnotherKeysFormIsRefusedAndNowhereKept)
{
    checkSecretForms(false);
}

// A package whose node fails validation is still installed: an installer's
// request that names a family's package without the family's node fails the
// handler's validation, and the install goes on. The package is recorded
// and the request's entry carries no error: the warning that the node's
// settings were skipped is only logged. Every family whose node is required
// keeps this rule but the object server, whose install fails without its
// node; the families whose node is optional validate without it.
TEST_F(PackageFamilyTableTest, APackageWhoseNodeFailedValidationIsStillInstalled)
{
    const std::set<std::string> nodeOptional = {
        "NXExchangeWebFolder", "NXContentIndexingServer", "NXIndexingServer",        "NXDiagnosticsAndUsageServer",
        "NXMongoDatabase",     "NXMessageQueue",          "NXClinicalImageArchiving"};
    const std::string failsWithoutNode = "NXObjectServer";
    int clientId = 400;
    int covered = 0;
    for (const NXPackageFamily& family : m_families) {
        if (family.node.empty() || nodeOptional.contains(family.handler) || family.handler == failsWithoutNode)
            continue;
        SCOPED_TRACE(family.handler);
        const int id = ++clientId;
        const std::string name = nxFamilyClient(family) + "-" + std::to_string(id);
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES (" + std::to_string(id) +
             ", '" + name + "', '" + name + ".example.test', " + std::to_string(osIdOf(family)) + ")");
        // The mail agents' server node is not theirs alone: it stays, and
        // their own node goes.
        const std::string kept =
            family.node.starts_with("<serverInfo") ? family.node.substr(0, family.node.find("/>") + 2) : "";
        auto& install = runXml(family, id, NXInstallManager::INSTALL_CLIENT,
                               requestXml(family, name, NXInstallManager::INSTALL_CLIENT, kept), name);
        NXInstallManagerApplication* object = install.GetApplicationObjects().back();
        ASSERT_EQ(object->GetComponentId(), family.packageId);
        EXPECT_FALSE(object->IsXMlValidationSuccess()) << "validated without its node";
        EXPECT_TRUE(install.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0) << clientErrorText();
        commit();
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + std::to_string(id) +
                        " AND kelPackageID = " + std::to_string(family.packageId)),
                  1);
        ++covered;
    }
    EXPECT_GE(covered, 20);
}

// The texts of a message's records, depth first: each record holding a set
// text that is no secret, with the field and the element path.
void eachText(CNMessageBase& record, const std::string& path,
              const std::function<void(CNMessageBase&, const CNFieldDef&, const std::string&)>& visit)
{
    const CNClassDef& cls = record.messageClass();
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Text && !field.isSecret() && record.isSet(key))
            visit(record, field, path);
        else if (field.kind == CNFieldKind::Record) {
            if (CNMessageBase* child = record.getObjectAccessor(key, false))
                eachText(*child, path + "/" + field.name, visit);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (CNMessageList* list = record.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    eachText(item, path + "/" + field.name, visit);
        }
    }
}

// Hostile values in every text of every family's node: an over-long text is
// refused everywhere and a control character in a path, an account name or
// a URL is refused, each naming the attribute; a character XML does not
// allow is refused elsewhere by the reader; every other value (SQL and path
// metacharacters, format directives, quotes and references, other control
// characters elsewhere) reaches the handler, which neither crashes nor lets
// the value forge a line of its log nor touch another row.
TEST_F(PackageFamilyTableTest, HostileValuesInEveryTextOfEveryNodeAreRefusedByNameOrStoredAsGiven)
{
    struct Hostile {
        const char* what;
        std::string value;
        bool refusedEverywhere; // over its bound
        bool refusedInPaths;    // a control character
        bool refusedByReader;   // a character XML does not allow
    };
    const std::vector<Hostile> values = {
        {"over-long", std::string(NX_NODE_TEXT_LIMIT + 1, 'x'), true, true, false},
        {"a line feed", "x\nforged line INFO", false, true, false},
        {"a carriage return and an escape", "x\r\x1b[2J", false, true, true},
        {"DEL and a C1 control", "x\x7f\xc2\x85", false, true, false},
        {"SQL", "x'); DROP TABLE APP_Client; --", false, false, false},
        {"path metacharacters", "../../../etc/passwd*?|;$(id)", false, false, false},
        {"format directives", "%s%n%x%p%%", false, false, false},
        {"quotes and references", "\"quoted\" 'single' &amp; &lt;tag&gt; ${HOME} %PATH%", false, false, false},
    };
    // The texts of the families' nodes that hold a path, an account name, a
    // mailbox's name or a URL, and so refuse a control character; every
    // other text of a node takes one. Each is met at least once below.
    const std::set<std::string> pathsAccountsAndUrls = {
        "adminConsoleUrl",
        "adminUrl",
        "complianceSearchUrl",
        "domainName",
        "endUserSearchUrl",
        "indexDirectory",
        "installDirectory",
        "logFileLocation",
        "mailboxName",
        "path",
        "searchSvcWebAlias",
        "searchWebAlias",
        "userName",
        "webConsoleUrl",
        "webServiceAlias",
        "webServiceUrl",
        "webUrl",
        "xmlViewWebAlias",
    };
    std::set<std::string> met;
    int clientId = 1000;
    for (const NXPackageFamily& family : m_families) {
        if (family.node.empty())
            continue;
        const std::string original = requestXml(family, "x", NXInstallManager::INSTALL_CLIENT, family.node);
        NXInstallManager::ClientSetup parsed;
        ASSERT_EQ(parsed.unserialize(original), CN_CODEC_OK);
        auto* components = parsed.getlistobject(NXInstallManager::ClientSetup::clients, false)
                               ->item<NXInstallManager::ClientsComposition>(0)
                               .getObjectAccessor<NXInstallManager::Components>(
                                   NXInstallManager::ClientsComposition::components, false);
        ASSERT_NE(components, nullptr);
        std::size_t texts = 0;
        eachText(*components, "c", [&](CNMessageBase&, const CNFieldDef&, const std::string&) { ++texts; });
        for (std::size_t at = 0; at < texts; ++at) {
            for (const Hostile& hostile : values) {
                const int id = ++clientId;
                const std::string name = nxFamilyClient(family) + "-h" + std::to_string(id);
                NXInstallManager::ClientSetup request;
                ASSERT_EQ(request.unserialize(requestXml(family, name, NXInstallManager::INSTALL_CLIENT, family.node)),
                          CN_CODEC_OK);
                auto* node = request.getlistobject(NXInstallManager::ClientSetup::clients, false)
                                 ->item<NXInstallManager::ClientsComposition>(0)
                                 .getObjectAccessor<NXInstallManager::Components>(
                                     NXInstallManager::ClientsComposition::components, false);
                std::size_t seen = 0;
                std::string attribute;
                eachText(*node, "clients/components",
                         [&](CNMessageBase& record, const CNFieldDef& field, const std::string& path) {
                             if (seen++ != at)
                                 return;
                             record.setstring(CNFieldKey{record.messageClass().id, field.id}, hostile.value);
                             attribute = path + "/@" + field.name;
                         });
                SCOPED_TRACE(family.handler + " " + attribute + ": " + hostile.what);
                std::vector<NXNodeTextFault> faults;
                NXCheckNodeTexts(*node, "clients/components", faults);
                const std::string field = attribute.substr(attribute.rfind('@') + 1);
                const bool pathAccountOrUrl = pathsAccountsAndUrls.contains(field);
                if (pathAccountOrUrl)
                    met.insert(field);
                const bool refused = hostile.refusedEverywhere || (hostile.refusedInPaths && pathAccountOrUrl);
                if (refused) {
                    ASSERT_EQ(faults.size(), 1u);
                    EXPECT_EQ(faults[0].where, attribute);
                    continue;
                }
                EXPECT_TRUE(faults.empty()) << faults.front().where << " " << faults.front().why;
                std::string xml;
                ASSERT_EQ(request.serialize(xml), CN_CODEC_OK);
                if (hostile.refusedByReader) {
                    // Written as a reference to a character XML does not
                    // allow, which the reader refuses before any handler
                    // sees the request.
                    NXInstallManager::ClientSetup reread;
                    std::string why;
                    EXPECT_EQ(reread.unserialize(xml, {}, &why), CN_CODEC_BAD_CONTENT) << xml;
                    EXPECT_NE(why.find("&#"), std::string::npos) << why;
                    continue;
                }
                exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES (" +
                     std::to_string(id) + ", '" + name + "', '" + name + ".example.test', " +
                     std::to_string(osIdOf(family)) + ")");
                auto& install = runXml(family, id, NXInstallManager::INSTALL_CLIENT, xml, name);
                if (install.InstallApplications() && clientError() == 0)
                    commit();
                else if (m_tran && m_tran->isOpen())
                    m_tran->rollbackTran();
            }
        }
    }
    EXPECT_EQ(met, pathsAccountsAndUrls) << "each name of the list is a text of a node";
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE id = 5"), 1) << "no row is touched by a value";
    for (const std::string& line : logLines())
        EXPECT_FALSE(line.starts_with("forged line")) << line;
}

// Every family of the table is a package of the domain's catalogue on the
// operating system of its client.
TEST_F(PackageFamilyTableTest, EveryFamilyHasItsPackageMapRow)
{
    for (const NXPackageFamily& family : m_families) {
        SCOPED_TRACE(family.handler);
        EXPECT_GT(count("kelPackageMap WHERE kelPackageID = " + std::to_string(family.packageId) +
                        " AND appTypeId <> 0 AND kelOperatingSystemId = " + std::to_string(osIdOf(family))),
                  0);
    }
}

// Every handler that packages/ builds has its family row, or is listed with
// the reason why it has none; a listed handler has no row and is built.
TEST_F(PackageFamilyTableTest, EveryHandlerHasItsFamilyRow)
{
    std::set<std::string> rows;
    for (const NXPackageFamily& family : m_families)
        rows.insert(family.handler);
    const std::map<std::string, std::string> without = NXHandlersWithoutFamily();
    std::set<std::string> built;
    for (std::string_view name : NXPackageHandlerNames()) {
        built.insert(std::string(name));
        const bool listed = without.contains(std::string(name));
        EXPECT_NE(rows.contains(std::string(name)), listed)
            << name << (listed ? ": listed without a family row, but has one" : ": no family row and no reason");
    }
    for (const auto& [handler, reason] : without)
        EXPECT_TRUE(built.contains(handler)) << handler << " is listed, but packages/ builds no such handler";
    for (const std::string& handler : rows)
        EXPECT_TRUE(built.contains(handler)) << "the family row of " << handler << " names no handler";
}

// Every package of the factory's table has its rows in the catalogue of a
// new domain (a package-map row, whose application type the catalogue
// has), or is listed with the reason why it has none. A package listed as
// one of a family has a package of its row that the catalogue maps.
TEST_F(PackageFamilyTableTest, EveryPackageOfTheFactoryHasItsCatalogueRowsOrAReason)
{
    const std::map<int, NXNoCatalogueRow> without = NXPackagesWithoutCatalogueRows();
    const auto mapped = [this](int packageId) {
        return count("kelPackageMap WHERE kelPackageID = " + std::to_string(packageId)) > 0;
    };
    std::set<int> inTable;
    for (const NXPackageClassRow& row : NXPackageClassTable()) {
        bool rowMapped = false;
        for (int id : row.packageIds)
            rowMapped = rowMapped || mapped(id);
        for (int id : row.packageIds) {
            SCOPED_TRACE(std::string(row.className) + ", package " + std::to_string(id));
            inTable.insert(id);
            EXPECT_EQ(count("kelPackage WHERE id = " + std::to_string(id)), 1) << "a package of the catalogue";
            const auto reason = without.find(id);
            if (reason == without.end()) {
                EXPECT_TRUE(mapped(id)) << "no package-map row, and no reason listed";
                EXPECT_EQ(count("kelPackageMap m LEFT JOIN APP_StxType t ON t.type = m.appTypeId WHERE "
                                "m.kelPackageID = " +
                                std::to_string(id) + " AND t.type IS NULL"),
                          0)
                    << "a package-map row names an application type the catalogue does not have";
                continue;
            }
            EXPECT_FALSE(mapped(id)) << "listed without a package-map row, but has one";
            if (reason->second == NXNoCatalogueRow::OtherOperatingSystem ||
                reason->second == NXNoCatalogueRow::OtherWindowsPackage) {
                EXPECT_TRUE(rowMapped) << "listed as another package of a family the catalogue maps";
            }
        }
    }
    for (const auto& [id, reason] : without)
        EXPECT_TRUE(inTable.contains(id)) << "package " << id << " is listed, but is no package of the factory";
}

} // namespace
