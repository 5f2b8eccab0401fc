// The front door of `panelbench serve`: every connection passes it before the HTTP library
// sees it. The library gives each connection a thread for as long as it lasts, limits no
// header block and reads chunked or length-less bodies without end, so a client that sends
// slowly, sends without end or just stays could take every thread. The gate reads each
// request's head and body itself, within limits of size and time, and hands the library one
// whole request per connection; it then passes the answer back (an event stream for as long
// as the client reads it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

namespace serve {

struct GateLimits {
    size_t head_bytes = 16 * 1024;     // request line and headers
    size_t body_bytes = 1 << 20;       // a stated Content-Length; no chunked bodies
    std::chrono::milliseconds request_time{10'000};  // from accepting to the whole request read
    std::chrono::milliseconds write_time{5'000};     // a client that reads nothing this long is closed
    size_t connections = 40;           // at once; beyond, the oldest still sending its request goes
};

class Gate {
public:
    // The header by which the gate tells the library the client's address (the library sees
    // only the gate's); one a client sends itself is dropped.
    static constexpr const char* client_header = "X-Panel-Client";

    explicit Gate(GateLimits limits = {});
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Binds the public address (port 0: any free one); returns the port, -1 when it cannot.
    int bind(const std::string& address, int port);
    // Passes connections to the library listening on `backend_port` of `address` until stop().
    void run(const std::string& address, int backend_port);
    // Ends run(), gives answers under way a second, then ends every connection; waits for
    // their threads. Any thread may call it, more than once.
    void stop();

private:
    struct Connection {
        int fd = -1;
        std::chrono::steady_clock::time_point accepted;
        bool pending = true;   // still sending its request
        bool evicted = false;  // closed to make room
    };
    void pass(std::list<Connection>::iterator connection, const std::string& address, int backend_port);
    bool make_room();

    GateLimits limits_;
    int listener_ = -1;
    std::atomic<bool> closing_{false};   // no new connections
    std::atomic<bool> stopping_{false};  // every connection ends
    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Connection> connections_;  // oldest first
};

}  // namespace serve
