#pragma once
// Namespace 20, Common: the user account carried in messages.
#include "platform/message/CNMessageBase.h"

#define NX_NSNUM_Common 20

// clang-format off
#define NX_CLASSES_Common(X) \
    X(Common, UserPassword, 0, 344941478)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_Common_UserPassword(F) \
    F(1, 1768694,  userName,   Text,     void, 0) \
    F(2, 9026203,  password,   Password, void, NX_FIELD_SECRET) \
    F(3, 14205295, domainName, Text,     void, 0)

#define NX_ENUMS_Common(E)
// clang-format on

namespace Common {
NX_CLASSES_Common(NX_MSG_DECLARE_CLASS)
    // Registers the namespace's classes; 0 when done. May be repeated.
    int RegisterSubsystem();
} // namespace Common
