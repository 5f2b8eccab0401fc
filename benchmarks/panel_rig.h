// A whole panel for measuring: the ten gauges (or several copies of them), powered, lit and
// flying, with every simulator input the gauges read swinging about its value.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "reference.h"
#include "render.h"
#include "shared_words.h"
#include "tokens.h"

namespace rig {

// Every gauge of the catalogue, which the build takes from the gauge folders.
inline const std::vector<std::string>& gauges() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        for (const bench::GaugeReference& reference : bench::gauge_references()) found.push_back(reference.name);
        return found;
    }();
    return names;
}

inline std::filesystem::path module_dir() {
    const char* dir = std::getenv("GAUGE_MODULE_DIR");
    return dir && *dir ? dir : GAUGE_MODULE_DIR;
}

// An input: a value the panel is flown at, and how far it swings about it.
struct Input {
    uint32_t token;
    double base, swing;
};

// Working as each gauge's facts say (powered, lit, supplied) and flying, every token the
// gauges read swinging about its value.
inline std::vector<Input> flight_inputs() {
    const std::pair<uint32_t, double> flying[] = {
        {0x284, 100},    {0x41, 512},  {0x4D, 2},
        {0x4E, 2},       {0x4F, 5},    {0x50, 5},     {0x80, 8000},  {0xA3, 8000}, {0x14C, 8000}, {0x14B, 1},
        {0x272, 28},     {0x285, 28},  {0x88, 500},   {0xAB, 500},   {0x3D, 250},  {0x49, 3000}, {0x51, 90},
        {0x6B, 120},     {0x74, 140},  {0x2B, 1},     {0x2C, 1},     {0x2D, 90},   {0x31, 1},    {0x2E, 0x80},
    };
    std::vector<Input> inputs;
    for (const bench::TokenInfo& info : bench::known_tokens()) {
        double base = 0;
        for (const bench::GaugeReference& reference : bench::gauge_references())
            for (const bench::WorkingValue& working : reference.working)
                if (working.token == info.token) base = working.value;
        for (const auto& [token, value] : flying)
            if (token == info.token) base = value;
        inputs.push_back({info.token, base, 0.2 * std::max(std::abs(base), 10.0)});
    }
    // The fuel quantities the totalizer adds up.
    for (const uint32_t token : {0x122u, 0x124u, 0x126u, 0x12Au, 0x12Cu, 0x12Fu, 0x130u, 0x131u})
        inputs.push_back({token, 1500, 700});
    return inputs;
}

// A triangle wave over 64 cycles, -0.5 to 0.5.
inline double swing(uint64_t cycle) {
    const int step = int(cycle % 64);
    return (step < 32 ? step : 64 - step) / 32.0 - 0.5;
}

enum class Varied { nothing, attitude, everything };

inline bool attitude(uint32_t token) { return token == 0x4D || token == 0x4E || token == 0x4F || token == 0x50; }

class Rig {
public:
    Rig(int copies, bool drawing) : inputs_(flight_inputs()) {
        // The gauges run where they find their sound files; the sound itself goes nowhere.
        setenv("ALSOFT_DRIVERS", "null", 0);
        std::filesystem::current_path(module_dir().parent_path());
        // The thrust rating panel makes its shared word if absent; it goes again with the rig.
        for (const bench::GaugeReference& reference : bench::gauge_references())
            if (reference.shared) shared_words_.borrow(reference.shared);
        if (drawing) renderer_ = std::make_unique<host::Renderer>(panel_);
        for (int copy = 0; copy < copies; ++copy)
            for (const std::string& gauge : gauges()) panel_.load(module_dir() / (gauge + ".so")).start();
        // Warm: every input through its whole swing, so every picture and glyph has been seen.
        for (int warm = 0; warm < 256; ++warm) cycle(Varied::everything);
        hold();
        for (int warm = 0; warm < 8; ++warm) panel_.cycle();
    }
    bool complete() const { return panel_.gauges().size() % gauges().size() == 0 && !panel_.gauges().empty(); }
    size_t instances() const { return panel_.gauges().size(); }

    void cycle(Varied varied) {
        vary(varied);
        panel_.cycle();
    }
    // The inputs of the next cycle.
    void vary(Varied varied) {
        ++cycle_;
        if (varied != Varied::nothing)
            for (const Input& input : inputs_)
                if (varied == Varied::everything || attitude(input.token))
                    panel_.variables().set(input.token, input.base + input.swing * swing(cycle_ + input.token));
    }
    host::Panel& panel() { return panel_; }

private:
    void hold() {
        for (const Input& input : inputs_) panel_.variables().set(input.token, input.base);
    }

    std::vector<Input> inputs_;
    bench::BorrowedSharedWords shared_words_;  // given back after the panel is gone
    host::Panel panel_;
    std::unique_ptr<host::Renderer> renderer_;
    uint64_t cycle_ = 0;
};

}  // namespace rig
