// Each case runs in a child process of its own, so that a crash, a hang or a sanitizer's
// report ends the case and not the validator. The child writes lines on a result pipe; its
// standard error goes to a second pipe, where the sanitizers' reports are read.
#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "call_site.h"
#include "crash_line.h"
#include "internal.h"
#include "output_folder.h"
#include "scenario_writer.h"

namespace bench::check {
namespace {

using Clock = std::chrono::steady_clock;

// The child's last line, once its body has returned.
const std::string finished_line = "finished";

void say_on(int fd, const std::string& line) {
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Ends the child when one routine or callback has run longer than the budget: the call
// site's count of calls has not moved while it names a routine.
[[noreturn]] void watchdog(int fd, double budget_seconds) {
    uint64_t calls = host::call_site.calls.load();
    auto since = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t now_calls = host::call_site.calls.load();
        const char* routine = host::call_site.routine.load();
        if (now_calls != calls || !routine) {
            calls = now_calls, since = Clock::now();
            continue;
        }
        if (std::chrono::duration<double>(Clock::now() - since).count() < budget_seconds) continue;
        std::ostringstream line;
        line << "finding\thang\t" << routine << "\t" << host::call_site.cycle.load() << "\tstill running after "
             << budget_seconds << " s";
        say_on(fd, line.str());
        _exit(3);
    }
}

// Reads both pipes until the child closes them or the time is up; false when it is up. A
// child that ended while something it started still holds the pipes is not waited for: what
// it wrote is read and the rest of its group is ended (its status is then in `status`).
bool drain(const Child& child, std::string& result, std::string& errors, std::optional<int>& status) {
    pollfd fds[2] = {{child.result_fd, POLLIN, 0}, {child.error_fd, POLLIN, 0}};
    std::string* into[2] = {&result, &errors};
    int open = 2;
    const auto read_from = [&](int i) {
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into[i]->size() < (1u << 20)) into[i]->append(buffer, size_t(n));
            return true;
        }
        if (n < 0 && errno == EINTR) return true;
        if (n < 0 && errno == EAGAIN) return false;  // all there is, from a child that has ended
        fds[i].fd = -1;
        --open;
        return false;
    };
    while (open > 0) {
        stop_if_interrupted();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(child.deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (poll(fds, 2, int(std::min<long long>(left, 100))) < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) read_from(i);
        if (open == 0) break;
        int ended = 0;
        if (waitpid(child.pid, &ended, WNOHANG) == child.pid) {
            status = ended;
            kill(-child.pid, SIGKILL);
            for (int i = 0; i < 2; ++i)
                if (fds[i].fd >= 0) {
                    fcntl(fds[i].fd, F_SETFL, fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
                    while (fds[i].fd >= 0 && read_from(i)) {
                    }
                }
            break;
        }
    }
    return true;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

// "panelbench: gauge G crashed in R at cycle N (SIG)" as a finding.
std::optional<Finding> crash_line(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        const size_t in = line.find(" crashed in "), at = line.find(" at cycle ");
        if (line.rfind("panelbench: gauge ", 0) != 0 || in == std::string::npos || at == std::string::npos) continue;
        Finding finding{"crash", line.substr(in + 12, at - in - 12), std::strtoull(line.c_str() + at + 10, nullptr, 10), ""};
        const size_t open = line.find('(', at);
        finding.detail = open == std::string::npos ? "" : line.substr(open + 1, line.find(')', open) - open - 1);
        return finding;
    }
    return std::nullopt;
}

// The first line of a sanitizer's report that says what happened.
std::string report_line(const std::string& errors, const char* marker) {
    const size_t at = errors.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = errors.rfind('\n', at) == std::string::npos ? 0 : errors.rfind('\n', at) + 1;
    std::string line = errors.substr(start, errors.find('\n', at) - start);
    // The path of the source is the machine's: only its file name is kept.
    const size_t slash = line.rfind('/', line.find(": runtime error"));
    if (slash != std::string::npos && line.find(": runtime error") != std::string::npos) line = line.substr(slash + 1);
    return line;
}

Finding classify(ChildResult& result, int status, bool timed_out) {
    std::optional<Finding> crashed = crash_line(result.lines);
    Finding where = crashed ? *crashed : Finding{"crash", "", 0, ""};
    for (const std::string& line : result.lines)
        if (line.rfind("finding\t", 0) == 0) {
            const auto parts = split(line, '\t');
            if (parts.size() >= 5) return {parts[1], parts[2], std::strtoull(parts[3].c_str(), nullptr, 10), parts[4]};
        }
    if (std::string line = report_line(result.errors, "runtime error:"); !line.empty())
        return {"undefined-behaviour", where.routine, where.cycle, line};
    if (std::string line = report_line(result.errors, "ERROR: AddressSanitizer"); !line.empty()) {
        if (line.find("SEGV") != std::string::npos || line.find("deadly signal") != std::string::npos)
            return {"crash", where.routine, where.cycle, line};
        return {"memory-error", where.routine, where.cycle, line};
    }
    if (timed_out) return {"hang", where.routine, where.cycle, "the case did not end in time"};
    if (crashed) return *crashed;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {"crash", "", 0, "the case ended before it finished, with exit code 0 and no word"};
    if (WIFSIGNALED(status)) return {"crash", "", 0, std::string("outside any gauge routine: ") + strsignal(WTERMSIG(status))};
    return {"crash", "", 0, "the case ended with exit code " + std::to_string(WEXITSTATUS(status))};
}

}  // namespace

Child start_child(const ChildBody& body, const ChildLimits& limits) {
    static uint64_t children = 0;
    const std::string space = child_namespace(++children);
    note_in_ledger(space);
    int result_pipe[2], error_pipe[2];
    if (pipe2(result_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("cannot start a child process: ") + std::strerror(errno));
    if (child == 0) {
        // A child never outlives the validator, and is a process group of its own, so that
        // whatever it starts is ended with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        close(result_pipe[0]), close(error_pipe[0]);
        dup2(error_pipe[1], 2);
        enter_namespace(space);
        const int fd = result_pipe[1];
        install_crash_line(fd);
        std::thread(watchdog, fd, limits.budget_seconds).detach();
        try {
            body([fd](const std::string& line) { say_on(fd, line); });
        } catch (const std::exception& error) {
            say_on(fd, std::string("finding\tcheck-error\t\t0\t") + error.what());
        }
        say_on(fd, finished_line);
        _exit(0);
    }
    setpgid(child, child);  // as the child does, whichever comes first
    close(result_pipe[1]), close(error_pipe[1]);
    return {child, result_pipe[0], error_pipe[0],
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.case_seconds)),
            space};
}

