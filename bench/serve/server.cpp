#include "server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "facts.h"
#include "fields.h"
#include "gate.h"
#include "run_limits.h"
#include "source_lines.h"

namespace serve {
namespace {

// Requests that change the panel carry at most a scenario file.
constexpr size_t largest_request = 1 << 20;
// Event streams open at once, from one client (address) and from all: a new one beyond
// either closes that client's (or everyone's) oldest, so streams left open cannot take every
// worker. The workers serve the streams and, beside them, the pages' requests.
constexpr size_t streams_per_client = 6;
constexpr size_t streams_overall = 8;
constexpr size_t worker_threads = 48;
// A connection that sends nothing for this long, between or inside requests, is closed.
constexpr auto read_timeout = std::chrono::seconds(3);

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
    bench::JsonFault fault;
    json body = bench::parse_json(request.body, fault);
    if (!fault.what.empty()) throw Refused("request body, line " + std::to_string(fault.line) + ": " + fault.fault());
    if (!body.is_object()) throw Refused("expected a JSON object");
    return body;
}

// The page's requests are held to the scenario files' field rules: whole numbers whole and
// within their field, values finite, tokens within 32 bits. Faults come back as Refused.
const std::filesystem::path no_file;
const bench::Place request_field{no_file, 0};

const json& required(const json& body, const char* name) {
    if (!body.contains(name)) throw Refused(std::string("missing \"") + name + "\"");
    return body[name];
}

std::string text(const json& body, const char* name) {
    const json& value = required(body, name);
    if (!value.is_string()) throw Refused(std::string("\"") + name + "\": expected text");
    return value.get<std::string>();
}

int32_t whole_32(const json& body, const char* name) {
    return int32_t(bench::whole_number(required(body, name), INT32_MIN, INT32_MAX, request_field, name));
}

double value_of(const json& body) { return bench::finite_number(required(body, "value"), request_field, "value"); }

uint32_t token_of(const json& body) { return bench::number_or_hex(required(body, "token"), request_field, "token"); }

// A played file's name, shown in its messages: a plain name, never a path.
std::string file_name_of(const json& body) {
    if (!body.contains("file")) return "scenario.json";
    const std::string name = text(body, "file");
    if (name.empty() || name.size() > 255 || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        name == "." || name == "..")
        throw Refused("\"file\": expected a plain file name");
    return name;
}

// The scenarios a page may play by name: the JSON files directly in `folder`, by name, at
// most a few hundred (a folder of thousands is not a list anyone picks from).
std::vector<std::string> scenario_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code kind;
        if (entry.path().extension() == ".json" && entry.is_regular_file(kind)) names.push_back(entry.path().filename().string());
        if (names.size() >= 500) break;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The stated length of a request's body: digits only, or nothing.
std::optional<uint64_t> content_length(const httplib::Request& request) {
    const std::string text = request.get_header_value("Content-Length");
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(text);
}

// The media type of a Content-Type header, in lower case and without its parameters.
std::string media_type(const std::string& header) {
    std::string type = header.substr(0, header.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

}  // namespace

struct Server::Impl {
    LivePanel& panel;
    ServerOptions options;
    httplib::Server http;
    std::map<std::string, fs::path> assets;  // by the name in the address
    std::atomic<bool> stopping{false};
    std::atomic<bool> listened{false};  // listen() has returned
    Gate gate;              // the public address; the library listens behind it
    int backend_port = 0;   // the library's own port on the loopback
    std::atomic<int> streams{0};        // pages' event streams open

    // One page's event stream, counted while it is open; `closed` ends it at its next chunk.
    struct Stream {
        std::atomic<int>& open;
        std::string client;
        Reader reader;
        std::atomic<bool> closed{false};
        Stream(std::atomic<int>& count, std::string address) : open(count), client(std::move(address)) { ++open; }
        ~Stream() { --open; }
    };
    std::mutex streams_mutex;
    std::deque<std::weak_ptr<Stream>> stream_order;  // oldest first

    // Counts a new stream in and closes the oldest ones beyond the limits.
    void admit(const std::shared_ptr<Stream>& stream) {
        std::lock_guard lock(streams_mutex);
        std::erase_if(stream_order, [](const auto& weak) {
            const auto open = weak.lock();
            return !open || open->closed;
        });
        stream_order.push_back(stream);
        size_t of_client = 0;
        for (const auto& weak : stream_order)
            if (const auto open = weak.lock(); open && open->client == stream->client) ++of_client;
        size_t overall = stream_order.size();
        for (auto& weak : stream_order) {
            const auto open = weak.lock();
            if (!open || open == stream) continue;
            const bool same = open->client == stream->client;
            if (overall <= streams_overall && !(same && of_client > streams_per_client)) continue;
            open->closed = true;
            --overall;
            if (same) --of_client;
        }
    }
    int port = 0;

    Impl(LivePanel& live, ServerOptions given) : panel(live), options(std::move(given)) {}

    // Why a request that changes the panel may not send its body, with the status to answer.
    static std::pair<int, std::string> body_refusal(const httplib::Request& request) {
        const std::optional<uint64_t> length = content_length(request);
        if (request.has_header("Transfer-Encoding") || !length) return {411, "refused: a request body needs a Content-Length"};
        if (*length > largest_request)
            return {413, "refused: a request body holds at most " + std::to_string(largest_request) + " bytes"};
        if (media_type(request.get_header_value("Content-Type")) != "application/json")
            return {415, "refused: a request that changes the panel sends application/json"};
        return {200, ""};
    }

    // Runs before a request's body is read. Who may ask is the access rules' (Host, Origin,
    // token, view-only); a request that changes the panel must also send a JSON body of a
    // stated length: a form or a simple request another site can make sends none, and a body
    // without a length (chunked, or read to the end) could not be held to the limit.
    httplib::Server::HandlerResponse guard(const httplib::Request& request, httplib::Response& response) {
        const AccessVerdict verdict = options.access.check({request.method, request.get_header_value("Host"),
                                                            request.get_header_value("Origin"),
                                                            request.get_param_value("token"),
                                                            request.get_header_value("Cookie")});
        const bool changes_state = request.method != "GET" && request.method != "HEAD";
        auto [status, refusal] = verdict.allowed ? std::pair<int, std::string>{200, ""} : std::pair{403, verdict.refusal};
        if (refusal.empty() && changes_state) std::tie(status, refusal) = body_refusal(request);
        if (refusal.empty()) {
            if (!verdict.set_cookie.empty()) response.set_header("Set-Cookie", verdict.set_cookie);
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = status;
        // Its body, if any, is left unread: the connection ends with the answer. The library
        // says so itself when the request asked for it (the gate always does): once is enough.
        if (request.get_header_value("Connection") != "close") response.set_header("Connection", "close");
        response.set_content(refusal + "\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }

    void find_assets() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(options.assets, error))
            if (entry.is_regular_file()) assets[entry.path().filename().string()] = entry.path();
        if (!assets.count("index.html") || !assets.count("favicon.svg"))
            throw std::runtime_error("no page in " + options.assets.string());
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
        } catch (const bench::InputError& refused) {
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
        // Browsers ask for the icon here whatever the page names.
        http.Get("/favicon.ico", [this](const auto&, auto& response) {
            response.set_content(read_file(assets.at("favicon.svg")), "image/svg+xml");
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
        http.Get(R"(/api/pictures/(\d{1,12})/(reference|actual|diff)\.png)", [this](const httplib::Request& request,
                                                                                  httplib::Response& response) {
            const std::optional<std::string> png =
                panel.picture_png(std::stoull(request.matches[1].str()), request.matches[2].str());
            if (!png) return void(response.status = 404);
            response.set_content(*png, "image/png");
        });
        http.Get("/api/statistics", [this](const auto&, auto& response) {
            response.set_content(panel.statistics().dump(), "application/json");
        });
        http.Get("/api/stream", [this](const httplib::Request& request, httplib::Response& response) {
            auto stream = std::make_shared<Stream>(streams, request.get_header_value(Gate::client_header));
            admit(stream);
            response.set_header("Cache-Control", "no-store");
            response.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink& sink) {
                // Once the server stops, a page still gets what happened last (why the panel
                // stopped), then its stream ends.
                if (stream->closed) return false;  // a newer stream took its place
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
        post("/api/click", [this](const json& body) { return panel.click(whole_32(body, "x"), whole_32(body, "y")); });
        post("/api/variable", [this](const json& body) {
            panel.set_variable(token_of(body), value_of(body));
            return json::object();
        });
        post("/api/named", [this](const json& body) {
            panel.write_named(text(body, "name"), value_of(body));
            return json::object();
        });
        post("/api/shared", [this](const json& body) {
            panel.write_shared(text(body, "name"), whole_32(body, "value"));
            return json::object();
        });
        post("/api/control", [this](const json& body) {
            const std::string what = text(body, "what");
            if (what == "to") {
                if (!body.contains("cycle")) throw Refused("\"to\" needs a \"cycle\"");
                panel.go_to(uint64_t(bench::whole_number(body["cycle"], 0, bench::max_cycles, request_field, "cycle")));
                return json::object();
            }
            panel.control(what);
            return json::object();
        });
        post("/api/kill", [this](const json& body) {
            panel.kill(text(body, "gauge"));
            return json::object();
        });
        post("/api/reload", [this](const json& body) {
            panel.reload(text(body, "gauge"));
            return json::object();
        });
        http.Get("/api/scenarios", [this](const auto&, auto& response) {
            response.set_content(json(scenario_files(panel.scenarios_folder())).dump(), "application/json");
        });
        post("/api/play", [this](const json& body) {
            // A scenario of the --scenarios folder is named by its file; any other comes as text.
            if (body.contains("scenario")) {
                const std::string name = text(body, "scenario");
                const std::vector<std::string> offered = scenario_files(panel.scenarios_folder());
                if (std::find(offered.begin(), offered.end(), name) == offered.end())
                    throw Refused("no scenario '" + name + "' in the scenarios folder");
                std::error_code error;
                if (fs::file_size(panel.scenarios_folder() / name, error) > largest_request)
                    throw Refused("scenario '" + name + "' is larger than a scenario sent by the page may be");
                panel.play(read_file(panel.scenarios_folder() / name), name, body.value("continue", false));
                return json::object();
            }
            panel.play(text(body, "text"), file_name_of(body), body.value("continue", false));
            return json::object();
        });
        post("/api/record", [this](const json& body) {
            const std::string what = text(body, "what");
            if (what == "start")
                panel.start_recording(body.contains("checkpoints")
                                          ? uint64_t(bench::whole_number(body["checkpoints"], 0, bench::max_cycles,
                                                                         request_field, "checkpoints"))
                                          : 0);
            else if (what == "stop") panel.stop_recording();
            else if (what == "discard") panel.discard_recording();
            else if (what == "checkpoint") return json{{"matches", panel.checkpoint()}};
            else throw Refused("\"what\" is start, stop, discard or checkpoint");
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
    // A request that ends in an exception nobody foresaw is still refused in plain words; the
    // exception's text (the library would put it in a header) says nothing to the page.
    impl_->http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 400;
        response.set_content(json{{"error", "the request could not be carried out"}}.dump(), "application/json");
    });
    impl_->http.set_read_timeout(read_timeout);
    impl_->http.set_keep_alive_timeout(read_timeout.count());
    impl_->routes();
}

Server::~Server() = default;

int Server::bind() {
    const std::string& address = impl_->options.access.address();
    impl_->port = impl_->gate.bind(address, impl_->options.port);
    if (impl_->port > 0) impl_->backend_port = impl_->http.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0 || impl_->backend_port <= 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(impl_->options.port));
    impl_->options.access.set_port(impl_->port);
    return impl_->port;
}

// The gate takes the connections in this thread; the library answers them in its own.
void Server::listen() {
    if (!impl_->stopping) {
        std::atomic<bool> returned{false};
        std::thread library([this, &returned] {
            impl_->http.listen_after_bind();
            returned = true;
        });
        impl_->gate.run("127.0.0.1", impl_->backend_port);
        // The library's stop() does nothing until its listen runs.
        while (!impl_->http.is_running() && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        impl_->http.stop();
        library.join();
    }
    impl_->listened = true;
}

// Open streams first take their last message and end (waited for a short while at most: a
// page that reads nothing does not hold the server); then the gate closes, which ends
// listen(). A stop that comes before listen() makes it return at once.
void Server::stop() {
    using namespace std::chrono_literals;
    impl_->stopping = true;
    for (const auto until = std::chrono::steady_clock::now() + 2s; impl_->streams > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    impl_->gate.stop();
}

}  // namespace serve
