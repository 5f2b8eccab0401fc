// Writes the seed files of the WAVE reader's fuzzer: well-formed files in the shapes the
// reader meets and the malformed ones it must refuse.
// Usage: make_seeds <folder>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Little-endian bytes, as RIFF stores every number.
std::string word32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string word16(uint16_t v) { return {char(v), char(v >> 8)}; }

// The declared size defaults to the body's length but can be forced to differ, as short_data and
// huge_data do; an odd body gets the RIFF pad byte unless pad is false, which the unpadded seed
// uses to shift what follows.
std::string chunk(const std::string& id, const std::string& body, std::optional<uint32_t> size = {}, bool pad = true) {
    std::string bytes = id + word32(size.value_or(static_cast<uint32_t>(body.size()))) + body;
    if (pad && body.size() % 2) bytes += '\0';
    return bytes;
}

// The RIFF size counts the form tag and every chunk, not the 8-byte RIFF header itself.
std::string riff(const std::vector<std::string>& chunks, const std::string& form = "WAVE") {
    std::string body = form;
    for (const auto& c : chunks) body += c;
    return "RIFF" + word32(static_cast<uint32_t>(body.size())) + body;
}

// Passing extra_size appends the 2-byte extension size and the extra bytes, so format(1, 1, 16, 0)
// gives the 18-byte form.
std::string format(uint16_t tag, uint16_t channels, uint16_t bits, std::optional<uint16_t> extra_size = {},
                   const std::string& extra = "") {
    // Bytes per sample frame: 2 channels of 24 bits give 6, so the byte rate is 22050 * 6 =
    // 132300.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::string body = word16(tag) + word16(channels) + word32(22050) + word32(22050 * align) + word16(align) + word16(bits);
    if (extra_size) body += word16(*extra_size) + extra;
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit 2 on wrong usage, 1 on a failed write, 0 once every seed is written.
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    std::string samples;
    // 64 16-bit samples, 128 bytes, rising by 500 each.
    for (int i = 0; i < 64; ++i) samples += word16(static_cast<uint16_t>(i * 500));
    const std::string data = chunk("data", samples);
    // extra_past_chunk declares 40 extension bytes but carries 2; short_format declares 16 bytes
    // but holds 10.
    const std::pair<const char*, std::string> seeds[] = {
        {"plain", riff({chunk("fmt ", format(1, 1, 16)), data})},
        {"data_first", riff({data, chunk("fmt ", format(1, 2, 8))})},
        {"format18", riff({chunk("fmt ", format(1, 1, 16, 0)), data})},
        {"extensible40", riff({chunk("fmt ", format(0xFFFE, 2, 24, 22, std::string(22, '\x01'))), data})},
        {"float", riff({chunk("fmt ", format(3, 1, 32, 0)), data})},
        {"odd_padding", riff({chunk("LIST", "INFOabc"), chunk("fmt ", format(1, 1, 16)), data})},
        {"unpadded", riff({chunk("junk", "abc", {}, false), chunk("fmt ", format(1, 1, 16)), data})},
        {"short_data", riff({chunk("fmt ", format(1, 1, 16)), chunk("data", samples, 4000)})},
        {"huge_data", riff({chunk("fmt ", format(1, 1, 16)), chunk("data", samples, 0xFFFFFFF0u)})},
        {"no_data", riff({chunk("fmt ", format(1, 1, 16))})},
        {"non_pcm_format16", riff({chunk("fmt ", format(2, 1, 4)), data})},
        {"extra_past_chunk", riff({chunk("fmt ", format(2, 1, 4, 40, "xy")), data})},
        {"short_format", riff({chunk("fmt ", format(1, 1, 16).substr(0, 10), 16)})},
    };
    // Each seed becomes <folder>/<name>.wav; the loop stops at the first file that fails to write.
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(folder + "/" + name + ".wav", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
