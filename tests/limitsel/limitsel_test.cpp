// The thrust rating panel through the host, with its enable word written from another process
// by the panelshm command, as the panel's outside party does.
//
// The panel always uses the memory named LIMITSELMAP, so every test starts and ends with
// that name removed, and the tests of this binary hold one lock in CTest.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_mapping.h"
#include "test_support.h"

namespace {

using test_support::PanelWithGauge;

constexpr const char* mapping_name = "LIMITSELMAP";
// The object behind the name, in the test run's own namespace when it has one.
const std::string object_path = platform::shared_memory_object(mapping_name);
constexpr uint32_t lever = 0x80, gate = 0x7B, hold = 0x7C;
constexpr uint32_t event_takeoff_go_around = 0x10145, event_thrust_rating = 0x100A1;

// ---- The outside party ----

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs panelshm with the given arguments (already quoted for the shell), after the
// environment settings given ("NAME=VALUE ").
CommandResult panelshm(const std::string& arguments, const std::string& environment = "") {
    const std::string command =
        environment + "'" + (test_support::binary_dir() / "bin/panelshm").string() + "' " + arguments + " 2>/dev/null";
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.out += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void write_enable_word(int32_t value) {
    ASSERT_EQ(panelshm(std::string("set ") + mapping_name + " " + std::to_string(value)).status, 0);
}

// How many of this process's open files and mappings are the panel's memory.
int count_lines_naming(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
}
int mapped_views() { return count_lines_naming("/proc/self/maps", "/dev/shm" + object_path); }
int open_handles() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        count += !error && target.string().find("/dev/shm" + object_path) == 0;
    }
    return count;
}

// ---- The panel ----

struct Button {
    const char* lamp;  // its element
    int32_t x, y;      // a gauge point inside its area
    uint32_t event, value;
    bool gated;  // acts only when token 0x7B is a number other than 0
};

const Button takeoff{"takeoff_lamp", 26, 28, event_takeoff_go_around, 1, true};
const Button flex_takeoff{"flex_takeoff_lamp", 83, 28, event_thrust_rating, 12300, false};
const Button go_around{"go_around_lamp", 136, 28, event_takeoff_go_around, 1, true};
const Button max_continuous{"max_continuous_lamp", 26, 83, event_thrust_rating, 16400, false};
const Button climb{"climb_lamp", 83, 83, event_thrust_rating, 9840, false};
const Button cruise{"cruise_lamp", 136, 83, event_thrust_rating, 11152, false};
const Button all_buttons[] = {takeoff, flex_takeoff, go_around, max_continuous, climb, cruise};

