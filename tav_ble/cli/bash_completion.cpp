/*
 * Builds the text of a bash completion script from the parser's command table. The helpers each
 * turn one piece of the table into shell text, and bashCompletionScript streams them into one
 * script: two shell helper functions, the completion function, then its registration. When that
 * script runs, a loop looks for the subcommand before the cursor. The subcommand's branch either
 * completes the value of the option just typed and returns, or sets `options` and `argument` for
 * the shared code at the end.
 */
#include "bash_completion.h"

#include <cctype>
#include <sstream>

namespace tav::cli {
namespace {

// Anything but a letter or digit becomes an underscore, so the result can name a shell function
// and prefix the two helpers: tav_ble gives _tav_ble, and a-b would give _a_b.
std::string functionName(const ArgParser& parser) {
    std::string name = "_" + parser.prog();
    for (char& c : name) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold;
        // hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
    std::string text;
    for (const auto& word : words) {
        // The test looks at the text so far, not at the position, so leading empty words add no
        // separator.
        if (!text.empty())
            text += separator;
        text += word;
    }
    return text;
}

std::string optionNames(const CommandDef& command) {
    std::vector<std::string> names;
    for (const auto& option : command.options) {
        if (!option.shortName.empty())
            names.push_back(option.shortName);
        if (!option.longName.empty())
            names.push_back(option.longName);
    }
    names.insert(names.end(), {"-h", "--help"});
    return joined(names);
}

// Two names become a shell alternation such as -b|--baudrate, so either spelling selects the same
// branch. At least one name must be set, or the pattern would be empty.
std::string casePattern(const OptionDef& option) {
    if (option.shortName.empty())
        return option.longName;
    if (option.longName.empty())
        return option.shortName;
    return option.shortName + "|" + option.longName;
}

// The shell words that complete a value of this option or argument.
std::string valueAction(const OptionDef& option, const std::string& helpers) {
    // The order sets the precedence: choices, then words, then the completion kind. The baud rate
    // has no choices but one word, so that word is what gets offered for it.
    if (!option.choices.empty())
        return "COMPREPLY=($(compgen -W \"" + joined(option.choices) + "\" -- \"$cur\"))";
    // A number, or one of the option's words: the words are what a shell can offer.
    if (!option.words.empty())
        return "COMPREPLY=($(compgen -W \"" + joined(option.words) + "\" -- \"$cur\"))";
    switch (option.completion) {
        case Completion::File:
            return helpers + "_files";
        case Completion::Device:
            return helpers + "_devices";
        case Completion::None:
            break;
    }
    return ":";  // a number or a free text: nothing to offer
}

// Both shell functions read `cur` from the completion function that calls them, through bash's
// dynamic scoping, and leave their result in COMPREPLY. Their suffixes must match those
// valueAction appends.
void writeHelpers(std::ostream& out, const std::string& name) {
    out << name << "_files()\n"
        << "{\n"
        << "    compopt -o filenames 2>/dev/null\n"
        << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "}\n\n"
        // Globs, not ls: nothing to parse, and a pattern that matches no
        // device stays out of the list.
        << name << "_devices()\n"
        << "{\n"
        << "    local device devices=()\n"
        << "    for device in /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/* /dev/pts/[0-9]*; do\n"
        << "        [[ -e $device ]] && devices+=(\"$device\")\n"
        << "    done\n"
        << "    COMPREPLY=($(compgen -W \"${devices[*]}\" -- \"$cur\"))\n"
        << "}\n\n";
}

// Writes one branch of the outer case. Options that take a value become inner branches on $prev
// that return at once, so the assignments after the inner esac run only when the previous word
// expects no value.
void writeCommandCase(std::ostream& out, const CommandDef& command, const std::string& name) {
    out << "        " << command.name << ")\n"
        << "            case $prev in\n";
    const OptionDef* positional = nullptr;
    for (const auto& option : command.options) {
        if (option.positional()) {
            // The script has a single `argument`, so the first positional supplies its action.
            if (!positional)
                positional = &option;
            continue;
        }
        if (option.kind == ValueKind::Flag)
            continue;  // takes no value: the next word is completed as usual
        out << "                " << casePattern(option) << ")\n"
            << "                    " << valueAction(option, name) << "\n"
            << "                    return ;;\n";
    }
    out << "            esac\n"
        << "            options=\"" << optionNames(command) << "\"\n";
    // The single quotes keep $cur and $(...) unexpanded until the final eval, so an action must
    // not contain a single quote itself. Without a positional, `argument` keeps its initial ":"
    // and the eval does nothing.
    if (positional)
        out << "            argument='" << valueAction(*positional, name) << "'\n";
    out << "            ;;\n";
}

}  // namespace

std::string bashCompletionScript(const ArgParser& parser) {
    const std::string name = functionName(parser);
    std::vector<std::string> commandNames;
    for (const auto& command : parser.commands())
        commandNames.push_back(command.name);

    std::ostringstream out;
    out << "# bash completion for " << parser.prog()
        << ", written from its command-line table at build time.\n\n";
    writeHelpers(out, name);
    // The scan stops short of the word under the cursor and at the first word that names a
    // subcommand: completing after "tav_ble update -d" finds command=update and prev=-d. The
    // command list must not be empty, since it forms the pattern of that case.
    out << name << "()\n"
        << "{\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local command=\"\" options=\"\" argument=\":\" i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case ${COMP_WORDS[i]} in\n"
        << "            " << joined(commandNames, "|") << ")\n"
        << "                command=${COMP_WORDS[i]}\n"
        << "                break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    if [[ -z $command ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"" << joined(commandNames) << " -h --help"
        << (parser.hasVersion() ? " --version" : "") << "\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    case $command in\n";
    for (const auto& command : parser.commands())
        writeCommandCase(out, command, name);
    out << "    esac\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "    else\n"
        // The action is one of the fixed texts written above.
        << "        eval \"$argument\"\n"
        << "    fi\n"
        << "}\n\n"
        << "complete -F " << name << " " << parser.prog() << "\n";
    return out.str();
}

}  // namespace tav::cli
