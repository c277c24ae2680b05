// Decode and encode of a realistic client-setup request (20 client entries of
// 10 packages each, with nested records) against plain pugixml parsing and
// printing of the same text, in the same run. After the table the program
// prints the two ratios, codec time over pugixml time (medians of nine
// repetitions, run in a random order so that a change of the machine's speed
// during the run falls on both sides), and for reference the cost of merely visiting every node of
// pugixml's DOM after parsing, the floor of any reader built on it.
//
// It also gives the cost of logging one typical install request (one client
// with two packages, about 1 KB): the logger's dump of the decoded message,
// masked, with its line formatted. The line goes to the fallback file of a
// directory that does not exist, so the file's open is tried and the disk
// write itself is left out.
//
// And the cost per MB of masking a value dense with secret names (an
// attribute the schema does not know, holding GUID=&quot;&quot; again and
// again) at two sizes ten times apart, logged as XML text: equal costs per
// MB say that the masking grows with the text's length.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using namespace NXInstallManager;

void addPackages(CNMessageList& packages, int client, int count)
{
    for (int p = 0; p < count; ++p) {
        CNMessageBase& package = packages.append();
        package.setint64(PackageInformation::packageId, 1000 + p * 17);
        package.setstring(PackageInformation::packageName,
                          "Package " + std::to_string(p) + " for client " + std::to_string(client));
        package.setint64(PackageInformation::fullUse, 1);
        package.setint64(PackageInformation::autoDiscovered, p % 2 ? 1 : 3);
        package.setstring(PackageInformation::osType, "Unix");
    }
}

void addClient(CNMessageList& clients, int n, int packages)
{
    auto& entry = static_cast<ClientsComposition&>(clients.append());
    entry.setint64(ClientsComposition::clientOperationType, INSTALL_CLIENT);
    entry.setint64(ClientsComposition::overrideClientInfo, 0);
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    auto* entity = client->getObjectAccessor(App::Client::clientEntity, true);
    std::string name = "client" + std::to_string(n);
    entity->setint64(NxEntities::ClientEntity::clientId, 100 + n);
    entity->setstring(NxEntities::ClientEntity::clientName, name);
    entity->setstring(NxEntities::ClientEntity::hostName, name + ".corp.example.test");
    entity->setstring(NxEntities::ClientEntity::GUID, "6F9619FF-8B86-D011-B42D-00C04FC964" + std::to_string(10 + n));
    auto* os = client->getObjectAccessor(App::Client::osInfo, true);
    os->setstring(App::OperatingSystem::osType, "Unix");
    os->setstring(App::OperatingSystem::osSubType, "Linux");
    os->setstring(App::OperatingSystem::osVersion, "Debian 12 & later <x86_64>");
    client->setstring(App::Client::password, "3a9f00c1e2d4b5a6978877665544332211");
    client->setint64(App::Client::nxdPort, 8400);
    client->setint64(App::Client::evmgrcPort, 8402);
    client->setstring(App::Client::installDirectory, "/opt/nx/Base");
    *client->getliststring(App::Client::ipAddresses, true) = {"192.0.2." + std::to_string(n),
                                                              "2001:db8::" + std::to_string(n)};
    auto* release =
        client->getObjectAccessor(App::Client::versionInfo, true)->getObjectAccessor(App::VersionInfo::release, true);
    release->setint64(NxEntities::ReleaseEntity::releaseId, 16);
    release->setstring(NxEntities::ReleaseEntity::releaseString, "11.0.0");
    auto* group = &info->getlistobject(App::ClientInfo::clientGroups, true)->append();
    group->setstring(NxEntities::ClientGroupEntity::name, "Linux servers");
    auto* components = entry.getObjectAccessor(ClientsComposition::components, true);
    addPackages(*components->getlistobject(Components::packages, true), n, packages);
    components->getObjectAccessor(Components::commonInfo, true)
        ->getObjectAccessor(CommonInfo::storagePolicy, true)
        ->setstring(NxEntities::StoragePolicyEntity::name, "Default policy");
    auto* error = entry.getObjectAccessor(ClientsComposition::error, true);
    error->setint64(KELError::errorCode, 0);
    error->setstring(KELError::errorString, "");
    error->setint64(KELError::errorLevel, 0);
    entry.getObjectAccessor(ClientsComposition::patchInformation, true)->setstring(PatchInformation::spVersion, "SP32");
}

// An install request of `clientCount` clients of `packages` packages each.
std::string realisticRequestText(int clientCount, int packages)
{
    CNMessageBase::Initialize();
    ClientSetup request;
    request.setint64(ClientSetup::requestType, RequestType_CLIENT_WITH_PACKAGES);
    request.setint64(ClientSetup::operationType, INSTALL_CLIENT);
    request.setint64(ClientSetup::requestFlags, REQUEST_FLAG_CLIENT_INSTALL | REQUEST_FLAG_BUILTIN_CERT);
    request.setint64(ClientSetup::localeId, 0);
    request.setstring(ClientSetup::hubnodeName, "hub01");
    request.getObjectAccessor(ClientSetup::user, true)->setint64(NxEntities::UserEntity::userId, 1);
    auto* account = request.getObjectAccessor(ClientSetup::clientAuthentication, true)
                        ->getObjectAccessor(ClientAuthentication::userAccount, true);
    account->setstring(Common::UserPassword::userName, "installer");
    bstring password;
    password = "3a9f00c1e2d4b5a6";
    account->setpstringobject(Common::UserPassword::password, password);
    request.getObjectAccessor(ClientSetup::installOptions, true)->setint64(InstallOptions::upgradeMode, 0);
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, true);
    for (int n = 0; n < clientCount; ++n)
        addClient(*clients, n, packages);
    std::string text;
    if (request.serialize(text) != CN_CODEC_OK)
        std::abort();
    return text;
}

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

