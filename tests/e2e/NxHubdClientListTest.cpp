// The client list of a domain of 12,000 clients with two or three packages
// each, read whole from nxhubd on its shipped defaults: by nxinstall over
// the local socket, with each client's packages and with identities only,
// and as a saved request over TLS whose kept answer the administrator
// fetches. Each row runs beside its twin on a domain of 10 clients, which
// reads as it always did. The two services and their generated clients are
// made once for the suite; the answers' sizes and times are printed for the
// record.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"
#include "support/NxGeneratedHub.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxWaitFor.h"

namespace {

// Every generated client has the file system and the advanced file system;
// every third one has the console too.
const nxbench::ClientPackages kListedPackages{{702}, 701, 3};

// The bit of requestFlags that asks for the clients' identities only.
constexpr long long kIdentitiesOnly = 0x80;

// The clients an answer lists, by name: the ids of each one's packages in
// increasing order (none for an identity).
using Listed = std::map<std::string, std::vector<int>>;

// A client-setup answer as nxinstall prints it (indented), read back.
struct ReadAnswer {
    Listed clients;
    std::size_t entries = 0;
    std::size_t unindentedBytes = 0; // the answer's text without indentation
    std::string problem;             // why it does not parse
};

ReadAnswer readAnswer(const std::string& xml)
{
    ReadAnswer read;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        read.problem = parsed.description();
        return read;
    }
    const pugi::xml_node answer = document.child("NXInstallManager_ClientSetup");
    for (pugi::xml_node entry : answer.children("clients")) {
        ++read.entries;
        const std::string name =
            entry.child("clientInfo").child("client").child("clientEntity").attribute("clientName").value();
        std::vector<int>& packages = read.clients[name];
        for (pugi::xml_node package : entry.child("components").children("packages"))
            packages.push_back(package.attribute("packageId").as_int());
        std::sort(packages.begin(), packages.end());
    }
    std::ostringstream unindented;
    answer.print(unindented, "", pugi::format_raw);
    read.unindentedBytes = unindented.str().size();
    return read;
}

// The first few differences between `expected` and `listed`, after their
// number.
std::string differences(const Listed& expected, const Listed& listed)
{
    const auto ids = [](const std::vector<int>& packages) {
        std::string text;
        for (int id : packages)
            text += (text.empty() ? "" : ",") + std::to_string(id);
        return "{" + text + "}";
    };
    std::vector<std::string> found;
    for (const auto& [name, packages] : expected) {
        const auto at = listed.find(name);
        if (at == listed.end())
            found.push_back(name + " is missing");
        else if (at->second != packages)
            found.push_back(name + " has " + ids(at->second) + ", not " + ids(packages));
    }
    for (const auto& [name, packages] : listed)
        if (expected.count(name) == 0)
            found.push_back(name + " is listed, not expected");
    if (found.empty())
        return {};
    std::string text = std::to_string(found.size()) + " differences:";
    for (std::size_t i = 0; i < found.size() && i < 5; ++i)
        text += "\n  " + found[i];
    return text;
}

// The beginning of a long text, for failure messages.
std::string headOf(const std::string& text)
{
    return text.size() <= 2000 ? text : text.substr(0, 2000) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The last lines of the service's log `log` that say something failed,
// for failure messages.
std::string failuresIn(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("ailed") != std::string::npos || line.find("Unable") != std::string::npos)
            lines.push_back(line);
    std::string text;
    for (std::size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

class NxHubdClientListTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_small = std::make_unique<NxGeneratedHub>(10, kListedPackages);
        s_large = std::make_unique<NxGeneratedHub>(12000, kListedPackages);
        std::printf("[ domains  ] 10 and 12000 generated clients added in %lld ms and %lld ms\n",
                    static_cast<long long>(s_small->generated.count()),
                    static_cast<long long>(s_large->generated.count()));
    }
    static void TearDownTestSuite()
    {
        for (auto* hub : {&s_small, &s_large}) {
            if (*hub) {
                EXPECT_TRUE((*hub)->stop()) << (*hub)->problem();
            }
            hub->reset();
        }
    }

    // What the list of `hub` must hold: every generated client with its
    // packages (none for identities), and the domain's other live clients
    // (the Hubnode) with theirs as the database records them.
    static Listed expectedOf(const NxGeneratedHub& hub, int clients, bool identities)
    {
        Listed expected;
        for (int n = 1; n <= clients; ++n)
            expected[nxbench::clientName(n)] =
                identities ? std::vector<int>{} : nxbench::packagesOf(n, kListedPackages);
        for (const auto& row : nxSqlRows(hub.var("hub.db"), "SELECT c.name, p.kelPackageID FROM APP_Client c "
                                                            "LEFT JOIN kelInstalledPackages p ON p.ClientId = c.id "
                                                            "WHERE c.deleted = 0 AND c.id < 1000 ORDER BY 1, 2")) {
            std::vector<int>& packages = expected[row[0]];
            if (!identities && !row[1].empty())
                packages.push_back(std::stoi(row[1]));
        }
        return expected;
    }

    static std::unique_ptr<NxGeneratedHub> s_small;
    static std::unique_ptr<NxGeneratedHub> s_large;
};

