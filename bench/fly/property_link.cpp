/*
 * Talks to the simulator's property server over one TCP socket on the loopback. parse_address
 * checks the user's HOST:PORT, the constructor connects only to loopback candidates and sends the
 * data command, and get writes all its requests in one go, then reads one line per request through
 * read_line. Every wait goes through wait_for, which polls against deadline_; arm sets that
 * deadline from allowance, either for each get or once per begin_cycle. Each get's round trip goes
 * into the ring recent_, from which allowance and steady_answer derive the deadline and the median
 * pace once settling_answers answers are in.
 */
#include "property_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace fly {
namespace {

using Clock = std::chrono::steady_clock;

// Only literal addresses and the name "localhost" pass; any other host name is refused here,
// whatever it would resolve to.
bool is_loopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Milliseconds left until `deadline`, at least 0.
int remaining(Clock::time_point deadline) {
    // The cast truncates, so 0.9 ms left counts as 0, and the next poll in wait_for returns at
    // once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

Address parse_address(const std::string& text) {
    // The last colon splits host from port, so "::1:5401" gives host "::1". A leading colon
    // (":5401") leaves no host and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw BadAddress("--fgfs '" + text + "': expected HOST:PORT, e.g. 127.0.0.1:5401");
    std::string host = text.substr(0, colon);
    // Brackets come off only around at least one character, so "[::1]" becomes "::1" while "[]"
    // stays as it is and then fails the loopback check.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port_text = text.substr(colon + 1);
    int port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars must consume the whole text: "54x" stops early and is refused, as are "", "0" and
    // "65536".
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
        throw BadAddress("--fgfs '" + text + "': '" + port_text + "' is not a port (1 to 65535)");
    if (!is_loopback(host))
        throw BadAddress("--fgfs '" + text + "': only loopback addresses (localhost, 127.x.x.x, ::1) are taken");
    return {host, port};
}

PropertyLink::PropertyLink(const Address& address, std::chrono::milliseconds timeout)
    : address_(address.host + ":" + std::to_string(address.port)), timeout_(timeout) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // hints leaves the family unset, so both IPv4 and IPv6 candidates come back.
    if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0 || !found)
        throw LinkLost("cannot resolve " + address_);
    // Holds the last failed connect's error; it stays "no address" when every candidate was
    // skipped.
    std::string why = "no address";
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        // Name resolution may not take the connection off the loopback.
        if (candidate->ai_family == AF_INET &&
            (ntohl(reinterpret_cast<sockaddr_in*>(candidate->ai_addr)->sin_addr.s_addr) >> 24) != 127)
            continue;
        if (candidate->ai_family == AF_INET6 &&
            !IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(candidate->ai_addr)->sin6_addr))
            continue;
        // SOCK_CLOEXEC keeps the socket from being inherited by programs started with exec.
        const int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0) continue;
        // A plain blocking connect: deadline_ is not armed yet, so no allowance limits it.
        if (connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
            socket_ = fd;
            break;
        }
        // errno is read before close, which could overwrite it.
        why = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (socket_ < 0) throw LinkLost("cannot connect to the flight simulator at " + address_ + ": " + why);
    const int on = 1;
    // Nagle's algorithm is turned off so that short request lines are sent at once instead of
    // being held back and batched.
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Arms before the first send because deadline_ has no value yet; with no answers counted this
    // is the start allowance (30000 ms for the default 3000 ms timeout).
    arm();
    send("data\r\n");
}

