// Sleeping the calling thread for a number of milliseconds.
#include "platform/base/NxSleep.h"

#include <chrono>
#include <thread>

void NxSleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
