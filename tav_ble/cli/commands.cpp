/*
 * Holds the command grammar and takes a run from its arguments to its exit status. The parser
 * built by toolParser yields a ParseResult, toArgs copies that into typed fields, and Main runs
 * the command either at the remote port's host or here, through a handler chosen by name. The
 * `dest` strings tie the grammar to toArgs, so both must spell them alike. During a run
 * env.reporter points at a JSON object local to Main, and the final status decides what is
 * reported at the end.
 */
#include "commands.h"

#include <chrono>
#include <iostream>
#include <optional>

#include "at_host.h"
#include "aux/console.h"
#include "aux/radio_tables.h"
#include "baud_search.h"
#include "failure_summary.h"
#include "flow_steps.h"
#include "flows.h"
#include "json_events.h"
#include "log/logging.h"
#include "tav_version.h"

namespace tav::cli {
namespace {

constexpr long long kByteMax = 255;

// Taken from the logger's own table, so the choices of --debug follow the levels it has names for.
std::vector<std::string> levelChoices() {
    return {std::begin(log::LEVEL_NAMES), std::end(log::LEVEL_NAMES)};
}

std::vector<std::string> freqChoices() {
    std::vector<std::string> names;
    for (const auto& [name, code] : FREQ_ADV)
        names.emplace_back(name);
    return names;
}

OptionDef deviceOption() {
    return {.dest = "device",
            .shortName = "-d",
            .longName = "--device",
            .required = true,
            .help = "Device file (UNIX) or COM-port (WINDOWS)",
            .completion = Completion::Device};
}

// -b, -dbg, -dbgo, -dbgf, --json, --at-host: declared by every subcommand after its own
// options.
std::vector<OptionDef> trailingOptions() {
    // `words` lets this integer option take a word too. Its parsed value is then a string instead
    // of an integer, which toArgs has to tell apart.
    return {
        {.dest = "baudrate",
         .shortName = "-b",
         .longName = "--baudrate",
         .kind = ValueKind::Integer,
         .defaultValue = "115200",
         .help = "Baude rate from 9600 to 921600",
         .words = {std::string(AUTO_BAUDRATE)}},
        {.dest = "debug",
         .shortName = "-dbg",
         .longName = "--debug",
         .choices = levelChoices(),
         .defaultValue = "ERROR",
         .help = "Log level"},
        {.dest = "debug_filename",
         .shortName = "-dbgo",
         .longName = "--debug_filename",
         .help = "Log output file name",
         .completion = Completion::File},
        {.dest = "debug_format",
         .shortName = "-dbgf",
         .longName = "--debug_format",
         .defaultValue = std::string(log::DEFAULT_FORMAT),
         .help = "Logging format"},
        {.dest = "json",
         .longName = "--json",
         .kind = ValueKind::Flag,
         .help = "Write JSON Lines events on standard output instead of the console"},
        {.dest = "at_host",
         .longName = "--at-host",
         .kind = ValueKind::Flag,
         .help = "Run the command on the host of the remote port (DEVICE@HOST), next to "
                 "the device"},
    };
}

// The order of the list is the command's own options, the device, then the trailing set. The
// vector from trailingOptions is a temporary that lives for the whole loop, so its elements can be
// moved out.
CommandDef simpleCommand(std::string name, std::string help, std::vector<OptionDef> leading) {
    CommandDef command{std::move(name), std::move(help), std::move(leading)};
    command.options.push_back(deviceOption());
    for (auto& option : trailingOptions())
        command.options.push_back(std::move(option));
    return command;
}

// With neither a short nor a long name, this argument is given by position. The same holds for the
// UART speed below.
OptionDef filenameArgument() {
    return {.dest = "filename",
            .required = true,
            .help = "Firmware file",
            .completion = Completion::File};
}

// A container names its chip family; one for another family than the board
// reports is refused unless the user insists.
OptionDef forceOption() {
    return {.dest = "force",
            .longName = "--force",
            .kind = ValueKind::Flag,
            .help = "Write a bootloader container made for another chip family"};
}

OptionDef uartSpeedArgument() {
    return {.dest = "new",
            .kind = ValueKind::Integer,
            .required = true,
            .help = "Baude rate from 9600 to 921600"};
}

// Takes and returns the command by value, so it can wrap simpleCommand inside the parser's
// initializer. The extra option lands after the trailing ones: --force is the last of the
// bootloader's list.
CommandDef withOption(CommandDef command, OptionDef option) {
    command.options.push_back(std::move(option));
    return command;
}

// Assembled by hand because the device comes before the command's own options here; simpleCommand
// puts the device after them.
CommandDef radiotestCommand() {
    CommandDef command{"radiotest", "Radio test", {deviceOption()}};
    command.options.push_back({.dest = "mode",
                               .shortName = "-m",
                               .longName = "--mode",
                               .choices = {"CARRIER", "PN9", "B10", "PKG", "MODEM"},
                               .defaultValue = "PKG",
                               .help = "Rail test mode"});
    command.options.push_back({.dest = "freq",
                               .shortName = "-fr",
                               .longName = "--freq",
                               .choices = freqChoices(),
                               .defaultValue = "2P4GHZ",
                               .help = "Rail test mode"});
    // Channel and power travel as one byte each.
    command.options.push_back({.dest = "channel",
                               .shortName = "-c",
                               .longName = "--channel",
                               .kind = ValueKind::Integer,
                               .defaultValue = "11",
                               .help = "Channel. For most cases",
                               .min = 0,
                               .max = kByteMax});
    command.options.push_back({.dest = "power",
                               .shortName = "-p",
                               .longName = "--power",
                               .kind = ValueKind::Integer,
                               .defaultValue = "180",
                               .help = "Power",
                               .min = 0,
                               .max = kByteMax});
    // Has a lower bound only: the timeout is not held to one byte as the channel and power are.
    command.options.push_back({.dest = "timeout",
                               .shortName = "-t",
                               .longName = "--timeout",
                               .kind = ValueKind::Integer,
                               .defaultValue = "1000",
                               .help = "Timeout in milliseconds",
                               .min = 0});
    for (auto& option : trailingOptions())
        command.options.push_back(std::move(option));
    return command;
}

using Handler = int (*)(const Args&, FlowEnv&);

// The names must match those in toolParser. A subcommand added there but not here would parse well
// and then run dummyFunc.
Handler handlerFor(const std::string& command) {
    if (command == "info")
        return infoFunc;
    if (command == "update")
        return updateFunc;
    if (command == "bootloader")
        return bootloaderFunc;
    if (command == "se")
        return seFunc;
    if (command == "uart")
        return uartFunc;
    if (command == "radiotest")
        return radiotestFunc;
    return dummyFunc;
}

// A missing key leaves the field as it was. std::get throws when the stored alternative is not T,
// so the type of the field in Args must fit the kind of the option.
template <typename T>
void copyField(const ParseResult& parsed, const char* dest, std::optional<T>& field) {
    const auto it = parsed.values.find(dest);
    if (it != parsed.values.end())
        field = std::get<T>(it->second);
}

// A job at the host is interrupted with SIGINT whatever stopped this side;
// a cause of this side's own (its output was closed) is said here.
void logLocalCause(const FlowEnv& env) {
    // Call this only after an interruption. A signal whose cause text is empty has nothing to add
    // and is not logged.
    const int signo = env.interruption->signal();
    if (*signalCause(signo) != '\0')
        log::critical(std::string("Interrupted by ") + signalName(signo) + signalCause(signo));
}

}  // namespace

const ArgParser& toolParser() {
    // Built on the first call and kept until the program exits, so callers may hold on to the
    // reference.
    static const ArgParser parser(
        "tav_ble", "Tav BLE Serial Tool",
        {
            simpleCommand("info", "Prints board information", {}),
            simpleCommand("update", "Firmware upgrade", {filenameArgument()}),
            withOption(simpleCommand("bootloader", "Bootloader upgrade", {filenameArgument()}),
                       forceOption()),
            simpleCommand("se", "SE Upgrade", {filenameArgument()}),
            simpleCommand("uart", "Set UART speed", {uartSpeedArgument()}),
            radiotestCommand(),
        },
        std::string("tav_ble ") + TAV_VERSION_TEXT);
    return parser;
}

Args toArgs(const ParseResult& parsed) {
    Args args;
    args.command = parsed.command;
    copyField(parsed, "device", args.device);
    // The test for a string comes first because copyField would throw on one when the field is
    // numeric. If the key is absent, the else branch runs and copies nothing.
    if (const auto speed = parsed.values.find("baudrate");
        speed != parsed.values.end() && std::holds_alternative<std::string>(speed->second))
        args.baudrate_auto = true;  // the only word -b takes; the speed comes from the search
    else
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
    // For these three flags the presence of the key is the whole answer; a stored value is not
    // looked at.
    args.force = parsed.values.count("force") != 0;
    args.json = parsed.values.count("json") != 0;
    args.at_host = parsed.values.count("at_host") != 0;
    return args;
}

int Main(const std::vector<std::string>& arguments, FlowEnv& env) {
    const ParseResult parsed = toolParser().parse(arguments);
    // Help, version and usage errors return from here, before the log is observed or a reporter is
    // set, so they leave no JSON event even with --json.
    switch (parsed.outcome) {
        case ParseResult::Outcome::Help:
        case ParseResult::Outcome::Version:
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
    // Created before any flow runs, so it sees the problems they log. Its destructor detaches it
    // from the log on every return below.
    const FailureSummary summary;
    const auto started = std::chrono::steady_clock::now();
    Args args = toArgs(parsed);
    // Lives in this frame while env.reporter holds only a pointer to it, so the pointer must be
    // cleared before Main returns. An event stream given by the environment takes precedence over
    // the console's.
    std::optional<JsonEvents> json;
    if (args.json) {
        if (env.eventStream)
            json.emplace(*env.eventStream, args, *env.clock, true);
        else
            json.emplace(consoleStream(), args, *env.clock);
        env.reporter = &*json;
    }
    // A value left by an earlier run with the same env would make an ordinary failure end as a
    // lost port below.
    env.portGone.reset();
    int status = EXIT_FAIL;
    bool wasInterrupted = false;
    // The host's tool writes the result of a job it ran; this one, only when
    // the job never got that far.
    bool resultWritten = false;
    if (wantsAtHost(args)) {
        const AtHostRun run = runAtHost(parsed, args, env);
        status = run.status;
        resultWritten = run.hostReported;
        if (json && run.written)
            json->writtenElsewhere(*run.written);
        // A job that ended with EXIT_OK is not called interrupted, even if a signal came in
        // meanwhile.
        wasInterrupted = status != EXIT_OK && interrupted(env);
        if (wasInterrupted)
            logLocalCause(env);
    } else {
        // A failed speed search skips the handler, but its status still goes through the
        // interruption and port checks below.
        status = args.baudrate_auto ? resolveAutoBaudrate(args, env) : EXIT_OK;
        if (status == EXIT_OK)
            status = handlerFor(parsed.command)(args, env);
        // info ends with 0 whatever it found: an interruption that cut its
        // exchanges short shows in the flag alone, and must not pass for an
        // answer ("Generic Ble adapter").
        wasInterrupted = interrupted(env) && (status != EXIT_OK || parsed.command == "info");
        // Interruption is tested first, so a run that was both interrupted and lost its port ends
        // as interrupted.
        if (wasInterrupted) {
            status = endInterrupted(env);
        } else if (status != EXIT_OK && env.portGone) {
            status = endPortGone(args, env);
        }
    }
    // The flows are done with the reporter. The closing event below is written through `json`
    // itself.
    env.reporter = nullptr;
    if (status == EXIT_USAGE) {
        return status;  // a usage text on standard error, and nothing else
    }
    if (status != EXIT_OK && env.logFile) {
        summary.write(std::cerr, *env.logFile);
    }
    // The mask gives the low eight bits, which is what a POSIX parent process sees of an exit
    // status: -1 is reported as 255. Main still returns the unmasked value. The duration comes
    // from the steady clock, so a change of the system time does not distort it.
    if (json && !resultWritten) {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        json->finish(status & 0xFF, wasInterrupted, summary.records(), seconds.count());
    }
    return status;
}

}  // namespace tav::cli
