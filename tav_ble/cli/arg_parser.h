// A small table-driven command-line parser with subcommands, typed options,
// choices and generated help. It exists because the tool's options include
// single-dash names of several letters (-dbg, -dbgo, -dbgf, -fr), which the
// usual C++ parsers cannot declare.
//
// Accepted forms: "-x VALUE", "-xVALUE" (one-letter names), "-name VALUE",
// "--long VALUE", "--long=VALUE", "-name=VALUE", and unique prefixes of long
// names ("--dev" for "--device"). Integers are decimal only.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tav::cli {

// Flag: an option that takes no value; present (as 1) only when given.
enum class ValueKind { Text, Integer, Flag };

// What a shell may offer for a value: the choices when there are some,
// otherwise files, serial devices or nothing.
enum class Completion { None, File, Device };

struct OptionDef {
    std::string dest;       // the field of the parsed record
    std::string shortName;  // "-d", "-dbg"; empty for a positional
    std::string longName;   // "--device"; empty for a positional
    ValueKind kind = ValueKind::Text;
    std::vector<std::string> choices;  // empty: any value
    std::optional<std::string> defaultValue;
    bool required = false;
    std::string help;
    std::string metavar;           // shown in usage; defaults from dest
    std::optional<long long> min;  // integer bounds, inclusive
    std::optional<long long> max;
    // Words an Integer option takes besides numbers, in any case; the value
    // is then the word as written here ("auto").
    std::vector<std::string> words;
    Completion completion = Completion::None;
    bool positional() const { return shortName.empty() && longName.empty(); }
};

struct CommandDef {
    std::string name;
    std::string help;
    std::vector<OptionDef> options;  // in declaration (and help) order
};

using Value = std::variant<std::string, long long>;

struct ParseResult {
    enum class Outcome { Run, Help, Version, UsageError };
    Outcome outcome = Outcome::Run;
    std::string command;  // empty when no subcommand was given
    std::map<std::string, Value> values;
    // help text (Help), the version line (Version) or usage plus error line
    // (UsageError)
    std::string text;
};

class ArgParser {
  public:
    // version: the line that a top-level --version prints; empty for no
    // such option.
    ArgParser(std::string prog, std::string description, std::vector<CommandDef> commands,
              std::string version = {});

    ParseResult parse(const std::vector<std::string>& args) const;

    const std::string& prog() const { return prog_; }
    const std::vector<CommandDef>& commands() const { return commands_; }
    // The subcommand spelled exactly so; none for another name.
    const CommandDef* command(std::string_view name) const;
    bool hasVersion() const { return !version_.empty(); }

    std::string usage(const CommandDef* command = nullptr) const;
    std::string help(const CommandDef* command = nullptr) const;

  private:
    ParseResult parseCommand(const CommandDef& command, const std::vector<std::string>& args,
                             size_t first) const;
    ParseResult usageError(const CommandDef* command, const std::string& message) const;

    std::string prog_;
    std::string description_;
    std::vector<CommandDef> commands_;
    std::string version_;
};

// Decimal integer with an optional sign and blanks around it, as the command
// line takes integers; nothing for anything else ("0x0B", "", "12a").
std::optional<long long> parseDecimal(std::string_view text);

}  // namespace tav::cli
