#include "platform/sched/NXScheduledEvents.h"

// Not built on this branch: every call fails.
bool deleteScheduledEvent(DBtran*, int, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
                          unsigned long)
{
    return false;
}

bool undeleteScheduledEvent(DBtran*, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
                            unsigned long)
{
    return false;
}
