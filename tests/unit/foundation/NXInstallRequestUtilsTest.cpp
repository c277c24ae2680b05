// Request documents from XML text and files, the request-level error code,
// releasing a request, and finding a package in a request's package list.
#include <gtest/gtest.h>

#include "foundation/NXInstallRequestUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "support/TempDirTest.h"

using namespace NXInstallManager;

namespace {

using NXInstallRequestUtilsTest = TempDirTest;

// The value of jobId tells whether the request was touched: it outlives a failed parse and is gone
// after a successful one. A success therefore replaces the whole request and does not merge into
// it.
TEST_F(NXInstallRequestUtilsTest, ConvertStringToClientSetup)
{
    std::string error = "untouched";
    // The XML is well formed, so the missing target is the only reason to refuse it.
    EXPECT_EQ(ConvertStringToClientSetup("<NXInstallManager_ClientSetup/>", nullptr, error), -1);
    EXPECT_EQ(error, "Invalid input given.");

    ClientSetup request;
    request.setint64(ClientSetup::jobId, 3);
    // Reset before each call, so that a text left by the call before cannot pass for a new one.
    error = "untouched";
    EXPECT_EQ(ConvertStringToClientSetup("<NXInstallManager_ClientSetup", &request, error), -1);
    EXPECT_EQ(error, "Failed to unserialize XML");
    EXPECT_EQ(request.getint64(ClientSetup::jobId), 3); // not cleared

    error = "untouched";
    EXPECT_EQ(ConvertStringToClientSetup("<NXInstallManager_ClientSetup operationType=\"2\"/>", &request, error), 0);
    // A success leaves the error text alone, so callers must go by the result and not by whether
    // the text is empty.
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(request.getint64(ClientSetup::operationType), GET_CLIENT_CONFIG);
    EXPECT_FALSE(request.isSet(ClientSetup::jobId));
}

TEST_F(NXInstallRequestUtilsTest, PopulateFromFileReadsTheFileVerbatim)
{
    // Values and texts that span lines keep their line ends: the file is not
    // read line by line and joined.
    std::string path =
        writeFile("request.xml", "<NXInstallManager_ClientSetup\n    hubnodeName=\"hub\"\n    instanceName=\"first\n"
                                 "second\">\n  <clients>\n    <clientInfo>\n      <client>\n"
                                 "        <ipAddresses>10.0.0.1\n10.0.0.2</ipAddresses>\n"
                                 "      </client>\n    </clientInfo>\n  </clients>\n</NXInstallManager_ClientSetup>\n");
    ClientSetup request;
    std::string error;
    ASSERT_EQ(PopulateClientSetupFromXmlFile(&request, path, error), 0) << error;
    EXPECT_EQ(request.getstring(ClientSetup::hubnodeName), "hub");
    // XML parsers commonly turn a line end inside an attribute value into a blank; here it has to
    // survive.
    EXPECT_EQ(request.getstring(ClientSetup::instanceName), "first\nsecond");
    const CNMessageBase* client = request.getlistobject(ClientSetup::clients, false)
                                      ->item<ClientsComposition>(0)
                                      .getObjectAccessor(ClientsComposition::clientInfo, false)
                                      ->getObjectAccessor(App::ClientInfo::client, false);
    // The element is one list item that contains a line end, not two items.
    EXPECT_EQ(*client->getliststring(App::Client::ipAddresses), std::vector<std::string>{"10.0.0.1\n10.0.0.2"});
}

TEST_F(NXInstallRequestUtilsTest, PopulateFromTheExampleRequestFile)
{
    // NX_FIXTURES_DIR must be a string literal, as it is joined to the path at compile time.
    std::string path = NX_FIXTURES_DIR "/messages/install_request.xml";
    ClientSetup request;
    std::string error;
    ASSERT_EQ(PopulateClientSetupFromXmlFile(&request, path, error), 0) << error;
    EXPECT_EQ(request.getint64(ClientSetup::requestFlags), REQUEST_FLAG_CLIENT_INSTALL);
    // One property holds several lines, so the line ends in the file must be kept here as well.
    EXPECT_EQ(request.getObjectAccessor(ClientSetup::installOptions, false)
                  ->getstring(InstallOptions::rolesManagerProperties),
              "role=backup\nschedule=nightly\nretention=30");
    const CNMessageBase* account = request.getObjectAccessor(ClientSetup::clientAuthentication, false)
                                       ->getObjectAccessor(ClientAuthentication::userAccount);
    // The password is held in an object of its own, and str() gives its text.
    EXPECT_EQ(account->getpstringobject(Common::UserPassword::password).str(), "3a9f00c1e2");
}

// A null target and a file that cannot be opened have their own texts. Whatever goes wrong after
// opening shares a single one, so that text does not tell a bad document from a failed read.
TEST_F(NXInstallRequestUtilsTest, PopulateFromFileFailures)
{
    ClientSetup request;
    request.setint64(ClientSetup::jobId, 3);
    std::string error;
    // A valid file, so that only the null request can be at fault.
    std::string good = writeFile("good.xml", "<NXInstallManager_ClientSetup/>");
    EXPECT_EQ(PopulateClientSetupFromXmlFile(nullptr, good, error), -1);
    EXPECT_EQ(error, "Invalid arguments");

    std::string missing = m_dir + "/missing.xml";
    EXPECT_EQ(PopulateClientSetupFromXmlFile(&request, missing, error), -1);
    EXPECT_EQ(error, "Failed to open file " + missing);

    // A cut-off document, a DOCTYPE, a text of 17 * 1,048,576 characters in one attribute, and a
    // directory. The root element after the DOCTYPE is accepted by itself, so it is the
    // declaration that gets the file refused.
    const std::string bad[] = {
        writeFile("bad.xml", "<NXInstallManager_ClientSetup jobId="),
        writeFile("doctype.xml", "<!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]><NXInstallManager_ClientSetup/>"),
        writeFile("large.xml", "<NXInstallManager_ClientSetup instanceName=\"" + std::string(17u << 20, 'x') + "\"/>"),
        m_dir, // a directory opens but cannot be read
    };
    for (std::string path : bad) {
        error.clear();
        EXPECT_EQ(PopulateClientSetupFromXmlFile(&request, path, error), -1) << path;
        EXPECT_EQ(error, "Failed to unserialize XML blob from the input file.") << path;
        // Checked after each file, as a failed read must not clear or partly fill the request.
        EXPECT_EQ(request.getint64(ClientSetup::jobId), 3);
    }
}

// -1 stands for no code at all: a null response, no error record, or a record without the field. A
// code of 0 that was set is returned as 0, so callers can tell success from a missing answer.
TEST_F(NXInstallRequestUtilsTest, KELErrorCodeOfAResponse)
{
    EXPECT_EQ(GetKELErrorCodeFromXML(nullptr), -1);
    ClientSetup response;
    EXPECT_EQ(GetKELErrorCodeFromXML(&response), -1);
    CNMessageBase* error = response.getObjectAccessor(ClientSetup::error, true);
    EXPECT_EQ(GetKELErrorCodeFromXML(&response), -1); // record without a code
    error->setint64(KELError::errorCode, 0x40002E8);
    EXPECT_EQ(GetKELErrorCodeFromXML(&response), 0x40002E8);
    error->setint64(KELError::errorCode, 0);
    EXPECT_EQ(GetKELErrorCodeFromXML(&response), 0);
}

TEST_F(NXInstallRequestUtilsTest, FreeMessageObject)
{
    EXPECT_EQ(FreeMessageObject(nullptr), 0);
    auto* request = new ClientSetup();
    // Gives the request a nested entry, so that releasing it has to reach more than the outer
    // object.
    request->getlistobject(ClientSetup::clients, true)->append();
    // Takes over the request, which must come from new and may not be used after this.
    EXPECT_EQ(FreeMessageObject(request), 0); // the sanitizer build sees any leak
}

TEST_F(NXInstallRequestUtilsTest, FindPackageInAPackageList)
{
    // The list is made for PackageInformation records, so append() yields entries with those
    // fields.
    CNMessageList packages(PackageInformation::classDef());
    EXPECT_FALSE(FindPackageInVector(&packages, 1));
    EXPECT_FALSE(FindPackageInVector(nullptr, 1));

    packages.append(); // no package id: never matches, not even 0
    // The reference from append() is used up before the next call, so it does not matter whether
    // growing the list moves its entries.
    auto add = [&](std::int64_t id, const char* name) {
        CNMessageBase& package = packages.append();
        package.setint64(PackageInformation::packageId, id);
        package.setstring(PackageInformation::packageName, name);
    };
    add(702, "first");
    add(1002, "core");
    add(702, "second");
    // Cut to 32 bits, 0x100000001 would become 1 and the search for package 1 below would wrongly
    // succeed.
    add(0x100000001LL, "wide"); // compared as a 64-bit value: not package 1

    EXPECT_FALSE(FindPackageInVector(&packages, 0));
    EXPECT_TRUE(FindPackageInVector(&packages, 1002));
    EXPECT_FALSE(FindPackageInVector(&packages, 1));
    // Two entries carry 702, and the first one in list order is the one found.
    auto it = GetIterToPackageInVector(&packages, 702);
    ASSERT_NE(it, packages.end());
    EXPECT_EQ(it->getstring(PackageInformation::packageName), "first");
    // The entry without an id takes index 0, which puts "first" at index 1.
    EXPECT_EQ(it - packages.begin(), 1);
    // end() means not found, so the iterator must be compared with it before it is used.
    EXPECT_EQ(GetIterToPackageInVector(&packages, 51), packages.end());
}

} // namespace
