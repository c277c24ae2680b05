#pragma once
#include <cstddef>

// Result codes of the bounded formatter.
inline constexpr int STRSAFE_E_INVALID_PARAMETER = static_cast<int>(0x80070057u);
inline constexpr int STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<int>(0x8007007Au);
// Returned when the formatter reports an encoding error.
inline constexpr int STRSAFE_E_ENCODING = 1;

// Bounded formatting into a caller's buffer of `size` bytes.
// - size 0 or above 0x7FFFFFFF: STRSAFE_E_INVALID_PARAMETER, buffer untouched;
// - the whole text fits (at most size - 1 characters): 0;
// - the text is longer: the first size - 1 characters are kept, terminated,
//   and STRSAFE_E_INSUFFICIENT_BUFFER is returned;
// - encoding error: the buffer is terminated at its last byte and
//   STRSAFE_E_ENCODING is returned.
int StringCbPrintfA(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Process ids written into the fallback log records: the parent process id
// and this process's id (the record layout calls the second a "thread" id).
int GETCURRENTPROCESSID();
int GETCURRENTTHREADID();
