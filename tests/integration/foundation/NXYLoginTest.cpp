// SDK login against the real SDK library and domain database: logins with
// passwords and tokens, concurrent logins, the rights and authentication
// questions as tables; no secret in any log file.
#include "foundation/NXYLogin.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/db/NXDBQuery.h"
#include "platform/sdk/YsdkApi.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientAuthentication;
using Common::UserPassword;

// Runs NX_YSDKLogin and the SDK library beneath it against a real domain database. Each login test
// creates its users, packs name, domain and password or token into a ClientAuthentication block
// and compares result, user id, name and error text. The entry points are also called directly
// through dlopen, to check the count that initialise and de-initialise share within the process.
// The remaining tests are tables over grants, global parameters and login providers. They set the
// parameter before asking the question, since the answer depends on what the database holds at
// that moment.
constexpr int kOrbis = 2;

class YLoginTest : public NXSecurityTest {
protected:
    // The base set-up comes first and the flag is changed after it. A test that makes no login,
    // such as the one for the entry points, turns the flag off again.
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_expectLogs = true;
    }

    // A block with an account; the password is given in its stored form
    // unless it is a token text.
    ClientAuthentication account(const std::string& user, const std::string& password, const std::string& domain = "")
    {
        ClientAuthentication block;
        auto* acc = block.getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true);
        // An empty user, domain or password leaves its field unset instead of storing an empty
        // text. The tables rely on this to express a missing name or password.
        if (!user.empty())
            acc->setstring(UserPassword::userName, user);
        if (!domain.empty())
            acc->setstring(UserPassword::domainName, domain);
        if (!password.empty()) {
            bstring secret;
            secret = password;
            acc->setpstringobject(UserPassword::password, secret);
        }
        return block;
    }

    struct Outcome {
        bool result;
        int userId;
        std::string userName;
        std::string error;
    };

    // The block is passed by pointer because a token login writes the resolved name back into it,
    // which the caller checks afterwards. The login object is new for each call, so nothing
    // carries over between cases.
    Outcome login(ClientAuthentication* block)
    {
        NX_YSDKLogin sdk(nullptr, 0);
        Outcome out{false, 0, "", ""};
        out.result = sdk.WrapLoginToHN(block, out.userId, out.userName, out.error);
        // The parameters belong to the login object, so they have to be examined while it still
        // exists. The whole password array must be zero, not just its first byte, since clearing
        // the first byte alone would leave the rest readable.
        const auto& params = sdk.getLoginParameters();
        for (char c : params.password)
            EXPECT_EQ(c, 0) << "the plain password outlived the login";
        return out;
    }
};

