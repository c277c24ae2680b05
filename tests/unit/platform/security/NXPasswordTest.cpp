/*
 * Tests sealing, opening and converting passwords with NXPassword, the loading and creation of its
 * key files, and the helpers NXRandomHex and NXSha256Hex. The key is shared by all NXPassword
 * objects: the fixture creates and loads one in a directory of its own before each test and
 * unloads it afterwards. The helper call runs one operation through the two steps a caller needs,
 * first a length query and then the real call, and ok adds the expectation that it succeeds. Tests
 * that load another key, or fail to load one, change that shared state, so they seal their sample
 * texts first.
 */
#include "platform/security/NXPassword.h"
#include "platform/security/NXPasswordHash.h"

#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace {

using Operation = int (NXPassword::*)(const char*, char*, unsigned long*);

// Result of one call: the text (when it succeeded) and the error code.
struct Outcome {
    bool ok;
    std::string text;
    // On success call fills in NXPW_E_NONE itself and does not ask getLastError; on failure the
    // text is empty.
    unsigned long error;
};

Outcome call(Operation operation, const char* input)
{
    // A new object for each call keeps errors of earlier calls out of the result; the key still
    // reaches it, because it is loaded through static functions.
    NXPassword password(0);
    unsigned long length = 0;
    // A null buffer asks only for the length. The operations return 0 on failure, so a bad input
    // normally ends here, before a buffer exists.
    if (!(password.*operation)(input, nullptr, &length))
        return {false, "", password.getLastError()};
    // The length leaves out the terminator, so one byte is added. The 'X' filling makes the check
    // for '\0' below meaningful: the byte is zero only if the operation wrote it.
    std::string buffer(length + 1, 'X');
    // Here length goes in as the capacity without the terminator and comes back as the length
    // written.
    if (!(password.*operation)(input, buffer.data(), &length))
        return {false, "", password.getLastError()};
    EXPECT_EQ(buffer[length], '\0');
    buffer.resize(length);
    return {true, buffer, NXPW_E_NONE};
}

std::string ok(Operation operation, const std::string& input)
{
    // A failed call is recorded but does not stop the test; the caller then goes on with an empty
    // text. Since the input is passed as a C string, it would end at an embedded zero byte.
    Outcome outcome = call(operation, input.c_str());
    EXPECT_TRUE(outcome.ok) << "error " << outcome.error;
    return outcome.text;
}

class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override { useNewKey("domain.key"); }
    void TearDown() override { NXPassword::UnloadKey(); }

    void useNewKey(const std::string& name)
    {
        // The new file is created before it is loaded, and loading it replaces the key in use. A
        // failing ASSERT leaves only this function, not the test that called it.
        std::string error;
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(dir.file(name), error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(dir.file(name), error), NXPW_E_NONE) << error;
    }

    PlatformTestDir dir;
};

TEST_F(PasswordTest, BothFormsDecryptToThePlainTextAndArePrintable)
{
    // The samples cover the empty text, a two-byte UTF-8 character, quotes and markup characters,
    // and a long text. The trace below shows at most 20 characters of each.
    const std::string plains[] = {"", "a", "secret", "p\xC3\xA4sswort \"<&>'", std::string(600, 'z')};
    const struct {
        Operation operation;
        const char* tag;
    } forms[] = {{&NXPassword::encrypt, "{NXPW3}"}, {&NXPassword::encryptV8, "{NXPW8}"}};
    for (const auto& form : forms)
        for (const std::string& plain : plains) {
            SCOPED_TRACE(std::string(form.tag) + " of " + plain.substr(0, 20));
            std::string sealed = ok(form.operation, plain);
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for the prefix.
            EXPECT_EQ(sealed.rfind(form.tag, 0), 0u);
            // The cast matters because isprint is undefined for negative char values other than
            // EOF.
            for (char c : sealed)
                EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c)) && c != '"') << sealed;
            EXPECT_EQ(ok(&NXPassword::decrypt, sealed), plain);
        }
}

