// The engine fire panel through the host: fires from the simulator's values, bells, handles
// and bottles, AGENT LOW lights, loop tests, key events and the sounds it loads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound_files.h"
#include "test_support.h"

using namespace sound_files;
using observe::SoundActivity;

namespace {

// Elements in tree order.
enum Element : size_t { background, agent2_light, agent1_light, right_rest, right_handle, left_rest, left_handle };

// Expected element values: none (-1.0) where an element is not shown, the two turned positions of
// a handle, and lit for a burning handle; the checks below expect a rest at 1.0 and an AGENT LOW
// light at 0.0 when they are shown.
constexpr double none = -1.0, turned_1 = 1.0, turned_2 = 2.0, lit = 3.0;

// Gauge points inside each mouse area.
struct Point {
    int x, y;
};
// Each point lies inside its button's mouse area; click() asserts that the gauge took the click.
constexpr Point loop_test_a{90, 120}, loop_test_b{220, 115}, bell_off{160, 120};
// Per side, reset brings the handle upright, turn_1 and turn_2 turn it toward bottle 1 or 2, and
// pull sends the fire key event.
constexpr Point left_reset{40, 10}, left_turn_1{10, 10}, left_turn_2{75, 10}, left_pull{40, 170};
constexpr Point right_reset{280, 10}, right_turn_1{255, 10}, right_turn_2{320, 10}, right_pull{280, 170};

// A freshly loaded fire panel, run in a scratch folder that holds the Sound folder (or not).
struct FirePanel {
    // Members are built before this body runs, but the gauge loads nothing until start(), so the
    // Sound folder is linked in time; with_sounds false leaves the scratch folder without it.
    explicit FirePanel(bool with_sounds = true) {
        use_wave_backend();
        if (with_sounds) dir.link_sounds();
    }
    // Declared before bench, so the scratch folder and the log exist while the panel is built and
    // are destroyed only after it.
    ScratchDir dir;
    PlatformLog log;
    test_support::PanelWithGauge bench{"extinguisher", false};
    // Buffer ids filled in by start(); they stay 0 until exactly three made events are in the log.
    uint32_t left_bell = 0, right_bell = 0, test_tone = 0;

