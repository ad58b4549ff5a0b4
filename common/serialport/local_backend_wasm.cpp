// The adapter's port in the web version: a Web Serial port the page's bridge
// (web/page/tav_web.js) holds. The bridge reads the port's stream without
// pause into a queue; this backend takes bytes from that queue at once when
// they are there and otherwise awaits the bridge until the rest of what it
// reads has come (an await costs an unwinding of the module's stack, so not
// one per piece of an answer), the read timeout passes, Cancel is pressed or
// the port is lost. Writes are awaited
// until the stream has taken them. Only one port is open at a time: the
// page runs one command on one adapter.
#include <emscripten.h>

#include <stdexcept>
#include <string>

#include "aux/clock.h"
#include "aux/interruption.h"
#include "serialport/local_backend_factory.h"

// clang-format off
EM_ASYNC_JS(char*, tav_web_serial_open, (const char* name, int baudrate, int evenParity), {
    return Module.tavWeb.textResult(
        await Module.tavWeb.serialOpen(UTF8ToString(name), baudrate, evenParity !== 0));
});
EM_ASYNC_JS(char*, tav_web_serial_write, (const uint8_t* bytes, size_t size), {
    // A copy: the module's memory may grow (and move) while the write waits.
    return Module.tavWeb.textResult(
        await Module.tavWeb.serialWrite(HEAPU8.slice(bytes, bytes + size)));
});
EM_JS(int, tav_web_serial_take, (uint8_t* into, size_t most), {
    const bytes = Module.tavWeb.serialTake(most);
    if (bytes === null) return -1;
    HEAPU8.set(bytes, into);
    return bytes.length;
});
EM_ASYNC_JS(int, tav_web_serial_wait, (double seconds, size_t need), {
    return await Module.tavWeb.serialWait(seconds, need);
});
EM_JS(int, tav_web_serial_waiting, (), {
    return Module.tavWeb.serialWaiting();
});
// Starts closing and returns: the bridge finishes it in the background and
// the next open waits for it. Nothing here awaits, so a port closes the same
// way from a destructor while an exception unwinds.
EM_JS(void, tav_web_serial_close, (), {
    Module.tavWeb.serialClose();
});
// clang-format on

namespace tav {
namespace {

// What tav_web_serial_wait() reports besides new bytes (1) and a lost
// port (-1, which the next take reports).
constexpr int kWaitTimedOut = 0;
constexpr int kWaitCancelled = 2;

// A failure text the bridge allocated, or none; freed here and thrown as E.
template <typename E = std::runtime_error>
void throwIfFailed(char* failure) {
    if (!failure)
        return;
    std::string text(failure);
    free(failure);
    throw E(text);
}

class WebSerialBackend final : public PortBackend {
  public:
    ~WebSerialBackend() override { close(); }

    bool open(const LineSettings& settings, bool /*force*/) override {
        close();
        throwIfFailed(
            tav_web_serial_open(settings.device.c_str(), settings.baudrate, settings.evenParity));
        settings_ = settings;
        open_ = true;
        return true;
    }

    bool connected() const override { return open_; }

    // The bridge fails a write only on a lost port.
    bool write(ByteView bytes) override {
        throwIfFailed<PortGoneError>(tav_web_serial_write(bytes.data(), bytes.size()));
        return true;
    }

    Bytes read(size_t n) override {
        throwIfInterrupted();
        Bytes result;
        take(result, n);
        const double deadline = systemClock().now() + settings_.readTimeout;
        while (result.size() < n) {
            const double left = deadline - systemClock().now();
            if (left <= 0)
                break;
            const int waited = tav_web_serial_wait(left, n - result.size());
            if (waited == kWaitCancelled)
                throwIfInterrupted();
            if (waited == kWaitTimedOut)
                break;
            take(result, n);  // also reports a lost port
        }
        return result;
    }

    size_t inWaiting() override {
        const int waiting = tav_web_serial_waiting();
        if (waiting < 0)
            throwLost();
        return static_cast<size_t>(waiting);
    }

    bool close() override {
        if (!open_)
            return true;
        open_ = false;
        tav_web_serial_close();
        return true;
    }

    // Web Serial sets speed and parity when a port opens: a change reopens it.
    void apply(const LineSettings& settings) override {
        const bool lineChanged =
            settings.baudrate != settings_.baudrate || settings.evenParity != settings_.evenParity;
        if (open_ && lineChanged) {
            open(settings, false);
            return;
        }
        settings_ = settings;
    }

  private:
    void throwIfInterrupted() const {
        if (settings_.interruption && settings_.interruption->raised())
            throw InterruptedError();
    }

    [[noreturn]] void throwLost() const {
        throw PortGoneError("the device was unplugged or the browser closed its port");
    }

    void take(Bytes& into, size_t n) {
        const size_t had = into.size();
        into.resize(n);
        const int got = tav_web_serial_take(into.data() + had, n - had);
        if (got < 0) {
            into.resize(had);
            throwLost();
        }
        into.resize(had + static_cast<size_t>(got));
    }

    LineSettings settings_;
    bool open_ = false;
};

}  // namespace

std::unique_ptr<PortBackend> makeLocalBackend() {
    return std::make_unique<WebSerialBackend>();
}

}  // namespace tav
