// Reader of an enterprise search engine's install profile: the engine's hosts
// and which host runs each component, read from its XML file.
#include "foundation/DOMApi.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

using namespace xercesc;

namespace {

// Entity references a profile may expand in all; a profile needs none.
constexpr XMLSize_t kEntityExpansionLimit = 100;

// The parser's platform is set up and torn down around each profile read;
// reads from several request threads take turns, as its set-up and
// tear-down are process-wide.
std::mutex g_parserLock;

// Either pointer may be null, which counts as different, so a name that gave no local text matches
// nothing. The comparison is case-sensitive, unlike the one for host names and ids below.
bool sameText(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// Ignores case, so a host given as "NODE1" matches "node1" in the profile. The second argument
// must not be null, since it goes straight to strcasecmp.
bool sameName(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

bool isNamed(const DOMNode* node, const char* name)
{
    if (!node)
        return false;
    // The transcoded copy belongs to this local object and is freed on return, so the pointer from
    // localForm must not outlive it.
    MyXStr nodeName(node->getNodeName());
    return sameText(nodeName.localForm(), name);
}

// The next sibling of `node` with the name `name`.
DOMNode* nextNamed(const DOMNode* node, const char* name)
{
    for (DOMNode* next = node ? node->getNextSibling() : nullptr; next; next = next->getNextSibling())
        if (isNamed(next, name))
            return next;
    return nullptr;
}

// The "id" of the component `element` of the first `set` of the root when it
// runs on the host `hostId`.
void componentOnHost(const DOMNode* root, const char* set, const char* element, const std::string& hostId,
                     std::string& id)
{
    // A missing set needs no check of its own, because GetFirstSubNode passes a null node through
    // as null. Only the first such component is looked at, and the id keeps its earlier value when
    // that one refers to another host.
    const DOMNode* component = GetFirstSubNode(GetFirstSubNode(root, set), element);
    std::string hostRef;
    if (component && GetAttributeValue(component, "host-ref", hostRef) && sameName(hostRef, hostId.c_str()))
        GetAttributeValue(component, "id", id);
}

// A null message, or one that yields no local text, leaves just the prefix.
std::string exceptionText(const XMLCh* message)
{
    MyXStr text(message);
    return std::string("Error parsing file: ") + (text.localForm() ? text.localForm() : "");
}

// Walks a parsed profile (steps after a successful parse).
int readProfile(DOMDocument* document, char* hostName, std::size_t hostNameSize, std::list<std::string>& names,
                std::list<std::string>& values, std::string& cdId, std::string& qpsId, std::string& adminId,
                std::string& dpsId, std::string& search, std::string& index, std::string& basePort,
                std::string& errorText)
{
    if (!document || document->getNodeType() != DOMNode::DOCUMENT_NODE)
        return 0;
    const DOMNode* root = document->getFirstChild();
    if (!isNamed(root, "system-configuration"))
        return 0;

    // Keeps the id of the last host visited. The host loop stops after a match, so from there on
    // this is the matched host's id, which the component lookups compare with each host-ref.
    std::string hostId;
    bool matched = false;
    if (const DOMNode* hostSet = GetFirstSubNode(root, "host-set")) {
        const DOMNode* first = GetFirstSubNode(hostSet, "host");
        // The hosts are counted before any is read because a profile with a single host is treated
        // differently: its name replaces the caller's.
        int hostCount = 0;
        for (const DOMNode* host = first; host; host = nextNamed(host, "host"))
            ++hostCount;
        for (const DOMNode* host = first; host && !matched; host = nextNamed(host, "host")) {
            std::string thisHostName;
            GetAttributeValue(host, "id", hostId);
            for (const DOMNode* child = host->getFirstChild(); child; child = child->getNextSibling()) {
                if (!isNamed(child, "property"))
                    continue;
                std::string name;
                std::string value;
                GetAttributeValue(child, "name", name);
                GetAttributeValue(child, "value", value);
                if (name == "hostname") {
                    thisHostName = value;
                    if (hostCount == 1) {
                        // The terminating zero needs a place too: with a buffer of 16 bytes a name
                        // of 15 characters fits and one of 16 is refused, leaving the caller's
                        // buffer as it was.
                        if (value.size() >= hostNameSize) {
                            errorText = "Host name in the install profile is longer than " +
                                        std::to_string(hostNameSize > 0 ? hostNameSize - 1 : 0) + " characters";
                            return -1;
                        }
                        // Makes the single host match whatever name was passed in. If the caller
                        // gives "beta" and the only host is "alpha", the buffer now holds "alpha"
                        // and the comparison below succeeds.
                        std::memcpy(hostName, value.c_str(), value.size() + 1);
                    }
                } else if (name == "baseport") {
                    basePort = value;
                }
                // The two lists grow together, so entries at the same position belong to one
                // property. They also keep the properties of hosts visited before the matching
                // one.
                names.push_back(name);
                values.push_back(value);
                // A match ends only the outer loop, so the properties that follow the host name in
                // the same element are still collected.
                if (sameName(thisHostName, hostName))
                    matched = true;
            }
        }
    }
    // Also reached when the profile has no host set. The component ids are still untouched here,
    // but the lists may already hold entries.
    if (!matched) {
        errorText = std::string("Installing unknown host") + hostName;
        return -1;
    }

    componentOnHost(root, "administration-set", "administration-gui", hostId, adminId);
    componentOnHost(root, "document-processor-set", "document-processor", hostId, dpsId);
    componentOnHost(root, "content-distributor-set", "content-distributor", hostId, cdId);

    const DOMNode* qpsSet = GetFirstSubNode(root, "query-result-processor-set");
    // Unlike componentOnHost, this goes through all the processors in the set, and the last one on
    // the host wins: with "q1" and then "q2" both there, qpsId ends as "q2".
    for (const DOMNode* qps = GetFirstSubNode(qpsSet, "query-result-processor"); qps;
         qps = nextNamed(qps, "query-result-processor")) {
        std::string hostRef;
        if (GetAttributeValue(qps, "host-ref", hostRef) && sameName(hostRef, hostId.c_str()))
            GetAttributeValue(qps, "id", qpsId);
    }

    const DOMNode* engineSet = GetFirstSubNode(root, "search-engine-set");
    for (const DOMNode* engine = GetFirstSubNode(engineSet, "search-engine"); engine;
         engine = nextNamed(engine, "search-engine")) {
        std::string hostRef;
        // An engine without a host-ref is skipped like one on another host. If several engines run
        // on this host, later values overwrite earlier ones.
        if (!GetAttributeValue(engine, "host-ref", hostRef) || !sameName(hostRef, hostId.c_str()))
            continue;
        for (const DOMNode* child = engine->getFirstChild(); child; child = child->getNextSibling()) {
            if (!isNamed(child, "property"))
                continue;
            std::string name;
            GetAttributeValue(child, "name", name);
            if (name == "search")
                GetAttributeValue(child, "value", search);
            else if (name == "index")
                GetAttributeValue(child, "value", index);
        }
    }
    return 0;
}

} // namespace

// Transcoding allocates a new string that this object owns until its destructor releases it.
// Objects of this class must therefore live between the parser platform's set-up and tear-down.
MyXStr::MyXStr(const XMLCh* text) : m_local(text ? XMLString::transcode(text) : nullptr) {}

MyXStr::MyXStr(const char* text) : m_unicode(text ? XMLString::transcode(text) : nullptr) {}

MyXStr::~MyXStr()
{
    if (m_local)
        XMLString::release(&m_local);
    if (m_unicode)
        XMLString::release(&m_unicode);
}

DOMNode* GetFirstSubNode(const DOMNode* node, const char* name)
{
    if (!node || !name)
        return nullptr;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling())
        if (isNamed(child, name))
            return child;
    return nullptr;
}

// Returns false and leaves the value alone when the node or attribute is missing, so callers can
// keep a default. An attribute that is present but empty gives true and an empty string.
bool GetAttributeValue(const DOMNode* node, const char* name, std::string& value)
{
    if (!node || !name)
        return false;
    // Null for nodes that are not elements, such as the text between tags.
    const DOMNamedNodeMap* attributes = node->getAttributes();
    if (!attributes)
        return false;
    MyXStr attributeName(name);
    const DOMNode* attribute = attributes->getNamedItem(attributeName.unicodeForm());
    if (!attribute)
        return false;
    MyXStr text(attribute->getNodeValue());
    value = text.localForm() ? text.localForm() : "";
    return true;
}

// Returns 0 or -1, with errorText set on -1. The host name is both input and output. The other
// outputs are neither cleared at the start nor rolled back on failure, so leftovers from an
// earlier call would remain.
int ParseFASTInstallProfile(const char* filePath, char* hostName, std::size_t hostNameSize,
                            std::list<std::string>& names, std::list<std::string>& values, std::string& cdId,
                            std::string& /*unused*/, std::string& qpsId, std::string& adminId, std::string& dpsId,
                            std::string& search, std::string& index, std::string& basePort, std::string& errorText)
{
    if (!filePath || !hostName || hostNameSize == 0) {
        errorText = "No install profile or host name given";
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_parserLock);
    try {
        XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale, nullptr, nullptr,
                                     XMLPlatformUtils::fgMemoryManager);
    } catch (const XMLException&) {
        errorText = "XMLPlatformUtils::Initialize Failed";
        return -1;
    }

