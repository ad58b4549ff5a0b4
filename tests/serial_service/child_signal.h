// SIGCHLD ignored for one test, the way some programs start their children
// (the kernel then reaps those children itself); the disposition the test
// process had comes back afterwards.
#pragma once

#include <signal.h>

namespace tav::test {

class ChildSignalIgnored {
  public:
    ChildSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGCHLD, &ignore, &saved_);
    }
    ~ChildSignalIgnored() { ::sigaction(SIGCHLD, &saved_, nullptr); }
    ChildSignalIgnored(const ChildSignalIgnored&) = delete;
    ChildSignalIgnored& operator=(const ChildSignalIgnored&) = delete;

    // Whether SIGCHLD has its default disposition now.
    static bool isDefault() {
        struct sigaction current {};
        ::sigaction(SIGCHLD, nullptr, &current);
        return current.sa_handler == SIG_DFL;
    }

  private:
    struct sigaction saved_ {};
};

}  // namespace tav::test
