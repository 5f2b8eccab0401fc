// The 64-bit layout of the records: the simulator's order and 4-byte packing, with exactly
// the address fields widened to 8 bytes. (The 32-bit layout is asserted where the records
// are declared and checked by the Windows build.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "gauge.h"

namespace {

#if !GAUGE_LAYOUT_32
TEST(Records64, VariablesAndMouseRectangles) {
    EXPECT_EQ(offsetof(ModuleVar, token), 0u);
    EXPECT_EQ(offsetof(ModuleVar, pointer), 4u);
    EXPECT_EQ(offsetof(ModuleVar, var_type), 12u);
    EXPECT_EQ(offsetof(ModuleVar, value), 16u);
    EXPECT_EQ(sizeof(ModuleVar), 32u);

    EXPECT_EQ(offsetof(MouseRect, mouse_callback), 36u);
    EXPECT_EQ(sizeof(MouseRect), 48u);
    EXPECT_EQ(sizeof(ImportTableEntry), 12u);
    EXPECT_EQ(sizeof(FailureRecord), 12u);
    EXPECT_EQ(sizeof(NonlinearityPoint), 24u);
}

TEST(Records64, HeaderAndLinkage) {
    EXPECT_EQ(offsetof(GaugeHeader, name), 4u);
    EXPECT_EQ(offsetof(GaugeHeader, elements), 12u);
    EXPECT_EQ(offsetof(GaugeHeader, query_routine), 20u);
    EXPECT_EQ(offsetof(GaugeHeader, kill_routine), 68u);
    EXPECT_EQ(offsetof(GaugeHeader, nominal_width), 80u);
    EXPECT_EQ(offsetof(GaugeHeader, mouse_rects), 116u);
    EXPECT_EQ(offsetof(GaugeHeader, gauge_callback), 124u);
    EXPECT_EQ(sizeof(GaugeHeader), 132u);
    EXPECT_EQ(sizeof(GaugeHeader800), 132u + 27 * 4);
    EXPECT_EQ(offsetof(ModuleLinkage, linkage_version), 28u);
    EXPECT_EQ(offsetof(ModuleLinkage, gauges), 32u);
}

TEST(Records64, Elements) {
    // Common header: gauge, link, children and failures grow.
    EXPECT_EQ(offsetof(ElementHeader, gauge), 32u);
    EXPECT_EQ(offsetof(ElementHeader, children), 48u);
    EXPECT_EQ(offsetof(ElementHeader, image_flags), 64u);
    EXPECT_EQ(sizeof(ElementHeader), 76u);

    EXPECT_EQ(sizeof(ElementStatic), 76u + 8 + 16);
    EXPECT_EQ(offsetof(ElementNeedle, callback), 76u + 32);
    EXPECT_EQ(offsetof(ElementNeedle, points), 76u + 32 + 8 + 12 + 8);
    EXPECT_EQ(sizeof(ElementNeedle), 76u + 32 + 8 + 12 + 8 + 8 + 4 + 4 + 100);
    EXPECT_EQ(offsetof(ElementString, text_callback), 76u + 96 + 24 + 24);
    EXPECT_EQ(offsetof(ElementString, text_length), 76u + 96 + 24 + 24 + 8 + 8 + 4 + 8 + 8 + 12 + 28 + 32 + 12);
    EXPECT_EQ(sizeof(SliderAxis), 32u + 8 + 8 + 4);
    EXPECT_EQ(sizeof(ElementIcon), 76u + 32 + 8 + 4 + 4 + 8 + 4 + 4 + 20);
    EXPECT_EQ(sizeof(MovingImageAxis), 32u + 8 + 16 + 4);
    EXPECT_EQ(offsetof(ElementSprite, sprite_factor_x), 76u + 3 * 48);
    // Version 800: the static's nine words stay 32 bits; the icon's two callback slots grow.
    EXPECT_EQ(sizeof(ElementStatic800), 76u + 36);
    EXPECT_EQ(offsetof(ElementIcon800, state_mode), 76u + 32 + 8);
    EXPECT_EQ(offsetof(ElementIcon800, callback), 76u + 32 + 8 + 4 + 16 + 4 + 16);
    EXPECT_EQ(sizeof(ElementIcon800), 76u + 32 + 8 + 4 + 16 + 4 + 16 + 8 + 4);
}

TEST(Records64, ImageRecordKeepsSizeAtBytes4And8) {
    EXPECT_EQ(offsetof(ImageRecord, width), 4u);
    EXPECT_EQ(offsetof(ImageRecord, height), 8u);
}

TEST(Records64, ServiceSlotsArePointerWide) {
    EXPECT_EQ(offsetof(PanelServices, query_elements), 24 * sizeof(void*));
    EXPECT_EQ(offsetof(PanelServices, unregister_named_var), 41 * sizeof(void*));
}
#endif

TEST(Helpers, HidingTouchesOnlyTheHiddenBit) {
    ElementHeader element{.image_flags = 0x4003};
    hide(element);
    hide(element);
    EXPECT_EQ(element.image_flags, 0x40004003u);
    show(element);
    show(element);
    EXPECT_EQ(element.image_flags, 0x4003u);
}

TEST(Helpers, ExactlyOneComparesBothWords) {
    for (auto [value, expected] : {std::pair{1.0, true}, {0.9999999, false}, {1.0000001, false}, {-1.0, false}}) {
        ModuleVar var{.value = value};
        EXPECT_EQ(is_exactly_one(var), expected) << value;
    }
}

TEST(Helpers, SaturateIsDefinedForEveryInput) {
    // A NaN made at run time: with a constant NaN the compiler folds the whole call, so the guard
    // would never run as the modules run it.
    volatile double zero = 0.0;
    const double nan = zero / zero;
    ASSERT_TRUE(std::isnan(nan));
    EXPECT_EQ(saturate<int32_t>(nan), 0);
    EXPECT_EQ(saturate<uint32_t>(nan), 0u);
    EXPECT_EQ(saturate<int32_t>(1e300), INT32_MAX);
    EXPECT_EQ(saturate<int32_t>(-1e300), INT32_MIN);
    EXPECT_EQ(saturate<int32_t>(-2.9), -2);
    EXPECT_EQ(saturate<uint32_t>(-5.0), 0u);
    EXPECT_EQ(saturate<uint32_t>(4294967296.0), UINT32_MAX);
    EXPECT_EQ(saturate<int32_t>(1234.5), 1234);
}

}  // namespace
