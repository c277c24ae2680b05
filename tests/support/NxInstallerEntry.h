#pragma once
// The entry an installer sends to register a new client: its <clients>
// element as the request's text holds it. Text only, so that tests of any
// level build it the same way, whatever they send it with.
#include <string>

// An installer's entry for a new Windows client `name` on `host` with the
// file-system package, reached at `port`, carrying the client's password
// `storedPassword` in its stored form.
inline std::string nxInstallerEntry(const std::string& name, const std::string& host, const std::string& storedPassword,
                                    unsigned port = 8400)
{
    return "<clients><clientInfo><client nxdPort=\"" + std::to_string(port) +
           "\" evmgrcPort=\"8401\" installDirectory=\"/opt/nx\" password=\"" + storedPassword +
           "\"><clientEntity clientName=\"" + name + "\" hostName=\"" + host +
           "\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
           "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
           "<jobResultsDir path=\"/opt/nx/jobresults\"/><versionInfo buildString=\"BUILD80\">"
           "<release releaseString=\"11\"/></versionInfo></client>"
           "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo>"
           "<components><packages packageId=\"1\"/></components></clients>";
}