TEST_F(PasswordTest, TheSameTextEncryptsDifferentlyEachTime)
{
    // Both calls use the same key and text, so a difference can come only from the encryption
    // itself.
    EXPECT_NE(ok(&NXPassword::encrypt, "secret"), ok(&NXPassword::encrypt, "secret"));
    EXPECT_NE(ok(&NXPassword::encryptV8, "secret"), ok(&NXPassword::encryptV8, "secret"));
}

TEST_F(PasswordTest, FormsConvertBothWays)
{
    std::string v3 = ok(&NXPassword::encrypt, "secret");
    std::string v8 = ok(&NXPassword::ConvertToV8, v3);
    EXPECT_EQ(v8.rfind("{NXPW8}", 0), 0u);
    EXPECT_EQ(ok(&NXPassword::decrypt, v8), "secret");
    std::string back = ok(&NXPassword::ConvertToV3, v8);
    EXPECT_EQ(back.rfind("{NXPW3}", 0), 0u);
    EXPECT_EQ(ok(&NXPassword::decrypt, back), "secret");
    // A text already in the wanted form stays a valid text of that form.
    EXPECT_EQ(ok(&NXPassword::decrypt, ok(&NXPassword::ConvertToV3, v3)), "secret");
    // Converting v8 to its own form must succeed and still open to the plain text; the test does
    // not require the result to be identical to v8.
    EXPECT_EQ(ok(&NXPassword::decrypt, ok(&NXPassword::ConvertToV8, v8)), "secret");
}

TEST_F(PasswordTest, EveryChangedCharacterOrSwappedTagFailsAuthentication)
{
    std::string sealed = ok(&NXPassword::encrypt, "secret");
    const std::size_t tag = std::strlen("{NXPW3}");
    // The loop starts after the 7 characters of the tag. An 'A' becomes 'B' and anything else
    // becomes 'A', so the text really differs at each position.
    for (std::size_t i = tag; i < sealed.size(); ++i) {
        std::string tampered = sealed;
        tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
        Outcome outcome = call(&NXPassword::decrypt, tampered.c_str());
        EXPECT_FALSE(outcome.ok) << "position " << i;
        // Either error is accepted, because a changed character may spoil the format before
        // authentication is reached.
        EXPECT_TRUE(outcome.error == NXPW_E_AUTH_FAILED || outcome.error == NXPW_E_BAD_INPUT) << outcome.error;
    }
    // The body is unchanged and only the tag claims the other form. The conversions must refuse it
    // just as decrypt does, so a wrong tag cannot be turned into a valid text.
    std::string retagged = "{NXPW8}" + sealed.substr(tag);
    for (Operation operation : {&NXPassword::decrypt, &NXPassword::ConvertToV3, &NXPassword::ConvertToV8})
        EXPECT_EQ(call(operation, retagged.c_str()).error, NXPW_E_AUTH_FAILED);
}

TEST_F(PasswordTest, MalformedTextsAreBadInput)
{
    std::string sealed = ok(&NXPassword::encrypt, "secret");
    // Seven characters are the tag, so substr(7) is the bare body; substr(11) also drops four body
    // characters, which "!!!!" replaces at the same length. The last three add a character at the
    // end, lose one there, and move the tag away from the start.
    const std::string inputs[] = {
        "",
        "secret",
        "{NXPW3}",
        "{NXPW5}" + sealed.substr(7),
        "{NXPW3}AAAA",
        "{NXPW3}!!!!" + sealed.substr(11),
        sealed + "=",
        sealed.substr(0, sealed.size() - 1),
        " " + sealed,
    };
    for (const std::string& input : inputs)
        for (Operation operation : {&NXPassword::decrypt, &NXPassword::ConvertToV3, &NXPassword::ConvertToV8})
            EXPECT_EQ(call(operation, input.c_str()).error, NXPW_E_BAD_INPUT) << input;
}

