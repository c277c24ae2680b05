#pragma once
// Runs the built nxinstall as a person would and collects what it says.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

inline std::string slurpFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the shell command line `command` to its end, with the file `input`
// (none: /dev/null) on its standard input; its output goes through files in
// `scratchDir`.
inline ToolRun runCommand(const std::string& scratchDir, const std::string& command,
                          const std::string& input = "/dev/null")
{
    std::string out = scratchDir + "/stdout", err = scratchDir + "/stderr";
    const std::string line = "{ " + command + "; } >" + out + " 2>" + err + " <'" + input + "'";
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurpFile(out), slurpFile(err)};
}

// Runs `nxinstall ARGUMENTS` with no input in the directory `workingDir`;
// its output goes through files in `scratchDir`.
inline ToolRun runNxInstallIn(const std::string& workingDir, const std::string& scratchDir,
                              const std::string& arguments)
{
    return runCommand(scratchDir, (workingDir.empty() ? std::string() : "cd '" + workingDir + "' && ") +
                                      NX_BINARY_DIR "/nxinstall " + arguments);
}

// Runs `nxinstall ARGUMENTS` with no input; its output goes through files in
// `scratchDir`.
inline ToolRun runNxInstall(const std::string& scratchDir, const std::string& arguments)
{
    return runNxInstallIn("", scratchDir, arguments);
}
