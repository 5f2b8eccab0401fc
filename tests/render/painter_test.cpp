// The painter on small hand-built trees whose bitmaps are known: which picture shows, what
// hiding and see-through leave visible, and where sliders, moving images and needles land.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "probes.h"
#include "render_internal.h"

namespace {

using probes::Canvas;

constexpr uint32_t blue = 0x0000FF, red = 0xFF0000, green = 0x00FF00, yellow = 0xFFFF00, white = 0xFFFFFF;
constexpr uint32_t pure_black = 0x000000, near_black = 0x010101;

// Builds a zeroed header at (x, y) whose flags default to see-through, so pure black in its bitmap
// shows what lies beneath unless a test passes other flags. The tests change a header after adding
// it to a tree and expect the next paint to see the change.
ElementHeader header(uint32_t kind, uint32_t bitmap_id, int x, int y, uint32_t flags = image_see_through) {
    ElementHeader h{};
    h.kind = kind;
    h.bitmap_id = bitmap_id;
    h.position_x = x;
    h.position_y = y;
    h.image_flags = flags;
    return h;
}

// Paints the whole tree onto a fresh transparent 40 x 40 canvas on every call, so each sample
// reflects only the headers' current state; 610 is the version used unless a case asks for
// another.
uint32_t painted(const probes::Tree& tree, const host::BitmapSet& bitmaps, int x, int y, uint32_t version = 610) {
    Canvas canvas(40, 40);
    host::TreePainter painter;
    painter.paint(canvas.cr(), tree.nodes, bitmaps, version);
    return canvas.rgb(x, y);
}

TEST(Painter, IconShowsThePictureItsValueNames) {
    struct Case {
        uint32_t version;
        double value;
        uint32_t expected;  // colour at the icon's corner: blue is the parent showing through
    };
    // Values past the last of the three states keep the last picture (3 and 9.5 give yellow).
    // Negative values show no picture, so the blue parent is seen; under 800 even -0.5 shows none
    // rather than state 0.
    const Case cases[] = {
        {610, -1.0, blue}, {610, 0.0, red},  {610, 1.0, green}, {610, 2.0, yellow}, {610, 3.0, yellow},
        {610, 9.5, yellow}, {800, 0.0, red}, {800, 1.0, green}, {800, 7.0, yellow}, {800, -0.5, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", value " << c.value);
        // A state's picture lies this many ids above the previous one: under 610, value 1 draws
        // 0x203 and value 2 draws 0x206; under 800 they are 0x201 and 0x202.
        const uint32_t step = c.version == 800 ? 1 : 3;
        host::BitmapSet bitmaps;
        bitmaps[0x100] = probes::solid(0x100, 40, 40, blue);
        bitmaps[0x200] = probes::solid(0x200, 8, 8, red);
        bitmaps[0x200 + step] = probes::solid(0x200 + step, 8, 8, green);
        bitmaps[0x200 + 2 * step] = probes::solid(0x200 + 2 * step, 8, 8, yellow);

        // A 40 x 40 blue root behind the icon, so a missing icon picture reads as blue at the
        // icon's corner.
        ElementStatic root{.header = header(kind_static, 0x100, 0, 0)};
        ElementIcon icon610{.header = header(kind_icon, 0x200, 10, 10), .state_count = 3};
        ElementIcon800 icon800{.header = header(kind_icon, 0x200, 10, 10), .state_mode = 3, .state_count = 3};
        probes::Tree tree;
        host::ElementNode& parent = tree.add(root.header);
        tree.add(c.version == 800 ? icon800.header : icon610.header, &parent).values[0] = c.value;
        // The icon's 8 x 8 picture starts at (10, 10), so this pixel is its top-left corner.
        EXPECT_EQ(painted(tree, bitmaps, 10, 10, c.version), c.expected);
    }
}

TEST(Painter, HiddenElementLeavesThePixelsBeneathAndItsChildrenStillShow) {
    host::BitmapSet bitmaps;
    bitmaps[1] = probes::solid(1, 40, 40, blue);
    bitmaps[2] = probes::solid(2, 20, 20, red);
    bitmaps[3] = probes::solid(3, 10, 10, green);
    ElementStatic root{.header = header(kind_static, 1, 0, 0)};
    ElementStatic middle{.header = header(kind_static, 2, 10, 10)};
    ElementStatic top{.header = header(kind_static, 3, 15, 15)};
    probes::Tree tree;
    // A chain root, then middle, then top: middle covers 10..29 on each axis and top covers
    // 15..24.
    tree.add(top.header, &tree.add(middle.header, &tree.add(root.header)));

    EXPECT_EQ(painted(tree, bitmaps, 16, 16), green);
    // Inside middle but outside top.
    EXPECT_EQ(painted(tree, bitmaps, 11, 11), red);
    middle.header.image_flags |= image_hidden;
    EXPECT_EQ(painted(tree, bitmaps, 11, 11), blue) << "the hidden element leaves its parent's pixels";
    // The child is still painted although its hidden parent is not.
    EXPECT_EQ(painted(tree, bitmaps, 16, 16), green) << "hiding stops at the element";
    middle.header.image_flags &= ~image_hidden;
    top.header.image_flags |= image_hidden;
    EXPECT_EQ(painted(tree, bitmaps, 16, 16), red);
}

TEST(Painter, PureBlackIsSeeThroughOnlyWhereTheFlagSaysSo) {
    host::BitmapSet bitmaps;
    bitmaps[1] = probes::solid(1, 40, 40, blue);
    // Left half pure black, right half near-black.
    bitmaps[2] = probes::make_bitmap(2, 20, 10, [](int x, int) { return x < 10 ? pure_black : near_black; });
    ElementStatic root{.header = header(kind_static, 1, 0, 0)};
    ElementStatic child{.header = header(kind_static, 2, 10, 10)};
    probes::Tree tree;
    tree.add(child.header, &tree.add(root.header));

    EXPECT_EQ(painted(tree, bitmaps, 12, 12), blue) << "pure black shows the parent";
    EXPECT_EQ(painted(tree, bitmaps, 25, 12), near_black) << "near-black stays opaque";
    // Without the see-through flag the left half's pure black is painted as a colour.
    child.header.image_flags = 0;
    EXPECT_EQ(painted(tree, bitmaps, 12, 12), pure_black) << "without the flag black is drawn";

    // The root itself: its pure black leaves the canvas transparent.
    bitmaps[1] = probes::solid(1, 40, 40, pure_black);
    // The root's header still carries the default see-through flag, so its all-black picture
    // leaves the canvas empty.
    Canvas canvas(40, 40);
    host::TreePainter painter;
    painter.paint(canvas.cr(), tree.nodes, bitmaps, 610);
    EXPECT_FALSE(canvas.opaque(2, 2));
}

TEST(Painter, SliderMovesByValueTimesScale) {
    struct Case {
        double x_value, x_scale, y_value, y_scale;
        int left, top;  // where the 4x4 knob lands
    };
    // The knob's corner is the element's (20, 20) plus value times scale on each axis, rounded.
    // The second case moves up by 8.85 and lands on 11; the third moves by 10 and -4.5, landing on
    // 30 and 15; the fourth moves down by 0.9 and lands on 21.
    const Case cases[] = {
        {0, 0.0, 0, -1.0, 20, 20},         {0, 0.0, 1000, -0.00885, 20, 11},  // 8.85 rounds to 9 up
        {5, 2.0, -3, 1.5, 30, 15},         {0, 1.99, 2, 0.45, 20, 21},
    };
    host::BitmapSet bitmaps;
    bitmaps[2] = probes::solid(2, 4, 4, red);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x_value << " x " << c.x_scale << ", y " << c.y_value << " x " << c.y_scale);
        ElementSlider slider{.header = header(kind_slider, 2, 20, 20)};
        slider.x.scale = c.x_scale;
        slider.y.scale = c.y_scale;
        probes::Tree tree;
        host::ElementNode& node = tree.add(slider.header);
        node.values[0] = c.x_value;
        node.values[1] = c.y_value;
        Canvas canvas(60, 60);
        host::TreePainter painter;
        painter.paint(canvas.cr(), tree.nodes, bitmaps, 610);
        // Footprint points are pixel centres, so a box edge is the pixel index plus 0.5, and a
        // 4-pixel knob spans 3 between its first and last centres.
        const probes::Box box = probes::bounds(canvas.footprint());
        EXPECT_EQ(box.left, c.left + 0.5);
        EXPECT_EQ(box.top, c.top + 0.5);
        EXPECT_EQ(box.right - box.left, 3.0);
    }
}

