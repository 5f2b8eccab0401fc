#include "gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <thread>

namespace serve {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1000));
}

// Waits for `events` on `fd` until `deadline`; false when it passed or the socket failed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        const int polled = poll(&ready, 1, milliseconds_until(deadline));
        if (polled > 0) return true;
        if (polled < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
    }
}

bool send_all(int fd, const char* data, size_t size, std::chrono::milliseconds limit) {
    while (size > 0) {
        if (!wait_for(fd, POLLOUT, Clock::now() + limit)) return false;
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return false;
        data += sent, size -= size_t(sent);
    }
    return true;
}

// Answers a refused request and closes the sending side. What the client still sends is
// read and dropped for a moment: closing with it unread would reset the connection and the
// client could lose the answer.
void refuse(int fd, const char* status, const std::string& why) {
    const std::string answer = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nConnection: close\r\n" +
                               "Content-Length: " + std::to_string(why.size() + 1) + "\r\n\r\n" + why + "\n";
    if (!send_all(fd, answer.data(), answer.size(), std::chrono::milliseconds(1000))) return;
    shutdown(fd, SHUT_WR);
    char dropped[16384];
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(1000);
    while (wait_for(fd, POLLIN, until) && recv(fd, dropped, sizeof dropped, 0) > 0) {
    }
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when a line of `text` ends otherwise than in CR LF: a bare LF, or a CR that something
// other than LF follows (a CR last in `text` may yet be followed by its LF). The library reads
// a bare LF as a line's end too, so a head the gate read by CR LF alone could hide a header
// from it (a Content-Length inside another header's line).
bool bare_line_end(const std::string& text) {
    for (size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos; ++at) {
        if (text[at] == '\n') return true;
        if (at + 1 < text.size() && text[at + 1] != '\n') return true;
        ++at;  // past the LF of CR LF
    }
    return false;
}

// A request head read and checked: the head as the library gets it (one request, the
// connection closed after it) and the length of its body.
struct Head {
    std::string text;
    size_t body = 0;
};

// Checks a head (without its blank line); the refusal's status and words, or the head.
std::optional<Head> check_head(const std::string& head, const std::string& client, size_t body_limit, const char*& status,
                               std::string& why) {
    Head checked;
    size_t start = head.find("\r\n");
    checked.text = head.substr(0, start) + "\r\n" + Gate::client_header + ": " + client + "\r\n";
    bool length_seen = false;
    while (start != std::string::npos && start + 2 <= head.size()) {
        const size_t end = head.find("\r\n", start + 2);
        const std::string line = head.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        start = end;
        const size_t colon = line.find(':');
        const std::string name = lower(line.substr(0, colon));
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (name == "transfer-encoding") {
            status = "411 Length Required", why = "refused: a request body needs a Content-Length (no chunked bodies)";
            return std::nullopt;
        }
        if (name == "content-length") {
            if (length_seen || value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
                status = "400 Bad Request", why = "refused: Content-Length is not one whole number";
                return std::nullopt;
            }
            length_seen = true;
            checked.body = std::stoull(value);
            if (checked.body > body_limit) {
                status = "413 Payload Too Large", why = "refused: a request body holds at most " + std::to_string(body_limit) + " bytes";
                return std::nullopt;
            }
        }
        // The gate closes after one request, and says itself who the client is.
        if (name == "connection" || name == "keep-alive" || name == lower(Gate::client_header)) continue;
        checked.text += line + "\r\n";
    }
    checked.text += "Connection: close\r\n\r\n";
    return checked;
}

std::string peer_of(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        return "unknown";
    return text;
}

int connect_to(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

Gate::Gate(GateLimits limits) : limits_(limits) {}

Gate::~Gate() {
    stop();
    if (listener_ >= 0) close(listener_);
}

int Gate::bind(const std::string& address, int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof own;
    if (listener_ < 0 || inet_pton(AF_INET, address.c_str(), &own.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return -1;
    return ntohs(own.sin_port);
}

// Called with the lock held: at the limit, the oldest connection still sending its request
// is closed (its thread sees the socket shut and ends). False when every connection is busy
// answering (streams among them).
bool Gate::make_room() {
    size_t open = 0;
    for (const Connection& connection : connections_) open += connection.evicted ? 0 : 1;
    if (open < limits_.connections) return true;
    for (Connection& connection : connections_)
        if (connection.pending && !connection.evicted) {
            shutdown(connection.fd, SHUT_RDWR);
            connection.evicted = true;
            return true;
        }
    return false;
}

void Gate::run(const std::string& address, int backend_port) {
    while (!closing_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::unique_lock lock(mutex_);
        if (closing_) {
            close(fd);
            break;
        }
        if (!make_room()) {
            lock.unlock();
            refuse(fd, "503 Service Unavailable", "refused: too many connections at once");
            close(fd);
            continue;
        }
        const auto connection = connections_.insert(connections_.end(), {fd, Clock::now(), true});
        lock.unlock();
        std::thread([this, connection, address, backend_port] { pass(connection, address, backend_port); }).detach();
    }
}

// Runs on a thread of its own per connection, and may call nothing of the panel: it only
// moves bytes between the client and the library.
void Gate::pass(std::list<Connection>::iterator connection, const std::string& address, int backend_port) {
    const int client = connection->fd;
    const Clock::time_point deadline = connection->accepted + limits_.request_time;
    std::string received;
    const char* status = "408 Request Timeout";
    std::string why = "refused: the request did not arrive in time";
    std::optional<Head> head;
    size_t head_end = std::string::npos;
    bool hung_up = false;
    char chunk[16384];
    // The head, then its body: within their sizes and the request's time.
    while (!stopping_) {
        if (head_end == std::string::npos) {
            head_end = received.find("\r\n\r\n");
            if (bare_line_end(received.substr(0, head_end == std::string::npos ? received.size() : head_end + 4))) {
                status = "400 Bad Request", why = "refused: a line of the request head ends without CR LF";
                head_end = std::string::npos;
                break;
            }
            if (head_end == std::string::npos ? received.size() > limits_.head_bytes : head_end > limits_.head_bytes) {
                status = "431 Request Header Fields Too Large";
                why = "refused: a request head holds at most " + std::to_string(limits_.head_bytes) + " bytes";
                break;
            }
            if (head_end != std::string::npos &&
                !(head = check_head(received.substr(0, head_end), peer_of(client), limits_.body_bytes, status, why)))
                break;
        }
        if (head && received.size() >= head_end + 4 + head->body) break;
        if (!wait_for(client, POLLIN, deadline)) break;
        const ssize_t got = recv(client, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            hung_up = true;
            break;
        }
        received.append(chunk, size_t(got));
    }
    const bool whole = head && received.size() >= head_end + 4 + head->body;
    bool evicted = false;
    {
        std::lock_guard lock(mutex_);
        connection->pending = false;
        evicted = connection->evicted;
    }
    if (!whole) {
        // A client that hung up, or was closed to make room, is owed nothing.
        if (!stopping_ && !hung_up && !evicted) refuse(client, status, why);
    } else if (const int backend = connect_to(address, backend_port); backend < 0) {
        refuse(client, "503 Service Unavailable", "refused: the server is stopping");
    } else {
        const std::string request = head->text + received.substr(head_end + 4, head->body);
        // The answer, passed back as it comes; either side closing ends it.
        if (send_all(backend, request.data(), request.size(), limits_.write_time)) {
            while (!stopping_) {
                pollfd ready[2] = {{backend, POLLIN, 0}, {client, POLLIN, 0}};
                const int polled = poll(ready, 2, 200);
                if (polled < 0 && errno != EINTR) break;
                if (polled <= 0) continue;
                if (ready[1].revents) {
                    // The client closed, or sent more than its one request: that is dropped.
                    const ssize_t extra = recv(client, chunk, sizeof chunk, MSG_DONTWAIT);
                    if (extra == 0 || (extra < 0 && errno != EAGAIN && errno != EINTR)) break;
                    if (!ready[0].revents) continue;
                }
                const ssize_t got = recv(backend, chunk, sizeof chunk, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0 || !send_all(client, chunk, size_t(got), limits_.write_time)) break;
            }
        }
        close(backend);
    }
    shutdown(client, SHUT_RDWR);
    close(client);
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
    ended_.notify_all();
}

void Gate::stop() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    // Answers under way (a stream's last message) get a moment to reach their clients.
    ended_.wait_for(lock, std::chrono::seconds(1), [this] { return connections_.empty(); });
    stopping_ = true;
    for (const Connection& connection : connections_) shutdown(connection.fd, SHUT_RDWR);
    ended_.wait(lock, [this] { return connections_.empty(); });
}

}  // namespace serve
