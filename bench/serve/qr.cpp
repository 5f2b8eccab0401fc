/*
 * Turns text into a grid of QR modules with libqrencode, then draws that grid for a terminal;
 * qr_terminal only reads what qr_modules made. The unique_ptr frees the encoding even if building
 * the grid throws.
 */
#include "qr.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace serve {

QrModules qr_modules(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                         &QRcode_free);
    if (!code) throw std::runtime_error("cannot make a QR code of '" + text + "'");
    const int size = code->width;
    QrModules modules(static_cast<size_t>(size), std::vector<bool>(static_cast<size_t>(size)));
    // Bit 0 of each byte tells a dark module; the others say what part of the code it is.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) modules[size_t(y)][size_t(x)] = code->data[y * size + x] & 1;
    return modules;
}

std::string qr_terminal(const QrModules& modules) {
    constexpr int quiet = 4;
    const int size = int(modules.size()), side = size + 2 * quiet;
    const auto dark = [&](int x, int y) {
        x -= quiet, y -= quiet;
        return x >= 0 && y >= 0 && x < size && y < size && modules[size_t(y)][size_t(x)];
    };
    static const char* const cells[2][2] = {{" ", "\u2584"}, {"\u2580", "\u2588"}};  // [top dark][bottom dark]
    std::string lines;
    // Each line covers rows y and y+1. A version 1 code is 21 modules, so side is 29 and there are
    // 15 lines; the last line's lower row falls outside the quiet zone, and dark() reports it
    // light.
    for (int y = 0; y < side; y += 2) {
        lines += "\x1b[30;47m";
        for (int x = 0; x < side; ++x) lines += cells[dark(x, y)][dark(x, y + 1)];
        lines += "\x1b[0m\n";
    }
    return lines;
}

}  // namespace serve