std::vector<std::string> element_names() {
    std::ifstream in(test_support::module_file("limitsel").replace_extension(".elements"));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

class RatingPanel : public ::testing::Test {
protected:
    void SetUp() override { shm_unlink(object_path.c_str()); }
    void TearDown() override {
        rig.reset();
        shm_unlink(object_path.c_str());
    }

    // Loads and starts a fresh panel, its lever at 0 and its T.O./GA gate open.
    void start() {
        rig.reset();
        rig = std::make_unique<PanelWithGauge>("limitsel", false);
        rig->set(gate, 1.0);
        rig->gauge.start();
        rig->cycle();
    }

    size_t index_of(const std::string& name) {
        const auto names = element_names();
        const auto found = std::find(names.begin(), names.end(), name);
        EXPECT_NE(found, names.end()) << name;
        return size_t(found - names.begin());
    }
    double lamp_value(const std::string& lamp) { return rig->value(index_of(lamp)); }

    // The lamps showing their lit picture in the last update.
    std::vector<std::string> lit_lamps() {
        std::vector<std::string> lit;
        for (const Button& button : all_buttons)
            if (lamp_value(button.lamp) == 1.0) lit.push_back(button.lamp);
        return lit;
    }
    std::vector<std::string> lit_after_cycle() {
        rig->cycle();
        return lit_lamps();
    }

    bool press(const Button& button) { return rig->gauge.click(button.x, button.y); }
    const std::vector<host::KeyEvent>& events() { return rig->panel.key_events(); }

    std::unique_ptr<PanelWithGauge> rig;
};

// ---- The element tree ----

TEST_F(RatingPanel, SevenElementsChainedInTheOrderTheBenchNamesThem) {
    start();
    struct Expected {
        uint32_t kind, bitmap_id;
        int32_t x, y;
        uint32_t flags, source_token;
    };
    const std::vector<Expected> expected = {
        {kind_static, 0xFF, 0, 0, 0x1, 0},    {kind_icon, 0x6000, 58, 1, 0x7, 0},
        {kind_icon, 0x5000, 1, 56, 0x7, 0},   {kind_icon, 0x4000, 113, 56, 0x7, 0},
        {kind_icon, 0x3000, 59, 56, 0x7, 0},  {kind_icon, 0x2000, 111, 1, 0x7, 0},
        {kind_icon, 0x1000, 2, 1, 0x7, 1},
    };
    const auto& nodes = rig->gauge.elements();
    ASSERT_EQ(element_names().size(), expected.size());
    ASSERT_EQ(nodes.size(), expected.size());
    const FailureRecord* shared_failures = nodes[0]->element->failures;
    ASSERT_NE(shared_failures, nullptr);
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(element_names()[i]);
        const ElementHeader& element = *nodes[i]->element;
        EXPECT_EQ(element.kind, expected[i].kind);
        EXPECT_EQ(element.bitmap_id, expected[i].bitmap_id);
        EXPECT_EQ(element.position_x, expected[i].x);
        EXPECT_EQ(element.position_y, expected[i].y);
        EXPECT_EQ(element.image_flags, expected[i].flags);
        EXPECT_EQ(element.failures, shared_failures);
        EXPECT_EQ(nodes[i]->children.size(), i + 1 < nodes.size() ? 1u : 0u);
        if (element.kind == kind_icon) {
            const auto& icon = reinterpret_cast<const ElementIcon&>(element);
            EXPECT_EQ(icon.state_count, 2u);
            const double state_factor = icon.state_factor;  // packed on 4 bytes: read by copy
            EXPECT_EQ(state_factor, 1.0);
            EXPECT_EQ(icon.source.token, expected[i].source_token);
            EXPECT_TRUE(icon.callback != nullptr);
        }
    }
    std::vector<std::array<uint32_t, 3>> failures;
    for (const FailureRecord* record = shared_failures; failures.size() < 3; ++record)
        failures.push_back({record->key, record->action, record->reserved});
    EXPECT_EQ(failures, (std::vector<std::array<uint32_t, 3>>{{1, 2, 0}, {1, 2, 0}, {0, 0, 0}}));
}

// The gauge binds its three variables at initialize and refreshes each only where it is read:
// the lever and the hold in the T.O. lamp's callback, the gate at a T.O. or GA press.
TEST_F(RatingPanel, VariablesAreBoundAtInitializeAndRefreshedWhereRead) {
    write_enable_word(1);
    rig = std::make_unique<PanelWithGauge>("limitsel", false);
    std::vector<host::ServiceCall> trace;
    rig->panel.set_trace(&trace);
    const auto tokens_of = [&](const std::string& service) {
        std::vector<uint32_t> tokens;
        for (const auto& call : trace)
            if (call.service == service) tokens.push_back(uint32_t(call.b));
        return tokens;
    };

    rig->gauge.start();
    EXPECT_EQ(tokens_of("init_host_var"), (std::vector<uint32_t>{lever, gate, hold}));
    EXPECT_TRUE(tokens_of("refresh_host_var").empty());

    trace.clear();
    rig->cycle();
    EXPECT_EQ(tokens_of("refresh_host_var"), (std::vector<uint32_t>{lever, hold}));

    for (const Button& button : {climb, takeoff}) {
        SCOPED_TRACE(button.lamp);
        trace.clear();
        press(button);
        EXPECT_EQ(tokens_of("refresh_host_var"), button.gated ? std::vector<uint32_t>{gate} : std::vector<uint32_t>{});
    }
    rig->panel.set_trace(nullptr);
}