// A move that is not finite, or so far that it has no int, draws nothing (and converts
// nothing out of range on the way: the sanitizer build checks that).
TEST(Painter, SliderBeyondAnyPixelOrNotFiniteIsNotDrawn) {
    host::BitmapSet bitmaps;
    bitmaps[2] = probes::solid(2, 4, 4, red);
    // Infinities, NaN, and finite moves too far to convert to an int.
    for (const double value : {double(INFINITY), -double(INFINITY), double(NAN), 2.5e11, -1e10, 1e300}) {
        SCOPED_TRACE(testing::Message() << "value " << value);
        // Only one axis at a time takes the far value.
        for (const int axis : {0, 1}) {
            ElementSlider slider{.header = header(kind_slider, 2, 20, 20)};
            slider.x.scale = slider.y.scale = 1.0;
            probes::Tree tree;
            host::ElementNode& node = tree.add(slider.header);
            node.values[axis] = value;
            Canvas canvas(60, 60);
            host::TreePainter painter;
            painter.paint(canvas.cr(), tree.nodes, bitmaps, 610);
            EXPECT_TRUE(canvas.footprint().empty()) << "axis " << axis;
        }
    }
}

// A sprite moved by a finite but enormous amount still covers its window with its edge
// pixels, as at any other value, and converts nothing out of range on the way (the
// sanitizer build checks that).
TEST(Painter, SpriteMovedBeyondAnyPixelShowsItsEdgeInItsWindow) {
    host::BitmapSet bitmaps;
    // Column 0 blue, column 7 green and red between, so the colour seen tells which part of the
    // picture sits in the window.
    bitmaps[0x20] = probes::make_bitmap(0x20, 8, 8, [](int x, int) { return x == 0 ? blue : x == 7 ? green : red; });
    // The sprite's window is the picture three ids above its own; near-black everywhere makes all
    // of its 8 x 8 square window.
    bitmaps[0x23] = probes::solid(0x23, 8, 8, near_black);
    struct Case {
        double value;
        uint32_t seen;
    };
    // Moved far right the window sees the picture's left edge; far left, its right edge.
    for (const Case c : {Case{1e12, blue}, Case{-1e12, green}, Case{0.0, red}}) {
        SCOPED_TRACE(c.value);
        ElementSprite sprite{.header = header(kind_sprite, 0x20, 10, 10)};
        sprite.x.scale = sprite.y.scale = sprite.rotation.scale = 1.0;
        sprite.sprite_factor_x = sprite.sprite_factor_y = 0.5f;
        probes::Tree tree;
        host::ElementNode& node = tree.add(sprite.header);
        node.values[0] = c.value;
        Canvas canvas(40, 40);
        host::TreePainter painter;
        painter.paint(canvas.cr(), tree.nodes, bitmaps, 610);
        // The window spans 10..17, so (13, 13) lies inside it. At value 0 the picture's middle is
        // seen; at 1e12 only padded edge pixels reach the window.
        EXPECT_EQ(canvas.rgb(13, 13), c.seen);
        EXPECT_FALSE(canvas.opaque(9, 9)) << "nothing outside the window";
    }
}

