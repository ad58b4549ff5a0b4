// The pty driver's loop: moves bytes between the pseudo-terminal and the
// simulated adapter on the machine's clock until told to stop.
#pragma once

#include "core/adapter_simulator.h"
#include "program/adapter_line.h"

namespace tav::sim {

struct ServeOptions {
    bool pace = false;             // hold input and output to the line rate
    bool stdinLifetime = false;    // stop when standard input ends
    bool strictLineSpeed = false;  // tell the adapter the speed the tool has set
};

enum class StopReason { Signal, InputEnded, LineFailed };

// Serves until the signal descriptor (a signalfd) becomes readable, standard
// input ends (with stdinLifetime), or the master fails. When the adapter cuts
// the link, the line is hung up and a new session begins on its successor.
StopReason serve(AdapterLine& line, AdapterSimulator& adapter, const ServeOptions& options,
                 int signalFd);

}  // namespace tav::sim
