/*
 * Parses a command line against a table of subcommands and their options, and builds the matching
 * usage, help and error texts. parse() looks at the first argument and hands the rest to
 * parseCommand(), which first collects raw text under each option's dest and then checks and
 * converts it in the order of the definitions. Nothing is printed and no parse error is thrown:
 * help, version and errors come back as an outcome with its text. Options are told from values by
 * their leading dash, with negative whole numbers counted as values.
 */
#include "arg_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tav::cli {
namespace {

constexpr size_t kHelpColumn = 24;

// Only a dash followed by digits counts: "-5" is a value, while "-5x" and "-1.5" are treated as
// options.
bool looksLikeNegativeNumber(std::string_view token) {
    return token.size() > 1 && token[0] == '-' &&
           std::all_of(token.begin() + 1, token.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A lone "-" is not an option and can be a value. "--" does pass this test, so parseCommand()
// handles it beforehand.
bool looksLikeOption(std::string_view token) {
    return token.size() > 1 && token[0] == '-' && !looksLikeNegativeNumber(token);
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The option's word that text spells, whatever its case; none for others.
// Blanks around it are taken off, as around a number.
const std::string* wordOf(const OptionDef& option, std::string_view text) {
    // The result points into the option's own list and has the definition's spelling: " AUTO " for
    // the word "auto" yields "auto". Callers can therefore compare without regard to how the user
    // typed it.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return nullptr;
    // For " on " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    for (const std::string& word : option.words) {
        if (upper(word) == upper(std::string(text)))
            return &word;
    }
    return nullptr;
}

std::string joinQuoted(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += ", ";
        text += "'" + item + "'";
    }
    return text;
}

std::string joinBraced(const std::vector<std::string>& items) {
    std::string text = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += ",";
        text += items[i];
    }
    return text + "}";
}

// Choices win over an explicit metavar, so the user sees the values that are accepted.
std::string metavarOf(const OptionDef& option) {
    if (!option.choices.empty())
        return joinBraced(option.choices);
    if (!option.metavar.empty())
        return option.metavar;
    return option.positional() ? option.dest : upper(option.dest);
}

// "-d/--device", or the bare name of a positional.
std::string displayName(const OptionDef& option) {
    if (option.positional())
        return option.dest;
    if (option.shortName.empty())
        return option.longName;
    if (option.longName.empty())
        return option.shortName;
    return option.shortName + "/" + option.longName;
}

// Invocations of up to 20 characters share the line with their help: 2 of indent, 20 of text and 2
// of gap make 24. A longer one stands alone, and its help starts at the same column on the next
// line.
std::string helpEntry(const std::string& invocation, const std::string& help) {
    std::string line = "  " + invocation;
    if (line.size() + 2 <= kHelpColumn) {
        line.append(kHelpColumn - line.size(), ' ');
    } else {
        line += "\n" + std::string(kHelpColumn, ' ');
    }
    return line + help + "\n";
}

// Either option is set, or error is set, or both are empty, which means the token is unknown.
// attached tells "--name=" (an empty value) from "--name" (no value). option points into the
// CommandDef, which must outlive this.
struct Resolved {
    const OptionDef* option = nullptr;
    std::optional<std::string> attached;
    std::string error;
};

// Tries the forms from strict to loose: the whole token, the part before "=", a unique prefix of a
// long name, then a one-letter option with its value attached. The caller passes only tokens of
// two or more characters that start with a dash, so an option's empty short or long name never
// matches.
Resolved resolveOption(const CommandDef& command, std::string_view token) {
    std::string_view name = token;
    std::optional<std::string> attached;
    for (const auto& option : command.options) {
        if (!option.positional() && (option.shortName == token || option.longName == token)) {
            return {&option, std::nullopt, {}};
        }
    }
    // This also covers short names: "-d=5" gives the value "5", without the equals sign.
    if (const size_t eq = token.find('='); eq != std::string_view::npos) {
        name = token.substr(0, eq);
        attached = std::string(token.substr(eq + 1));
        for (const auto& option : command.options) {
            if (!option.positional() && (option.shortName == name || option.longName == name)) {
                return {&option, attached, {}};
            }
        }
    }
    if (name.starts_with("--")) {
        // Exact names have returned by now, so "--dev" is not ambiguous next to "--device". If
        // "--device" is the only match, "--de=x" resolves to it with the value "x".
        const OptionDef* match = nullptr;
        std::vector<std::string> candidates;
        for (const auto& option : command.options) {
            if (!option.longName.empty() && option.longName.starts_with(name)) {
                match = &option;
                candidates.push_back(option.longName);
            }
        }
        if (candidates.size() == 1)
            return {match, attached, {}};
        if (candidates.size() > 1) {
            std::string list;
            for (const auto& c : candidates)
                list += (list.empty() ? "" : ", ") + c;
            return {nullptr, std::nullopt,
                    "ambiguous option: " + std::string(name) + " could match " + list};
        }
        // A token with two dashes never falls through to the one-letter form below.
        return {};
    }
    // "-dVALUE": a one-letter option with its value attached.
    const std::string_view one_letter = token.substr(0, 2);
    // One-letter flags cannot be bundled: for a flag -a, "-ab" resolves to it with "b" attached,
    // which parseCommand() refuses.
    for (const auto& option : command.options) {
        if (option.shortName == one_letter) {
            return {&option, std::string(token.substr(2)), {}};
        }
    }
    return {};
}

// At least one limit must be set, since the last line reads max unchecked. The caller gets here
// only after a limit was broken.
std::string rangeText(const OptionDef& option) {
    if (option.min && option.max) {
        return "must be from " + std::to_string(*option.min) + " to " + std::to_string(*option.max);
    }
    if (option.min)
        return "must be at least " + std::to_string(*option.min);
    return "must be at most " + std::to_string(*option.max);
}

}  // namespace

