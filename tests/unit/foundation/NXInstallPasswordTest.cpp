// The library's password wrappers and exported password functions, on a real
// domain key.
#include "foundation/NXInstallUtils.h"

#include "include/NXInstallManagerApi.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/security/NXPassword.h"
#include "support/TempDirTest.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Exported = int (*)(const char*, char**, char*);

// One row per exported function, so the error tests can run the same checks over all of them and
// vary only the input and the expected text.
struct ExportedFunction {
    // Also the symbol looked up with dlsym, so it must match the exported spelling exactly.
    const char* name;
    Exported function;
    bool decrypts; // takes an encrypted text
    // Start of the error text when the first step, asking for the length of the result, fails. The
    // error number follows in decimal, and no output has been stored by then.
    const char* sizeQueryText;
    // Start of the error text when the second step, producing the result, fails. By then the
    // output array has been handed to the caller.
    const char* callText;
};

// The two conversion rows take encrypted input yet expect the "encrypt" texts, so the texts cannot
// be derived from the decrypts flag and are listed for each row.
const ExportedFunction kFunctions[] = {
    {"NXEncryptPassword", &NXEncryptPassword, false, "Failed to encrypt password to get length, error ",
     "Failed to encrypt password, error "},
    {"NXEncryptPassword_V8", &NXEncryptPassword_V8, false, "Failed to encrypt password to get length, error ",
     "Failed to encrypt password, error "},
    {"NXPasswordConvert_V8ToV3", &NXPasswordConvert_V8ToV3, true, "Failed to encrypt password to get length, error ",
     "Failed to encrypt password, error "},
    {"NXPasswordConvert_V3ToV8", &NXPasswordConvert_V3ToV8, true, "Failed to encrypt password to get length, error ",
     "Failed to encrypt password, error "},
    {"NXDecryptPassword", &NXDecryptPassword, true, "Failed to decrypt password to get length, error ",
     "Failed to decrypt password, error "},
};

const char* const kInvalidLength = "An invalid length of encrypted string is passed to decrypt. Decrypt failed.";

// Outcome of one exported call with a 1,024-byte error buffer.
struct Call {
    int result;
    char* output;
    // Filled only when the call fails; after a success the buffer is not read as text.
    std::string error;
    bool errorBounded; // nothing written past NX_PASSWORD_ERROR_TEXT_SIZE bytes
};

// Marks an output pointer that was never stored. It differs from null, so a stored null would be
// noticed too, and it must never be dereferenced or deleted.
char* const kUntouched = reinterpret_cast<char*>(0x1);

// Runs one function with an error buffer larger than the functions may use, filled with 'X', and
// records the result, the stored pointer and whether the bytes past the limit survived. The caller
// owns the output and passes it to release().
Call call(Exported function, const char* input)
{
    char error[1024];
    std::memset(error, 'X', sizeof error);
    // Ends the text even if the function writes no terminator, so that copying the buffer into a
    // string cannot run past it.
    error[sizeof error - 1] = '\0';
    Call outcome{0, kUntouched, {}, true};
    outcome.result = function(input, &outcome.output, error);
    // The last byte is left out because it holds the terminator set above, not an 'X'.
    for (std::size_t i = NX_PASSWORD_ERROR_TEXT_SIZE; i < sizeof error - 1; ++i)
        outcome.errorBounded = outcome.errorBounded && error[i] == 'X';
    if (outcome.result != 0)
        outcome.error = error;
    return outcome;
}

// Frees the output with delete[], as the exported functions hand over an array. The marker is put
// back afterwards, so a second release does nothing.
void release(Call& outcome)
{
    if (outcome.output != kUntouched)
        delete[] outcome.output;
    outcome.output = kUntouched;
}

// Gives each test a domain key of its own in the temporary directory. The key is loaded and
// unloaded through static calls, so it belongs to the whole process and not to the fixture object.
class PasswordFunctionsTest : public TempDirTest {
protected:
    void SetUp() override
    {
        // Must come first, because the key file is placed in m_dir.
        TempDirTest::SetUp();
        std::string error;
        // A fatal failure here keeps the test body from running without a key, where each
        // conversion would fail for a reason that has nothing to do with the test.
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
    }
    void TearDown() override
    {
        // Armed faults and the loaded key would outlast the test and change the next one, so both
        // are cleared before the directory goes.
        NxFaultInjection::disarmAll();
        NXPassword::UnloadKey();
        TempDirTest::TearDown();
    }

