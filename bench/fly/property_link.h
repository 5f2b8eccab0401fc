// A connection to a running flight simulator's property server (its line-based telnet
// interface) on the loopback: one request line per property, answered in order, so a whole
// set of properties is read with one write and one run of reads.
#pragma once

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
    PropertyLink(const Address& address, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    ~PropertyLink();
    PropertyLink(const PropertyLink&) = delete;
    PropertyLink& operator=(const PropertyLink&) = delete;

    // The current text of each property; an empty answer (the server's answer for a property
    // it does not have) is nullopt. Throws LinkLost.
    std::vector<std::optional<std::string>> get(const std::vector<std::string>& paths);
    // Sets one property. Throws LinkLost.
    void set(const std::string& path, const std::string& value);

private:
    void send(const std::string& text);
    std::string read_line();

    int socket_ = -1;
    std::string address_;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
};

}  // namespace fly
