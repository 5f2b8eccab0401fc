// Pictures as expectations: the comparison under tolerance, region and ignored boxes, the
// diff picture, PNG files read back exactly, the judge's verdicts and approvals, and the demo
// failing with a diff when one gauge's artwork changes.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "judge.h"
#include "picture_files.h"
#include "render.h"
#include "runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("pictures_test_" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Every pixel gets grey in red, green and blue, and 255 in the fourth of its four bytes in rgba,
// the alpha.
bench::Image plain(int width, int height, uint8_t grey) {
    bench::Image image(width, height);
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = i % 4 == 3 ? 255 : grey;
    return image;
}

// The whole file is read in binary mode, so bytes compare exactly.
std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PictureComparison, ToleranceRegionIgnoredBoxesAndAllowance) {
    const bench::Image reference = plain(8, 6, 100);
    bench::Image shown = reference;
    shown.at(2, 1)[0] = 110;  // off by 10 in red
    shown.at(5, 4)[3] = 200;  // off by 55 in alpha alone
    struct Case {
        const char* what;
        bench::ExpectPicture rules;
        uint64_t differing;
        bench::PictureBox box;
        bool matches;
    };
    // Each rules object changes one setting from the defaults.
    bench::ExpectPicture loose, at_ten, region, ignored, allowed;
    loose.tolerance = 60;
    at_ten.tolerance = 10;
    region.region = bench::PictureBox{0, 0, 4, 3};
    ignored.ignore = {{4, 3, 4, 3}};
    allowed.pixels = 2;
    // Changed boxes: both pixels give x 2 to 5 and y 1 to 4, so 2,1 4x4; tolerance 10 lets the red
    // change of 10 through and leaves the alpha change at 5,4; region 0,0 4x3 holds only 2,1; the
    // ignored box 4,3 4x3 covers 5,4.
    const Case cases[] = {
        {"default tolerance", {}, 2, {2, 1, 4, 4}, false},
        {"both within a loose tolerance", loose, 0, {}, true},
        {"a difference equal to the tolerance passes", at_ten, 1, {5, 4, 1, 1}, false},
        {"only the region counts", region, 1, {2, 1, 1, 1}, false},
        {"an ignored box hides the alpha change", ignored, 1, {2, 1, 1, 1}, false},
        {"two differing pixels allowed", allowed, 2, {2, 1, 4, 4}, true},
    };
    // matches is judged with the same rules, so both the allowed pixels and the tolerance enter
    // the verdict.
    for (const Case& c : cases) {
        const bench::Comparison found = bench::compare_pictures(reference, shown, c.rules);
        EXPECT_EQ(found.differing, c.differing) << c.what;
        EXPECT_EQ(std::tie(found.changed.x, found.changed.y, found.changed.width, found.changed.height),
                  std::tie(c.box.x, c.box.y, c.box.width, c.box.height))
            << c.what;
        EXPECT_EQ(found.matches(c.rules), c.matches) << c.what;
    }
    const bench::Comparison counted = bench::compare_pictures(reference, shown, region);
    // The region of 4 by 3 means 12 pixels were compared.
    EXPECT_EQ(counted.compared, 12u);
}

TEST(PictureComparison, APictureOfAnotherSizeNeverMatches) {
    bench::ExpectPicture rules;
    rules.tolerance = 255;
    rules.pixels = 1000;
    // Even with the widest tolerance and 1000 pixels allowed, a 4 by 4 picture against a 5 by 4
    // one fails.
    const bench::Comparison found = bench::compare_pictures(plain(4, 4, 9), plain(5, 4, 9), rules);
    EXPECT_FALSE(found.matches(rules));
    EXPECT_EQ(found.differing, 4u);  // the column only one of them has
    EXPECT_EQ(found.changed.x, 4);
}