TEST_F(PasswordTest, AnotherKeyFailsAuthentication)
{
    std::string v3 = ok(&NXPassword::encrypt, "secret");
    std::string v8 = ok(&NXPassword::encryptV8, "secret");
    // From here on the shared key is a different one, while v3 and v8 were sealed with the first.
    // The texts are still well formed, so the error is a failed authentication and not bad input.
    useNewKey("other.key");
    for (const std::string& sealed : {v3, v8})
        for (Operation operation : {&NXPassword::decrypt, &NXPassword::ConvertToV3, &NXPassword::ConvertToV8})
            EXPECT_EQ(call(operation, sealed.c_str()).error, NXPW_E_AUTH_FAILED);
}

TEST_F(PasswordTest, WithoutAKeyEveryOperationFails)
{
    // This must come before the failed load below, which also drops the key loaded by SetUp.
    std::string sealed = ok(&NXPassword::encrypt, "secret");
    std::string error;
    EXPECT_EQ(NXPassword::LoadKeyFile(dir.file("absent.key"), error), NXPW_E_NO_KEY);
    EXPECT_NE(error.find("absent.key"), std::string::npos);
    EXPECT_EQ(call(&NXPassword::encrypt, "secret").error, NXPW_E_NO_KEY);
    EXPECT_EQ(call(&NXPassword::encryptV8, "secret").error, NXPW_E_NO_KEY);
    for (Operation operation : {&NXPassword::decrypt, &NXPassword::ConvertToV3, &NXPassword::ConvertToV8})
        EXPECT_EQ(call(operation, sealed.c_str()).error, NXPW_E_NO_KEY);
}

TEST_F(PasswordTest, SizeQueryAndBufferCapacity)
{
    std::string sealed = ok(&NXPassword::encrypt, "secret");
    NXPassword password(0);
    unsigned long length = 0;
    // The length of 0 passed in does not count as a capacity when the buffer is null; the query
    // sets it to 6, the size of "secret" without its terminator.
    ASSERT_NE(password.decrypt(sealed.c_str(), nullptr, &length), 0);
    EXPECT_EQ(length, 6u);

    // Capacity 5 (a 6-byte buffer): too small, nothing written.
    char buffer[8];
    // The '#' filling lets the comparison of all 8 bytes show that the refused call left the
    // buffer alone.
    std::memset(buffer, '#', sizeof buffer);
    length = 5;
    EXPECT_EQ(password.decrypt(sealed.c_str(), buffer, &length), 0);
    EXPECT_EQ(password.getLastError(), NXPW_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));

    // length is both input and output, so it is set again. Capacity 6 needs 7 bytes with the
    // terminator, and the buffer has 8.
    length = 6;
    ASSERT_NE(password.decrypt(sealed.c_str(), buffer, &length), 0);
    EXPECT_STREQ(buffer, "secret");
    EXPECT_EQ(length, 6u);

    // Encryption reports the same length for the query and the real call.
    ASSERT_NE(password.encryptV8("secret", nullptr, &length), 0);
    // The query and the real call may produce different texts, so a buffer sized by the first fits
    // the second only because the length stays the same.
    std::string out(length + 1, '\0');
    ASSERT_NE(password.encryptV8("secret", out.data(), &length), 0);
    EXPECT_EQ(std::strlen(out.c_str()), length);
}

TEST_F(PasswordTest, NullArgumentsAndUnknownModeAreBadInput)
{
    NXPassword password(0);
    unsigned long length = 0;
    char buffer[128];
    EXPECT_EQ(password.encrypt(nullptr, nullptr, &length), 0);
    EXPECT_EQ(password.getLastError(), NXPW_E_BAD_INPUT);
    EXPECT_EQ(password.decrypt("x", buffer, nullptr), 0);
    EXPECT_EQ(password.getLastError(), NXPW_E_BAD_INPUT);

    // The constructor accepts mode 1 without complaint; the refusal shows up at the first
    // operation. A key is loaded, so the mode is the only thing wrong.
    NXPassword other(1);
    EXPECT_EQ(other.encrypt("secret", nullptr, &length), 0);
    EXPECT_EQ(other.getLastError(), NXPW_E_BAD_INPUT);
}

