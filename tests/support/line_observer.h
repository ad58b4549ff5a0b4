// A descriptor of its own on a pseudo-terminal's slave, beside the one the
// code under test opens: for looking at the line's settings and for keeping
// the line open between the test's opens.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tav::test {

class LineObserver {
  public:
    explicit LineObserver(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~LineObserver() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineObserver(const LineObserver&) = delete;
    LineObserver& operator=(const LineObserver&) = delete;

    int fd() const { return fd_; }
    termios settings() const {
        termios tio{};
        EXPECT_EQ(::tcgetattr(fd_, &tio), 0) << std::strerror(errno);
        return tio;
    }

  private:
    int fd_;
};

}  // namespace tav::test
