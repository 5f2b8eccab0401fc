// Another program started with its standard output in a pipe this process reads: how a command
// of the bench runs another as a person would (and how tests run the bench). (POSIX: the
// commands that use it are not built for Windows.)
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Spawned {
    pid_t pid = -1;
    int out = -1;  // the reading end of its standard output; the caller closes it
};

// Starts `arguments` (the program's path first). Its standard error goes to `errors` (made
// anew, 0600) when given, else where this process's goes. Throws std::runtime_error.
inline Spawned spawn_reading_output(std::vector<std::string> arguments, const std::filesystem::path& errors = {}) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot start " + arguments[0] + ": no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Spawned spawned;
    const int failed = posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    spawned.out = pipe_ends[0];
    if (failed) {
        close(spawned.out);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    return spawned;
}

}  // namespace bench
