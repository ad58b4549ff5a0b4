// The command line of tav_pktav: three subcommands (pack, info, extract),
// --help and --version. Parsing is pure: it turns the arguments into one
// Command or a message naming the first problem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "image_io.h"

namespace tav::pktav {

struct PackOptions {
    int type = 0;
    std::string chip_name;
    std::optional<ImageFormat> input_format;
    std::optional<uint32_t> base_addr;
    uint32_t version_app = 0;
    uint32_t se_version = 0;
    Bytes product_id;
    bool compress = false;
    std::optional<std::string> key_profile;
    std::optional<std::string> name;
    std::optional<uint64_t> timestamp;
    // One image file; for a key pair the encryption-key file and the
    // signing-token file.
    std::vector<std::string> inputs;
    std::string output;
};

struct InfoOptions {
    std::string file;
    bool json = false;
    std::optional<std::string> key_profile;
};

struct ExtractOptions {
    std::string file;
    std::string output;
    std::optional<ImageFormat> format;
    std::optional<std::string> key_profile;
    // -f keys: a key pair into its two key files, output being the
    // encryption-key file.
    bool key_files = false;
    std::string signing_token_output;
};

enum class Action { Pack, Info, Extract, Help, Version };

struct Command {
    Action action = Action::Help;
    // Help: the subcommand whose help was asked for ("pack --help"); none
    // for the whole usage.
    std::optional<Action> help_topic;
    PackOptions pack;
    InfoOptions info;
    ExtractOptions extract;
};

struct ParsedCommand {
    std::optional<Command> command;
    std::string error;  // set when command is absent
};

// args without the program name.
ParsedCommand parseCommandLine(const std::vector<std::string>& args);
std::string usageText();
// One subcommand's usage lines and options (the whole usage for any other
// action).
std::string subcommandHelp(Action subcommand);

// A 32-bit number in decimal or, with 0x, hexadecimal.
std::optional<uint32_t> parseU32(const std::string& text);
// An image type by its name in the format's table ("BOOT", "BOOT RAM",
// "APP", ...) or by its code.
std::optional<int> parseImageType(const std::string& text);

}  // namespace tav::pktav
