#pragma once
// The session layer's debug log ("NxNetwork"). Lines never carry a payload:
// a message may hold secrets.
//
// Levels: -1 failures of the listener itself (always written), 1 sessions
// ended by a bad frame, a time-out or a refused message, 2 sessions started
// and ended normally, and frames that wait for room in the frame budget.

__attribute__((format(printf, 2, 3))) void NxNetLog(int level, const char* format, ...);
