// The console's entry for a change of a cluster-group client: configure,
// de-configure and pre-configure requests run, with events and a summary.
#include "cluster/NXClusterGroupConsole.h"

#include <memory>
#include <utility>
#include <vector>

#include "cluster/NXClusterGroupPush.h"
#include "cluster/NXClusterGroupReport.h"
#include "cluster/NXClusterGroupRequest.h"
#include "foundation/NXInstallLog.h"
#include "include/NXInstallManagerApi.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using Entries = std::vector<ClientsComposition>;

// Returned when the request text does not unserialize; the parser's own code goes only to the log.
constexpr int kUnparsable = -10;

// The enumerator values 0, 1 and 2 are used as indexes into the requests and texts arrays and are
// passed on as the text's kind, so their order must stay in step with both arrays.
enum class Pass { Configure, DeConfigure, PreConfigure };

} // namespace

// Unserializes the request, takes the locale, user and include-existing choice from it, has it
// split into up to three client-setup requests, then runs those that exist in the order configure,
// de-configure, pre-configure. Each pass leaves its text in its own slot, and the slots are joined
// at the end. The response is cleared first, so an early return leaves it empty.
extern "C" int ConfigureOrDeConfigureClusterGroupOnClient(std::string& requestText, std::string& responseText)
{
    constexpr const char* kFunction = "ConfigureOrDeConfigureClusterGroupOnClient";
    NXKelLog log;
    int result = 0;
    responseText.clear();
    CNMessageBase::Initialize();
    auto console = std::make_unique<App::SetClientPropertiesRequest>();
    console->setXmlWriteFlag(true);
    const int parsed = console->unserialize(requestText.c_str());
    if (parsed != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failure while unserializing the request message. Error code [%d].",
                        parsed);
        return kUnparsable;
    }
    log.LogMessage(kFunction, NX_LOG_INFO, "Request received from GUI");
    log.LogXML(kFunction, console.get(), NX_LOG_DEBUG_FINE, NX_XML_PLAIN);

    std::int64_t localeId = 0;
    std::unique_ptr<NxEntities::UserEntity> user;
    // The const view selects the read-only accessor, whose result is tested for null. Without a
    // requester the locale stays 0 and no user is set on the requests.
    if (const CNMessageBase* requester =
            std::as_const(*console).getObjectAccessor(App::SetClientPropertiesRequest::requester)) {
        const CNMessageBase* locale = requester->getObjectAccessor(NxEntities::RequesterEntity::locale);
        if (locale && locale->isSet(NxEntities::LocaleEntity::localeId))
            localeId = locale->getint64(NxEntities::LocaleEntity::localeId);
        if (const CNMessageBase* entity = requester->getObjectAccessor(NxEntities::RequesterEntity::user))
            user = std::make_unique<NxEntities::UserEntity>(static_cast<const NxEntities::UserEntity&>(*entity));
    }
    // Stays false unless the request carries both the client information and its cluster-group
    // part.
    bool includeExisting = false;
    if (const CNMessageBase* info =
            std::as_const(*console).getObjectAccessor(App::SetClientPropertiesRequest::clientInfo))
        if (const CNMessageBase* cluster = info->getObjectAccessor(App::ClientInfo::clusterGroupInfo))
            includeExisting = cluster->getint64(App::ClusterGroupInfo::includeExistingPackages) != 0;

    // These are filled in by the call below; one that stays null means that its pass is skipped.
    ClientSetup* configureRaw = nullptr;
    ClientSetup* deconfigureRaw = nullptr;
    ClientSetup* preconfigureRaw = nullptr;
    result = FormConfigureDeConfigureRequest(console.get(), configureRaw, deconfigureRaw, preconfigureRaw);
    // Ownership is taken straight after the call, so every return path frees the requests. The
    // array order must match Pass.
    std::unique_ptr<ClientSetup> requests[] = {std::unique_ptr<ClientSetup>(configureRaw),
                                               std::unique_ptr<ClientSetup>(deconfigureRaw),
                                               std::unique_ptr<ClientSetup>(preconfigureRaw)};
    std::string texts[3];
    Entries failedOnHubnode;
    Entries failedOnNodes;
    // The result of the passes that ran: the first failing pass's code, so
    // that a later pass that succeeds does not hide it.
    bool anyPass = false;
    // Zero means that no pass has failed yet. Passes returning 0, 5 and 7 leave 5 here.
    int firstFailure = 0;
    for (Pass pass : {Pass::Configure, Pass::DeConfigure, Pass::PreConfigure}) {
        const auto index = static_cast<std::size_t>(pass);
        ClientSetup* request = requests[index].get();
        if (!request)
            continue;
        if (user)
            request->setObjectAccessor(ClientSetup::user, *user);
        log.LogMessage(kFunction, NX_LOG_DEBUG,
                       pass == Pass::Configure     ? "Configure Cluster Group Request received from GUI"
                       : pass == Pass::DeConfigure ? "DeConfigure Cluster Group Request received from GUI"
                                                   : "Pre-Configure Cluster Group Request received from GUI");
        log.LogXML(kFunction, request, NX_LOG_DEBUG_FINE, NX_XML_PLAIN);

        auto* responseRaw = new ClientSetup();
        responseRaw->setXmlWriteFlag(true);
        request->setint64(ClientSetup::localeId, localeId);
        // A pre-configure request does not get the include-existing choice; the other two carry it
        // as 1 or 0.
        if (pass != Pass::PreConfigure)
            request->setint64(ClientSetup::clusterGroupFlag, includeExisting ? 1 : 0);
        const int passResult = PushClusterConfigurationToHNAndClients(request, responseRaw, failedOnHubnode,
                                                                      failedOnNodes, pass == Pass::PreConfigure);
        anyPass = true;
        if (passResult != 0 && firstFailure == 0)
            firstFailure = passResult;
        // Owning the response from here frees it at the end of each turn, after its events are
        // raised and its entries are copied for the summary.
        const std::unique_ptr<ClientSetup> response(responseRaw);
        response->setint64(ClientSetup::localeId, localeId);
        ReportEventsToGUI(response.get(), pass != Pass::DeConfigure);

        Entries done;
        // A response without a client list leaves this empty, and the summary is still built from
        // the two lists of failures.
        if (const CNMessageList* entries = std::as_const(*response).getlistobject(ClientSetup::clients))
            for (const CNMessageBase& entry : *entries)
                done.push_back(static_cast<const ClientsComposition&>(entry));
        ConvertClientSetupResponseToString(done, failedOnHubnode, failedOnNodes, texts[index],
                                           static_cast<int>(localeId), static_cast<int>(index));
    }

    const std::string& configureText = texts[static_cast<std::size_t>(Pass::Configure)];
    const std::string& deconfigureText = texts[static_cast<std::size_t>(Pass::DeConfigure)];
    const std::string& preconfigureText = texts[static_cast<std::size_t>(Pass::PreConfigure)];
    // The pre-configure text is used only when the configure text is empty, and the de-configure
    // text always comes last. Texts "", "D" and "P", in Pass order, give "PD".
    responseText = (configureText.empty() ? preconfigureText : configureText) + deconfigureText;
    if (!responseText.empty()) {
        log.LogMessage(kFunction, NX_LOG_INFO, "Configure/DeConfigure Cluster Group response to be sent to GUI");
        log.LogMessageV(kFunction, NX_LOG_INFO, "%s", responseText.c_str());
    }
    // The code from forming the requests counts only when no pass ran; otherwise the first failing
    // pass decides, or 0 if none failed.
    return anyPass ? firstFailure : result;
}

extern "C" int ConfigureClusterGroupOnClient(std::string& /*request*/, std::string& /*response*/)
{
    NXKelLog().LogMessage("ConfigureClusterGroupOnClient", NX_LOG_INFO,
                          "Received a request to configure a cluster group");
    return 0;
}

extern "C" int DeConfigureClusterGroupOnClient(std::string& /*request*/, std::string& /*response*/)
{
    NXKelLog().LogMessage("DeConfigureClusterGroupOnClient", NX_LOG_INFO,
                          "Received a request to deconfigure a cluster group");
    return 0;
}
