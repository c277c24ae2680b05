// The catalogue message that describes a media-management error code.
#include "platform/mm/ErrorTrans.h"

#include "platform/mm/NXMMDBbase.h"

int ErrorTrans::getEvEventErrorCodeID(int mediaManagementError)
{
    switch (mediaManagementError) {
    case NXMM_E_HOST_UNCHANGED:
        return NXMM_MSG_HOST_UNCHANGED;
    case NXMM_E_NO_SUCH_MEDIA_AGENT:
    case NXMM_E_BAD_ARGUMENT:
        return NXMM_MSG_NO_SUCH_MEDIA_AGENT;
    default:
        return NXMM_MSG_DATABASE_ERROR;
    }
}