TEST(Painter, MovingImageSlidesAcrossItsWindowAndIsSeenOnlyThroughIt) {
    host::BitmapSet bitmaps;
    bitmaps[0x10] = probes::solid(0x10, 4, 4, red);
    // The window: 24 x 8 of near-black, its last two columns pure black (no window there) and
    // a white mark in its top-left corner.
    bitmaps[0x13] = probes::make_bitmap(0x13, 24, 8, [](int x, int y) {
        if (x == 0 && y == 0) return white;
        return x >= 22 ? pure_black : near_black;
    });
    struct Case {
        double x, y;
        int left, top;  // where the picture's corner lands (window at 10, 10; travel 20 x 4)
    };
    // The x range -127..127 maps onto 20 pixels of travel: -127 puts the corner at 10, 0 at 20
    // (halfway) and 127 at 30. Values beyond the range are held at its ends, so 500 gives 30 and
    // -500 gives 10, and y = -3 is held at row 10.
    const Case cases[] = {{-127, 0, 10, 10}, {0, 0, 20, 10}, {127, 4, 30, 14}, {500, 1, 30, 11}, {-500, -3, 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "values " << c.x << ", " << c.y);
        ElementMovingImage moving{.header = header(kind_moving_image, 0x10, 10, 10)};
        moving.x.minimum = -127;
        moving.x.maximum = 127;
        moving.y.minimum = 0;
        moving.y.maximum = 4;
        probes::Tree tree;
        host::ElementNode& node = tree.add(moving.header);
        node.values[0] = c.x;
        node.values[1] = c.y;
        Canvas canvas(60, 40);
        host::TreePainter painter;
        painter.paint(canvas.cr(), tree.nodes, bitmaps, 610);
        // At the first case the picture covers (10, 10), yet the mask's white mark still shows.
        EXPECT_EQ(canvas.rgb(10, 10), white) << "the mask's marks are drawn over the picture";
        EXPECT_EQ(canvas.rgb(c.left + 1, c.top + 1), red);
        // At 30 the picture's columns 32 and 33 fall on the window's pure-black columns 22 and 23.
        if (c.left == 30) {
            EXPECT_FALSE(canvas.opaque(32, c.top + 1)) << "no window, nothing seen";
        }
        // This row is still inside the window, so the window's near-black is not itself painted;
        // only the picture through it and the mask's marks are.
        EXPECT_FALSE(canvas.opaque(c.left + 1, c.top + 5)) << "the picture is 4 rows tall";
    }
}

