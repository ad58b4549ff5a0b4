#include "device_link.h"

#include <algorithm>

namespace tav::service {
namespace {

// How long the relay waits for a first byte before it looks at its stop
// flag again; it bounds how long closing a device takes.
constexpr double kRelayWait = 0.05;
// Input is forwarded in messages of at most this many bytes.
constexpr size_t kMaxChunk = 4096;

}  // namespace

DeviceLink::DeviceLink(const std::string& device, int baudrate, bool evenParity,
                       InputHandler onInput, FailureHandler onFailure)
    : device_(device), onInput_(std::move(onInput)), onFailure_(std::move(onFailure)) {
    line_.open(LineSettings{device, baudrate, evenParity, kRelayWait}, false);
    relay_ = std::thread([this] { relay(); });
}

DeviceLink::~DeviceLink() {
    stop_ = true;
    relay_.join();
    line_.close();
}

void DeviceLink::write(ByteView bytes) {
    line_.write(bytes);
}

// Reads and writes of the line run on different threads; both only use the
// descriptor, which stays open until the relay has been joined.
void DeviceLink::relay() {
    try {
        while (!stop_) {
            Bytes chunk = line_.read(1);
            if (chunk.empty()) {
                continue;
            }
            const size_t more = std::min(line_.inWaiting(), kMaxChunk - 1);
            if (more > 0) {
                const Bytes rest = line_.read(more);
                chunk.insert(chunk.end(), rest.begin(), rest.end());
            }
            onInput_(std::move(chunk));
        }
    } catch (const std::exception& e) {
        onFailure_(e.what());
    }
}

}  // namespace tav::service