// ---- The enable word ----

TEST_F(RatingPanel, CreatesTheEnableWordAsFourZeroBytesOnlyItsOwnerMayUse) {
    start();
    const int fd = shm_open(object_path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    close(fd);
    EXPECT_EQ(status.st_size, 4);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(panelshm(std::string("get ") + mapping_name).out, "0\n");
}

// Only exactly 1 enables the buttons; a panel that created the memory itself finds 0.
TEST_F(RatingPanel, EveryEnableValueButOneKeepsAllButtonsInert) {
    const std::optional<int32_t> as_created;
    for (const std::optional<int32_t> enable : {as_created, {0}, {2}, {-1}, {std::numeric_limits<int32_t>::min()}}) {
        SCOPED_TRACE(enable ? "enable " + std::to_string(*enable) : "enable as created");
        rig.reset();
        shm_unlink(object_path.c_str());
        start();
        if (enable) write_enable_word(*enable);
        for (const Button& button : all_buttons) EXPECT_TRUE(press(button)) << button.lamp;
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(lit_after_cycle().empty());
    }
}

// With the panel enabled each press lights exactly its own lamp and sends its event; T.O. and
// GA need the gate variable to be a number other than 0, the other four do not.
TEST_F(RatingPanel, EnabledPressesLightTheirLampAndSendTheirEvent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double gate_value : {1.0, -3.5, 0.0, -0.0, nan}) {
        SCOPED_TRACE("gate " + std::to_string(gate_value));
        rig.reset();
        shm_unlink(object_path.c_str());
        start();
        write_enable_word(1);
        rig->set(gate, gate_value);
        const bool gate_open = gate_value != 0.0 && !std::isnan(gate_value);
        std::vector<std::string> lit;
        for (const Button& button : all_buttons) {
            SCOPED_TRACE(button.lamp);
            rig->panel.clear_key_events();
            press(button);
            if (!button.gated || gate_open) {
                ASSERT_EQ(events().size(), 1u);
                EXPECT_EQ(events()[0].id, button.event);
                EXPECT_EQ(events()[0].value, button.value);
                lit = {button.lamp};
            } else {
                EXPECT_TRUE(events().empty());
            }
            EXPECT_EQ(lit_after_cycle(), lit);
        }
    }
}

TEST_F(RatingPanel, AnotherPressMovesTheLight) {
    start();
    write_enable_word(1);
    press(flex_takeoff);
    EXPECT_EQ(lit_after_cycle(), std::vector<std::string>{flex_takeoff.lamp});
    press(climb);
    EXPECT_EQ(lit_after_cycle(), std::vector<std::string>{climb.lamp});
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].id, event_thrust_rating);
    EXPECT_EQ(events()[0].value, 12300u);
    EXPECT_EQ(events()[1].id, event_thrust_rating);
    EXPECT_EQ(events()[1].value, 9840u);
}

TEST_F(RatingPanel, EnableWordDroppedWhileLitBlocksPressesButKeepsTheLamp) {
    start();
    write_enable_word(1);
    press(climb);
    write_enable_word(0);
    for (const Button& button : {max_continuous, takeoff, climb}) press(button);
    rig->cycle(20);
    EXPECT_EQ(lit_lamps(), std::vector<std::string>{climb.lamp});
    EXPECT_EQ(events().size(), 1u);
}

// The outside party keeps the word at 1 across kill and initialize: the buttons work at once,
// the lamp states survive, and the panel holds one handle and at most one view throughout.
TEST_F(RatingPanel, KillAndInitializeKeepTheWordAndLeakNothing) {
    const int handles_before = open_handles();
    start();
    write_enable_word(1);
    press(flex_takeoff);
    EXPECT_EQ(mapped_views(), 1);
    for (int round = 0; round < 20; ++round) {
        rig->gauge.kill();
        ASSERT_EQ(mapped_views(), 0);
        rig->gauge.install();
        rig->gauge.initialize();
        ASSERT_EQ(mapped_views(), 1);
        ASSERT_EQ(open_handles(), handles_before + 1);
    }
    EXPECT_EQ(lit_after_cycle(), std::vector<std::string>{flex_takeoff.lamp});
    press(cruise);
    EXPECT_EQ(lit_after_cycle(), std::vector<std::string>{cruise.lamp});
    EXPECT_EQ(events().size(), 2u);

    rig.reset();  // unloading the module closes its handle
    EXPECT_EQ(mapped_views(), 0);
    EXPECT_EQ(open_handles(), handles_before);
}

