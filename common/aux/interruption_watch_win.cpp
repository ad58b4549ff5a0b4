// Asio first: it includes <winsock2.h> before <windows.h> may.
#include <boost/asio/windows/object_handle.hpp>

#include "aux/interruption_watch.h"

#include <windows.h>

namespace tav {

struct InterruptionWatch::Copy {
    boost::asio::windows::object_handle event;
};

InterruptionWatch::InterruptionWatch(boost::asio::any_io_executor executor)
    : copy_(std::make_unique<Copy>(Copy{boost::asio::windows::object_handle(executor)})) {}

InterruptionWatch::~InterruptionWatch() = default;

// Duplicates the event handle into this same process, then waits on the duplicate through the
// loop.
bool InterruptionWatch::watch(const Interruption& interruption, std::function<void()> raised) {
    HANDLE copy = nullptr;
    // With DUPLICATE_SAME_ACCESS the access argument, 0 here, is ignored; FALSE keeps child
    // processes from inheriting the copy.
    if (!::DuplicateHandle(::GetCurrentProcess(), interruption.event(), ::GetCurrentProcess(),
                           &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    copy_->event.assign(copy);
    // The event is manual-reset, so this wait does not use up the signal for others.
    copy_->event.async_wait([raised = std::move(raised)](boost::system::error_code ec) {
        if (!ec)
            raised();
    });
    return true;
}

void InterruptionWatch::stop() {
    boost::system::error_code ignored;
    // Cancels a pending wait, whose handler then gets an error and makes no call.
    copy_->event.close(ignored);
}

}  // namespace tav
