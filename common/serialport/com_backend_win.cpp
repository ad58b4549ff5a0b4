#include "serialport/com_backend_win.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "aux/interruption.h"
#include "aux/wide_text.h"
#include "serialport/com_line_setup_win.h"
#include "serialport/com_port_name.h"
#include "serialport/local_backend_factory.h"

namespace tav {
namespace {

// A write that makes no progress for this long means the device has stopped
// taking data; the caller hears of it instead of blocking for ever.
constexpr DWORD kWriteStallMs = 5000;
// The longest a read waits without looking at the interruption: short enough
// that Ctrl-C ends a read at once to a user, long enough to cost nothing.
constexpr unsigned kReadSliceMs = 50;
// The most one read takes from the driver; the rest waits in its queue.
constexpr DWORD kReadBlock = 4096;

// In the user's language, hence through UTF-16: the ANSI form would lose
// whatever the local code page cannot hold.
std::string windowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text),
        0, nullptr);
    std::string message = length > 0 && text ? utf8FromWide({text, length}) : std::string();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "Windows error " + std::to_string(code);
    return message;
}

// What reads, writes and the queue's status answer once the port's device
// has gone: a USB adapter unplugged, or (under drivers that allow it) taken
// by another program.
bool meansDeviceGone(DWORD code) {
    switch (code) {
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_FILE_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

// A failed call on the open port: the device's absence in those words, any
// other cause in Windows' own.
[[noreturn]] void throwLastError(const std::string& what) {
    const DWORD code = ::GetLastError();
    if (meansDeviceGone(code))
        throw PortGoneError("the device was unplugged or another program took it");
    throw std::runtime_error(what + ": " + windowsErrorText(code));
}

[[noreturn]] void throwBusy(const std::string& device) {
    throw std::runtime_error("device " + device + " is busy: another program is using it");
}

// The failures of CreateFile with the same cause and remedy as on Linux, in
// Windows' words.
[[noreturn]] void throwOpenFailure(const std::string& device, const std::string& canonicalName,
                                   DWORD code) {
    const std::string what = "could not open port " + device;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            throw std::runtime_error(comPortNumber(canonicalName)
                                         ? "no COM port named " + canonicalName
                                         : "no device named " + canonicalName);
        // A COM port held by another program answers "access denied"; a
        // file system's share mode check answers with a sharing violation.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            throwBusy(device);
        default:
            throw std::runtime_error(what + ": " + windowsErrorText(code));
    }
}

bool interruptionRaised(const LineSettings& settings) {
    return settings.interruption && settings.interruption->raised();
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The name of the mutex that marks a port as held by a run of this tool or
// the service: one per port however its name was written (Windows' device
// names ignore case), in the global namespace so that a service in another
// session sees it too.
std::string claimName(const std::string& canonicalName) {
    std::string port = canonicalName;
    for (char& c : port)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A kernel object's name holds no backslash after its namespace.
    std::replace(port.begin(), port.end(), '\\', '_');
    return "Global\\tav-serial-port-" + port;
}

[[noreturn]] void throwNotAPortName(const std::string& device) {
    throw std::runtime_error("not a serial port name: \"" + device +
                             "\" (Windows names its serial ports COM1, COM2, ...; tav_ports "
                             "lists those of this machine)");
}

}  // namespace

struct ComPortBackend::Device {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Held while the port is open (see claim()).
    HANDLE claimHandle = nullptr;
    std::optional<DCB> savedState;
    std::optional<COMMTIMEOUTS> savedTimeouts;
    // The read wait set last, so that a read changes the driver's timeouts
    // only when its wait differs.
    std::optional<unsigned> readWaitMs;

    void setReadWait(unsigned wait_ms) {
        if (readWaitMs == wait_ms)
            return;
        // A wait: ReadFile returns once all the bytes asked for are in, or
        // with what came after wait_ms. No wait (MAXDWORD interval alone):
        // ReadFile returns at once with what the driver holds.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = wait_ms > 0 ? 0 : MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = wait_ms;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = kWriteStallMs;
        if (!::SetCommTimeouts(handle, &timeouts))
            throwLastError("could not set the timeouts of the port");
        readWaitMs = wait_ms;
    }

    // What close puts back. A driver may be unable to express the line's
    // current setup as a DCB (Wine refuses a speed outside its table, which
    // a Linux program may have left on the device); such a line is set up
    // from scratch (comLineSetup) and left as the tool set it.
    void saveSetup() {
        DCB state{};
        state.DCBlength = sizeof state;
        if (::GetCommState(handle, &state))
            savedState = state;
        COMMTIMEOUTS timeouts{};
        if (::GetCommTimeouts(handle, &timeouts))
            savedTimeouts = timeouts;
    }

    // Share mode 0 keeps other programs out of a port on Windows, but Wine
    // lets a second open of the same device through; this mutex keeps two
    // runs of the tool (or the tool and the service) apart wherever they run,
    // as the advisory lock does on Linux. It exists only while a holder has
    // it open, so a holder that died leaves nothing behind.
    void claim(const std::string& device, const std::string& canonicalName) {
        const HANDLE mutex =
            ::CreateMutexW(nullptr, FALSE, wideFromUtf8(claimName(canonicalName)).c_str());
        if (mutex == nullptr) {
            const DWORD code = ::GetLastError();
            // The mark of a holder that runs as another user (a service).
            if (code == ERROR_ACCESS_DENIED)
                throwBusy(device);
            throw std::runtime_error("could not claim port " + device + ": " +
                                     windowsErrorText(code));
        }
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(mutex);
            throwBusy(device);
        }
        claimHandle = mutex;
    }

    // Puts the port back as open found it and lets it go. A device that has
    // vanished refuses the calls; closing still completes.
    void release() noexcept {
        if (handle != INVALID_HANDLE_VALUE) {
            if (savedTimeouts)
                ::SetCommTimeouts(handle, &*savedTimeouts);
            if (savedState)
                ::SetCommState(handle, &*savedState);
            ::CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (claimHandle)
            ::CloseHandle(claimHandle);
        claimHandle = nullptr;
        savedState.reset();
        savedTimeouts.reset();
        readWaitMs.reset();
    }
};

ComPortBackend::ComPortBackend() : device_(std::make_unique<Device>()) {}

ComPortBackend::~ComPortBackend() {
    device_->release();
}

bool ComPortBackend::connected() const {
    return device_->handle != INVALID_HANDLE_VALUE;
}

bool ComPortBackend::open(const LineSettings& settings, bool /*force*/) {
    close();
    settings_ = settings;
    // Brought to its one form first: a lock taken on the name as written
    // would let "COM5 " or "//./COM5" past a run that holds COM5.
    const std::optional<std::string> name = canonicalPortName(settings.device);
    if (!name)
        throwNotAPortName(settings.device);
    device_->claim(settings.device, *name);
    const std::wstring path = wideFromUtf8(comDevicePath(*name));
    // Share mode 0: exclusive use for as long as the port is open.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        close();
        throwOpenFailure(settings.device, *name, code);
    }
    device_->handle = handle;
    try {
        device_->saveSetup();
        configure();
        device_->setReadWait(0);
    } catch (...) {
        close();
        throw;
    }
    // Bytes that reached the driver before we opened are not ours to read.
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    return true;
}

