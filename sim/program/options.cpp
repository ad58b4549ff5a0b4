/*
 * Turns command line words into a ProgramOptions by way of a table in which each row pairs an
 * option name with the function that stores its value. parseOptions finds the row, obtains the
 * value and calls that function; an empty string back means success, and the first error text ends
 * the parse. Options take effect in the order given, so a repeated setting replaces the earlier
 * one, while faults and refused triggers add up. usageText prints from the same table, which keeps
 * the help in step with what is accepted.
 */
#include "program/options.h"

#include "core/hci_wire.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>

namespace tav::sim {
namespace {

// An option's effect; gives an error text, empty when the value is taken.
using Apply = std::string (*)(ProgramOptions&, std::string_view);

// One row of the table below. A new option needs a row and a matching array size, with no change
// to the parsing loop. The size must equal the number of rows: a surplus entry would have an empty
// name and a null apply, and an empty argument on the command line would match it.
struct OptionDef {
    std::string_view name;
    std::string_view argument;  // empty: a switch without a value
    std::string_view help;
    // A plain function pointer, so a lambda in the table cannot capture; whatever it changes has
    // to be reached through the ProgramOptions it is handed.
    Apply apply;
};

constexpr uint64_t kMax8 = 0xFF;
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
// With this limit the comparison in parseUnsigned can't fail; a number too large for 64 bits is
// turned down by from_chars as out of range instead.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Quotes only the value. parseOptions puts the option's name in front, giving for example "--baud:
// invalid value '0'".
std::string invalid(std::string_view value) {
    return "invalid value '" + std::string(value) + "'";
}

// Parses into 64 bits first and narrows only after the range check. The cast itself checks
// nothing, so max must be a value that Field can hold: with kMax8, 255 is stored and 256 is
// refused. On a refusal the field keeps its earlier value.
template <typename Field>
std::string setNumber(Field& field, std::string_view value, uint64_t max) {
    const std::optional<uint64_t> number = parseUnsigned(value, max);
    if (!number) {
        return invalid(value);
    }
    field = static_cast<Field>(*number);
    return {};
}

// Accepts a number of zero or more that fills the whole text, so "1.5" passes while "1.5s" and
// "-1" do not. from_chars ignores the locale, so the decimal separator is a point everywhere.
std::optional<double> parseSeconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as !(value >= 0) rather than value < 0 because from_chars also reads "nan", and a
    // comparison with NaN is false; this form refuses it.
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 0)) {
        return std::nullopt;
    }
    return value;
}

// A chance from 0 to 1.
std::optional<double> parseRate(std::string_view text) {
    // parseSeconds already rules out negative numbers, NaN and trailing text, so only the upper
    // bound is left to check. Both 0 and 1 are allowed.
    const std::optional<double> value = parseSeconds(text);
    if (!value || *value > 1) {
        return std::nullopt;
    }
    return value;
}

// Shared by the two line damage options, which differ only in the field they pass. The field is
// written only after the rate has passed.
std::string setRate(double& field, std::string_view value) {
    const std::optional<double> rate = parseRate(value);
    if (!rate) {
        return invalid(value);
    }
    field = *rate;
    return {};
}

// N[:SESSIONS|all]
std::string setLinkCut(ProgramOptions& options, std::string_view value) {
    // Without a colon find gives npos, and substr(0, npos) is then the whole text, so "5" and
    // "5:2" take the same path for the command count.
    const size_t colon = value.find(':');
    const std::optional<uint64_t> commands =
        parseUnsigned(value.substr(0, colon), std::numeric_limits<uint32_t>::max());
    if (!commands) {
        return invalid(value);
    }
    // One session is cut unless the text says otherwise: "5" gives 5 commands and 1 session, "5:3"
    // gives 3 sessions and "5:all" gives -1, the mark for no limit.
    LinkCut cut{static_cast<size_t>(*commands), 1};
    if (colon != std::string_view::npos) {
        const std::string_view sessions = value.substr(colon + 1);
        const std::optional<uint64_t> count =
            parseUnsigned(sessions, std::numeric_limits<int>::max());
        // The word is tested before the number, since "all" does not parse and would otherwise be
        // refused by the next branch. A count of 0 is refused too, as is an empty one in "5:".
        if (sessions == "all") {
            cut.sessions = -1;
        } else if (!count || *count == 0) {
            return invalid(value);
        } else {
            cut.sessions = static_cast<int>(*count);
        }
    }
    // Assigned only once both parts are valid. A later --cut-link replaces this one, unlike
    // --fault, which collects its rules.
    options.config.linkCut = cut;
    return {};
}

