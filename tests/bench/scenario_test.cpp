// Scenario files: what the parser accepts and the errors it gives, and a short scenario run
// end to end on real modules.
#include <gmock/gmock.h>

#include <cairo.h>

#include <cstring>
#include <set>
#include <fstream>
#include <sstream>

#include "animation.h"
#include "run_limits.h"
#include "file_mapping.h"
#include "render.h"
#include "runner.h"
#include "scenario.h"
#include "shared_words.h"
#include "test_support.h"

namespace {

using testing::HasSubstr;

// Element names are read from the modules folder, taken as the folder that holds the traffic
// module's file; every call reads them afresh, so each parse gets its own copy.
bench::ElementNames names() { return bench::read_element_names(test_support::module_file("traffic").parent_path()); }

// Returns the InputError message for text the parser refuses, or an empty string when it parses;
// exceptions of any other type are not caught here and fail the test that called it.
std::string parse_error(const std::string& text) {
    try {
        bench::parse_scenario(text, "bad.json", names());
    } catch (const bench::InputError& error) {
        return error.what();
    }
    // An empty result means the text was accepted, which is what the note and whole-number check
    // after the numbers table compares against.
    return "";
}

// The steps are written with cycle 9 first and cycle 2 second, so the assertions below show that
// parsing orders steps by their "at" cycle.
TEST(ScenarioFile, ReadsActionsAndExpectationsInCycleOrder) {
    const bench::Scenario scenario = bench::parse_scenario(R"({
      "cycles": 20,
      "steps": [
        {"at": 9, "set": {"0x41": 256, "altitude": {"value": 1000, "unit": "ft"}}},
        {"at": 2, "click": {"gauge": "powerlevers", "x": 5, "y": 6}, "named": {"FD_XBAR": 3},
         "expect": [{"element": "adimain.att_flag", "visible": false}, {"key_event": "0x1011C"}]}
      ]})",
                                                           "dir/mine.json", names());
    // The scenario's name is the file name without folder or extension: "dir/mine.json" gives
    // "mine".
    EXPECT_EQ(scenario.name, "mine");
    EXPECT_EQ(scenario.layout, std::filesystem::path()) << "no panel.json near a scenario that names none";
    ASSERT_EQ(scenario.steps.size(), 2u);
    EXPECT_EQ(scenario.steps[0].at, 2u);
    // A step remembers the line of the text where it starts: the cycle-2 step opens on the fifth
    // line, after "{", "cycles", "steps" and the cycle-9 step.
    EXPECT_EQ(scenario.steps[0].line, 5);
    // The cycle-9 step sets two variables, "0x41" and "altitude", and the altitude setting is
    // expected as the second of its actions.
    ASSERT_EQ(scenario.steps[1].actions.size(), 2u);
    const auto& altitude = std::get<bench::SetVariable>(scenario.steps[1].actions[1]);
    // A variable given by name is turned into the token its gauge reads, here 0x49 for altitude.
    EXPECT_EQ(altitude.token, 0x49u);
    // The altitude is given as 1000 ft and stored in metres: 1000 × 0.3048 = 304.8.
    EXPECT_NEAR(altitude.value, 304.8, 1e-9);  // kept in metres
    const auto& flag = std::get<bench::ExpectElement>(scenario.steps[0].expectations[0]);
    EXPECT_EQ(flag.gauge, "adimain");
    // The "visible" of an element expectation is optional and is dereferenced here because the
    // scenario gave it.
    EXPECT_EQ(*flag.visible, false);
}

// A key event in text is hexadecimal after 0x and decimal otherwise, leading zeros included.
TEST(ScenarioFile, AKeyEventInTextIsDecimalUnlessMarkedHex) {
    // Builds a one-step scenario whose only expectation is a key event written as a JSON string,
    // and returns the id the parser made of it.
    const auto key_event = [](const std::string& text) {
        const bench::Scenario scenario = bench::parse_scenario(
            R"({"cycles": 5, "steps": [{"at": 1, "expect": {"key_event": ")" + text + R"("}}]})", "keys.json", names());
        return std::get<bench::ExpectKeyEvent>(scenario.steps[0].expectations[0]).id;
    };
    // A leading zero does not mean octal: "010" is read as decimal 10, not 8.
    EXPECT_EQ(key_event("010"), 10u);
    EXPECT_EQ(key_event("0x1011C"), 0x1011Cu);
    // Both "0x" and "0X" mark hexadecimal, and the hex digits may be lower case: "0X1f" is 31.
    EXPECT_EQ(key_event("0X1f"), 0x1Fu);
    // A sign after the prefix, a prefix with no digits, and an x after the digits are all refused
    // with the same "expected a number" message.
    for (const char* refused : {"0x-5", "0x", "0x+1", "010x"}) EXPECT_THAT(parse_error(
        R"({"cycles": 5, "steps": [{"at": 1, "expect": {"key_event": ")" + std::string(refused) + R"("}}]})"),
                                                                    HasSubstr("expected a number")) << refused;
}