    // The text `function` makes of `input`; fails the test on an error.
    static std::string convert(Exported function, const std::string& input)
    {
        Call outcome = call(function, input.c_str());
        // Not an ASSERT, since those return without a value and this function has to return a
        // string. After a failure the text is empty and the output pointer, which may still be the
        // marker, is not read.
        EXPECT_EQ(outcome.result, 0) << outcome.error;
        std::string text = outcome.result == 0 ? outcome.output : "";
        release(outcome);
        return text;
    }
};

TEST_F(PasswordFunctionsTest, EitherFormDecryptsToItselfAndConvertsBothWays)
{
    // Holds punctuation, a blank and a two-byte UTF-8 letter, so a conversion that alters bytes
    // outside plain letters would show.
    const std::string plain = "pa$$ word \xC3\xA4";
    const std::string v3 = convert(&NXEncryptPassword, plain);
    const std::string v8 = convert(&NXEncryptPassword_V8, plain);
    // The prefix names the form, and the checks compare only that, not the whole encrypted text.
    EXPECT_EQ(v3.rfind("{NXPW3}", 0), 0u) << v3;
    EXPECT_EQ(v8.rfind("{NXPW8}", 0), 0u) << v8;
    EXPECT_EQ(convert(&NXDecryptPassword, v3), plain);
    EXPECT_EQ(convert(&NXDecryptPassword, v8), plain);
    const std::string toV3 = convert(&NXPasswordConvert_V8ToV3, v8);
    const std::string toV8 = convert(&NXPasswordConvert_V3ToV8, v3);
    EXPECT_EQ(toV3.rfind("{NXPW3}", 0), 0u);
    EXPECT_EQ(toV8.rfind("{NXPW8}", 0), 0u);
    EXPECT_EQ(convert(&NXDecryptPassword, toV3), plain);
    // Takes the longest way round: V3 to V8, back to V3, then to the plain text.
    EXPECT_EQ(convert(&NXDecryptPassword, convert(&NXPasswordConvert_V8ToV3, toV8)), plain);

    std::string viaUtil;
    // The text is only read back through UtilDecrypt, so the test does not fix which of the two
    // forms UtilEncrypt writes.
    ASSERT_EQ(UtilEncrypt(plain.c_str(), viaUtil), 0);
    std::string back;
    ASSERT_EQ(UtilDecrypt(viaUtil.c_str(), back), 0);
    EXPECT_EQ(back, plain);
}

// Each failure is provoked with input that is sound in every other respect, so the error text can
// have only one cause. The key is unloaded last, because the earlier cases need it.
TEST_F(PasswordFunctionsTest, ErrorTextsOfTheExportedFunctions)
{
    const std::string v3 = convert(&NXEncryptPassword, "secret");
    std::string tampered = v3;
    // Index 12 lies behind the seven characters of "{NXPW3}", so the form is still recognised and
    // only the content is wrong. The choice between 'A' and 'B' makes sure that the character
    // really changes.
    tampered[12] = tampered[12] == 'A' ? 'B' : 'A';

    for (const ExportedFunction& f : kFunctions) {
        SCOPED_TRACE(f.name);
        struct Case {
            const char* what;
            const char* input;
            std::string error;
        };
        std::vector<Case> cases = {{"null input", nullptr, "Invalid arguments passed."}};
        // The encrypting functions accept any text, so these two inputs are errors only for the
        // functions that expect an encrypted one.
        if (f.decrypts) {
            cases.push_back({"not an encrypted text", "plain", f.sizeQueryText + std::to_string(NXPW_E_BAD_INPUT)});
            cases.push_back({"tampered", tampered.c_str(), f.sizeQueryText + std::to_string(NXPW_E_AUTH_FAILED)});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Call outcome = call(f.function, c.input);
            EXPECT_EQ(outcome.result, -1);
            EXPECT_EQ(outcome.error, c.error);
            EXPECT_EQ(outcome.output, kUntouched) << "nothing is stored before the size is known";
            EXPECT_TRUE(outcome.errorBounded);
        }
        // A null output pointer is refused as well.
        char error[1024] = {};
        // The input is valid for the function, which leaves the null output pointer as the only
        // reason to refuse.
        EXPECT_EQ(f.function(f.decrypts ? v3.c_str() : "x", nullptr, error), -1);
        EXPECT_STREQ(error, "Invalid arguments passed.");
        // Without an error buffer the result is the only report, and the function must not try to
        // write a text.
        EXPECT_EQ(f.function(nullptr, nullptr, nullptr), -1);
    }

    // Without a key every function fails at its size query.
    NXPassword::UnloadKey();
    for (const ExportedFunction& f : kFunctions) {
        // v3 was made while the key was still loaded, so the missing key is the only thing wrong
        // with the call.
        Call outcome = call(f.function, f.decrypts ? v3.c_str() : "secret");
        EXPECT_EQ(outcome.result, -1) << f.name;
        EXPECT_EQ(outcome.error, f.sizeQueryText + std::to_string(NXPW_E_NO_KEY)) << f.name;
        EXPECT_EQ(outcome.output, kUntouched) << f.name;
    }
}

