#pragma once
// Options and results of the XML codec of messages (CNMessageBase::serialize
// and unserialize).
#include <cstddef>
#include <string>
#include <string_view>

// Results of unserialize and serialize: 0 is success.
enum CNCodecResult : int {
    CN_CODEC_OK = 0,
    CN_CODEC_TOO_LARGE = 1,         // the text is over the size limit
    CN_CODEC_DOCTYPE = 2,           // the text carries a document type declaration
    CN_CODEC_NOT_XML = 3,           // not well-formed XML
    CN_CODEC_TOO_DEEP = 4,          // elements nested deeper than the limit
    CN_CODEC_WRONG_TOP_ELEMENT = 5, // the top element is not the message's class
    CN_CODEC_BAD_CONTENT = 6,       // a value or element the schema cannot take
    CN_CODEC_NO_MEMORY = 7,         // memory ran out while reading or writing
    CN_CODEC_TOO_COMPLEX = 8,       // over a limit on attributes, elements or reading memory
};

struct CNDecodeOptions {
    // Largest text accepted, in bytes.
    std::size_t maxSize = 16u << 20;
    // Deepest nesting of elements accepted, the top element being level 1.
    // It also bounds the recursion of the reader, so keep it modest.
    unsigned maxDepth = 100;
    // Most attributes accepted on one element.
    unsigned maxAttributes = 1000;
    // Most elements accepted in one message, the top element included (each
    // record, list item, text item and element the schema does not know).
    unsigned maxElements = 100000;
    // Most memory a decode may hold at once, as bytes per byte of the text:
    // the parsed document and the message being built together. Text whose
    // reading would need more (a long run of tiny elements, say) is refused.
    unsigned maxMemoryPerByte = 10;
    // The least such memory any text is allowed, whatever its size (the
    // parser's first block and the message's fixed parts).
    std::size_t minMemory = 64u << 20;
};

// The limits under which the service reads text it wrote itself (a kept
// answer, a queued response, an answer read by its own client tool): sized
// from the text's length, so that no such text is refused for its size, its
// count of elements or the memory its reading takes, however many clients
// it lists. Depth and attributes keep their bounds: what the service writes
// nests no deeper, and carries no more attributes, than what it read.
CNDecodeOptions CNOwnTextDecodeOptions(std::size_t size);

// The memory that reading `size` bytes of the service's own text may take
// at most under CNOwnTextDecodeOptions, as an estimate for accounts.
std::size_t CNOwnTextReadingMemory(std::size_t size);

struct CNEncodeOptions {
    // Write every secret field (and every attribute the schema does not know
    // that carries the name of a secret field) as eight asterisks: the form
    // for logs.
    bool maskSecrets = false;
    // One element a line, indented by two blanks a level: the form for people.
    bool indent = false;
    // With maskSecrets, the most bytes of the text written (0: no bound),
    // for a log line. Values are masked only as far as the bound (each
    // masked before any of it is written, so the cut never shows part of a
    // secret); past it nothing more is masked or written, and `leftOut`,
    // when given, is set when text was left out. The cut falls between two
    // characters.
    std::size_t limit = 0;
    bool* leftOut = nullptr;
};

// Eight asterisks: what a masked value is written as.
inline constexpr const char* CN_MASKED_VALUE = "********";

// The most bytes of one XML dump (a message or an XML text) that a log line
// shows, unless the configuration says otherwise (CNLogXmlLimit).
inline constexpr std::size_t CN_LOG_XML_LIMIT = 64 * 1024;

// The least bound of one XML dump that the configuration can set.
inline constexpr std::size_t CN_LOG_XML_LIMIT_LEAST = 256;

// The bound of one XML dump in a log line: [Platform] nMaxLogXmlBytes, or
// CN_LOG_XML_LIMIT when the configuration does not set it; a smaller value
// than CN_LOG_XML_LIMIT_LEAST is taken as that.
std::size_t CNLogXmlLimit();

// Masks XML text for a log: parses `xml` (a fragment: several top elements
// and text between them are accepted) and writes it to `out` with the value of
// every attribute, and the whole content of every element, whose name looks
// secret (CNMessageRegistry::looksSecret) replaced by CN_MASKED_VALUE; inside
// such an element every attribute value is masked too. An element whose
// "key" or "name" attribute names a secret (`<add key="password"
// value="S"/>`) is masked as such an element, that attribute left readable. Values are written as
// they stood (references not expanded), attributes between double quotes;
// comments and processing instructions are dropped. False (and `out`
// untouched) when the text is not well-formed.
bool CNMaskXmlText(std::string_view xml, std::string& out);

// What CNMaskXmlTextForLog did.
struct CNLogMasking {
    std::size_t read = 0; // the bytes at the start of the text it read
    bool parsed = false;  // they parsed (else `out` is untouched)
    bool cut = false;     // text was left out
};

// Masks the start of `xml` for a log line of `limit` bytes, as
// CNMaskXmlText masks it: it reads at most a few times `limit` bytes (a
// text cut there is taken up to its cut, with the elements it leaves open,
// and so is a document inside a value that its own window cut),
// writes to `out` at least the first `limit` bytes of the masked form and
// not much more, and holds a few times as many bytes meanwhile, however
// deep the escaping or nesting inside; deeper texts that would hold more
// are masked whole. When the part read does not parse, `out` is untouched
// and the caller masks that part as text.
CNLogMasking CNMaskXmlTextForLog(std::string_view xml, std::size_t limit, std::string& out);

// The masking's own account on the calling thread since the last call: the
// texts it was asked to mask, and the most bytes of text it held at once
// (copies, expansions and masked forms; the parser's nodes not counted).
struct CNMaskingAccount {
    std::size_t runs = 0;
    std::size_t peakBytes = 0;
};
CNMaskingAccount CNTakeMaskingAccount();

// Appends `value` to `out` escaped as the content of an XML element (the
// characters & < > and control characters as references), for text that
// code writes around values it does not control. False (and `out` as it
// was) when the value holds a NUL character, which XML cannot carry.
bool CNEscapeXmlText(std::string_view value, std::string& out);
