#include <nlohmann/json.hpp>

#include "aux/clock.h"
#include "log/logging.h"
#include "remote/page_socket.h"
#include "remote/remote_messages.h"
#include "serialport/local_port_list.h"

namespace tav {
namespace {

// The whole host information exchange, from connecting to the answer.
constexpr double kHostInfoSeconds = 3.0;

// The page's own ports are those the user granted it; a serial service's
// are asked for through the browser's WebSocket.
class PagePortSource final : public PortSource {
  public:
    PortList localPorts() override { return enumerateLocalPorts(); }

    std::optional<nlohmann::ordered_json> hostPorts(const std::string& host) override {
        const double deadline = systemClock().now() + kHostInfoSeconds;
        PageSocket socket(host);
        if (!socket.awaitOpen(kHostInfoSeconds) || !socket.send(infoRequestText()))
            return std::nullopt;
        std::optional<std::string> answer;
        while (!(answer = socket.take()) && socket.isOpen()) {
            const double left = deadline - systemClock().now();
            if (left <= 0 || socket.wait(left) != PageSocket::Wait::Event)
                break;
        }
        if (!answer)
            return std::nullopt;
        auto info = parseHostInfoAnswer(*answer);
        if (info)
            log::info("Port metadata for host:" + host + " MD:" + *answer);
        return info;
    }
};

}  // namespace

PortSource& systemPortSource() {
    static PagePortSource source;
    return source;
}

}  // namespace tav
