// panelbench shot and sheet run as people run them: pictures of the right size, and bad
// input answered with one line and exit code 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "file_mapping.h"
#include "test_support.h"

namespace {

// Holds the exit code of one run, or -1 when the process did not exit normally, together with
// everything that run wrote to standard error.
struct Result {
    int code;
    std::string errors;
};

// Each test gets the path of the built panelbench and a scratch folder of its own, which is
// removed again in TearDown.
class Panelbench : public testing::Test {
protected:
    void SetUp() override {
        command_ = test_support::binary_dir() / "bin" / "panelbench";
        // The ASSERT ends SetUp at this point, so a missing binary fails every test before any
        // folder is made.
        ASSERT_TRUE(std::filesystem::exists(command_)) << "panelbench is not built";
        // The folder name carries the process id, so test processes running side by side never
        // share pictures, errors.txt or the shared-memory namespace set below.
        dir_ = std::filesystem::temp_directory_path() / ("panelbench_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // The thrust panel's shared word in a namespace of this test's own: tests run side by
        // side, and a shot of that panel makes and removes the word where it finds none.
        setenv("PANEL_SHM_NAMESPACE", dir_.c_str(), 1);
    }
    void TearDown() override {
        // When SetUp stopped at the missing binary, dir_ was never assigned, and nothing is
        // removed.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // The arguments go to the shell unquoted, so a path with a space would split. Standard error
    // is captured in errors.txt, which each run overwrites, and standard output is thrown away.
    Result run(const std::string& arguments) {
        const std::filesystem::path errors = dir_ / "errors.txt";
        const std::string line = command_.string() + " " + arguments + " 2>" + errors.string() + " >/dev/null";
        const int status = std::system(line.c_str());
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        // A run ended by a signal gives -1, which matches neither 0 nor 2 in the checks.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }
    // Returns (width, height), so a test can compare it directly with std::make_pair.
    static std::pair<int, int> png_size(const std::filesystem::path& file) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
        const std::pair<int, int> size{cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture)};
        cairo_surface_destroy(picture);
        return size;
    }
    std::filesystem::path command_, dir_;
};

TEST_F(Panelbench, ShotWritesTheGaugeAtItsRootImageSize) {
    ASSERT_TRUE(std::filesystem::exists(test_support::module_file("lubelevel"))) << "lubelevel is not built";
    const std::filesystem::path out = dir_ / "oil.png";
    // Variables are given here by name (panel_lights), by hex token (0x2F1) and through --named
    // (ff1). The shot draws 3 cycles.
    const Result result = run("shot lubelevel --set panel_lights=1 --set 0x2F1=28 --named ff1=1 --cycles 3 --out " + out.string());
    EXPECT_EQ(result.code, 0) << result.errors;
    // 151 x 151 is the size of the lubelevel gauge's root image.
    EXPECT_EQ(png_size(out), std::make_pair(151, 151));
}

TEST_F(Panelbench, ShotClicksBeforeTheCycleItNames) {
    ASSERT_TRUE(std::filesystem::exists(test_support::module_file("burnreset"))) << "burnreset is not built";
    const std::filesystem::path down = dir_ / "down.png", up = dir_ / "up.png", late = dir_ / "late.png";
    // With 2 cycles, a click at cycle 0 and a click at cycle 1 both come before the last cycle is
    // drawn. So up.png and late.png must match, and both must differ from down.png, which has no
    // click.
    ASSERT_EQ(run("shot burnreset --cycles 2 --out " + down.string()).code, 0);
    ASSERT_EQ(run("shot burnreset --click 26,80@0 --cycles 2 --out " + up.string()).code, 0);
    ASSERT_EQ(run("shot burnreset --click 26,80@1 --cycles 2 --out " + late.string()).code, 0);
    // Compares the whole PNG files byte for byte, not their decoded pixels.
    auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_NE(bytes(down), bytes(up)) << "the lever moved";
    EXPECT_EQ(bytes(up), bytes(late)) << "a click before the last cycle is drawn by it";
}

TEST_F(Panelbench, BadInputIsOneLineAndExitCode2) {
    // Every bad case points at the same x.png, so the check below proves that no case leaves a
    // picture behind.
    const std::string out = " --out " + (dir_ / "x.png").string();
    // A scenario with no layout named and no panel.json near it.
    std::ofstream(dir_ / "lonely.json") << R"({"cycles": 2, "steps": []})";
    // Each case must end with code 2. They cover an unknown gauge, a path that leaves the module
    // folder, a --set with no '=', unknown names, a token without 0x, a token out of range,
    // negative cycles, a missing --out, an --out in a missing folder, a click without a cycle or
    // with one not before the last, and shared values that are not numbers or do not fit 32 bits
    // (4294967297 is 2^32 + 1). It also covers commands missing their arguments.
    for (const std::string& arguments : std::vector<std::string>{
             "shot nosuchgauge" + out, "shot ../lubelevel" + out, "shot lubelevel --set 41" + out,
          "shot lubelevel --set zz=1" + out, "shot lubelevel --set 0x41=fast" + out, "shot lubelevel --named =1" + out,
          "shot lubelevel --set 2F1=28" + out, "shot lubelevel --set 0x999=1" + out, "shot lubelevel --set headin=1" + out,
          "shot adimain --named FD_XBRA=3" + out,
          "shot lubelevel --cycles -1" + out, "shot lubelevel", "shot lubelevel --out " + (dir_ / "no/x.png").string(),
          "shot lubelevel --click 10" + out, "shot burnreset --click 0,0" + out,
          "shot burnreset --click 26,80@5 --cycles 5" + out, "shot limitsel --shared NOSUCHWORD=1" + out,
          "shot limitsel --shared LIMITSELMAP=on" + out, "shot limitsel --shared LIMITSELMAP=4294967297" + out,
          "sheet", "nosuchcommand", "info", "info nosuchgauge", "run " + (dir_ / "lonely.json").string() + out, "info adimain --docs " + (dir_ / "no/docs").string()}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.code, 2) << arguments;
        // Exactly one '\n' means a single line of error text that ends in a newline.
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << arguments << ": " << result.errors;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png")) << arguments;
    }
    // The lonely scenario is run again here only to check the wording of its message.
    const Result lonely = run("run " + (dir_ / "lonely.json").string() + out);
    EXPECT_THAT(lonely.errors, testing::HasSubstr("no panel.json beside the scenario or in a folder above it; give \"layout\""));
}

// A picture file replaces only a picture the bench wrote (or any plain file with --force),
// never a link's target or a device, and the refusal comes before any work.
TEST_F(Panelbench, ShotReplacesOnlyItsOwnPictures) {
    ASSERT_TRUE(std::filesystem::exists(test_support::module_file("traffic"))) << "traffic is not built";
    const std::filesystem::path own = dir_ / "own.png", foreign = dir_ / "notes.txt", link = dir_ / "link.png";
    std::ofstream(foreign) << "someone's notes\n";
    std::filesystem::create_symlink(foreign, link);
    // The first shot creates own.png. The second shot shows that a picture the bench wrote is
    // replaced without --force.
    ASSERT_EQ(run("shot traffic --out " + own.string()).code, 0);
    EXPECT_EQ(run("shot traffic --out " + own.string()).code, 0) << "its own picture is replaced";
    // Refused cases: a plain file without --force, and, even with --force, a symlink, a device and
    // a folder.
    const std::pair<std::string, int> cases[] = {
        {"--out " + foreign.string(), 2}, {"--out " + link.string() + " --force", 2},
        {"--out /dev/null --force", 2}, {"--out " + dir_.string() + " --force", 2},
    };
    for (const auto& [arguments, code] : cases) {
        const Result result = run("shot traffic " + arguments);
        EXPECT_EQ(result.code, code) << arguments << ": " << result.errors;
    }
    // After every refusal, the foreign file still holds its original text.
    std::ifstream in(foreign);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's notes\n");
    // With --force, a plain file is replaced, and it then decodes as a picture the same size as
    // own.png.
    EXPECT_EQ(run("shot traffic --force --out " + foreign.string()).code, 0);
    EXPECT_EQ(png_size(foreign), std::make_pair(png_size(own).first, png_size(own).second));
}

// A thrust rating button lights only while the shared word enables the panel; the shot writes
// the word for its own run and gives it back as it found it: a value, or no object at all.
TEST_F(Panelbench, ShotSetsTheSharedWordForItsRunOnly) {
    ASSERT_TRUE(std::filesystem::exists(test_support::module_file("limitsel"))) << "limitsel is not built";
    const std::filesystem::path lit = dir_ / "lit.png", dark = dir_ / "dark.png";
    // The value found before the test is kept, so it can be written back at the end.
    const std::optional<int32_t> before = observe::read_shared_word("LIMITSELMAP");
    // The value 7 differs from the 1 the shot sets, so any value the shot leaves behind would show
    // in the checks that follow.
    ASSERT_TRUE(observe::write_shared_word("LIMITSELMAP", 7)) << observe::shared_memory_failure();
    ASSERT_EQ(run("shot limitsel --shared LIMITSELMAP=1 --click 60,5@0 --cycles 2 --out " + lit.string()).code, 0);
    EXPECT_EQ(observe::read_shared_word("LIMITSELMAP"), 7);
    ASSERT_EQ(run("shot limitsel --click 60,5@0 --cycles 2 --out " + dark.string()).code, 0);
    EXPECT_EQ(observe::read_shared_word("LIMITSELMAP"), 7) << "a shot without --shared leaves the word too";
    // With the object removed, the next shot finds no word and must remove its own again.
    observe::remove_shared_memory("LIMITSELMAP");
    ASSERT_EQ(run("shot limitsel --shared LIMITSELMAP=1 --out " + (dir_ / "absent.png").string()).code, 0);
    EXPECT_EQ(observe::read_shared_word("LIMITSELMAP"), std::nullopt) << "an absent word is removed again";
    if (before) observe::write_shared_word("LIMITSELMAP", *before);

    cairo_surface_t* lit_picture = cairo_image_surface_create_from_png(lit.c_str());
    cairo_surface_t* dark_picture = cairo_image_surface_create_from_png(dark.c_str());
    // The byte count is taken from the lit picture only. Both pictures come from the same panel at
    // the same size.
    const int size = cairo_image_surface_get_stride(lit_picture) * cairo_image_surface_get_height(lit_picture);
    EXPECT_NE(std::memcmp(cairo_image_surface_get_data(lit_picture), cairo_image_surface_get_data(dark_picture), size), 0)
        << "the pressed button lights while the word is 1";
    cairo_surface_destroy(lit_picture);
    cairo_surface_destroy(dark_picture);
}

// The overlay marks each mouse area: the thrust rating panel's first button (a child area at
// 1,3 of 50 x 50 inside its parent) gets a yellow outline the plain picture lacks.
TEST_F(Panelbench, ShotWithAreasOutlinesEveryMouseArea) {
    const std::filesystem::path plain = dir_ / "plain.png", areas = dir_ / "areas.png";
    ASSERT_EQ(run("shot limitsel --out " + plain.string()).code, 0);
    ASSERT_EQ(run("shot limitsel --areas --out " + areas.string()).code, 0);
    EXPECT_EQ(png_size(plain), png_size(areas));
    const auto pixel = [](const std::filesystem::path& file, int x, int y) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
        const unsigned char* data = cairo_image_surface_get_data(picture);
        uint32_t value;
        // The row starts at y times the stride, and each ARGB32 pixel takes 4 bytes. Read as a
        // native uint32, the value is 0xAARRGGBB.
        std::memcpy(&value, data + y * cairo_image_surface_get_stride(picture) + x * 4, 4);
        cairo_surface_destroy(picture);
        return value;
    };
    // These four points lie on the edges of the child area, whose box is x 1 to 50 and y 3 to 52
    // (3 + 50 - 1). The points are on the top edge, the left edge, the right edge and the bottom
    // edge.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{30, 3}, {1, 30}, {50, 30}, {30, 52}}) {
        const uint32_t seen = pixel(areas, x, y);
        EXPECT_NE(seen, pixel(plain, x, y)) << x << "," << y;
        // A high red part with a low blue part is how these checks recognise the yellow outline.
        EXPECT_GT((seen >> 16) & 0xFF, 0xC0u) << "red part at " << x << "," << y;
        EXPECT_LT(seen & 0xFF, 0x60u) << "blue part at " << x << "," << y;
    }
}

