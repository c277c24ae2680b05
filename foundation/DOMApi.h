#pragma once
// Reader of the install profile of an outside enterprise search engine: an
// XML file that lists the engine's hosts with their properties and says
// which host runs each component (administration interface, document
// processor, content distributor, query result processor, search engine).
// The content-indexing engine handler reads it for the host being installed.
//
// Profile layout (names are case-sensitive):
//   <system-configuration>
//     <host-set><host id=".."><property name=".." value=".."/>..</host>..</host-set>
//     <administration-set><administration-gui id=".." host-ref=".."/></administration-set>
//     <document-processor-set><document-processor id=".." host-ref=".."/></document-processor-set>
//     <content-distributor-set><content-distributor id=".." host-ref=".."/></content-distributor-set>
//     <query-result-processor-set><query-result-processor id=".." host-ref=".."/>..</query-result-processor-set>
//     <search-engine-set><search-engine id=".." host-ref="..">
//         <property name="search|index" value=".."/>..</search-engine>..</search-engine-set>
//   </system-configuration>
// The property "hostname" of a host is its network name, "baseport" its
// base port.
#include <cstddef>
#include <list>
#include <string>

#include <xercesc/dom/DOMNode.hpp>

// Holds one text converted between the parser's UTF-16 form and the local
// form; the converted form is owned and released with the holder.
class MyXStr {
public:
    explicit MyXStr(const XMLCh* text);
    explicit MyXStr(const char* text);
    ~MyXStr();
    MyXStr(const MyXStr&) = delete;
    MyXStr& operator=(const MyXStr&) = delete;

    // The local form (built from UTF-16), or null.
    const char* localForm() const { return m_local; }
    // The UTF-16 form (built from a C string), or null.
    const XMLCh* unicodeForm() const { return m_unicode; }

private:
    char* m_local = nullptr;
    XMLCh* m_unicode = nullptr;
};

// The first child of `node`, in document order, whose node name equals
// `name` exactly; null when there is none.
xercesc::DOMNode* GetFirstSubNode(const xercesc::DOMNode* node, const char* name);

// The value of the attribute `name` of `node`: false (and `value` unchanged)
// when the node is null, has no attributes or has no attribute of that name.
bool GetAttributeValue(const xercesc::DOMNode* node, const char* name, std::string& value);

// Reads the install profile at `filePath` for the host named in `hostName`
// (a terminated text in a buffer of `hostNameSize` bytes; host names are
// compared without regard to case). Returns 0, or -1 with `errorText` set.
//
// It walks the hosts in order until the host matches, appending the name and
// value of every property of each host it reads to `names` and `values`;
// "baseport" sets `basePort`. When the profile lists exactly one host, that
// host's "hostname" replaces the text in `hostName` (so it matches whatever
// name was given); a name that does not fit the buffer is refused (-1) and
// the buffer is left as it was. Then, for the components that run on the
// matched host: `cdId` (content distributor), `qpsId` (the last matching
// query result processor), `adminId` (administration interface), `dpsId`
// (document processor), and `search` and `index` (properties of its search
// engines). `unused` is never written. Outputs the profile does not supply
// keep their values.
//
// A document whose first node is not "system-configuration" gives 0 and
// writes nothing. No host matching: -1 and "Installing unknown host<name>";
// what was read of the hosts stays written. A file that cannot be read or is
// not well-formed XML: -1 and "Error parsing file: " with the parser's text.
// A document type declaration may not reach outside the file, and entity
// expansion is bounded.
int ParseFASTInstallProfile(const char* filePath, char* hostName, std::size_t hostNameSize,
                            std::list<std::string>& names, std::list<std::string>& values, std::string& cdId,
                            std::string& unused, std::string& qpsId, std::string& adminId, std::string& dpsId,
                            std::string& search, std::string& index, std::string& basePort, std::string& errorText);
