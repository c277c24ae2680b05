#pragma once
// Error log of the table layer: log_error(file, line, format, ...) formats one
// line and hands it to the installed sink. Without an installed sink, a line
// goes to the debug log "NxDatabase" (level -1, so it is always kept) once a
// log directory is configured (EvDebug::Configure), and to standard error
// before that or when that log cannot be written.
#include <functional>
#include <string>

// Log name of the table layer's errors in the debug log.
inline constexpr const char* NXDB_ERROR_LOG_NAME = "NxDatabase";

using NXDBErrorSink = std::function<void(const char* file, int line, const std::string& text)>;

// Installs `sink` (an empty function restores the standard-error sink).
void NXDBSetErrorSink(NXDBErrorSink sink);

void log_error(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
