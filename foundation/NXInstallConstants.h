#pragma once
// Names shared by the library's units: property names of agent and cloud
// settings, the fatal-error marker and the backup operation types counted
// for block-level replication, plus three small helpers.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

inline const std::string NX_QUILLON_USER_ID = "Quillon User Id";
inline const std::string NX_QUILLON_USER_GUID = "Quillon User GUID";
inline const std::string NX_PROP_UNC_CREDENTIAL_REF_ID = "UNCPath Credential Assoc Id";
inline const std::string NX_PROP_PREPOST_CREDENTIAL_REF_ID = "prepost Credential Assoc Id";
inline const std::string NX_PROP_USE_CREDENTIAL_USER = "Use Credential Record";
inline const std::string NX_DB_DUMP_CONFIG_XML = "DB Dump Config";
inline const std::string NX_ORACLE_DB_ARCHIVE_CONFIG_OPTIONS_XML = "Oracle DB Archive Config Options XML";
inline const std::string NX_PROP_SHAREPOINT_SQL_CLIENT_ID = "SharePoint SQL Client Id";
inline const std::string NX_PROP_SHAREPOINT_RBS_CLIENT_ID = "SharePoint RBS Store Client Id";
inline const std::string NX_PROP_VDI_TIMEOUT = "MSSQL VDI Timeout";
inline const std::string vmFatalError = "**FatalError**";
inline const std::string NX_CLOUD_USER_ID = "Cloud User ID";
inline const std::string NX_CLOUD_USER_PASSWORD = "Cloud User Password";
inline const std::string NX_CLOUD_AZURE_SUBSCRIPTION_ID = "Azure Subscription Id";
inline const std::string NX_CLOUD_AZURE_TENANT_ID = "Azure Tenant Id";
inline const std::string NX_PROP_CLOUD_VS_AMAZON_ACCESS_KEY = "Amazon Center Access Key";
inline const std::string NX_PROP_CLOUD_VS_AMAZON_SECRET_KEY = "Amazon Center Secret Key";
inline const std::string JMBackupOptypeListForBLR = "4, 14, 18, 30, 43, 59, 60, 65";

// vsnprintf into buffer; returns the length the whole text has (so a result
// not below size means the text was cut). A negative size writes nothing.
inline int ET_snprintf(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline int ET_snprintf(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result =
        std::vsnprintf(size > 0 ? buffer : nullptr, size > 0 ? static_cast<std::size_t>(size) : 0, format, args);
    va_end(args);
    return result;
}

namespace NXInstallConstantsDetail {

template <std::size_t N>
const char* versionName(const std::pair<unsigned long, const char*> (&names)[N], unsigned long type,
                        const char* unknown)
{
    for (const auto& [value, name] : names)
        if (value == type)
            return name;
    return unknown;
}

} // namespace NXInstallConstantsDetail

// Display name of an Exchange server version type.
inline const char* GetExchangeVersionStr(unsigned long type)
{
    static constexpr std::pair<unsigned long, const char*> kNames[] = {
        {6, "Exchange 55"},    {8, "Exchange 2000"},  {10, "Exchange 2003"}, {12, "Exchange 2007"},
        {14, "Exchange 2010"}, {15, "Exchange 2013"}, {16, "Exchange 2016"}, {19, "Exchange 2019"},
    };
    return NXInstallConstantsDetail::versionName(kNames, type, "Exchange unknown version");
}

// Display name of a SharePoint version type.
inline const char* GetSharePointVersionStr(unsigned long type)
{
    static constexpr std::pair<unsigned long, const char*> kNames[] = {
        {21, "SharePoint 2007"},
        {22, "SharePoint 2010"},
        {23, "SharePoint 2013"},
    };
    return NXInstallConstantsDetail::versionName(kNames, type, "SharePoint unknown version");
}
