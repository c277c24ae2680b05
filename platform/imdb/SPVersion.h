#pragma once
// A service-pack version of the install utilities: the text a client reports
// ("12", "12.5", "SP12") and the service-pack number read from it.
#include <string>

namespace NXInstallManager {
class PatchInformation;
}

struct _SPVersion {
    _SPVersion() = default;
    // The service pack of a client's patch report: its text, and its number
    // (the report's own number when it gives one above 0, else read from the
    // text).
    explicit _SPVersion(const NXInstallManager::PatchInformation* patch);
    // The service pack of that number (its text is the number).
    explicit _SPVersion(int number);

    // Keeps the text and reads the number from its first digits (0 when it
    // has none).
    void SetSPName(const std::string& name);
    const std::string& GetSPName() const { return m_sSPName; }
    int GetSPNumber() const { return m_nSPNumber; }
    // Orders two service packs by number, then by the minor version after a
    // "." of their texts ("12.3" is above "12"): negative when `first` is
    // the lower, 0 when they are the same, positive otherwise.
    static int CompareSPVersion(const _SPVersion& first, const _SPVersion& second);

private:
    std::string m_sSPName;
    int m_nSPNumber = 0;
};

// An update level within a service pack: its two numbers and its text.
struct _UPVersion {
    _UPVersion() = default;
    _UPVersion(int major, int minor, std::string text) : m_nMajor(major), m_nMinor(minor), m_sText(std::move(text)) {}
    int m_nMajor = 0;
    int m_nMinor = 0;
    std::string m_sText;
};

// A package's full version: service pack, update level and extra level, or
// the formatted version text of a package that carries its own (a
// database package).
class FullVersion {
public:
    // Fields of Set and GetStr.
    enum Field : int {
        FV_SP_MINOR = 2,
        FV_UPDATE_MAJOR = 3,
        FV_UPDATE_MINOR = 4,
        FV_SERVICE_PACK = 5,
        FV_EXTRA_LEVEL = 6,
        FV_FRIENDLY_NAME = 7,
    };
    // Formats of set_formatted_str and formatted_str.
    enum Format : int {
        FV_FORMAT_TEXT = 0,         // the version text as given
        FV_FORMAT_SERVICE_PACK = 3, // "SP<number>", with ".<minor>" when there is one
    };

    FullVersion() = default;
    explicit FullVersion(const _SPVersion& sp);
    FullVersion(const _SPVersion& sp, const _UPVersion& update);

    // Takes a formatted version text; false for an unknown format.
    bool set_formatted_str(const std::string& text, int format);
    // Sets a number field; false for a field that is not a number.
    bool Set(int field, int value);
    int Get(int field) const;
    std::string formatted_str(int format) const;
    // FV_FRIENDLY_NAME: the version text when one was given, else the update
    // text, else the service pack ("SP32", "SP32 Update 2.1"); any other
    // field as a decimal number.
    std::string GetStr(int field) const;

private:
    std::string m_sText;
    int m_nSP = 0;
    int m_nSPMinor = 0;
    _UPVersion m_update;
    int m_nExtraLevel = 0;
};
