/*
 * Turns the argument list into one Command or one error message. The first argument picks a
 * subcommand parser, which runs the shared option loop with its own option table; each table entry
 * carries a handler that checks one value and stores it in the Command. Operands are collected on
 * the side and assigned only after the loop, since their expected number can depend on the
 * options. The help texts are put together at the end from constant pieces that stand apart from
 * the tables, so a change to an option has to be made in both places.
 */
#include "options.h"

#include <charconv>
#include <functional>
#include <string_view>

#include "sign.h"

namespace tav::pktav {

namespace {

// An option's handler stores its value; it returns the problem, if any.
using OptionHandler = std::function<std::optional<std::string>(Command&, const std::string& value)>;

struct OptionEntry {
    std::string_view short_name;  // empty when there is none
    std::string_view long_name;
    bool takes_value;
    OptionHandler handle;
};

// The handlers pass the long option name, so a bad value given with "-t" is reported under
// "--type".
std::optional<std::string> invalid(std::string_view option, const std::string& value,
                                   std::string_view expected) {
    return "invalid value for " + std::string(option) + ": \"" + value + "\" (" +
           std::string(expected) + ")";
}

std::optional<ImageFormat> formatValue(const std::string& value) {
    return imageFormatNamed(value);
}

// Decimal only. from_chars skips no spaces and takes no plus sign, and an overflowing number sets
// ec. The ptr check turns down trailing text: "12x" parses as 12 but stops before the end.
std::optional<uint64_t> parseU64(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The table is built on the first call and lives until the program ends, so the entry pointers
// findOption returns stay valid. Handlers look at one value at a time; rules that span several
// options or the operands belong in parsePack. When an option is repeated, the later value
// overwrites the earlier one.
const std::vector<OptionEntry>& packOptions() {
    static const std::vector<OptionEntry> entries = {
        {"-t", "--type", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             const std::optional<int> type = parseImageType(v);
             if (!type) {
                 return invalid("--type", v,
                                "BOOT, PROGBOARD, BOOT RAM, APP, KEY, EXTENSION, SE, BOOT PROG or "
                                "a code 0 to 7");
             }
             // Kept as the numeric code, whether a name or a code was typed; parsePack compares it
             // with the KEY code to decide how many input files to expect.
             c.pack.type = *type;
             return std::nullopt;
         }},
        {"-c", "--chip", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.pack.chip_name = v;
             return std::nullopt;
         }},
        {"-f", "--input-format", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.pack.input_format = formatValue(v);
             return c.pack.input_format ? std::nullopt
                                        : invalid("--input-format", v, "bin, hex or srec");
         }},
        {"-a", "--base-address", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             // Staying optional keeps "not given" apart from an address of 0.
             c.pack.base_addr = parseU32(v);
             return c.pack.base_addr ? std::nullopt
                                     : invalid("--base-address", v, "a 32-bit number");
         }},
        {"-V", "--app-version", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             const std::optional<uint32_t> version = parseU32(v);
             // The 0 stored for a bad number goes no further: the problem returned next makes
             // parseArguments drop the whole Command.
             c.pack.version_app = version.value_or(0);
             return version ? std::nullopt : invalid("--app-version", v, "a 32-bit number");
         }},
        {"", "--se-version", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             const std::optional<uint32_t> version = parseU32(v);
             c.pack.se_version = version.value_or(0);
             return version ? std::nullopt : invalid("--se-version", v, "a 32-bit number");
         }},
        {"", "--product-id", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             const std::optional<Bytes> id = TAVProgSignKeyProfile::parseHexText(v);
             // Text that is not hex and hex of the wrong length get the same message, as both
             // break the one stated rule.
             if (!id || id->size() != TAVProgSignPacker::PRODUCT_ID_SIZE) {
                 return invalid("--product-id", v, "16 bytes of hex text");
             }
             c.pack.product_id = *id;
             return std::nullopt;
         }},
        {"-z", "--lz4", false,
         [](Command& c, const std::string&) -> std::optional<std::string> {
             c.pack.compress = true;
             return std::nullopt;
         }},
        {"-k", "--key-profile", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.pack.key_profile = v;
             return std::nullopt;
         }},
        {"-n", "--name", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.pack.name = v;
             return std::nullopt;
         }},
        {"", "--timestamp", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.pack.timestamp = parseU64(v);
             return c.pack.timestamp ? std::nullopt
                                     : invalid("--timestamp", v, "seconds since 1970, decimal");
         }},
    };
    return entries;
}