    // Starts the gauge; the sounds' buffers are made in the order left, right, test.
    void start() {
        bench.gauge.start();
        // The whole log is scanned, not just this start: after a kill and a second start it holds
        // six made events.
        std::vector<uint32_t> made;
        for (const auto& event : log.sounds)
            if (event.activity == SoundActivity::made) made.push_back(event.buffer);
        // Only exactly three made events update the ids; with none (no Sound folder) or six
        // (second start) the earlier values are kept.
        if (made.size() == 3) {
            left_bell = made[0];
            right_bell = made[1];
            test_tone = made[2];
        }
    }
    // Inside fire window 1 with both engines running; the selector picks the side.
    void fire_conditions(double selector) {
        set(0x4A, 28600);
        set(0x51, 262);
        set(0x05, selector);
        set(0x88, 300);
        set(0xAB, 300);
    }
    void set(uint32_t token, double value) { bench.set(token, value); }
    void cycle(int count = 1) { bench.cycle(count); }
    // ASSERT inside a void helper only returns from the helper; the failure is still recorded, and
    // the calling test goes on.
    void click(Point point) { ASSERT_TRUE(bench.gauge.click(point.x, point.y)); }
    // The index is the element's place in tree order, as listed in Element.
    double value(Element element) { return bench.value(element); }
    // Starts and restarts of a sound.
    int rings(uint32_t buffer) const {
        // A rewind of a playing sound counts as a ring, just like a fresh start.
        return log.count(SoundActivity::start, buffer) + log.count(SoundActivity::rewind, buffer);
    }
};

TEST(ExtinguisherLoad, StartsIdleWithItsThreeSounds) {
    FirePanel panel;
    panel.start();
    // None of the fire values are set, so no side may burn and no bell may start.
    panel.cycle(3);
    EXPECT_EQ(panel.value(left_handle), none);
    EXPECT_EQ(panel.value(right_handle), none);
    EXPECT_EQ(panel.value(left_rest), 1.0);
    EXPECT_EQ(panel.value(right_rest), 1.0);
    EXPECT_EQ(panel.value(agent1_light), none);
    EXPECT_EQ(panel.value(agent2_light), none);
    // start() fills all three ids together, so a nonzero test tone means all three sounds were
    // made.
    EXPECT_NE(panel.test_tone, 0u);
    EXPECT_EQ(panel.log.count(SoundActivity::start), 0);
    EXPECT_TRUE(panel.log.messages.empty());
}

// Which engine burns after two cycles with the given values (the callbacks see the values
// refreshed at the end of the cycle before).
struct FireCase {
    // The values set on tokens 0x4A, 0x51, 0x05, 0x88 and 0xAB, in that order.
    double x, y, selector, left_engine, right_engine;
    bool left_burns, right_burns;
};

TEST(ExtinguisherFires, BreakOutOnlyInsideAWindowOnTheSelectedSide) {
    // The bounds are exclusive: 28500 and 28700 around 28600 fail, as do 260 and 265 around 262.
    // The selector gives left for 0 to 30 and right for 31 to 59, while 30.5, 60 and negatives
    // pick neither. An engine value must be strictly above 200, and NaN fails.
    const FireCase cases[] = {
        // Inside each window.
        {28600, 262, 10, 300, 300, true, false},
        {5300, 12, 10, 300, 300, true, false},
        {8500, 197, 10, 300, 300, true, false},
        {19400, 80, 10, 300, 300, true, false},
        {36800, 328, 10, 300, 300, true, false},
        // On a bound of a window: no fire.
        {28500, 262, 10, 300, 300, false, false},
        {28700, 262, 10, 300, 300, false, false},
        {28600, 260, 10, 300, 300, false, false},
        {28600, 265, 10, 300, 300, false, false},
        {5200, 12, 10, 300, 300, false, false},
        {36800, 330, 10, 300, 300, false, false},
        // Between windows.
        {28600, 12, 10, 300, 300, false, false},
        // Engine variable exactly 200, or not a number: no fire on that side.
        {28600, 262, 10, 200, 300, false, false},
        {28600, 262, 45, 300, 200, false, false},
        {28600, 262, 10, 200.001, 300, true, false},
        {28600, 262, 10, std::nan(""), 300, false, false},
        // The side selector.
        {28600, 262, 0, 300, 300, true, false},
        {28600, 262, 30, 300, 300, true, false},
        {28600, 262, 30.5, 300, 300, false, false},
        {28600, 262, 31, 300, 300, false, true},
        {28600, 262, 59, 300, 300, false, true},
        {28600, 262, 60, 300, 300, false, false},
        {28600, 262, -1, 300, 300, false, false},
        {28600, 262, -0.5, 300, 300, false, false},
    };
    for (const FireCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x4A " << c.x << ", 0x51 " << c.y << ", 0x05 " << c.selector
                                        << ", engines " << c.left_engine << " / " << c.right_engine);
        FirePanel panel;
        panel.set(0x4A, c.x);
        panel.set(0x51, c.y);
        panel.set(0x05, c.selector);
        panel.set(0x88, c.left_engine);
        panel.set(0xAB, c.right_engine);
        panel.start();
        panel.cycle(2);
        // A burning side shows lit on its handle and hides its rest; a side that does not burn
        // keeps its handle hidden and its rest at 1.0.
        EXPECT_EQ(panel.value(left_handle), c.left_burns ? lit : none);
        EXPECT_EQ(panel.value(right_handle), c.right_burns ? lit : none);
        EXPECT_EQ(panel.value(left_rest), c.left_burns ? none : 1.0);
        EXPECT_EQ(panel.value(right_rest), c.right_burns ? none : 1.0);
    }
}

// The cycles, from 1, in which the sound rang.
std::vector<int> ring_cycles(FirePanel& panel, uint32_t buffer, int cycles) {
    std::vector<int> found;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // Comparing counts before and after each single cycle records the cycle, counted from 1
        // after the call, in which a ring happened.
        const int before = panel.rings(buffer);
        panel.cycle();
        if (panel.rings(buffer) > before) found.push_back(cycle);
    }
    return found;
}

