#pragma once
// What the saving and processing of saved requests shares with the pool of
// saved-request workers: the push of a saved request's response.
#include <memory>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

namespace nxsaved {

// The push of a saved request's response, between its attempts.
struct PendingPush {
    // The record that keeps the response: between attempts the response is
    // there only, and each attempt reads it back.
    int id = 0;
    std::string pushAddress;
    unsigned long made = 0;
    unsigned long attempts = 0;
    // For the response of an unidentified requester.
    bool unidentified = false;
};

// Queues the first attempt of `push`, ahead of the work of its address;
// the pool owns it then. False (and `push` left to the caller) when no
// worker could be started for it and none runs.
bool queuePush(std::unique_ptr<PendingPush>& push, const std::string& address);

// Runs a push from its next attempt on, with `response` as prepared for it,
// or null to read it back from its record: each failed attempt with
// attempts left is scheduled again after the pause and frees this thread,
// holding no response. Only when no timer can run for it does the pause
// hold this thread, as it holds a push outside the pool.
void runPush(std::unique_ptr<PendingPush> push, NXInstallManager::ClientSetup* response, const std::string& address);

} // namespace nxsaved
