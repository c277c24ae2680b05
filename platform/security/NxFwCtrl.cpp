#include "platform/security/NxFwCtrl.h"

CZuError NxFwCtrl::genFwConfig(unsigned long clientId, std::string& blob)
{
    blob.clear();
    CZuError error(-1);
    error.Push(FXCodeLocation(__FILE__, __func__, __LINE__),
               "no firewall configuration is kept for client %lu on this Hubnode", clientId);
    return error;
}