TEST(Painter, NeedleWithoutTableTurnsClockwiseByItsValueInDegrees) {
    host::BitmapSet bitmaps;
    // offset_y = 1 puts the pivot on the middle row of this 21-pixel bar, so at value 0 the tip
    // lies 20 pixels right of (30, 30).
    bitmaps[2] = probes::solid(2, 21, 3, red);  // points right from (0, 1)
    struct Case {
        double value;
        probes::Point tip;
    };
    // Screen y grows downward, so clockwise by 90 points down to (30, 50); 450 wraps to the same
    // direction as 90.
    const Case cases[] = {{0, {50, 30}}, {90, {30, 50}}, {-90, {30, 10}}, {180, {10, 30}}, {450, {30, 50}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        ElementNeedle needle{.header = header(kind_needle, 2, 30, 30)};
        needle.header.offset_y = 1;
        probes::Tree tree;
        tree.add(needle.header).values[0] = c.value;
        Canvas canvas(60, 60);
        host::TreePainter painter;
        painter.paint(canvas.cr(), tree.nodes, bitmaps, 610);
        const probes::Point tip = probes::needle_tip(canvas.footprint(), {30, 30});
        EXPECT_NEAR(tip.x, c.tip.x, 1.5);
        EXPECT_NEAR(tip.y, c.tip.y, 1.5);
    }
}

TEST(Painter, NeedleTableDirectionIsHeldAtTheEndsAndTurnsTheShorterWayBetweenPoints) {
    // Pivot (0, 0): east at 0, north at 10, west at 20 (over the top), north-east.. clamped.
    NonlinearityPoint points[] = {{10, 0, 0.0, 0}, {0, -10, 10.0, 0}, {-10, 0, 20.0, 0}};
    ElementNeedle needle{.header = header(kind_needle, 2, 0, 0), .points = points, .point_count = 3};
    const double pi = std::acos(-1.0);
    struct Case {
        double value, turn;
    };
    // Values between points turn by the same share of the angle: 5 and 15 point north-east and
    // north-west. Values outside 0..20 keep the end directions, 0 and -pi.
    const Case cases[] = {{-5, 0}, {0, 0}, {5, -pi / 4}, {10, -pi / 2}, {15, -3 * pi / 4}, {20, -pi}, {99, -pi}};
    for (const Case& c : cases)
        EXPECT_NEAR(std::remainder(host::needle_turn(needle, c.value) - c.turn, 2 * pi), 0.0, 1e-9) << c.value;
}

TEST(Painter, FontsStandInForTheFacesTheGaugesName) {
    // The second argument is the face's weight, 700 bold and 400 regular.
    EXPECT_EQ(host::font_family("Arial", 700), "Liberation Sans");
    EXPECT_EQ(host::font_family("Century Gothic", 400), "URW Gothic");
}

}  // namespace

