// A stand-in for the flight simulator's property server on the loopback, for tests: it answers
// `get` from a table of properties (an empty line for one it lacks), keeps every `set`, and can
// hang up after a number of `get` rounds to play a simulator that went away.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class FakePropertyServer {
public:
    explicit FakePropertyServer(std::map<std::string, std::string> properties, int hang_up_after_gets = -1);
    ~FakePropertyServer();

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Every `set PATH VALUE` received, in order, as "PATH VALUE".
    std::vector<std::string> sets();
    std::string property(const std::string& path);
    // Changes a property, as the flight moves on.
    void put(const std::string& path, const std::string& value);

private:
    void serve();
    void answer(int client);

    std::map<std::string, std::string> properties_;
    int hang_up_after_gets_;
    int listener_ = -1, port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> sets_;
    std::thread thread_;
};

}  // namespace test_support
