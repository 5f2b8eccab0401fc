// A connection to a running flight simulator's property server (its line-based telnet
// interface) on the loopback: one request line per property, answered in order, so a whole
// set of properties is read with one write and one run of reads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fly {

// The simulator went away or stopped answering; the message is one line for the user.
class LinkLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The flight was told to stop (Ctrl-C, SIGTERM) while the link waited for the simulator.
class LinkStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "HOST:PORT" given by the user names no loopback address or no port.
class BadAddress : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Address {
    std::string host;
    int port = 0;
};

// Parses "HOST:PORT"; only loopback hosts are taken ("localhost", 127.x.x.x, "::1",
// "[::1]:PORT"). Throws BadAddress.
Address parse_address(const std::string& text);

class PropertyLink {
public:
    // Connects and switches the server to its prompt-less data mode. Throws LinkLost.
    //
    // A cycle's whole exchange (begin_cycle) has one deadline, not one per line: a server that
    // answers every line just in time still ends the flight. The deadline follows what the
    // simulator is doing. Its first answers after it starts come from frames that load
    // scenery and models, seconds apart on a busy machine, so until it has answered
    // `settling_answers` requests a cycle is given the start allowance, ten times `timeout`;
    // a slow first answer is no failure. Then a cycle is given `timeout`, or four times the
    // slowest of its recent answers when that is longer (a simulator that runs slowly but
    // steadily, as on a loaded machine), never more than the start allowance: one that stops
    // answering still ends the flight within it.
    PropertyLink(const Address& address, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    ~PropertyLink();
    PropertyLink(const PropertyLink&) = delete;
    PropertyLink& operator=(const PropertyLink&) = delete;

    // Starts the deadline for what is asked and answered from now until the next call. A link
    // whose cycles are never begun gives each `get` a deadline of its own.
    void begin_cycle();
    // What the cycle begun now is given to answer.
    std::chrono::milliseconds allowance() const;
    static constexpr size_t settling_answers = 20;
    // Once the simulator has settled, the median of its recent answers (the pace it serves
    // requests at, whatever a few slow frames did); nullopt while it settles.
    std::optional<std::chrono::milliseconds> steady_answer() const;
    // While waiting, `stop` is looked at several times a second; once it is true the wait
    // ends with LinkStopped. It is set from a signal handler or another thread.
    void stop_on(const std::atomic<bool>* stop) { stop_ = stop; }

    // Longest line taken from the server; a longer one ends the flight.
    static constexpr size_t max_line = 64 * 1024;

    // The current text of each property; an empty answer (the server's answer for a property
    // it does not have) is nullopt. A reply that comes before its request (the server answers
    // out of step) ends the flight. Throws LinkLost or LinkStopped.
    std::vector<std::optional<std::string>> get(const std::vector<std::string>& paths);
    // Sets one property. Throws LinkLost.
    void set(const std::string& path, const std::string& value);

private:
    void send(const std::string& text);
    std::string read_line();
    // Waits until the socket is ready for `events` or the cycle's deadline passes; false then.
    bool wait_for(short events);
    void arm();

    int socket_ = -1;
    std::string address_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds armed_{};  // what the running cycle was given
    std::chrono::steady_clock::time_point deadline_;
    bool cycles_begun_ = false;
    size_t answers_ = 0;  // requests answered whole
    std::array<std::chrono::steady_clock::duration, 32> recent_{};  // the latest answers' times, by answers_ % 32
    const std::atomic<bool>* stop_ = nullptr;
    std::string buffer_;
    size_t scanned_ = 0;  // bytes of buffer_ known to hold no newline
};

}  // namespace fly
