#include "platform/jobs/PopulateActivity.h"

// Not built on this branch: every call fails.
bool PopulateActivity::populateClient(EvEvent&, unsigned long)
{
    return false;
}

bool PopulateActivity::populateClientApptype(EvEvent&, unsigned long, unsigned long)
{
    return false;
}

bool PopulateActivity::populateMediaAgent(EvEvent&, unsigned long)
{
    return false;
}

bool PopulateActivity::cleanClient(EvEvent&, unsigned long)
{
    return false;
}