TEST_F(PasswordTest, KeyFileIsCreatedPrivateAndNeverReplaced)
{
    // With the mask cleared, mode 0600 must come from the creating code; a mask of 077 would turn
    // even 0666 into 0600 and hide a mistake. The mask belongs to the whole process, so the next
    // check is an EXPECT: an ASSERT could return before it is restored.
    mode_t old = ::umask(0);
    std::string error;
    std::string path = dir.file("fresh.key");
    EXPECT_EQ(NXPassword::CreateKeyFileIfMissing(path, error), NXPW_E_NONE) << error;
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto first = PlatformTestDir::readLines(path);
    ASSERT_EQ(first.size(), 1u);
    // The key is one line of 64 hex digits, two for each of its 32 bytes.
    EXPECT_EQ(first[0].size(), 64u);

    EXPECT_EQ(NXPassword::CreateKeyFileIfMissing(path, error), NXPW_E_NONE);
    // Finding the file is a success and leaves its content as it was. The directory then holds two
    // entries, domain.key from SetUp and fresh.key.
    EXPECT_EQ(PlatformTestDir::readLines(path), first);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    // Missing parent directories are not created; the call fails and explains itself in error.
    EXPECT_EQ(NXPassword::CreateKeyFileIfMissing(dir.file("no/such/dir/k"), error), NXPW_E_NO_KEY);
    EXPECT_FALSE(error.empty());
}

TEST_F(PasswordTest, KeyFilesOpenToOthersOrMalformedAreRefused)
{
    const std::string hex(64, 'a');
    // Each case breaks one rule: the first three have valid content but a mode that opens them to
    // others, the rest have mode 0600 but 63 or 65 digits, a 'g', or nothing.
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
    } cases[] = {
        {"group-readable", hex, 0640}, {"other-readable", hex, 0604},
        {"group-writable", hex, 0620}, {"short", std::string(63, 'a'), 0600},
        {"long", hex + "a", 0600},     {"not-hex", std::string(63, 'a') + "g", 0600},
        {"empty", "", 0600},
    };
    std::string before = ok(&NXPassword::encrypt, "secret");
    // Only the first pass starts with a loaded key and shows that a refusal drops it; the later
    // passes show that the refused file's own key is not taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write(c.name, c.content);
        // chmod sets the exact mode, whatever the umask was when the file was written.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string error;
        EXPECT_EQ(NXPassword::LoadKeyFile(path, error), NXPW_E_KEY_FILE_REFUSED);
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
        // A refused file leaves no key behind, not even the earlier one.
        EXPECT_EQ(call(&NXPassword::decrypt, before.c_str()).error, NXPW_E_NO_KEY);
    }

    std::string error;
    // The link points to a key file that loads under its own name, so the link alone is the reason
    // for the refusal.
    std::filesystem::create_symlink(dir.file("domain.key"), dir.file("link.key"));
    EXPECT_EQ(NXPassword::LoadKeyFile(dir.file("link.key"), error), NXPW_E_KEY_FILE_REFUSED);
    std::filesystem::create_directory(dir.file("dir.key"));
    EXPECT_EQ(NXPassword::LoadKeyFile(dir.file("dir.key"), error), NXPW_E_KEY_FILE_REFUSED);

    // The counterpart to the cases above: the same 64 digits load with mode 0600, and a newline at
    // the end is allowed.
    std::string good = dir.write("good.key", hex + "\n");
    ASSERT_EQ(::chmod(good.c_str(), 0600), 0);
    EXPECT_EQ(NXPassword::LoadKeyFile(good, error), NXPW_E_NONE) << error;
}

