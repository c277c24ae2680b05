#pragma once
// The stored forms of a message with arguments, shared by console events and
// audit records: its text from the message catalogue, and its arguments as a
// JSON array (numbers and texts, in order) that SQL reads with json_each.
#include <string>
#include <vector>

#include "platform/log/EvEvent.h"

// The catalogue text of `messageId` in the locale, formatted with the
// arguments (at most 4095 characters).
std::string EvMessageText(int messageId, unsigned long long localeId,
                          const std::vector<ArgumentInfo::Argument>& arguments);

std::string EvArgumentsJson(const std::vector<ArgumentInfo::Argument>& arguments);
