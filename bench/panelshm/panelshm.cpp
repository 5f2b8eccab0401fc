// panelshm: the outside party of a named shared-memory word, such as the thrust rating panel's
// enable word LIMITSELMAP.
//
//   panelshm set LIMITSELMAP 1    writes the word (the memory is created, 4 zero bytes, if absent)
//   panelshm get LIMITSELMAP      prints the word
//   panelshm remove LIMITSELMAP   removes the name (panels that mapped it keep their memory)
//
// Exit codes: 0 done, 1 the memory could not be read, written or removed, 2 bad input.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "file_mapping.h"

namespace {

constexpr int exit_failed = 1;
constexpr int exit_bad_input = 2;

// Names are the panel's own, without the leading '/' of the system's object name.
std::string check_name(const std::string& name) {
    return platform::valid_shared_memory_name(name) ? std::string()
                                                    : "'" + name + "' is not a shared-memory name (1 to 250 characters, no '/')";
}

// The whole text as a signed 32-bit decimal integer.
std::optional<int32_t> parse_word(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string check_word(const std::string& text) {
    return parse_word(text) ? std::string() : "'" + text + "' is not a signed 32-bit integer";
}

int get(const std::string& name) {
    const auto word = observe::read_shared_word(name);
    if (!word) {
        std::fprintf(stderr, "panelshm: %s: %s\n", name.c_str(), observe::shared_memory_failure().c_str());
        return exit_failed;
    }
    std::printf("%d\n", int(*word));
    return 0;
}

int set(const std::string& name, int32_t value) {
    if (!observe::write_shared_word(name, value)) {
        std::fprintf(stderr, "panelshm: %s: cannot write the word: %s\n", name.c_str(),
                     observe::shared_memory_failure().c_str());
        return exit_failed;
    }
    return 0;
}

int remove(const std::string& name) {
    if (!observe::remove_shared_memory(name)) {
        std::fprintf(stderr, "panelshm: %s: %s\n", name.c_str(), observe::shared_memory_failure().c_str());
        return exit_failed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads and writes the 32-bit word at the start of a named shared memory."};
    app.require_subcommand(1);

    std::string name;
    std::string value;
    CLI::App* get_command = app.add_subcommand("get", "Print the word");
    get_command->add_option("name", name, "Shared-memory name, e.g. LIMITSELMAP")->required()->check(check_name);
    CLI::App* set_command = app.add_subcommand("set", "Write the word, creating the memory if absent");
    set_command->add_option("name", name, "Shared-memory name, e.g. LIMITSELMAP")->required()->check(check_name);
    set_command->add_option("value", value, "Signed 32-bit integer, e.g. 1 to enable")->required()->check(check_word);
    CLI::App* remove_command = app.add_subcommand("remove", "Remove the name");
    remove_command->add_option("name", name, "Shared-memory name, e.g. LIMITSELMAP")->required()->check(check_name);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : exit_bad_input;
    }
    if (*get_command) return get(name);
    if (*set_command) return set(name, *parse_word(value));
    return remove(name);
}