// The host's own compositing of a turned picture through a window gives pixman's pixels
// exactly: transparent and half-transparent picture pixels, mask values between 0 and 255,
// turns, scales and moves far past the picture's edge, and a box cut anywhere.
TEST(Painter, TurnedPictureThroughAWindowMatchesPixmanPixelForPixel) {
    // A fixed seed, so every run composites the same pixels and a failure repeats.
    std::mt19937 random(7);
    auto byte = [&] { return uint32_t(random() & 0xFF); };
    // Alpha is 255 in two of three pixels. Each colour channel is at most alpha, and all of them
    // are 0 when alpha is 0, which keeps every pixel valid premultiplied ARGB.
    auto premultiplied = [&] {
        const uint32_t a = random() % 3 == 0 ? byte() : 255;
        auto channel = [&] { return a == 0 ? 0u : byte() % (a + 1); };
        return a << 24 | channel() << 16 | channel() << 8 | channel();
    };
    constexpr int source_width = 23, source_height = 17, size = 48;
    std::vector<uint32_t> source(source_width * source_height);
    for (uint32_t& pixel : source) pixel = premultiplied();
    // Plain areas, as most of a sphere is: sky meeting ground, and a half-transparent patch.
    std::fill(source.begin(), source.begin() + source_width * 6, 0xFF3C8CD8);
    std::fill(source.begin() + source_width * 6, source.begin() + source_width * 11, 0xFF7A4A22);
    // Rows 12..16, columns 2..10: half-transparent, with every channel at most its alpha of 0x80.
    for (int y = 12; y < 17; ++y) std::fill_n(source.begin() + y * source_width + 2, 9, 0x80402010);
    // Found from the finished source, with the row stride given in pixels.
    const host::PlainReach reach = host::plain_reach(source.data(), source_width, source_height, source_width);
    std::vector<uint8_t> mask(size * size);
    // A quarter of the mask bytes take any value; the rest are 0 or 255.
    for (uint8_t& value : mask) value = uint8_t(random() % 4 == 0 ? byte() : random() % 2 * 255);
    // A window's inside is all 255.
    for (int y = 8; y < 40; ++y) std::fill_n(mask.begin() + y * size + 6, 33, uint8_t(255));
    // Found from the finished mask, after the all-255 block is written.
    const auto full = host::full_runs(mask.data(), size, size, size);
    std::vector<uint32_t> before(size * size);
    for (uint32_t& pixel : before) pixel = premultiplied();

    pixman_image_t* picture = pixman_image_create_bits(PIXMAN_a8r8g8b8, source_width, source_height, source.data(),
                                                       source_width * 4);
    // The a8 mask's stride is 48 bytes, a multiple of four as pixman requires.
    pixman_image_t* window = pixman_image_create_bits(PIXMAN_a8, size, size, reinterpret_cast<uint32_t*>(mask.data()), size);
    pixman_image_set_filter(picture, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Pad repeat spreads each edge pixel outward, so a picture moved far off still shows its edge.
    pixman_image_set_repeat(picture, PIXMAN_REPEAT_PAD);
    struct Place {
        double turn, scale, x, y;
    };
    // The last place moves the picture tens of thousands of pixels away, so every target pixel
    // samples padding; 0.37 and 2.6 shrink and enlarge the picture.
    for (const Place place : {Place{0.3, 1, 24, 24}, Place{-2.1, 1, 30.25, 11.7}, Place{0.001, 1, -0.4, 0.6},
                              Place{1.0, 0.37, 5, 40}, Place{4.0, 2.6, 24, 24}, Place{0.7, 1, 1e4, -3e4}}) {
        SCOPED_TRACE(place.turn);
        pixman_f_transform forward, back;
        // A rotation by the turn with a uniform scale, then a move; forward maps picture
        // coordinates to target coordinates.
        pixman_f_transform_init_rotate(&forward, std::cos(place.turn) * place.scale, std::sin(place.turn) * place.scale);
        pixman_f_transform_translate(&forward, nullptr, place.x, place.y);
        // A pixman image transform maps target pixels back into the picture, hence the inverse.
        ASSERT_TRUE(pixman_f_transform_invert(&back, &forward));
        pixman_transform fixed;
        // Both the reference and the host's compositor take this same 16.16 fixed-point transform,
        // so conversion rounding cannot explain a difference.
        ASSERT_TRUE(pixman_transform_from_pixman_f_transform(&fixed, &back));
        pixman_image_set_transform(picture, &fixed);

        // Each place starts from the same random destination, so OVER blends against known pixels.
        std::vector<uint32_t> expected = before;
        pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8r8g8b8, size, size, expected.data(), size * 4);
        pixman_image_composite32(PIXMAN_OP_OVER, picture, window, target, 0, 0, 0, 0, 0, 0, size, size);
        pixman_image_unref(target);
        // Pixel by pixel, and skipping along plain areas; each in three pieces: rows start anywhere.
        for (const host::PlainReach* plain : {static_cast<const host::PlainReach*>(nullptr), &reach}) {
            std::vector<uint32_t> got = before;
            const host::TurnedSource turned{source.data(), source_width, source_height, source_width, plain};
            const host::MaskView view{mask.data(), size, 0, 0, full.data()};
            // The three boxes tile the 48 x 48 target exactly: rows 0..19 whole, then columns
            // 0..12 and 13..47 of rows 20..47. The last box starts mid-row.
            for (const host::PixelBox box : {host::PixelBox{0, 0, size, 20}, host::PixelBox{0, 20, 13, size},
                                             host::PixelBox{13, 20, size, size}})
                ASSERT_TRUE(host::composite_turned_padded(got.data(), size, box, turned, fixed, view));
            int differing = 0;
            // Compared exactly, with no tolerance on any channel.
            for (size_t i = 0; i < got.size(); ++i) differing += got[i] != expected[i];
            EXPECT_EQ(differing, 0) << (plain ? "skipping along plain areas" : "pixel by pixel");
        }
    }
    // The images only wrap the source and mask vectors, which live until the end of the test.
    pixman_image_unref(window);
    pixman_image_unref(picture);
}
