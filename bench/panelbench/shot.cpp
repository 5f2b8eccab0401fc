// panelbench shot: one gauge, drawn after a number of update cycles, as a PNG of its root
// image's size, optionally with its mouse areas and element boxes drawn over it; with
// --matches, also compared with a reference picture as a scenario's picture expectation is.
#include <iostream>
#include <memory>
#include <regex>

#include "commands.h"
#include "judge.h"
#include "observe.h"
#include "overlay.h"
#include "picture_files.h"
#include "reference.h"
#include "render.h"
#include "shared_words.h"

namespace panelbench {
namespace {

// The options as typed on the command line. The set, named, shared and click texts stay raw until
// shoot parses them. A cycles value of 0 means the gauge is drawn as installed. The tolerance,
// approve and replace values matter only with --matches.
struct ShotOptions {
    std::string gauge;
    std::vector<std::string> sets;
    std::vector<std::string> named;
    std::vector<std::string> shared;
    std::vector<std::string> clicks;
    int cycles = 1;
    std::string out;
    bool force = false;
    bool areas = false;
    std::string matches;
    int tolerance = 8;
    bool approve = false, replace = false;
};

// "--click X,Y[@CYCLE]": a left click at gauge point (x, y) just before update cycle CYCLE
// (counted from 0; default 0).
struct Click {
    // Gauge coordinates, signed. The regex allows at most six digits each, so std::stoi cannot
    // overflow.
    int32_t x, y;
    // Counted from 0. shoot refuses any cycle that is not below --cycles.
    int cycle;
};

// The regex must match the whole text. For example, "120,-4@3" gives {120, -4, 3} and "120,-4"
// gives {120, -4, 0}. The digit limits keep every std::stoi call within int.
Click parse_click(const std::string& text) {
    static const std::regex form(R"((-?\d{1,6}),(-?\d{1,6})(?:@(\d{1,7}))?)");
    std::smatch match;
    if (!std::regex_match(text, match, form)) throw BadInput("--click " + text + ": expected X,Y or X,Y@CYCLE");
    return {std::stoi(match[1]), std::stoi(match[2]), match[3].matched ? std::stoi(match[3]) : 0};
}

// "--shared NAME=VALUE": a shared word some gauge reads, a whole 32-bit number.
struct SharedSetting {
    std::string name;
    int32_t value;
};

// The name runs up to the first '=' and must be one that some gauge reads. Ten digits can exceed
// 32 bits, so the value is read as long long and then range-checked: "X=2147483648" is refused,
// while "X=-2147483648" is accepted.
SharedSetting parse_shared(const std::string& text) {
    static const std::regex form(R"(([^=]+)=(-?\d{1,10}))");
    std::smatch match;
    if (!std::regex_match(text, match, form)) throw BadInput("--shared " + text + ": expected NAME=VALUE, e.g. LIMITSELMAP=1");
    const std::string name = match[1];
    if (!bench::known_shared(name))
        throw BadInput("--shared " + text + ": no gauge reads a shared word '" + name + "' (known: " + bench::shared_list() + ")");
    const long long value = std::stoll(match[2]);
    if (value < INT32_MIN || value > INT32_MAX) throw BadInput("--shared " + text + ": the value is not a 32-bit integer");
    return {name, int32_t(value)};
}

// All inputs are parsed before anything is touched, so bad input fails before any shared word,
// file or working folder changes. Returns the drawn picture so compare_shot can judge it.
bench::Image shoot(const ShotOptions& options) {
    const std::filesystem::path module = module_file(options.gauge);
    std::vector<TokenSetting> tokens;
    for (const std::string& text : options.sets) tokens.push_back(parse_token_setting(text));
    std::vector<NamedSetting> named;
    for (const std::string& text : options.named) named.push_back(parse_named_setting(text));
    std::vector<Click> clicks;
    for (const std::string& text : options.clicks) clicks.push_back(parse_click(text));
    std::vector<SharedSetting> shared;
    for (const std::string& text : options.shared) shared.push_back(parse_shared(text));
    // Settled before enter_work_dir changes the working folder.
    const bench::OutputFile out = picture_output(options.out, options.force);
    enter_work_dir();

    // The gauge's shared word starts from 0, as in a run, unless set; it is given back as
    // found when the shot is done, even when it fails.
    bench::BorrowedSharedWords words;
    // A gauge missing from the catalogue gives null, and then no word is zeroed. --shared values
    // are written after the zeroing, so they can override the gauge's own word.
    const bench::GaugeReference* reference = bench::find_reference(options.gauge);
    if (reference && reference->shared) words.write(reference->shared, 0);
    for (const SharedSetting& setting : shared)
        if (!words.write(setting.name, setting.value))
            throw std::runtime_error("cannot write the shared memory '" + setting.name + "': " + observe::shared_memory_failure());

    host::Panel panel;
    host::Renderer renderer(panel);
    // Values are in place before the gauge starts, so its first bindings see them.
    for (const TokenSetting& setting : tokens) panel.variables().set(setting.token, setting.value);
    // The same named list is passed to provide_named before the load and to write_named after the
    // start.
    provide_named(panel, named);
    host::Gauge& gauge = panel.load(module);
    gauge.start();
    write_named(panel, named);
    // Every cycle is checked before any position is. For example, --cycles 2 runs cycles 0 and 1,
    // so @2 is refused. With --cycles 0, every click is refused.
    for (const Click& click : clicks)
        if (click.cycle >= options.cycles)
            throw BadInput("--click: cycle " + std::to_string(click.cycle) + " is not among the " +
                           std::to_string(options.cycles) + " cycles run");
    // Each click is tested against the gauge's mouse areas after it has started. A click that
    // would land on nothing is refused rather than lost without a trace.
    for (const Click& click : clicks)
        if (!gauge.hit(click.x, click.y))
            throw BadInput("--click " + std::to_string(click.x) + "," + std::to_string(click.y) +
                           ": outside every mouse area of " + options.gauge);
    // Within a cycle, its clicks are delivered in the order given, before panel.cycle() runs.
    for (int i = 0; i < options.cycles; ++i) {
        for (const Click& click : clicks)
            if (click.cycle == i) gauge.click(click.x, click.y);
        panel.cycle();
    }
    // When at least one cycle has run, no explicit draw is made here.
    if (options.cycles == 0) renderer.draw(gauge);  // as installed, before any update
    // The overlay goes onto the renderer's own surface. The written PNG, the returned image and
    // any --matches comparison all include it.
    if (options.areas) {
        cairo_t* cr = cairo_create(renderer.surface(gauge));
        bench::draw_areas(cr, gauge);
        cairo_destroy(cr);
    }
    // The image is copied out before forget, since the surface belongs to the renderer.
    out.write([&](const std::filesystem::path& file) { bench::write_picture(renderer.surface(gauge), file); });
    const bench::Image shown = bench::image_of(renderer.surface(gauge));
    renderer.forget(gauge);
    return shown;
}

// The shot against its reference; actual and diff pictures go beside --out, in pictures/.
int compare_shot(const ShotOptions& options, const bench::Image& shown, const std::string& given) {
    // Built like a scenario's picture expectation. `given` keeps the user's spelling of the
    // reference path for messages.
    bench::ExpectPicture expected;
    expected.target = options.gauge;
    expected.given = given;
    expected.matches = options.matches;
    expected.tolerance = options.tolerance;
    bench::PictureOccasion occasion;
    // Actual and diff pictures go into pictures/ under the folder of --out.
    occasion.out = std::filesystem::path(options.out).parent_path();
    // The module and its .res file of the same stem are fingerprinted for the reference's record.
    occasion.made_from = {module_file(options.gauge), module_file(options.gauge).replace_extension(".res")};
    // Also used in the names of the pictures kept.
    occasion.cycle = uint64_t(options.cycles);
    // --replace (which needs --approve) also replaces a differing reference. --approve alone
    // writes only a missing one. Neither flag means nothing is approved.
    occasion.approval = options.replace   ? bench::Approval::failing
                        : options.approve ? bench::Approval::missing
                                          : bench::Approval::none;
    const bench::PictureOutcome outcome = bench::judge_picture(shown, expected, occasion);
    // A plain match has an empty message. A passing message goes to stdout and any other to
    // stderr.
    if (!outcome.message.empty()) (outcome.holds() ? std::cout : std::cerr) << outcome.message << "\n";
    return outcome.holds() ? 0 : exit_failed;
}

// exit_code is written by the callback only when --matches is given.
void add_shot(CLI::App& app, int& exit_code) {
    auto options = std::make_shared<ShotOptions>();
    CLI::App* shot = app.add_subcommand("shot", "Draw one gauge after N update cycles into a PNG of its size");
    shot->add_option("gauge", options->gauge, "Gauge module name, found in the build's modules folder")->required();
    shot->add_option("--set", options->sets,
                     "Simulator variable before the start: NAME=VALUE or TOKEN=VALUE, token in hex with 0x (heading=90, 0x41=256)")
        ->allow_extra_args(false);
    shot->add_option("--named", options->named, "Named variable: NAME=VALUE")->allow_extra_args(false);
    shot->add_option("--shared", options->shared, "Shared word before the start, given back after: NAME=VALUE (LIMITSELMAP=1)")
        ->allow_extra_args(false);
    shot->add_option("--click", options->clicks, "Left click at a gauge point before update cycle N: X,Y[@N]")
        ->allow_extra_args(false);
    // 0 is allowed here, unlike the sheet's lower bound of 1.
    shot->add_option("--cycles", options->cycles, "Update cycles before drawing")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    shot->add_flag("--areas", options->areas, "Draw the mouse areas (numbered) and element boxes over the gauge");
    shot->add_option("--out", options->out, "PNG file to write")->required();
    shot->add_option("--matches", options->matches,
                     "Reference PNG the picture must match (exit 1 with actual and diff pictures beside --out)");
    // A channel may differ by up to this much and still count as the same. 255 lets every channel
    // value pass.
    shot->add_option("--tolerance", options->tolerance, "with --matches: the difference a channel may have")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    CLI::Option* approve =
        shot->add_flag("--approve", options->approve, "with --matches: write the reference (and its record) when it has none");
    // needs() makes CLI11 reject --replace without --approve.
    shot->add_flag("--replace", options->replace, "with --approve: also replace a reference that differs")->needs(approve);
    shot->add_flag("--force", options->force, "Replace a file at --out that panelbench did not write");
    // Works on a copy, so the parsed options keep the paths exactly as typed.
    shot->callback([options, &exit_code] {
        // Paths as given, before the shot moves into the build folder.
        ShotOptions resolved = *options;
        resolved.out = std::filesystem::absolute(options->out).string();
        // An empty --matches means no comparison and no change to the exit code.
        if (!options->matches.empty()) resolved.matches = std::filesystem::absolute(options->matches).string();
        const bench::Image shown = shoot(resolved);
        if (!resolved.matches.empty()) exit_code = compare_shot(resolved, shown, options->matches);
    });
}

// Pairs the subcommand name with the function that adds it to the app.
const Command shot_command{"shot", add_shot};

}  // namespace
}  // namespace panelbench