TEST(ExtinguisherBell, RingsInTheFirstCycleOfAFireAndThenEvery41Cycles) {
    for (const double selector : {10.0, 45.0}) {
        SCOPED_TRACE(selector);
        FirePanel panel;
        panel.fire_conditions(selector);
        panel.start();
        const bool left = selector < 30;
        // Rings come 41 cycles apart: 1, 1+41=42, 42+41=83, 83+41=124. The next would be 165, past
        // the 125 cycles checked.
        EXPECT_EQ(ring_cycles(panel, left ? panel.left_bell : panel.right_bell, 125), (std::vector<int>{1, 42, 83, 124}));
        // Only the selected side's bell rings.
        EXPECT_EQ(panel.rings(left ? panel.right_bell : panel.left_bell), 0);
        EXPECT_EQ(panel.value(left ? left_handle : right_handle), lit);
    }
}

TEST(ExtinguisherBell, CutOutStopsBothBellsAndASecondPressLetsItRingAgain) {
    FirePanel panel;
    panel.fire_conditions(10);
    panel.start();
    panel.cycle(5);
    panel.click(bell_off);
    // The cut-out stops the ringing bell at once, exactly once.
    EXPECT_EQ(panel.log.count(SoundActivity::stop, panel.left_bell), 1);
    EXPECT_EQ(ring_cycles(panel, panel.left_bell, 100), std::vector<int>{});
    EXPECT_EQ(panel.value(left_handle), lit);
    panel.click(bell_off);
    // The second press re-arms the bell: it rings in the next cycle and again 41 cycles later.
    EXPECT_EQ(ring_cycles(panel, panel.left_bell, 42), (std::vector<int>{1, 42}));
    // The test tone is not stopped by the cut-out.
    panel.click(loop_test_a);
    panel.click(bell_off);
    EXPECT_EQ(panel.log.count(SoundActivity::stop, panel.test_tone), 0);
}

TEST(ExtinguisherHandles, TurningToAFullBottlePutsTheFireOutAndLightsAgentLow) {
    struct TurnCase {
        double selector;
        Point turn;
        Element handle, rest, light, other_light;
        double shown;
    };
    // The turn position picks the bottle and its light on either side: turn_1 lights agent1,
    // turn_2 lights agent2.
    const TurnCase cases[] = {
        {10, left_turn_1, left_handle, left_rest, agent1_light, agent2_light, turned_1},
        {10, left_turn_2, left_handle, left_rest, agent2_light, agent1_light, turned_2},
        {45, right_turn_1, right_handle, right_rest, agent1_light, agent2_light, turned_1},
        {45, right_turn_2, right_handle, right_rest, agent2_light, agent1_light, turned_2},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.selector < 30 ? "left" : "right");
        FirePanel panel;
        panel.fire_conditions(c.selector);
        panel.start();
        panel.cycle(3);
        // Rings are summed over every buffer, so any bell or tone starting after the turn fails
        // the check below.
        const int rings = panel.log.count(SoundActivity::start) + panel.log.count(SoundActivity::rewind);
        panel.click(c.turn);
        panel.set(0x4A, 0);  // out of the window, so the fire cannot break out again
        // 90 cycles after the turn the light is still off; it comes on in the 91st.
        panel.cycle(90);
        EXPECT_EQ(panel.value(c.handle), c.shown);
        EXPECT_EQ(panel.value(c.rest), none);
        EXPECT_EQ(panel.value(c.light), none) << "lit before its 91st cycle";
        panel.cycle();
        EXPECT_EQ(panel.value(c.light), 0.0);
        EXPECT_EQ(panel.value(c.other_light), none);
        EXPECT_EQ(panel.log.count(SoundActivity::start) + panel.log.count(SoundActivity::rewind), rings)
            << "the bell rang after the fire was out";

        // Back upright the fire stays out, and the light stays on for good.
        panel.click(c.selector < 30 ? left_reset : right_reset);
        // After 200 cycles upright, with 0x4A still at 0, the handle stays hidden and the light
        // stays at 0.0.
        panel.cycle(200);
        EXPECT_EQ(panel.value(c.handle), none);
        EXPECT_EQ(panel.value(c.rest), 1.0);
        EXPECT_EQ(panel.value(c.light), 0.0);
    }
}

