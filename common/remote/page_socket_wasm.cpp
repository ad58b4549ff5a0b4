/*
 * Drives a browser WebSocket through the page's JavaScript bridge, which knows each connection by
 * an integer id. The constructor obtains the id, and state, messages and close details are then
 * asked of the bridge afresh on each call. The only state kept here besides the id and the host is
 * whether this side closed the connection, which takes precedence when a failure is explained.
 */
#include "remote/page_socket.h"

#include <emscripten.h>

#include <cstdlib>

#include "aux/clock.h"
#include "log/peer_text.h"

// clang-format off
EM_JS(int, tav_web_ws_open, (const char* host), {
    return Module.tavWeb.wsOpen(UTF8ToString(host));
});
EM_JS(int, tav_web_ws_state, (int id), {
    return Module.tavWeb.wsState(id);
});
// An empty message comes as " ": textResult() gives no text for "", which
// reads as no message. The service sends JSON objects only.
EM_JS(char*, tav_web_ws_take, (int id), {
    const text = Module.tavWeb.wsTake(id);
    return text === null ? 0 : Module.tavWeb.textResult(text === "" ? " " : text);
});
EM_JS(char*, tav_web_ws_closed_how, (int id), {
    return Module.tavWeb.textResult(Module.tavWeb.wsClosedHow(id));
});
// Suspends the calling C++ code until the promise settles, so the browser can run its events
// meanwhile.
EM_ASYNC_JS(int, tav_web_ws_wait, (int id, double seconds), {
    return await Module.tavWeb.wsWait(id, seconds);
});
EM_JS(int, tav_web_ws_send, (int id, const char* text), {
    return Module.tavWeb.wsSend(id, UTF8ToString(text)) ? 1 : 0;
});
EM_JS(void, tav_web_ws_close, (int id), {
    Module.tavWeb.wsClose(id);
});
EM_JS(char*, tav_web_page_origin, (), {
    return Module.tavWeb.textResult(globalThis.location ? location.origin : "");
});
// clang-format on

