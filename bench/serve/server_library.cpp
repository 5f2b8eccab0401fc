// The server library's table of calls (server_library.h).
#include "server_library.h"

#include "qr.h"

namespace {

// make allocates with new and only destroy deletes, so a server made through this table is freed
// through it.
const serve::ServerCalls calls{
    .make = [](serve::LivePanel& panel, const serve::ServerOptions& options) { return new serve::Server(panel, options); },
    .destroy = [](serve::Server* server) { delete server; },
    .bind = [](serve::Server& server) { return server.bind(); },
    .listen = [](serve::Server& server) { server.listen(); },
    .stop = [](serve::Server& server) { server.stop(); },
    .qr_terminal = [](const std::string& text) { return serve::qr_terminal(serve::qr_modules(text)); },
};

}  // namespace

// C linkage and default visibility keep this name findable in the built library.
extern "C" __attribute__((visibility("default"))) const serve::ServerCalls* panelbench_server_calls() { return &calls; }