// Fixes both ends of the accepted length: 0 and 2,049 are refused by the exported function itself,
// while 2,048 passes its check and fails later with the other text.
TEST_F(PasswordFunctionsTest, DecryptRefusesEmptyAndOverlongInputBeforeTheClass)
{
    const struct {
        std::size_t length;
        std::string error;
    } cases[] = {
        {0, kInvalidLength},
        {2049, kInvalidLength},
        {4000, kInvalidLength},
        // Exactly 2,048 characters reach the class, which finds no encrypted text.
        {2048, "Failed to decrypt password to get length, error " + std::to_string(NXPW_E_BAD_INPUT)},
    };
    for (const auto& c : cases) {
        // The temporary string lives until the end of the whole statement, so the pointer stays
        // valid during the call.
        Call outcome = call(&NXDecryptPassword, std::string(c.length, 'A').c_str());
        EXPECT_EQ(outcome.result, -1) << c.length;
        EXPECT_EQ(outcome.error, c.error) << c.length;
        EXPECT_EQ(outcome.output, kUntouched) << c.length;
        EXPECT_TRUE(outcome.errorBounded) << c.length;
    }
    // This text and its terminator fill the allowed space exactly, so a longer text would also
    // need a larger NX_PASSWORD_ERROR_TEXT_SIZE.
    EXPECT_EQ(std::strlen(kInvalidLength) + 1, NX_PASSWORD_ERROR_TEXT_SIZE);
}

// The second call of the class fails: the zero-filled array stays stored for
// the caller to release.
TEST_F(PasswordFunctionsTest, AFailedConversionLeavesAZeroFilledBufferWithTheCaller)
{
    const std::string v3 = convert(&NXEncryptPassword, "secret");
    for (const ExportedFunction& f : kFunctions) {
        SCOPED_TRACE(f.name);
        const std::string input = f.decrypts ? v3 : "secret";
        // The size the function will ask for.
        const std::size_t size = convert(f.function, input).size();
        // Lives until the end of this pass. The next pass calls convert() again and needs that
        // step to work.
        NxFaultInjection::ScopedArm arm(NXPW_OP_WRITE_RESULT, NXPW_E_CRYPTO);
        Call outcome = call(f.function, input.c_str());
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(outcome.error, f.callText + std::to_string(NXPW_E_CRYPTO));
        // Fatal, because the loop below reads through the pointer and the marker is not a readable
        // address.
        ASSERT_NE(outcome.output, kUntouched);
        ASSERT_NE(outcome.output, nullptr);
        // Runs up to and including index size, as the array holds the text and one terminator: a
        // result of 6 characters means 7 zero bytes.
        for (std::size_t i = 0; i <= size; ++i)
            ASSERT_EQ(outcome.output[i], '\0') << i;
        // The failed call still leaves the array with the caller, so without this it would leak.
        release(outcome);
    }
}

// The wrappers pass on the class's own error number, unlike the exported functions, which return
// -1 and put the number into a text. Null input is the exception and gives -1.
TEST_F(PasswordFunctionsTest, UtilFunctionsReturnTheClassErrorAndKeepTheResultOnFailure)
{
    const std::string v8 = convert(&NXEncryptPassword_V8, "secret");
    const std::string overlong(1000, 'p');
    const struct {
        const char* what;
        int (*function)(const char*, std::string&);
        const char* input;
        int result;
    } cases[] = {
        {"encrypt null", &UtilEncrypt, nullptr, -1},
        {"decrypt null", &UtilDecrypt, nullptr, -1},
        {"decrypt a plain text", &UtilDecrypt, "plain", static_cast<int>(NXPW_E_BAD_INPUT)},
        // The result does not fit the declared capacity of 1,023 characters.
        {"encrypt an overlong text", &UtilEncrypt, overlong.c_str(), static_cast<int>(NXPW_E_BUFFER_TOO_SMALL)},
    };
    for (const auto& c : cases) {
        // A known starting value shows that a failed call neither clears the result nor leaves
        // part of a text in it.
        std::string result = "unchanged";
        EXPECT_EQ(c.function(c.input, result), c.result) << c.what;
        EXPECT_EQ(result, "unchanged") << c.what;
    }
    std::string plain;
    EXPECT_EQ(UtilDecrypt(v8.c_str(), plain), 0);
    EXPECT_EQ(plain, "secret");
    NXPassword::UnloadKey();
    std::string result = "unchanged";
    EXPECT_EQ(UtilEncrypt("secret", result), static_cast<int>(NXPW_E_NO_KEY));
    EXPECT_EQ(result, "unchanged");
}

