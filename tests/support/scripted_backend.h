// A PortBackend for tests: records what the code writes, hands back scripted
// input in chosen pieces, lets silence cost the read timeout on a virtual
// clock, and can fail the n-th operation.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "serialport/backend.h"
#include "virtual_clock.h"

namespace tav::test {

struct ScriptedLine {
    Bytes written;                   // everything the code wrote, in order
    std::deque<Bytes> input;         // pieces handed to reads; a read never spans two pieces
    std::optional<size_t> readSize;  // at most this many bytes per read
    int failAtOperation = -1;        // operation index (open, write, read, ...) that throws
    bool failAsGone = false;         // that failure is the device gone (PortGoneError)
    int operations = 0;
    bool openResult = true;
    bool opened = false;
    int closes = 0;
    LineSettings settings;
    VirtualClock* clock = nullptr;  // advanced by the read timeout on a short read
    double readDelay = 0;           // virtual seconds every read takes, data or not
    // Called with every write; may queue an answer (a simulated adapter).
    std::function<void(ByteView, ScriptedLine&)> onWrite;

    void queue(Bytes piece) { input.push_back(std::move(piece)); }
};

class ScriptedBackend final : public PortBackend {
  public:
    explicit ScriptedBackend(std::shared_ptr<ScriptedLine> line) : line_(std::move(line)) {}

    bool open(const LineSettings& settings, bool) override {
        step("open");
        line_->settings = settings;
        line_->opened = line_->openResult;
        return line_->openResult;
    }
    bool connected() const override { return line_->opened; }
    bool write(ByteView bytes) override {
        step("write");
        line_->written.insert(line_->written.end(), bytes.begin(), bytes.end());
        if (line_->onWrite)
            line_->onWrite(bytes, *line_);
        return true;
    }
    Bytes read(size_t n) override {
        step("read");
        if (line_->clock)
            line_->clock->advance(line_->readDelay);
        Bytes out;
        size_t limit = line_->readSize ? std::min(n, *line_->readSize) : n;
        if (!line_->input.empty()) {
            Bytes& piece = line_->input.front();
            const size_t take = std::min(limit, piece.size());
            out.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
            piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
            if (piece.empty())
                line_->input.pop_front();
        }
        if (out.size() < n && line_->clock)
            line_->clock->advance(line_->settings.readTimeout);
        return out;
    }
    size_t inWaiting() override {
        step("inWaiting");
        size_t total = 0;
        for (const auto& piece : line_->input)
            total += piece.size();
        return total;
    }
    bool close() override {
        line_->opened = false;
        line_->closes += 1;
        return true;
    }
    void apply(const LineSettings& settings) override { line_->settings = settings; }

  private:
    void step(const char* what) {
        if (line_->operations++ != line_->failAtOperation)
            return;
        const std::string text = std::string("scripted failure in ") + what;
        if (line_->failAsGone)
            throw PortGoneError(text);
        throw std::runtime_error(text);
    }
    std::shared_ptr<ScriptedLine> line_;
};

}  // namespace tav::test
