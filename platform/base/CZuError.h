#pragma once
#include <boost/shared_ptr.hpp>

#include <string>

// Source location handed to CZuError::Push.
class FXCodeLocation {
public:
    FXCodeLocation(const char* file, const char* function, int line) : m_file(file), m_function(function), m_line(line)
    {
    }
    ~FXCodeLocation() {}

    const char* m_file;
    const char* m_function;
    int m_line;
};

struct CZuErrorDetail;

// Error value of the utility library: a code (negative = an error, 0 =
// success) and a detail object with the messages pushed onto it. Copies share
// the detail object, so a message pushed through one copy shows in all of
// them. A value is used by one thread at a time.
class CZuError {
public:
    CZuError() = default;
    explicit CZuError(int code) : m_code(code) {}
    CZuError(const CZuError& other) = default;
    CZuError& operator=(const CZuError& other) = default;

    static CZuError Success() { return CZuError(); }

    bool IsError() const { return m_code < 0; }
    int GetErrorCode() const { return m_code; }

    // Text of the error: the pushed messages in the order they were pushed,
    // joined by "; ", each followed by its location as
    // " (function, file:line)". Without messages: "Success" for a code of 0 or
    // more, otherwise "Error <code>".
    std::string AsString() const;
    // The pushed messages alone, joined by "; " (what an operator reads:
    // no source locations); the same as AsString without messages.
    std::string Messages() const;

    // Adds a message, formatted printf-style, with the place it comes from.
    CZuError& Push(const FXCodeLocation& location, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    int m_code = 0;
    boost::shared_ptr<CZuErrorDetail> m_detail;
};
