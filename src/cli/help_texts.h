#pragma once

// What `COMMAND --help`, the manual page and the shell completion say of each command and
// option, beside the command table that runs them.

#include <span>
#include <string_view>

namespace tessra::cli {

struct CommandHelp {
    const char* name;
    // What each positional after DISK is, for completion: 'L' a local path, 'D' a path on the
    // disk, 'B' either, 'S' a sync side (":" and a disk path, or a local folder), '-' neither;
    // the last one stands for any further.
    const char* positions;
    const char* details;  // a paragraph beyond the summary
    const char* example;
};

struct OptionHelp {
    const char* name;
    const char* value;  // what it takes ("N", "FILE"), or nothing for a flag
    const char* text;
};

// The help of a command of the table; every command has one.
const CommandHelp& HelpOf(std::string_view command);

// An option's description, the same for every command that takes it.
const OptionHelp& OptionOf(std::string_view option);

// The options that come before or after any command.
std::span<const OptionHelp> GlobalOptions();

// The environment variables the commands read, as options without a value.
std::span<const OptionHelp> Environment();

}  // namespace tessra::cli