// ---- Re-encryption of a request's client passwords ----------------------------

class ReEncryptTest : public PasswordFunctionsTest {
protected:
    // The shapes drop one level at a time: a client without a password, a clientInfo without a
    // client, and an entry with nothing in it. The code that walks a request has to stop at each
    // of these levels.
    enum class Entry { Password, NoPassword, NoClient, NoClientInfo };

    // Appends a client entry of the given shape; the password given is set
    // when the shape has one.
    static void addEntry(NXInstallManager::ClientSetup& request, Entry shape, const std::string& password = "")
    {
        // Passing true creates the list or record if it is not there yet; the lookups that pass
        // false leave the request as it is.
        CNMessageBase& entry = request.getlistobject(NXInstallManager::ClientSetup::clients, true)->append();
        if (shape == Entry::NoClientInfo)
            return;
        auto* info = entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, true);
        if (shape == Entry::NoClient)
            return;
        auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
        // Gives the client some content even without a password, so NoPassword still differs from
        // NoClient in the request.
        client->setint64(App::Client::nxdPort, 8400);
        if (shape == Entry::Password)
            client->setstring(App::Client::password, password);
    }

    // Looks without creating anything, because a record made here would spoil the later size
    // comparison. Null means that the clientInfo or the client is missing; the list itself must
    // exist and hold the index.
    static const App::Client* clientOf(NXInstallManager::ClientSetup& request, std::size_t index)
    {
        CNMessageBase& entry = (*request.getlistobject(NXInstallManager::ClientSetup::clients, false))[index];
        auto* info = entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
        return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    }
};

// Mixes complete and incomplete entries, so that a walk which stopped at the first gap would miss
// the password at index 2.
TEST_F(ReEncryptTest, ConvertsEveryClientPasswordAndSkipsIncompleteEntries)
{
    const std::string v8a = convert(&NXEncryptPassword_V8, "first");
    const std::string v8b = convert(&NXEncryptPassword_V8, "third");
    NXInstallManager::ClientSetup request;
    addEntry(request, Entry::Password, v8a);
    addEntry(request, Entry::NoPassword);
    addEntry(request, Entry::Password, v8b);
    addEntry(request, Entry::NoClientInfo);
    addEntry(request, Entry::NoClient);
    // Taken before the call and built in place, so that it can be const.
    const std::string before = [&] {
        std::string text;
        request.serialize(text);
        return text;
    }();

    NXInstallManager::ClientSetup* pointer = &request;
    std::string error = "untouched";
    ASSERT_EQ(ReEncryptInputRequestNetPwdV8ToV3(pointer, error), 0);
    EXPECT_EQ(error, "untouched");
    // The call gets the pointer variable itself, and it must still point to the same request
    // afterwards.
    EXPECT_EQ(pointer, &request);

    const struct {
        std::size_t index;
        const char* plain;
    } converted[] = {{0, "first"}, {2, "third"}};
    for (const auto& c : converted) {
        const std::string& password = clientOf(request, c.index)->getstring(App::Client::password);
        EXPECT_EQ(password.rfind("{NXPW3}", 0), 0u) << c.index;
        EXPECT_EQ(convert(&NXDecryptPassword, password), c.plain);
    }
    // Skipping must not store an empty password either, as that would count as set.
    EXPECT_FALSE(clientOf(request, 1)->isSet(App::Client::password));
    EXPECT_EQ(clientOf(request, 3), nullptr);
    EXPECT_EQ(clientOf(request, 4), nullptr);
    // Nothing else changed: no record was created by the walk.
    std::string after;
    request.serialize(after);
    // Only the sizes are compared, because the two passwords themselves have changed. This relies
    // on the V3 and V8 forms of one secret being equally long.
    EXPECT_EQ(after.size(), before.size());
}

