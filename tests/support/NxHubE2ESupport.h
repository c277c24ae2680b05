#pragma once
// The service as a domain runs it: nxhubd with the install-manager library
// as it is built, on a temp directory and a free loopback port, driven by
// nxinstall and by raw frames. Every secret the test used or the service
// made is looked for, after the service stopped, in every log file, console
// event and audit row of the run: none may be there. The plain text of every
// secret that the service keeps in its stored form (passwords of clients and
// of the agents' accounts, private keys of the certificates, access values,
// scrambled credentials) is looked for in the whole domain database and in
// every file of the service's directory as well.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/security/NXPassword.h"
#include "support/NxHubProcess.h"
#include "support/NxInstallToolRun.h"
#include "support/NxInstallerEntry.h"
#include "support/NxSqlFile.h"
#include "support/NxStoredPassword.h"
#include "support/TempDirTest.h"

inline std::string nxLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of the first attribute `name` in `xml`, empty when none.
inline std::string nxAttributeOf(const std::string& xml, const std::string& name)
{
    const std::string opening = " " + name + "=\"";
    std::size_t at = xml.find(opening);
    if (at == std::string::npos)
        return {};
    at += opening.size();
    return xml.substr(at, xml.find('"', at) - at);
}

// An installer's registration of a new Windows client `name` with the
// file-system package, reached at `host`:`port`, with the request flags
// `flags` and the client's password `storedPassword` in its stored form.
inline std::string nxInstallerRegistration(const std::string& name, const std::string& host, unsigned port,
                                           long long flags, const std::string& storedPassword)
{
    return "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"" +
           std::to_string(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) +
           "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" remoteClient=\"1\" requestFlags=\"" +
           std::to_string(flags) + "\">" + nxInstallerEntry(name, host, storedPassword, port) +
           "</NXInstallManager_ClientSetup>";
}