// Each message begins with the file, the line of the scenario text where the fault lies, and the
// field path, so the newlines placed in each text decide the line expected.
TEST(ScenarioFile, BadInputNamesTheLineAndField) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"{\"cycles\": 5,\n \"steps\": [\n", "bad.json:3: not valid JSON"},
        {R"({"steps": []})", "bad.json:1: cycles:"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1},\n{\"at\": 2, \"set\": {\"no_such_variable\": 1}}]}",
         "bad.json:3: set.no_such_variable: no gauge reads 'no_such_variable'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"set\": {\"41\": 1}}]}", "bad.json:2: set.41: no gauge reads '41'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"set\": {\"0x999\": 1}}]}", "bad.json:2: set.0x999: no gauge reads"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"named\": {\"FD_XBRA\": 1}}]}",
         "bad.json:2: named.FD_XBRA: no gauge uses a named variable 'FD_XBRA'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"shared\": {\"LIMITSELMAPP\": 1}}]}",
         "bad.json:2: shared.LIMITSELMAPP: no gauge reads a shared memory"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"expect\": {\"sound\": \"firebell\"}}]}",
         "bad.json:2: expect.sound: expected one of the gauges' sounds: fireleft, firerite, firetest"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"expect\": {\"shared\": \"LIMITSELMAP\"}}]}",
         "bad.json:2: expect.value: a shared expectation needs a whole \"value\""},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"ramp\": {\"heading\": {\"to\": 9, \"cycles\": 0}}}]}",
         "bad.json:2: ramp.heading.cycles: expected a whole number from 1 to 1000000, not 0"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"within\": -2}]}", "bad.json:2: within: expected a whole number from 0 to 1000000"},
        {"{\"cycles\": 5,\n \"steps\": [}", "bad.json:2: not valid JSON: syntax error while parsing value - unexpected '}'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1e400}]}", "bad.json:2: at: a number beyond the range of a double"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"click\": {\"gauge\": \"nosuch\", \"x\": 1, \"y\": 1}}]}",
         "bad.json:2: click.gauge: unknown gauge 'nosuch'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"expect\": {\"element\": \"adimain.nosuch\", \"visible\": true}}]}",
         "bad.json:2: expect.element: gauge 'adimain' has no element 'nosuch'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 9}]}", "bad.json:2: at: cycle 9 is after the last cycle"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"set\": {\"altitude\": {\"value\": 1, \"unit\": \"deg\"}}}]}",
         "bad.json:2: set.altitude.unit: cannot give a value kept in 'm' in 'deg'"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"jump\": 3}]}", "bad.json:2: jump: unknown field"},
        {"{\"cycles\": 5, \"steps\": [\n{\"at\": 1, \"expect\": {\"key_event\": \"0xZZ\"}}]}",
         "bad.json:2: expect.key_event: expected a number"},
    };
    // HasSubstr lets each case check only the start of a message whose tail, such as the parser's
    // own wording, may be longer.
    for (const Case& c : cases) EXPECT_THAT(parse_error(c.text), HasSubstr(c.expected)) << c.text;
}

