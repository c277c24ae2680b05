// The install protocol on a session: messages encoded into frames and sent,
// frames received and decoded into messages.
#include "platform/net/NXInstallNetwork.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXNetFileTransfer.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXTransportPassword.h"

namespace {

// Overwrites the characters before the string is emptied, because clear() alone only resets the
// length and leaves a password readable in memory. OPENSSL_cleanse is used since a plain memset on
// memory that is about to be dropped may be optimized away.
void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// Hexadecimal without padding: 255 gives "0xff". The longest result, "0xffffffff", takes 11 bytes
// with its terminator, so the 32-byte array never truncates it.
std::string typeText(std::uint32_t type)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", type);
    return text;
}

} // namespace

nxsDatabuf_v2::~nxsDatabuf_v2()
{
    wipe(m_bytes);
}

NXInstallNetwork::NXInstallNetwork(CNxNetwork* session, unsigned long) : m_session(session) {}

NXInstallNetwork::~NXInstallNetwork() = default;

int NXInstallNetwork::ReceiveMessageAndWait(CNMessageBase*& message, nxsDatabuf_v2*& buffer, unsigned long& type)
{
    // The previous raw buffer goes first, so a pointer handed out by an earlier call is dead from
    // here on, even when this receive fails.
    m_buffer.reset();
    if (m_session == nullptr)
        return NXNET_BAD_ARGUMENT;
    std::uint32_t frameType = 0;
    std::string payload;
    if (int rc = m_session->ReceiveFrame(frameType, payload))
        return rc;

    const CNClassDef* cls = CNMessageRegistry::findClass(frameType);
    if (cls == nullptr) {
        // Not decoded here: the frame's share of the budget goes back.
        m_session->EndFrame();
        if (frameType == NXNET_MSG_TYPE_FILE_UPLOAD)
            if (int rc = checkFileTransferRecord(payload))
                return rc;
        // The payload moves into the buffer only after the upload check, which edits it in place;
        // the handler thus sees the cleared fields.
        m_buffer = std::make_unique<nxsDatabuf_v2>(std::move(payload));
        message = nullptr;
        buffer = m_buffer.get();
        type = frameType;
        return NXNET_OK;
    }

    // The unique_ptr owns the message through decoding and the password rule, so each early return
    // below destroys it.
    std::unique_ptr<CNMessageBase> parsed(cls->create());
    parsed->setOrigin(m_session->GetOrigin());
    CNDecodeOptions options;
    if (m_ownOutput)
        options = CNOwnTextDecodeOptions(payload.size());
    // Set after the own-text options, which replace the whole struct and would otherwise overwrite
    // this bound.
    options.maxSize = m_session->GetLimits().maxFrameSize;
    std::string why;
    const int decoded = parsed->unserialize(payload, options, &why);
    // The XML text may hold passwords, so it is wiped as soon as it is decoded, whether or not
    // decoding succeeded.
    wipe(payload);
    m_session->EndFrame();
    if (decoded != CN_CODEC_OK)
        return m_session->Fail(NXNET_MALFORMED, "a message of type " + typeText(frameType) + " is not a valid <" +
                                                    cls->xmlName + ">: " + why);
    if (int rc = acceptPasswords(*parsed))
        return rc;
    // The outputs are written only once nothing can fail any more, which keeps them untouched on
    // an error return.
    message = parsed.release();
    buffer = nullptr;
    type = frameType;
    return NXNET_OK;
}

int NXInstallNetwork::checkFileTransferRecord(std::string& payload)
{
    // The record is read in place by the handler of the upload: it must be
    // whole, followed by exactly the credential it announces, and its texts
    // must end within their fields. Only the serving side fills in where the
    // file goes.
    if (payload.size() < NXS_FILEXFER_REQUEST_SIZE)
        return m_session->Fail(NXNET_MALFORMED, "a file-upload message of " + std::to_string(payload.size()) +
                                                    " bytes, shorter than its record of " +
                                                    std::to_string(NXS_FILEXFER_REQUEST_SIZE));
    auto* record = reinterpret_cast<nxsFilexferRequest*>(payload.data());
    const std::uint64_t credential = NXFilexferGetCredentialSize(*record);
    // The size test above keeps this subtraction from wrapping below zero. A payload 16 bytes
    // longer than the record passes only when the record announces a credential of exactly 16
    // bytes.
    if (credential != payload.size() - NXS_FILEXFER_REQUEST_SIZE)
        return m_session->Fail(NXNET_MALFORMED, "a file-upload message of " + std::to_string(payload.size()) +
                                                    " bytes whose record announces a credential of " +
                                                    std::to_string(credential) + " bytes");
    if (std::memchr(record->fileName, '\0', sizeof record->fileName) == nullptr)
        return m_session->Fail(NXNET_MALFORMED, "a file-upload message whose file name does not end");
    // Whatever the peer put in these two fields is discarded; ReceiveFile fills them in itself
    // after the frame has passed through here.
    std::memset(record->destination, 0, sizeof record->destination);
    record->replyMark = 0;
    return NXNET_OK;
}

