#include "commands.h"

#include <iostream>

#include "aux/radio_tables.h"
#include "flows.h"
#include "log/logging.h"

namespace tav::cli {
namespace {

constexpr long long kByteMax = 255;

std::vector<std::string> levelChoices() {
    return {std::begin(log::LEVEL_NAMES), std::end(log::LEVEL_NAMES)};
}

std::vector<std::string> freqChoices() {
    std::vector<std::string> names;
    for (const auto& [name, code] : FREQ_ADV) names.emplace_back(name);
    return names;
}

OptionSpec deviceOption() {
    return {"device", "-d", "--device", ValueKind::Text, {}, std::nullopt, true,
            "Device file (UNIX) or COM-port (WINDOWS)"};
}

// -b, -dbg, -dbgo, -dbgf: declared by every subcommand after its own options.
std::vector<OptionSpec> trailingOptions() {
    return {
        {"baudrate", "-b", "--baudrate", ValueKind::Integer, {}, "115200", false,
         "Baude rate from 9600 to 921600"},
        {"debug", "-dbg", "--debug", ValueKind::Text, levelChoices(), "ERROR", false, "Log level"},
        {"debug_filename", "-dbgo", "--debug_filename", ValueKind::Text, {}, std::nullopt, false,
         "Log output file name"},
        {"debug_format", "-dbgf", "--debug_format", ValueKind::Text, {},
         std::string(log::DEFAULT_FORMAT), false, "Logging format"},
    };
}

CommandSpec simpleCommand(std::string name, std::string help, std::vector<OptionSpec> leading) {
    CommandSpec command{std::move(name), std::move(help), std::move(leading)};
    command.options.push_back(deviceOption());
    for (auto& option : trailingOptions()) command.options.push_back(std::move(option));
    return command;
}

OptionSpec filenameArgument() {
    return {"filename", "", "", ValueKind::Text, {}, std::nullopt, true, "Firmware file"};
}

CommandSpec radiotestCommand() {
    CommandSpec command{"radiotest", "Radio test", {deviceOption()}};
    OptionSpec channel{"channel", "-c", "--channel", ValueKind::Integer, {}, "11", false,
                       "Channel. For most cases"};
    channel.min = 0;
    channel.max = kByteMax;
    OptionSpec power{"power", "-p", "--power", ValueKind::Integer, {}, "180", false, "Power"};
    power.min = 0;
    power.max = kByteMax;
    OptionSpec timeout{"timeout", "-t", "--timeout", ValueKind::Integer, {}, "1000", false,
                       "Timeout in milliseconds"};
    timeout.min = 0;
    command.options.push_back({"mode", "-m", "--mode", ValueKind::Text,
                               {"CARRIER", "PN9", "B10", "PKG", "MODEM"}, "PKG", false,
                               "Rail test mode"});
    command.options.push_back({"freq", "-fr", "--freq", ValueKind::Text, freqChoices(), "2P4GHZ",
                               false, "Rail test mode"});
    command.options.push_back(channel);
    command.options.push_back(power);
    command.options.push_back(timeout);
    for (auto& option : trailingOptions()) command.options.push_back(std::move(option));
    return command;
}

using Handler = int (*)(const Args&, FlowEnv&);

Handler handlerFor(const std::string& command) {
    if (command == "info") return infoFunc;
    if (command == "update") return updateFunc;
    if (command == "bootloader") return bootloaderFunc;
    if (command == "se") return seFunc;
    if (command == "uart") return uartFunc;
    if (command == "radiotest") return radiotestFunc;
    return dummyFunc;
}

template <typename T>
void copyField(const ParseResult& parsed, const char* dest, std::optional<T>& field) {
    const auto it = parsed.values.find(dest);
    if (it != parsed.values.end()) field = std::get<T>(it->second);
}

}  // namespace

const ArgParser& toolParser() {
    static const ArgParser parser(
        "tav_ble", "Tav BLE Serial Tool",
        {
            simpleCommand("info", "Prints board information", {}),
            simpleCommand("update", "Firmware upgrade", {filenameArgument()}),
            simpleCommand("bootloader", "Bootloader upgrade", {filenameArgument()}),
            simpleCommand("se", "SE Upgrade", {filenameArgument()}),
            simpleCommand("uart", "Set UART speed",
                          {{"new", "", "", ValueKind::Integer, {}, std::nullopt, true,
                            "Baude rate from 9600 to 921600"}}),
            radiotestCommand(),
        });
    return parser;
}

Args toArgs(const ParseResult& parsed) {
    Args args;
    args.command = parsed.command;
    copyField(parsed, "device", args.device);
    copyField(parsed, "baudrate", args.baudrate);
    copyField(parsed, "debug", args.debug);
    copyField(parsed, "debug_filename", args.debug_filename);
    copyField(parsed, "debug_format", args.debug_format);
    copyField(parsed, "filename", args.filename);
    copyField(parsed, "new", args.new_);
    copyField(parsed, "mode", args.mode);
    copyField(parsed, "freq", args.freq);
    copyField(parsed, "channel", args.channel);
    copyField(parsed, "power", args.power);
    copyField(parsed, "timeout", args.timeout);
    return args;
}

int Main(const std::vector<std::string>& arguments, FlowEnv& env) {
    const ParseResult parsed = toolParser().parse(arguments);
    switch (parsed.outcome) {
        case ParseResult::Outcome::Help:
            std::cout << parsed.text;
            std::cout.flush();
            return EXIT_OK;
        case ParseResult::Outcome::UsageError:
            std::cerr << parsed.text;
            std::cerr.flush();
            return EXIT_USAGE;
        case ParseResult::Outcome::Run:
            break;
    }
    return handlerFor(parsed.command)(toArgs(parsed), env);
}

}  // namespace tav::cli
