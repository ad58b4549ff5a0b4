#include "queues/thread_report.h"

// MinGW-w64's POSIX threads (winpthreads) keep the names too.
#include <pthread.h>

namespace tav {

std::string threadName() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
        return "unnamed";
    }
    return name;
}

}  // namespace tav
