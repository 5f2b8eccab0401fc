// What the tests share: where the built files are, and a panel holding one fresh gauge.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

namespace test_support {

// build/<preset>/modules/<name>.so
std::filesystem::path module_file(const std::string& name);
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// Every gauge of the tree: the folders of gauges/ that build a module, sorted by name. Tests
// that cover every gauge take them from here, so a new gauge is covered without a test edit.
const std::vector<std::string>& gauge_names();

// A panel with one freshly loaded gauge, started (query, install, initialize) unless told not to.
struct PanelWithGauge {
    explicit PanelWithGauge(const std::string& name, bool start = true)
        : gauge(panel.load(module_file(name))) {
        if (start) gauge.start();
    }
    host::Panel panel;
    host::Gauge& gauge;

    void set(uint32_t token, double value) { panel.variables().set(token, value); }
    void cycle(int count = 1) {
        for (int i = 0; i < count; ++i) panel.cycle();
    }
    host::ElementNode& element(size_t index) { return gauge.element(index); }
    double value(size_t index, int channel = 0) { return gauge.element(index).values[channel]; }
    bool hidden(size_t index) { return gauge.element(index).hidden(); }
};

}  // namespace test_support
