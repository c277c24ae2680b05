// Application-model answers of the server queries: a client's host name in
// compared form and the domain's customer-database mode.
#include <algorithm>
#include <cctype>

#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"

int NXClient::getNetworkHostnameMangled(std::string& hostName, DBtran* tran)
{
    std::string recorded;
    if (int rc = column(recorded, &NXAM_Client_t::net_hostname, tran))
        return rc;
    std::transform(recorded.begin(), recorded.end(), recorded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    hostName = recorded;
    return 0;
}

int NXGlobalParam::getCustomerDBMode(bool& mode, DBtran* tran)
{
    int value = 0;
    int rc = get(NX_GP_CUSTOMER_DB_MODE, value, tran);
    if (rc == NX_APPMODEL_NOT_SET) {
        mode = false;
        return 0;
    }
    if (rc == 0)
        mode = value != 0;
    return rc;
}
