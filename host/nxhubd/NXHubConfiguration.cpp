#include "host/nxhubd/NXHubConfiguration.h"

#include <cstring>

namespace {

using Kind = NXConfigKind;

// TCP sessions are encrypted (TLS); the TCP listener stays on loopback until
// an operator chooses otherwise. Keys with a default (fourth column) are
// written with it; the others are written commented out with the reader's
// preset (fifth column), or without a value when the reader has none.
const std::vector<NXConfigKey> kKeys = {
    // ---- [Platform]
    {"Platform", "sInstance", Kind::Text, "Instance001", nullptr,
     "The installation instance the service runs as; the install manager writes its log (log/NxInstallMgr.log) "
     "for it."},
    {"Platform", "nDebugLevel", Kind::Number, "1", nullptr,
     "Debug level of the logs: a line is written when its level (the column after the process and thread ids) "
     "is at most this; "
     "errors (-1) always are."},
    {"Platform", "sBaseDirectory", Kind::Text, nullptr, ".",
     "The service's own directory, which the relative paths below start from; relative to this file's directory."},
    {"Platform", "sLogDirectory", Kind::Text, nullptr, "log", "The debug logs, one file per log name."},
    {"Platform", "sKeyFile", Kind::Text, nullptr, "domain.key",
     "The domain key (made on the first start, mode 0600): back it up together with the database."},
    {"Platform", "sRunDirectory", Kind::Text, nullptr, "run", "Run-time files such as named mutexes (mode 0700)."},
    {"Platform", "sUploadDirectory", Kind::Text, nullptr, "upload",
     "Files that clients upload land here, by their base name."},
    {"Platform", "sPreImageDirectory", Kind::Text, nullptr, "PreImagedClients",
     "The pre-image document of a machine being docked is received here, in a directory of its own per dock, and "
     "removed once read."},
    {"Platform", "sCertificateDirectory", Kind::Text, nullptr, "certs",
     "The domain's certificates: the CA certificate file that installers and nxinstall verify this service with "
     "(domain-ca.pem) is written here."},
    {"Platform", "sBaseHome", Kind::Text, nullptr, nullptr,
     "Base home directory of the installation, where its run-time libraries live; none by default."},
    {"Platform", "sInstallDirectory", Kind::Text, nullptr, nullptr,
     "Installation directory of the product, as the server queries answer it; none by default."},

    // ---- [Network]
    {"Network", "sTcpAddress", Kind::Text, "127.0.0.1", nullptr,
     "TCP sessions are encrypted (TLS) under the domain certificate, which names sHostName of [Hubnode], "
     "localhost, the loopback addresses and this address (every address of this host for 0.0.0.0 or ::). Only "
     "loopback is served until an operator chooses another address. Empty: no TCP listener."},
    {"Network", "nTcpPort", Kind::Number, "8410", nullptr, "The TCP port; 0 takes a free one (printed at start)."},
    {"Network", "nPlainTcp", Kind::Number, nullptr, "0",
     "1: sessions in plain TCP are taken too, from loopback addresses only (no login, session token or plain "
     "password is taken on them)."},
    {"Network", "sLocalSocket", Kind::Text, nullptr, "socket/nxhub.sock",
     "The local socket, in a directory of its own that the service's group may enter: members of that group are "
     "trusted as operators."},
    {"Network", "nMaxTcpSessions", Kind::Number, nullptr, "128", "Sessions served at once on TCP."},
    {"Network", "nMaxSessionsPerAddress", Kind::Number, nullptr, "16", "Sessions served at once from one TCP address."},
    {"Network", "nMaxLocalSessions", Kind::Number, nullptr, "16",
     "Sessions served at once on the local socket (remote peers cannot take the operators' sessions)."},
    {"Network", "nMaxFrameSize", Kind::Number, nullptr, "16777216", "Largest frame (message) in bytes."},
    {"Network", "nFrameBudget", Kind::Number, nullptr, "67108864",
     "Bytes of frames that all sessions together may be reading and decoding, taken as they arrive; at least twice "
     "the largest frame."},
    {"Network", "nFrameBudgetPerAddress", Kind::Number, nullptr, "16777216",
     "The part of the frame budget that the frames from one TCP address may hold; at least the largest frame. A "
     "frame beyond the budgets waits, then is refused."},
    {"Network", "nIdleTimeout", Kind::Number, nullptr, "60", "Seconds a session waits for its next message."},
    {"Network", "nReceiveTimeout", Kind::Number, nullptr, "300",
     "Seconds a session waits for the rest of a message that has begun."},
    {"Network", "nMaxUploadSize", Kind::Number, nullptr, "268435456",
     "Largest file a client may upload, in bytes. Over TCP a file is taken only from a client with its credential "
     "or a logged-in user."},
    {"Network", "nMaxUploadTotalSize", Kind::Number, nullptr, "4294967296",
     "Largest total of the files under the upload directory, in bytes."},

    // ---- [Session]
    {"Session", "nAsyncConnectTimeoutSeconds", Kind::Number, nullptr, "30",
     "Seconds a push of a response to a client waits to connect (at most 3600)."},
    {"Session", "nAsyncAnswerTimeoutSeconds", Kind::Number, nullptr, "60",
     "Seconds a push of a response waits for the client's answer (at most 3600)."},
    {"Session", "nNumberOfAsyncConnectionRetry", Kind::Number, nullptr, "3",
     "Attempts to push a response to a client before it is queued (at most 10), a minute apart."},

    {"Session", "nClientConnectTimeoutSeconds", Kind::Number, nullptr, "30",
     "Seconds a request this Hubnode sends to a client (a dock, a settings change, a read of its addresses or time "
     "zone, a push of its registry or firewall settings) waits to connect (at most 3600)."},
    {"Session", "nClientAnswerTimeoutSeconds", Kind::Number, nullptr, "300",
     "Seconds such a request waits for the client's answer (at most 3600)."},
    {"Session", "nPlainClientSessions", Kind::Number, nullptr, "0",
     "1: requests to clients go in plain TCP, to loopback addresses only. 0: they are encrypted (TLS), and the "
     "client must present a certificate of the domain's CA (domain-ca.pem in sCertificateDirectory) that names the "
     "host it is reached at."},
    {"Session", "nAllowOlderClients", Kind::Number, nullptr, "0",
     "1: a machine being docked that does not answer the request for its pre-image configuration is asked for its "
     "pre-image file instead."},

    // ---- [Host]
    {"Host", "nStopPushWait", Kind::Number, nullptr, "5",
     "Seconds a stop waits for the responses being pushed to clients (at most 3600); the pushes still under way "
     "then are ended, and their responses stay queued for the next start."},
    {"Host", "nWorkQueueInterval", Kind::Number, nullptr, "30", "Seconds between two looks at the work queue."},
    {"Host", "nWorkQueueRetry", Kind::Number, nullptr, "600", "Seconds before a failed work item is tried again."},
    {"Host", "nWorkQueueMaxAttempts", Kind::Number, nullptr, "10",
     "Failed attempts after which a work item stays failed; it is kept, not retried."},
    {"Host", "sLibrary", Kind::Text, nullptr, nullptr,
     "The install-manager library; default: libNxInstallMgr.so beside the nxhubd program."},
    {"Host", "sSchemaDirectory", Kind::Text, nullptr, nullptr,
     "Numbered schema files of the domain database; default: platform/db/schema of the source tree."},
    {"Host", "sSeedDirectory", Kind::Text, nullptr, nullptr,
     "Seed rows of a new domain; default: data/seed of the source tree."},
    {"Host", "sMessageCatalogue", Kind::Text, nullptr, nullptr,
     "Localized message texts; default: data/messages.tsv of the source tree."},
    {"Host", "sProductCatalogue", Kind::Text, nullptr, nullptr,
     "Rows a new domain starts with: a file, or a directory whose .sql files are loaded in name order; "
     "default: data/catalogue of the source tree."},

    // ---- [UpdateFlags]
    {"UpdateFlags", "nMaxSavedRequestsPerAddress", Kind::Number, nullptr, "16",
     "Saved requests that remote peers of one address may have stored at a time when no login or push-install job "
     "identifies them; the next one is refused until some are answered."},
    {"UpdateFlags", "nSavedRequestWorkerThreads", Kind::Number, nullptr, "4",
     "Threads that process saved requests (at most 64)."},
    {"UpdateFlags", "nMAXInstallRequestCount", Kind::Number, nullptr, nullptr,
     "Install requests processed at once (default 1), and storage-policy updates at once (default 50)."},

    // ---- [Workflow]
    {"Workflow", "sDirectory", Kind::Text, nullptr, "workflows", "The programs of the workflows."},
    {"Workflow", "nTimeoutSeconds", Kind::Number, nullptr, "600", "Longest run of a workflow program."},

    // ---- [Hubnode]
    {"Hubnode", "nOrbisId", Kind::Number, "2", nullptr, "This Hubnode's own domain (the seeded Orbis row)."},
    {"Hubnode", "sClientName", Kind::Text, "hubnode", nullptr,
     "This Hubnode's client name, as requests and responses carry it: that of its own client in a new domain."},
    {"Hubnode", "sHostName", Kind::Text, "localhost", nullptr,
     "This Hubnode's host name. Clients reach it on loopback until sTcpAddress says otherwise; change both when it "
     "listens elsewhere, before its first start: the domain certificate names them as they are when it is made."},
    {"Hubnode", "sHNHostNameForRegClient", Kind::Text, nullptr, nullptr,
     "The host name of this Hubnode written into the pre-image configuration of a docked machine that names "
     "another Hubnode; set but empty: such a configuration is taken as it is. Not set: the machine must name this "
     "Hubnode (its short host name)."},
    {"Hubnode", "nOemId", Kind::Number, nullptr, "1", "The OEM id that responses carry."},
    {"Hubnode", "sOemName", Kind::Text, nullptr, nullptr, "The OEM name that responses carry; none by default."},
    {"Hubnode", "nAllowDuplicateHostName", Kind::Number, nullptr, "0",
     "1: two clients may have the same host name."},
    {"Hubnode", "nBlockClientOverride", Kind::Number, nullptr, "0",
     "1: an install never takes over another recorded client with the entry's names."},
    {"Hubnode", "dForceClientOverride", Kind::Number, nullptr, "0",
     "1: an install takes over the recorded client of its name when the host names differ only in letter case or "
     "after their first dot."},
    {"Hubnode", "dAllowLaptopRepurposeByAdmin", Kind::Number, nullptr, "0",
     "1: an administrator may re-install another owner's laptop under its name instead of renaming it."},

    // ---- [Security]
    {"Security", "sAdminLogin", Kind::Text, nullptr, "admin", "The administrator account made on the first start."},
    {"Security", "sAdminPasswordFile", Kind::Text, nullptr, "admin.password",
     "Where the generated administrator password is written once (mode 0600)."},
    {"Security", "pAdminPassword", Kind::Secret, nullptr, nullptr,
     "The administrator's password in its stored (encrypted) form, instead of a generated one."},
    {"Security", "nPasswordHashIterations", Kind::Number, nullptr, "600000",
     "Iterations of the hash of user passwords."},

    // ---- [Database]
    {"Database", "sInstance", Kind::Text, "hub.db", nullptr, "The embedded database: its file."},
    {"Database", "pAccess", Kind::Secret, "", nullptr,
     "Access values of a server database, stored encrypted; empty for the embedded database."},
    {"Database", "pExecAccess", Kind::Secret, "", nullptr, "The same for the execution account."},
    {"Database", "sMongoInstance", Kind::Text, nullptr, nullptr, "The document database's instance; none by default."},
    {"Database", "pMongoAccess", Kind::Secret, nullptr, nullptr, "Its access value, stored encrypted."},
    {"Database", "nMongoPort", Kind::Number, nullptr, nullptr, "Its port."},
};

// `text` as comment lines of at most 78 columns.
std::string commentLines(const std::string& text)
{
    std::string out;
    std::string line = ";";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        if (line.size() > 1 && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line = ";";
        }
        line += " " + word;
        at = end + 1;
    }
    return out + line + "\n";
}

} // namespace

const std::vector<NXConfigKey>& NXHubConfigurationKeys()
{
    return kKeys;
}

std::string NXHubDefaultConfiguration()
{
    std::string out =
        "; Configuration of nxhubd, written with its defaults on its first start.\n"
        "; Relative paths are taken from the directory of this file. A key that is\n"
        "; commented out has the value shown: remove its ';' to change it. nxhubd\n"
        "; refuses a value that does not parse and warns about a key or a section\n"
        "; it does not read.\n";
    const char* section = "";
    for (const NXConfigKey& key : kKeys) {
        if (std::strcmp(section, key.section) != 0) {
            section = key.section;
            out += std::string("\n[") + section + "]\n";
        }
        out += commentLines(key.help);
        if (key.defaultValue)
            out += std::string(key.key) + " = " + key.defaultValue + "\n";
        else
            out += std::string("; ") + key.key + " =" + (key.presetValue ? std::string(" ") + key.presetValue : "") +
                   "\n";
    }
    return out;
}
