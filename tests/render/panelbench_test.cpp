// panelbench shot and sheet run as people run them: pictures of the right size, and bad
// input answered with one line and exit code 2.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace {

struct Result {
    int code;
    std::string errors;
};

class Panelbench : public testing::Test {
protected:
    void SetUp() override {
        command_ = test_support::binary_dir() / "bin" / "panelbench";
        if (!std::filesystem::exists(command_)) GTEST_SKIP() << "panelbench is not built";
        dir_ = std::filesystem::temp_directory_path() / ("panelbench_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    Result run(const std::string& arguments) {
        const std::filesystem::path errors = dir_ / "errors.txt";
        const std::string line = command_.string() + " " + arguments + " 2>" + errors.string() + " >/dev/null";
        const int status = std::system(line.c_str());
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }
    static std::pair<int, int> png_size(const std::filesystem::path& file) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
        const std::pair<int, int> size{cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture)};
        cairo_surface_destroy(picture);
        return size;
    }
    std::filesystem::path command_, dir_;
};

TEST_F(Panelbench, ShotWritesTheGaugeAtItsRootImageSize) {
    if (!std::filesystem::exists(test_support::module_file("lubelevel"))) GTEST_SKIP() << "lubelevel is not built";
    const std::filesystem::path out = dir_ / "oil.png";
    const Result result = run("shot lubelevel --set 0x0A=1 --set 2F1=28 --named ff1=1 --cycles 3 --out " + out.string());
    EXPECT_EQ(result.code, 0) << result.errors;
    EXPECT_EQ(png_size(out), std::make_pair(151, 151));
}

TEST_F(Panelbench, ShotClicksBeforeTheCycleItNames) {
    if (!std::filesystem::exists(test_support::module_file("burnreset"))) GTEST_SKIP() << "burnreset is not built";
    const std::filesystem::path down = dir_ / "down.png", up = dir_ / "up.png", late = dir_ / "late.png";
    ASSERT_EQ(run("shot burnreset --cycles 2 --out " + down.string()).code, 0);
    ASSERT_EQ(run("shot burnreset --click 26,80@0 --cycles 2 --out " + up.string()).code, 0);
    ASSERT_EQ(run("shot burnreset --click 26,80@1 --cycles 2 --out " + late.string()).code, 0);
    auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_NE(bytes(down), bytes(up)) << "the lever moved";
    EXPECT_EQ(bytes(up), bytes(late)) << "a click before the last cycle is drawn by it";
}

TEST_F(Panelbench, BadInputIsOneLineAndExitCode2) {
    const std::string out = " --out " + (dir_ / "x.png").string();
    for (const std::string& arguments : std::vector<std::string>{
             "shot nosuchgauge" + out, "shot ../lubelevel" + out, "shot lubelevel --set 41" + out,
          "shot lubelevel --set zz=1" + out, "shot lubelevel --set 0x41=fast" + out, "shot lubelevel --named =1" + out,
          "shot lubelevel --cycles -1" + out, "shot lubelevel", "shot lubelevel --out " + (dir_ / "no/x.png").string(),
          "shot lubelevel --click 10" + out, "shot burnreset --click 0,0" + out,
          "shot burnreset --click 26,80@5 --cycles 5" + out, "sheet", "nosuchcommand"}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.code, 2) << arguments;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << arguments << ": " << result.errors;
    }
}

TEST_F(Panelbench, SheetHoldsEveryGaugeSideBySide) {
    const std::filesystem::path out = dir_ / "sheet.png";
    const Result result = run("sheet --cycles 5 --out " + out.string());
    ASSERT_EQ(result.code, 0) << result.errors;
    const auto [width, height] = png_size(out);
    EXPECT_GE(height, 435) << "the tallest face fits";
    EXPECT_GE(width, 151 + 302 + 200 + 435) << "gauges side by side";
}

}  // namespace