// The SDK is a library of its own with the five entry points.
TEST_F(YLoginTest, SdkLibraryIsBuiltAndExportsItsEntryPoints)
{
    m_expectLogs = false;
    void* handle = dlopen(NX_BINARY_DIR "/libYsdkApi.so", RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name :
         {"YSDKInitialize", "YSDKLoginApi", "YSDKLogout", "YSDKDeInitialize", "YSDKGetLocaleErrorString"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    // dlsym returns an untyped address, so the function type from YsdkApi.h has to match the
    // exported signature; the compiler cannot check it here.
    auto text = reinterpret_cast<YSDKGetLocaleErrorStringFn>(dlsym(handle, "YSDKGetLocaleErrorString"));
    YSDKStatusValue status = YSDK_E_LOGIN_FAILED;
    unsigned long locale = 0;
    EXPECT_STREQ(text(&status, &locale), "Invalid user name or password.");
    dlclose(handle);
}

// Initialise and de-initialise are counted: one user's de-initialise does
// not end another's session, and an unmatched one is refused.
TEST_F(YLoginTest, SdkInitialiseIsCounted)
{
    createUser("ann", "ann-secret-1");
    void* handle = dlopen(NX_BINARY_DIR "/libYsdkApi.so", RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto init = reinterpret_cast<YSDKInitializeFn>(dlsym(handle, "YSDKInitialize"));
    auto deinit = reinterpret_cast<YSDKDeInitializeFn>(dlsym(handle, "YSDKDeInitialize"));
    auto loginApi = reinterpret_cast<YSDKLoginApiFn>(dlsym(handle, "YSDKLoginApi"));
    _YInitializeParameters initParams;
    _YLoginParameters params;
    // strcpy is enough here because the names are short and bring their terminator with them; the
    // cases further down deliberately leave the terminator out.
    std::strcpy(params.loginName, "ann");
    std::strcpy(params.password, "ann-secret-1");
    _YLoginResp response;

    // The count runs 0, 1, 2, 1, 0. Login is refused at 0, works at 1 after the first
    // de-initialise, and is refused again once the second brings it back to 0. The extra
    // de-initialise then reports YSDK_E_NOT_INITIALIZED and does not push the count below zero.
    EXPECT_EQ(loginApi(&params, &response), YSDK_E_NOT_INITIALIZED);
    ASSERT_EQ(init(&initParams), YSDK_OK);
    ASSERT_EQ(init(&initParams), YSDK_OK);
    EXPECT_EQ(deinit(), YSDK_OK);
    EXPECT_EQ(loginApi(&params, &response), YSDK_OK);
    EXPECT_GT(response.userId, 0);
    EXPECT_EQ(deinit(), YSDK_OK);
    EXPECT_EQ(loginApi(&params, &response), YSDK_E_NOT_INITIALIZED);
    EXPECT_EQ(deinit(), YSDK_E_NOT_INITIALIZED);

    // Fields without a terminator are refused, never read past.
    ASSERT_EQ(init(&initParams), YSDK_OK);
    // Filling the array to its last byte leaves no room for the terminating zero, so a plain
    // string read would run on into whatever follows.
    std::memset(params.loginName, 'a', sizeof params.loginName);
    EXPECT_EQ(loginApi(&params, &response), YSDK_E_NAME_TOO_LONG);
    // The name has to be valid again, otherwise the call would stop at the name and the password
    // check would not be reached.
    std::strcpy(params.loginName, "ann");
    std::memset(params.password, 'p', sizeof params.password);
    EXPECT_EQ(loginApi(&params, &response), YSDK_E_PASSWORD_TOO_LONG);
    EXPECT_EQ(deinit(), YSDK_OK);
    dlclose(handle);
}

TEST_F(YLoginTest, LoginsWithPasswordsAndTokens)
{
    const int ann = createUser("ann", "ann-secret-1", "", true, "ann@example.com");
    const int bob = createUser("bob", "bob-secret-2", "corp");
    createUser("dan", "dan-secret-3", "", false);
    const int eve = createUser("eve", "eve-secret-4", "corp", true, "eve@corp.example");
    const std::string token = issueToken(ann);
    const std::string expired = issueToken(bob);
    // The update hits the tokens bob has at this point. His second token is issued after it and
    // stays valid, so the order of these three lines matters.
    exec("UPDATE SEC_SessionToken SET expires = 1 WHERE userId = " + std::to_string(bob));
    const std::string bobToken = issueToken(bob);

    struct Case {
        const char* name;
        std::string user, password, domain; // password: plain text to be stored, or a token text
        bool token;
        bool result;
        int userId;
        std::string userName;
        std::string error; // a prefix of the error text
    };
    // The lengths lie beyond the limits named in the error texts, 300 against 255 for the name and
    // 200 against 127 for the password.
    const std::string longName(300, 'n');
    const std::string longPassword(200, 'p');
    // No user is created with this password, so it is added to the fixture's list of secrets by
    // hand.
    m_secrets.push_back(longPassword);
    // For a token login the name in the block does not count: "anyone" with ann's token comes back
    // as ann. A domain user is reported as "corp\bob", whereas password logins leave the returned
    // name empty. A block with neither name nor password is accepted with user id 0 and a message,
    // so a true result alone does not mean that somebody was identified.
    const std::vector<Case> cases = {
        {"right password", "ann", "ann-secret-1", "", false, true, ann, "", ""},
        {"wrong password", "ann", "not-ann-secret", "", false, false, 0, "", "login failed for user ann"},
        {"unknown user", "zed", "zed-secret", "", false, false, 0, "", "login failed for user zed"},
        {"disabled user", "dan", "dan-secret-3", "", false, false, 0, "", "login failed for user dan"},
        {"domain user", "bob", "bob-secret-2", "corp", false, true, bob, "", ""},
        {"domain user in another domain", "bob", "bob-secret-2", "other", false, false, 0, "",
         "login failed for user bob"},
        {"e-mail of a local user", "ann@example.com", "ann-secret-1", "", false, true, ann, "", ""},
        {"e-mail of a domain user", "eve@corp.example", "eve-secret-4", "", false, true, eve, "", ""},
        {"valid token", "anyone", "YSDK " + token, "", true, true, ann, "ann", ""},
        {"token prefix in lower case", "anyone", "ysdk " + token, "", true, true, ann, "ann", ""},
        {"token of a domain user", "x", "YSDK " + bobToken, "", true, true, bob, "corp\\bob", ""},
        {"expired token", "anyone", "YSDK " + expired, "", true, false, 0, "", "Error: Invalid YSDK token supplied."},
        {"garbage token", "anyone", "YSDK nothing", "", true, false, 0, "", "Error: Invalid YSDK token supplied."},
        {"no password, no domain", "ann", "", "", false, false, 0, "", "login failed for user ann"},
        {"no password, domain", "bob", "", "corp", false, false, 0, "",
         "Password is missing for external user [corp\\bob]"},
        {"password without user", "", "ann-secret-1", "", false, false, 0, "", "Invalid user name provided"},
        {"neither user nor password", "", "", "", false, true, 0, "", "User info is missing"},
        {"over-long name", longName, "ann-secret-1", "", false, false, 0, "", "The login name is longer than 255"},
        {"over-long password", "ann", longPassword, "", false, false, 0, "", "The password is longer than 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Token texts and empty passwords go in unchanged. Everything else is converted to its
        // stored form first, as a real request would carry it.
        ClientAuthentication block =
            account(c.user, c.token || c.password.empty() ? c.password : stored(c.password), c.domain);
        Outcome out = login(&block);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.userId, c.userId);
        EXPECT_EQ(out.userName, c.userName);
        // Error texts may go on after the expected part, so just the prefix is compared. An empty
        // prefix matches any text, which is why the successful cases need the separate check that
        // follows.
        EXPECT_EQ(out.error.substr(0, c.error.size()), c.error) << out.error;
        if (c.error.empty()) {
            EXPECT_EQ(out.error, "");
        }
        if (c.token && c.result) {
            // After a token login the block names the token's owner. For bob the name becomes
            // "corp\bob" and the domain is emptied, so the domain is not stated twice.
            auto* acc = block.getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, false);
            EXPECT_EQ(acc->getstring(UserPassword::userName), c.userName);
            EXPECT_EQ(acc->getstring(UserPassword::domainName), "");
        }
    }

    ClientAuthentication none;
    // A block without an account differs from an account without fields: the result is true as
    // well, but the message is another one.
    Outcome out = login(&none);
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.error, "User account is not set");

    // Every login above balanced its initialise: the SDK is down again.
    void* handle = dlopen(NX_BINARY_DIR "/libYsdkApi.so", RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    // Opening the library again in the same process reaches the same counter if it is still
    // loaded. Had one login left its initialise open, this call would return YSDK_OK.
    EXPECT_EQ(reinterpret_cast<YSDKDeInitializeFn>(dlsym(handle, "YSDKDeInitialize"))(), YSDK_E_NOT_INITIALIZED);
    dlclose(handle);
}

TEST_F(YLoginTest, TwoThreadsLogInAtOnce)
{
    // Users and stored passwords are prepared before the threads start, so the threads share them
    // for reading and write nothing but the atomic counter.
    const int ids[2] = {createUser("ann", "ann-secret-1"), createUser("bob", "bob-secret-2")};
    const std::string passwords[2] = {stored("ann-secret-1"), stored("bob-secret-2")};
    const char* users[2] = {"ann", "bob"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // captures are references to locals that outlive the threads, as these are joined before
        // the test returns.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                ClientAuthentication block = account(users[t], passwords[t]);
                NX_YSDKLogin sdk(nullptr, 0);
                int userId = 0;
                std::string name, error;
                // Comparing the user id catches a mix-up between the threads, such as ann's login
                // answered with bob's id, which the result alone would not show. A success that
                // carries an error text counts as a failure too.
                if (!sdk.WrapLoginToHN(&block, userId, name, error) || userId != ids[t] || !error.empty())
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The counter is read after both joins, so it covers all 40 logins.
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(YLoginTest, MissingSdkLibraryFailsTheLogin)
{
    // Once loaded, the library stays: this runs in a process where the
    // library was not loaded before only when the test runs alone, so only
    // the failure text is asked for when the load fails.
    createUser("ann", "ann-secret-1");
    std::string error;
    const std::string config = m_dir + "/other.conf";
    // The base directory points to a place that was not created, so a library that has yet to be
    // loaded cannot be found there.
    std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << m_dir
                          << "/nowhere\nsLogDirectory=" << m_logDir << "\n";
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    NX_YSDKLogin sdk(nullptr, 0);
    void* address = nullptr;
    // What the entry point lookup says decides what is expected of the login: with the library
    // present ann's correct password must work, without it the login must fail.
    const bool loaded = sdk.GetYSDKEntryPoint("YSDKLoginApi", address);
    ClientAuthentication block = account("ann", stored("ann-secret-1"));
    int userId = 0;
    std::string name, text;
    EXPECT_EQ(sdk.WrapLoginToHN(&block, userId, name, text), loaded);
    if (!loaded) {
        EXPECT_EQ(text, "logins are not available on this Hubnode");
    }
}

TEST_F(YLoginTest, CanUserManageInstallAsATable)
{
    exec("INSERT INTO APP_Client (id, name) VALUES (10, 'c10'), (11, 'c11'), (12, 'c12')");
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (5, 'g5')");
    // Client 12 is the one member of group 5. A grant on the group therefore reaches client 12 but
    // not 10 or 11.
    exec("INSERT INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (5, 12)");
    const int hubAdmin = createUser("hubadmin", "pw-hubadmin");
    const int installer = createUser("installer", "pw-installer");
    const int clientOnly = createUser("clientonly", "pw-clientonly");
    const int groupOnly = createUser("grouponly", "pw-grouponly");
    const int nobody = createUser("nobody", "pw-nobody");
    const int off = createUser("off", "pw-off", "", false);
    grant(hubAdmin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, kOrbis);
    grant(installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_HUBNODE, kOrbis);
    grant(clientOnly, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 10);
    grant(groupOnly, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT_GROUP, 5);
    // The disabled user gets the widest grant in the set, so a refusal in the table can only come
    // from the account being disabled.
    grant(off, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, kOrbis);

    const std::string noExisting = "The user does not have the capability to install software on this client.";
    const std::string noNew = "The user does not have the capability to install new clients.";
    struct Case {
        bool newModel;
        int user;
        unsigned long client;
        bool installNew;
        bool authEnabled;
        bool capable;
        std::string error;
    };
    // The two models part ways for a user with a grant on client 10 who wants to install a new
    // client, given as client 0. The old model allows it, the new one refuses and answers with the
    // text about new clients. For nobody the old model refuses as well, but with the text about
    // this client. User 0 passes while authentication is off and is refused without a text once it
    // is on.
    const std::vector<Case> cases = {
        {false, 0, 10, false, false, true, ""},
        {false, 0, 10, false, true, false, ""},
        {true, 0, 0, true, false, true, ""},
        {false, hubAdmin, 10, false, true, true, ""},
        {false, hubAdmin, 0, true, true, true, ""},
        {false, installer, 11, false, true, true, ""},
        {false, installer, 0, true, true, true, ""},
        {false, clientOnly, 10, false, true, true, ""},
        {false, clientOnly, 11, false, true, false, noExisting},
        // Old model: a capability on any client lets the user install new ones.
        {false, clientOnly, 0, true, true, true, ""},
        {false, clientOnly, 0, false, true, false, noExisting},
        {false, groupOnly, 12, false, true, true, ""},
        {false, groupOnly, 11, false, true, false, noExisting},
        {false, nobody, 0, true, true, false, noExisting},
        {false, off, 10, false, true, false, noExisting},
        {true, hubAdmin, 10, false, true, true, ""},
        {true, installer, 0, true, true, true, ""},
        {true, clientOnly, 10, false, true, true, ""},
        {true, clientOnly, 0, true, true, false, noNew},
        {true, clientOnly, 11, false, true, false, noExisting},
        {true, groupOnly, 12, false, true, true, ""},
        {true, nobody, 0, true, true, false, noNew},
        {true, off, 10, false, true, false, noExisting},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        setParam(NX_GP_USE_NEW_SECURITY_MODEL, c.newModel ? "1" : "0");
        NX_YSDKLogin sdk(nullptr, 0);
        // The marker shows whether the call wrote to the error text at all. Where the table has an
        // empty text the marker must survive, also in the second case, which refuses without
        // giving a reason.
        std::string error = "untouched";
        EXPECT_EQ(
            sdk.CanUserManageInstall(c.client, c.user, kOrbis, c.installNew, c.authEnabled, false, nullptr, 0, &error),
            c.capable);
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
    }

    // A failing read answers "not capable".
    setParam(NX_GP_USE_NEW_SECURITY_MODEL, "0");
    // The installer is allowed to install while reads work, since the grant on the Hubnode covers
    // its clients, so the refusal here comes from the failed query. The null error pointer shows
    // that the text is optional.
    NxFaultInjection::ScopedArm fail(NXDB_OP_QUERY, NXDB_E_ERROR, 100);
    NX_YSDKLogin sdk(nullptr, 0);
    EXPECT_FALSE(sdk.CanUserManageInstall(10, installer, kOrbis, false, true, false, nullptr, 0, nullptr));
}

TEST_F(YLoginTest, IsAuthenticationEnabledOnHNAsATable)
{
    struct Case {
        const char* value; // null: not set
        bool injectFailure;
        int rc;
        bool enabled;
    };
    // Failure leans to the strict side: a value that is not a number, an empty value and a failed
    // read all return a non-zero code and still report authentication as enabled. A missing row is
    // no failure and means disabled, and any non-zero number such as 7 means enabled.
    const std::vector<Case> cases = {
        {nullptr, false, 0, false},
        {"0", false, 0, false},
        {"1", false, 0, true},
        {"7", false, 0, true},
        {"yes", false, NX_GLOBAL_PARAM_BAD_VALUE, true},
        {"", false, NX_GLOBAL_PARAM_BAD_VALUE, true},
        {"0", true, NXDB_E_ERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        // The row is removed before each case, so "not set" means that there is no row, not one
        // left over from the case before.
        exec("DELETE FROM APP_GlobalParam");
        if (c.value)
            setParam(NX_GP_USE_SECURE_AGENT_INSTALL, c.value);
        // The pointer allows the fault to be armed conditionally and still stay armed until the
        // end of the loop pass; an object declared inside the if would disarm before the call.
        std::unique_ptr<NxFaultInjection::ScopedArm> fail;
        if (c.injectFailure)
            fail = std::make_unique<NxFaultInjection::ScopedArm>(NXAM_OP_GLOBAL_PARAM_GET, NXDB_E_ERROR);
        NX_YSDKLogin sdk(nullptr, 0);
        // Starting from the opposite of the expected answer makes the case fail if the call leaves
        // the output untouched.
        bool enabled = !c.enabled;
        int rc = sdk.IsAuthenticationEnabledOnHN(enabled);
        // Just the distinction between success and failure is compared; the code in the table says
        // which failure is meant but is not checked itself.
        EXPECT_EQ(rc != 0, c.rc != 0) << rc;
        EXPECT_EQ(enabled, c.enabled);
    }
}

TEST_F(YLoginTest, GetClientAuthenticationInfoAsATable)
{
    createUser("ann", "ann-secret-1", "", true, "ann@example.com");
    // The provider is stored as CORP while the requests say corp, so the table also shows that
    // case does not matter when the domain is looked up.
    exec("INSERT INTO SEC_LoginProvider (id, domainName, providerInfo, flag1, flag2) VALUES (4, 'CORP', 'ldap-4', 1, "
         "0)");

    struct Case {
        const char* name;
        const char* setting; // secure agent install
        std::string user, domain;
        bool skip;
        bool result;
        int enabled; // target's authenticationEnabled, -1: not set
        int providerId;
        std::string providerInfo;
        std::string targetDomain;
    };
    // With authentication off, or without an account, no provider is resolved and the provider id
    // stays unset. A local user, known or not, and a domain without a provider get id 0, so an
    // unknown name is not an error at this stage. Skipping the check leaves the setting out of the
    // target but still resolves corp to provider 4. The unreadable value "on" fails the call, yet
    // the target says enabled.
    const std::vector<Case> cases = {
        {"no account", "1", "", "", false, true, 1, -1, "", ""},
        {"authentication off", "0", "ann", "", false, true, 0, -1, "", ""},
        {"local user", "1", "ann", "", false, true, 1, 0, "", ""},
        {"e-mail of a local user", "1", "ann@example.com", "", false, true, 1, 0, "", ""},
        {"unknown local user", "1", "zed", "", false, true, 1, 0, "", ""},
        {"provider domain", "1", "bob", "corp", false, true, 1, 4, "ldap-4", "corp"},
        {"domain without provider", "1", "bob", "elsewhere", false, true, 1, 0, "", "elsewhere"},
        {"check skipped", "0", "bob", "corp", true, true, -1, 4, "ldap-4", "corp"},
        {"unreadable setting", "on", "ann", "", false, false, 1, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, c.setting);
        ClientAuthentication source;
        // Without a user name no account is created in the source, which is what the first case
        // needs: a missing account, not an empty one.
        if (!c.user.empty()) {
            auto* acc = source.getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true);
            acc->setstring(UserPassword::userName, c.user);
            if (!c.domain.empty())
                acc->setstring(UserPassword::domainName, c.domain);
        }
        ClientAuthentication target;
        NX_YSDKLogin sdk(nullptr, 0);
        EXPECT_EQ(sdk.GetClientAuthenticationInfo(&source, &target, c.skip), c.result);
        // -1 stands for a field that must be absent, which is different from a field holding 0, so
        // it is tested with isSet and not by value.
        if (c.enabled < 0) {
            EXPECT_FALSE(target.isSet(ClientAuthentication::authenticationEnabled));
        } else {
            EXPECT_EQ(target.getint64(ClientAuthentication::authenticationEnabled), c.enabled);
        }
        if (c.providerId < 0) {
            EXPECT_FALSE(target.isSet(ClientAuthentication::providerId));
            // Without a provider id there is no copied account to compare, so the rest of the
            // checks does not apply.
            continue;
        }
        EXPECT_EQ(target.getint64(ClientAuthentication::providerId), c.providerId);
        EXPECT_EQ(target.getstring(ClientAuthentication::providerInfo), c.providerInfo);
        // The target's account is the source's, copied.
        auto* acc = target.getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, false);
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(acc->getstring(UserPassword::userName), c.user);
        // The domain keeps the spelling of the request, corp, and does not take over the
        // provider's CORP.
        EXPECT_EQ(acc->getstring(UserPassword::domainName), c.targetDomain);
    }

    // A request without an authentication block states no account: the
    // target still gets the setting; without a target there is nowhere to
    // put it.
    {
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
        ClientAuthentication target;
        NX_YSDKLogin sdk(nullptr, 0);
        EXPECT_TRUE(sdk.GetClientAuthenticationInfo(nullptr, &target, false));
        EXPECT_EQ(target.getint64(ClientAuthentication::authenticationEnabled), 1);
        EXPECT_FALSE(target.isSet(ClientAuthentication::userAccount));
        ClientAuthentication source;
        EXPECT_FALSE(sdk.GetClientAuthenticationInfo(&source, nullptr, false));
    }

    // A failing provider lookup fails the call.
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    ClientAuthentication source, target;
    source.getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true)
        ->setstring(UserPassword::userName, "ann");
    NX_YSDKLogin sdk(nullptr, 0);
    // The setting check is skipped in this call, so the single injected failure falls on the
    // provider lookup and not on the read of the parameter.
    NxFaultInjection::ScopedArm fail(NXDB_OP_QUERY, NXDB_E_ERROR, 1);
    EXPECT_FALSE(sdk.GetClientAuthenticationInfo(&source, &target, true));
}

} // namespace
