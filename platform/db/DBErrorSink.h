#pragma once
// Error log of the table layer: log_error(file, line, format, ...) formats one
// line and hands it to the installed sink. Until a logger installs its own
// sink, lines go to standard error.
#include <functional>
#include <string>

using NXDBErrorSink = std::function<void(const char* file, int line, const std::string& text)>;

// Installs `sink` (an empty function restores the standard-error sink).
void NXDBSetErrorSink(NXDBErrorSink sink);

void log_error(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
