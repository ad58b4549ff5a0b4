// A WebSocket connection to a serial service from the page, through the
// browser (the bridge in web/page/tav_web.js holds it). Every wait hands the
// page's thread back to the browser and ends on a message, on the
// connection opening or closing, at its time limit or on Cancel.
#pragma once

#include <optional>
#include <string>

namespace tav {

class PageSocket {
  public:
    // Starts connecting to the service named as the tool names it ("gw:8765"
    // or with ws:// or wss://); the page adds its token.
    explicit PageSocket(std::string host);
    ~PageSocket();
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    enum class Wait { Event, TimedOut, Cancelled };
    // Waits for the next message or change of state, at most seconds.
    Wait wait(double seconds);
    // Waits until the connection is open or has closed, at most seconds;
    // true when it is open.
    bool awaitOpen(double seconds);

    bool isOpen() const;
    bool isClosed() const;
    // A message that has come, or none.
    std::optional<std::string> take();
    // False when the connection is not open.
    bool send(const std::string& text);
    // Closes it here (a broken protocol); it reads as closed from now on.
    void close();

    // The service refused the page after the upgrade (its close code says
    // why).
    bool refused() const;
    // Why the connection did not come about or ended, in words that name the
    // service and what to do.
    std::string failureText() const;
    const std::string& host() const { return host_; }

  private:
    // How it closed: the close code (1006: the browser says no more, -1: it
    // would not even try), whether it had been open, the service's reason.
    struct Closed {
        int code = 0;
        bool wasOpen = false;
        std::string reason;
    };
    Closed closedHow() const;

    std::string host_;
    int id_;
    bool closedHere_ = false;
};

}  // namespace tav
