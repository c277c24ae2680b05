#pragma once
// Local configuration store of the platform.
//
// The host reads one INI file at start (LoadConfiguration); every later read
// sees that file's contents, and a reload replaces the whole store at once, so
// a reader never sees half of one file and half of another. Values are read by
// section and key: a reader returns 1 and writes the value when the key
// exists, and leaves the caller's preset untouched otherwise, so the preset is
// the default.
//
// Sections and keys the platform itself reads (names are case-sensitive):
//
//   [Platform]
//   sInstance          current installation instance (the focus)
//   sBaseDirectory     the service's own directory; default: the directory of
//                      the configuration file
//   sBaseHome          base home directory of the installation (where its
//                      run-time libraries live); default: the directory of
//                      the platform library (NXPI_PlatformBase)
//   sInstallDirectory  installation directory of the product; default: none
//   sLogDirectory      debug logs; default: <base>/log
//   sKeyFile           the domain key; default: <base>/domain.key
//   sRunDirectory      run-time files such as named mutexes; default: <base>/run
//   sUploadDirectory   files that clients upload; default: <base>/upload
//   sPreImageDirectory pre-image documents received from machines being
//                      docked, each in a directory of its own while it is
//                      read; default: <base>/PreImagedClients
//   sCertificateDirectory  the certificate library's store and the domain's
//                      CA certificate file that installers are given
//                      (domain-ca.pem); default: <base>/certs
//   nDebugLevel        debug level of the logs; default: 1
//   nMaxLogXmlBytes    bytes of one XML dump that a log line shows; default:
//                      CN_LOG_XML_LIMIT (platform/message/CNMessageCodec.h)
//   nMaxRefusedLogLinesPerAddress, nMaxRefusedLogLines
//                      lines a minute of requests of peers with no checked
//                      identity, per TCP address and in all: see
//                      EvUnidentifiedLogCapSettings in platform/log/EvRequestLog.h
//
//   [Hubnode]
//   sClientName        client name of this Hubnode
//   sHostName          host name of this Hubnode
//   nOrbisId           id of this Orbis
//
//   [Network]          where and how sessions are served: see NXNetSettings
//                      in platform/net/CNxNetworkListener.h
//
// A relative sBaseDirectory is taken from the directory of the configuration
// file; the other relative paths are taken from the base directory.
// Numbers are written in decimal or as 0x-prefixed hex. Values that hold a
// secret are stored encrypted (see getPasswordAsV3).
//
// The file: "[Section]" lines, "key = value" lines (spaces around both are
// dropped), and comments: a line whose first character other than a space is
// ';' or '#', and the rest of a line from a ';' that begins the value or
// follows a space. A key given twice in a section, a section given twice and
// any other line are refused with the file's name and the line's number.
//
// With a schema (the keys the process reads, NXConfigKey), the loader also
// refuses a number key whose value is not a number or lies outside the key's
// range (a sign or more digits than 64 bits hold is read as a number out of
// range, not wrapped), warns about a section or
// key the schema does not list, and gives each key of the schema that has a
// default and is absent from the file that default, so that a file that
// sets a few keys behaves as the full default configuration with those keys
// changed.
#include <memory>
#include <string>
#include <vector>

// What a configuration value holds.
enum class NXConfigKind {
    Number, // decimal or 0x-prefixed hex, no sign (keys named n... and d...)
    Text,   // any text, paths included (s...)
    Secret, // a secret in its stored (encrypted) form, or empty (p...)
};

// A key of the configuration that the process reads.
struct NXConfigKey {
    const char* section;
    const char* key;
    NXConfigKind kind;
    // The value the key takes when the file does not set it (filled into
    // the store), or null when the reader's own preset applies.
    const char* defaultValue;
    // The value shown for the key, commented out, when it has no default
    // above (the reader's preset); null to show it without one.
    const char* presetValue;
    // What the key does, for the written configuration.
    const char* help;
    // The values a number key takes, both ends included; a number key
    // outside them is refused at load. Unused for the other kinds.
    long long minimum = 0;
    long long maximum = 0;
};

// The platform's own paths and debug level, resolved from the configuration
// with their defaults.
struct NXPlatformSettings {
    // The default of each path below the base directory, and of the debug
    // level: the host's key table shows these same constants.
    static constexpr const char* kDefaultLogDirectory = "log";
    static constexpr const char* kDefaultKeyFile = "domain.key";
    static constexpr const char* kDefaultRunDirectory = "run";
    static constexpr const char* kDefaultUploadDirectory = "upload";
    static constexpr const char* kDefaultPreImageDirectory = "PreImagedClients";
    static constexpr const char* kDefaultCertificateDirectory = "certs";
    static constexpr int kDefaultDebugLevel = 1;

    std::string baseDirectory;
    std::string logDirectory;
    std::string keyFile;
    std::string runDirectory;
    std::string uploadDirectory;
    std::string preImageDirectory;
    std::string certificateDirectory;
    int debugLevel = kDefaultDebugLevel;
};

class NXPlatformInfo {
public:
    // Reads the INI file at `path` and makes it the store. On failure the
    // previous store stays in place, `error` tells why ("FILE:LINE: ..." for
    // a line of the file) and the result is false.
    static bool LoadConfiguration(const std::string& path, std::string& error);
    // The store in place (null before any was loaded), and putting a store
    // so taken back in place: a caller that loads a configuration of its
    // own for a while (a test) leaves the process's store as it found it.
    static std::shared_ptr<const void> CurrentConfiguration();
    static void RestoreConfiguration(std::shared_ptr<const void> saved);

    // The same, checked against `schema` (see above); each warning is one
    // line ("FILE:LINE: ...") added to `warnings`.
    static bool LoadConfiguration(const std::string& path, const std::vector<NXConfigKey>& schema, std::string& error,
                                  std::vector<std::string>& warnings);

    // Checks that every secret of `schema` that the store holds (not empty)
    // is in a stored form that the loaded domain key decrypts; false with
    // "FILE:LINE: ..." in `error` for the first that is not.
    static bool CheckSecrets(const std::vector<NXConfigKey>& schema, std::string& error);

    // Where the loaded configuration sets `key` of `section`: "FILE:LINE",
    // or "FILE" when the file leaves it to its default; empty before any
    // configuration was loaded.
    static std::string KeyPlace(const std::string& section, const std::string& key);

    // Number of the key: decimal or 0x-prefixed hex, no sign. A value that is
    // not such a number counts as absent.
    static int getNumber(const std::string& section, const std::string& key, unsigned long* value);

    static int getString(const std::string& section, const std::string& key, std::string& value);

    // A secret of the configuration, handed out in the version-3 encrypted
    // form of NXPassword. The file stores it in either encrypted form, or
    // empty (an empty value is returned as it is). A value that does not
    // decrypt under the domain key counts as absent, so a plain text in the
    // file is never passed on as if it were encrypted.
    static int getPasswordAsV3(const std::string& section, const std::string& key, std::string& value);

    static NXPlatformSettings GetPlatformSettings();
};