TEST_F(Panelbench, ShotTakesVariablesByNameOrHexToken) {
    const std::filesystem::path by_name = dir_ / "name.png", by_token = dir_ / "token.png";
    // Token 0x41 is the variable vertical_speed, so identical file bytes show that the name
    // resolves to that token.
    ASSERT_EQ(run("shot traffic --set vertical_speed=2000 --out " + by_name.string()).code, 0);
    ASSERT_EQ(run("shot traffic --set 0x41=2000 --out " + by_token.string()).code, 0);
    std::ifstream a(by_name, std::ios::binary), b(by_token, std::ios::binary);
    std::stringstream first, second;
    first << a.rdbuf();
    second << b.rdbuf();
    EXPECT_EQ(first.str(), second.str());
}

// The reference lists each mouse area with its box as the overlay numbers it, and the
// variables with their tokens.
TEST_F(Panelbench, InfoListsAreasVariablesAndEvents) {
    const std::filesystem::path text = dir_ / "info.txt";
    // Notes only whether the word exists, so the check below is correct whether or not the object
    // was present.
    const bool shared_existed = observe::read_shared_word("LIMITSELMAP").has_value();
    // Runs the command directly, without run(), because here standard output is the thing being
    // checked.
    ASSERT_EQ(std::system((command_.string() + " info limitsel >" + text.string()).c_str()), 0);
    EXPECT_EQ(observe::read_shared_word("LIMITSELMAP").has_value(), shared_existed)
        << "describing the panel leaves its shared memory as it found it";
    std::ifstream in(text);
    std::stringstream shown;
    shown << in.rdbuf();
    // Area 6's box is 50 pixels each way (111 to 160, 58 to 107).
    for (const char* expected : {"takeoff_gate (0x7B, raw)", "6: x 111 to 160, y 58 to 107, cursor 5: CR",
                                 "0x100A1: thrust rating limit", "LIMITSELMAP: "})
        EXPECT_NE(shown.str().find(expected), std::string::npos) << expected << " in\n" << shown.str();
}

// Output that is not a terminal (a log, CI) still shows how far a run has come.
TEST_F(Panelbench, RunShowsProgressLinesWithoutATerminal) {
    // Standard error goes to a file in run(), so the program sees no terminal.
    const Result result = run("run " + (test_support::source_dir() / "tests/bench/scenarios/short.json").string() +
                              " --fast --out " + (dir_ / "short").string());
    EXPECT_EQ(result.code, 0) << result.errors;
    // short.json has 12 cycles, so the last progress line reads 12 of 12 at 100%.
    EXPECT_THAT(result.errors, testing::HasSubstr("short: cycle 12 of 12 (100%)\n"));
}

TEST_F(Panelbench, SheetHoldsEveryGaugeSideBySide) {
    const std::filesystem::path out = dir_ / "sheet.png";
    const Result result = run("sheet --cycles 5 --out " + out.string());
    ASSERT_EQ(result.code, 0) << result.errors;
    const auto [width, height] = png_size(out);
    // 435 is the height of the tallest face, and the widths in the next check add up to 151 + 302
    // + 200 + 435 = 1088.
    EXPECT_GE(height, 435) << "the tallest face fits";
    EXPECT_GE(width, 151 + 302 + 200 + 435) << "gauges side by side";
}

}  // namespace
