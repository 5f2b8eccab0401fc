// Which gauge routine or callback the panel is in now. The host writes it around every call
// into a module (Gauge::enter) and around the services that do the host's own work on a
// gauge's behalf (key events, drawing, named-variable registration), so that a crash line
// written from a signal handler, a watchdog thread timing the call, and an allocation counter
// can all name the gauge, the routine and the cycle.
//
// Written by the panel thread only; read from any thread and from signal handlers, so every
// field is a lock-free atomic and the strings are static or live as long as their gauge.
// One record per process: a program that cycles panels on several threads at once sees the
// latest call of any of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace host {

struct CallSite {
    std::atomic<const void*> thread{nullptr};   // the calling thread's `thread_mark`
    std::atomic<const char*> gauge{nullptr};    // the gauge's name, null outside module code
    std::atomic<const char*> routine{nullptr};  // "update_routine", "mouse callback" ...
    std::atomic<uint64_t> cycle{0};             // the panel's cycle count at the call
    std::atomic<uint64_t> calls{0};             // counts calls, so a watchdog sees progress
    std::atomic<bool> in_host{false};           // the host's own work inside a module call
};

inline CallSite call_site;
// One per thread; its address tells the threads apart.
inline thread_local const char thread_mark = 0;

static_assert(std::atomic<const char*>::is_always_lock_free);

// True while this thread runs a gauge's own code in `routine` (not the host's work inside it;
// other threads, such as the sound mixer's, are never in it). Safe in an allocator hook: it
// only reads atomics and the thread's own mark.
inline bool in_gauge_code() {
    return call_site.routine.load(std::memory_order_relaxed) && !call_site.in_host.load(std::memory_order_relaxed) &&
           call_site.thread.load(std::memory_order_relaxed) == &thread_mark;
}

// The last thing a front end did to the panel from outside (a scenario's action, as text),
// for the crash line. Copied into a fixed buffer; a signal handler may read it half-written,
// which costs no more than a garbled line.
inline char last_action_text[160] = {};
inline void note_last_action(std::string_view text) {
    const size_t length = std::min(text.size(), sizeof last_action_text - 1);
    std::copy_n(text.data(), length, last_action_text);
    last_action_text[length] = 0;
}

// Marks the host's own work inside a module call (it may allocate, and is no gauge's doing).
class HostWork {
public:
    HostWork() : outer_(call_site.in_host.exchange(true, std::memory_order_relaxed)) {}
    ~HostWork() { call_site.in_host.store(outer_, std::memory_order_relaxed); }
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

private:
    const bool outer_;
};

}  // namespace host
