// What the panelbench subcommands share: registration with the application, the exit-code
// rule, where the built modules are, and parsing of token and named-variable settings.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"
#include "output_file.h"

namespace panelbench {

// Exit codes: 0 done, 1 something failed while running, 2 the input was bad.
inline constexpr int exit_failed = 1;
inline constexpr int exit_bad_input = 2;

// Input the user has to change; main prints it on one line and exits with 2.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A subcommand adds itself to the application: its options, and a callback that does the
// work and may set the exit code (main returns it; bad input still throws BadInput).
using Setup = void (*)(CLI::App& app, int& exit_code);

// Registers a subcommand from its own source file:
//   const panelbench::Command shot_command{"shot", add_shot};
struct Command {
    Command(const char* name, Setup setup);
};

struct Registered {
    const char* name;
    Setup setup;
};
// Every registered subcommand, in the order of their names.
std::vector<Registered> commands();

// The build's modules folder: ../modules relative to this executable's folder.
std::filesystem::path module_dir();
// The module file of a gauge by name. Throws BadInput when there is none.
std::filesystem::path module_file(const std::string& gauge);

// "--set NAME=VALUE" with a variable's name or its token in hex with 0x (heading=90,
// 0x51=90), and "--named NAME=VALUE" for a named variable some gauge uses.
struct TokenSetting {
    uint32_t token;
    double value;
};
struct NamedSetting {
    std::string name;
    double value;
};
TokenSetting parse_token_setting(const std::string& text);  // throws BadInput
NamedSetting parse_named_setting(const std::string& text);  // throws BadInput

// Named values a run sets: names no gauge has registered yet are provided by the host before
// the gauges start (as whole-number storage when the value is whole), and every value is
// written again once they have started, into whatever storage then holds the name.
void provide_named(host::Panel& panel, const std::vector<NamedSetting>& settings);
void write_named(host::Panel& panel, const std::vector<NamedSetting>& settings);

// Runs the gauges where they find their files (the build folder, which holds the fire
// panel's Sound/), with sound going nowhere unless OpenAL Soft is told otherwise: pictures
// need no sound device. Call after making output paths absolute.
void enter_work_dir();

// Ends the process as `signal` (SIGINT, SIGTERM) would have, once the command has cleaned up
// after it.
[[noreturn]] void end_by(int signal);

// The picture file given by --out, checked before any work (bench/outputs/output_file.h);
// `force` lets it replace a file the bench did not write. Throws BadInput.
bench::OutputFile picture_output(const std::string& out, bool force);

}  // namespace panelbench
