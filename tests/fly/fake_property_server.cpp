/*
 * Serves a line protocol of `get`, `set` and `quit` on a kernel-chosen loopback port from one
 * background thread. The constructor binds the port and starts `serve`, which accepts one client
 * at a time and hands it to `answer` until that client leaves. The property table and the list of
 * sets are shared between that thread and the test's calls, always under `mutex_`. The
 * destructor's shutdown of the listener wakes both polls, so the thread returns before it is
 * joined.
 */
#include "fake_property_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

FakePropertyServer::FakePropertyServer(std::map<std::string, std::string> properties, int hang_up_after_gets)
    : properties_(std::move(properties)), hang_up_after_gets_(hang_up_after_gets) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A zero `sin_port` lets the kernel pick a free port, which `getsockname` then reads back;
    // `listener_` is checked first, so a failed `socket` throws without calling `bind`.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on the loopback");
    port_ = ntohs(address.sin_port);
    // The thread starts last, once `listener_` and `port_` are set for `serve` to use.
    thread_ = std::thread([this] { serve(); });
}

FakePropertyServer::~FakePropertyServer() {
    // Shutting down first makes the polls in `serve` and `answer` report an event, so the join can
    // finish; the descriptor is closed only after the thread has stopped using it.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

std::vector<std::string> FakePropertyServer::sets() {
    std::lock_guard lock(mutex_);
    return sets_;
}

std::string FakePropertyServer::property(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = properties_.find(path);
    return found == properties_.end() ? "" : found->second;
}

void FakePropertyServer::put(const std::string& path, const std::string& value) {
    std::lock_guard lock(mutex_);
    properties_[path] = value;
}

void FakePropertyServer::serve() {
    // One client at a time, until the listener is shut down.
    for (;;) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, -1) <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        answer(client);
        close(client);
    }
}

void FakePropertyServer::answer(int client) {
    std::string buffer;
    int gets = 0;
    for (;;) {
        pollfd ready[2] = {{client, POLLIN, 0}, {listener_, POLLIN, 0}};
        // An event on the listener, as after the destructor's shutdown, ends this client's loop as
        // well.
        if (poll(ready, 2, -1) <= 0 || ready[1].revents) return;
        char chunk[4096];
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, size_t(n));
        std::string reply;
        // `buffer` keeps a partial line across `recv` calls: "get /a\r\nget /b" answers /a and
        // keeps "get /b" until its newline arrives.
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard lock(mutex_);
            if (line.rfind("get ", 0) == 0) {
                // With `hang_up_after_gets_` of 2, the first two gets are answered and the third
                // closes the connection, dropping any replies already gathered from the same
                // chunk; a negative value never hangs up.
                if (hang_up_after_gets_ >= 0 && gets++ >= hang_up_after_gets_) return;
                const auto found = properties_.find(line.substr(4));
                reply += (found == properties_.end() ? "" : found->second) + "\r\n";
            } else if (line.rfind("set ", 0) == 0) {
                const std::string rest = line.substr(4);
                const size_t space = rest.find(' ');
                // "set /a 1 2" stores "1 2" under /a; a line with no space after the path stores
                // an empty value.
                properties_[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
                sets_.push_back(rest);
            } else if (line == "quit") {
                return;
            }
        }
        // Replies to every get in one chunk go out together; `MSG_NOSIGNAL` keeps a client that
        // has gone from raising SIGPIPE.
        if (!reply.empty()) send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

}  // namespace test_support
