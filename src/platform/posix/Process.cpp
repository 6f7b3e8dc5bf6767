#include "platform/Process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

namespace skivora::platform {

namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void BlockStopRequests() {
    const sigset_t set = StopSet();
    // Threads inherit the mask, so no thread started later is woken by a stop request.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopRequest() {
    const sigset_t set = StopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

}  // namespace skivora::platform

#include "platform/Text.h"

namespace skivora::platform {

void NameThisThread(const std::u16string& name) {
    // Linux keeps 15 bytes of a thread's name.
    std::string bytes = ToNative(name).substr(0, 15);
    pthread_setname_np(pthread_self(), bytes.c_str());
}

void WakeThisThreadOnTime() {
    // Linux lets a timed wait of an ordinary thread end up to 50 us late, to batch
    // wake-ups; the one thread that keeps the settle times asks for none.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace skivora::platform