TEST(ExtinguisherHandles, ATurnWithoutFireDischargesTheBottleButDoesNotTurn) {
    FirePanel panel;
    panel.start();
    // The panel was just started and no fire values are set, so the turn happens without fire.
    panel.click(left_turn_1);  // bottle 1 is used up without a fire
    panel.cycle();
    EXPECT_EQ(panel.value(left_handle), none);
    EXPECT_EQ(panel.value(left_rest), 1.0);

    panel.fire_conditions(10);
    panel.cycle(2);
    // ASSERT, because the rest of the test needs the left engine burning.
    ASSERT_EQ(panel.value(left_handle), lit);
    // Bottle 1 is empty: the handle turns but the fire burns on, and the bell waits.
    panel.click(left_turn_1);
    const int rings = panel.rings(panel.left_bell);
    // 60 cycles is more than the 41-cycle interval, yet the bell stays silent while the handle is
    // turned.
    panel.cycle(60);
    EXPECT_EQ(panel.value(left_handle), turned_1);
    EXPECT_EQ(panel.rings(panel.left_bell), rings);
    // Upright again it lights and the bell resumes; bottle 2 then puts the fire out.
    panel.click(left_reset);
    panel.cycle();
    EXPECT_EQ(panel.value(left_handle), lit);
    // 41 cycles upright leave room for at least one ring of the resumed bell.
    panel.cycle(41);
    EXPECT_GT(panel.rings(panel.left_bell), rings);
    panel.click(left_turn_2);
    panel.set(0x4A, 0);
    panel.cycle();
    EXPECT_EQ(panel.value(left_handle), turned_2);
    // A turn without fire brings a handle standing at the other position back upright.
    panel.click(left_turn_1);
    panel.cycle();
    EXPECT_EQ(panel.value(left_handle), none);
    EXPECT_EQ(panel.value(left_rest), 1.0);
}

TEST(ExtinguisherHandles, APullSendsTheFireEventOnlyWhileTheEngineBurns) {
    for (const double selector : {10.0, 45.0}) {
        SCOPED_TRACE(selector);
        const bool left = selector < 30;
        FirePanel panel;
        panel.start();
        // Without a fire, pulling either handle sends no key event.
        panel.click(left_pull);
        panel.click(right_pull);
        EXPECT_TRUE(panel.bench.panel.key_events().empty());

        panel.fire_conditions(selector);
        panel.cycle(2);
        // Both handles are pulled, but only the burning side's pull sends an event.
        panel.click(left_pull);
        panel.click(right_pull);
        ASSERT_EQ(panel.bench.panel.key_events().size(), 1u);
        EXPECT_EQ(panel.bench.panel.key_events()[0].id, left ? 0x101C3u : 0x101C8u);
        EXPECT_EQ(panel.bench.panel.key_events()[0].value, 1u);
    }
}

TEST(ExtinguisherFires, TheOtherEngineCannotBurnAfterAFire) {
    FirePanel panel;
    panel.fire_conditions(10);
    panel.start();
    panel.cycle(2);
    // Bottle 1 puts the left fire out before the selector moves to the right.
    panel.click(left_turn_1);
    panel.set(0x05, 45);  // the window still holds, now on the right engine's side
    panel.cycle();
    panel.click(left_reset);
    // 100 cycles cover more than two bell intervals; the right engine never catches fire in them.
    panel.cycle(100);
    EXPECT_EQ(panel.value(right_handle), none);
    EXPECT_EQ(panel.value(left_handle), none);
    // The left engine may burn again.
    panel.set(0x05, 10);
    panel.cycle(2);
    EXPECT_EQ(panel.value(left_handle), lit);
}

