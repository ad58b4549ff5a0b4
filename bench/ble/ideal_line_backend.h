// The simulated adapter at the far end of an ideal UART, in the benchmark's
// own process: no driver and no wake-ups, only the line's bit times. Written
// bytes arrive at the line rate, answers leave at the line rate, and a read
// busy-waits on the steady clock until its bytes have wholly arrived. What is
// then lost against the wire bound is the time taken between an answer and
// the next command: the tool's, plus the simulator's own decoding, which
// runs in line here and is charged to the tool.
#pragma once

#include <cstddef>

#include "core/adapter_simulator.h"
#include "program/line_pacer.h"
#include "serialport/backend.h"

namespace tav::bench {

class IdealLineBackend final : public PortBackend {
  public:
    // adapter must outlive the backend.
    explicit IdealLineBackend(sim::AdapterSimulator& adapter) : adapter_(adapter) {}

    bool open(const LineSettings& settings, bool force) override;
    bool connected() const override { return opened_; }
    bool write(ByteView bytes) override;
    Bytes read(size_t n) override;
    size_t inWaiting() override;
    bool close() override;
    void apply(const LineSettings& settings) override { settings_ = settings; }

  private:
    void collect();

    sim::AdapterSimulator& adapter_;
    sim::LinePacer line_;
    LineSettings settings_;
    Bytes arrived_;  // wholly received, not yet read
    bool opened_ = false;
};

}  // namespace tav::bench
