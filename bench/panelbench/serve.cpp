// panelbench serve [--layout FILE] [--port N] [--modules DIR] [--fgfs HOST:PORT [--table FILE]]
//                  [--listen ADDRESS] [--view-only] [--scenarios DIR]:
// the whole panel live in a browser, at http://127.0.0.1:PORT/ until interrupted; with --fgfs
// flown by a running flight simulator, as `panelbench fly` does, until it goes away; with
// --listen on an address other machines reach, opened only with the secret token it prints.
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "commands.h"
#include "flight.h"
#include "live_panel.h"
#include "panel_background.h"
#include "server_library.h"

namespace panelbench {
namespace {

struct ServeArguments {
    std::string layout, modules, fgfs, table, listen, scenarios = ".";
    int port = 8018;
    bool view_only = false;
    double rate = 18.0;
};

// The page's files and the default layout sit beside the modules' folder, in serve/.
std::filesystem::path serve_dir() { return module_dir().parent_path() / "serve"; }

// The HTTP side, opened once, and kept while the process lives (its threads' code is in it).
const serve::ServerCalls& server_calls() {
    static const serve::ServerCalls* calls = [] {
        const std::filesystem::path file = module_dir().parent_path() / "lib" / "libpanelserver.so";
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error("cannot open the server library: " + std::string(dlerror()));
        const auto get = reinterpret_cast<serve::ServerCallsGetter>(dlsym(library, serve::server_calls_symbol));
        if (!get) throw std::runtime_error(file.string() + " is not the server library: " + std::string(dlerror()));
        return get();
    }();
    return *calls;
}

// The flight that feeds the panel when --fgfs is given: the table read, the simulator
// connected and its properties looked at; its waits end once `stop` is set. Throws BadInput
// and fly::LinkLost.
std::unique_ptr<fly::Flight> connect(const ServeArguments& arguments, const std::filesystem::path& layout,
                                     const std::atomic<bool>& stop) {
    try {
        const fly::Address address = fly::parse_address(arguments.fgfs);
        fly::Mapping mapping = fly::read_mapping(
            fly::table_for(layout, arguments.table.empty() ? std::filesystem::path() : std::filesystem::absolute(arguments.table)));
        auto link = std::make_unique<fly::PropertyLink>(address);
        link->stop_on(&stop);
        auto flight = std::make_unique<fly::Flight>(std::move(link), std::move(mapping), std::cerr);
        flight->start();
        std::cerr << "fly: connected to " << arguments.fgfs << "; " << arguments.rate << " cycles per second\n";
        return flight;
    } catch (const fly::BadAddress& error) {
        throw BadInput(error.what());
    } catch (const fly::MappingError& error) {
        throw BadInput(error.what());
    }
}

// Who may use the page: the loopback by default; another address only with a token.
serve::Access access_for(const ServeArguments& arguments) {
    try {
        return arguments.listen.empty() ? serve::Access("127.0.0.1", false, arguments.view_only)
                                        : serve::Access(arguments.listen, true, arguments.view_only);
    } catch (const std::invalid_argument& error) {
        throw BadInput("--listen " + std::string(error.what()));
    }
}

void serve(const ServeArguments& arguments, int& exit_code) {
    // Each worker thread would otherwise keep an allocator arena of its own: hundreds of MB
    // kept under sustained page load for no gain at this server's few requests.
    mallopt(M_ARENA_MAX, 2);
    serve::Access access = access_for(arguments);
    const std::filesystem::path modules =
        arguments.modules.empty() ? module_dir() : std::filesystem::absolute(arguments.modules);
    if (!std::filesystem::is_directory(modules)) throw BadInput("--modules '" + arguments.modules + "' is not a folder");
    const std::filesystem::path scenarios = std::filesystem::absolute(arguments.scenarios);
    if (!std::filesystem::is_directory(scenarios)) throw BadInput("--scenarios '" + arguments.scenarios + "' is not a folder");
    const std::filesystem::path layout_file = arguments.layout.empty()
                                                  ? serve_dir() / "panel.json"
                                                  : std::filesystem::absolute(arguments.layout);
    bench::Layout layout;
    try {
        layout = bench::read_layout(layout_file);
        bench::load_background(layout);  // the page shows it: refused now if it is no usable picture
    } catch (const bench::InputError& error) {
        throw BadInput(error.what());
    }
    for (const bench::PlacedGauge& placed : layout.gauges)
        if (!std::filesystem::is_regular_file(modules / (placed.name + ".so")))
            throw BadInput(layout_file.string() + ":" + std::to_string(placed.line) + ": no module '" + placed.name +
                           "' in " + modules.string());

    const serve::ServerCalls& calls = server_calls();

    std::unique_ptr<fly::Flight> flight;
    std::atomic<bool> interrupted{false};  // a flight waiting on the simulator stops waiting
    if (!arguments.fgfs.empty()) {
        try {
            flight = connect(arguments, layout_file, interrupted);
        } catch (const fly::LinkLost& error) {
            std::cerr << "panelbench: " << error.what() << "\n";
            exit_code = exit_failed;
            return;
        }
    }

    // Interrupts are taken by one thread, which stops the server; every other thread keeps
    // them blocked.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);

    enter_work_dir();
    serve::LiveOptions options{.module_dir = modules, .work_dir = std::filesystem::current_path(), .rate = arguments.rate,
                               .scenarios = scenarios};
    if (flight) {
        options.feed = [&flight](const bench::FeedView& view) { return flight->feed(view); };
        options.feed_name = "FlightGear at " + arguments.fgfs;
    }
    serve::LivePanel panel(layout, options);
    const std::unique_ptr<serve::Server, void (*)(serve::Server*)> made(
        calls.make(panel, {serve_dir() / "web", access, arguments.port}), calls.destroy);
    serve::Server& server = *made;
    try {
        access.set_port(calls.bind(server));
    } catch (const std::runtime_error& error) {
        throw BadInput(std::string(error.what()) + " (is another server using the port?)");
    }
    // A flight that ends (the simulator went away) stops the server once the pages know why.
    std::jthread cycles([&](std::stop_token stop) {
        panel.run(stop);
        if (!flight || !flight->lost()) return;
        panel.stopped(*flight->lost());
        calls.stop(server);
    });
    std::thread waiter([&calls, &server, &interrupted, interrupts] {
        int signal = 0;
        sigwait(&interrupts, &signal);
        interrupted = true;
        calls.stop(server);
    });
    std::cout << "serving the panel at " << access.page_url() << (access.view_only() ? " (view-only)" : "")
              << " (Ctrl+C stops)" << std::endl;
    // Another device opens the address with its token most easily from the code.
    if (access.needs_token() && isatty(STDOUT_FILENO)) std::cout << calls.qr_terminal(access.page_url()) << std::flush;
    calls.listen(server);
    // listen() also returns when binding was lost; wake the waiter if it is still waiting.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    cycles.request_stop();
    cycles.join();
    std::cout << "stopped" << std::endl;
    if (flight && flight->lost()) exit_code = exit_failed;
}

void add_serve(CLI::App& app, int& exit_code) {
    auto arguments = std::make_shared<ServeArguments>();
    CLI::App* command = app.add_subcommand("serve", "Show the whole panel live in a browser");
    command->add_option("--layout", arguments->layout, "panel layout (JSON; default the bench's panel.json)");
    command->add_option("--port", arguments->port, "port to listen on (0: any free port)")->check(CLI::Range(0, 65535));
    command->add_option("--listen", arguments->listen,
                        "serve other machines on this IP address of this machine, only with the secret token printed at start");
    command->add_flag("--view-only", arguments->view_only, "the page shows the panel but changes nothing");
    command->add_option("--modules", arguments->modules, "folder of the gauge modules (default the build's modules)");
    command->add_option("--scenarios", arguments->scenarios,
                        "folder a scenario played on the page sits in: its reference pictures are read from there")
        ->capture_default_str();
    command->add_option("--rate", arguments->rate, "update cycles per second at 1x")->check(CLI::Range(1.0, 200.0));
    CLI::Option* fgfs = command->add_option(
        "--fgfs", arguments->fgfs, "fly the panel from FlightGear's property server, HOST:PORT on the loopback (as `fly` does)");
    command->add_option("--table", arguments->table, "property table (JSON) instead of the one beside the layout")->needs(fgfs);
    command->callback([arguments, &exit_code] { serve(*arguments, exit_code); });
}

const Command serve_command{"serve", add_serve};

}  // namespace
}  // namespace panelbench
