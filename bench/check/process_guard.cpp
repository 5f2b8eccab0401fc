// The process's own calls that a gauge must not make, defined in the program so that a module's
// calls bind here first (the program exports these names: bench/panelbench/CMakeLists.txt). A
// call from a gauge's code ends in a crash line saying what it did; any other call goes on to
// the C library's own.
//
// Each of these would otherwise pass unseen: exit and _exit end a run that then looks
// finished (exit code 0, nothing written); closing standard error or the validator's result
// pipe silences the line that would have named the gauge; a forked copy runs the panel a
// second time and holds the validator's pipes open; a signal to the parent ends the validator.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include "call_site.h"
#include "crash_line.h"

namespace bench::check {
namespace {

// Standard input, output and error, and the descriptor the crash line is written to.
constexpr int most_guarded = 4;
std::atomic<int> guarded[most_guarded] = {0, 1, 2, 2};

bool in_gauge() { return !ending_process() && host::in_gauge_code(); }

bool is_guarded(long first, long last) {
    for (const auto& fd : guarded) {
        const int held = fd.load(std::memory_order_relaxed);
        if (held >= first && held <= last) return true;
    }
    return false;
}

// The C library's own function of that name, found once (before any signal handler may
// need it: guard_process looks each up).
template <class Function>
Function* next(std::atomic<Function*>& slot, const char* name) {
    Function* found = slot.load(std::memory_order_relaxed);
    if (!found) {
        found = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
        slot.store(found, std::memory_order_relaxed);
    }
    return found;
}

std::atomic<void (*)(int)> next_exit{nullptr}, next_exit_now{nullptr}, next_exit_at_once{nullptr};
std::atomic<int (*)(unsigned, unsigned, int)> next_close_range{nullptr};
std::atomic<int (*)(int)> next_close{nullptr};
std::atomic<int (*)(int, int)> next_dup2{nullptr};
std::atomic<int (*)(int, int, int)> next_dup3{nullptr};
std::atomic<pid_t (*)()> next_fork{nullptr};
std::atomic<int (*)(pid_t, int)> next_kill{nullptr};
std::atomic<int (*)(const char*)> next_system{nullptr};
using Spawn = int(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
                  char* const*);
std::atomic<Spawn*> next_posix_spawn{nullptr}, next_posix_spawnp{nullptr};

}  // namespace

void guard_process(int fd) {
    if (fd > 2) guarded[3].store(fd, std::memory_order_relaxed);
    next(next_exit, "exit");
    next(next_exit_now, "_exit");
    next(next_exit_at_once, "_Exit");
    next(next_close, "close");
    next(next_close_range, "close_range");
    next(next_dup2, "dup2");
    next(next_dup3, "dup3");
    next(next_fork, "fork");
    next(next_kill, "kill");
    next(next_system, "system");
    next(next_posix_spawn, "posix_spawn");
    next(next_posix_spawnp, "posix_spawnp");
}

}  // namespace bench::check

using namespace bench::check;

extern "C" {

[[gnu::visibility("default")]] void exit(int status) noexcept {
    if (in_gauge()) end_in_gauge("it called exit");
    next(next_exit, "exit")(status);
    __builtin_unreachable();
}

[[gnu::visibility("default")]] void _exit(int status) {
    if (in_gauge()) end_in_gauge("it called _exit");
    // The next one, not the system call: a sanitizer's runtime does its own work at _exit.
    next(next_exit_now, "_exit")(status);
    __builtin_unreachable();
}

[[gnu::visibility("default")]] void _Exit(int status) noexcept {
    if (in_gauge()) end_in_gauge("it called _Exit");
    next(next_exit_at_once, "_Exit")(status);
    __builtin_unreachable();
}

[[gnu::visibility("default")]] int close(int fd) {
    if (in_gauge() && is_guarded(fd, fd)) end_in_gauge("it closed a descriptor of the bench's own");
    return next(next_close, "close")(fd);
}

[[gnu::visibility("default")]] int close_range(unsigned first, unsigned last, int flags) noexcept {
    if (in_gauge() && is_guarded(first, last)) end_in_gauge("it closed a descriptor of the bench's own");
    return next(next_close_range, "close_range")(first, last, flags);
}

[[gnu::visibility("default")]] int dup2(int from, int to) noexcept {
    if (in_gauge() && is_guarded(to, to)) end_in_gauge("it replaced a descriptor of the bench's own");
    return next(next_dup2, "dup2")(from, to);
}

[[gnu::visibility("default")]] int dup3(int from, int to, int flags) noexcept {
    if (in_gauge() && is_guarded(to, to)) end_in_gauge("it replaced a descriptor of the bench's own");
    return next(next_dup3, "dup3")(from, to, flags);
}

[[gnu::visibility("default")]] pid_t fork() noexcept {
    if (in_gauge()) end_in_gauge("it forked the process");
    return next(next_fork, "fork")();
}

[[gnu::visibility("default")]] int system(const char* command) {
    if (in_gauge()) end_in_gauge("it started a program");
    return next(next_system, "system")(command);
}

[[gnu::visibility("default")]] int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                                               const posix_spawnattr_t* attributes, char* const argv[],
                                               char* const envp[]) {
    if (in_gauge()) end_in_gauge("it started a program");
    return next(next_posix_spawn, "posix_spawn")(pid, path, actions, attributes, argv, envp);
}

[[gnu::visibility("default")]] int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                                                const posix_spawnattr_t* attributes, char* const argv[],
                                                char* const envp[]) {
    if (in_gauge()) end_in_gauge("it started a program");
    return next(next_posix_spawnp, "posix_spawnp")(pid, file, actions, attributes, argv, envp);
}

[[gnu::visibility("default")]] int kill(pid_t pid, int signal) noexcept {
    if (in_gauge() && pid != getpid()) end_in_gauge("it sent a signal to another process");
    return next(next_kill, "kill")(pid, signal);
}

}  // extern "C"