// Memory of that name made by someone else too small for the word is never mapped: the
// panel stays inert and reading never faults.
TEST_F(RatingPanel, MemoryTooSmallForTheWordLeavesThePanelInert) {
    for (const off_t size : {0, 1, 3}) {
        SCOPED_TRACE("size " + std::to_string(size));
        rig.reset();
        shm_unlink(object_path.c_str());
        const int fd = shm_open(object_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        if (size > 0) {
            ASSERT_EQ(pwrite(fd, "\1\0\0", size_t(size), 0), ssize_t(size));
        }
        close(fd);
        start();
        EXPECT_EQ(mapped_views(), 0);
        for (const Button& button : all_buttons) press(button);
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(lit_after_cycle().empty());
        EXPECT_NE(panelshm(std::string("set ") + mapping_name + " 1").status, 0);
    }
}

// ---- Putting the lamps out ----

// The lever (0x80) moving puts every lamp out only more than 100 cycles after the last press,
// and never while the hold (0x7C) is exactly 1.0.
TEST_F(RatingPanel, LeverMovePutsLampsOutOnlyAfterHundredCyclesUnlessHeld) {
    struct Case {
        int move_cycle;
        double hold_value;
        bool dark;
    };
    const Case cases[] = {
        {50, 0.0, false},        {100, 0.0, false},      {101, 0.0, true},  {600, 0.0, true},
        {101, 1.0, false},       {600, 1.0, false},      {101, 0.9999999, true},
        {101, 1.0000001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("move in cycle " + std::to_string(c.move_cycle) + ", hold " + std::to_string(c.hold_value));
        rig.reset();
        shm_unlink(object_path.c_str());
        start();
        write_enable_word(1);
        rig->set(hold, c.hold_value);
        press(climb);
        rig->cycle(c.move_cycle - 1);
        EXPECT_EQ(lit_lamps(), std::vector<std::string>{climb.lamp});
        rig->set(lever, 7.0);
        rig->cycle(40);
        EXPECT_EQ(lit_lamps(), c.dark ? std::vector<std::string>{} : std::vector<std::string>{climb.lamp});
        EXPECT_EQ(events().size(), 1u);
    }
}

TEST_F(RatingPanel, PressingTheLitButtonAgainResendsAndRestartsTheCount) {
    start();
    write_enable_word(1);
    press(climb);
    rig->cycle(90);
    press(climb);
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1].value, 9840u);
    rig->cycle(60);  // 150 cycles after the first press, 60 after the second
    rig->set(lever, 3.0);
    EXPECT_EQ(lit_after_cycle(), std::vector<std::string>{climb.lamp});
    rig->cycle(39);  // 100 after the second press
    rig->set(lever, 4.0);  // moves in the 101st
    rig->cycle(2);
    EXPECT_TRUE(lit_lamps().empty());
}

// A lever value that is not a whole 32-bit number never equals its own truncation, so it
// counts as moving in every cycle: the T.O. lamp goes out in exactly the 101st cycle.
// Whole values held still keep it lit.
TEST_F(RatingPanel, LeverHeldAtAValueWithoutA32BitTruncationPutsTheLampOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const double value : {1234.5, -0.25, nan, 1e300, -3e9, infinity, 1234.0, -7.0}) {
        SCOPED_TRACE("lever " + std::to_string(value));
        rig.reset();
        shm_unlink(object_path.c_str());
        start();
        write_enable_word(1);
        rig->set(lever, value);
        rig->cycle(3);
        press(takeoff);
        rig->cycle(100);
        EXPECT_EQ(lamp_value(takeoff.lamp), 1.0);
        rig->cycle();
        const bool whole = std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 2e9;
        EXPECT_EQ(lamp_value(takeoff.lamp), whole ? 1.0 : 0.0);
    }
}

