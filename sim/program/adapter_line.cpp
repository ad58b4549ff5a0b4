#include "program/adapter_line.h"

namespace tav::sim {

AdapterLine::AdapterLine(int baud, std::optional<std::string> linkPath, std::ostream& out)
    : linkPath_(std::move(linkPath)), out_(out), pty_(open(baud)) {
    if (linkPath_) {
        link_ = std::make_unique<DeviceLink>(pty_->slavePath(), *linkPath_);
    }
    out_ << pty_->slavePath() << std::endl;
}

std::unique_ptr<PseudoTerminal> AdapterLine::open(int baud) {
    return std::make_unique<PseudoTerminal>(baud);
}

void AdapterLine::hangUp(int baud) {
    std::unique_ptr<PseudoTerminal> next = open(baud);
    std::unique_ptr<DeviceLink> nextLink;
    if (linkPath_) {
        // Replaces the old link; the old DeviceLink then leaves it alone.
        nextLink = std::make_unique<DeviceLink>(next->slavePath(), *linkPath_);
    }
    link_ = std::move(nextLink);
    // Closing the old master hangs up every descriptor of its device.
    pty_ = std::move(next);
    out_ << pty_->slavePath() << std::endl;
}

}  // namespace tav::sim
