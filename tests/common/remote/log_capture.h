// Captures the process log at a chosen level for one test, restoring the
// default (standard error, ERROR) afterwards.
#pragma once

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "log/logging.h"

namespace tav::test {

// A string buffer that worker threads may write while the test reads it.
class LockedStringBuf final : public std::stringbuf {
  public:
    std::string snapshot() {
        std::lock_guard hold(mutex_);
        return str();
    }

  protected:
    int_type overflow(int_type c) override {
        std::lock_guard hold(mutex_);
        return std::stringbuf::overflow(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard hold(mutex_);
        return std::stringbuf::xsputn(s, n);
    }

  private:
    std::recursive_mutex mutex_;  // xsputn reaches overflow
};

class LogCapture {
  public:
    explicit LogCapture(int level = log::INFO) {
        log::Settings settings;
        settings.level = level;
        settings.format = "%(levelname)s %(message)s";
        log::configure(settings);
        log::setStreamForTesting(&stream_);
    }
    ~LogCapture() {
        log::setStreamForTesting(nullptr);
        log::configure(log::Settings{});
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() { return buffer_.snapshot(); }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
    size_t count(const std::string& needle) {
        const std::string all = text();
        size_t found = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++found;
        return found;
    }
    // Polls (at most limit) until the needle shows up.
    bool waitFor(const std::string& needle,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!contains(needle)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

  private:
    LockedStringBuf buffer_;
    std::ostream stream_{&buffer_};
};

}  // namespace tav::test
