// panelbench info: what a scenario author needs to know of a gauge, from the gauge's own
// mouse list and elements and its facts (reference.h). With --docs DIR it writes the same for
// every gauge as DIR/gauges.md, with a picture per gauge with its mouse areas drawn
// (DIR/gauges/<name>.png); the build does this and a test compares it with docs/.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "overlay.h"
#include "picture_files.h"
#include "reference.h"
#include "render.h"
#include "shared_words.h"
#include "tokens.h"

namespace panelbench {
namespace {

// The gauge named on the command line and the --docs folder; when docs is non-empty the gauge is
// ignored.
struct InfoOptions {
    std::string gauge;
    std::string docs;
};

// Upper-case hexadecimal with a 0x prefix, so 255 gives "0xFF"; used for tokens and key event ids.
std::string hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << value;
    return out.str();
}

// Both ends are inclusive: an area at x 10 with width 20 reads "x 10 to 29".
std::string box(const bench::MouseArea& area) {
    std::ostringstream out;
    out << "x " << area.x << " to " << area.x + area.width - 1 << ", y " << area.y << " to " << area.y + area.height - 1;
    return out.str();
}

// Any kind not in the list reads "?" rather than failing.
const char* kind_name(uint32_t kind) {
    switch (kind) {
    case kind_static: return "static";
    case kind_needle: return "needle";
    case kind_string: return "string";
    case kind_slider: return "slider";
    case kind_icon: return "icon";
    case kind_moving_image: return "moving image";
    case kind_sprite: return "sprite";
    default: return "?";
    }
}

// "-1 out, 0 lit": an element's values with their meanings, as the facts give them.
std::string value_meanings(const bench::ElementFacts& element) {
    // Nothing written yet means a tellp of 0, so only later pairs get a ", " before them; an
    // element with no values gives an empty string.
    std::ostringstream out;
    for (const bench::ValueMeaning& value : element.values)
        out << (out.tellp() > 0 ? ", " : "") << value.value << ' ' << value.meaning;
    return out.str();
}

// Writes one gauge's reference as Markdown (docs) or as plain text (the terminal).
void describe(std::ostream& out, const bench::GaugeReference& reference, const host::Gauge& gauge, bool markdown) {
    // Markdown lists items with "- " and headings with "### "; the terminal indents items by two
    // spaces and ends headings with a colon.
    const char* item = markdown ? "- " : "  ";
    auto heading = [&](const std::string& text) { out << '\n' << (markdown ? "### " : "") << text << (markdown ? "\n\n" : ":\n"); };
    auto code = [&](const char* text) { return markdown ? "`" + std::string(text) + "`" : std::string(text); };
    if (markdown)
        out << "## " << reference.name << "\n\n" << reference.summary << "\n\n![" << reference.name
            << " with its mouse areas](gauges/" << reference.name << ".png)\n\n";
    else
        out << reference.name << ": " << reference.summary << '\n';
    out << (markdown ? "" : "  ") << "Size " << gauge.width() << " x " << gauge.height() << ", version "
        << gauge.version() << ".\n";
    // The working values are the ones start() sets before loading, so this line says how the gauge
    // was run for its picture.
    if (!reference.working.empty()) {
        out << (markdown ? "" : "  ") << "Working (as pictured, and on the sheet and the benchmarks' panel) with";
        for (size_t i = 0; i < reference.working.size(); ++i) {
            const bench::TokenInfo* info = bench::find_token(reference.working[i].token);
            // A token the token table does not know is printed as "?", still with its value.
            out << (i ? ", " : " ") << code(info ? info->name : "?") << " " << reference.working[i].value;
        }
        out << ".\n";
    }

    heading("Variables read (a scenario's \"set\" takes the name or the token)");
    if (reference.tokens.empty()) out << item << "none\n";
    for (const bench::TokenUse& use : reference.tokens) {
        const bench::TokenInfo* info = bench::find_token(use.token);
        // An unknown token still shows its hex number, and its unit reads "raw".
        out << item << code(info ? info->name : "?") << " (" << hex(use.token) << ", " << (info ? info->unit : "raw")
            << "): " << use.use << '\n';
    }
    heading("Named variables");
    if (reference.named.empty()) out << item << "none\n";
    for (const bench::NamedUse& named : reference.named)
        out << item << code(named.name) << " (" << named.type << ", "
            << (named.owned ? "registered by this gauge" : "registered outside it") << "): " << named.meaning << '\n';

    heading("Mouse areas (gauge coordinates, numbered as `shot --areas` draws them)");
    // Areas come from the running gauge itself, so their numbers and boxes match what `shot
    // --areas` draws rather than the facts.
    const std::vector<bench::MouseArea> areas = bench::mouse_areas(gauge);
    size_t children = 0;
    for (const bench::MouseArea& area : areas) {
        // Only areas without a parent are listed, and the n-th such area takes the n-th
        // description in the facts; past the end of the facts the description is empty.
        if (area.parent) continue;
        const char* what = children < reference.areas.size() ? reference.areas[children].does : "";
        ++children;
        out << item << area.number << ": " << box(area) << ", cursor " << area.rect->cursor
            << ((area.rect->mouse_flags & mouse_left_click) ? "" : ", takes no left click") << ": " << what << '\n';
    }
    // Counted after the loop, so a gauge whose areas all have a parent also reads "none".
    if (children == 0) out << item << "none\n";

    heading("Elements (a scenario's \"element\" expectation names them; an icon's value picks its picture)");
    for (size_t i = 0; i < reference.elements.size(); ++i) {
        const bench::ElementFacts& element = reference.elements[i];
        // The kind is read from the gauge's element at the same index; a gauge with fewer elements
        // than its facts name shows "?".
        const char* kind = i < gauge.elements().size() ? kind_name(gauge.element(i).kind()) : "?";
        out << item << code(element.name) << " (" << kind << "): " << element.shows;
        if (!element.values.empty()) out << "; values " << value_meanings(element);
        out << '\n';
    }

    heading("Key events sent");
    if (reference.key_events.empty()) out << item << "none\n";
    for (const bench::KeyEventUse& event : reference.key_events) out << item << hex(event.id) << ": " << event.when << '\n';
    heading("Sounds (a scenario's \"sound\" expectation names them)");
    if (reference.sounds.empty()) out << item << "none\n";
    for (const bench::SoundUse& sound : reference.sounds) out << item << code(sound.name) << ": " << sound.when << '\n';
    heading("Shared memory");
    if (reference.shared)
        out << item << reference.shared << ": " << reference.shared_meaning << '\n';
    else
        out << item << "none\n";
}

// A shared word a gauge makes or writes while it is described is given back as it was found:
// describing leaves nothing behind on the machine.
struct SharedWordsAsFound {
    // Holds every borrowed word for as long as this object lives.
    bench::BorrowedSharedWords words;
    SharedWordsAsFound() {
        // Every gauge's shared word is borrowed, not only the one described, so docs for all
        // gauges and info for one leave the same state behind.
        for (const bench::GaugeReference& reference : bench::gauge_references())
            if (reference.shared) words.borrow(reference.shared);
    }
};

// Loads, starts and runs a gauge a few cycles working as its facts say (powered, lit,
// supplied), so that the pictures show it as it works.
host::Gauge& start(host::Panel& panel, const std::string& name) {
    // Values are set before the module is loaded, so the gauge sees them from its first cycle; a
    // gauge with no facts runs with none set.
    if (const bench::GaugeReference* reference = bench::find_reference(name))
        for (const bench::WorkingValue& working : reference->working) panel.variables().set(working.token, working.value);
    host::Gauge& gauge = panel.load(module_file(name));
    gauge.start();
    // Five cycles let the gauge settle into its working state before it is described or drawn.
    for (int i = 0; i < 5; ++i) gauge.cycle();
    return gauge;
}

void write_docs(const std::filesystem::path& dir) {
    // Declared before the loop's panels, so every panel is gone before the shared words are given
    // back.
    const SharedWordsAsFound shared;
    std::filesystem::create_directories(dir / "gauges");
    std::ostringstream text;
    text << "# Gauge reference\n\n"
            "What each gauge reads, writes and takes clicks on, for writing scenarios (see scenarios.md).\n"
            "Written by the build (`panelbench info --docs`); `panelbench info GAUGE` prints the same for one gauge.\n"
            "In the pictures, numbered yellow boxes are mouse areas, dashed magenta boxes the parent boxes that\n"
            "move them, thin cyan boxes the elements and small crosses the needles' pivots.\n";
    for (const bench::GaugeReference& reference : bench::gauge_references()) {
        // A fresh panel per gauge keeps one gauge's working values from reaching the next.
        host::Panel panel;
        host::Renderer renderer(panel);
        host::Gauge& gauge = start(panel, reference.name);
        text << '\n';
        // Described from the started gauge, so sizes, areas and element kinds are those of the
        // module as loaded.
        describe(text, reference, gauge, true);
        // The areas are drawn over the gauge's rendered surface, and that marked surface is what
        // goes into the picture.
        cairo_t* cr = cairo_create(renderer.surface(gauge));
        bench::draw_areas(cr, gauge);
        cairo_destroy(cr);
        bench::write_picture(renderer.surface(gauge), dir / "gauges" / (std::string(reference.name) + ".png"));
        // The renderer drops its surface for the gauge before the gauge itself is unloaded.
        renderer.forget(gauge);
        panel.unload(gauge);
    }
    // The whole page is built in memory and written only once every gauge has been described and
    // pictured.
    std::ofstream(dir / "gauges.md") << text.str();
}

void info(const InfoOptions& options) {
    if (!options.docs.empty()) {
        // Made absolute before enter_work_dir changes the current folder, so a relative --docs
        // still means the folder it named.
        const std::filesystem::path dir = std::filesystem::absolute(options.docs);
        // Only the parent must exist; write_docs creates DIR and DIR/gauges.
        if (!std::filesystem::is_directory(dir.parent_path()))
            throw BadInput("--docs '" + options.docs + "': no folder " + dir.parent_path().string());
        enter_work_dir();
        write_docs(dir);
        return;
    }
    if (options.gauge.empty()) throw BadInput("info: name a gauge (e.g. panelbench info adimain) or give --docs DIR");
    const bench::GaugeReference* reference = bench::find_reference(options.gauge);
    // Checks the name and that its module file exists, throwing BadInput otherwise, before the
    // reference is looked for.
    const std::filesystem::path module = module_file(options.gauge);
    if (!reference) throw BadInput("info: no reference for gauge '" + options.gauge + "'");
    (void)module;
    enter_work_dir();
    // Declared before the panel, so the panel is destroyed first and the words are given back
    // after it.
    const SharedWordsAsFound shared;
    host::Panel panel;
    host::Gauge& gauge = start(panel, options.gauge);
    describe(std::cout, *reference, gauge, false);
}

void add_info(CLI::App& app, int&) {
    // Shared so the options outlive add_info; the callback fills in nothing and reads them after
    // parsing.
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand("info", "What a gauge reads, writes and takes clicks on, for writing scenarios");
    command->add_option("gauge", options->gauge, "Gauge module name");
    command->add_option("--docs", options->docs, "Write gauges.md and gauges/<name>.png for every gauge into this folder");
    command->callback([options] { info(*options); });
}

// Registers the subcommand as this object is constructed, through Command's constructor.
const Command info_command{"info", add_info};

}  // namespace
}  // namespace panelbench