const std::vector<OptionEntry>& infoOptions() {
    static const std::vector<OptionEntry> entries = {
        {"", "--json", false,
         [](Command& c, const std::string&) -> std::optional<std::string> {
             c.info.json = true;
             return std::nullopt;
         }},
        {"-k", "--key-profile", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.info.key_profile = v;
             return std::nullopt;
         }},
    };
    return entries;
}

const std::vector<OptionEntry>& extractOptions() {
    static const std::vector<OptionEntry> entries = {
        {"-f", "--format", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             // "keys" is handled apart from the image formats through its own flag. Both fields
             // are written on each use, so in "-f keys -f bin" the second option clears the flag
             // again and parseExtract goes back to expecting a single output.
             c.extract.key_files = v == "keys";
             c.extract.format = formatValue(v);
             return c.extract.format || c.extract.key_files
                        ? std::nullopt
                        : invalid("--format", v, "bin, hex, srec or keys");
         }},
        {"-k", "--key-profile", true,
         [](Command& c, const std::string& v) -> std::optional<std::string> {
             c.extract.key_profile = v;
             return std::nullopt;
         }},
    };
    return entries;
}

// Names must match in full: neither an abbreviation such as "--ty" nor a joined "-tAPP" is found.
// The test for an empty short name keeps an empty name from matching entries that have only a long
// one.
const OptionEntry* findOption(const std::vector<OptionEntry>& entries, std::string_view name) {
    for (const OptionEntry& entry : entries) {
        if (name == entry.long_name || (!entry.short_name.empty() && name == entry.short_name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Splits options from operands; "--" ends the options.
ParsedCommand parseArguments(Command command, const std::vector<OptionEntry>& entries,
                             const std::vector<std::string>& args,
                             std::vector<std::string>& operands) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Operands and options may be mixed in any order. An empty argument or a lone "-" counts
        // as an operand, and the size test also has to come before the look at the first
        // character. After "--", even "--json" is an operand.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Help wins over whatever else the line holds, as a request for it.
        if (arg == "-h" || arg == "--help") {
            // Starting from a fresh Command drops the option values stored so far; only the
            // subcommand is carried over, as the topic.
            Command help{Action::Help};
            help.help_topic = command.action;
            return {std::move(help), {}};
        }
        const size_t equals = arg.find('=');
        // Only long options can carry their value after '='. "--type=APP" splits into "--type" and
        // "APP", while "-t=APP" is looked up whole and is unknown. The split is at the first '=',
        // so "--name=a=b" gives the value "a=b", and "--name=" gives an empty value, not a missing
        // one.
        const bool inline_value = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        const std::string name = inline_value ? arg.substr(0, equals) : arg;
        const OptionEntry* entry = findOption(entries, name);
        if (entry == nullptr) {
            return {std::nullopt, "unknown option " + name};
        }
        std::string value;
        if (entry->takes_value) {
            if (inline_value) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // Takes the next argument whatever it looks like, even one that starts with '-',
                // and moves the index past it so that it isn't read again as an option or operand.
                value = args[++i];
            } else {
                return {std::nullopt, "option " + name + " needs a value"};
            }
        } else if (inline_value) {
            return {std::nullopt, "option " + name + " takes no value"};
        }
        // The handler writes into this function's own copy of the Command, so values stored before
        // a problem vanish with it.
        if (std::optional<std::string> problem = entry->handle(command, value)) {
            return {std::nullopt, *problem};
        }
    }
    return {std::move(command), {}};
}

ParsedCommand parsePack(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    ParsedCommand parsed = parseArguments(Command{Action::Pack}, packOptions(), args, operands);
    // Help has to leave before the operand checks, or "pack --help" would fail for lack of an
    // input and an output.
    if (!parsed.command || parsed.command->action == Action::Help) {
        return parsed;
    }
    PackOptions& pack = parsed.command->pack;
    // Can only be settled after the loop, because -t may come after the operands. A KEY container
    // needs three operands in all, two key files and the output; any other type needs two.
    const size_t inputs = pack.type == TAVProgSignFormat::PKTAV_TYPE_KEY ? 2 : 1;
    if (operands.size() != inputs + 1) {
        return {std::nullopt, inputs == 2 ? "pack -t KEY takes ENCRYPTION_KEY_FILE "
                                            "SIGNING_TOKEN_FILE OUTPUT"
                                          : "pack takes INPUT OUTPUT"};
    }
    // An omitted --chip and one given an empty value look the same here, and both are turned down.
    if (pack.chip_name.empty()) {
        return {std::nullopt, "pack needs --chip"};
    }
    // The output is the last operand. Once it is taken off, what remains is the inputs in
    // command-line order: "enc.txt token.txt out.pktav" leaves enc.txt and token.txt, the order in
    // which a key pair is read.
    pack.output = operands.back();
    operands.pop_back();
    pack.inputs = std::move(operands);
    return parsed;
}

ParsedCommand parseInfo(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    ParsedCommand parsed = parseArguments(Command{Action::Info}, infoOptions(), args, operands);
    if (!parsed.command || parsed.command->action == Action::Help) {
        return parsed;
    }
    if (operands.size() != 1) {
        return {std::nullopt, "info takes FILE"};
    }
    parsed.command->info.file = operands.front();
    return parsed;
}

ParsedCommand parseExtract(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    ParsedCommand parsed =
        parseArguments(Command{Action::Extract}, extractOptions(), args, operands);
    if (!parsed.command || parsed.command->action == Action::Help) {
        return parsed;
    }
    ExtractOptions& extract = parsed.command->extract;
    // With "-f keys" the container is followed by two output files, otherwise by one. The exact
    // count checked next is what makes the indexed operand accesses below valid.
    const size_t outputs = extract.key_files ? 2 : 1;
    if (operands.size() != 1 + outputs) {
        return {std::nullopt, extract.key_files
                                  ? "extract -f keys takes FILE ENCRYPTION_KEY_OUTPUT "
                                    "SIGNING_TOKEN_OUTPUT"
                                  : "extract takes FILE OUTPUT"};
    }
    extract.file = operands[0];
    extract.output = operands[1];
    if (extract.key_files) {
        extract.signing_token_output = operands[2];
    }
    return parsed;
}

}  // namespace