namespace tav {
namespace {

// wsState() and wsWait() results, as the bridge names them.
constexpr int kOpen = 1;
constexpr int kClosed = 2;
constexpr int kWaitTimedOut = 0;
// The value 2 means cancelled from wsWait() but closed from wsState(), so the two results must not
// be compared with each other's constants.
constexpr int kWaitCancelled = 2;

// The close codes of a service that refuses the page: 4000 + the HTTP
// status it would have answered.
constexpr int kNoTokenOrWrong = 4401;
constexpr int kOriginRefused = 4403;
constexpr int kFull = 4503;
// The browser's code for a connection that ended without a close frame, or
// never came about: it tells the page nothing more.
constexpr int kAbnormal = 1006;

// Takes ownership of a text allocated by the bridge: copies it and frees it, so the pointer is
// dead afterwards. Null gives an empty string.
std::string takeText(char* text) {
    if (!text)
        return {};
    std::string copy(text);
    free(text);
    return copy;
}

}  // namespace

// The id's initializer reads host_, not the moved-from parameter. This relies on host_ being
// declared before id_ in the class.
PageSocket::PageSocket(std::string host)
    : host_(std::move(host)), id_(tav_web_ws_open(host_.c_str())) {}

// Runs after close() too, so the bridge can be told twice to close the same id.
PageSocket::~PageSocket() {
    tav_web_ws_close(id_);
}

PageSocket::Wait PageSocket::wait(double seconds) {
    const int waited = tav_web_ws_wait(id_, seconds > 0 ? seconds : 0);
    if (waited == kWaitCancelled)
        return Wait::Cancelled;
    // Any result other than the time limit or Cancel counts as an event; the caller finds out
    // which by asking for the state or a message.
    return waited == kWaitTimedOut ? Wait::TimedOut : Wait::Event;
}

bool PageSocket::awaitOpen(double seconds) {
    // The deadline is fixed once, so events that leave the connection still connecting do not
    // extend the wait.
    const double deadline = systemClock().now() + seconds;
    while (!isOpen() && !isClosed()) {
        const double left = deadline - systemClock().now();
        // A timed-out wait needs no case of its own: the loop checks the state again and then
        // finds no time left.
        if (left <= 0 || wait(left) == Wait::Cancelled)
            break;
    }
    return isOpen();
}

bool PageSocket::isOpen() const {
    return tav_web_ws_state(id_) == kOpen;
}

bool PageSocket::isClosed() const {
    return tav_web_ws_state(id_) == kClosed;
}

std::optional<std::string> PageSocket::take() {
    char* text = tav_web_ws_take(id_);
    // Null must be told apart here, because takeText() would turn it into an empty message.
    if (!text)
        return std::nullopt;
    std::string message = takeText(text);
    // Undoes the blank that stands for an empty message.
    return message == " " ? std::string() : message;
}

bool PageSocket::send(const std::string& text) {
    return tav_web_ws_send(id_, text.c_str()) != 0;
}

void PageSocket::close() {
    tav_web_ws_close(id_);
    closedHere_ = true;
}

// Splits the bridge's "CODE OPEN REASON" at the first two blanks only, so the reason may contain
// blanks. "4401 1 no token" gives code 4401, wasOpen true and the reason "no token".
PageSocket::Closed PageSocket::closedHow() const {
    const std::string how = takeText(tav_web_ws_closed_how(id_));
    Closed closed;
    const auto first = how.find(' ');
    // Without a first blank the search starts at npos and finds nothing, which leaves the reason
    // empty.
    const auto second = how.find(' ', first == std::string::npos ? first : first + 1);
    closed.code = std::atoi(how.substr(0, first).c_str());
    closed.wasOpen = first != std::string::npos && how.compare(first + 1, 1, "1") == 0;
    if (second != std::string::npos)
        closed.reason = log::peerText(how.substr(second + 1));
    return closed;
}

bool PageSocket::refused() const {
    // A connection closed from this side is not a refusal, whatever code it ended with.
    if (!isClosed() || closedHere_)
        return false;
    const int code = closedHow().code;
    return code == kNoTokenOrWrong || code == kOriginRefused || code == kFull;
}

std::string PageSocket::failureText() const {
    const std::string service = "the service at " + host_;
    if (closedHere_)
        return "the connection to the serial service at " + host_ + " was closed";
    if (!isClosed())
        return "no answer from the serial service at " + host_ + " in time";
    const Closed closed = closedHow();
    // Built before the code is known to be a refusal; only the three refusal cases use it, where
    // 4403 reads as 403.
    const std::string answered =
        " (it answered " + std::to_string(closed.code - 4000) + " " + closed.reason + ")";
    switch (closed.code) {
        case kNoTokenOrWrong:
            // A missing and a wrong token share one code, so only the exact reason text tells them
            // apart.
            if (closed.reason == "no token")
                return service + " wants a token: enter it under Token" + answered;
            return service +
                   " refused the token: it must be the one in the service's --token-file" +
                   answered;
        case kOriginRefused:
            return service + " refused the connection" + answered +
                   ": a page needs its origin in the service's --allow-origin (" +
                   takeText(tav_web_page_origin()) + ")";
        case kFull:
            return service + " has as many clients as it takes" + answered +
                   ": try again when one has ended, or start it with a higher --max-clients";
        case kAbnormal:
            // The same code covers a lost connection and one that never opened; the open flag
            // picks the words.
            if (closed.wasOpen)
                return "the connection to the serial service at " + host_ +
                       " was lost (the service stopped, or the network failed)";
            return "cannot reach the serial service at " + host_ +
                   " (the browser does not say why): is it running there, on that port? Name it "
                   "HOST:PORT, ws://HOST:PORT or wss://HOST:PORT; a page served over https "
                   "reaches only wss:// services; a service refuses a page whose origin is not "
                   "in its --allow-origin";
        case -1:
            return "cannot connect to the serial service at " + host_ + ": " + closed.reason;
        default:
            return "the connection to the serial service at " + host_ + " closed (" +
                   std::to_string(closed.code) +
                   (closed.reason.empty() ? "" : " " + closed.reason) + ")";
    }
}

}  // namespace tav