// Accepts blanks around the number and one sign directly before the digits: " +07 " gives 7, while
// "- 5", "+-5" and "0x10" give none. Anything that does not fit is refused, not clamped.
std::optional<long long> parseDecimal(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // value is between 0 and the largest long long, so negating it cannot overflow.
    return negative ? -value : value;
}

ArgParser::ArgParser(std::string prog, std::string description, std::vector<CommandDef> commands,
                     std::string version)
    : prog_(std::move(prog)),
      description_(std::move(description)),
      commands_(std::move(commands)),
      version_(std::move(version)) {}

// Without a command this describes the whole program, otherwise that command alone.
std::string ArgParser::usage(const CommandDef* command) const {
    if (!command) {
        std::vector<std::string> names;
        for (const auto& c : commands_)
            names.push_back(c.name);
        const std::string version = hasVersion() ? " [--version]" : "";
        return "usage: " + prog_ + " [-h]" + version + " " + joinBraced(names) + " ...\n";
    }
    std::string text = "usage: " + prog_ + " " + command->name + " [-h]";
    for (const auto& option : command->options) {
        if (option.positional()) {
            text += " " + metavarOf(option);
            continue;
        }
        // The short name is preferred to keep the line brief. Required options stand bare, others
        // in brackets: "-d PORT" against "[-d PORT]".
        const std::string name = option.shortName.empty() ? option.longName : option.shortName;
        const std::string part =
            option.kind == ValueKind::Flag ? name : name + " " + metavarOf(option);
        text += option.required ? " " + part : " [" + part + "]";
    }
    return text + "\n";
}

