// The notify protocol's socket: a unix datagram socket, sending to a path or
// to an abstract name.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "log/peer_text.h"
#include "service_notify.h"

namespace tav::service {

namespace {

constexpr size_t kPathRoom = sizeof(sockaddr_un::sun_path);

}  // namespace

NotifyAddressResult parseNotifySocket(std::string_view value) {
    const std::string shown = "NOTIFY_SOCKET=" + log::peerText(value);
    if (value.empty())
        return {std::nullopt, "NOTIFY_SOCKET is empty"};
    const bool abstract = value.front() == '@';
    if (!abstract && value.front() != '/')
        return {std::nullopt, shown + " is neither an absolute path nor an abstract name (@NAME)"};
    if (abstract && value.size() == 1)
        return {std::nullopt, shown + " names no abstract socket"};
    // A path needs room for its terminating NUL; an abstract name's '@'
    // becomes the NUL that starts the address.
    if (value.size() > kPathRoom - (abstract ? 0 : 1)) {
        return {std::nullopt, shown + " is too long for a unix socket address (" +
                                  std::to_string(kPathRoom - 1) +
                                  " bytes at most, '@' not counted)"};
    }
    return {NotifyAddress{std::string(abstract ? value.substr(1) : value), abstract}, ""};
}

NotifySocket::NotifySocket(NotifyAddress address) : address_(std::move(address)) {}

NotifySocket::~NotifySocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string NotifySocket::send(std::string_view message) {
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    // Either form has kPathRoom - 1 bytes: a path for its NUL, an abstract
    // name after the NUL that starts it. parseNotifySocket checks that; an
    // address made otherwise is refused here.
    if (address_.name.empty() || address_.name.size() > kPathRoom - 1)
        return "no usable socket address";
    char* name = target.sun_path + (address_.abstract ? 1 : 0);
    std::memcpy(name, address_.name.data(), address_.name.size());
    // An abstract name is exactly its bytes after the leading NUL; a path
    // ends at its NUL, which the length counts.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.name.size() + 1);
    if (fd_ < 0) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0)
            return std::string("socket: ") + std::strerror(errno);
    }
    const ssize_t sent = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&target), length);
    if (sent < 0)
        return std::strerror(errno);
    if (static_cast<size_t>(sent) != message.size())
        return "the message was cut short";
    return "";
}

}  // namespace tav::service
