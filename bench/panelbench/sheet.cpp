// panelbench sheet: every gauge of the catalogue side by side on one PNG, each labelled with
// its name, in a state where their lit pictures show.
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "picture_files.h"
#include "reference.h"
#include "render.h"
#include "shared_words.h"

namespace panelbench {
namespace {

// The sheet's panel: each gauge working as its facts say (powered, lit, supplied), oil and
// fuel aboard, a gentle climb in a slight bank, the levers halfway and the flight director on.
const TokenSetting sheet_tokens[] = {
    {0x284, 100.0},                                                 // oil used
    {0x122, 100.0}, {0x124, 100.0}, {0x126, 100.0}, {0x12A, 100.0}, {0x12C, 100.0},  // tank capacities
    {0x12F, 100.0}, {0x130, 100.0}, {0x131, 100.0},                 // fuel aboard: 60 per cent
    {0x4E, 5.0},   {0x50, 10.0},    {0x4F, 10.0},                   // pitch, bank
    {0x41, 1300.69},                                                // 1000 feet per minute up
    {0x3D, 250.0}, {0x74, 250.0},                                   // airspeed at the reference
    {0x80, 8192.0}, {0xA3, 8192.0},                                 // levers halfway
};
const NamedSetting sheet_named[] = {{"FD_XBAR", 1.0}};

constexpr int margin = 24;
constexpr int gap = 32;
constexpr int label_height = 28;

struct SheetOptions {
    int cycles = 100;
    std::string out;
    bool force = false;
};

struct Placed {
    host::Gauge* gauge;
    int x;
};

void label(cairo_t* cr, const std::string& text, double centre_x, double baseline) {
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, centre_x - extents.x_advance / 2, baseline);
    cairo_show_text(cr, text.c_str());
}

void draw_sheet(const SheetOptions& options) {
    const bench::OutputFile out = picture_output(options.out, options.force);
    enter_work_dir();
    // The gauges may create their shared words; each is left as it was found.
    bench::BorrowedSharedWords words;
    for (const bench::GaugeReference& reference : bench::gauge_references())
        if (reference.shared) words.borrow(reference.shared);
    host::Panel panel;
    host::Renderer renderer(panel);
    for (const bench::GaugeReference& reference : bench::gauge_references())
        for (const bench::WorkingValue& working : reference.working) panel.variables().set(working.token, working.value);
    for (const TokenSetting& setting : sheet_tokens) panel.variables().set(setting.token, setting.value);
    const std::vector<NamedSetting> named(std::begin(sheet_named), std::end(sheet_named));

    std::vector<host::Gauge*> loaded;
    for (const bench::GaugeReference& reference : bench::gauge_references()) {
        const char* name = reference.name;
        try {
            host::Gauge& gauge = panel.load(module_file(name));
            gauge.start();
            loaded.push_back(&gauge);
        } catch (const std::exception& error) {
            std::cerr << "panelbench sheet: skipping " << name << ": " << error.what() << '\n';
        }
    }
    if (loaded.empty()) throw std::runtime_error("no gauge could be loaded from " + module_dir().string());
    write_named(panel, named);
    for (int i = 0; i < std::max(options.cycles, 1); ++i) panel.cycle();

    std::vector<Placed> placed;
    int width = margin, height = 0;
    for (host::Gauge* gauge : loaded) {
        placed.push_back({gauge, width});
        width += std::max(gauge->width(), 1) + gap;
        height = std::max(height, gauge->height());
    }
    width += margin - gap;
    height += 2 * margin + label_height;

    host::SurfacePtr sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(sheet.get());
    cairo_set_source_rgb(cr, 0.16, 0.17, 0.18);  // panel grey, so see-through parts read as holes
    cairo_paint(cr);
    for (const Placed& at : placed) {
        if (cairo_surface_t* picture = renderer.surface(*at.gauge)) {
            cairo_set_source_surface(cr, picture, at.x, margin);
            cairo_paint(cr);
        }
        label(cr, at.gauge->name(), at.x + at.gauge->width() / 2.0, height - margin / 2.0 - 4);
    }
    cairo_destroy(cr);
    out.write([&](const std::filesystem::path& file) { bench::write_picture(sheet.get(), file); });
    for (host::Gauge* gauge : loaded) renderer.forget(*gauge);
}

void add_sheet(CLI::App& app, int&) {
    auto options = std::make_shared<SheetOptions>();
    CLI::App* sheet = app.add_subcommand("sheet", "Draw all ten gauges side by side, labelled, into one PNG");
    sheet->add_option("--cycles", options->cycles, "Update cycles before drawing (the pointers slew)")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    sheet->add_option("--out", options->out, "PNG file to write")->required();
    sheet->add_flag("--force", options->force, "Replace a file at --out that panelbench did not write");
    sheet->callback([options] { draw_sheet(*options); });
}

const Command sheet_command{"sheet", add_sheet};

}  // namespace
}  // namespace panelbench
