#pragma once
// A localized message as a value: its message id (data/messages.tsv) and its
// arguments, for records that carry a message to be formatted by whoever
// shows them (job status, audit parameters).
#include "platform/log/EvEvent.h"

class EvMessageContainer {
public:
    EvMessageContainer() = default;

    // `localized` is accepted for the callers: every id is a catalogue id.
    void SetMessageID(unsigned long messageId, bool localized)
    {
        (void)localized;
        m_messageId = messageId;
    }
    unsigned long GetMessageID() const { return m_messageId; }

    // Replaces the arguments with a copy of `arguments`.
    void SetArguments(const ArgumentInfo& arguments) { m_arguments = arguments; }
    const ArgumentInfo& GetArguments() const { return m_arguments; }

private:
    unsigned long m_messageId = 0;
    ArgumentInfo m_arguments;
};
