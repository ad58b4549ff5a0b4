// "device@host" in the web version. The page reaches a serial service only
// through the browser's WebSocket, which cannot carry the service's token
// header; until the service admits the page, such a port refuses to open
// with a reason the page shows.
#include <stdexcept>

#include "serialport/port.h"
#include "serialport/remote_backend.h"

namespace tav {
namespace {

class UnreachableServiceBackend final : public PortBackend {
  public:
    explicit UnreachableServiceBackend(std::string host) : host_(std::move(host)) {}

    bool open(const LineSettings&, bool) override {
        throw std::runtime_error("the page cannot reach the serial service at " + host_ +
                                 " yet; run tav_ble on a computer to use it");
    }
    bool connected() const override { return false; }
    bool write(ByteView) override { return false; }
    Bytes read(size_t) override { return {}; }
    size_t inWaiting() override { return 0; }
    bool close() override { return false; }
    void apply(const LineSettings&) override {}

  private:
    std::string host_;
};

}  // namespace

std::unique_ptr<PortBackend> makeRemoteBackend(const std::string& host, const Port&,
                                               const RemoteOptions&) {
    return std::make_unique<UnreachableServiceBackend>(host);
}

std::unique_ptr<Port> makeRemotePort(const std::string& device, const std::string& host,
                                     const RemoteOptions&, int baudrate, bool bRaiseEx) {
    return std::make_unique<Port>(std::make_unique<UnreachableServiceBackend>(host), device,
                                  baudrate, bRaiseEx);
}

}  // namespace tav
