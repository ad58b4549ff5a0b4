/*
 * Waits for readability on a dup of the interruption's descriptor, so closing the watch leaves the
 * original open.
 */
#include "aux/interruption_watch.h"

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

namespace tav {

struct InterruptionWatch::Copy {
    boost::asio::posix::stream_descriptor descriptor;
};

InterruptionWatch::InterruptionWatch(boost::asio::any_io_executor executor)
    : copy_(std::make_unique<Copy>(Copy{boost::asio::posix::stream_descriptor(executor)})) {}

InterruptionWatch::~InterruptionWatch() = default;

bool InterruptionWatch::watch(const Interruption& interruption, std::function<void()> raised) {
    const int copy = ::dup(interruption.fd());
    if (copy < 0)
        return false;
    // Throws if a descriptor is still assigned, so a second watch() needs stop() first.
    copy_->descriptor.assign(copy);
    // Waiting for readability reads no bytes, so the interruption stays visible to its other
    // waiters.
    copy_->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                 [raised = std::move(raised)](boost::system::error_code ec) {
                                     if (!ec)
                                         raised();
                                 });
    return true;
}

void InterruptionWatch::stop() {
    boost::system::error_code ignored;
    // A wait still pending completes with operation_aborted, and the handler's check then skips
    // raised().
    copy_->descriptor.close(ignored);
}

}  // namespace tav
