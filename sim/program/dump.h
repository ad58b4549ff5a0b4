// What the simulated adapter went through, as JSON for the dump file:
//   commands:   [{opcode, name, parameters: hex}] in the order received
//   flash:      [{address, data: hex}] contiguous runs, ascending
//   board:      the board record as the adapter now reports it
//   uart_speed: the speed it runs at; pending_uart_speed: one set, not yet taken
//   mode, radio_test, restarts, unheard_bytes
// Hex text is upper case without separators ("0F1D").
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/adapter_simulator.h"

namespace tav::sim {

std::string hexText(ByteView bytes);
nlohmann::json dumpJson(const AdapterSimulator& adapter);

}  // namespace tav::sim