TEST(ExtinguisherLoopTests, LightTheHandleThrough104CyclesAndAgentLowThrough105) {
    struct LoopCase {
        Point button;
        Element handle, light;
    };
    // Loop A drives the left handle and agent1, loop B the right handle and agent2.
    for (const LoopCase& c : {LoopCase{loop_test_a, left_handle, agent1_light}, LoopCase{loop_test_b, right_handle, agent2_light}}) {
        SCOPED_TRACE(c.handle == left_handle ? "loop A" : "loop B");
        FirePanel panel;
        panel.start();
        panel.click(c.button);
        EXPECT_EQ(panel.rings(panel.test_tone), 1);
        for (int cycle = 1; cycle <= 130; ++cycle) {
            panel.cycle();
            // The handle is lit for cycles 1 to 104 and the light one cycle longer, to 105. ASSERT
            // stops at the first wrong cycle rather than reporting every later one.
            ASSERT_EQ(panel.value(c.handle), cycle <= 104 ? lit : none) << "cycle " << cycle;
            ASSERT_EQ(panel.value(c.light), cycle <= 105 ? 0.0 : none) << "cycle " << cycle;
        }
        EXPECT_EQ(panel.value(c.handle == left_handle ? left_rest : right_rest), 1.0);
        // Pressed again, the test and its tone start over.
        panel.click(c.button);
        panel.cycle(104);
        EXPECT_EQ(panel.value(c.handle), lit);
        panel.cycle();
        EXPECT_EQ(panel.value(c.handle), none);
        EXPECT_EQ(panel.rings(panel.test_tone), 2);
    }
}

TEST(ExtinguisherLoopTests, DoNotAdvanceWhileTheHandleIsTurned) {
    FirePanel panel;
    panel.fire_conditions(10);
    panel.start();
    panel.cycle(2);
    panel.click(left_turn_1);
    panel.set(0x4A, 0);
    // The loop test is pressed while the left handle stands turned, so its counting waits.
    panel.click(loop_test_a);
    panel.cycle(80);
    EXPECT_EQ(panel.value(agent1_light), 0.0);
    panel.click(left_reset);
    // Counting starts only after the reset, so the 80 earlier cycles do not count: lit after 104,
    // both hidden after 106.
    panel.cycle(104);
    EXPECT_EQ(panel.value(left_handle), lit);
    EXPECT_EQ(panel.value(agent1_light), 0.0);
    panel.cycle(2);
    EXPECT_EQ(panel.value(left_handle), none);
    EXPECT_EQ(panel.value(agent1_light), none);
}

TEST(ExtinguisherSounds, MissingSoundFolderGivesThreeMessagesAndASilentWorkingPanel) {
    FirePanel panel(false);
    panel.fire_conditions(10);
    panel.start();
    // One message per sound, all given during start().
    ASSERT_EQ(panel.log.messages.size(), 3u);
    for (const auto& message : panel.log.messages) {
        EXPECT_EQ(message.caption, "Soundlib-Fehler");
        EXPECT_EQ(message.text, "Sound-File ungueltig\n");
    }
    panel.cycle(50);
    EXPECT_EQ(panel.value(left_handle), lit);
    panel.click(bell_off);
    panel.click(loop_test_a);
    panel.click(left_pull);
    // Only the pull sends anything; without sounds, the bell, the cut-out and the loop test still
    // give no sound events.
    EXPECT_EQ(panel.bench.panel.key_events().size(), 1u);
    panel.bench.gauge.kill();
    EXPECT_TRUE(panel.log.sounds.empty());
    EXPECT_EQ(panel.log.messages.size(), 3u);
}

TEST(ExtinguisherSounds, KillReleasesTheSoundsAndKeepsThePanelState) {
    FirePanel panel;
    panel.fire_conditions(10);
    panel.start();
    panel.cycle(2);
    panel.bench.gauge.kill();
    // All three sounds are released by the kill.
    EXPECT_EQ(panel.log.count(SoundActivity::released), 3);
    EXPECT_TRUE(capture_complete()) << "the sound device stayed open";

    panel.start();
    panel.cycle();
    EXPECT_EQ(panel.value(left_handle), lit);
    // Three more made events bring the log to six, so start() keeps the first ids; the panel keeps
    // its fire across the restart.
    EXPECT_EQ(panel.log.count(SoundActivity::made), 6);
    EXPECT_TRUE(panel.log.messages.empty());
}

}  // namespace
