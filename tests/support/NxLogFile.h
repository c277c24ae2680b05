// The debug log files that a test's own process writes. The debug log
// gathers lines in memory, so every reader here writes out what the process
// has gathered before it reads.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/log/EvDebug.h"

// The lines of the log file at `path`; empty when there is none.
inline std::vector<std::string> nxLogLines(const std::string& path)
{
    EvDebug::FlushAll();
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