std::string ArgParser::help(const CommandDef* command) const {
    std::string text = usage(command) + "\n";
    if (!command) {
        text += description_ + "\n\npositional arguments:\n";
        std::vector<std::string> names;
        for (const auto& c : commands_)
            names.push_back(c.name);
        text += "  " + joinBraced(names) + "\n";
        // helpEntry() adds its own two blanks, so the subcommands end up indented by four, beneath
        // the braced list.
        for (const auto& c : commands_)
            text += helpEntry("  " + c.name, c.help);
        text += "\noptions:\n" + helpEntry("-h, --help", "show this help message and exit");
        if (hasVersion())
            text += helpEntry("--version", "show program's version number and exit");
        return text;
    }
    text += command->help + "\n";
    const bool has_positional = std::any_of(command->options.begin(), command->options.end(),
                                            [](const OptionDef& o) { return o.positional(); });
    if (has_positional) {
        text += "\npositional arguments:\n";
        for (const auto& option : command->options) {
            if (option.positional())
                text += helpEntry(metavarOf(option), option.help);
        }
    }
    text += "\noptions:\n" + helpEntry("-h, --help", "show this help message and exit");
    for (const auto& option : command->options) {
        if (option.positional())
            continue;
        // An option with both names repeats its metavar after each, as in "-d PORT, --device
        // PORT".
        std::string invocation;
        for (const auto& name : {option.shortName, option.longName}) {
            if (name.empty())
                continue;
            if (!invocation.empty())
                invocation += ", ";
            invocation += option.kind == ValueKind::Flag ? name : name + " " + metavarOf(option);
        }
        text += helpEntry(invocation, option.help);
    }
    return text;
}

// Puts the usage line before the message, so the user sees the accepted form along with the error.
// The command's name appears in both when one is given.
ParseResult ArgParser::usageError(const CommandDef* command, const std::string& message) const {
    ParseResult result;
    result.outcome = ParseResult::Outcome::UsageError;
    const std::string prog = command ? prog_ + " " + command->name : prog_;
    result.text = usage(command) + prog + ": error: " + message + "\n";
    return result;
}

// The first argument decides, as each branch returns: options of a subcommand must come after its
// name. An empty argument list yields the default result.
ParseResult ArgParser::parse(const std::vector<std::string>& args) const {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& token = args[i];
        if (token == "-h" || token == "--help") {
            return ParseResult{ParseResult::Outcome::Help, {}, {}, help()};
        }
        if (hasVersion() && token == "--version") {
            return ParseResult{ParseResult::Outcome::Version, {}, {}, version_ + "\n"};
        }
        if (looksLikeOption(token)) {
            return usageError(nullptr, "unrecognized arguments: " + token);
        }
        if (const CommandDef* named = command(token))
            return parseCommand(*named, args, i + 1);
        std::vector<std::string> names;
        for (const auto& c : commands_)
            names.push_back(c.name);
        return usageError(nullptr, "argument command: invalid choice: '" + token +
                                       "' (choose from " + joinQuoted(names) + ")");
    }
    return ParseResult{};  // no subcommand
}

// Names must match exactly, without the abbreviations long options allow. The pointer leads into
// commands_, so it is valid only as long as this parser is.
const CommandDef* ArgParser::command(std::string_view name) const {
    const auto found = std::find_if(commands_.begin(), commands_.end(),
                                    [&](const CommandDef& c) { return c.name == name; });
    return found == commands_.end() ? nullptr : &*found;
}

