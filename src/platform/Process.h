#pragma once

#include <string>

namespace skivora::platform {

// Keeps the stop requests (SIGINT, SIGTERM) from interrupting any thread, so that
// one thread can take them in order. Call before any thread starts.
void BlockStopRequests();

// Blocks until a stop request arrives; returns its number.
int WaitForStopRequest();

}  // namespace skivora::platform

namespace skivora::platform {

// Names the calling thread for debuggers; a name the system cannot take is shortened
// or ignored.
void NameThisThread(const std::u16string& name);

// Asks that the calling thread's timed waits end when they are due rather than when it
// suits the system's power saving: for a thread whose work is to act at a set moment.
void WakeThisThreadOnTime();

}  // namespace skivora::platform