// Numbers are held to their field's range and kind, never wrapped or truncated into it, and
// a field no reader knows is refused in every object alike.
TEST(ScenarioFile, NumbersOutsideTheirFieldAndUnknownFieldsAreRefused) {
    // Wraps a step body into a five-cycle scenario with that step on the text's second line, so
    // every error below is expected at bad.json:2.
    const auto step = [](const std::string& body) { return "{\"cycles\": 5, \"steps\": [\n{\"at\": 1, " + body + "}]}"; };
    struct Case {
        std::string text, expected;
    };
    // Values too big for a field, fractional values in whole-number fields and negative values in
    // unsigned fields are each refused by name; 1e10 for click.x is shown back as 10000000000.0.
    const Case cases[] = {
        {step(R"("click": {"gauge": "powerlevers", "x": 1e10, "y": 1})"),
         "bad.json:2: click.x: expected a whole number from -2147483648 to 2147483647, not 10000000000.0"},
        {step(R"("click": {"gauge": "powerlevers", "x": 60.9, "y": 1})"), "bad.json:2: click.x: expected a whole number"},
        {step(R"("expect": {"element": "adimain.att_flag", "channel": 1e10, "visible": true})"),
         "bad.json:2: expect.channel: expected a whole number from 0 to 2"},
        {step(R"("shared": {"LIMITSELMAP": 4294967297})"), "bad.json:2: shared.LIMITSELMAP: expected a whole number from -2147483648"},
        // FD_XBAR is unsigned: a negative or fractional mode would reach the gauge as another number.
        {step(R"("named": {"FD_XBAR": -1})"), "bad.json:2: named.FD_XBAR: expected a whole number from 0 to 2147483647, not -1"},
        {step(R"("named": {"FD_XBAR": 2.5})"), "bad.json:2: named.FD_XBAR: expected a whole number from 0 to 2147483647, not 2.5"},
        {step(R"("expect": {"key_event": 4294967297})"), "bad.json:2: expect.key_event: expected a number"},
        {step(R"("expect": {"key_event": "0x1011C", "value": 4294967297})"), "bad.json:2: expect.value: expected a number"},
        {R"({"cycles": 5e9, "steps": []})", "bad.json:1: cycles: expected a whole number from 1 to 1000000"},
        {R"({"cycles": 5, "frames": [2.5], "steps": []})", "bad.json:1: frames: expected a whole number from 0 to 5"},
        {R"({"cycles": 5, "steps": [], "speed": 2})", "bad.json:1: speed: unknown field (expected name, layout"},
        {R"({"cycles": 5, "name": 3, "steps": []})", "bad.json:1: name: expected text"},
        {step(R"("click": {"gauge": "powerlevers", "x": 1, "y": 1, "button": 2})"),
         "bad.json:2: click.button: unknown field (expected gauge, x, y or flags)"},
        {step(R"("click": {"gauge": "powerlevers", "x": 1, "y": 1, "flags": -1})"),
         "bad.json:2: click.flags: expected a whole number from 0 to 4294967295"},
        {step(R"("expect": {"message": "Soundlib", "colour": 1})"), "bad.json:2: expect.colour: unknown field"},
        {step(R"("set": {"altitude": {"value": 1, "unit": "ft", "scale": 2}})"),
         "bad.json:2: set.altitude.scale: unknown field (expected value or unit)"},
        {step(R"("expect": {"picture": "nosuch", "matches": "a.png"})"), "bad.json:2: expect.picture: unknown gauge 'nosuch'"},
        {step(R"("expect": {"picture": "panel"})"), "bad.json:2: expect.matches: expected the reference picture"},
        {step(R"("expect": {"picture": "panel", "matches": "a.png", "tolerance": 256})"),
         "bad.json:2: expect.tolerance: expected a whole number from 0 to 255"},
        {step(R"("expect": {"picture": "panel", "matches": "a.png", "region": {"x": 0, "y": 0, "width": 0, "height": 4}})"),
         "bad.json:2: expect.region.width: expected a whole number from 1 to 4096"},
        {step(R"("expect": {"picture": "panel", "matches": "a.png", "ignore": [{"x": 0, "y": 0, "w": 1, "height": 4}]})"),
         "bad.json:2: expect.ignore: expected {\"x\": n"},
    };
    // The note-and-60.0 check below must give an empty string, which shows that "note" is accepted
    // inside the click object as well as in the step.
    for (const Case& c : cases) EXPECT_THAT(parse_error(c.text), HasSubstr(c.expected)) << c.text;
    // A note is a comment in any object, and 60.0 is a whole number.
    EXPECT_EQ(parse_error(step(R"("note": "x", "click": {"gauge": "powerlevers", "x": 60.0, "y": 1, "note": "y"})")), "");
}

// A scratch folder named by the process id under the system temp folder; it is made on
// construction and removed with everything in it on destruction.
struct TempFiles {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("layout-" + std::to_string(::getpid()));
    TempFiles() { std::filesystem::create_directories(dir); }
    ~TempFiles() { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        // The unnamed ofstream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned.
        std::ofstream(dir / name) << text;
        return dir / name;
    }
};

