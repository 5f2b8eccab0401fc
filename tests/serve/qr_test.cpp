// The address to open as a QR code on the terminal: a code with its three finder patterns,
// drawn two module rows a line so that reading the half blocks back gives the same modules
// inside a light quiet zone.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "qr.h"

namespace {

using serve::QrModules;

// A finder pattern's 7 x 7 modules at (x, y): a dark ring, a light ring, a dark 3 x 3 core.
bool finder_at(const QrModules& modules, int x, int y) {
    for (int dy = 0; dy < 7; ++dy)
        for (int dx = 0; dx < 7; ++dx) {
            const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
            if (modules[size_t(y + dy)][size_t(x + dx)] != (ring != 2)) return false;
        }
    return true;
}

// The modules a terminal shows, read back from its lines' half blocks.
QrModules shown(const std::string& lines) {
    QrModules rows;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const std::string start = "\x1b[30;47m", end = "\x1b[0m";
        EXPECT_EQ(line.substr(0, start.size()), start);
        EXPECT_EQ(line.substr(line.size() - end.size()), end);
        line = line.substr(start.size(), line.size() - start.size() - end.size());
        std::vector<bool> top, bottom;
        for (size_t at = 0; at < line.size();) {
            const size_t length = line[at] == ' ' ? 1 : 3;  // a space, or a half or full block in UTF-8
            const std::string cell = line.substr(at, length);
            top.push_back(cell == "\u2580" || cell == "\u2588");
            bottom.push_back(cell == "\u2584" || cell == "\u2588");
            at += length;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

TEST(QrCode, TheAddressIsACodeWithItsThreeFinderPatterns) {
    const QrModules modules = serve::qr_modules("http://192.168.1.20:8018/?token=0123456789abcdef0123456789abcdef");
    const int size = int(modules.size());
    ASSERT_GE(size, 21);
    EXPECT_EQ((size - 21) % 4, 0) << "a QR version's size";
    for (const auto& row : modules) ASSERT_EQ(int(row.size()), size);
    EXPECT_TRUE(finder_at(modules, 0, 0));
    EXPECT_TRUE(finder_at(modules, size - 7, 0));
    EXPECT_TRUE(finder_at(modules, 0, size - 7));
    EXPECT_FALSE(finder_at(modules, size - 7, size - 7));
    EXPECT_THROW(serve::qr_modules(std::string(3000, 'x')), std::runtime_error) << "more than the largest code holds";
}

TEST(QrCode, TheTerminalShowsTheModulesInsideAQuietZone) {
    const QrModules modules = serve::qr_modules("http://10.0.0.2:8018/?token=feedface");
    const int size = int(modules.size()), quiet = 4, side = size + 2 * quiet;
    const QrModules lines = shown(serve::qr_terminal(modules));
    ASSERT_EQ(int(lines.size()), (side + 1) / 2 * 2) << "two module rows a line";
    for (int y = 0; y < int(lines.size()); ++y) {
        ASSERT_EQ(int(lines[size_t(y)].size()), side) << "line " << y / 2;
        for (int x = 0; x < side; ++x) {
            const int mx = x - quiet, my = y - quiet;
            const bool inside = mx >= 0 && my >= 0 && mx < size && my < size;
            EXPECT_EQ(lines[size_t(y)][size_t(x)], inside && modules[size_t(my)][size_t(mx)]) << x << "," << y;
        }
    }
}

}  // namespace