void ComPortBackend::configure() {
    DCB state = comLineSetup(device_->savedState, settings_);
    if (!::SetCommState(device_->handle, &state))
        throwLastError("could not configure port " + settings_.device + " at " +
                       std::to_string(settings_.baudrate) + " baud");
}

void ComPortBackend::apply(const LineSettings& settings) {
    settings_ = settings;
    if (connected())
        configure();
}

bool ComPortBackend::write(ByteView bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(device_->handle, bytes.data() + done, chunk, &written, nullptr))
            throwLastError("write failed");
        if (written == 0)
            throw std::runtime_error("write timed out: the device takes no data");
        done += written;
    }
    return true;
}

bool ComPortBackend::fill(size_t wanted, unsigned wait_ms) {
    if (bufferStart_ == buffer_.size()) {
        buffer_.clear();
        bufferStart_ = 0;
    }
    // What the driver already holds comes at once; otherwise wait for the
    // bytes still wanted, which ReadFile returns as soon as they are all in.
    const size_t queued = queuedInDriver();
    const DWORD ask =
        static_cast<DWORD>(std::min<size_t>(queued > 0 ? queued : wanted, kReadBlock));
    device_->setReadWait(queued > 0 ? 0 : wait_ms);
    uint8_t block[kReadBlock];
    DWORD got = 0;
    if (!::ReadFile(device_->handle, block, ask, &got, nullptr))
        throwLastError("read failed");
    buffer_.insert(buffer_.end(), block, block + got);
    return got > 0;
}

size_t ComPortBackend::queuedInDriver() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(device_->handle, &errors, &status))
        throwLastError("could not look at the port's input queue");
    return status.cbInQue;
}

Bytes ComPortBackend::takeBuffered(size_t n) {
    const size_t take = std::min(n, buffer_.size() - bufferStart_);
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
    Bytes out(first, first + static_cast<std::ptrdiff_t>(take));
    bufferStart_ += take;
    return out;
}

Bytes ComPortBackend::read(size_t n) {
    if (interruptionRaised(settings_))
        throw InterruptedError();
    Bytes result = takeBuffered(n);
    const double deadline = monotonicSeconds() + settings_.readTimeout;
    while (result.size() < n) {
        const double left_ms = (deadline - monotonicSeconds()) * 1000;
        const unsigned wait_ms =
            left_ms > 0 ? std::min(kReadSliceMs, static_cast<unsigned>(left_ms) + 1) : 0;
        if (fill(n - result.size(), wait_ms)) {
            const Bytes more = takeBuffered(n - result.size());
            result.insert(result.end(), more.begin(), more.end());
        } else if (wait_ms == 0) {
            break;
        }
        if (interruptionRaised(settings_))
            throw InterruptedError();
    }
    return result;
}

size_t ComPortBackend::inWaiting() {
    return queuedInDriver() + (buffer_.size() - bufferStart_);
}

bool ComPortBackend::close() {
    device_->release();
    buffer_.clear();
    bufferStart_ = 0;
    return true;
}

std::unique_ptr<PortBackend> makeLocalBackend() {
    return std::make_unique<ComPortBackend>();
}

}  // namespace tav
