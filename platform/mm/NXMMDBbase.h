#pragma once
// The error state every media-management object carries: the code of its
// last failed call (0 when none failed), and the text of the calling
// thread's last failure, which getLastError copies out.
#include <string>

class MMS2BaseError {
public:
    // The code of this object's last failed call; 0 when none failed.
    int getErrorCode() const { return m_errorCode; }
    // The reason of the calling thread's last failed media-management call
    // (empty when there is none), terminated, truncated to `size`.
    static void getLastError(char* text, int size);
    static void setLastError(const char* text);

protected:
    // Remembers a failure: its code here, its text for the thread. Returns
    // the code.
    int fail(int code, const std::string& text);
    void clearError();

private:
    int m_errorCode = 0;
};

// The base of the media-management database's objects.
class NXMMDBbase : public MMS2BaseError {};

// Error codes of the media-management objects besides the database layer's.
// The host row is already in the state asked for (added when it is there,
// deleted when it is not): callers count it as done.
inline constexpr int NXMM_E_HOST_UNCHANGED = 436;
// No client of that name, or no media agent of that client.
inline constexpr int NXMM_E_NO_SUCH_MEDIA_AGENT = 437;
// A value given is not acceptable (a missing name or buffer).
inline constexpr int NXMM_E_BAD_ARGUMENT = 438;
