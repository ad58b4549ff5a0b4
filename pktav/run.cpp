// Dispatch: the parsed command line to its subcommand.
#include "commands.h"
#include "tav_version.h"

namespace tav::pktav {

// A command line that does not parse puts the problem and the usage text on err with EXIT_USAGE;
// help that was asked for goes to out with EXIT_OK.
int runPktav(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedCommand parsed = parseCommandLine(args);
    if (!parsed.command) {
        err << "tav_pktav: " << parsed.error << "\n" << usageText();
        return EXIT_USAGE;
    }
    const Command& command = *parsed.command;
    switch (command.action) {
        case Action::Pack:
            return runPack(command.pack, out, err);
        case Action::Info:
            return runInfo(command.info, out, err);
        case Action::Extract:
            return runExtract(command.extract, out, err);
        case Action::Version:
            out << "tav_pktav " << TAV_VERSION_TEXT << '\n';
            return EXIT_OK;
        // Leaves the switch for the shared ending below, which also gives the function a return on
        // every path.
        case Action::Help:
            break;
    }
    // Without a topic this is the same general text that a usage error shows.
    out << (command.help_topic ? subcommandHelp(*command.help_topic) : usageText());
    return EXIT_OK;
}

}  // namespace tav::pktav
