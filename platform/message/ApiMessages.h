#pragma once
// Namespace 118, Api: requests to the Hubnode's local request handler
// (platform/workflow/XMLHandler.h) and their responses. The class ids, and
// the field id of isValid, are our own choice.
#include "platform/message/CNMessageBase.h"
#include "platform/message/NxEntitiesMessages.h"

#define NX_NSNUM_Api 118

// clang-format off
#define NX_CLASSES_Api(X) \
    X(Api, Error,                       1,   1979711489) \
    X(Api, ValidateCompanyAuthCodeReq,  398, 1979711886) \
    X(Api, ValidateCompanyAuthCodeResp, 400, 1979711888)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_Api_Error(F) \
    F(1, 970741,  errorCode,   Int64, void, 0) \
    F(2, 3481625, errorString, Text,  void, 0)

// client: present only for a validation for that client (its clientId).
#define NX_FIELDS_Api_ValidateCompanyAuthCodeReq(F) \
    F(1, 5696437, authcode, Text,   void,                   NX_FIELD_SECRET) \
    F(5, 1242059, client,   Record, NxEntities::ClientEntity, 0)

// isValid: non-zero when the authcode is valid; error: errorCode 0 when the
// request was answered.
#define NX_FIELDS_Api_ValidateCompanyAuthCodeResp(F) \
    F(1, 6203417, isValid, Int64,  void,       0) \
    F(2, 7468945, error,   Record, Api::Error, 0)

#define NX_ENUMS_Api(E)
// clang-format on

namespace Api {
NX_CLASSES_Api(NX_MSG_DECLARE_CLASS)
// Registers the namespace's classes; 0 when done. May be repeated.
int RegisterSubsystem();
} // namespace Api
