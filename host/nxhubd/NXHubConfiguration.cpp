// The table of nxhubd's configuration keys, with kind, default and meaning, and
// the configuration file written from it on a first start.
#include "host/nxhubd/NXHubConfiguration.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFrame.h"
#include "platform/security/NXLoginThrottle.h"
#include "platform/security/NXPasswordHash.h"
#include "platform/workflow/WorkflowControler.h"

namespace {

using Kind = NXConfigKind;

// The text of a default that the platform keeps as a constant beside the
// preset that uses it, so that the table shows the value the reader takes;
// kept for the life of the process (the table points into it).
const char* text(long long value)
{
    // The first call constructs the deque, which happens while kKeys is being initialised; it is
    // therefore ready in time and is destroyed only after kKeys. A deque does not move its
    // elements when one is added at the end. In a vector, growth would move the strings, and the
    // pointers to short texts, which a string usually holds inside itself, would dangle in the
    // table.
    static std::deque<std::string> texts;
    // Each call adds an entry, also for a number seen before: two calls with 3600 keep two
    // strings. The entries are never removed, which keeps the returned pointers good. Nothing here
    // locks, which suits calls made one by one from the table's initialiser; calls from several
    // threads at once would need a lock.
    return texts.emplace_back(std::to_string(value)).c_str();
}
// Lets a time-out constant go into the table as it is declared. Coarser units convert to seconds
// by themselves, so two minutes become "120"; a finer unit such as milliseconds does not compile,
// so no fraction is dropped unnoticed.
const char* text(std::chrono::seconds value)
{
    // count() is a plain number, so this calls the overload above and not itself.
    return text(value.count());
}

// Sizes in bytes take up to the largest signed 64-bit number.
constexpr long long kBytes = LLONG_MAX;

// TCP sessions are encrypted (TLS); the TCP listener stays on loopback until
// an operator chooses otherwise. Keys with a default (fourth column) are
// written with it; the others are written commented out with the reader's
// preset (fifth column), or without a value when the reader has none. A
// number key ends with the least and the most it takes: a value outside is
// refused at start, so no reader sees a number that its type would wrap.
const std::vector<NXConfigKey> kKeys = {
    // ---- [Platform]
    {"Platform", "sInstance", Kind::Text, "Instance001", nullptr,
     "The installation instance the service runs as; the install manager writes its log (log/NxInstallMgr.log) "
     "for it."},
    {"Platform", "nDebugLevel", Kind::Number, text(NXPlatformSettings::kDefaultDebugLevel), nullptr,
     "Debug level of the logs: a line is written when its level (the column after the process and thread ids) "
     "is at most this; "
     "errors (-1) always are.",
     0, 10},
    {"Platform", "nMaxLogXmlBytes", Kind::Number, nullptr, text(static_cast<long long>(CN_LOG_XML_LIMIT)),
     "Bytes of one request, response or other XML dump that a log line shows at most, secrets masked; a longer "
     "dump is cut there and the line ends with \"[text left out]\".",
     static_cast<long long>(CN_LOG_XML_LIMIT_LEAST), 1LL << 30},
    {"Platform", "nMaxRefusedLogLinesPerAddress", Kind::Number, nullptr,
     text(static_cast<long long>(EvUnidentifiedLogCapSettings::kDefaultMaxLinesPerAddress)),
     "Lines a minute that the requests of one TCP address whose peer no login, session token, push-install job "
     "or client credential identified may write, whatever their answer (a success too); a line of more than 1 KiB "
     "counts once for each KiB it begins. A request is written whole while the address and all addresses are "
     "below their caps, and counts in full, so one request may overdraw the cap; past it a request is left out "
     "whole, and once a minute one line says how many lines were left out and from where. Requests of identified "
     "peers and the local socket are not capped.",
     1, 1LL << 30},
    {"Platform", "nMaxRefusedLogLines", Kind::Number, nullptr,
     text(static_cast<long long>(EvUnidentifiedLogCapSettings::kDefaultMaxLines)),
     "Lines a minute that the requests of peers with no checked identity of all TCP addresses together may write, "
     "counted as for nMaxRefusedLogLinesPerAddress; one request may overdraw it.",
     1, 1LL << 30},
    {"Platform", "sBaseDirectory", Kind::Text, nullptr, ".",
     "The service's own directory, which the relative paths below start from; relative to this file's directory."},
    {"Platform", "sLogDirectory", Kind::Text, nullptr, NXPlatformSettings::kDefaultLogDirectory,
     "The debug logs, one file per log name."},
    {"Platform", "sKeyFile", Kind::Text, nullptr, NXPlatformSettings::kDefaultKeyFile,
     "The domain key (made on the first start, mode 0600): back it up together with the database."},
    {"Platform", "sRunDirectory", Kind::Text, nullptr, NXPlatformSettings::kDefaultRunDirectory,
     "Run-time files such as named mutexes (mode 0700)."},
    {"Platform", "sUploadDirectory", Kind::Text, nullptr, NXPlatformSettings::kDefaultUploadDirectory,
     "Files that clients upload land here, by their base name."},
    {"Platform", "sPreImageDirectory", Kind::Text, nullptr, NXPlatformSettings::kDefaultPreImageDirectory,
     "The pre-image document of a machine being docked is received here, in a directory of its own per dock, and "
     "removed once read."},
    {"Platform", "sCertificateDirectory", Kind::Text, nullptr, NXPlatformSettings::kDefaultCertificateDirectory,
     "The domain's certificates: the CA certificate file that installers and nxinstall verify this service with "
     "(domain-ca.pem) is written here."},
    {"Platform", "sBaseHome", Kind::Text, nullptr, nullptr,
     "Base home directory of the installation, where its run-time libraries live (the login library "
     "libYsdkApi.so among them); default: the directory of the service's own libraries."},
    {"Platform", "sInstallDirectory", Kind::Text, nullptr, nullptr,
     "Installation directory of the product, as the server queries answer it; none by default."},

    // ---- [Network]
    {"Network", "sTcpAddress", Kind::Text, NXNetSettings::kDefaultTcpAddress, nullptr,
     "TCP sessions are encrypted (TLS) under the domain certificate, which names sHostName of [Hubnode], "
     "localhost, the loopback addresses and this address (every address of this host for 0.0.0.0 or ::). Only "
     "loopback is served until an operator chooses another address. Empty: no TCP listener."},
    {"Network", "nTcpPort", Kind::Number, text(NXNetSettings::kDefaultTcpPort), nullptr,
     "The TCP port; 0 takes a free one (printed at start).", 0, 65535},
    {"Network", "nPlainTcp", Kind::Number, nullptr, text(NXNetSettings::kDefaultPlainTcp),
     "1: sessions in plain TCP are taken too, from loopback addresses only (no login, session token or plain "
     "password is taken on them).",
     0, 1},
    {"Network", "sLocalSocket", Kind::Text, nullptr, NXNetSettings::kDefaultLocalSocket,
     "The local socket, in a directory of its own that the service's group may enter: members of that group are "
     "trusted as operators."},
    {"Network", "nMaxTcpSessions", Kind::Number, nullptr, text(NXNetSettings::kDefaultMaxTcpSessions),
     "Sessions served at once on TCP.", 1, 65536},
    {"Network", "nMaxSessionsPerAddress", Kind::Number, nullptr, text(NXNetSettings::kDefaultMaxSessionsPerAddress),
     "Sessions served at once from one TCP address.", 1, 65536},
    {"Network", "nMaxHandshakesPerAddress", Kind::Number, nullptr, text(NXNetSettings::kDefaultMaxHandshakesPerAddress),
     "Connections from one TCP address that have not finished their handshake yet; one beyond is closed at once. "
     "Connections in their handshake do not count against nMaxTcpSessions.",
     1, 65536},
    {"Network", "nHandshakeTimeout", Kind::Number, nullptr, text(NXNetLimits::kDefaultHandshakeTimeout),
     "Seconds a TCP peer has to open its session, from connecting to the end of the TLS handshake.", 1, 3600},
    {"Network", "nMaxLocalSessions", Kind::Number, nullptr, text(NXNetSettings::kDefaultMaxLocalSessions),
     "Sessions served at once on the local socket (remote peers cannot take the operators' sessions).", 1, 65536},
    {"Network", "nMaxFrameSize", Kind::Number, nullptr, text(NXNetLimits::kDefaultMaxFrameSize),
     "Largest frame (message) in bytes that a peer may send.", NXNET_FRAME_HEADER_SIZE + 1, UINT32_MAX},
    {"Network", "nMaxAnswerSize", Kind::Number, nullptr, text(NXNetLimits::kDefaultMaxAnswerSize),
     "Largest answer in bytes that the service sends, on a session or in a push; a larger one is replaced by an "
     "answer that says so.",
     NXNET_FRAME_HEADER_SIZE + 1, UINT32_MAX},
    {"Network", "nFrameBudget", Kind::Number, nullptr, text(NXNetSettings::kDefaultFrameBudget),
     "Bytes of frames that all sessions together may be reading and decoding, taken as they arrive; at least twice "
     "the largest frame.",
     1, kBytes},
    {"Network", "nFrameBudgetPerAddress", Kind::Number, nullptr, text(NXNetSettings::kDefaultFrameBudgetPerAddress),
     "The part of the frame budget that the frames from one TCP address may hold; at least the largest frame. A "
     "frame beyond the budgets waits, then is refused.",
     1, kBytes},
    {"Network", "nIdleTimeout", Kind::Number, nullptr, text(NXNetSettings::kDefaultIdleTimeout),
     "Seconds a session waits for its next message.", 0, INT_MAX},
    {"Network", "nReceiveTimeout", Kind::Number, nullptr, text(NXNetLimits::kDefaultTimeout),
     "Seconds a session waits for the rest of a message that has begun, at most.", 1, INT_MAX},
    {"Network", "nFirstFrameTimeout", Kind::Number, nullptr, text(NXNetSettings::kDefaultFirstFrameTimeout),
     "Seconds a TCP session whose handshake is done waits for its first message to begin.", 1, 3600},
    {"Network", "nFrameTimeout", Kind::Number, nullptr, text(NXNetSettings::kDefaultFrameTimeout),
     "Seconds a TCP peer has for a message from its first byte; after that the message must keep arriving at "
     "nMinFrameRate (up to nReceiveTimeout). When the TCP sessions are full, an idle or stalled session of the "
     "address holding the most gives way to a peer of another address.",
     1, 3600},
    {"Network", "nMinFrameRate", Kind::Number, nullptr, text(NXNetSettings::kDefaultMinFrameRate),
     "Bytes a second at which a message must keep arriving after nFrameTimeout: each byte gives it 1/rate "
     "seconds more. 0: nFrameTimeout bounds a message.",
     0, UINT32_MAX},
    {"Network", "nIpv6PrefixLength", Kind::Number, nullptr, text(NXNetSettings::kDefaultIpv6PrefixLength),
     "The leading bits of an IPv6 peer's address that every per-address bound counts it by: the peers of one "
     "/64 network share them.",
     1, 128},
    {"Network", "nMaxUploadSize", Kind::Number, nullptr, text(NXNetLimits::kDefaultMaxUploadSize),
     "Largest file a client may upload, in bytes. Over TCP a file is taken only from a client with its credential "
     "or a logged-in user.",
     0, kBytes},
    {"Network", "nMaxUploadTotalSize", Kind::Number, nullptr, text(NXNetLimits::kDefaultMaxUploadTotalSize),
     "Largest total of the files under the upload directory, in bytes.", 0, kBytes},

    // ---- [Session]
    {"Session", "nAsyncConnectTimeoutSeconds", Kind::Number, nullptr,
     text(NXInstallNetwork::kDefaultAsyncConnectSeconds),
     "Seconds a push of a response to a client waits to connect (at most 3600).", 0, 3600},
    {"Session", "nAsyncAnswerTimeoutSeconds", Kind::Number, nullptr, text(NXInstallNetwork::kDefaultAsyncAnswerSeconds),
     "Seconds a push of a response waits for the client's answer (at most 3600).", 0, 3600},
    {"Session", "nPushAnswerDeadlineSeconds", Kind::Number, nullptr,
     text(NXInstallNetwork::kDefaultPushAnswerDeadlineSeconds),
     "Longest wait, in seconds, of a push of a response for the client's answer, whatever nAsyncAnswerTimeoutSeconds "
     "says (at most 3600); a client that takes the response and does not answer is not tried again.",
     1, 3600},
    {"Session", "nListMemoryBudget", Kind::Number, nullptr, text(NxMemoryTurns::kDefaultBudget),
     "Bytes of memory that client lists, and large answers read back, may hold together; one larger alone runs "
     "alone, and the others wait for their turn.",
     1, UINT32_MAX},
    {"Session", "nNumberOfAsyncConnectionRetry", Kind::Number, nullptr, "3",
     "Attempts to push a response to a client before it is queued (at most 10), a minute apart.", 0, 10},

    {"Session", "nClientConnectTimeoutSeconds", Kind::Number, nullptr,
     text(NXInstallNetwork::kDefaultClientConnectSeconds),
     "Seconds a request this Hubnode sends to a client (a dock, a settings change, a read of its addresses or time "
     "zone, a push of its registry or firewall settings) waits to connect (at most 3600).",
     0, 3600},
    {"Session", "nClientAnswerTimeoutSeconds", Kind::Number, nullptr,
     text(NXInstallNetwork::kDefaultClientAnswerSeconds),
     "Seconds such a request waits for the client's answer (at most 3600).", 0, 3600},
    {"Session", "nPlainClientSessions", Kind::Number, nullptr, text(NXInstallNetwork::kDefaultPlainClientSessions),
     "1: requests to clients go in plain TCP, to loopback addresses only. 0: they are encrypted (TLS), and the "
     "client must present a certificate of the domain's CA (domain-ca.pem in sCertificateDirectory) that names the "
     "host it is reached at.",
     0, 1},
    {"Session", "nAllowOlderClients", Kind::Number, nullptr, "0",
     "1: a machine being docked that does not answer the request for its pre-image configuration is asked for its "
     "pre-image file instead.",
     0, 1},

    // ---- [Host]
    {"Host", "nStopPushWait", Kind::Number, nullptr, "5",
     "Seconds a stop waits for the responses being pushed to clients (at most 3600); the pushes still under way "
     "then are ended, and their responses stay queued for the next start.",
     0, 3600},
    {"Host", "nWorkQueueInterval", Kind::Number, nullptr, "30", "Seconds between two looks at the work queue.", 1,
     86400},
    {"Host", "nWorkQueueRetry", Kind::Number, nullptr, "600", "Seconds before a failed work item is tried again.", 1,
     7 * 86400},
    {"Host", "nWorkQueueMaxAttempts", Kind::Number, nullptr, "10",
     "Failed attempts after which a work item stays failed; it is kept, not retried.", 1, 1000},
    {"Host", "sLibrary", Kind::Text, nullptr, nullptr,
     "The install-manager library; default: libNxInstallMgr.so in the directory of the service's own "
     "libraries."},
    {"Host", "sSchemaDirectory", Kind::Text, nullptr, nullptr,
     "Numbered schema files of the domain database; default: share/nxinstallmgr/schema of an installed copy, "
     "platform/db/schema of the source tree for a build."},
    {"Host", "sSeedDirectory", Kind::Text, nullptr, nullptr,
     "Seed rows of a new domain; default: share/nxinstallmgr/seed of an installed copy, data/seed of the source "
     "tree for a build."},
    {"Host", "sMessageCatalogue", Kind::Text, nullptr, nullptr,
     "Localized message texts; default: share/nxinstallmgr/messages.tsv of an installed copy, data/messages.tsv "
     "of the source tree for a build."},
    {"Host", "sProductCatalogue", Kind::Text, nullptr, nullptr,
     "Rows a new domain starts with: a file, or a directory whose .sql files are loaded in name order; "
     "default: share/nxinstallmgr/catalogue of an installed copy, data/catalogue of the source tree for a "
     "build."},

    // ---- [UpdateFlags]
    {"UpdateFlags", "nMaxSavedRequestsPerAddress", Kind::Number, nullptr, "16",
     "Saved requests that remote peers of one address may have stored at a time when no login or push-install job "
     "identifies them; the next one is refused until some are answered.",
     1, 100000},
    {"UpdateFlags", "nSavedRequestWorkerThreads", Kind::Number, nullptr, "4",
     "Threads that process saved requests (at most 64).", 1, 64},
    {"UpdateFlags", "nMaxThirdPartyPackagesPerClient", Kind::Number, nullptr, "10",
     "Third-party packages (ids 6000 to 7000) one client may have recorded; a sync leaves out those past it, in "
     "one log line. 0 gives the default.",
     0, 1001},
    {"UpdateFlags", "nMAXInstallRequestCount", Kind::Number, nullptr, nullptr,
     "Install requests processed at once (default 1), and patch-level reports at once (default 50); 0 gives "
     "each its default.",
     0, INT_MAX},

    // ---- [Workflow]
    {"Workflow", "sDirectory", Kind::Text, nullptr, NXWorkflowSettings::kDefaultDirectory,
     "The programs of the workflows."},
    {"Workflow", "nTimeoutSeconds", Kind::Number, nullptr, text(NXWorkflowSettings::kDefaultTimeoutSeconds),
     "Longest run of a workflow program.", 0, 7 * 86400},

    // ---- [Hubnode]
    {"Hubnode", "nOrbisId", Kind::Number, text(NX_LOCAL_ORBIS_ID), nullptr,
     "This Hubnode's own domain (the seeded Orbis row).", 1, INT_MAX},
    {"Hubnode", "sClientName", Kind::Text, "hubnode", nullptr,
     "This Hubnode's client name, as requests and responses carry it: that of its own client in a new domain."},
    {"Hubnode", "sHostName", Kind::Text, "localhost", nullptr,
     "This Hubnode's host name. Clients reach it on loopback until sTcpAddress says otherwise; change both when it "
     "listens elsewhere: at the next start a new domain certificate that names them is issued under the domain's "
     "CA, whose file stays valid."},
    {"Hubnode", "sHNHostNameForRegClient", Kind::Text, nullptr, nullptr,
     "The host name of this Hubnode written into the pre-image configuration of a docked machine that names "
     "another Hubnode; set but empty: such a configuration is taken as it is. Not set: the machine must name this "
     "Hubnode (its short host name)."},
    {"Hubnode", "nOemId", Kind::Number, nullptr, text(NXPI_OEM::kDefaultOemId), "The OEM id that responses carry.", 0,
     INT_MAX},
    {"Hubnode", "sOemName", Kind::Text, nullptr, nullptr, "The OEM name that responses carry; none by default."},
    {"Hubnode", "nAllowDuplicateHostName", Kind::Number, nullptr, "0", "1: two clients may have the same host name.", 0,
     1},
    {"Hubnode", "nBlockClientOverride", Kind::Number, nullptr, "0",
     "1: an install never takes over another recorded client with the entry's names.", 0, 1},
    {"Hubnode", "dForceClientOverride", Kind::Number, nullptr, "0",
     "1: an install takes over the recorded client of its name when the host names differ only in letter case or "
     "after their first dot.",
     0, 1},
    {"Hubnode", "dAllowLaptopRepurposeByAdmin", Kind::Number, nullptr, "0",
     "1: an administrator may re-install another owner's laptop under its name instead of renaming it.", 0, 1},

    // ---- [Security]
    {"Security", "sAdminLogin", Kind::Text, nullptr, "admin", "The administrator account made on the first start."},
    {"Security", "sAdminPasswordFile", Kind::Text, nullptr, "admin.password",
     "Where the generated administrator password is written once (mode 0600)."},
    {"Security", "pAdminPassword", Kind::Secret, nullptr, nullptr,
     "The administrator's password in its stored (encrypted) form, as 'nxhubd --store-secret' prints it, instead "
     "of a generated one; set later, it becomes the administrator's password at the next start."},
    {"Security", "nPasswordHashIterations", Kind::Number, nullptr, text(NX_PASSWORD_HASH_DEFAULT_ITERATIONS),
     "Iterations of the hash of user passwords.", 1, 100000000},
    {"Security", "nLoginFreeFailures", Kind::Number, nullptr, text(NXLoginThrottleSettings::kDefaultFreeFailures),
     "Failed logins from one TCP address (or for one user) before its next logins wait.", 0, 1000000},
    {"Security", "nLoginFailureDelay", Kind::Number, nullptr, text(NXLoginThrottleSettings::kDefaultFirstDelay),
     "Seconds that the next login of an address waits after its free failures; each further failure doubles "
     "it.",
     0, 3600},
    {"Security", "nLoginFailureDelayMax", Kind::Number, nullptr, text(NXLoginThrottleSettings::kDefaultMaxDelay),
     "The longest wait in seconds of a login after failures from its address.", 0, 86400},
    {"Security", "nLoginUserFailureDelayMax", Kind::Number, nullptr,
     text(NXLoginThrottleSettings::kDefaultUserMaxDelay),
     "The longest wait in seconds that failures for one user, from any address, add to that user's logins.", 0, 60},
    {"Security", "nLoginFailureMemory", Kind::Number, nullptr, text(NXLoginThrottleSettings::kDefaultMemory),
     "Seconds after its last failure that the failures of an address or a user are forgotten.", 1, 86400},

    // ---- [Database]
    {"Database", "sInstance", Kind::Text, "hub.db", nullptr, "The embedded database: its file."},
    {"Database", "nMaxDbConnections", Kind::Number, nullptr, text(NXDBOpenOptions::kDefaultMaxConnections),
     "Connections to the embedded database that the service keeps open at most; a request that finds them all in "
     "use waits for one up to the database's busy time-out (30 s), then fails.",
     1, 1024},
    {"Database", "pAccess", Kind::Secret, "", nullptr,
     "Access values of a server database, stored encrypted; empty for the embedded database."},
    {"Database", "pExecAccess", Kind::Secret, "", nullptr, "The same for the execution account."},
    {"Database", "sMongoInstance", Kind::Text, nullptr, nullptr, "The document database's instance; none by default."},
    {"Database", "pMongoAccess", Kind::Secret, nullptr, nullptr, "Its access value, stored encrypted."},
    {"Database", "nMongoPort", Kind::Number, nullptr, nullptr, "Its port.", 0, 65535},
};

// `text` as comment lines of at most 78 columns.
std::string commentLines(const std::string& text)
{
    // Words are added to the current line until the next one would not fit; the line then goes to
    // the result and a new one begins. The text must not contain line breaks: one would be copied
    // as part of a word, and what follows it would stand in the configuration without a ';', to be
    // read as a setting.
    std::string out;
    // A line of size 1 is a bare ';' with no word yet, which the width test below relies on.
    std::string line = ";";
    std::size_t at = 0;
    // After the last word `at` is one past the size, which ends the loop. With "Its port.", of 9
    // characters, `at` goes from 0 to 4 and then to 10, and the result is one line, "; Its port.".
    while (at < text.size()) {
        // The last word has no space after it; its end is then the end of the text.
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        // Two spaces in a row give an empty word, which adds only its space to the line.
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word. A line of 70 takes a word of 7, as 70 + 1 + 7 is
        // exactly 78, but a word of 8 makes 79 and moves to the next line. The first test keeps a
        // word that is too long by itself from leaving a bare ';' line before it: a word of 80
        // goes whole on a line of its own, which is then 82 long. Lengths are counted in bytes.
        if (line.size() > 1 && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line = ";";
        }
        // The space goes before the word and not after it, so each line starts with "; " and, for
        // text with single spaces, none ends with a space.
        line += " " + word;
        // Steps over the space that ended the word.
        at = end + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // pending here. An empty text gives a line with a ';' alone.
    return out + line + "\n";
}

} // namespace

// Gives the table itself, not a copy, and its rows point to texts kept until the process ends, so
// callers may hold on to both. The table is filled when this file's static objects are
// initialised; static initialisers of other files must not call this, as they may run earlier.
const std::vector<NXConfigKey>& NXHubConfigurationKeys()
{
    return kKeys;
}

// Gives the value that holds for a key the configuration does not set, as text also for numbers.
// The names must match the table exactly, including upper and lower case. The result is a copy
// that the caller owns.
std::string NXHubKeyPreset(const char* section, const char* key)
{
    // Both names are compared because a key may occur in more than one section: sInstance gives
    // "Instance001" for [Platform] and "hub.db" for [Database]. The first matching row wins, so a
    // second row with the same two names would never be reached.
    for (const NXConfigKey& row : kKeys)
        if (std::strcmp(row.section, section) == 0 && std::strcmp(row.key, key) == 0) {
            // The default written into a new file goes before the reader's preset. For nOrbisId
            // this takes the fourth column; for sBaseDirectory, whose fourth column is null, it
            // takes "." from the fifth.
            const char* preset = row.defaultValue ? row.defaultValue : row.presetValue;
            // A key such as sOemName has neither value. Null must not reach std::string, whose
            // constructor needs a real text, so it becomes an empty one.
            return preset ? preset : "";
        }
    // An unknown key gives the same empty text as a key without a value, so a mistyped name does
    // not show as an error to the caller.
    return "";
}

// Builds the text of a new configuration from the table in one pass: a heading when the section
// changes, then for each key its help as comment lines and one line with its value. It only
// returns the text and writes no file. A row added to the table appears here with no change to
// this function, at its place in the table.
std::string NXHubDefaultConfiguration()
{
    // These lines are wrapped by hand and do not pass through commentLines(), so each needs its
    // own ';' and line break. Their promise that a commented-out key has the value shown depends
    // on the fifth column. Presets taken from constants follow the reader by themselves; those
    // typed as literals, such as "30" for nWorkQueueInterval, must be changed together with the
    // code that reads them.
    std::string out = "; Configuration of nxhubd, written with its defaults on its first start.\n"
                      "; Relative paths are taken from the directory of this file. A key that is\n"
                      "; commented out has the value shown: remove its ';' to change it. nxhubd\n"
                      "; refuses a value that does not parse and warns about a key or a section\n"
                      "; it does not read.\n";
    // No row has an empty section name, so the first row already counts as a change and writes its
    // heading.
    const char* section = "";
    for (const NXConfigKey& key : kKeys) {
        // Compares the texts, since equal literals need not share one address. Only the previous
        // row's section is remembered, so the rows of a section must stand together in the table:
        // a [Network] key placed among those of [Host] would write a second [Network] heading and
        // then a second [Host] one.
        if (std::strcmp(section, key.section) != 0) {
            section = key.section;
            // The line break in front leaves an empty line between the sections, and between the
            // opening comment and the first one.
            out += std::string("\n[") + section + "]\n";
        }
        // A copy, because the range is added to it and the table's text is constant.
        std::string help = key.help;
        // The range comes from the row's own limits, so changing a limit changes the comment with
        // it, and the help text need not repeat it. Text and secret keys have no range, and none
        // is shown for them. For nTcpPort the sentence added is "Takes 0 to 65535.".
        if (key.kind == NXConfigKind::Number)
            help += " Takes " + std::to_string(key.minimum) + " to " + std::to_string(key.maximum) + ".";
        // Wrapped after the range is added, so that the limits count towards the width too. The
        // help of nTcpPort has 52 characters and its range adds 18; with the "; " in front that
        // makes 72, which still fits on one line.
        out += commentLines(help);
        // Tests the pointer and not the text, so an empty default differs from none. pAccess has
        // the default "" and is written as an active key with an empty value. nMaxTcpSessions has
        // null here and is written commented out with its preset. sOemName has neither value and
        // becomes "; sOemName =". A null default must not be added to the string, which is why the
        // two cases are kept apart.
        if (key.defaultValue)
            out += std::string(key.key) + " = " + key.defaultValue + "\n";
        else
            out +=
                std::string("; ") + key.key + " =" + (key.presetValue ? std::string(" ") + key.presetValue : "") + "\n";
    }
    // The text ends with the line break of the last key's line, so more lines can be added behind
    // it as they are; they would belong to the last section of the table.
    return out;
}