std::unique_ptr<NxGeneratedHub> NxHubdClientListTest::s_small;
std::unique_ptr<NxGeneratedHub> NxHubdClientListTest::s_large;

// Each row asks the list of the shipped example request, on the domain of
// 10 clients and then on that of 12,000: all its clients come back, with
// their packages unless it asks for identities only.
TEST_F(NxHubdClientListTest, TheWholeListOfALargeDomainIsReadAsThatOfASmallOne)
{
    ASSERT_TRUE(s_small->problem().empty()) << s_small->problem();
    ASSERT_TRUE(s_large->problem().empty()) << s_large->problem();
    const std::string example = slurpFile(NX_SOURCE_DIR "/data/examples/list-clients.xml");
    const std::string operation = "operationType=\"15\"";
    ASSERT_NE(example.find(operation), std::string::npos) << example;
    const struct Row {
        const char* what;
        bool identities;
        bool saved; // saved over TLS with its answer kept, and fetched
    } rows[] = {
        {"the full list over the local socket", false, false},
        {"the full list saved and fetched over TLS", false, true},
        {"the identities over the local socket", true, false},
    };
    // One row on one domain; a failure ends that run only.
    const auto run = [&](const Row& row, NxGeneratedHub& hub, int clients) {
        long long flags = row.identities ? kIdentitiesOnly : 0;
        if (row.saved)
            flags |= NXInstallManager::REQUEST_FLAG_SAVE_REQUEST | NXInstallManager::REQUEST_FLAG_RESPONSE_KEPT;
        std::string request = example;
        if (flags != 0)
            request.replace(request.find(operation), operation.size(),
                            operation + " requestFlags=\"" + std::to_string(flags) + "\"");
        const std::string file = flags == 0 ? std::string(NX_SOURCE_DIR "/data/examples/list-clients.xml")
                                            : hub.writeFile("list-" + std::to_string(flags) + ".xml", request);

        std::string figures;
        ToolRun answer;
        const auto asked = std::chrono::steady_clock::now();
        if (!row.saved) {
            answer = hub.nxinstall("send " + file + hub.local());
            figures = "answered in " + std::to_string(secondsSince(asked)) + " s";
        } else {
            const ToolRun saved = hub.nxinstall("send " + file + hub.tlsAsAdministrator());
            const std::string id = nxAttributeOf(saved.out, "xmlRequestId");
            const std::string token = nxAttributeOf(saved.out, "xmlRequestToken");
            ASSERT_EQ(saved.exitCode, 0) << saved.out << saved.err;
            ASSERT_FALSE(id.empty() || id == "0") << saved.out;
            const double savedIn = secondsSince(asked);
            // A worker processes it and keeps its answer, or says it could
            // not.
            const auto taken = std::chrono::steady_clock::now();
            const std::string kept = "SELECT length(responseText) FROM KelXMLRequest WHERE id = " + id;
            ASSERT_TRUE(nxWaitUntil(
                [&] {
                    return !hub.text(kept).empty() ||
                           hub.log().find("Unable to save XML response for ID [" + id + "]") != std::string::npos;
                },
                kNxWaitBound, std::chrono::milliseconds(50)))
                << "the saved request " << id << " was not processed";
            ASSERT_NE(hub.text(kept), "") << "its answer was not kept:\n" << failuresIn(hub.log());
            const double processedIn = secondsSince(taken);
            const auto fetching = std::chrono::steady_clock::now();
            answer = hub.nxinstall(
                "send " +
                hub.writeFile("fetch.xml", "<NXInstallManager_ClientSetup operationType=\"" +
                                               std::to_string(NXInstallManager::GET_CLIENT_XML_RESPONSE) +
                                               "\" xmlRequestId=\"" + id + "\" xmlRequestToken=\"" + token + "\"/>") +
                hub.tlsAsAdministrator());
            figures = "saved in " + std::to_string(savedIn) + " s, processed in " + std::to_string(processedIn) +
                      " s, fetched in " + std::to_string(secondsSince(fetching)) + " s";
            // Fetched whole, the kept answer is gone.
            if (answer.exitCode == 0) {
                EXPECT_EQ(hub.text("SELECT count(*) FROM KelXMLRequest WHERE id = " + id), "0");
            }
        }
        const ReadAnswer read = readAnswer(answer.out);
        std::printf("[ figures  ] %s, %d clients: exit code %d, answer of %zu bytes (%zu as printed), %s\n", row.what,
                    clients, answer.exitCode, read.unindentedBytes, answer.out.size(), figures.c_str());
        ASSERT_EQ(answer.exitCode, 0) << answer.err << headOf(answer.out) << "\nThe service's log:\n"
                                      << failuresIn(hub.log());
        EXPECT_NE(answer.out.find("errorCode=\"0\""), std::string::npos) << headOf(answer.out);
        ASSERT_EQ(read.problem, "") << headOf(answer.out);
        const Listed expected = expectedOf(hub, clients, row.identities);
        EXPECT_EQ(read.entries, expected.size()) << "one entry a client";
        EXPECT_EQ(differences(expected, read.clients), "");
    };
    for (const Row& row : rows) {
        for (const auto& [hub, clients] : {std::pair{s_small.get(), 10}, std::pair{s_large.get(), 12000}}) {
            SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(clients) + " clients");
            run(row, *hub, clients);
        }
    }
}

} // namespace
