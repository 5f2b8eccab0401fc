// The HTTP side of `panelbench serve`: one page and its assets, the sound files, a stream of
// server-sent events carrying changed tiles and the timeline, and the requests that change
// the panel. It listens on the loopback address only and refuses requests that another web
// page could forge (a foreign Host, or a foreign Origin on a request that changes state).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "live_panel.h"

namespace serve {

struct ServerOptions {
    std::filesystem::path assets;  // the page's files; nothing else of this folder's tree is served
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
};

class Server {
public:
    Server(LivePanel& panel, ServerOptions options);
    ~Server();
    // Binds; returns the port. Throws std::runtime_error when the address cannot be bound.
    int bind();
    // Serves until stop() is called (from another thread).
    void listen();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serve
