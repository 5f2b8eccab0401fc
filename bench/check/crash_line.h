// One line when a gauge crashes the process: which gauge, in which routine or callback, at
// which cycle, after which action. Written from the signal handler with write(2) alone.
#pragma once

namespace bench::check {

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that, when the crash is
// in a gauge's code, keep the scenario the run has played so far (crash_scenario.h) and write
// the line to `fd` (standard error for panelbench's commands), naming that scenario; then
// they let the signal end the process as it would have. Under the sanitizers their own report
// comes first and the line follows it.
void install_crash_line(int fd);
// Formats the line into `buffer` without allocating; returns its length. A line is only
// written inside a gauge call: elsewhere this returns 0. `kept`: the kept scenario's path.
int format_crash_line(char* buffer, int size, int signal, const char* kept = nullptr);

}  // namespace bench::check
