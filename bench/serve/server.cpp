#include "server.h"

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "facts.h"

namespace serve {
namespace {

// Requests that change the panel carry at most a scenario file.
constexpr size_t largest_request = 1 << 20;
// Pages streaming at once, plus the requests they make.
constexpr size_t worker_threads = 24;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const char* content_type(const fs::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".png") return "image/png";
    if (extension == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

json body_json(const httplib::Request& request) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) throw Refused("expected a JSON object");
    return body;
}

template <class T>
T field(const json& body, const char* name) {
    if (!body.contains(name)) throw Refused(std::string("missing \"") + name + "\"");
    try {
        return body[name].get<T>();
    } catch (const json::exception&) {
        throw Refused(std::string("\"") + name + "\" has the wrong type");
    }
}

uint32_t token_of(const json& body) {
    const json& token = body.contains("token") ? body["token"] : json();
    if (token.is_number_unsigned()) return token.get<uint32_t>();
    if (token.is_string()) {
        const std::string text = token.get<std::string>();
        size_t used = 0;
        try {
            const unsigned long value = std::stoul(text, &used, 0);
            if (used == text.size() && value <= 0xFFFFFFFFul) return uint32_t(value);
        } catch (const std::exception&) {
        }
    }
    throw Refused("\"token\" must be a number or text such as \"0x4E\"");
}

}  // namespace

struct Server::Impl {
    LivePanel& panel;
    ServerOptions options;
    httplib::Server http;
    std::map<std::string, fs::path> assets;  // by the name in the address
    std::atomic<bool> stopping{false};
    std::atomic<bool> listened{false};  // listen() has returned
    std::atomic<int> streams{0};        // pages' event streams open

    // One page's event stream, counted while it is open.
    struct Stream {
        std::atomic<int>& open;
        Reader reader;
        explicit Stream(std::atomic<int>& count) : open(count) { ++open; }
        ~Stream() { --open; }
    };
    int port = 0;

    Impl(LivePanel& live, ServerOptions given) : panel(live), options(std::move(given)) {}

