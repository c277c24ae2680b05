#include "platform/workflow/XMLHandler.h"

#include <openssl/crypto.h>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/security/NXPassword.h"

namespace {

enum : int {
    kUnsupportedRequest = 1,
    kUnreadableRequest = 2,
    kUnwritableResponse = 3,
};

// The plain text of a stored secret; false when it cannot be decrypted.
bool decryptStored(const std::string& stored, std::string& plain)
{
    NXPassword password;
    unsigned long length = 0;
    if (!password.decrypt(stored.c_str(), nullptr, &length))
        return false;
    plain.assign(length + 1, '\0');
    if (!password.decrypt(stored.c_str(), plain.data(), &length)) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return false;
    }
    plain.resize(length);
    return true;
}

bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The enabled company whose authcode this is (0: none).
int findCompany(const std::string& authcode, int& companyId, std::string& errorText)
{
    companyId = 0;
    if (authcode.empty())
        return NXDB_OK;
    NXDBRows rows;
    std::string error;
    // Authcodes are stored encrypted with a fresh nonce each, so they are
    // compared after decryption, not in the query.
    int rc = NXDBQuery(nullptr, "SELECT id, authcode FROM APP_Company WHERE enabled <> 0 AND authcode <> ''", {},
                       &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        errorText = "Failed to read the companies: " + error;
        return rc;
    }
    for (const auto& row : rows) {
        std::string plain;
        if (decryptStored(row[1].s, plain) && sameSecret(plain, authcode))
            companyId = static_cast<int>(row[0].i);
        OPENSSL_cleanse(plain.data(), plain.size());
        if (companyId != 0)
            break;
    }
    return NXDB_OK;
}

int validateCompanyAuthcode(const Api::ValidateCompanyAuthCodeReq& request, Api::ValidateCompanyAuthCodeResp& response,
                            std::string& errorText)
{
    int companyId = 0;
    if (int rc = findCompany(request.getstring(Api::ValidateCompanyAuthCodeReq::authcode), companyId, errorText))
        return rc;
    bool valid = companyId != 0;
    const auto* client = request.getObjectAccessor(Api::ValidateCompanyAuthCodeReq::client);
    if (valid && client) {
        NXDBRows rows;
        std::string error;
        int rc = NXDBQuery(nullptr, "SELECT 1 FROM APP_CompanyClient WHERE companyId = ? AND clientId = ?",
                           {DBValue(companyId), DBValue(static_cast<long long>(client->getint64(NxEntities::ClientEntity::clientId)))}, &rows,
                           &error);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
            errorText = "Failed to read the clients of the company: " + error;
            return rc;
        }
        valid = rc == NXDB_OK;
    }
    response.setint64(Api::ValidateCompanyAuthCodeResp::isValid, valid ? 1 : 0);
    response.getObjectAccessor<Api::Error>(Api::ValidateCompanyAuthCodeResp::error, true)
        ->setint64(Api::Error::errorCode, 0);
    return NXDB_OK;
}

} // namespace

int XMLHandler::handleXMLReq(int, std::uint32_t requestType, std::string& xml, std::string& errorText, std::string&,
                             int)
{
    errorText.clear();
    if (int rc = NxFaultInjection::check(NXWF_OP_HANDLE_XML_REQ)) {
        errorText = "The request handler is not available";
        return rc;
    }
    if (requestType != Api::ValidateCompanyAuthCodeReq::classId) {
        errorText = "Unsupported request type [" + std::to_string(requestType) + "]";
        return kUnsupportedRequest;
    }
    Api::ValidateCompanyAuthCodeReq request;
    if (request.unserialize(xml) != CN_CODEC_OK) {
        errorText = "The ValidateCompanyAuthCodeReq request cannot be read";
        return kUnreadableRequest;
    }
    Api::ValidateCompanyAuthCodeResp response;
    if (int rc = validateCompanyAuthcode(request, response, errorText))
        return rc;
    std::string out;
    if (response.serialize(out) != CN_CODEC_OK) {
        errorText = "The ValidateCompanyAuthCodeResp response cannot be written";
        return kUnwritableResponse;
    }
    xml = std::move(out);
    return 0;
}
