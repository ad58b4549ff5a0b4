// What the simulated adapter went through, as JSON for the dump file:
//   commands:   [{opcode, name, parameters: hex, session}] in the order
//               received, the last ones only (the adapter's command history)
//   commands_total: commands heard; commands_left_out: the earliest of them,
//               not in commands
//   command_counts: [{opcode, name, count}] every command heard, by opcode,
//               ascending
//   flash:      [{address, data: hex}] contiguous runs, ascending
//   board:      the board record as the adapter now reports it
//   uart_speed: the speed it runs at; pending_uart_speed: one set, not yet taken
//   mode, radio_test, restarts, unheard_bytes
//   sessions:   connections of the line so far (a session ends at a link cut)
//   link_cuts:  [{session, after_commands}], the last kKeptLinkCuts;
//               link_cuts_left_out: the earlier ones
//   line_damage: {answers, commands}, each {noise, dropped, flipped, duplicated}
// Hex text is upper case without separators ("0F1D"). The dump grows with
// the flash written, not with the time the adapter ran.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/adapter_simulator.h"

namespace tav::sim {

nlohmann::json dumpJson(const AdapterSimulator& adapter);

}  // namespace tav::sim