// Layout files are checked for the same file:line: field messages that scenario files give, using
// files written into the scratch folder.
TEST(LayoutFile, BadInputNamesTheLineAndField) {
    TempFiles files;
    // Same pattern as parse_error: returns the InputError message from reading the layout, or an
    // empty string if it was read.
    const auto error_of = [](const std::filesystem::path& file) -> std::string {
        try {
            bench::read_layout(file);
        } catch (const bench::InputError& error) {
            return error.what();
        }
        return "";
    };
    // A file that cannot be opened has no line to name, so the message gives only the file and
    // what it was for.
    EXPECT_THAT(error_of(files.dir / "missing.json"), HasSubstr("missing.json: cannot read the panel layout"));
    EXPECT_THAT(error_of(files.write("broken.json", "{\"width\": 10,\n\"height\": 10,\n\"gauges\": [\n")),
                HasSubstr("broken.json:4: not valid JSON"));
    // 1e400 overflows a double, and the message names the line of the height field rather than a
    // JSON error.
    EXPECT_THAT(error_of(files.write("huge.json", "{\"width\": 10,\n\"height\": 1e400, \"gauges\": []}")),
                HasSubstr("huge.json:2: height: a number beyond the range of a double"));
    EXPECT_THAT(error_of(files.write("nox.json", "{\"width\": 10, \"height\": 10, \"gauges\": [\n"
                                                  "  {\"name\": \"traffic\", \"x\": 0, \"y\": 0},\n"
                                                  "  {\"name\": \"adimain\", \"y\": 0}]}")),
                HasSubstr("nox.json:3: gauges[1].x: expected a whole number"));
    // With both width and height missing, the message names width.
    EXPECT_THAT(error_of(files.write("nosize.json", "{\"gauges\": []}")), HasSubstr("nosize.json:1: width:"));
    // The same gauge placed twice without ids is refused at the second placement's line, and the
    // message asks for an "id".
    EXPECT_THAT(error_of(files.write("twice.json", "{\"width\": 10, \"height\": 10, \"gauges\": [\n"
                                                    "  {\"name\": \"adimain\", \"x\": 0, \"y\": 0},\n"
                                                    "  {\"name\": \"adimain\", \"x\": 5, \"y\": 0}]}")),
                HasSubstr("twice.json:3: gauges[1].id: 'adimain' is placed twice; give each placement its own \"id\""));
    // Sizes and places are held to their limits, not wrapped; unknown fields are refused.
    const std::string gauges = ", \"gauges\": [\n  {\"name\": \"traffic\", \"x\": ";
    // 4294967396 is 2^32 + 100; cut to 32 bits it would become 100, which is within range, so the
    // message naming the full number shows it was refused, not wrapped.
    EXPECT_THAT(error_of(files.write("wrap.json", "{\"width\": 10, \"height\": 10" + gauges + "4294967396, \"y\": 0}]}")),
                HasSubstr("wrap.json:2: gauges[0].x: expected a whole number from -4096 to 4096, not 4294967396"));
    // Both sides are capped at 4096, so 20000 is refused.
    EXPECT_THAT(error_of(files.write("huge.json", "{\"width\": 20000, \"height\": 20000, \"gauges\": []}")),
                HasSubstr("huge.json:1: width: expected a whole number from 1 to 4096, not 20000"));
    // The largest 32-bit int is refused too, by the same 1 to 4096 range rather than by overflow.
    EXPECT_THAT(error_of(files.write("max.json", "{\"width\": 2147483647, \"height\": 2147483647, \"gauges\": []}")),
                HasSubstr("max.json:1: width: expected a whole number from 1 to 4096"));
    // An unknown top-level field is refused, and the message lists the fields a layout may hold.
    EXPECT_THAT(error_of(files.write("extra.json", "{\"width\": 10, \"height\": 10, \"colour\": 1, \"gauges\": []}")),
                HasSubstr("extra.json:1: colour: unknown field (expected width, height, background, background_png or gauges)"));
    // An inline background must decode as base64 to a PNG picture; this text does not.
    EXPECT_THAT(error_of(files.write("inline.json", "{\"width\": 10, \"height\": 10, \"background_png\": \"iVBO*w==\", \"gauges\": []}")),
                HasSubstr("inline.json:1: background_png: expected a PNG picture in base64"));
    // A background file name is looked up in the layout's own folder, and the message names the
    // line where the field is.
    EXPECT_THAT(error_of(files.write("nopicture.json", "{\"width\": 10, \"height\": 10,\n\"background\": \"gone.png\", \"gauges\": []}")),
                HasSubstr("nopicture.json:2: background: 'gone.png': no such file beside the layout"));
    EXPECT_THAT(error_of(files.write("number.json", "{\"width\": 10, \"height\": 10, \"background\": 3, \"gauges\": []}")),
                HasSubstr("number.json:1: background: expected the file name of a PNG picture"));
    // A gauge entry may hold only name, x, y and id; anything else, such as scale, is refused.
    EXPECT_THAT(error_of(files.write("scale.json", "{\"width\": 10, \"height\": 10" + gauges + "0, \"y\": 0, \"scale\": 2}]}")),
                HasSubstr("scale.json:2: gauges[0].scale: unknown field (expected name, x, y or id)"));
    // A gauge is a module of the modules folder, by its plain name; a layout places a bounded
    // number of them.
    for (const char* name : {"../../elsewhere/traffic", "/tmp/traffic", "", "traffic.so"})
        EXPECT_THAT(error_of(files.write("path.json", "{\"width\": 10, \"height\": 10, \"gauges\": [\n  {\"name\": \"" +
                                                          std::string(name) + "\", \"x\": 0, \"y\": 0}]}")),
                    HasSubstr("path.json:2: gauges[0].name: '" + std::string(name) + "' is not a gauge name"))
            << name;
    // Each of the 65 entries has its own id, t0 to t64, so the only rule they break is the count
    // limit and not the rule against placing a gauge twice.
    std::string many = "{\"width\": 10, \"height\": 10, \"gauges\": [";
    for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "{\"name\": \"traffic\", \"x\": 0, \"y\": 0, \"id\": \"t" + std::to_string(i) + "\"}";
    // With 65 gauges one over the limit of 64, the message gives both numbers.
    EXPECT_THAT(error_of(files.write("many.json", many + "]}")), HasSubstr("gauges: holds 65 gauges; a layout places at most 64"));
}

