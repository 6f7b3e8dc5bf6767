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

}  // namespace skivora::platform
