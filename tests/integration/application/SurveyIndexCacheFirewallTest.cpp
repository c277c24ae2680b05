// Survey settings per requester, the index cache of a MediaAgent and the
// firewall data of a target domain, on a real domain database. No password
// or token may reach a log, nor a response for a requester who is not
// admitted for the client.
#include "application/NXInstallMgrSurvey.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/mm/NXMMDBHost.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXRequesterSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using Common::UserPassword;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

// Runs the survey, index cache and firewall functions of the install manager against a real
// database and compares what different requesters get. Requests are built as internal, remote
// without identity, or remote with the token of an installer or an administrator, and tied to a
// cache from which the functions can learn the requester. A refused requester does not make the
// call fail: survey sites are skipped and a password is left out, while the result still reports
// success. The tests therefore check the stored rows and filled messages as well as the return
// values.
enum class Requester { Internal, RemoteNobody, RemoteInstaller, RemoteAdmin };

class SurveyIndexCacheFirewallTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_expectLogs = true;
        m_admin = createUser("admin1", "admin-pw-1");
        m_installer = createUser("inst1", "inst-pw-2");
        // The two grants differ in capability and in reach: the administrator holds his on Hubnode
        // 2, the installer his on client 10 alone. Client 11 is thus the one the installer may not
        // install on, which the password cases rely on.
        grant(m_admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);
        grant(m_installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 10);
        m_adminToken = issueToken(m_admin);
        m_installerToken = issueToken(m_installer);
        exec("INSERT INTO APP_Client (id, name) VALUES (10, 'ma10'), (11, 'ma11')");
    }

    // A request of one entry whose components carry the survey sites (none
    // when both are empty), from the requester.
    std::unique_ptr<ClientSetup> makeRequest(Requester who, const std::string& download = "https://dl.example",
                                             const std::string& upload = "https://up.example")
    {
        std::string survey = "<components>";
        // One non-empty site is enough for the element, and the other attribute is then present
        // but empty. With both empty the components have no survey element at all, which is a
        // different case for the function under test.
        if (!download.empty() || !upload.empty())
            survey += "<hubnodeSurvey downloadSite=\"" + download + "\" uploadSite=\"" + upload + "\"/>";
        survey += "</components>";
        const CNMessageOrigin origin =
            who == Requester::Internal ? CNMessageOrigin::Internal : CNMessageOrigin::RemotePeer;
        const Entry entry{.name = "ma10", .noPackageList = true, .extra = survey};
        if (who == Requester::RemoteAdmin)
            return nxrequester::request(origin, entry, "admin1", m_adminToken);
        if (who == Requester::RemoteInstaller)
            return nxrequester::request(origin, entry, "inst1", m_installerToken);
        // Internal and RemoteNobody both end here without user or token, so the origin is the only
        // thing that tells them apart.
        return nxrequester::request(origin, entry);
    }

    std::string param(const std::string& name)
    {
        return text("SELECT coalesce((SELECT value FROM APP_GlobalParam WHERE name = '" + name + "'), '<none>')");
    }

    int m_admin = 0, m_installer = 0;
    std::string m_adminToken, m_installerToken;
};

TEST_F(SurveyIndexCacheFirewallTest, SurveySitesWrittenOrSkippedPerRequester)
{
    struct Case {
        const char* what;
        Requester who;
        bool written;
    } cases[] = {
        {"internal", Requester::Internal, true},
        {"remote without identity", Requester::RemoteNobody, false},
        {"remote user who may not manage the Hubnode", Requester::RemoteInstaller, false},
        {"remote Hubnode administrator", Requester::RemoteAdmin, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Values already set are kept by the function, so rows left by the preceding case would
        // hide whether this requester's sites were written.
        exec("DELETE FROM APP_GlobalParam WHERE name LIKE 'HubnodeSurvey%'");
        auto request = makeRequest(c.who);
        NXCache cache;
        // The cache has to be tied to the request before the call, because the requester's
        // identity is taken from it.
        nxrequester::use(cache, request.get());
        auto* components = XmlUtils::GetComponents(XmlUtils::GetClientComposition(request.get(), 0));
        ASSERT_NE(components, nullptr);
        EXPECT_TRUE(setHubnodeSurveyProperties(components, nullptr, &cache)) << "the install goes on";
        // The enabled flag is not part of the request; it is set to 1 together with the sites.
        EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_ENABLED), c.written ? "1" : "<none>");
        EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_DOWNLOAD_SITE), c.written ? "https://dl.example" : "<none>");
        EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_UPLOAD_SITE), c.written ? "https://up.example" : "<none>");
    }
    // A remote request's components without a cache: no identity, skipped.
    auto request = makeRequest(Requester::RemoteAdmin);
    exec("DELETE FROM APP_GlobalParam WHERE name LIKE 'HubnodeSurvey%'");
    EXPECT_TRUE(setHubnodeSurveyProperties(XmlUtils::GetComponents(XmlUtils::GetClientComposition(request.get(), 0)),
                                           nullptr, nullptr));
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_ENABLED), "<none>");
}