TEST(DifferencePicture, RedWhereItDiffersOutlinedFadedElsewhereTintedWhereIgnored) {
    // The reference is black and fully opaque; only 4,4 changes, in green, and the bottom row is
    // ignored.
    const bench::Image reference = plain(10, 10, 0);
    bench::Image shown = reference;
    shown.at(4, 4)[1] = 255;
    bench::ExpectPicture rules;
    rules.ignore = {{0, 9, 10, 1}};
    const bench::Image diff =
        bench::difference_picture(reference, shown, rules, bench::compare_pictures(reference, shown, rules));
    const auto colour = [&](int x, int y) {
        const uint8_t* p = diff.at(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(colour(4, 4), (std::vector<int>{255, 0, 0, 255}));
    // The changed box is 4,4 1x1, so its outline runs one pixel outside it, through 3,3 and 5,5.
    EXPECT_EQ(colour(3, 3), (std::vector<int>{255, 0, 255, 255}));  // the box's outline
    EXPECT_EQ(colour(5, 5), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(colour(0, 0), (std::vector<int>{192, 192, 192, 255}));  // black faded three quarters to white
    EXPECT_LT(colour(0, 9)[0], colour(0, 9)[2]);                       // ignored: tinted blue
}

// A picture read back is the one that was shown, partly transparent pixels included, and the
// same pixels always give the same bytes.
TEST(PictureFiles, ReadBackExactlyAndWrittenTheSameEveryTime) {
    TempDir dir;
    // An ARGB32 gradient whose alpha runs from 0 to 1, so the pixels along it are partly
    // transparent.
    host::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64));
    cairo_t* cr = cairo_create(surface.get());
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, 0, 64, 64);
    cairo_pattern_add_color_stop_rgba(ramp, 0, 1, 0.2, 0.7, 0);
    cairo_pattern_add_color_stop_rgba(ramp, 1, 0.1, 0.9, 0.3, 1);
    cairo_set_source(cr, ramp);
    cairo_paint(cr);
    cairo_pattern_destroy(ramp);
    cairo_destroy(cr);
    const bench::Image shown = bench::image_of(surface.get());
    bench::write_png(shown, dir.path / "a.png");
    // b.png is written from what was read back of a.png, so equal bytes mean reading and writing
    // lose nothing and the encoding repeats.
    bench::write_png(bench::read_png(dir.path / "a.png"), dir.path / "b.png");
    EXPECT_EQ(bench::read_png(dir.path / "a.png").rgba, shown.rgba);
    EXPECT_EQ(bytes_of(dir.path / "a.png"), bytes_of(dir.path / "b.png"));
    EXPECT_THROW(bench::read_png(dir.path / "none.png"), std::runtime_error);
}

// A module's fingerprint is what it loads: the same code without its debugging information
// (which names the folder it was built in) has the same fingerprint; any other change does not.
TEST(ReferenceRecord, AModulesFingerprintIgnoresItsDebuggingInformation) {
    TempDir dir;
    const fs::path module = test_support::module_file("traffic");
    // objcopy --strip-debug writes a copy of the traffic module without its debugging sections;
    // the test needs the command to succeed.
    const std::string strip = "objcopy --strip-debug '" + module.string() + "' '" + (dir.path / "stripped.so").string() + "'";
    ASSERT_EQ(std::system(strip.c_str()), 0);
    EXPECT_EQ(bench::fingerprint(dir.path / "stripped.so"), bench::fingerprint(module));
    EXPECT_NE(bench::fingerprint(test_support::module_file("alertlamp")), bench::fingerprint(module));
    std::ofstream(dir.path / "x.json") << "{}";
    // A one-space change in a JSON file changes its fingerprint, so whitespace in such a file is
    // not set aside.
    const std::string before = bench::fingerprint(dir.path / "x.json");
    std::ofstream(dir.path / "x.json") << "{ }";
    EXPECT_NE(bench::fingerprint(dir.path / "x.json"), before);
}

struct Judging : testing::Test {
    TempDir dir;
    fs::path source = dir.path / "gauge.so";
    bench::ExpectPicture expected;
    bench::PictureOccasion occasion;

    Judging() {
        std::ofstream(source) << "version 1";
        expected.target = "traffic";
        expected.given = "refs/traffic.png";
        expected.matches = dir.path / "scenario" / expected.given;
        occasion.out = dir.path / "out";
        occasion.made_from = {source};
        occasion.scenario = dir.path / "scenario" / "s.json";
        occasion.line = 7;
        occasion.cycle = 42;
    }
    // Judges with the fixture's current expectation and occasion, so a test can change approval or
    // last_chance between calls.
    bench::PictureOutcome judge(const bench::Image& shown) { return bench::judge_picture(shown, expected, occasion); }
};

