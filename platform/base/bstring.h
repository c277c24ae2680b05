#pragma once
#include <cstddef>
#include <string>

// The text of a password field: it holds the stored (encrypted) form of a
// password exactly as a message carries it. Its one datum is the text.
class bstring {
public:
    bstring() = default;
    bstring(const bstring& other) = default;
    bstring(bstring&& other) noexcept = default;
    bstring& operator=(const bstring& other) = default;
    bstring& operator=(bstring&& other) noexcept = default;
    virtual ~bstring() = default;

    bstring& operator=(const std::string& text)
    {
        m_text = text;
        return *this;
    }

    const char* c_str() const { return m_text.c_str(); }
    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    // Reference to the text itself, no copy.
    std::string& str() { return m_text; }
    const std::string& str() const { return m_text; }

    // Replaces the text with `length` characters starting at `text`.
    bstring& assign(const char* text, std::size_t length)
    {
        m_text.assign(text, length);
        return *this;
    }

    bool operator==(const bstring& other) const { return m_text == other.m_text; }

private:
    std::string m_text;
};
