#pragma once
// Results of the application model's calls: 0 success, 100 no row (a record
// that does not exist), NX_APPMODEL_NOT_SET for a property or global
// parameter that was never set (callers treat it as unset, not as an error),
// anything else an error code of the database layer.
#include <string>

inline constexpr int NX_APPMODEL_NOT_SET = 0x80001;

// The last error of a model object and the text that getErrorString gives.
class NXAppModelError {
public:
    // Keeps the text of a failed call; returns the code.
    int remember(int code, std::string text)
    {
        m_code = code;
        m_text = std::move(text);
        return code;
    }
    // The kept text when `code` is the last error, else the code's own text.
    const char* text(int code);

private:
    int m_code = 0;
    std::string m_text;
    std::string m_buffer;
};
