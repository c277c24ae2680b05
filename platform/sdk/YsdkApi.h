#pragma once
// The command-line SDK (libYsdkApi.so): the records and entry points that
// the SDK and its callers share. The library is loaded at run time and its
// entry points are resolved by name; the records have fixed layouts (each
// std::string member takes 32 bytes), checked below.
//
// Entry points return the SDK status: 0 success, else one of YSDKStatus,
// whose text YSDKGetLocaleErrorString gives. Initialise and de-initialise
// are counted: the SDK stays initialised until every YSDKInitialize has
// been matched by a YSDKDeInitialize, so that concurrent users do not tear
// each other down. No call keeps or logs a password.
#include <cstddef>
#include <cstdint>
#include <string>

using YSDKStatusValue = std::intptr_t;

enum YSDKStatus : YSDKStatusValue {
    YSDK_OK = 0,
    YSDK_E_NOT_INITIALIZED = 1,   // a login or log-out before initialising
    YSDK_E_BAD_ARGUMENT = 2,      // a null record, an unknown login method, an unterminated text
    YSDK_E_NAME_TOO_LONG = 3,     // the login name does not fit its field
    YSDK_E_PASSWORD_TOO_LONG = 4, // the password does not fit its field
    YSDK_E_LOGIN_FAILED = 5,      // unknown user or wrong password
    YSDK_E_ACCOUNT_DISABLED = 6,  // right password, disabled user
    YSDK_E_PASSWORD_MISSING = 7,  // no password given
    YSDK_E_DATABASE = 8,          // the domain database is not open or cannot be read
};

// Login methods (_YLoginParameters::loginMethod).
enum YSDKLoginMethod : std::int32_t {
    YSDK_LOGIN_ORDINARY = 0, // a user of the Hubnode: "user" (or "domain\user")
    YSDK_LOGIN_EXTERNAL = 2, // a user of a domain: "domain\user", or the domain field and the user
};

// A password of a login (a message's user account) that starts with this
// prefix (case ignored) carries a session token instead of a password.
inline constexpr const char* NX_YSDK_TOKEN_PREFIX = "YSDK ";
inline constexpr std::size_t NX_YSDK_TOKEN_PREFIX_LENGTH = 5;

inline constexpr std::size_t YSDK_HOST_NAME_SIZE = 256;
inline constexpr std::size_t YSDK_INSTANCE_SIZE = 256;
inline constexpr std::size_t YSDK_LOGIN_NAME_SIZE = 256; // at most 255 characters and the terminator
inline constexpr std::size_t YSDK_PASSWORD_SIZE = 128;   // at most 127 characters and the terminator

struct _YInitializeParameters {
    char hubnodeHostName[YSDK_HOST_NAME_SIZE] = {};
    char instanceName[YSDK_INSTANCE_SIZE] = {};
    std::string reserved512;
    unsigned char reserved544 = 0;
    unsigned char reserved545 = 0;
    unsigned char reserved546 = 1;
    std::string reserved552;
    std::int64_t reserved584 = 0;
    std::string reserved592;
};

struct _YLoginParameters {
    char loginName[YSDK_LOGIN_NAME_SIZE] = {};
    char password[YSDK_PASSWORD_SIZE] = {};
    unsigned char reserved384 = 0;
    std::int32_t providerId = 0;
    std::string providerInfo;
    std::string domainName;
    std::int32_t loginMethod = YSDK_LOGIN_ORDINARY;
    std::string reserved464;
    std::string reserved496;
    unsigned char reserved528 = 0;
    unsigned char reserved529 = 0;
    unsigned char reserved530 = 0;
    std::int32_t reserved532 = 0;
    unsigned char reserved536 = 0;
    std::string reserved544;
    std::int32_t reserved576 = 0;
};

struct _YLoginResp {
    std::int32_t userId = 0;
    std::string reserved8;
    std::string reserved40;
};

struct _YLogoutParameters {
    unsigned char reserved0 = 0;
    std::string reserved8;
    std::string reserved40;
    unsigned char reserved72 = 0;
    unsigned char reserved73 = 0;
};

static_assert(sizeof(std::string) == 32, "the SDK records hold 32-byte strings");
static_assert(offsetof(_YInitializeParameters, reserved512) == 512 &&
              offsetof(_YInitializeParameters, reserved546) == 546 &&
              offsetof(_YInitializeParameters, reserved552) == 552 &&
              offsetof(_YInitializeParameters, reserved584) == 584 &&
              offsetof(_YInitializeParameters, reserved592) == 592);
static_assert(offsetof(_YLoginParameters, password) == 256 && offsetof(_YLoginParameters, reserved384) == 384 &&
              offsetof(_YLoginParameters, providerId) == 388 && offsetof(_YLoginParameters, providerInfo) == 392 &&
              offsetof(_YLoginParameters, domainName) == 424 && offsetof(_YLoginParameters, loginMethod) == 456 &&
              offsetof(_YLoginParameters, reserved464) == 464 && offsetof(_YLoginParameters, reserved496) == 496 &&
              offsetof(_YLoginParameters, reserved528) == 528 && offsetof(_YLoginParameters, reserved532) == 532 &&
              offsetof(_YLoginParameters, reserved536) == 536 && offsetof(_YLoginParameters, reserved544) == 544 &&
              offsetof(_YLoginParameters, reserved576) == 576 && sizeof(_YLoginParameters) == 584);
static_assert(offsetof(_YLoginResp, reserved8) == 8 && offsetof(_YLoginResp, reserved40) == 40 &&
              sizeof(_YLoginResp) == 72);
static_assert(offsetof(_YLogoutParameters, reserved8) == 8 && offsetof(_YLogoutParameters, reserved40) == 40 &&
              offsetof(_YLogoutParameters, reserved72) == 72 && offsetof(_YLogoutParameters, reserved73) == 73);

// File name of the SDK library, loaded from the base home directory.
inline constexpr const char* YSDK_LIBRARY_NAME = "libYsdkApi.so";

#define YSDK_API extern "C" __attribute__((visibility("default")))

// Initialises the SDK for this process (counted).
YSDK_API YSDKStatusValue YSDKInitialize(_YInitializeParameters* parameters);
// Checks a login against the users of the domain database; the response
// gets the user's id.
YSDK_API YSDKStatusValue YSDKLoginApi(_YLoginParameters* parameters, _YLoginResp* response);
YSDK_API YSDKStatusValue YSDKLogout(_YLogoutParameters* parameters);
// Matches one YSDKInitialize.
YSDK_API YSDKStatusValue YSDKDeInitialize();
// The text of a status (empty for an unknown one); the locale is accepted
// and the texts are in the default locale. The text stays valid for the
// life of the library.
YSDK_API const char* YSDKGetLocaleErrorString(YSDKStatusValue* status, unsigned long* localeId);

// Types of the entry points, for the callers that resolve them by name.
using YSDKInitializeFn = YSDKStatusValue (*)(_YInitializeParameters*);
using YSDKLoginApiFn = YSDKStatusValue (*)(_YLoginParameters*, _YLoginResp*);
using YSDKLogoutFn = YSDKStatusValue (*)(_YLogoutParameters*);
using YSDKDeInitializeFn = YSDKStatusValue (*)();
using YSDKGetLocaleErrorStringFn = const char* (*)(YSDKStatusValue*, unsigned long*);