TEST_F(Judging, AMissingReferenceFailsUntilApprovedAndIsThenKeptWithItsRecord) {
    const bench::Image shown = plain(6, 6, 50);
    const bench::PictureOutcome missing = judge(shown);
    EXPECT_EQ(missing.verdict, bench::PictureVerdict::missing);
    EXPECT_THAT(missing.message, HasSubstr("traffic picture has no reference refs/traffic.png"));
    // The actual picture's name carries the cycle padded to five digits: cycle 42 gives c00042.
    EXPECT_THAT(missing.message, HasSubstr("actual pictures/traffic-c00042-actual.png"));
    EXPECT_TRUE(fs::exists(occasion.out / missing.actual));
    EXPECT_FALSE(fs::exists(expected.matches));

    occasion.approval = bench::Approval::missing;
    const bench::PictureOutcome approved = judge(shown);
    EXPECT_EQ(approved.verdict, bench::PictureVerdict::approved);
    EXPECT_THAT(approved.message, HasSubstr("approved refs/traffic.png (traffic, cycle 42): new"));
    // Approving wrote a provenance record beside the reference, with the scenario path relative to
    // the reference's folder (scenario/refs to scenario/s.json gives ../s.json) and each source
    // file's fingerprint keyed by its file name.
    const auto record = bench::read_provenance(expected.matches);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->scenario, "../s.json");
    EXPECT_EQ(record->line, 7);
    EXPECT_EQ(record->files.at("gauge.so"), bench::fingerprint(source));

    occasion.approval = bench::Approval::none;
    // With approval off, the same picture now matches the kept reference.
    EXPECT_EQ(judge(shown).verdict, bench::PictureVerdict::matches);
}

TEST_F(Judging, ADifferenceIsStaleOnlyWhenWhatItWasDrawnFromChanged) {
    occasion.approval = bench::Approval::missing;
    // Approves a reference from a plain 6 by 6 picture of grey 50.
    judge(plain(6, 6, 50));
    const std::string approved = bytes_of(expected.matches);
    bench::Image changed = plain(6, 6, 50);
    // One blue value goes from 50 to 200, a difference of 150.
    changed.at(1, 2)[2] = 200;

    // Not the last chance of a window: nothing is written yet.
    occasion.last_chance = false;
    // While a later chance remains, the difference is reported but out is not even created.
    EXPECT_EQ(judge(changed).verdict, bench::PictureVerdict::differs);
    EXPECT_FALSE(fs::exists(occasion.out));
    occasion.last_chance = true;

    const bench::PictureOutcome differs = judge(changed);
    EXPECT_EQ(differs.verdict, bench::PictureVerdict::differs);
    // 36 is 6 x 6; worst 150 is the blue change, above the limit of 8 the message states.
    EXPECT_THAT(differs.message, HasSubstr("1 of 36 pixels off by more than 8 (worst 150, 0 allowed) in the box 1,2 1x1"));
    EXPECT_THAT(differs.message, Not(HasSubstr("stale")));
    EXPECT_TRUE(fs::exists(occasion.out / differs.diff));
    EXPECT_EQ(bytes_of(expected.matches), approved);  // --approve alone replaces nothing

    // Changing the source's content after approval turns the same difference into stale.
    std::ofstream(source) << "version 2";
    const bench::PictureOutcome stale = judge(changed);
    EXPECT_EQ(stale.verdict, bench::PictureVerdict::stale);
    EXPECT_THAT(stale.message, HasSubstr("reference may be stale: gauge.so has changed since it was approved"));
    EXPECT_NE(stale.actual, differs.actual);  // the earlier actual picture stays

    occasion.approval = bench::Approval::failing;
    // Approval::failing replaces the differing reference, so with approval off the changed picture
    // then matches.
    EXPECT_THAT(judge(changed).message, HasSubstr("replaced: traffic picture differs"));
    occasion.approval = bench::Approval::none;
    EXPECT_EQ(judge(changed).verdict, bench::PictureVerdict::matches);
}