const std::string& requestText()
{
    static const std::string text = realisticRequestText(20, 10);
    return text;
}

// One client of two packages: what a typical install sends.
const std::string& typicalRequestText()
{
    static const std::string text = realisticRequestText(1, 2);
    return text;
}

void BM_PugixmlParse(benchmark::State& state)
{
    const std::string& text = requestText();
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Sum of name lengths and first value characters: enough to read every name
// and value once, as any reader of the document has to.
std::size_t visit(pugi::xml_node node)
{
    std::size_t seen = 0;
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute())
        seen += std::strlen(attr.name()) + static_cast<unsigned char>(attr.value()[0]);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        seen += std::strlen(child.name()) + visit(child);
    return seen;
}

// The least a reader on pugixml's DOM does: parse, then visit every node.
void BM_PugixmlParseAndVisit(benchmark::State& state)
{
    const std::string& text = requestText();
    for (auto _ : state) {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(visit(doc.document_element()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CodecDecode(benchmark::State& state)
{
    const std::string& text = requestText();
    for (auto _ : state) {
        ClientSetup request;
        if (request.unserialize(text) != CN_CODEC_OK)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PugixmlPrint(benchmark::State& state)
{
    const std::string& text = requestText();
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        state.SkipWithError("parse failed");
    for (auto _ : state) {
        StringWriter writer;
        doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
        benchmark::DoNotOptimize(writer.text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CodecEncode(benchmark::State& state)
{
    const std::string& text = requestText();
    ClientSetup request;
    if (request.unserialize(text) != CN_CODEC_OK)
        state.SkipWithError("decode failed");
    for (auto _ : state) {
        std::string out;
        request.serialize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Logging one decoded install request: masked and written as a line.
void BM_LogInstallRequest(benchmark::State& state)
{
    const std::string& text = typicalRequestText();
    ClientSetup request;
    if (request.unserialize(text) != CN_CODEC_OK)
        state.SkipWithError("decode failed");
    NXPI_Focus::setFocus("");
    NXKelLog::SetFallbackDirectory("/nonexistent-nx-bench-log-directory");
    NXKelLog log("");
    for (auto _ : state)
        benchmark::DoNotOptimize(log.LogXML("Bench", &request, NX_LOG_INFO, NX_XML_REQUEST));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Logging XML text whose one attribute is a value of `state.range(0)` bytes
// dense with secret names: all of it masked, then cut to the log line's bound.
void BM_MaskMarkerDense(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string value;
    value.reserve(size + 32);
    while (value.size() < size)
        value += "GUID=&quot;&quot;";
    const std::string text = "<NXInstallManager_ClientSetup notes=\"" + value + "\"/>";
    NXPI_Focus::setFocus("");
    NXKelLog::SetFallbackDirectory("/nonexistent-nx-bench-log-directory");
    NXKelLog log("");
    for (auto _ : state)
        benchmark::DoNotOptimize(log.LogXMLString("Bench", text, NX_LOG_INFO, NX_XML_REQUEST));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

constexpr std::int64_t kDenseSmall = 1 << 20;
constexpr std::int64_t kDenseLarge = 10 << 20;

// Each is repeated and compared by its median, which keeps the ratios steady
// on a busy machine.
BENCHMARK(BM_PugixmlParse)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PugixmlParseAndVisit)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CodecDecode)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PugixmlPrint)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CodecEncode)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LogInstallRequest)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_MaskMarkerDense)
    ->Arg(kDenseSmall)
    ->Arg(kDenseLarge)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Prints the runs as usual and keeps each benchmark's median CPU time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the process: the heap is not given back to the
    // system and faulted in again at each parse (pugixml's buffers and the
    // records alike), which made either side's time jump between runs.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // The repetitions of all the benchmarks are interleaved in a random
    // order, unless the command line says otherwise (it comes after).
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto ratio = [&](const char* measured, const char* base, const char* what) {
        auto m = reporter.medians.find(measured), b = reporter.medians.find(base);
        if (m != reporter.medians.end() && b != reporter.medians.end() && b->second > 0)
            std::printf("ratio %s: %.2f (%.1f us / %.1f us, %zu-byte request)\n", what, m->second / b->second,
                        m->second / 1000, b->second / 1000, requestText().size());
    };
    ratio("BM_CodecDecode", "BM_PugixmlParse", "decode / pugixml parse");
    ratio("BM_CodecEncode", "BM_PugixmlPrint", "encode / pugixml print");
    // For reference: what reading pugixml's DOM costs at the least.
    ratio("BM_PugixmlParseAndVisit", "BM_PugixmlParse", "pugixml parse and visit of every node / pugixml parse");
    if (auto log = reporter.medians.find("BM_LogInstallRequest"); log != reporter.medians.end())
        std::printf("logging one install request: %.1f us (%zu-byte request)\n", log->second / 1000,
                    typicalRequestText().size());
    // The masking per MB at both sizes, in milliseconds of CPU (the median's
    // unit is the benchmark's own: milliseconds).
    for (std::int64_t size : {kDenseSmall, kDenseLarge})
        if (auto m = reporter.medians.find("BM_MaskMarkerDense/" + std::to_string(size)); m != reporter.medians.end())
            std::printf("masking a value dense with secret names: %.1f ms per MB (%.1f MB value)\n",
                        m->second / (static_cast<double>(size) / 1e6), static_cast<double>(size) / 1e6);
    return 0;
}