// ---- Mouse areas ----

// Each button's press area sits at (0, 0) inside its own parent area, so gauge point (60, 5)
// is 2 pixels into TO FLX, and (0, 0) or the gap between two buttons reach nothing.
TEST_F(RatingPanel, PressAreasArePlacedWithinTheirButtonsArea) {
    struct Case {
        int32_t x, y;
        const char* lamp;  // null: no area
        int32_t relative_x, relative_y;
    };
    const Case cases[] = {
        {60, 5, flex_takeoff.lamp, 2, 2}, {1, 3, takeoff.lamp, 0, 0},  {50, 52, takeoff.lamp, 49, 49},
        {160, 107, cruise.lamp, 49, 49},  {58, 58, climb.lamp, 0, 0},  {0, 0, nullptr, 0, 0},
        {57, 5, nullptr, 0, 0},           {51, 53, nullptr, 0, 0},     {5, 1, nullptr, 0, 0},
    };
    start();
    write_enable_word(1);
    for (const Case& c : cases) {
        SCOPED_TRACE("point (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        const auto hit = rig->gauge.hit(c.x, c.y);
        ASSERT_EQ(hit.has_value(), c.lamp != nullptr);
        if (!c.lamp) continue;
        EXPECT_EQ(hit->relative_x, c.relative_x);
        EXPECT_EQ(hit->relative_y, c.relative_y);
        EXPECT_TRUE(rig->gauge.click(c.x, c.y));
        EXPECT_EQ(lit_after_cycle(), std::vector<std::string>{c.lamp});
    }
}

// ---- The panelshm command ----

TEST_F(RatingPanel, PanelshmWritesAndReadsTheWord) {
    EXPECT_EQ(panelshm(std::string("get ") + mapping_name).status, 1);
    for (const int32_t value : {1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(value);
        write_enable_word(value);
        const CommandResult read = panelshm(std::string("get ") + mapping_name);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.out, std::to_string(value) + "\n");
    }
    EXPECT_EQ(panelshm(std::string("remove ") + mapping_name).status, 0);
    EXPECT_EQ(panelshm(std::string("remove ") + mapping_name).status, 1);
}

// Runs side by side on one machine keep their words apart when each has a namespace.
TEST_F(RatingPanel, PanelshmKeepsNamespacesApart) {
    const std::string name = "namespace-test-" + std::to_string(getpid());
    const std::string in_a = "PANEL_SHM_NAMESPACE=a ", in_b = "PANEL_SHM_NAMESPACE=b ";
    ASSERT_EQ(panelshm("set " + name + " 5", in_a).status, 0);
    EXPECT_EQ(panelshm("get " + name, in_b).status, 1);
    EXPECT_EQ(panelshm("get " + name, "PANEL_SHM_NAMESPACE= ").status, 1) << "no namespace is the machine-wide one";
    EXPECT_EQ(panelshm("get " + name, in_a).out, "5\n");
    EXPECT_EQ(panelshm("remove " + name, in_a).status, 0);
}

TEST_F(RatingPanel, PanelshmRefusesBadInputWithExitCodeTwo) {
    for (const char* arguments : {"", "get", "set LIMITSELMAP", "set LIMITSELMAP abc", "set LIMITSELMAP 1.5", "set LIMITSELMAP ''", "set LIMITSELMAP ' 1'",
                                  "set LIMITSELMAP 2147483648", "set LIMITSELMAP 1 2", "set a/b 1", "set '' 1",
                                  "toggle LIMITSELMAP"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(panelshm(arguments).status, 2);
    }
    EXPECT_EQ(shm_unlink(object_path.c_str()), -1) << "bad input must not create the memory";
}

}  // namespace