    httplib::Server::HandlerResponse guard(const httplib::Request& request, httplib::Response& response) {
        const AccessVerdict verdict = options.access.check({request.method, request.get_header_value("Host"),
                                                            request.get_header_value("Origin"),
                                                            request.get_param_value("token"),
                                                            request.get_header_value("Cookie")});
        if (verdict.allowed) {
            if (!verdict.set_cookie.empty()) response.set_header("Set-Cookie", verdict.set_cookie);
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_content(verdict.refusal + "\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }

    void find_assets() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(options.assets, error))
            if (entry.is_regular_file()) assets[entry.path().filename().string()] = entry.path();
        if (!assets.count("index.html")) throw std::runtime_error("no page in " + options.assets.string());
    }

    // Runs a request that changes the panel: 200 with a JSON answer, or 400 with why not.
    void act(const httplib::Request& request, httplib::Response& response,
             const std::function<json(const json&)>& action) {
        try {
            const json answer = action(request.body.empty() ? json::object() : body_json(request));
            response.set_content(answer.dump(), "application/json");
        } catch (const Refused& refused) {
            response.status = 400;
            response.set_content(json{{"error", refused.what()}}.dump(), "application/json");
        }
    }

    void routes() {
        http.set_pre_routing_handler([this](const auto& request, auto& response) { return guard(request, response); });
        http.Get("/", [this](const auto&, auto& response) {
            response.set_content(read_file(assets.at("index.html")), content_type("index.html"));
        });
        http.Get(R"(/assets/([A-Za-z0-9_.-]+))", [this](const httplib::Request& request, httplib::Response& response) {
            const auto found = assets.find(request.matches[1].str());
            if (found == assets.end()) return void(response.status = 404);
            response.set_content(read_file(found->second), content_type(found->second));
        });
        http.Get(R"(/sound/([A-Za-z0-9_-]+)\.wav)", [this](const httplib::Request& request, httplib::Response& response) {
            const std::optional<fs::path> file = panel.sound_file(request.matches[1].str());
            if (!file) return void(response.status = 404);
            response.set_content(read_file(*file), "audio/wav");
        });
        http.Get("/api/panel", [this](const auto&, auto& response) {
            response.set_content(panel.describe().dump(), "application/json");
        });
        http.Get("/api/facts", [](const auto&, auto& response) {
            response.set_content(gauge_facts().dump(), "application/json");
        });
        http.Get("/api/access", [this](const auto&, auto& response) {
            response.set_content(json{{"view_only", options.access.view_only()}}.dump(), "application/json");
        });
        http.Get("/api/background.png", [this](const auto&, auto& response) {
            if (panel.background_file().empty()) return void(response.status = 404);
            response.set_content(read_file(panel.background_file()), "image/png");
        });
        http.Get("/api/overlay.png", [this](const auto&, auto& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(panel.overlay_png(), "image/png");
        });
        http.Get("/api/statistics", [this](const auto&, auto& response) {
            response.set_content(panel.statistics().dump(), "application/json");
        });
        http.Get("/api/stream", [this](const httplib::Request&, httplib::Response& response) {
            auto stream = std::make_shared<Stream>(streams);
            response.set_header("Cache-Control", "no-store");
            response.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink& sink) {
                // Once the server stops, a page still gets what happened last (why the panel
                // stopped), then its stream ends.
                const bool last = stopping;
                const std::string message = panel.next_message(stream->reader, std::chrono::milliseconds(last ? 0 : 500));
                const std::string chunk = message.empty() ? std::string(": idle\n\n") : "data: " + message + "\n\n";
                if (!sink.write(chunk.data(), chunk.size())) return false;
                if (last) sink.done();
                return true;
            });
        });
        http.Get("/api/recording", [this](const auto& request, auto& response) {
            act(request, response, [this](const json&) { return panel.recorded(); });
            response.set_header("Content-Disposition", "attachment; filename=\"recorded.json\"");
        });
        post("/api/click", [this](const json& body) { return panel.click(field<int>(body, "x"), field<int>(body, "y")); });
        post("/api/variable", [this](const json& body) {
            panel.set_variable(token_of(body), field<double>(body, "value"));
            return json::object();
        });
        post("/api/named", [this](const json& body) {
            panel.write_named(field<std::string>(body, "name"), field<double>(body, "value"));
            return json::object();
        });
        post("/api/shared", [this](const json& body) {
            panel.write_shared(field<std::string>(body, "name"), field<int32_t>(body, "value"));
            return json::object();
        });
        post("/api/control", [this](const json& body) {
            panel.control(field<std::string>(body, "what"));
            return json::object();
        });
        post("/api/kill", [this](const json& body) {
            panel.kill(field<std::string>(body, "gauge"));
            return json::object();
        });
        post("/api/reload", [this](const json& body) {
            panel.reload(field<std::string>(body, "gauge"));
            return json::object();
        });
        post("/api/play", [this](const json& body) {
            panel.play(field<std::string>(body, "text"), body.value("file", std::string("scenario.json")),
                       body.value("continue", false));
            return json::object();
        });
        post("/api/record", [this](const json& body) {
            const std::string what = field<std::string>(body, "what");
            if (what == "start") panel.start_recording();
            else if (what == "stop") panel.stop_recording();
            else if (what == "discard") panel.discard_recording();
            else throw Refused("\"what\" is start, stop or discard");
            return json::object();
        });
    }

    void post(const char* path, std::function<json(const json&)> action) {
        http.Post(path, [this, action](const httplib::Request& request, httplib::Response& response) {
            act(request, response, action);
        });
    }
};

Server::Server(LivePanel& panel, ServerOptions options) : impl_(std::make_unique<Impl>(panel, std::move(options))) {
    impl_->find_assets();
    impl_->http.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
    impl_->http.set_payload_max_length(largest_request);
    impl_->routes();
}

Server::~Server() = default;

int Server::bind() {
    const std::string& address = impl_->options.access.address();
    if (impl_->options.port == 0) {
        impl_->port = impl_->http.bind_to_any_port(address);
    } else {
        impl_->port = impl_->options.port;
        if (!impl_->http.bind_to_port(address, impl_->port)) impl_->port = -1;
    }
    if (impl_->port < 0) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(impl_->options.port));
    impl_->options.access.set_port(impl_->port);
    return impl_->port;
}

void Server::listen() {
    if (!impl_->stopping) impl_->http.listen_after_bind();
    impl_->listened = true;
}

// Open streams first take their last message and end (waited for a short while at most: a
// page that reads nothing does not hold the server). The library's stop() does nothing until
// listen() runs, so a stop that comes first (the panel stopped, or an interrupt, right at the
// start) waits for listen() to run or to see `stopping`.
void Server::stop() {
    using namespace std::chrono_literals;
    impl_->stopping = true;
    for (const auto until = std::chrono::steady_clock::now() + 2s; impl_->streams > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    while (!impl_->http.is_running() && !impl_->listened) std::this_thread::sleep_for(1ms);
    impl_->http.stop();
}

}  // namespace serve
