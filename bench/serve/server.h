// The HTTP side of `panelbench serve`: one page and its assets, the sound files, a stream of
// server-sent events carrying changed tiles and the timeline, and the requests that change
// the panel. Who may ask what is the access rules' concern (access.h): by default the
// loopback only, refusing what another web page could forge.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "access.h"
#include "live_panel.h"

namespace serve {

struct ServerOptions {
    std::filesystem::path assets;  // the page's files; nothing else of this folder's tree is served
    Access access{"127.0.0.1"};  // the address listened on, and who may use it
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