// The walk runs in order and undoes nothing: after a failure at index 1 the first password is
// already V3, the second is as it was and the third is still V8. A caller that gets -22 therefore
// holds a partly converted request.
TEST_F(ReEncryptTest, StopsAtTheFirstEntryThatFails)
{
    const std::string v8a = convert(&NXEncryptPassword_V8, "first");
    const std::string v8c = convert(&NXEncryptPassword_V8, "third");
    NXInstallManager::ClientSetup request;
    addEntry(request, Entry::Password, v8a);
    addEntry(request, Entry::Password, "not encrypted");
    addEntry(request, Entry::Password, v8c);
    NXInstallManager::ClientSetup* pointer = &request;
    std::string error;
    EXPECT_EQ(ReEncryptInputRequestNetPwdV8ToV3(pointer, error), -22);
    // The result is the fixed -22, so the underlying error number is found only in this text.
    EXPECT_EQ(error, "Failed to encrypt password to get length, error " + std::to_string(NXPW_E_BAD_INPUT));
    EXPECT_EQ(clientOf(request, 0)->getstring(App::Client::password).rfind("{NXPW3}", 0), 0u);
    EXPECT_EQ(clientOf(request, 1)->getstring(App::Client::password), "not encrypted");
    EXPECT_EQ(clientOf(request, 2)->getstring(App::Client::password), v8c);
}

TEST_F(ReEncryptTest, ARequestWithoutEntriesIsLeftAsItIs)
{
    std::string error;
    NXInstallManager::ClientSetup bare;
    NXInstallManager::ClientSetup* pointer = &bare;
    EXPECT_EQ(ReEncryptInputRequestNetPwdV8ToV3(pointer, error), 0);
    // Looking for the list must not create it.
    EXPECT_FALSE(bare.isSet(NXInstallManager::ClientSetup::clients));

    NXInstallManager::ClientSetup emptyList;
    emptyList.getlistobject(NXInstallManager::ClientSetup::clients, true);
    pointer = &emptyList;
    EXPECT_EQ(ReEncryptInputRequestNetPwdV8ToV3(pointer, error), 0);

    pointer = nullptr;
    // Even a null request counts as nothing to do and is a success with no error text.
    EXPECT_EQ(ReEncryptInputRequestNetPwdV8ToV3(pointer, error), 0);
    EXPECT_TRUE(error.empty());
}

// The host finds the functions by name in the loaded library.
TEST_F(PasswordFunctionsTest, TheHostReachesTheFunctionsByName)
{
    // RTLD_NOW resolves the library's functions at once, so a missing one fails here and not at
    // the first call.
    void* handle = dlopen(NX_INSTALLMGR_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const ExportedFunction& f : kFunctions)
        EXPECT_NE(dlsym(handle, f.name), nullptr) << f.name;
    auto encrypt = reinterpret_cast<Exported>(dlsym(handle, "NXEncryptPassword"));
    ASSERT_NE(encrypt, nullptr);
    // The library and this program share the platform and so the domain key.
    EXPECT_EQ(convert(&NXDecryptPassword, convert(encrypt, "via the host")), "via the host");
    // Comes after the last use of encrypt, whose code may be gone once the library is closed.
    dlclose(handle);
}

} // namespace

namespace {

// The stored forms are compared by the secrets they hold, so the same secret matches across V3 and
// V8. The rows that must differ change one digit, one letter's case or the length.
TEST_F(PasswordFunctionsTest, StoredClientPasswordsMatchOnlyWhenTheirSecretsAreTheSame)
{
    const std::string v3 = convert(&NXEncryptPassword, "client-secret-1");
    const struct Case {
        const char* what;
        std::string given;
        bool matches;
    } cases[] = {
        {"the same secret in the same form", convert(&NXEncryptPassword, "client-secret-1"), true},
        {"the same secret in the other form", convert(&NXEncryptPassword_V8, "client-secret-1"), true},
        {"another secret of the same length", convert(&NXEncryptPassword, "client-secret-2"), false},
        {"another secret of the same length, other form", convert(&NXEncryptPassword_V8, "Client-secret-1"), false},
        {"a longer secret", convert(&NXEncryptPassword, "client-secret-10"), false},
        {"nothing", "", false},
        {"a text that is no stored form", "client-secret-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NXStoredPasswordsMatch(c.given, v3), c.matches);
    }
    // The roles are swapped here: an empty text matches nothing as the second argument either.
    EXPECT_FALSE(NXStoredPasswordsMatch(v3, ""));
}

} // namespace