class NxHubE2ETest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        std::filesystem::create_directories(var(""));
        // The host's defaults but a free port, with the library's debug
        // lines kept so that the scan sees what the service logs at its most
        // talkative.
        std::ofstream(var("hub.conf")) << "[Platform]\nsInstance = Instance001\nnDebugLevel = 10\n"
                                       << platformSettings()
                                       << "sUploadDirectory = upload\n"
                                          // Raw frames of the tests come in plain TCP on loopback;
                                          // nxinstall's sessions are encrypted.
                                          "[Network]\nnTcpPort = 0\nnPlainTcp = 1\nnMaxUploadSize = 4096\n"
                                          "nMaxUploadTotalSize = 6000\nnMaxLocalSessions = 64\n"
                                       << networkSettings()
                                       // A response pushed to a client that does not listen is
                                       // tried once, not again after a pause of a minute.
                                       << "[Session]\nnNumberOfAsyncConnectionRetry = 1\n"
                                       << sessionSettings()
                                       // The host's direct calls that a test makes with
                                       // nx_host_entry read this file without the defaults
                                       // nxhubd gives the keys it leaves out: the Hubnode's
                                       // client name is written as nxhubd takes it.
                                       << "[Hubnode]\nnOrbisId = 2\nsClientName = hubnode\nsHostName = hub.example\n"
                                          "[Security]\nsAdminLogin = admin\nsAdminPasswordFile = admin.password\n"
                                       << securitySettings()
                                       << "[Database]\nsInstance = hub.db\npAccess =\npExecAccess =\n"
                                       << databaseSettings() << extraSections();
        m_hub = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", var("hub.conf"), "--init"},
                                               m_dir + "/nxhubd.err", "", environment());
        ASSERT_TRUE(m_hub->waitListening()) << m_hub->out() << m_hub->err();
        m_tcp = " --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + var("certs/domain-ca.pem") +
                " --timeout 120";
        m_local = " --socket " + var("socket/nxhub.sock") + " --timeout 120";
        // The test makes and reads stored forms under the service's key.
        std::string error;
        ASSERT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;
        m_adminPassword = slurpFile(var("admin.password"));
        while (!m_adminPassword.empty() && std::isspace(static_cast<unsigned char>(m_adminPassword.back())))
            m_adminPassword.pop_back();
        ASSERT_FALSE(m_adminPassword.empty());
    }

    void TearDown() override
    {
        if (m_hub && m_hub->running()) {
            m_hub->signal(SIGTERM);
            EXPECT_EQ(m_hub->waitExit(), std::optional<int>(0)) << m_hub->err();
        }
        if (m_hub)
            expectNoSecretLeft();
        NXPassword::UnloadKey();
        TempDirTest::TearDown();
    }

    // Lines added to the section [Platform] of the configuration.
    virtual std::string platformSettings() const { return ""; }
    // Lines added to the section [Network]: the caps of TCP sessions. The
    // tests' peers all come from loopback, so its address may hold as many
    // sessions, and as many of them before their first message, as a test
    // opens at once.
    virtual std::string networkSettings() const
    {
        return "nMaxSessionsPerAddress = 64\nnMaxHandshakesPerAddress = 64\n";
    }
    // Lines added to the section [Session] (the sessions to clients).
    virtual std::string sessionSettings() const { return ""; }
    // Lines added to the section [Security] (the logins).
    virtual std::string securitySettings() const { return ""; }
    // Lines added to the section [Database].
    virtual std::string databaseSettings() const { return ""; }
    // Whole sections added at the end of the configuration.
    virtual std::string extraSections() const { return ""; }
    // NAME=VALUE entries added to the service's environment (a test pause
    // point, NX_PAUSE_AT).
    virtual std::vector<std::string> environment() const { return {}; }

    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }

    ToolRun nxinstall(const std::string& arguments) { return runNxInstall(m_dir, arguments); }
    // Sends the request text with nxinstall over `target` (m_tcp or m_local).
    ToolRun send(const std::string& xml, const std::string& target)
    {
        return nxinstall("send " + writeFile("request.xml", xml) + target);
    }

    NxSqlRows rows(const std::string& sql) const { return nxSqlRows(var("hub.db"), sql); }
    std::string text(const std::string& sql) const
    {
        NxSqlRows found = rows(sql);
        return found.empty() || found[0].empty() ? std::string() : found[0][0];
    }
    bool exec(const std::string& sql) const { return nxSqlExec(var("hub.db"), sql); }
    long long count(const std::string& sql) const { return std::stoll("0" + text("SELECT count(*) FROM " + sql)); }

    // The stored form of a password under the service's key; both forms are
    // remembered as secrets.
    std::string stored(const std::string& plain)
    {
        std::string out = nxStoredPassword(plain);
        remember(plain);
        remember(out);
        return out;
    }
    // The plain text of a stored form, empty when it does not decrypt.
    static std::string plainOf(const std::string& storedForm)
    {
        // Large enough for the private key of a certificate.
        std::string out(16384, '\0');
        unsigned long length = out.size() - 1;
        NXPassword cipher;
        if (cipher.decrypt(storedForm.c_str(), out.data(), &length) == 0)
            return {};
        out.resize(length);
        return out;
    }

    // Tests remember secrets from the threads of their peers too.
    void remember(const std::string& secret)
    {
        std::lock_guard<std::mutex> lock(m_secretsLock);
        if (!secret.empty())
            m_secrets.insert(secret);
    }
    // A secret whose plain text the service must keep nowhere, not even in
    // its database (it keeps its stored form there).
    void rememberPlain(const std::string& secret)
    {
        remember(secret);
        std::lock_guard<std::mutex> lock(m_secretsLock);
        if (!secret.empty())
            m_plainSecrets.insert(secret);
    }

    // The rows of every table of the domain database, by table.
    std::map<std::string, NxSqlRows> databaseRows() const
    {
        std::map<std::string, NxSqlRows> tables;
        for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table'"))
            tables[table[0]] = rows("SELECT * FROM \"" + table[0] + "\"");
        return tables;
    }

    // Every value of `tables` that is a stored form.
    static std::set<std::string> storedFormsIn(const std::map<std::string, NxSqlRows>& tables)
    {
        std::set<std::string> forms;
        for (const auto& [name, content] : tables)
            for (const auto& row : content)
                for (const auto& value : row)
                    if (value.rfind("{NXPW", 0) == 0)
                        forms.insert(value);
        return forms;
    }

    // The secrets that may be nowhere in the clear: what the test named so,
    // and the plain text of every stored form of `tables`.
    std::set<std::string> plainSecretsIn(const std::map<std::string, NxSqlRows>& tables) const
    {
        std::set<std::string> secrets = m_plainSecrets;
        for (const std::string& form : storedFormsIn(tables))
            secrets.insert(plainOf(form));
        for (auto it = secrets.begin(); it != secrets.end();)
            it = it->size() < 8 ? secrets.erase(it) : std::next(it);
        return secrets;
    }

    // Every secret of the run: what the test remembered, the administrator's
    // password, the domain key, and every password, GUID, authcode, token and
    // private-key column of the domain database, stored forms also in plain
    // text.
    std::set<std::string> secretsOfTheRun() const
    {
        std::set<std::string> secrets = m_secrets;
        secrets.insert(m_adminPassword);
        std::string key = slurpFile(var("domain.key"));
        key.erase(std::remove_if(key.begin(), key.end(), [](unsigned char c) { return std::isspace(c); }), key.end());
        secrets.insert(key);
        const auto secretColumn = [](const std::string& name) {
            for (const char* kind : {"password", "guid", "authcode", "token", "privatekey"})
                if (nxLower(name).find(kind) != std::string::npos)
                    return true;
            return false;
        };
        for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
            for (const auto& column : rows("SELECT name FROM pragma_table_info('" + table[0] + "')")) {
                if (!secretColumn(column[0]))
                    continue;
                for (const auto& value : rows("SELECT DISTINCT \"" + column[0] + "\" FROM \"" + table[0] +
                                              "\" WHERE typeof(\"" + column[0] + "\") = 'text'")) {
                    secrets.insert(value[0]);
                    if (value[0].rfind("{NXPW", 0) == 0)
                        secrets.insert(plainOf(value[0]));
                }
            }
        }
        // Stored forms in columns of any other name (an agent's account
        // password or an access value among the properties, scrambled
        // credentials), and their plain texts.
        for (const std::string& form : storedFormsIn(databaseRows())) {
            secrets.insert(form);
            secrets.insert(plainOf(form));
        }
        // Values too short to be a secret (an empty text, a flag) would only
        // match by chance.
        for (auto it = secrets.begin(); it != secrets.end();)
            it = it->size() < 8 ? secrets.erase(it) : std::next(it);
        return secrets;
    }

    // Looks for every secret of the run in the service's output and log
    // files, its console events and its audit rows.
    void expectNoSecretLeft() const
    {
        std::vector<std::pair<std::string, std::string>> places; // where, what it holds
        places.emplace_back("nxhubd output", m_hub->out());
        places.emplace_back("nxhubd errors", m_hub->err());
        std::size_t logFiles = 0;
        std::error_code noLogs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(var("log"), noLogs)) {
            if (!entry.is_regular_file())
                continue;
            ++logFiles;
            places.emplace_back(entry.path().string(), slurpFile(entry.path().string()));
        }
        EXPECT_GT(logFiles, 0u) << "the service wrote no log file to look into";
        for (const char* table : {"EV_ConsoleEvent", "EV_GuiAudit", "EV_GuiAuditParam"}) {
            std::string all;
            for (const auto& row : rows(std::string("SELECT * FROM ") + table))
                for (const auto& value : row)
                    all += value + "\n";
            places.emplace_back(table, all);
        }
        // Compared without case: a GUID matches in either case.
        for (auto& place : places)
            place.second = nxLower(place.second);
        for (const std::string& secret : secretsOfTheRun())
            for (const auto& [where, content] : places)
                EXPECT_EQ(content.find(nxLower(secret)), std::string::npos)
                    << "a secret is in " << where << ": " << secret;
        for (const std::string& finding : plainSecretsStored())
            ADD_FAILURE() << finding;
    }

    // Looks for the plain text of each secret the service keeps in its
    // stored form in every text value of the domain database and in every
    // file under the service's directory but the two that hold a secret by
    // design (the domain key, the administrator's first password) and the
    // database's own files, read through SQL instead: one line per secret
    // found, saying where.
    std::vector<std::string> plainSecretsStored() const
    {
        std::vector<std::pair<std::string, std::string>> places; // where, what it holds
        const std::map<std::string, NxSqlRows> tables = databaseRows();
        for (const auto& [name, content] : tables) {
            std::string all;
            for (const auto& row : content)
                for (const auto& value : row)
                    all += value + "\n";
            places.emplace_back("table " + name, all);
        }
        const std::set<std::string> skipped = {var("domain.key"), var("admin.password"), var("hub.db"),
                                               var("hub.db-wal"), var("hub.db-shm")};
        std::error_code noFiles;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(var(""), noFiles)) {
            if (entry.is_regular_file() && skipped.count(entry.path().string()) == 0)
                places.emplace_back(entry.path().string(), slurpFile(entry.path().string()));
        }
        std::vector<std::string> found;
        for (const std::string& secret : plainSecretsIn(tables))
            for (const auto& [where, content] : places)
                if (content.find(secret) != std::string::npos)
                    found.push_back("a secret is in the clear in " + where + ": " + secret);
        return found;
    }

    std::unique_ptr<NxHubProcess> m_hub;
    std::string m_tcp;
    std::string m_local;
    std::string m_adminPassword;
    std::mutex m_secretsLock; // guards the two sets below
    std::set<std::string> m_secrets;
    std::set<std::string> m_plainSecrets;
};