// Errors have an order: a malformed option is reported while the tokens are read, then a bad
// value, then missing arguments, and unrecognized ones last. A help request ends the parse when it
// is reached, even if required arguments are missing.
ParseResult ArgParser::parseCommand(const CommandDef& command, const std::vector<std::string>& args,
                                    size_t first) const {
    ParseResult result;
    result.command = command.name;
    std::map<std::string, std::string> raw;
    std::vector<std::string> unrecognized;
    // Walks the definitions in order and stops only at positionals, so each free token fills the
    // next one wherever options stand between them.
    auto next_positional = command.options.begin();
    const auto advance_positional = [&] {
        while (next_positional != command.options.end() && !next_positional->positional())
            ++next_positional;
    };
    advance_positional();
    bool options_ended = false;

    for (size_t i = first; i < args.size(); ++i) {
        const std::string& token = args[i];
        // From here on tokens starting with a dash are positionals too, including a second "--".
        if (!options_ended && token == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && (token == "-h" || token == "--help")) {
            return ParseResult{ParseResult::Outcome::Help, command.name, {}, help(&command)};
        }
        if (!options_ended && looksLikeOption(token)) {
            const Resolved resolved = resolveOption(command, token);
            if (!resolved.error.empty())
                return usageError(&command, resolved.error);
            if (!resolved.option) {
                // Collected instead of refused at once, so that one message can name them all.
                unrecognized.push_back(token);
                continue;
            }
            if (resolved.option->kind == ValueKind::Flag) {
                // Even an empty value is refused, as in "--flag=".
                if (resolved.attached) {
                    return usageError(&command, "argument " + displayName(*resolved.option) +
                                                    ": ignored explicit argument '" +
                                                    *resolved.attached + "'");
                }
                raw[resolved.option->dest] = "1";
                continue;
            }
            // The next token serves as the value unless it looks like an option, so "-n -5" works.
            // A value such as "-x" has to be attached, as in "--name=-x".
            std::string value;
            if (resolved.attached) {
                value = *resolved.attached;
            } else if (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
                value = args[++i];
            } else {
                return usageError(&command, "argument " + displayName(*resolved.option) +
                                                ": expected one argument");
            }
            // Assignment makes the last occurrence win when an option is repeated.
            raw[resolved.option->dest] = value;
            continue;
        }
        if (next_positional == command.options.end()) {
            unrecognized.push_back(token);
            continue;
        }
        raw[next_positional->dest] = token;
        ++next_positional;
        // Keeps next_positional on a positional or at the end, which the test above relies on.
        advance_positional();
    }

    std::vector<std::string> missing;
    for (const auto& option : command.options) {
        const bool given = raw.count(option.dest) != 0;
        if (!given && (option.required || option.positional())) {
            missing.push_back(displayName(option));
            continue;
        }
        // Such an option gets no entry in values, so a caller can tell "not given" from any value.
        if (!given && !option.defaultValue)
            continue;
        // A default passes through the same checks and conversion as typed text.
        const std::string text = given ? raw[option.dest] : *option.defaultValue;
        // Choices are compared exactly, with case and blanks, unlike the words below.
        if (!option.choices.empty() &&
            std::find(option.choices.begin(), option.choices.end(), text) == option.choices.end()) {
            return usageError(&command, "argument " + displayName(option) + ": invalid choice: '" +
                                            text + "' (choose from " + joinQuoted(option.choices) +
                                            ")");
        }
        // Words are tried before the number, so an Integer option that has words can yield a
        // string or a number, and its reader must expect both. A word skips the limits.
        if (option.kind == ValueKind::Flag) {
            result.values[option.dest] = 1LL;
        } else if (const std::string* word = wordOf(option, text)) {
            result.values[option.dest] = *word;
        } else if (option.kind == ValueKind::Integer) {
            const auto number = parseDecimal(text);
            if (!number) {
                return usageError(&command, "argument " + displayName(option) +
                                                ": invalid int value: '" + text + "'");
            }
            // Both limits are inclusive: from 1 to 10 accepts 1 and 10 and refuses 11.
            if ((option.min && *number < *option.min) || (option.max && *number > *option.max)) {
                return usageError(&command, "argument " + displayName(option) + ": " +
                                                rangeText(option) + ", got " + text);
            }
            result.values[option.dest] = *number;
        } else {
            result.values[option.dest] = text;
        }
    }
    // Reported ahead of unrecognized tokens, so when both occur the user sees only the missing
    // arguments.
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing)
            list += (list.empty() ? "" : ", ") + m;
        return usageError(&command, "the following arguments are required: " + list);
    }
    if (!unrecognized.empty()) {
        std::string list;
        for (const auto& u : unrecognized)
            list += (list.empty() ? "" : " ") + u;
        return usageError(&command, "unrecognized arguments: " + list);
    }
    return result;
}

}  // namespace tav::cli
