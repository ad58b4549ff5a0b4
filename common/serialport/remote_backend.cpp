#include "serialport/remote_backend.h"

#include <stdexcept>

namespace tav {
namespace {

// Until the WebSocket client lands, a remote name opens nothing.
class UnavailableRemoteBackend final : public PortBackend {
public:
    bool open(const LineSettings&, bool) override {
        throw std::runtime_error("remote serial ports are not supported by this build");
    }
    bool connected() const override { return false; }
    bool write(ByteView) override { return false; }
    Bytes read(size_t) override { return {}; }
    size_t inWaiting() override { return 0; }
    bool close() override { return false; }
    void apply(const LineSettings&) override {}
};

}  // namespace

std::unique_ptr<PortBackend> makeRemoteBackend(const std::string&, const Port&) {
    return std::make_unique<UnavailableRemoteBackend>();
}

}  // namespace tav
