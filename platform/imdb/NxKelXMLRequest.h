#pragma once
// Stored client-setup requests and their responses (table KelXMLRequest), on
// the caller's transaction, which it never ends (null: autocommit, or the
// thread's open transaction). Results: 0 success (outputs valid only then),
// anything else an error code of the database layer.
//
// A stored request keeps the origin of the message it was made from, so that
// it is trusted no more when it is read back than when it arrived.
//
// The request and response texts are kept encrypted under the domain key
// (NX_KEPT_TEXT_TAG followed by the stored form of the text): a text may
// quote a secret anywhere, in a note or an attribute the schema does not
// know. Every reader gets the text back exactly as it was given; the empty
// text is kept empty, as the queries of queued responses compare it. A text
// without the tag was written before texts were encrypted and is read as it
// stands. Nothing here logs a request text or a token.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DBValue.h"
#include "platform/message/CNMessageBase.h"

class DBtran;

// One stored request as the saved-request worker lists it.
struct _KEL_XML_REQUEST {
    int id = 0;
    std::string xml;
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    // The address of the remote peer, as kept with the record
    // (SaveRemoteRequestInDB); empty for any other.
    std::string peerAddress{};
    // Whether it was kept as the request of a peer that nothing identified.
    bool unidentified = false;
};

// One undelivered response as WQSaveRequest stored it.
struct _KEL_QUEUED_RESPONSE {
    int id = 0;
    int clientId = 0;     // 0 for a client that had no id yet (queued by name)
    std::string response; // the response text
};

// The mark of a kept text in its encrypted form.
inline constexpr std::string_view NX_KEPT_TEXT_TAG = "{NXKEPT}";

// Named operation for the fault-injection hook.
#define NXIM_OP_SAVE_XML_REQUEST "NxKelXMLRequest::SaveRequestInDB"
#define NXIM_OP_GET_XML_RESPONSE "NxKelXMLRequest::GetXMLResponseByID"
#define NXIM_OP_LIST_XML_REQUESTS "NxKelXMLRequest::GetUnprocessedXMLRequests"
#define NXIM_OP_LIST_QUEUED_RESPONSES "NxKelXMLRequest::GetQueuedResponses"

class NxKelXMLRequest {
public:
    explicit NxKelXMLRequest(DBtran* tran = nullptr) : m_tran(tran) {}

    // Stores the request text of a message of `origin` as a new,
    // unprocessed record; `id` becomes its record id. `kind` is what the
    // saver files it under (0 for a whole request, the client id for a kept
    // client entry). A random fetch token is made for the record, for the
    // client that will fetch its response; only its SHA-256 is stored, and
    // the token itself goes to `fetchToken` when one is given. On failure
    // `id` is left as it was, nothing is stored, and `error`, when given,
    // says why (the database's text of the failure).
    int SaveRequestInDB(const int& kind, const std::string& xml, int& id, CNMessageOrigin origin,
                        std::string* fetchToken = nullptr, std::string* error = nullptr);
    // Stores a whole request (kind 0) of the remote peer at `peerAddress`, as
    // SaveRequestInDB does, keeping the address with it. The request of a
    // peer that no login or push-install job identified (`identified`
    // false) is stored only while its address has fewer than
    // `maxPerAddress` such records: 100, with nothing stored, when it has
    // that many already. `storedNow` is the caller's reading of that count
    // (UnidentifiedRequestsStored, read once before the request was
    // written out): a request it puts at the bound is refused before its
    // text is encrypted or any write begins. The insert counts again in
    // the statement that stores the row, so that requests saved at the same
    // time cannot pass the bound together on one reading.
    int SaveRemoteRequestInDB(const std::string& peerAddress, bool identified, unsigned maxPerAddress,
                              unsigned storedNow, const std::string& xml, int& id, std::string* fetchToken = nullptr,
                              std::string* error = nullptr);
    // How many requests of peers that nothing identified the remote peer at
    // `peerAddress` has stored, into `stored`: a read, no write. 0, or an
    // error code whose text goes to `error` when given.
    int UnidentifiedRequestsStored(const std::string& peerAddress, unsigned& stored, std::string* error = nullptr);

    // ---- Stored responses
    // Stores `response` as the response of record `id` and marks the record
    // processed; `pushAddress`, when not empty, is the only address the
    // response may be pushed to. 100 when there is no such record.
    int SaveResponseInDB(const int& id, const std::string& response, const std::string& pushAddress = {});
    // The stored response of record `id` into `response`: empty while none
    // is stored yet. 100 when there is no such record. With `fetchToken`,
    // a record whose stored token does not match it (or that has none)
    // answers 100 as well, so a wrong token tells nothing about the record.
    // `pushAddress`, when given, receives the only address the response may
    // be pushed to (empty: the client's recorded host).
    int GetXMLResponseByID(const int& id, std::string& response, const std::string* fetchToken = nullptr,
                           std::string* pushAddress = nullptr);
    // Deletes record `id`; 100 when there is no such record.
    int DeleteXMLMessageByID(const int& id);

    // ---- Saved requests and undelivered responses
    // The unprocessed whole requests (kind 0) in id order, appended to
    // `requests`: the one of record `id`, or all of them when `id` is 0.
    // 0 also when there is none.
    int GetUnprocessedXMLRequests(const int& id, std::vector<_KEL_XML_REQUEST>& requests);
    // Stores an undelivered response for client `clientId` (its kind) as a
    // processed record, with the only address it may be pushed to when
    // `pushAddress` is not empty; `id` becomes its record id.
    int WQSaveRequest(int clientId, const std::string& response, int& id, const std::string& pushAddress = {});
    // The ids of the undelivered responses stored for client `clientId`
    // (> 0) by WQSaveRequest, oldest first, appended to `ids`; 0 also when
    // there is none.
    int GetQueuedResponseIDs(int clientId, std::vector<int>& ids);
    // Every undelivered response stored by WQSaveRequest, of any client,
    // oldest first, appended to `responses`; 0 also when there is none.
    int GetQueuedResponses(std::vector<_KEL_QUEUED_RESPONSE>& responses);

    // ---- The kept form of a text
    // The form in which `text` is kept: empty for the empty text, else
    // NX_KEPT_TEXT_TAG and the stored form of the text. 0, NXDB_E_FORMAT for
    // a text with a NUL in it (it would be kept cut short), or NXDB_E_ERROR
    // when it cannot be encrypted (no domain key); `kept` is then empty.
    static int KeepText(const std::string& text, std::string& kept);
    // The text that `kept` holds: the kept form decrypted, a text without
    // the tag as it stands. 0, or NXDB_E_ERROR when a kept form does not
    // decrypt under the domain key; `text` is then empty.
    static int ReadKeptText(const std::string& kept, std::string& text);

private:
    // Runs `sql`, an insert that returns the new row's id, with the values
    // `values` gives for the hash of a new fetch token; the token goes to
    // `fetchToken`. 100 (and no id) when the insert added no row.
    int InsertWithFetchToken(std::string_view sql, const std::function<std::vector<DBValue>(DBValue)>& values, int& id,
                             std::string* fetchToken, std::string* error);

    DBtran* m_tran;
};