// The prefix is skipped by hand because from_chars does not accept "0x" in base 16. "0x1F" gives
// 31, and "010" is decimal ten, not octal. A bare "0x" is too short to count as hex, so it is read
// as decimal, stops at the 'x' and is rejected. Values above 4294967295, such as "4294967296",
// fail through ec.
std::optional<uint32_t> parseU32(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Names are compared exactly, case and inner spaces included, so "BOOT RAM" must reach the program
// as one argument. Codes match only in plain decimal form: "07" and "0x7" are not accepted for
// code 7.
std::optional<int> parseImageType(const std::string& text) {
    for (const PktavCodeName& entry : TAVProgSignFormat::PKTAV_TYPE_NAMES) {
        if (text == entry.name || text == std::to_string(entry.code)) {
            return entry.code;
        }
    }
    return std::nullopt;
}

ParsedCommand parseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) {
        return {std::nullopt, "a subcommand is missing"};
    }
    // The subcommand has to come first: "--json info FILE" fails with "--json" as an unknown
    // subcommand.
    const std::string& first = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Anything after these words is ignored, so "help pack" shows the whole usage. Help on one
    // subcommand comes from "pack --help", which parseArguments handles.
    if (first == "-h" || first == "--help" || first == "help") {
        return {Command{Action::Help}, {}};
    }
    if (first == "--version") {
        return {Command{Action::Version}, {}};
    }
    if (first == "pack") {
        return parsePack(rest);
    }
    if (first == "info") {
        return parseInfo(rest);
    }
    if (first == "extract") {
        return parseExtract(rest);
    }
    return {std::nullopt, "unknown subcommand " + first};
}

