// The address to open as a QR code on the terminal, for a phone or tablet to read instead of
// typing a long secret token.
#pragma once

#include <string>
#include <vector>

namespace serve {

// A QR code's modules, row by row: true where a module is dark.
using QrModules = std::vector<std::vector<bool>>;

// The text as a QR code (medium error correction, the smallest version that holds it).
// Throws std::runtime_error when the text does not fit in any version.
QrModules qr_modules(const std::string& text);

// Lines for a terminal: two rows of modules a line in Unicode half blocks, dark modules in
// black on white (ANSI colours, whatever the terminal's own), inside a quiet zone of four
// light modules as the code's readers expect.
std::string qr_terminal(const QrModules& modules);

}  // namespace serve
