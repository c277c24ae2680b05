#pragma once
// The keys of nxhubd's configuration file: every key that the service reads
// (the platform's, the host's and the install-manager library's), with its
// kind, its default and what it does. The table is the one source of the
// configuration written on a first start, of the defaults a file that leaves
// keys out gets, and of the check of a file at start (NXPlatformInfo.h).
//
// Keys that most installations set are written with their values; the
// others are written commented out with the value the service uses when the
// file does not set them.
#include <string>
#include <vector>

#include "platform/config/NXPlatformInfo.h"

const std::vector<NXConfigKey>& NXHubConfigurationKeys();

// What `key` of `section` takes when the file leaves it out, as the table
// shows it (its default, else its preset): the host's own readers take their
// presets from here. Empty for a key without either.
std::string NXHubKeyPreset(const char* section, const char* key);

// The configuration of a first start, made from the table.
std::string NXHubDefaultConfiguration();