    // Stays -1 unless readProfile returns, so the handlers below need only set the text.
    int result = -1;
    {
        // This inner block destroys the parser, and the document it owns, before Terminate runs.
        // The security manager and error handler are declared ahead of the parser because it keeps
        // only pointers to them and must be destroyed first.
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        HandlerBase errors;
        XercesDOMParser parser(nullptr, XMLPlatformUtils::fgMemoryManager, nullptr);
        // The profile is read as plain well-formed XML, without validation, schemas or an external
        // DTD. With namespaces off, elements are found by their names as written.
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        parser.setDoNamespaces(false);
        parser.setDoSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setSecurityManager(&security);
        // The handler throws the first fatal error as a SAX exception, which
        // is caught below like the others; without one the parser would go
        // on with what it could read.
        parser.setErrorHandler(&errors);
        try {
            parser.parse(filePath);
            result = readProfile(parser.getDocument(), hostName, hostNameSize, names, values, cdId, qpsId, adminId,
                                 dpsId, search, index, basePort, errorText);
        } catch (const XMLException& e) {
            errorText = exceptionText(e.getMessage());
        } catch (const SAXException& e) {
            errorText = exceptionText(e.getMessage());
        } catch (const DOMException& e) {
            errorText = exceptionText(e.getMessage());
        } catch (const OutOfMemoryException&) {
            errorText = "Error parsing file: out of memory";
        }
    }
    // Balances the successful Initialize, on parse failures as well. The results are already
    // copied into standard strings, so nothing returned depends on the platform.
    XMLPlatformUtils::Terminate();
    return result;
}