namespace {

// The usage lines and the options of each subcommand; the whole usage text
// and each subcommand's help are made of the same pieces.
constexpr std::string_view kPackUsage =
    "tav_pktav pack -t TYPE -c CHIP [options] INPUT OUTPUT\n"
    "       tav_pktav pack -t KEY -c CHIP [options] ENCRYPTION_KEY_FILE SIGNING_TOKEN_FILE "
    "OUTPUT\n";
// Each usage piece ends with its own newline, so the callers add only what goes in front: "usage:
// " or seven spaces, which have the same width and keep the lines aligned.
constexpr std::string_view kInfoUsage = "tav_pktav info [--json] [-k PROFILE] FILE\n";
constexpr std::string_view kExtractUsage =
    "tav_pktav extract [-f FORMAT] [-k PROFILE] FILE OUTPUT\n"
    "       tav_pktav extract -f keys [-k PROFILE] FILE ENCRYPTION_KEY_OUTPUT "
    "SIGNING_TOKEN_OUTPUT\n";

constexpr std::string_view kPackOptions = R"(pack options:
  -t, --type TYPE          image type: BOOT, PROGBOARD, "BOOT RAM", APP, KEY,
                           EXTENSION, SE, "BOOT PROG" (or the code 0 to 7)
  -c, --chip CHIP          chip name as in the chip catalogue, for example
                           EFR32MG21A020F1024IM32 (case matters)
  -f, --input-format FMT   bin, hex or srec (default: by the input's
                           extension; .hex/.ihex/.ihx, .srec/.s19/.s28/.s37/.mot)
  -a, --base-address ADDR  flash address of a binary image's first byte
                           (needed for a binary flash image); with HEX or
                           S-record input the lowest address in the file is
                           the base, or ADDR when it is lower (FF in between)
  -V, --app-version N      application version stored in the header (default
                           0); it is not read from the image, give it here
      --se-version N       Secure Element version the image is built for
      --product-id HEX     16-byte product identifier (APP only)
  -z, --lz4                compress the payload with LZ4 (not for KEY, SE
                           and "BOOT PROG")
  -k, --key-profile FILE   encrypt with AES-256-CTR under this key profile
                           (JSON with "key" and "iv" in hex)
  -n, --name NAME          file name stored in the container (default: the
                           input's base name)
      --timestamp SECONDS  packing time stored (default: now)
)";
constexpr std::string_view kInfoOptions = R"(info options:
      --json               print one JSON object
  -k, --key-profile FILE   also decrypt and check the payload
)";
constexpr std::string_view kExtractOptions = R"(extract options:
  -f, --format FMT         bin, hex or srec (default: by OUTPUT's extension),
                           or keys: a KEY container into the two key files
                           that pack -t KEY reads
  -k, --key-profile FILE   key profile of an encrypted container
)";
// The raw string opens with a newline, which makes the blank line between an option block and this
// text; callers must not add another.
constexpr std::string_view kFooter = R"(
Numbers are decimal or 0x-prefixed hexadecimal. Output files appear only
when complete. Exit status: 0 success, 1 failure, 2 command-line error.
)";

// Copies the pieces into a string of its own, so the views need to last only for the call.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces)
        text += piece;
    return text;
}

}  // namespace

std::string usageText() {
    return joined({"usage: ", kPackUsage, "       ", kInfoUsage, "       ", kExtractUsage,
                   "       tav_pktav --help | --version\n\n"
                   "Builds, inspects and unpacks .pktav firmware containers.\n\n",
                   kPackOptions, "\n", kInfoOptions, "\n", kExtractOptions, kFooter});
}

// Lists each action and has no default, so compilers that warn about unhandled enumerators can
// point here when one is added. Help and Version have no text of their own and fall through to the
// whole usage.
std::string subcommandHelp(Action subcommand) {
    switch (subcommand) {
        case Action::Pack:
            return joined({"usage: ", kPackUsage,
                           "\nBuilds a .pktav container from an image or "
                           "a key pair.\n\n",
                           kPackOptions, kFooter});
        case Action::Info:
            return joined({"usage: ", kInfoUsage, "\nPrints what a .pktav container holds.\n\n",
                           kInfoOptions, kFooter});
        case Action::Extract:
            return joined({"usage: ", kExtractUsage,
                           "\nUnpacks a .pktav container into an image or key files.\n\n",
                           kExtractOptions, kFooter});
        case Action::Help:
        case Action::Version:
            break;
    }
    return usageText();
}

}  // namespace tav::pktav
