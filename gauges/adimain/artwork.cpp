// Pictures of adimain (flat placeholders of the listed sizes until drawn).
#include "artwork.h"

namespace {

void flat(cairo_t* cr, int, int) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_paint(cr);
}

const artwork::Recipe adimain{"adimain",
                                 {
                                    {0x1000, 302, 302, flat},  // instrument face
                                    {0x1200, 11, 21, flat},  // bank pointer
                                    {0x1500, 7, 130, flat},  // roll command bar
                                    {0x2000, 256, 256, flat},  // attitude sphere
                                    {0x2003, 256, 256, flat},  // window mask of the sphere
                                    {0x3500, 192, 35, flat},  // aircraft symbol
                                    {0x4000, 78, 41, flat},  // ATT flag
                                    {0x4500, 192, 11, flat},  // rising runway
                                    {0x5000, 160, 7, flat},  // pitch command bar
                                    {0x5500, 39, 38, flat},  // test push-button
                                    {0x5600, 50, 50, flat},  // pitch reference knob
                                    {0x5700, 20, 14, flat},  // glideslope pointer
                                    {0x5800, 17, 18, flat},  // localizer pointer
                                    {0x5803, 31, 21, flat},  // speed deviation pointer
                                    {0x5900, 42, 37, flat},  // lit GA annunciator
                                    {0x6000, 42, 37, flat},  // lit DH annunciator
                                    {0x6100, 15, 19, flat},  // inclinometer ball
                                    {0x6103, 85, 25, flat},  // window mask of the ball
                                    {0x6200, 85, 25, flat},  // inclinometer tube
                                    {0x6300, 78, 41, flat},  // SPD flag
                                    {0x6350, 78, 29, flat},  // FD flag
                                 }};

}  // namespace
