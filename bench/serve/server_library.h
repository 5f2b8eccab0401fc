// The HTTP side of `panelbench serve` as a shared library of its own (panelserver), opened only
// when the live page is served: the other commands start without cpp-httplib, OpenSSL and
// libqrencode. It gives its calls as one table.
#pragma once

#include <memory>
#include <string>

#include "server.h"

namespace serve {

struct ServerCalls {
    Server* (*make)(LivePanel& panel, const ServerOptions& options);
    void (*destroy)(Server* server);
    int (*bind)(Server& server);  // throws std::runtime_error as Server::bind does
    void (*listen)(Server& server);
    void (*stop)(Server& server);
    std::string (*qr_terminal)(const std::string& text);  // the text as a QR code for the terminal
};

// The table's one exported name in the library.
inline constexpr const char* server_calls_symbol = "panelbench_server_calls";
using ServerCallsGetter = const ServerCalls* (*)();

}  // namespace serve