TEST_F(SurveyIndexCacheFirewallTest, SurveyKeepsWhatIsSet)
{
    // A stored "0" counts as a decision and survives, whereas the empty upload site below counts
    // as not set and is filled from the request.
    setParam(NX_GP_SURVEY_PRIVATE_ENABLED, "0");
    setParam(NX_GP_SURVEY_PRIVATE_DOWNLOAD_SITE, "https://kept.example");
    setParam(NX_GP_SURVEY_PRIVATE_UPLOAD_SITE, "");
    auto request = makeRequest(Requester::Internal);
    auto* components = XmlUtils::GetComponents(XmlUtils::GetClientComposition(request.get(), 0));
    // An internal request needs no cache to be admitted, unlike the remote one without a cache in
    // the test above.
    EXPECT_TRUE(setHubnodeSurveyProperties(components, nullptr, nullptr));
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_ENABLED), "0");
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_DOWNLOAD_SITE), "https://kept.example");
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_UPLOAD_SITE), "https://up.example") << "an empty site is filled";

    // A site the request does not carry is not written; a failed write is
    // only logged.
    exec("DELETE FROM APP_GlobalParam WHERE name LIKE 'HubnodeSurvey%'");
    auto onlyUpload = makeRequest(Requester::Internal, "", "https://up2.example");
    {
        // The fault hits the write of the enabled flag, which stays missing, while the upload site
        // is still stored. One failed write must neither stop the others nor change the result.
        NxFaultInjection::ScopedArm arm(NXAM_OP_GLOBAL_PARAM_SET, 7);
        EXPECT_TRUE(setHubnodeSurveyProperties(
            XmlUtils::GetComponents(XmlUtils::GetClientComposition(onlyUpload.get(), 0)), nullptr, nullptr));
    }
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_ENABLED), "<none>");
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_DOWNLOAD_SITE), "<none>");
    EXPECT_EQ(param(NX_GP_SURVEY_PRIVATE_UPLOAD_SITE), "https://up2.example");

    // No survey settings at all.
    auto none = makeRequest(Requester::Internal, "", "");
    // False means that there was nothing to apply: components without a survey element and null
    // components answer alike.
    EXPECT_FALSE(setHubnodeSurveyProperties(XmlUtils::GetComponents(XmlUtils::GetClientComposition(none.get(), 0)),
                                            nullptr, nullptr));
    EXPECT_FALSE(setHubnodeSurveyProperties(nullptr, nullptr, nullptr));
}

