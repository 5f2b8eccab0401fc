// The 64-bit layout of the records, checked wherever a 64-bit target compiles them (Linux and
// 64-bit Windows alike): the simulator's order and 4-byte packing, with exactly the address
// fields widened to 8 bytes. Included at the end of panel.h, which has every record.
#pragma once

#include <cstddef>

#include "panel.h"

#if !GAUGE_LAYOUT_32

static_assert(offsetof(ModuleVar, token) == 0u);
static_assert(offsetof(ModuleVar, pointer) == 4u);
// The pointer widens to 8 bytes at offset 4 and, with 4-byte packing, nothing pads around it:
// var_type moves from 8 to 12, value to 16, and the size grows from 28 to 4 + 8 + 4 + 8 + 8 = 32.
static_assert(offsetof(ModuleVar, var_type) == 12u);
static_assert(offsetof(ModuleVar, value) == 16u);
static_assert(sizeof(ModuleVar) == 32u);
// Only the callback is an address, so the nine 4-byte fields before it keep it at 36 and the
// record grows by 4 to 48; an import entry likewise becomes 4 + 8 = 12.
static_assert(offsetof(MouseRect, mouse_callback) == 36u);
static_assert(sizeof(MouseRect) == 48u);
static_assert(sizeof(ImportTableEntry) == 12u);
static_assert(sizeof(FailureRecord) == 12u);
static_assert(sizeof(NonlinearityPoint) == 24u);
static_assert(offsetof(GaugeHeader, name) == 4u);
static_assert(offsetof(GaugeHeader, elements) == 12u);
// name and elements take 8 bytes each, so the routines start at 4 + 8 + 8 = 20; seven 8-byte
// routines put kill_routine at 20 + 6 * 8 = 68, and reserved0 puts nominal_width at 68 + 8 + 4 =
// 80.
static_assert(offsetof(GaugeHeader, query_routine) == 20u);
static_assert(offsetof(GaugeHeader, kill_routine) == 68u);
static_assert(offsetof(GaugeHeader, nominal_width) == 80u);
// nominal_width and the eight reserved words end at 80 + 4 + 32 = 116; mouse_rects and
// gauge_callback add 8 each, ending at 132.
static_assert(offsetof(GaugeHeader, mouse_rects) == 116u);
static_assert(offsetof(GaugeHeader, gauge_callback) == 124u);
static_assert(sizeof(GaugeHeader) == 132u);
static_assert(sizeof(GaugeHeader800) == 132u + 27 * 4);
static_assert(offsetof(ModuleLinkage, linkage_version) == 28u);
static_assert(offsetof(ModuleLinkage, gauges) == 32u);
// The eight 32-bit fields before gauge keep it at 32; gauge and link add 8 each, putting children
// at 48, and children and failures add 8 each, putting image_flags at 64; three more words end the
// header at 76.
static_assert(offsetof(ElementHeader, gauge) == 32u);
static_assert(offsetof(ElementHeader, children) == 48u);
static_assert(offsetof(ElementHeader, image_flags) == 64u);
static_assert(sizeof(ElementHeader) == 76u);
static_assert(sizeof(ElementStatic) == 76u + 8 + 16);
// Element sums start from the 76-byte header and a 32-byte ModuleVar; points then follows the
// 8-byte callback, 12 bytes of simulator0 and the 8-byte needle point.
static_assert(offsetof(ElementNeedle, callback) == 76u + 32);
static_assert(offsetof(ElementNeedle, points) == 76u + 32 + 8 + 12 + 8);
static_assert(sizeof(ElementNeedle) == 76u + 32 + 8 + 12 + 8 + 8 + 4 + 4 + 100);
static_assert(offsetof(ElementString, text_callback) == 76u + 96 + 24 + 24);
static_assert(offsetof(ElementString, text_length) == 76u + 96 + 24 + 24 + 8 + 8 + 4 + 8 + 8 + 12 + 28 + 32 + 12);
static_assert(sizeof(SliderAxis) == 32u + 8 + 8 + 4);
static_assert(sizeof(ElementIcon) == 76u + 32 + 8 + 4 + 4 + 8 + 4 + 4 + 20);
static_assert(sizeof(MovingImageAxis) == 32u + 8 + 16 + 4);
static_assert(offsetof(ElementSprite, sprite_factor_x) == 76u + 3 * 48);
static_assert(sizeof(ElementStatic800) == 76u + 36);
static_assert(offsetof(ElementIcon800, state_mode) == 76u + 32 + 8);
static_assert(offsetof(ElementIcon800, callback) == 76u + 32 + 8 + 4 + 16 + 4 + 16);
static_assert(sizeof(ElementIcon800) == 76u + 32 + 8 + 4 + 16 + 4 + 16 + 8 + 4);
static_assert(offsetof(ImageRecord, width) == 4u);
static_assert(offsetof(ImageRecord, height) == 8u);
static_assert(offsetof(PanelServices, query_elements) == 24 * sizeof(void*));
static_assert(offsetof(PanelServices, unregister_named_var) == 41 * sizeof(void*));
#endif
