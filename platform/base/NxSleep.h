#pragma once
// Sleeps the calling thread for the given number of milliseconds.
void NxSleep(unsigned int milliseconds);
