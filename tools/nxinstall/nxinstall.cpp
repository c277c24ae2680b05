// nxinstall: the command-line client of the install manager.
//
//   nxinstall check FILE   read a client-setup request file and print it back
//                          in normal form, warning about what the message
//                          schema does not know
//   nxinstall send FILE    send the request to the service and print the
//                          response; over TCP the session is always
//                          encrypted and the service verified against a CA
//                          certificate file
//   nxinstall query KIND   ask the service a server query and print the answer
//   nxinstall upload FILE  upload a file to the service
//
// The commands, the query kinds and the options are described by the tables
// of NxInstallTables.cpp (kCommands, queryKinds(), kOptions); the help text
// (NxInstallHelp.cpp) is made from them, so that what the tool takes and what
// it says it takes cannot drift apart. Options are read with getopt_long
// (NxInstallOptions.cpp): "--name value" and "--name=value" both work,
// anywhere after the command. This file reads the command and runs it; each
// command has a file of its own (NxInstallCheck.cpp, NxInstallSend.cpp,
// NxInstallQuery.cpp, NxInstallUpload.cpp), and what they share is declared
// in NxInstallTool.h.
#include <cstdio>
#include <string>

#include "platform/config/NXPlatformFacts.h"
#include "platform/log/EvLocText.h"
#include "tools/nxinstall/NxInstallTool.h"

#ifndef NX_DATA_ROOT
#error "NX_DATA_ROOT names the directory that holds data/messages.tsv"
#endif
#ifndef NX_VERSION
#error "NX_VERSION is the version of the build"
#endif
// NX_BUILD_COMMIT: the commit the build is made from.
#include "NxBuildCommit.h"

namespace NxInstallTool {
namespace {

int run(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("nxinstall %s (commit %s)\n", NX_VERSION, NX_BUILD_COMMIT);
        return kExitOk;
    }
    if (first.empty())
        return usageFailure("no command given", nullptr);
    const CommandDef* command = nullptr;
    for (const CommandDef& def : kCommands)
        if (first == def.name)
            command = &def;
    if (!command)
        return usageFailure(first[0] == '-' ? "the command comes first, not '" + first + "'"
                                            : "unknown command '" + first + "'",
                            nullptr);

    Options options;
    const std::string problem = parseOptions(argc, argv, *command, options);
    if (options.help) {
        std::fputs(commandHelp(*command).c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("nxinstall %s (commit %s)\n", NX_VERSION, NX_BUILD_COMMIT);
        return kExitOk;
    }
    if (!problem.empty())
        return usageFailure(problem, command);
    switch (command->command) {
    case kCheck:
        return check(options);
    case kSend:
        return send(options);
    case kQuery:
        return query(options);
    case kUpload:
        return upload(options);
    }
    return kExitUsage;
}

} // namespace
} // namespace NxInstallTool

int main(int argc, char** argv)
{
    // The message catalogue names the text of a refusal beside its code (see
    // NXAnswerErrorReason); without it a line names the code alone.
    const std::string data = NXPI_PlatformBase::getInstalledDataDirectory();
    std::string ignored;
    EvLoadMessageCatalogue(data.empty() ? NX_DATA_ROOT "/data/messages.tsv" : data + "/messages.tsv", ignored);
    return NxInstallTool::run(argc, argv);
}