// run.gif stops growing at its frame limit however long the run.
TEST(Animation, StopsAddingFramesAtItsLimit) {
    // The GIFs are written into a scratch folder removed when the test ends.
    TempFiles files;
    // Writes a GIF of the given number of identical 4×4 frames into a file named by that count,
    // reports through cut_short whether the animation said it dropped frames, and returns the
    // file's size.
    const auto size_after = [&](uint64_t frames, bool& cut_short) {
        const auto file = files.dir / ("run-" + std::to_string(frames) + ".gif");
        host::SurfacePtr panel(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4));
        bench::Animation animation(file, 4, 4, 3, 18.0);
        // Every frame comes from the same blank surface, so files of the same frame count are the
        // same size.
        for (uint64_t i = 0; i < frames; ++i) animation.add(panel.get(), {});
        // The animation is closed before its cut_short flag is read and the file is measured.
        animation.close();
        cut_short = animation.cut_short();
        return std::filesystem::file_size(file);
    };
    bool cut_short = true;
    // Exactly max_animation_frames frames fit, so that run is not cut short.
    const auto at_limit = size_after(bench::max_animation_frames, cut_short);
    EXPECT_FALSE(cut_short);
    // Fifty frames more give a file of the same size as the run at the limit, so the extra frames
    // were not written, and the run is flagged as cut short.
    EXPECT_EQ(size_after(bench::max_animation_frames + 50, cut_short), at_limit);
    EXPECT_TRUE(cut_short);
}

// A fixture whose output folder is named by the process id and is removed, with everything in it,
// when each test ends.
struct ShortRun : testing::Test {
    std::filesystem::path out = std::filesystem::temp_directory_path() / ("short-run-" + std::to_string(::getpid()));
    ~ShortRun() override { std::filesystem::remove_all(out); }

    // Reads a scenario together with its panel layout and runs it with fast set and progress off,
    // the report going into a string; 0 is the result when every expectation holds and 1 when one
    // fails, as the tests below check.
    int run(const std::filesystem::path& scenario_file, std::string& report) {
        const auto modules = test_support::module_file("traffic").parent_path();
        // Reading can throw InputError before anything is run, which the bad-input tests below
        // catch around this call.
        const auto [scenario, layout] = bench::read_scenario_on_panel(scenario_file, modules);
        bench::RunOptions options{.module_dir = modules, .work_dir = modules.parent_path(), .out = out, .fast = true,
                                  .progress = false};
        std::ostringstream stream;
        const int result = bench::run_scenario(scenario, layout, options, stream);
        report = stream.str();
        return result;
    }
};

// The five expectations of short.json must all pass, and each output the run writes must be
// present afterwards.
TEST_F(ShortRun, ExpectationsHoldAndEverythingIsWritten) {
    std::string report;
    ASSERT_EQ(run(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/short.json", report), 0) << report;
    EXPECT_THAT(report, HasSubstr("5 passed, 0 failed"));
    // Frame pictures are named by cycle padded to five digits, as cycle-00012.png.
    for (const char* file : {"events.jsonl", "run.gif", "summary.txt", "frames/cycle-00012.png"})
        EXPECT_TRUE(std::filesystem::exists(out / file)) << file;
    std::ifstream events(out / "events.jsonl");
    std::stringstream text;
    text << events.rdbuf();
    // A key event is logged as one JSON object with its fields in alphabetical order, its id in
    // hex and a meaning in words.
    EXPECT_THAT(text.str(), HasSubstr(R"("id":"0x1011C","meaning":"left power lever set","type":"key_event","value":16383)"));
    // The log also records when a gauge is reloaded.
    EXPECT_THAT(text.str(), HasSubstr(R"("gauge":"alertlamp","type":"reload")"));
}

// The failing scenario is written into its own temp folder beside a copy of the panel it names, so
// the layout is found by a name relative to the scenario.
TEST_F(ShortRun, AFailedExpectationSaysWhatWasExpectedAndSeen) {
    const auto dir = std::filesystem::temp_directory_path() / ("short-scenario-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/short-panel.json", dir / "short-panel.json");
    std::ofstream(dir / "failing.json") << R"({"layout": "short-panel.json", "cycles": 3, "steps": [
        {"at": 2, "expect": {"element": "alertlamp.lamp_light", "value": 0}}]})";
    std::string report;
    // A run with a failed expectation still ends normally and returns 1.
    EXPECT_EQ(run(dir / "failing.json", report), 1);
    // The expectation sits on the second line of failing.json, and the report gives that line
    // along with the cycle.
    EXPECT_THAT(report, HasSubstr("failing.json:2 (cycle 2): alertlamp.lamp_light expected value 0"));
    EXPECT_THAT(report, HasSubstr("seen 1"));
    // The temp folder is removed only here at the end; the fixture removes only the output folder.
    std::filesystem::remove_all(dir);
}

