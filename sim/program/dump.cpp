/*
 * Turns the state of an AdapterSimulator into one JSON object. dumpJson reads the simulator
 * through const accessors, builds each list as a separate JSON array and joins them with the plain
 * counters at the end. The helpers above it cover the nested parts: the board record, the radio
 * test request and the two sets of damage counts. Nothing is written to disk here; the caller gets
 * the value.
 */
#include "program/dump.h"

#include <utility>

#include "core/vendor_commands.h"

namespace tav::sim {
namespace {

nlohmann::json boardJson(const BoardRecord& board) {
    return {
        {"chip_uuid", board.chipUuid},
        {"sdk_version", board.sdkVersion},
        {"bootloader_version", board.bootloaderVersion},
        {"se_version", board.seVersion},
        {"time_stamp", board.timeStamp},
        {"lock_status", board.lockStatus},
        {"image_base_min", board.imageBaseMin},
        {"image_base_max", board.imageBaseMax},
        {"page_size", board.pageSize},
        {"family", board.familyCode},
        {"chip", board.chipCode},
        {"crc32_key_update", board.crc32KeyUpdate},
        {"flags", board.flags},
        {"answer_length", board.answerLength},
    };
}

// Without a request the result is JSON null, so the radio_test key is present in the dump either
// way.
nlohmann::json radioTestJson(const std::optional<RadioTestRequest>& request) {
    if (!request) {
        return nullptr;
    }
    return {{"mode", request->mode},
            {"region", request->region},
            {"channel", request->channel},
            {"power", request->power},
            {"duration_ms", request->durationMs}};
}

// Walks the enum by number from 0 to kDamageKinds - 1, so the Damage values must stay contiguous
// and each needs its own damageName, or one count would overwrite another.
nlohmann::json damageJson(const DamageCounts& counts) {
    nlohmann::json out = nlohmann::json::object();
    for (size_t kind = 0; kind < kDamageKinds; ++kind) {
        out[std::string(damageName(static_cast<Damage>(kind)))] = counts.counts[kind];
    }
    return out;
}

}  // namespace

nlohmann::json dumpJson(const AdapterSimulator& adapter) {
    const CommandHistory& history = adapter.history();
    // The lists start as explicit arrays because a default json value is null: with nothing to
    // list, the dump shows [] here.
    nlohmann::json commands = nlohmann::json::array();
    for (size_t i = 0; i < history.kept().size(); ++i) {
        const ReceivedCommand& command = history.kept()[i];
        // Filled in place: half the time of an initializer list, which
        // copies every value, and the dump lists thousands of commands.
        nlohmann::json entry = nlohmann::json::object();
        entry["opcode"] = command.opcode;
        entry["name"] = commandName(command.opcode);
        entry["parameters"] = hexText(command.parameters);
        // sessionOf takes the index into kept(), the same i as the command above, not a position
        // among all commands heard.
        entry["session"] = history.sessionOf(i);
        commands.push_back(std::move(entry));
    }
    nlohmann::json counts = nlohmann::json::array();
    for (const auto& [opcode, count] : history.countsByOpcode()) {
        counts.push_back({{"opcode", opcode}, {"name", commandName(opcode)}, {"count", count}});
    }
    nlohmann::json cuts = nlohmann::json::array();
    for (const LinkCutRecord& cut : adapter.linkCuts()) {
        cuts.push_back({{"session", cut.session}, {"after_commands", cut.afterCommands}});
    }
    nlohmann::json flash = nlohmann::json::array();
    for (const SparseFlash::Run& run : adapter.flash().runs()) {
        flash.push_back({{"address", run.address}, {"data", hexText(run.data)}});
    }
    // Stays null unless a speed has been set and not yet taken.
    nlohmann::json pending = nullptr;
    if (adapter.pendingLineSpeed()) {
        pending = *adapter.pendingLineSpeed();
    }
    // link_cuts_left_out is the total less the records still held: 20 cuts with 16 held give 4.
    return {
        {"commands", commands},
        {"commands_total", history.total()},
        {"commands_left_out", history.leftOut()},
        {"command_counts", counts},
        {"flash", flash},
        {"board", boardJson(adapter.board())},
        {"uart_speed", adapter.lineSpeed()},
        {"pending_uart_speed", pending},
        {"mode", adapter.mode() == LineMode::Hci ? "hci" : "serial_api"},
        {"radio_test", radioTestJson(adapter.radioTest())},
        {"restarts", adapter.restarts()},
        {"unheard_bytes", adapter.unheardBytes()},
        {"sessions", adapter.sessions()},
        {"link_cuts", cuts},
        {"link_cuts_left_out", adapter.linkCutCount() - adapter.linkCuts().size()},
        {"line_damage",
         {{"answers", damageJson(adapter.answerDamage())},
          {"commands", damageJson(adapter.commandDamage())}}},
    };
}

}  // namespace tav::sim