// Maps the words of --refuse-trigger to command opcodes. The match is exact and case matters; any
// other word gives none, which the caller reports as an invalid value.
std::optional<uint16_t> triggerOpcode(std::string_view name) {
    if (name == "se")
        return kOpcodeUpdateSe;
    if (name == "bootloader")
        return kOpcodeUpdateBootloader;
    if (name == "update")
        return kOpcodeUpdate;
    return std::nullopt;
}

// Reads two digits per byte, in either case and without separators: "FF007E" becomes the three
// bytes FF 00 7E. An odd length is refused. Empty text gives an empty list, not a failure, so a
// caller that needs at least one byte has to check for that itself.
std::optional<Bytes> parseHexBytes(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // The end check matters because from_chars is content with one digit: for "0x" it reads
        // the 0 and stops at the x without an error.
        if (error != std::errc() || end != text.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(byte);
    }
    return out;
}

// KIND[:OPCODE|any[:COUNT|all]]
std::string addFault(ProgramOptions& options, std::string_view value) {
    std::vector<std::string_view> parts;
    // Splits at every colon and keeps empty parts, so parts has at least one element even for an
    // empty value and parts[0] can be read without a check.
    for (size_t start = 0;;) {
        const size_t colon = value.find(':', start);
        // For the last part colon is npos and the length wraps to a huge number; substr cuts it to
        // what is left of the text.
        parts.push_back(value.substr(start, colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    const std::optional<Fault> fault = faultByName(parts[0]);
    if (!fault || parts.size() > 3) {
        return invalid(value);
    }
    // The defaults are no particular opcode and one answer, so "noise" means the same as
    // "noise:any:1". "noise:0x10:3" sets opcode 16 and 3 answers, and "noise:any:all" sets answers
    // to -1, the mark for no limit.
    FaultRule rule{*fault, std::nullopt, 1};
    if (parts.size() > 1 && parts[1] != "any") {
        const std::optional<uint64_t> opcode = parseUnsigned(parts[1], kMax16);
        if (!opcode)
            return invalid(value);
        rule.opcode = static_cast<uint16_t>(*opcode);
    }
    if (parts.size() > 2) {
        const std::optional<uint64_t> count =
            parseUnsigned(parts[2], std::numeric_limits<int>::max());
        if (parts[2] == "all") {
            rule.answers = -1;
        } else if (!count || *count == 0) {
            return invalid(value);
        } else {
            rule.answers = static_cast<int>(*count);
        }
    }
    // Rules are appended in command line order, and only when every part was valid, so a refused
    // value leaves no half-filled rule behind.
    options.config.faults.push_back(rule);
    return {};
}

// Acknowledgement faults and frame faults are stored in separate fields with separate counts.
// "nak:2" followed by "truncated" therefore leaves both active, with counts of 2 and 1, whereas
// "nak:2" followed by "can" leaves only the second, with a count of 1. There is no "all" here: the
// count must be a number from 1 up.
std::string addSerialApiFault(ProgramOptions& options, std::string_view value) {
    const size_t colon = value.find(':');
    const std::string_view kind = value.substr(0, colon);
    int times = 1;
    if (colon != std::string_view::npos) {
        const std::optional<uint64_t> count =
            parseUnsigned(value.substr(colon + 1), std::numeric_limits<int>::max());
        if (!count || *count == 0)
            return invalid(value);
        times = static_cast<int>(*count);
    }
    SerialApiFaults& faults = options.serialApiFaults;
    if (kind == "nak")
        faults.ack = AckFault::Nak;
    else if (kind == "can")
        faults.ack = AckFault::Can;
    else if (kind == "stray-byte")
        faults.ack = AckFault::StrayByte;
    else if (kind == "bad-checksum")
        faults.frame = FrameFault::BadChecksum;
    else if (kind == "truncated")
        faults.frame = FrameFault::Truncated;
    else if (kind == "len-one")
        faults.frame = FrameFault::LenOne;
    else
        return invalid(value);
    // Picks the counter that belongs to the kind. A new acknowledgement kind must be added here as
    // well as in the chain above, or its count would land in frameTimes.
    const bool ack_fault = kind == "nak" || kind == "can" || kind == "stray-byte";
    (ack_fault ? faults.ackTimes : faults.frameTimes) = times;
    return {};
}

// clang-format off
const std::array<OptionDef, 40> kOptions = {{
    {"--chip-uuid", "N", "chip unique identifier (64 bits)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.chipUuid, v, kMax64); }},
    {"--sdk-version", "N", "application version, e.g. 0x02030003",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.sdkVersion, v, kMax32); }},
    {"--bootloader-version", "N", "bootloader version",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.bootloaderVersion, v, kMax32); }},
    {"--se-version", "N", "Secure Element version",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.seVersion, v, kMax32); }},
    {"--time-stamp", "N", "build time, seconds since 1970",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.timeStamp, v, kMax64); }},
    {"--lock-status", "N", "lock state (0 to 3 are known)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.lockStatus, v, kMax8); }},
    {"--image-base-min", "N", "lowest address of the image window",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.imageBaseMin, v, kMax32); }},
    {"--image-base-max", "N", "end of the image window",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.imageBaseMax, v, kMax32); }},
    {"--page-size", "N", "flash page size",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.pageSize, v, kMax16); }},
    {"--family", "N", "chip family code",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.familyCode, v, kMax8); }},
    {"--chip", "N", "chip code within the family",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.chipCode, v, kMax8); }},
    {"--crc32-key", "N", "CRC-32 reported for the update key",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.crc32KeyUpdate, v, kMax32); }},
    {"--flags", "N", "flags byte: bit 0 user data valid, bit 1 PIN valid",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.flags, v, kMax8); }},
    {"--answer-length", "N", "board record bytes answered (29, 39, 41, 46 or any up to 247)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.board.answerLength, v, kMaxVendorAnswerData); }},
    {"--probe-text", "TEXT", "the probe answer",
     [](ProgramOptions& o, std::string_view v) {
         // Text longer than one vendor answer can carry is refused, not shortened. Empty text is
         // accepted.
         if (v.size() > kMaxVendorAnswerData) return invalid(v);
         o.config.probeText = std::string(v);
         return std::string();
     }},
    {"--restart-time", "SECONDS", "silence after an update trigger (default 1.0)",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<double> seconds = parseSeconds(v);
         if (!seconds) return invalid(v);
         o.config.restartTime = *seconds;
         return std::string();
     }},
    {"--after-restart", "grown|unchanged|lowered|never", "the version after a trigger's restart",
     [](ProgramOptions& o, std::string_view v) {
         if (v == "grown") o.config.afterRestart = AfterRestart::Grown;
         else if (v == "unchanged") o.config.afterRestart = AfterRestart::Unchanged;
         else if (v == "lowered") o.config.afterRestart = AfterRestart::Lowered;
         else if (v == "never") o.config.afterRestart = AfterRestart::NeverReturns;
         else return invalid(v);
         // The lambda's return type is deduced, so each return must be a std::string; a bare {}
         // would not compile here.
         return std::string();
     }},
    {"--version-step", "N", "how much a version grows or drops (default 1)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.versionStep, v, kMax32); }},
    {"--no-soft-reset-install", "", "without a window, a soft reset after flash writes does not install",
     [](ProgramOptions& o, std::string_view) { o.config.softResetInstalls = false; return std::string(); }},
    {"--refuse-trigger", "se|bootloader|update", "answer this trigger with a refusal (repeatable)",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<uint16_t> opcode = triggerOpcode(v);
         if (!opcode) return invalid(v);
         // Each use of the option adds one opcode, so several triggers can be refused in the same
         // run.
         o.config.refusedTriggers.push_back(*opcode);
         return std::string();
     }},
    {"--flash-size", "N", "flash writes must end at or below this (default 0x100000)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.flashSize, v, kMax32 + 1); }},
    {"--stall-timeout", "SECONDS", "drop a partial command idle this long; 0: never (default 0.5)",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<double> seconds = parseSeconds(v);
         if (!seconds) return invalid(v);
         // Zero is turned into an empty optional, so the setting holds either a positive time or
         // none at all, and a timeout of 0 seconds is never stored.
         o.config.stallTimeout = *seconds > 0 ? seconds : std::nullopt;
         return std::string();
     }},
    {"--fault", "KIND[:OPCODE|any[:COUNT|all]]",
     "spoil answers (repeatable); KIND: noise, silence, wrong-crc, vendor-status,\n"
     "      command-status, wrong-opcode, truncated, complete-status; COUNT default 1",
     addFault},
    {"--noise", "HEX", "noise bytes of the noise fault (default FF007E)",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<Bytes> bytes = parseHexBytes(v);
         // parseHexBytes accepts empty text, but a noise fault with no bytes would change nothing,
         // so that case is refused here.
         if (!bytes || bytes->empty()) return invalid(v);
         o.config.faultValues.noise = *bytes;
         return std::string();
     }},
    {"--fault-vendor-status", "N", "vendor status of the vendor-status fault (default 1)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.faultValues.vendorStatus, v, kMax16); }},
    {"--fault-hci-status", "N", "status byte of the complete-status fault (default 0x1F)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.faultValues.completeStatus, v, kMax8); }},
    {"--cut-link", "N[:SESSIONS|all]",
     "hang up when the tool sends more than N commands in a session: the pty goes\n"
     "      away under the tool and a new one takes its place (the --link path moves to\n"
     "      it, its path is printed on a line of its own); SESSIONS cut, default 1",
     setLinkCut},
    {"--line-damage", "RATE", "chance (0 to 1) that an answer byte is damaged: noise ahead of it,\n"
     "      dropped, bits flipped or sent twice, each as likely",
     [](ProgramOptions& o, std::string_view v) { return setRate(o.config.lineDamage.answerRate, v); }},
    {"--line-damage-commands", "RATE", "the same for the bytes of the tool's commands",
     [](ProgramOptions& o, std::string_view v) { return setRate(o.config.lineDamage.commandRate, v); }},
    {"--line-damage-seed", "N", "seed of the line damage (default 0): the same seed, the same damage",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.lineDamage.seed, v, kMax64); }},
    {"--line-damage-from", "N", "keep the line clean until N commands have been heard (default 0)",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.lineDamage.fromCommand, v, kMax32); }},
    {"--baud", "N", "UART speed at start (default 115200)",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<uint64_t> baud = parseUnsigned(v, std::numeric_limits<int>::max());
         // The line's byte time is 10 divided by the speed, so 0 cannot be used. The upper bound
         // is that of int, the type the value is cast to on the next line.
         if (!baud || *baud == 0) return invalid(v);
         o.config.baudrate = static_cast<int>(*baud);
         return std::string();
     }},
    {"--pace", "", "put output out at the line rate (10 bits per byte)",
     [](ProgramOptions& o, std::string_view) { o.pace = true; return std::string(); }},
    {"--strict-baud", "", "ignore input while the tool's speed differs from the adapter's",
     [](ProgramOptions& o, std::string_view) { o.config.strictLineSpeed = true; return std::string(); }},
    {"--dump", "FILE", "write commands, flash and board record as JSON on exit",
     [](ProgramOptions& o, std::string_view v) { o.dumpPath = std::string(v); return std::string(); }},
    {"--dump-commands", "N", "commands the dump lists whole, the last ones heard (default 4096);\n"
     "      it counts all of them",
     [](ProgramOptions& o, std::string_view v) { return setNumber(o.config.commandHistory, v, kMax32); }},
    {"--link", "PATH", "make a symbolic link to the device (removed on exit)",
     [](ProgramOptions& o, std::string_view v) { o.linkPath = std::string(v); return std::string(); }},
    {"--notification-interval", "SECONDS", "radio test MODEM: seconds between packet reports (default 0.5)",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<double> seconds = parseSeconds(v);
         // Zero is refused here, although parseSeconds allows it, because this is the gap between
         // repeated reports.
         if (!seconds || *seconds <= 0) return invalid(v);
         o.serialApi.notificationInterval = *seconds;
         return std::string();
     }},
    {"--notification-limit", "N", "radio test MODEM: stop reporting after N packets",
     [](ProgramOptions& o, std::string_view v) {
         const std::optional<uint64_t> count = parseUnsigned(v, std::numeric_limits<int>::max());
         // Unlike the COUNT of the fault options, 0 is a valid limit here.
         if (!count) return invalid(v);
         o.serialApi.notificationLimit = static_cast<int>(*count);
         return std::string();
     }},
    {"--sapi-fault", "KIND[:COUNT]",
     "spoil Serial API traffic for COUNT frames (default 1); KIND: nak, can, stray-byte\n"
     "      (instead of the ACK), bad-checksum, truncated, len-one (frames sent)",
     addSerialApiFault},
}};
// clang-format on