// The layout names a gauge the modules folder does not hold, on its third line.
TEST_F(ShortRun, AnUnknownGaugeInTheLayoutIsBadInputAndLeavesNothing) {
    TempFiles files;
    files.write("panel.json", "{\"width\": 100, \"height\": 100, \"gauges\": [\n"
                              "  {\"name\": \"traffic\", \"x\": 0, \"y\": 0},\n"
                              "  {\"name\": \"nosuch\", \"x\": 0, \"y\": 0}]}");
    // The scenario names panel.json, which is looked up beside it.
    const auto scenario = files.write("s.json", R"({"layout": "panel.json", "cycles": 2, "steps": []})");
    std::string report;
    try {
        run(scenario, report);
        ADD_FAILURE() << "the layout was accepted";
    } catch (const bench::InputError& error) {
        // The message gives the layout file and line of the unknown gauge, with the field named as
        // gauges.name.
        EXPECT_THAT(error.what(), HasSubstr("panel.json:3: gauges.name: unknown gauge 'nosuch'"));
    }
    // Bad input leaves no output folder behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The layout's background is the panel's own picture: it shows where no gauge covers it and
// through a gauge's see-through parts; a background that is not a usable picture is bad input.
TEST_F(ShortRun, TheLayoutsBackgroundShowsUnderTheGauges) {
    // The red picture is 300×200, smaller than the 400×400 panel, so parts of the panel lie beyond
    // it.
    TempFiles files;
    host::SurfacePtr red(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 200));
    cairo_t* cr = cairo_create(red.get());
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The picture is saved as PNG into the scratch folder for the layout to name.
    ASSERT_EQ(cairo_surface_write_to_png(red.get(), (files.dir / "red.png").c_str()), CAIRO_STATUS_SUCCESS);
    // powerlevers' root is see-through everywhere but its knobs (at y 119 and below when idle).
    files.write("panel.json", R"({"width": 400, "height": 400, "background": "red.png",
                                  "gauges": [{"name": "powerlevers", "x": 0, "y": 0}]})");
    // "frames": [1] asks for a picture of cycle 1, read back below.
    const auto scenario = files.write("s.json", R"({"layout": "panel.json", "cycles": 1, "frames": [1], "steps": []})");
    std::string report;
    ASSERT_EQ(run(scenario, report), 0) << report;
    // The frame is read back from the PNG the run wrote for cycle 1.
    host::SurfacePtr frame(cairo_image_surface_create_from_png((out / "frames/cycle-00001.png").c_str()));
    ASSERT_EQ(cairo_surface_status(frame.get()), CAIRO_STATUS_SUCCESS);
    // Reads one pixel of the frame by row stride and column, masking off the top byte so only the
    // red, green and blue channels are compared.
    const auto pixel = [&](int x, int y) {
        const unsigned char* row = cairo_image_surface_get_data(frame.get()) + y * cairo_image_surface_get_stride(frame.get());
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    };
    // (100, 20) lies within the gauge but above its knobs, where the gauge is see-through, so the
    // red picture shows.
    EXPECT_EQ(pixel(100, 20), 0xFF0000u) << "through the gauge's see-through root";
    // (250, 20) lies beside the gauge but within the 300-pixel width of the picture.
    EXPECT_EQ(pixel(250, 20), 0xFF0000u) << "beside the gauge";
    // (350, 20) lies beyond the picture's width and (399, 399) beyond its height, so both show the
    // same panel colour, which is not red.
    EXPECT_EQ(pixel(350, 20), pixel(399, 399)) << "the panel grey beyond the picture";
    EXPECT_NE(pixel(350, 20), 0xFF0000u);
    // The output folder is removed so that refuse can check that a refused background leaves none
    // behind.
    std::filesystem::remove_all(out);

    // A file with a .png name that holds text is written to be refused as a background.
    files.write("text.png", "not a picture");
    files.write("panel.json", R"({"width": 400, "height": 400, "background": "text.png", "gauges": []})");
    // Runs the scenario expecting InputError with the given text, and checks that no output folder
    // is left.
    const auto refuse = [&](const char* expected) {
        try {
            run(scenario, report);
            ADD_FAILURE() << "the background was accepted";
        } catch (const bench::InputError& error) {
            EXPECT_THAT(error.what(), HasSubstr(expected));
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    };
    refuse("panel.json: background: 'text.png': not a PNG picture");
    files.write("panel.json", R"({"width": 200, "height": 400, "background": "red.png", "gauges": []})");
    // A 300×200 picture on a 200×400 panel is refused: its width exceeds the panel's even though
    // its height fits.
    refuse("panel.json: background: 'red.png': 300 x 200 pixels, larger than the 200 x 400 panel");
}