// A key that someone besides the service could have put in place or could
// reach under another name is refused at start, with a text that says why.
TEST_F(PasswordTest, KeyFilesThatAreNotTheServicesOwnAreRefused)
{
    namespace fs = std::filesystem;
    const std::string hex(64, 'a');
    // Gives each directory a key file with mode 0600, so that the refusal comes from what is
    // changed afterwards. It uses EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    auto keyIn = [this](const std::string& directory, const std::string& content) {
        fs::create_directories(dir.file(directory));
        std::string path = dir.write(directory + "/domain.key", content);
        EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
        return path;
    };
    keyIn("real", hex);
    fs::create_directory_symlink(dir.file("real"), dir.file("linked"));
    keyIn("open", hex);
    ASSERT_EQ(::chmod(dir.file("open").c_str(), 0777), 0);
    keyIn("sticky", hex);
    // The sticky bit keeps others from removing the file but still lets them add files, and the
    // directory is refused all the same.
    ASSERT_EQ(::chmod(dir.file("sticky").c_str(), 01777), 0);
    keyIn("twice", hex);
    // The second name lies outside the directory, yet it raises the link count of the key file to
    // 2, which the message reports.
    fs::create_hard_link(dir.file("twice/domain.key"), dir.file("twice-copy.key"));
    keyIn("zeros", std::string(64, '0') + "\n");

    const struct {
        const char* name;
        std::string path;
        std::string says;
    } cases[] = {
        {"linked directory", dir.file("linked/domain.key"),
         "Key directory " + dir.file("linked") + " is a symbolic link"},
        {"directory anyone may write", dir.file("open/domain.key"),
         "Key directory " + dir.file("open") + " may be written by anyone"},
        {"sticky directory anyone may write", dir.file("sticky/domain.key"), "may be written by anyone"},
        {"hard-linked key", dir.file("twice/domain.key"), "has 2 hard links"},
        {"all-zero key", dir.file("zeros/domain.key"), "holds a key of only zeros"},
    };
    std::string before = ok(&NXPassword::encrypt, "secret");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(NXPassword::LoadKeyFile(c.path, error), NXPW_E_KEY_FILE_REFUSED);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(call(&NXPassword::decrypt, before.c_str()).error, NXPW_E_NO_KEY);
    }

    // No new key is made where it would be refused.
    std::string error;
    // Following the link would put the file into "real", which is why that directory is checked
    // below.
    EXPECT_EQ(NXPassword::CreateKeyFileIfMissing(dir.file("linked/new.key"), error), NXPW_E_KEY_FILE_REFUSED);
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(NXPassword::CreateKeyFileIfMissing(dir.file("open/new.key"), error), NXPW_E_KEY_FILE_REFUSED);
    EXPECT_FALSE(fs::exists(dir.file("real/new.key")));
    EXPECT_FALSE(fs::exists(dir.file("open/new.key")));

    // The same key in a directory of its own, under one name, is taken.
    keyIn("own", hex);
    EXPECT_EQ(NXPassword::LoadKeyFile(dir.file("own/domain.key"), error), NXPW_E_NONE) << error;
}

TEST_F(PasswordTest, AKeyFileOfAnotherUserIsRefused)
{
    // Only root can give a file away. Content and mode are valid here, so the owner is the only
    // ground for refusal.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    std::string path = dir.write("foreign.key", std::string(64, 'a'));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_EQ(NXPassword::LoadKeyFile(path, error), NXPW_E_KEY_FILE_REFUSED);
}

// Tokens and their digests: random bytes of the asked size as lower-case
// hex, fresh on every call (sizes past one draw of the generator included),
// and SHA-256 as the standard gives it.
TEST(NXTokenTest, RandomHexAndDigest)
{
    for (std::size_t bytes : {1u, 16u, 32u, 1000u}) {
        SCOPED_TRACE(bytes);
        const std::string first = NXRandomHex(bytes);
        EXPECT_EQ(first.size(), 2 * bytes);
        EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
        // A single byte has just 256 values, so two draws would be equal about once in 256 runs;
        // from 16 bytes on, a match by chance is practically impossible.
        if (bytes >= 16) {
            EXPECT_NE(first, NXRandomHex(bytes));
        }
    }
    EXPECT_EQ(NXSha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(NXSha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
