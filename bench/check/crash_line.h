// One line when a gauge crashes the process: which gauge, in which routine or callback, at
// which cycle, after which action. Written from the signal handler with write(2) alone.
#pragma once

namespace bench::check {

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on a stack of their
// own, so that a stack overflow is seen too) that, when the crash is in a gauge's code, keep
// the scenario the run has played so far (crash_scenario.h) and write the line to `fd`
// (standard error for panelbench's commands), naming that scenario; then they let the signal
// end the process as it would have. Under the sanitizers their own report comes first and the
// line follows it. Call it on the thread that runs the panel. It also guards the process
// against gauges (guard_process).
void install_crash_line(int fd);
// Formats the line into `buffer` without allocating; returns its length. A line is only
// written inside a gauge call: elsewhere this returns 0. `what`: what happened ("SIGSEGV",
// "it called exit(0)"); `kept`: the kept scenario's path.
int format_crash_line(char* buffer, int size, const char* what, const char* kept = nullptr);

// A gauge that would end the process, or take from it what the bench needs to finish (it
// calls exit or _exit, closes or replaces standard input, output or error or `fd`, forks or
// starts a program, or signals another process) is stopped there as a crash: the line says
// what it did, the scenario so far is kept, and the process ends by SIGABRT. Outside a
// gauge's code each call does what it always does.
void guard_process(int fd);
// From the guard: the crash line naming `what`, then the end. Safe in a signal handler.
[[noreturn]] void end_in_gauge(const char* what);
// True once a crash line is being written: the bench's own calls from then on pass.
bool ending_process();

}  // namespace bench::check
