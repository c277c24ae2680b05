#pragma once
// The failure an answer reports, as one line for a person: the answer's
// error element, with the text of the first client entry that failed and
// that entry's client. A client-setup answer often carries its reason only
// in the entry (the request-level error then says no more than the code),
// so the tool that prints a failure and the service's log line of a refused
// request read it the same way.
#include <string>

#include "platform/message/CNMessageBase.h"

struct NXAnswerError {
    bool failed = false; // the error element is there with a code other than 0, or without a code
    bool hasCode = false;
    long long code = 0; // the request-level code
    std::string text;   // first line of the reason: the entry's, else the request's
    std::string client; // the client of the entry whose text it is; empty for the request's
    long long clientCode = 0;
};

// Reads the error element at `errorField` of `answer` and, for a
// client-setup answer, its entries' error elements.
NXAnswerError NXAnswerErrorOf(const CNMessageBase& answer, CNFieldKey errorField);

// "TEXT", "client NAME: TEXT (error N)" or "" for the reason of `error`.
// Where the text is another message's of the catalogue than the code's (a
// refusal recorded under one code, told in a text that says more), the
// line names both: "(error N, text M)".
std::string NXAnswerErrorReason(const NXAnswerError& error);

// "error N", or "error N, text M" when the catalogue text that `text` was
// made from is message M, not N (N is the code a peer acts on).
std::string NXAnswerCodesOf(long long code, const std::string& text);

// An error code as the message catalogue writes its ids: in hexadecimal
// ("0x40002e8"); a negative code, which names no message, in decimal.
std::string NXAnswerCodeText(long long code);

// The client entity (NxEntities::ClientEntity) of a client-setup entry
// (NXInstallManager::ClientsComposition), and its client name; null or
// empty when the entry names none.
const CNMessageBase* NXAnswerEntryClientEntity(const CNMessageBase& entry);
std::string NXAnswerEntryClientName(const CNMessageBase& entry);
