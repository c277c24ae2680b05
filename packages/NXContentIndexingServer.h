#pragma once
// The content-indexing engine handler (packages 251, 257, 260 and 261): the
// packages that make a client a node of a search-engine cloud, a named
// cluster of an outside enterprise search engine whose nodes host its
// components (content distributor, query result processor, administration
// interface, document processor, search and index roles).
//
// Package 251 comes with an install profile, an XML file of the engine that
// lists its hosts and places its components on them; the installer leaves it
// in the installation directory under the name the request gives, and the
// handler moves it into "CE-InstallProfiles", reads it for this host and
// removes it. The other packages carry everything in the request's engine
// node (Components field 4; field 5 for package 261).
//
// - Pre-install: the components of this node, the engine properties and the
//   staging folder with its account.
// - App-manager phase: joins the named cloud, or creates it when this is the
//   first node (with a name made unique among all clouds, and for package
//   251 a copy of the profile named after the new cloud), writes the engine
//   settings, registers the client as a node of the cloud with its
//   client-type bits and saves the engine properties on the client.
// - Removal is refused while the client is a node of a search-engine cloud,
//   and also while that cannot be checked.
// - Configuration retrieval answers with the name of the client's cloud.
// Everything is written in the client entry's transaction, never ended here.
#include <cstdint>
#include <list>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ContentIndexEngine.h"

// Message ids the handler records for the client (level 2).
enum NXContentIndexingMessage : long long {
    NX_MSG_CI_PROFILE_PARSE_FAILED = 0x40002A6,  // profile path, component name
    NX_MSG_CI_FIRST_NODE_COMPONENTS = 0x40002A7, // component name
    NX_MSG_CI_NO_CLIENT_TYPE = 0x40002A9,        // no argument
    NX_MSG_CI_PROPERTIES_FAILED = 0x40002AA,     // component name
    NX_MSG_CI_CLOUD_NOT_FOUND = 0x40002AB,       // cloud name
    NX_MSG_CI_CLOUD_UNNAMED_TEXT = 0x40005C3,    // component name; recorded as NX_MSG_CI_CLOUD_NOT_FOUND
    NX_MSG_CI_CLOUD_ADD_FAILED = 0x40002AC,      // no argument
    NX_MSG_CI_CLOUD_STEP_FAILED = 0x40002AD,     // component name
    NX_MSG_CI_PROFILE_MOVE_FAILED = 0x40002F0,   // source path, target path
    NX_MSG_CI_CLOUD_PRESENT = 0x4000320,         // cloud name
    NX_MSG_CI_CLOUD_CHECK_FAILED = 0x40003F0,    // component name
    NX_MSG_CI_PROFILE_NAME_REFUSED = 0x40003F1,  // profile name, component name
    NX_MSG_CI_PROFILE_MISSING = 0x40005A3,       // component name
};

// The package that comes with an install profile, and the one whose engine
// node lies in Components field 5.
inline constexpr int NX_CI_PROFILE_PACKAGE_ID = 251;
inline constexpr int NX_CI_FIELD5_PACKAGE_ID = 261;
// Folder of the installation directory that keeps the install profiles.
inline constexpr const char* NX_CI_PROFILE_FOLDER = "CE-InstallProfiles";
// Largest install profile the handler reads.
inline constexpr std::size_t NX_CI_PROFILE_MAX_BYTES = 1 << 20;
// Result of the removal check while the client hosts a cloud.
inline constexpr int NX_CI_REMOVAL_REFUSED = -17;

// Client-type bits of a node.
enum NXCIClientType : int {
    NX_CI_CLIENT_CONTENT_DISTRIBUTOR = 1,
    NX_CI_CLIENT_QUERY_PROCESSOR = 2,
    NX_CI_CLIENT_ADMIN_INTERFACE = 4,
    NX_CI_CLIENT_SEARCH = 8,
    NX_CI_CLIENT_INDEX = 16,
};

class NXContentIndexingServer : public NXInstallManagerApplication {
public:
    NXContentIndexingServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                            NXCache* cache, DBtran* tran);
    // Wipes the staging-folder password it kept.
    ~NXContentIndexingServer() override;

    bool ExecutePreInstallPhase() override;
    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // 0, the base check's code, -17 while the client hosts a search-engine
    // cloud, or the reader's code when that cannot be checked.
    int IsApplicationDeConfigurationAllowed() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    // Steps of the operations above (true for success).
    bool InitializeEngineInformation();
    bool UpdatePropertyListForPreInstall();
    bool GetCIEngineClientType();
    bool CheckAndUpdateCloudName();
    // Records NX_MSG_CI_CLOUD_NOT_FOUND for the cloud name of the request,
    // or with the text of a request that names none.
    void reportCloudNotFound();
    void CheckAndGenerateCloudName();
    bool SetContentIndexingProperties();
    bool UpdateAndSaveAppPropertyListInDB();

    // What the pre-install phase worked out (for the tests' eyes too).
    const std::string& installProfilePath() const { return m_sInstallProfilePath; }
    int clientType() const { return m_nClientType; }
    unsigned long cloudId() const { return m_engine.getCloudId(); }

protected:
    // The engine node of this package in `components` (field 5 for package
    // 261, field 4 for the others), created when asked.
    NXInstallManager::ContentIndexingEngineInfo* engineNode(NXInstallManager::Components* components,
                                                            bool create) const;
    bool isFirstNode() const;
    // Moves the install profile into the profile folder, reads it for this
    // host and removes the moved file (package 251).
    bool readInstallProfile();
    // Writes the copy of the profile named after the new cloud (package 251).
    bool copyProfileForCloud();
    // The removal checks' question: 0 and `present`, or the reader's code
    // (recorded as the client's error).
    int checkCloudPresent(const char* function, bool& present);
    // The staging-folder password in its stored form: as the profile gives
    // it when it is one, else encrypted now. 0, or the failing code.
    int storedStagingPassword(std::string& stored);
    // A URL "http://<this host>:<port>", the port being the base port plus
    // `offset` for package 251 and the base port itself otherwise.
    std::string componentURL(int offset) const;

    NXInstallManager::ContentIndexingEngineInfo* m_pEngineInfo = nullptr;
    ContentIndexEngine m_engine;
    PropertiesList m_propertyList;
    std::list<std::string> m_propertyNames;
    std::list<std::string> m_propertyValues;
    std::string m_sInstallProfilePath;
    std::string m_sCDID;
    std::string m_sCDHost;
    std::string m_sQPSID;
    std::string m_sADID;
    std::string m_sDPSID;
    std::string m_sbSES;
    std::string m_sbSEI;
    std::string m_sbaseport;
    std::string m_sFastHostName;
    std::string m_sStagingFolder;
    std::string m_sStagingFolderUserName;
    std::string m_sStagingFolderPassword;
    std::uint64_t m_nEngineClientId = 0;
    int m_nClientType = 0;
    unsigned long m_nCloudId = 0;
    // The install profile as read, for the copy named after a new cloud.
    std::string m_profileContent;
};
