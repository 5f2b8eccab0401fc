// A connection to a running flight simulator's property server (its line-based telnet
// interface) on the loopback: one request line per property, answered in order, so a whole
// set of properties is read with one write and one run of reads.
#pragma once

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
    // Connects and switches the server to its prompt-less data mode. `timeout` bounds one
    // cycle's whole exchange (begin_cycle), not each line: a server that answers every line
    // just in time still ends the flight. Throws LinkLost.
    PropertyLink(const Address& address, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    ~PropertyLink();
    PropertyLink(const PropertyLink&) = delete;
    PropertyLink& operator=(const PropertyLink&) = delete;

    // Starts the deadline for what is asked and answered from now until the next call.
    void begin_cycle();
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

    int socket_ = -1;
    std::string address_;
    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point deadline_;
    const std::atomic<bool>* stop_ = nullptr;
    std::string buffer_;
    size_t scanned_ = 0;  // bytes of buffer_ known to hold no newline
};

}  // namespace fly
