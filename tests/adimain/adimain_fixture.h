// The attitude director indicator on a panel, with the host playing the outside gauges that
// write FD_XBAR, ADI_DH and FD_TRIM. Elements are addressed by the names its facts list in
// depth-first order (the build writes them beside the module).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "test_support.h"

namespace adimain_test {

// Simulator tokens the gauge reads.
enum Token : uint32_t {
    power_source_1 = 0x87,
    power_source_2 = 0xaa,
    localizer_signal = 0x2b,
    glideslope_signal = 0x2c,
    altitude = 0x49,
    ground_elevation = 0x02,
    airspeed = 0x3d,
    reference_speed = 0x74,
    heading = 0x51,
    selected_heading = 0x6b,
    bank = 0x50,
    pitch = 0x4d,
    vertical_speed = 0x41,
    localizer_deviation = 0x28,
    course = 0x2d,
    glideslope_deviation = 0x29,
    approach_allowed = 0x31,
    approach_flags = 0x2e,
    sphere_pitch = 0x4e,  // the sphere's own y channel
    pointer_bank = 0x4f,  // the bank pointer's own channel
    ball = 0x45,
};

// Channels of the sprite and the sliders.
enum Channel { x = 0, y = 1, rotation = 2 };

// An icon's value: picture 0 shown, or none.
constexpr double shown = 0.0;
constexpr double dark = -1.0;

inline const std::map<std::string, size_t>& element_indices() {
    static const std::map<std::string, size_t> indices = [] {
        std::map<std::string, size_t> found;
        std::ifstream list(test_support::module_file("adimain").replace_extension(".elements"));
        std::string name;
        while (std::getline(list, name))
            if (!name.empty()) found.emplace(name, found.size());
        return found;
    }();
    return indices;
}

inline size_t element_index(const std::string& name) { return element_indices().at(name); }

struct AdiPanel : test_support::PanelWithGauge {
    AdiPanel() : PanelWithGauge("adimain") {}

    void power(double source_1, double source_2 = 0.0) {
        set(power_source_1, source_1);
        set(power_source_2, source_2);
    }
    void mode(double fd_xbar) { ASSERT_TRUE(panel.named().write("FD_XBAR", fd_xbar)); }
    void decision_height(double adi_dh) { ASSERT_TRUE(panel.named().write("ADI_DH", adi_dh)); }
    void trim(double fd_trim) { ASSERT_TRUE(panel.named().write("FD_TRIM", fd_trim)); }

    host::ElementNode& at(const std::string& name) { return gauge.element(element_index(name)); }
    double shown_value(const std::string& name, int channel = 0) { return at(name).values[channel]; }
    bool is_hidden(const std::string& name) { return at(name).hidden(); }

    // One update cycle, then the value a channel took in it.
    double next(const std::string& name, int channel = 0) {
        cycle();
        return shown_value(name, channel);
    }

    // Mouse areas, clicked at a point inside each.
    void press_test_button() { ASSERT_TRUE(gauge.click(20, 270)); }
    void turn_knob_up() { ASSERT_TRUE(gauge.click(270, 235)); }
    void turn_knob_down() { ASSERT_TRUE(gauge.click(270, 275)); }
};

}  // namespace adimain_test
