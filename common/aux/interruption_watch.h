// An Asio loop's wait for an Interruption. The loop waits on a copy of the
// interruption's descriptor (its event object on Windows) and closes that
// copy when it stops; the interruption keeps its own for every other wait.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "aux/interruption.h"

namespace tav {

class InterruptionWatch {
  public:
    explicit InterruptionWatch(boost::asio::any_io_executor executor);
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

    // Calls raised on the loop once the interruption is raised, unless the
    // watch has stopped first. False, and no call, when the system gives no
    // copy to wait on.
    bool watch(const Interruption& interruption, std::function<void()> raised);
    void stop();

  private:
    struct Copy;
    std::unique_ptr<Copy> copy_;
};

}  // namespace tav
