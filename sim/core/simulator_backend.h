// A PortBackend that puts the simulated adapter at the far end of a Port, in
// the test's own process: Port(std::make_unique<SimulatorBackend>(adapter,
// clock), "sim"). Waits run on the given clock; a read that finds too few
// bytes moves the clock on by the read timeout (or to the moment the adapter
// has output on its own, if that comes first), so restart times and answer
// timeouts cost nothing on a virtual clock. No line-rate pacing here.
// Each open begins a new session of the adapter; after a link cut, reads and
// writes throw as they do on a device that has gone, until the port is
// opened again.
#pragma once

#include <cstddef>

#include "aux/clock.h"
#include "core/adapter_simulator.h"
#include "serialport/backend.h"

namespace tav::sim {

class SimulatorBackend final : public PortBackend {
  public:
    // adapter and clock must outlive the backend.
    SimulatorBackend(AdapterSimulator& adapter, Clock& clock);

    bool open(const LineSettings& settings, bool force) override;
    bool connected() const override { return opened_; }
    bool write(ByteView bytes) override;
    Bytes read(size_t n) override;
    size_t inWaiting() override;
    bool close() override;
    void apply(const LineSettings& settings) override { settings_ = settings; }

    // Open/close cycles seen, for tests of the flows that reopen the port.
    size_t opens() const { return opens_; }

  private:
    void failIfCut() const;
    void collect();
    Bytes take(size_t n);

    AdapterSimulator& adapter_;
    Clock& clock_;
    LineSettings settings_;
    Bytes pending_;  // answered, not yet read
    bool opened_ = false;
    size_t opens_ = 0;
};

}  // namespace tav::sim