TEST_F(Judging, NothingIsComparedWhereNothingIsDrawnAndAGaugeWithoutAPictureFails) {
    // With no picture at all (nullopt), nothing is compared, and the expectation holds even though
    // no reference exists yet.
    EXPECT_TRUE(bench::judge_picture(std::nullopt, expected, occasion).holds());
    occasion.approval = bench::Approval::missing;
    judge(plain(6, 6, 50));
    // An empty Image is not the same as none: once a reference exists, it fails.
    const bench::PictureOutcome none = judge(bench::Image());
    EXPECT_FALSE(none.holds());
    EXPECT_THAT(none.message, HasSubstr("traffic shows no picture to compare with refs/traffic.png"));
}

// Every bitmap's palette of a module's .res inverted: the same pictures in other colours.
void invert_palettes(const fs::path& res) {
    // Walks the Windows .res layout: each entry begins with its data size and header size as
    // little-endian dwords, then its type, and the data starts header_size bytes in.
    std::string bytes = bytes_of(res);
    size_t at = 0;
    const auto word = [&](size_t offset) { return uint32_t(uint8_t(bytes[offset])) | uint32_t(uint8_t(bytes[offset + 1])) << 8; };
    const auto dword = [&](size_t offset) { return word(offset) | word(offset + 2) << 16; };
    while (at + 8 <= bytes.size()) {
        const uint32_t data_size = dword(at), header_size = dword(at + 4);
        // A type given as 0xFFFF followed by a number is a numeric type; 2 is the one the loop
        // treats as a bitmap.
        const bool bitmap = word(at + 8) == 0xFFFF && word(at + 10) == 2;
        const size_t data = at + header_size;
        // Only bitmaps with the 40-byte info header and at most 8 bits per pixel are changed; the
        // colour count is at offset 32, and 0 there means 2 to the bit depth, e.g. 256 for 8 bits.
        if (bitmap && dword(data) == 40 && word(data + 14) <= 8) {
            const uint32_t used = dword(data + 32);
            const size_t colours = used ? used : size_t(1) << word(data + 14);
            // Palette entries are 4 bytes, three colours and a reserved byte, and the reserved
            // fourth is left alone.
            for (size_t i = 0; i < colours * 4; ++i)
                if (i % 4 != 3) bytes[data + 40 + i] = char(~bytes[data + 40 + i]);
        }
        // Entries start on 4-byte boundaries: a 32-byte header at 0 and 1065 data bytes end at
        // 1097, so the next entry starts at 1100.
        at = (data + data_size + 3) & ~size_t(3);
    }
    // Written back in binary mode over the same file, with its size and layout unchanged.
    std::ofstream(res, std::ios::binary) << bytes;
}

TEST(DemoPictures, ChangedArtworkOfOneGaugeFailsTheDemoWithADiffNamingIt) {
    TempDir dir;
    const fs::path built = test_support::module_file("adimain").parent_path();
    // Works on a copy of the built modules folder, so the build's own files keep their colours.
    fs::copy(built, dir.path / "modules");
    invert_palettes(dir.path / "modules" / "adimain.res");
    const fs::path demo = test_support::source_dir() / "bench" / "scenarios" / "demo.json";
    const auto [scenario, layout] = bench::read_scenario_on_panel(demo, dir.path / "modules");
    // work_dir is the folder that holds the built modules folder.
    bench::RunOptions options{.module_dir = dir.path / "modules", .work_dir = built.parent_path(),
                              .out = dir.path / "out", .fast = true, .progress = false};
    std::ostringstream report;
    // The run's result is 1, and everything it reports goes to report for the checks below.
    EXPECT_EQ(bench::run_scenario(scenario, layout, options, report), 1);
    EXPECT_THAT(report.str(), HasSubstr("adimain picture differs from pictures/demo-unpowered-adi.png"));
    // (A sanitizer build's modules differ from the approving build's too, so the module itself
    // may be named beside its bitmaps.)
    EXPECT_THAT(report.str(), HasSubstr("reference may be stale: adimain.res "));
    // The diff's name is the reference's name with the cycle, c00030, and -diff added.
    EXPECT_THAT(report.str(), HasSubstr("diff pictures/demo-unpowered-adi-c00030-diff.png"));
    EXPECT_TRUE(fs::exists(dir.path / "out" / "pictures" / "demo-unpowered-adi-c00030-diff.png"));
    // The other gauges look as approved, and only the attitude director's four pictures fail.
    EXPECT_THAT(report.str(), HasSubstr("pictures: 11 matched, 4 differ (4 with a reference that may be stale)"));
}

}  // namespace