int NXInstallNetwork::acceptPasswords(CNMessageBase& message)
{
    // A client takes its answers as they come; the rule guards the Hubnode.
    if (!m_session->IsAccepted())
        return NXNET_OK;
    std::string why;
    // The secrets may be changed inside the message itself, so this has to run before the message
    // is handed out.
    if (!NXTransportPassword::AcceptSecrets(message, m_session->IsConfidential(), why))
        return refuse(message, why);
    return NXNET_OK;
}

namespace {

// The text of a client-setup answer that carries only an error saying `why`.
std::string errorAnswerText(const std::string& why)
{
    NXInstallManager::ClientSetup answer;
    answer.setXmlWriteFlag(true);
    auto* error = answer.getObjectAccessor<NXInstallManager::KELError>(NXInstallManager::ClientSetup::error, true);
    error->setint64(NXInstallManager::KELError::errorCode, -1);
    error->setstring(NXInstallManager::KELError::errorString, why);
    error->setint64(NXInstallManager::KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    std::string text;
    if (answer.serialize(text) != CN_CODEC_OK)
        text.clear();
    return text;
}

} // namespace

int NXInstallNetwork::refuse(const CNMessageBase& message, const std::string& why)
{
    // The answer has to go out before Fail ends the session. Its send result is ignored, as the
    // session fails with NXNET_REFUSED either way.
    if (message.getTagID() == NXInstallManager::ClientSetup::classId)
        if (const std::string text = errorAnswerText(why); !text.empty())
            m_session->SendFrame(NXInstallManager::ClientSetup::classId, text);
    return m_session->Fail(NXNET_REFUSED, "message refused: " + why);
}

int NXInstallNetwork::SendMessage(CNMessageBase& message, nxsDatabuf_v2* buffer, unsigned long type)
{
    // A larger type would be cut by the casts below: 0x100000001 would go out as type 1.
    if (m_session == nullptr || type > UINT32_MAX)
        return NXNET_BAD_ARGUMENT;
    // Raw bytes skip serialization and the answer-limit test, and a type of 0 is sent as 0 here,
    // not replaced by the class id.
    if (buffer != nullptr)
        return m_session->SendFrame(static_cast<std::uint32_t>(type),
                                    std::string_view(buffer->getDataBuffer(), buffer->getDataLength()));
    const std::uint32_t frameType = type != 0 ? static_cast<std::uint32_t>(type) : message.getTagID();
    std::string text;
    std::string why;
    if (message.serialize(text, CNEncodeOptions{}, &why) != CN_CODEC_OK)
        return m_session->Fail(NXNET_BAD_ARGUMENT,
                               "a message of type " + typeText(frameType) + " could not be written: " + why);
    const std::size_t limit = m_session->GetLimits().maxAnswerSize;
    // The limit covers the whole frame, header included: with a limit of 1000, the text may take
    // 1000 minus NXNET_FRAME_HEADER_SIZE bytes. Messages of other classes are not measured here.
    if (frameType == NXInstallManager::ClientSetup::classId && NXNET_FRAME_HEADER_SIZE + text.size() > limit) {
        why = "the answer of " + std::to_string(text.size()) + " bytes is over the answer limit of " +
              std::to_string(limit) + " bytes (nMaxAnswerSize of [Network])";
        NxNetLog(1, "No answer sent to %s: %s; an answer that says so goes instead", m_session->GetPeerName().c_str(),
                 why.c_str());
        text = errorAnswerText(why);
    }
    return m_session->SendFrame(frameType, text);
}

int NXInstallNetwork::FreeMessage(int, nxsDatabuf_v2* buffer)
{
    // Null is tested separately because it would otherwise match an empty m_buffer and be reported
    // as released.
    if (buffer == nullptr || buffer != m_buffer.get())
        return -1;
    m_buffer.reset();
    return 0;
}

long NXInstallNetwork::GetLastNXSessionError() const
{
    // The session's own state wins whenever there is one; the outbound fields, set by
    // failOutbound, are read only on objects that open their own connections.
    return m_session != nullptr ? m_session->GetLastError() : m_outboundError;
}

std::string NXInstallNetwork::GetLastNXSessionErrorString() const
{
    return m_session != nullptr ? m_session->GetLastErrorText() : m_outboundErrorText;
}

void FreeMessageObject(CNMessageBase* message)
{
    // Ends the ownership that ReceiveMessageAndWait gave up with release(), so it must run once
    // per message handed out.
    delete message;
}