namespace {

// Reaps the child (killed first when `kill_it`) and removes what it leaves behind: its pipes,
// whatever it started, and its shared-memory objects. Returns how it ended.
int end_child(const Child& child, bool kill_it, std::optional<int> reaped = std::nullopt) {
    if (kill_it) kill(-child.pid, SIGKILL), kill(child.pid, SIGKILL);
    close(child.result_fd), close(child.error_fd);
    int status = 0;
    if (reaped) status = *reaped;
    else
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    kill(-child.pid, SIGKILL);  // what it started and left running
    remove_shared_objects(child.shared_namespace);
    return status;
}

}  // namespace

void abandon_child(const Child& child) { end_child(child, true); }

ChildResult finish_child(const Child& child) {
    ChildResult result;
    std::string text;
    bool ended = false;
    std::optional<int> reaped;
    try {
        ended = drain(child, text, result.errors, reaped);
    } catch (const Interrupted&) {
        abandon_child(child);
        throw;
    }
    const int status = end_child(child, !ended, reaped);
    result.lines = split(text, '\n');
    // A child that ends without saying it finished was ended by what it played.
    const bool finished = std::erase(result.lines, finished_line) > 0;
    const bool clean = ended && finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    bool any_finding = false;
    for (const std::string& line : result.lines) any_finding |= line.rfind("finding\t", 0) == 0;
    if (!clean || any_finding) result.finding = classify(result, status, !ended);
    return result;
}

ChildResult in_child(const ChildBody& body, const ChildLimits& limits) { return finish_child(start_child(body, limits)); }

}  // namespace bench::check
