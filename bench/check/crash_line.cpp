#include "crash_line.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "call_site.h"
#include "crash_scenario.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace bench::check {
namespace {

int crash_fd = 2;
volatile sig_atomic_t line_written = 0;  // a sanitizer's death and its abort write one line

// Appends text to a fixed buffer; what does not fit is cut.
struct Line {
    char* buffer;
    int size;
    int length = 0;
    void add(const char* text) {
        while (text && *text && length < size - 1) buffer[length++] = *text++;
    }
    void add(uint64_t number) {
        char digits[24];
        int n = 0;
        do digits[n++] = char('0' + number % 10);
        while ((number /= 10) && n < 24);
        while (n) {
            const char digit[2] = {digits[--n], 0};
            add(digit);
        }
    }
};

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a sanitizer's report";
    }
}

bool in_gauge_call() {
    return host::call_site.gauge.load(std::memory_order_relaxed) && host::call_site.routine.load(std::memory_order_relaxed);
}

// The run's scenario so far is kept first, so that the line can name it.
void write_line(const char* what) {
    if (line_written) return;
    line_written = 1;
    char buffer[1024];
    const char* kept = in_gauge_call() ? keep_crash_scenario() : nullptr;
    const int length = format_crash_line(buffer, sizeof buffer, what, kept);
    if (length > 0) [[maybe_unused]] const ssize_t written = write(crash_fd, buffer, size_t(length));
}

void on_crash(int signal) {
    write_line(signal_name(signal));
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// A stack overflow leaves no stack for the handler: it runs on one of its own. Only the panel
// thread runs gauge code, and that is the thread that installs the handlers.
void give_handlers_a_stack() {
    static char stack[256 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
void on_sanitizer_death() { write_line(signal_name(0)); }
#endif

}  // namespace

int format_crash_line(char* buffer, int size, const char* what, const char* kept) {
    if (!in_gauge_call()) return 0;
    Line line{buffer, size};
    line.add("panelbench: gauge ");
    line.add(host::call_site.gauge.load(std::memory_order_relaxed));
    line.add(" crashed in ");
    line.add(host::call_site.routine.load(std::memory_order_relaxed));
    line.add(" at cycle ");
    line.add(host::call_site.cycle.load(std::memory_order_relaxed));
    line.add(" (");
    line.add(what);
    line.add(")");
    if (host::call_site.in_host.load(std::memory_order_relaxed)) line.add(", in the host's work for it");
    if (host::last_action_text[0]) {
        line.add("; last action: ");
        line.add(host::last_action_text);
    }
    if (kept) {
        line.add("; played so far: ");
        line.add(kept);
    }
    line.add("\n");
    buffer[line.length] = 0;
    return line.length;
}

bool ending_process() { return line_written; }

void end_in_gauge(const char* what) {
    write_line(what);
    std::signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    std::_Exit(128 + SIGABRT);  // a process that blocks SIGABRT ends all the same
}

void install_crash_line(int fd) {
    crash_fd = fd;
    give_handlers_a_stack();
    struct sigaction action {};
    action.sa_handler = on_crash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
    guard_process(fd);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
}

}  // namespace bench::check

// UBSan, where a module built with it brings it in, ends the process with an abort instead of
// an exit, so that the crash line says where. It asks the program for its defaults (the
// program exports this symbol); UBSAN_OPTIONS still overrides them.
extern "C" [[gnu::visibility("default")]] const char* __ubsan_default_options() { return "abort_on_error=1"; }
