// panelbench: loads gauge modules into the panel host and drives them. Subcommands register
// themselves (commands.h); this file holds the application, the shared helpers and the
// rule that bad input is one line on standard error and exit code 2.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>

#include "commands.h"
#if !defined(_WIN32)
#include "crash_line.h"
#endif
#include "os.h"
#include "reference.h"
#include "scenario.h"
#include "system.h"
#include "tokens.h"

namespace panelbench {
namespace {

// A function-local static exists on first use, so Command objects built during static
// initialisation in other files can register safely in any order.
std::map<std::string, Setup>& registry() {
    static std::map<std::string, Setup> commands;
    return commands;
}

double parse_number(const std::string& text, const std::string& setting) {
    char* end = nullptr;
    // strtod accepts leading spaces and forms such as 1e3, so "1e3" gives 1000.
    const double value = std::strtod(text.c_str(), &end);
    // Rejects empty text, any trailing characters (in "12abc" the end stops at 'a') and NaN.
    if (text.empty() || end != text.c_str() + text.size() || std::isnan(value))
        throw BadInput(setting + ": '" + text + "' is not a number");
    return value;
}

}  // namespace

// A second command with the same name replaces the first one's setup.
Command::Command(const char* name, Setup setup) { registry()[name] = setup; }

std::vector<Registered> commands() {
    std::vector<Registered> all;
    // The map keeps names sorted, so commands come back in name order; each c_str points into a
    // key of the static map and stays valid.
    for (const auto& [name, setup] : registry()) all.push_back({name.c_str(), setup});
    return all;
}

std::filesystem::path module_dir() {
    const std::filesystem::path self = host::system::executable_file();
    // The modules sit in ../modules from the executable; when its path is unknown the current
    // folder stands in for the executable's folder.
    return ((self.empty() ? std::filesystem::current_path() : self.parent_path()) / ".." / "modules").lexically_normal();
}

std::filesystem::path module_file(const std::string& gauge) {
    // Only letters, digits, '_' and '-' are allowed, so no slash or ".." can move the file out of
    // the modules folder.
    const bool plain = !gauge.empty() && std::all_of(gauge.begin(), gauge.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!plain) throw BadInput("'" + gauge + "' is not a gauge name");
    const std::filesystem::path file = module_dir() / (gauge + host::system::module_extension);
    if (!std::filesystem::is_regular_file(file))
        throw BadInput("no gauge '" + gauge + "' in " + file.parent_path().string());
    return file;
}

TokenSetting parse_token_setting(const std::string& text) {
    const std::string setting = "--set " + text;
    const size_t equals = text.find('=');
    // Only the first '=' splits the text; everything after it must parse as a number.
    if (equals == std::string::npos) throw BadInput(setting + ": expected NAME=VALUE or TOKEN=VALUE, e.g. heading=90 or 0x41=256");
    const std::string name = text.substr(0, equals);
    const bench::TokenInfo* info = bench::lookup_token(name);
    if (!info)
        throw BadInput(setting + ": '" + name + "' is not a variable the gauges read (a name such as heading, or its token in hex such as 0x51; see panelbench info)");
    // The setting carries the token the table gives, whether the name was written out or as its
    // hex token.
    return {info->token, parse_number(text.substr(equals + 1), setting)};
}

NamedSetting parse_named_setting(const std::string& text) {
    const std::string setting = "--named " + text;
    const size_t equals = text.find('=');
    // A leading '=' leaves no name and is refused here.
    if (equals == std::string::npos || equals == 0) throw BadInput(setting + ": expected NAME=VALUE, e.g. FD_XBAR=1");
    const std::string name = text.substr(0, equals);
    if (!bench::known_named(name))
        throw BadInput(setting + ": no gauge uses a named variable '" + name + "' (known: " + bench::named_list() + ")");
    return {name, parse_number(text.substr(equals + 1), setting)};
}

void provide_named(host::Panel& panel, const std::vector<NamedSetting>& settings) {
    for (const NamedSetting& setting : settings) {
        // A variable already present, such as one a gauge registered, is neither re-provided nor
        // written here; write_named writes it.
        if (panel.named().has(setting.name)) continue;
        // Integral values with magnitude under 2^31 become int32: 1 gives int32, while 1.5 and 3e9
        // give float64, and so does -2147483648 because the bound is strict.
        const bool whole = setting.value == std::trunc(setting.value) && std::abs(setting.value) < 2147483648.0;
        panel.named().provide(setting.name, whole ? named_int32 : named_float64);
        panel.named().write(setting.name, setting.value);
    }
}

// Writes every setting, whoever provided the variable.
void write_named(host::Panel& panel, const std::vector<NamedSetting>& settings) {
    for (const NamedSetting& setting : settings) panel.named().write(setting.name, setting.value);
}

void end_by(int signal) {
    // Restoring the default action before raising ends the process as the signal itself would.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);  // a signal the process blocks
}

void enter_work_dir() {
    bench::os::mute_sound_by_default();
    // Work happens in the folder above the modules, the build folder.
    std::filesystem::current_path(module_dir().parent_path());
}

}  // namespace panelbench

namespace {

// One line for what ended the command; its exit code.
int said(const std::exception& error, int exit_code) {
    std::cerr << "panelbench: " << error.what() << '\n';
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A gauge that crashes any command says where: its name, routine or callback, and cycle.
    bench::check::install_crash_line(2);
#endif
    CLI::App app{"panelbench: runs the gauge modules in the panel host and writes what they show"};
    // Exactly one subcommand must be given.
    app.require_subcommand(1);
    int exit_code = 0;
    // Each setup adds its subcommand; they all get exit_code by reference, so a command's callback
    // can set the code main returns.
    for (const panelbench::Registered& command : panelbench::commands()) command.setup(app, exit_code);
    try {
        // Subcommand callbacks run inside parse, so their exceptions are caught by the handlers
        // below.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // app.exit prints the help and returns its exit code.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // Parse errors, BadInput, bench input errors and unusable modules all end with the
        // bad-input code; any other exception gives exit_failed.
        return said(error, panelbench::exit_bad_input);
    } catch (const panelbench::BadInput& error) {
        return said(error, panelbench::exit_bad_input);
    } catch (const bench::InputError& error) {
        return said(error, panelbench::exit_bad_input);
    } catch (const host::LoadError& error) {
        return said(error, panelbench::exit_bad_input);  // a module that cannot be used, whichever command loads it
    } catch (const std::exception& error) {
        return said(error, panelbench::exit_failed);
    }
    return exit_code;
}
