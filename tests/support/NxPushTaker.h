#pragma once
// A client's listener at one loopback address that takes the responses the
// service pushes to it: it answers each, takes it without answering (the
// service waits for the answer), or closes the connection at once. It keeps
// the client name of each pushed response's first entry.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "support/NXNetTestSupport.h"

namespace nxpushtest {

class PushTaker {
public:
    enum class Mode { Answer, Hold, Drop };

    PushTaker(const std::string& dir, const std::string& address, unsigned port, Mode mode = Mode::Answer)
        : m_address(address), m_mode(mode)
    {
        m_listener = nettest::clientListener(
            dir, address, port, [this](CNxNetwork* session) { serve(session); }, m_started);
    }
    ~PushTaker() { m_listener->Stop(); }
    PushTaker(const PushTaker&) = delete;
    PushTaker& operator=(const PushTaker&) = delete;

    bool started() const { return m_started; }
    unsigned port() const { return m_listener->GetTcpPort(); }
    const std::string& address() const { return m_address; }
    void setMode(Mode mode) { m_mode = mode; }

    int connections() const { return m_connections.load(); }
    std::vector<std::string> pushedClients()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed;
    }

private:
    void serve(CNxNetwork* session)
    {
        ++m_connections;
        if (m_mode == Mode::Drop)
            return;
        nettest::serveLoop(session, [this](CNMessageBase& pushed, CNxNetwork&) -> std::unique_ptr<CNMessageBase> {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushed.push_back(firstClientName(pushed));
            }
            if (m_mode == Mode::Hold)
                return nullptr;
            return std::make_unique<NXInstallManager::ClientSetup>();
        });
    }

    // The client name of the pushed response's first entry; "?" when it has
    // none.
    static std::string firstClientName(const CNMessageBase& pushed)
    {
        const CNMessageList* clients = pushed.getlistobject(NXInstallManager::ClientSetup::clients);
        const CNMessageBase* info =
            clients && !clients->empty()
                ? (*clients)[0].getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo)
                : nullptr;
        const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
        const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
        return entity ? entity->getstring(NxEntities::ClientEntity::clientName) : "?";
    }

    std::string m_address;
    std::unique_ptr<CNxNetworkListener> m_listener;
    bool m_started = false;
    std::atomic<Mode> m_mode;
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::string> m_pushed;
};

} // namespace nxpushtest