TEST_F(SurveyIndexCacheFirewallTest, IndexCacheAccountAndItsPasswordPerRequester)
{
    // The table holds the stored form of the password. The plain text is registered as a secret,
    // so the check at the end of the test finds it if it reaches a log.
    const std::string password = stored("ma-share-pw-5");
    m_secrets.push_back("ma-share-pw-5");
    // The two accounts cover both forms of the name: one with two slashes, of which only the first
    // separates the domain, and one with none.
    exec("INSERT INTO MM_IndexCache (clientId, path, account, password) VALUES (10, '/idx/cache', "
         "'CORP/svc/backup', '" +
         password + "'), (11, '/idx/11', 'svc11', '" + password + "')");
    struct Case {
        const char* what;
        Requester who;
        unsigned long mediaAgent;
        bool withPassword;
    } cases[] = {
        {"internal", Requester::Internal, 10, true},
        {"remote without identity", Requester::RemoteNobody, 10, false},
        {"remote user who may install on the MediaAgent", Requester::RemoteInstaller, 10, true},
        {"remote user who may install on another client only", Requester::RemoteInstaller, 11, false},
        {"remote Hubnode administrator", Requester::RemoteAdmin, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = makeRequest(c.who);
        NXCache cache;
        nxrequester::use(cache, request.get());
        NXInstallManager::MediaAgent ma;
        // The call answers 0 for refused requesters too. They get the path and the account, and an
        // empty password is the only sign of the refusal.
        ASSERT_EQ(GetMAConfiguration(c.mediaAgent, &ma, nullptr, &cache), 0);
        const CNMessageBase* location = ma.getObjectAccessor(NXInstallManager::MediaAgent::indexCacheLocation);
        ASSERT_NE(location, nullptr);
        EXPECT_EQ(location->getstring(App::FilePath::path), c.mediaAgent == 10 ? "/idx/cache" : "/idx/11");
        const CNMessageBase* account = location->getObjectAccessor(App::FilePath::userAccount);
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(account->getpstringobject(UserPassword::password).str(), c.withPassword ? password : "");
        std::string xml;
        ASSERT_EQ(ma.serialize(xml), 0);
        EXPECT_EQ(xml.find("ma-share-pw-5"), std::string::npos) << "only the stored form";
    }

    // The account split at its first slash; without a slash no domain.
    for (unsigned long id : {10ul, 11ul}) {
        NXInstallManager::MediaAgent ma;
        ASSERT_EQ(GetMAConfiguration(id, &ma, nullptr, nullptr), 0);
        const CNMessageBase* account = ma.getObjectAccessor(NXInstallManager::MediaAgent::indexCacheLocation)
                                           ->getObjectAccessor(App::FilePath::userAccount);
        // 'CORP/svc/backup' gives domain "CORP" and user "svc/backup"; 'svc11' gives an empty
        // domain and the whole text as user.
        EXPECT_EQ(account->getstring(UserPassword::domainName), id == 10 ? "CORP" : "");
        EXPECT_EQ(account->getstring(UserPassword::userName), id == 10 ? "svc/backup" : "svc11");
    }

    // No index cache, or a failed read: the error, and the node untouched.
    NXInstallManager::MediaAgent untouched;
    // Client 12 has no index cache row. The same message object is used for the failed read below,
    // so one check at the end covers both failures.
    EXPECT_EQ(GetMAConfiguration(12, &untouched, nullptr, nullptr), NX_ERR_MA_INDEX_CACHE);
    {
        NxFaultInjection::ScopedArm arm(NXMM_OP_INDEX_CACHE, 1);
        EXPECT_EQ(GetMAConfiguration(10, &untouched, nullptr, nullptr), NX_ERR_MA_INDEX_CACHE);
    }
    EXPECT_FALSE(untouched.isSet(NXInstallManager::MediaAgent::indexCacheLocation));
}

TEST_F(SurveyIndexCacheFirewallTest, FirewallDataOfATargetDomain)
{
    // Domain 7 gets full firewall settings and domain 8 a row with empty ones. Domain 9, used
    // below as the unknown target, is left without a row.
    exec("INSERT INTO APP_Orbis (id) VALUES (7), (8)");
    exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName, firewallConnectionType, ProxyClientName, ProxyHostName, "
         "ProxyPortNumber, FWConfig) VALUES (7, 'hub7.example', 2, 'proxy7', 'proxy7.example', 8403, 'fw-blob-7'), "
         "(8, 'hub8.example', 0, '', '', 0, '')");
    using NXInstallManager::FirewallConfig;
    using NXInstallManager::HubnodeInfo;
    using NXInstallManager::InstallOptions;
    auto fwBlock = [](ClientSetup* r) {
        // The block starts empty and the lookup's result is not looked at, so a request without a
        // firewall block compares equal to "".
        std::string block;
        XmlUtils::GetiFirewallConfigBlock(r, block);
        return block;
    };
    auto hubnodeName = [](ClientSetup* r) -> std::string {
        const CNMessageBase* info = r->getObjectAccessor(ClientSetup::hubnodeInfo);
        const CNMessageBase* client = info ? info->getObjectAccessor(HubnodeInfo::hubnodeClient) : nullptr;
        // Client name and host name are joined by a bar to compare both at once. The expected
        // "hub7.example|hub7.example" shows that both are filled from the domain's host name.
        return client ? client->getstring(NxEntities::ClientEntity::clientName) + "|" +
                            client->getstring(NxEntities::ClientEntity::hostName)
                      : "";
    };
    auto userId = [](ClientSetup* r) -> long long {
        const CNMessageBase* user = r->getObjectAccessor(ClientSetup::user);
        // A missing user record gives -1, which keeps it apart from a record whose id is 0, as the
        // remote case expects.
        return user ? user->getint64(NxEntities::UserEntity::userId) : -1;
    };
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        const char* initialBlock; // null: none
        int target;
        bool setTarget;
        // A result of 0 does not mean that the request is unchanged: target 8 has no firewall data
        // and gives 0, yet its Hubnode and the administrator are filled in. Target 9 also gives 0,
        // but leaves both out.
        int result;
        std::string block, hubnode;
        long long user; // -1: no user record
    } cases[] = {
        {"firewall data copied", CNMessageOrigin::Internal, nullptr, 7, false, 1, "fw-blob-7", "", -1},
        {"with the target Hubnode and the administrator", CNMessageOrigin::Internal, nullptr, 7, true, 1, "fw-blob-7",
         "hub7.example|hub7.example", 1},
        {"a block set and no target: skipped", CNMessageOrigin::Internal, "own", 7, false, 0, "own", "", -1},
        {"a block set is kept", CNMessageOrigin::Internal, "own", 7, true, 1, "own", "hub7.example|hub7.example", 1},
        {"target without firewall settings", CNMessageOrigin::Internal, nullptr, 8, true, 0, "",
         "hub8.example|hub8.example", 1},
        {"unknown target", CNMessageOrigin::Internal, nullptr, 9, true, 0, "", "", -1},
        {"invalid target", CNMessageOrigin::Internal, nullptr, 0, true, 0, "", "", -1},
        {"remote: no administrator id", CNMessageOrigin::RemotePeer, nullptr, 7, true, 1, "fw-blob-7",
         "hub7.example|hub7.example", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request("", {}, c.origin);
        // The remote request arrives claiming user id 1, the same id an internal request is given.
        // The expected 0 proves that the claim is overwritten and not merely left unset.
        if (c.origin == CNMessageOrigin::RemotePeer)
            request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, 1); // stated, and not sent on
        // The block must be in place before the call, since the function decides by its presence
        // whether to copy the target's own.
        if (c.initialBlock)
            XmlUtils::SetFirewallInstall(request.get(), nullptr, nullptr, 0, c.initialBlock);
        EXPECT_EQ(UpdateFWInfoForTargetHN(request.get(), c.target, c.setTarget), c.result);
        EXPECT_EQ(fwBlock(request.get()), c.block);
        EXPECT_EQ(hubnodeName(request.get()), c.hubnode);
        EXPECT_EQ(userId(request.get()), c.user);
        // The proxy fields are compared only where the target's data was copied. A request that
        // kept its own block also answers 1, but this test makes no statement about its proxy
        // fields.
        if (c.result == 1 && !c.initialBlock) {
            const CNMessageBase* fw = request->getObjectAccessor(ClientSetup::installOptions)
                                          ->getObjectAccessor(InstallOptions::firewallConfig);
            EXPECT_EQ(fw->getstring(FirewallConfig::proxyClientName), "proxy7");
            EXPECT_EQ(fw->getstring(FirewallConfig::proxyHostName), "proxy7.example");
            EXPECT_EQ(fw->getint64(FirewallConfig::proxyPort), 8403);
        }
    }
    EXPECT_TRUE(DeconfigureIndexServerIfRequired(10, nullptr));
}

} // namespace