// --stdin-lifetime, --help and --version are kept apart from the table of the adapter's
// settings: they concern the program alone.
std::string applySwitch(ProgramOptions& options, std::string_view name) {
    // The last branch stands for both --help and -h, so the caller must pass only the names it has
    // already matched. The result is always empty, which is why parseOptions doesn't look at it.
    if (name == "--stdin-lifetime") {
        options.stdinLifetime = true;
    } else if (name == "--version") {
        options.version = true;
    } else {
        options.help = true;
    }
    return {};
}

}  // namespace

std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max) {
    int base = 10;
    // The size test leaves a lone "0x" to the decimal path, where parsing stops at the x and the
    // text is refused. "0x1F" loses its prefix and is read in base 16 as 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars takes no leading space or plus sign, nor a minus sign for an unsigned type, and
    // the end check refuses anything after the digits. The limit itself is allowed: with max 255,
    // "255" passes and "256" does not.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ProgramOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // These are compared as whole words before any split at '=', so "--help=x" falls through
        // and ends as an unknown option. They only set flags and the loop goes on: a bad option
        // after --help still makes the parse fail.
        if (arg == "--stdin-lifetime" || arg == "--help" || arg == "-h" || arg == "--version") {
            applySwitch(options, arg);
            continue;
        }
        std::optional<std::string_view> inlineValue;
        // The split is at the first '=', so "--probe-text=a=b" gives the value "a=b". An optional
        // tells "--probe-text=", an empty value, from "--probe-text", where the value is the next
        // word.
        if (const size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const OptionDef* def = nullptr;
        for (const OptionDef& candidate : kOptions) {
            if (candidate.name == arg)
                def = &candidate;
        }
        if (!def) {
            return {std::nullopt, "unknown option '" + std::string(args[i]) + "'"};
        }
        std::string_view value;
        if (!def->argument.empty()) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, even if it starts with "--", and
                // the increment keeps the loop from reading it again as an option. The view in arg
                // stays valid, since it points into args and not at the index.
                value = args[++i];
            } else {
                return {std::nullopt, std::string(arg) + ": a value is required"};
            }
        } else if (inlineValue) {
            // A switch given a value is an error rather than having the value ignored, so
            // "--pace=0" can't pass for turning pacing off.
            return {std::nullopt, std::string(arg) + ": takes no value"};
        }
        // Switches get an empty value, which their functions ignore. On an error the options
        // filled in so far are dropped, and the caller sees only the text.
        if (std::string error = def->apply(options, value); !error.empty()) {
            return {std::nullopt, std::string(arg) + ": " + error};
        }
    }
    return {options, {}};
}

std::string usageText(std::string_view program) {
    std::ostringstream out;
    out << "usage: " << program << " [options]\n"
        << "Simulates the BLE adapter on a pseudo-terminal; prints the device path on the\n"
        << "first line of standard output (and the new one after each hang-up, see\n"
        << "--cut-link) and serves until SIGTERM or SIGINT.\n\n";
    for (const OptionDef& def : kOptions) {
        out << "  " << def.name;
        if (!def.argument.empty())
            out << ' ' << def.argument;
        // Only the first line of a help text is indented here; longer texts in the table carry the
        // newline and six spaces for their further lines themselves.
        out << "\n      " << def.help << '\n';
    }
    // The options handled by applySwitch have no table row, so their help is written out here and
    // must be kept in step by hand.
    out << "  --stdin-lifetime\n      end when standard input reaches end-of-file\n"
        << "  -h, --help\n      show this help\n"
        << "  --version\n      print the version and exit\n";
    return out.str();
}

}  // namespace tav::sim