TEST_F(ShortRun, AClickOutsideEveryAreaIsBadInputAndLeavesNothing) {
    const auto dir = std::filesystem::temp_directory_path() / ("click-scenario-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/short-panel.json", dir / "short-panel.json");
    // The click is written on the scenario's second line, at (5, 5) on traffic.
    std::ofstream(dir / "click.json") << "{\"layout\": \"short-panel.json\", \"cycles\": 3, \"steps\": [\n"
                                         "{\"at\": 1, \"click\": {\"gauge\": \"traffic\", \"x\": 5, \"y\": 5}}]}";
    std::string report;
    try {
        run(dir / "click.json", report);
        ADD_FAILURE() << "the click was accepted";
    } catch (const bench::InputError& error) {
        // A click at a point that no mouse area of the gauge covers is refused as input, naming
        // the scenario line and the point.
        EXPECT_THAT(error.what(), HasSubstr("click.json:2: click: (5, 5) is outside every mouse area of traffic"));
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // No entry whose name contains "." plus the output folder's name plus ".partial" may remain
    // beside the output folder after the refused run.
    for (const auto& entry : std::filesystem::directory_iterator(out.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("." + out.filename().string() + ".partial"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// The event log says what is drawn: an icon at -1 draws nothing, so it is not "visible" with
// its hidden bit clear; a scenario's "visible" means the same. Only a sound that played is
// logged as stopping: the fire panel unloads its bells, never rung, when it is killed.
TEST_F(ShortRun, TheLogSaysWhatIsDrawnAndWhatFellSilent) {
    // Asks OpenAL Soft for its null driver so sounds can play without an audio device; the last
    // argument 0 keeps a value already set.
    setenv("ALSOFT_DRIVERS", "null", 0);
    TempFiles files;
    // A panel holding only the fire-extinguisher gauge.
    files.write("panel.json", R"({"width": 400, "height": 300, "gauges": [{"name": "extinguisher", "x": 0, "y": 0}]})");
    // LOOPS A TEST lights AGENT 1 LOW (picture 0) until the test ends (picture -1).
    const auto scenario = files.write("s.json", R"({"layout": "panel.json", "cycles": 120, "steps": [
        {"at": 1, "expect": {"element": "extinguisher.agent1_light", "visible": false}},
        {"at": 2, "click": {"gauge": "extinguisher", "x": 100, "y": 128}},
        {"at": 3, "expect": {"element": "extinguisher.agent1_light", "visible": true}},
        {"at": 119, "expect": {"element": "extinguisher.agent1_light", "visible": false}}]})");
    std::string report;
    // All four expectations must hold: the lamp is out at cycle 1, lit at cycle 3 after the click
    // at cycle 2, and out again at cycle 119.
    ASSERT_EQ(run(scenario, report), 0) << report;
    std::ifstream lines(out / "events.jsonl");
    // Collects the log's events for the agent1_light element, and the names of the sounds logged
    // as starting and as stopping.
    std::vector<nlohmann::json> lamp;
    std::set<std::string> stopped, started;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["type"] == "element" && event["element"] == "agent1_light") lamp.push_back(event);
        if (event["type"] == "sound_start") started.insert(event["sound"]);
        if (event["type"] == "sound_stop") stopped.insert(event["sound"]);
    }
    // Out from the first cycle, lit by the test, out again when it ends.
    ASSERT_EQ(lamp.size(), 3u) << nlohmann::json(lamp).dump();
    // Every logged lamp event is visible exactly when its picture is 0; at -1 it is not, though
    // nothing else hides it.
    for (const nlohmann::json& event : lamp) EXPECT_EQ(event["visible"], event["picture"] == 0.0) << event.dump();
    EXPECT_EQ(lamp[1]["picture"], 0.0);
    EXPECT_EQ(lamp[2]["picture"], -1.0);
    // Only the test sound is logged as starting.
    EXPECT_EQ(started, std::set<std::string>{"firetest"});
    // Only the test sound, which played, is logged as stopping; the bells unloaded when the gauge
    // is killed are not.
    EXPECT_EQ(stopped, std::set<std::string>{"firetest"}) << "the bells never rang";
}

// Ramps, windowed expectations, expectations on named variables and the shared word, the
// fuel counters the bench stands in for, a layout found beside the scenario, and a shared
// word that starts at 0 and is given back as the run found it.
TEST_F(ShortRun, RampsWindowsNamedAndSharedWords) {
    // The word is set to 7 before the run so that, afterwards, it can be checked that the run
    // gives it back unchanged.
    ASSERT_TRUE(observe::write_shared_word("LIMITSELMAP", 7));
    std::string report;
    ASSERT_EQ(run(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/richer.json", report), 0) << report;
    EXPECT_THAT(report, HasSubstr("6 passed, 0 failed"));
    // The run has given the shared word back as it found it, at 7.
    EXPECT_EQ(observe::read_shared_word("LIMITSELMAP"), 7);
    std::ifstream events(out / "events.jsonl");
    std::stringstream text;
    text << events.rdbuf();
    // A named variable is logged with its cycle, name and value.
    EXPECT_THAT(text.str(), HasSubstr(R"("cycle":2,"name":"ff1","type":"named","value":1.0)"));
    // Removes the shared memory so that later runs do not find it.
    observe::remove_shared_memory("LIMITSELMAP");
}

// Two bench processes borrow one word side by side: the first finds it absent (its gauge then
// makes it), the second finds it there; however they end, the word is left as the first found
// it, absent, and not made again by the second.
TEST(SharedWords, BorrowersSideBySideLeaveTheWordAsTheFirstFoundIt) {
    // A name unique to this process, so that no other process's word is touched.
    const std::string name = "borrow-test-" + std::to_string(getpid());
    // Runs once with each borrower giving back first, as both orders must leave the word absent.
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "the first ends first" : "the second ends first");
        // Makes sure the word is absent before the first borrower looks.
        observe::remove_shared_memory(name);
        bench::BorrowedSharedWords first, second;
        // The first borrows while the word is absent, so what it must leave behind is no word at
        // all.
        first.borrow(name);
        ASSERT_TRUE(observe::write_shared_word(name, 0));  // made by the first's gauge
        // The second writes while the word is there, so it finds it present.
        ASSERT_TRUE(second.write(name, 1));
        (first_ends_first ? first : second).give_back();
        (first_ends_first ? second : first).give_back();
        // In either order the word ends up removed, as the first found it.
        EXPECT_EQ(observe::read_shared_word(name), std::nullopt);
    }
    // A lone borrower that finds the word already holding 7.
    bench::BorrowedSharedWords alone;
    ASSERT_TRUE(observe::write_shared_word(name, 7));
    ASSERT_TRUE(alone.write(name, 1));
    alone.give_back();
    // Writing 1 and giving back restores the 7 that was there before.
    EXPECT_EQ(observe::read_shared_word(name), 7) << "a word that was there is written back";
    // Removes the word made for the lone-borrower check.
    observe::remove_shared_memory(name);
}

// Two attitude directors, each its own module: a click reaches only the captain's, and each
// is drawn in its own place.
TEST_F(ShortRun, TwoOfTheSameGaugeKeepTheirOwnState) {
    std::string report;
    // The three expectations of the two-ADI scenario must all pass.
    ASSERT_EQ(run(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/two-adi/two.json", report), 0) << report;
    EXPECT_THAT(report, HasSubstr("3 passed, 0 failed"));
    // The frame of cycle 8 is held as a raw surface and destroyed by hand after the comparison.
    cairo_surface_t* frame = cairo_image_surface_create_from_png((out / "frames/cycle-00008.png").c_str());
    ASSERT_EQ(cairo_surface_status(frame), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    int differing = 0;  // pixels of the two faces that differ: the captain's shows its self-test
    // Compares each pixel of a 302×302 square at x with the pixel 310 columns to its right, 4
    // bytes per pixel, which assumes the second face is placed 310 pixels to the right of the
    // first.
    for (int y = 0; y < 302; ++y)
        for (int x = 0; x < 302; ++x)
            differing += std::memcmp(data + y * stride + x * 4, data + y * stride + (x + 310) * 4, 4) != 0;
    cairo_surface_destroy(frame);
    // More than 1000 differing pixels shows the two faces are drawn from different states.
    EXPECT_GT(differing, 1000);
}

TEST_F(ShortRun, AWindowThatClosesReportsTheLastCycleSeen) {
    TempFiles files;
    // The panel is copied in as panel.json, and the scenario below names no layout, so the run
    // finds it beside the scenario.
    std::filesystem::copy_file(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/short-panel.json", files.dir / "panel.json");
    // The expectation starts at cycle 2 with a window of 3 cycles, so it closes at cycle 2 + 3 =
    // 5.
    const auto scenario = files.write("late.json", R"({"cycles": 9, "steps": [
        {"at": 2, "within": 3, "expect": {"element": "alertlamp.lamp_light", "value": 5}}]})");
    std::string report;
    // The value never becomes 5 within the window, so the run reports one failure.
    EXPECT_EQ(run(scenario, report), 1);
    // The failure is told at cycle 5, the last cycle the window covered, and the report notes the
    // window ended there.
    EXPECT_THAT(report, HasSubstr("late.json:2 (cycle 5): alertlamp.lamp_light expected value 5"));
    EXPECT_THAT(report, HasSubstr("(until cycle 5)"));
}

TEST_F(ShortRun, AClickOnAKilledGaugeSaysSo) {
    TempFiles files;
    std::filesystem::copy_file(std::filesystem::path(BENCH_TEST_DIR) / "scenarios/short-panel.json", files.dir / "panel.json");
    // The kill is on the scenario's second line and the click on the killed gauge is on its third.
    const auto scenario = files.write("killed.json", "{\"cycles\": 3, \"steps\": [\n{\"at\": 1, \"kill\": \"powerlevers\"},\n"
                                                     "{\"at\": 2, \"click\": {\"gauge\": \"powerlevers\", \"x\": 50, \"y\": 10}}]}");
    std::string report;
    try {
        run(scenario, report);
        ADD_FAILURE() << "the click was accepted";
    } catch (const bench::InputError& error) {
        // A click on a gauge killed earlier in the run is refused as input, naming the scenario
        // line of the click.
        EXPECT_THAT(error.what(), HasSubstr("killed.json:3: click: powerlevers is killed"));
    }
    // As with every refused input, no output folder is left.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
