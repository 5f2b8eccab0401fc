// Synthesises the engine fire panel's sounds as 16-bit mono PCM WAVE files:
//   fireleft.wav  the left engine's fire bell: a bright bell struck 8 times a second
//   firerite.wav  the right engine's fire bell: a lower bell struck 6 times a second
//   firetest.wav  the loop-test tone: a steady two-tone chime
// Usage: soundgen <output folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sample_rate = 22050;

struct Bell {
    double pitch;          // fundamental in hertz
    double strikes;        // per second
    double seconds;        // length of the sound
};

// A struck bell: a few inharmonic partials that die away between strikes.
std::vector<int16_t> bell(const Bell& b) {
    const double partials[][2] = {{1.0, 0.6}, {2.76, 0.25}, {5.40, 0.12}, {8.93, 0.05}};
    const size_t count = static_cast<size_t>(b.seconds * sample_rate);
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        const double since_strike = std::fmod(t, 1.0 / b.strikes);
        double value = 0;
        for (const auto& partial : partials)
            value += partial[1] * std::sin(2 * std::numbers::pi * b.pitch * partial[0] * t) *
                     std::exp(-since_strike * 18.0 * partial[0]);
        // A short fade-out keeps the end free of a click.
        const double fade = std::min(1.0, (b.seconds - t) * 50.0);
        samples[i] = static_cast<int16_t>(std::lround(value * fade * 26000.0));
    }
    return samples;
}

std::vector<int16_t> chime(double seconds) {
    const size_t count = static_cast<size_t>(seconds * sample_rate);
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        const double pitch = std::fmod(t, 0.5) < 0.25 ? 1046.5 : 784.0;
        const double envelope = std::min({1.0, t * 100.0, (seconds - t) * 100.0});
        samples[i] = static_cast<int16_t>(std::lround(std::sin(2 * std::numbers::pi * pitch * t) * envelope * 12000.0));
    }
    return samples;
}

void put32(std::ofstream& out, uint32_t value) {
    const char bytes[] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    out.write(bytes, 4);
}
void put16(std::ofstream& out, uint16_t value) {
    const char bytes[] = {char(value), char(value >> 8)};
    out.write(bytes, 2);
}

bool write_wave(const std::filesystem::path& file, const std::vector<int16_t>& samples) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 4 + 8 + 16 + 8 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);                // PCM
    put16(out, 1);                // mono
    put32(out, sample_rate);
    put32(out, sample_rate * 2);  // bytes per second
    put16(out, 2);                // block alignment
    put16(out, 16);               // bits per sample
    out.write("data", 4);
    put32(out, data_bytes);
    for (int16_t sample : samples) put16(out, static_cast<uint16_t>(sample));
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soundgen <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const bool written = write_wave(folder / "fireleft.wav", bell({1320.0, 8.0, 1.5})) &&
                         write_wave(folder / "firerite.wav", bell({880.0, 6.0, 1.5})) &&
                         write_wave(folder / "firetest.wav", chime(1.0));
    if (!written) {
        std::fprintf(stderr, "soundgen: cannot write the sounds into %s\n", folder.string().c_str());
        return 1;
    }
    return 0;
}
