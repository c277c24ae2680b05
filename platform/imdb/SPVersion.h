#pragma once
// A service-pack version of the install utilities: the text a client reports
// ("12", "12.5", "SP12") and the service-pack number read from it.
#include <string>

struct _SPVersion {
    _SPVersion() = default;

    // Keeps the text and reads the number from its first digits (0 when it
    // has none).
    void SetSPName(const std::string& name);
    const std::string& GetSPName() const { return m_sSPName; }
    int GetSPNumber() const { return m_nSPNumber; }

private:
    std::string m_sSPName;
    int m_nSPNumber = 0;
};