PropertyLink::~PropertyLink() {
    if (socket_ < 0) return;
    // Polite goodbye; the server also copes with a plain close.
    ::send(socket_, "quit\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(socket_);
}

void PropertyLink::begin_cycle() {
    // From here on get no longer re-arms, so every get and set up to the next begin_cycle shares
    // this one deadline.
    cycles_begun_ = true;
    arm();
}

void PropertyLink::arm() {
    armed_ = allowance();
    deadline_ = Clock::now() + armed_;
}

std::chrono::milliseconds PropertyLink::allowance() const {
    // With the default 3000 ms and 20 answers in: a slowest recent answer of 900 ms gives 3600 ms,
    // 500 ms gives 3000 ms (the floor), and 9000 ms gives 30000 ms (the cap).
    const auto starting = timeout_ * 10;
    if (answers_ < settling_answers) return starting;
    // ceil rounds 2.1 ms up to 3 ms. Unfilled slots still hold zero and never exceed a real time,
    // so they do not change the maximum.
    const auto slowest = std::chrono::ceil<std::chrono::milliseconds>(*std::max_element(recent_.begin(), recent_.end()));
    return std::clamp(slowest * 4, timeout_, starting);
}

std::optional<std::chrono::milliseconds> PropertyLink::steady_answer() const {
    if (answers_ < settling_answers) return std::nullopt;
    // Works on a copy because nth_element reorders. Only the filled slots take part: with 25
    // answers the median is element 12 of 25.
    auto kept = recent_;
    const auto end = kept.begin() + std::min(answers_, kept.size());
    const auto middle = kept.begin() + (end - kept.begin()) / 2;
    std::nth_element(kept.begin(), middle, end);
    return std::chrono::floor<std::chrono::milliseconds>(*middle);
}

bool PropertyLink::wait_for(short events) {
    // In slices, so that a stop is seen within a tenth of a second.
    constexpr int slice_ms = 100;
    for (;;) {
        // The stop flag is checked before every slice, so a stop ends a wait within about one
        // slice.
        if (stop_ && stop_->load()) throw LinkStopped("the flight was stopped");
        const int left = remaining(deadline_);
        pollfd ready{socket_, events, 0};
        const int polled = poll(&ready, 1, std::min(left, slice_ms));
        if (polled > 0) return true;
        // An interrupted poll goes round again; any other poll error counts as a failed wait.
        if (polled < 0 && errno != EINTR) return false;
        // A quiet slice ends the wait only if it was the last slice before the deadline; with more
        // time left the loop polls again.
        if (polled == 0 && left <= slice_ms) return false;
    }
}

void PropertyLink::send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // Each partial write waits for POLLOUT again, so a send buffer that stays full past the
        // deadline ends in LinkLost.
        if (!wait_for(POLLOUT)) throw LinkLost("the flight simulator at " + address_ + " stopped taking requests");
        const ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        // EAGAIN after a POLLOUT wakeup is retried rather than treated as a lost link.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) throw LinkLost("lost the connection to the flight simulator at " + address_);
        sent += size_t(n);
    }
}

std::string PropertyLink::read_line() {
    for (;;) {
        // Only what came since the last look is searched: linear in what arrives.
        const size_t end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            // Bytes after the newline stay in buffer_ for the next call; scanned_ drops to 0
            // because they have not been searched yet.
            buffer_.erase(0, end + 1);
            scanned_ = 0;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            return line;
        }
        scanned_ = buffer_.size();
        // Checked only when no newline is buffered, so the limit applies to text that has not yet
        // ended in a newline.
        if (buffer_.size() > max_line)
            throw LinkLost("the flight simulator at " + address_ + " sent a line longer than " + std::to_string(max_line) +
                           " bytes");
        if (!wait_for(POLLIN))
            throw LinkLost("the flight simulator at " + address_ + " did not answer within " +
                           std::to_string(armed_.count()) + " ms");
        char chunk[4096];
        const ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw LinkLost("lost the connection to the flight simulator at " + address_);
        buffer_.append(chunk, size_t(n));
    }
}

std::vector<std::optional<std::string>> PropertyLink::get(const std::vector<std::string>& paths) {
    // Every earlier request has had its answer: anything here now answers nothing asked.
    char stray = 0;
    // MSG_PEEK with MSG_DONTWAIT looks at the socket without consuming data or blocking. A
    // leftover line in buffer_ or an unread byte on the socket both mean more was sent than was
    // asked for.
    if (!buffer_.empty() || recv(socket_, &stray, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        throw LinkLost("the flight simulator at " + address_ + " answered out of step (a reply to no request)");
    // Without begin_cycle each get arms its own deadline; once cycles have begun, the cycle's
    // deadline is kept.
    if (!cycles_begun_) arm();
    std::string request;
    // All requests go out in one write: two paths give "get a\r\nget b\r\n".
    for (const std::string& path : paths) request += "get " + path + "\r\n";
    const auto asked = Clock::now();
    send(request);
    std::vector<std::optional<std::string>> values;
    values.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string line = read_line();
        values.push_back(line.empty() ? std::nullopt : std::optional<std::string>(std::move(line)));
    }
    // An empty request has no answer to time.
    if (!paths.empty()) recent_[answers_++ % recent_.size()] = Clock::now() - asked;
    return values;
}

// Reads no reply, so any reply to a set is left unread and the next get's out-of-step check
// refuses it. set never arms a deadline itself; it waits against the one last armed.
void PropertyLink::set(const std::string& path, const std::string& value) { send("set " + path + " " + value + "\r\n"); }

}  // namespace fly
