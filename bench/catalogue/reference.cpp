#include "reference.h"

#include <set>

namespace bench {

const std::vector<GaugeReference>& gauge_references() {
    static const std::vector<GaugeReference> references = {
        {.name = "adimain",
         .summary = "Attitude director: sphere, bank pointer, flight-director bars, GA and DH lights, speed, "
                    "localizer and glideslope pointers, rising runway, inclinometer.",
         .tokens = {{0x87, "with power_2 both below 10: unpowered, the sphere drifts away and the ATT flag shows"},
                    {0xAA, "see power_1"},
                    {0x2B, "localizer pointer shown while not 0"},
                    {0x2C, "glideslope pointer shown while not 0"},
                    {0x49, "with ground_elevation: the rising runway shows below 200 ft above the ground"},
                    {0x02, "1/256 m; see altitude"},
                    {0x3D, "speed pointer: airspeed against reference_speed, pegged beyond 10 kt either way"},
                    {0x74, "see airspeed"},
                    {0x51, "roll command: heading error to selected_heading, limited to 20 deg"},
                    {0x6B, "see heading"},
                    {0x50, "bank in degrees; the sphere turns by minus the bank, the roll command adds it"},
                    {0x4D, "pitch command: (pitch + FD_TRIM) x -10, limited to +-100"},
                    {0x4E, "sphere pitch, positive nose up, held within +-43"},
                    {0x4F, "bank pointer"},
                    {0x41, "only its sign is used"},
                    {0x28, "localizer steering in approach mode"},
                    {0x2D, "localizer steering in approach mode"},
                    {0x29, "glideslope steering in approach mode"},
                    {0x31, "approach steering while above 0"},
                    {0x2E, "bit 0x80 of the lowest byte allows glideslope steering"},
                    {0x45, "inclinometer ball, -127 (left) to 127 (right)"},
                    {0x4A, "bound as the source of the DH light and test button; its value is not shown"},
                    {0x7C, "bound as the source of the GA light; its value is not shown"},
                    {0x80, "bound as the source of the ATT and SPD flags; its value is not shown"}},
         .named = {{"FD_XBAR", "int32", true, "flight-director mode: 0 off (bars hidden), 1 attitude, 2 approach, "
                                              "4 go-around (GA light lit, pitch 16 deg nose up); 3 and 5+ keep the GA light as it was"},
                   {"ADI_DH", "int32", true, "decision-height light: 0 off, 1 steady (hides the rising runway), 2 flashing; "
                                             "other values keep it as it was"},
                   {"FD_TRIM", "float64", true, "degrees added to pitch before the pitch command is formed"}},
         .clicks = {"self-test: restarts a 30-cycle test of sphere and bars",
                    "pitch reference knob down 0.2 deg (to -8); also takes the right button",
                    "pitch reference knob up 0.2 deg (to +8); also takes the right button"}},
        {.name = "extinguisher",
         .summary = "Engine fire panel: two fire handles, two bottles with AGENT LOW lights, two loop tests, bell cut-out.",
         .tokens = {{0x4A, "a fire starts inside one of five windows (bounds exclusive) of fire_window x heading: "
                           "28500-28700 x 260-265, 5200-5400 x 10-15, 8400-8700 x 195-200, 19300-19600 x 70-85, "
                           "36700-37000 x 325-330"},
                    {0x51, "second coordinate of the fire windows"},
                    {0x05, "which engine burns: 0 to 30 the left, 31 to 59 the right"},
                    {0x88, "the left engine burns only while above 200"},
                    {0xAB, "the right engine burns only while above 200"}},
         .clicks = {"LOOPS A TEST: lights both handles and plays the test sound",
                    "LOOPS B TEST: lights both handles and plays the test sound",
                    "left handle reset",
                    "left handle turned to bottle 1 (puts a left fire out while the bottle is full)",
                    "left handle turned to bottle 2",
                    "left handle pulled: sends the left fire key event",
                    "right handle reset",
                    "right handle turned to bottle 1",
                    "right handle turned to bottle 2",
                    "right handle pulled: sends the right fire key event",
                    "FIRE BELL OFF: silences the bell"},
         .key_events = {{0x101C3, "left engine fire (value 1), when the left handle is pulled during a fire"},
                        {0x101C8, "right engine fire (value 1), when the right handle is pulled during a fire"}},
         .sounds = {"fireleft", "firerite", "firetest"}},
        {.name = "limitsel",
         .summary = "Thrust rating panel: T.O., TO FLX, GA over MCT, CL, CR; a press lights one button and sends its rating.",
         .tokens = {{0x80, "a change more than 100 cycles after the last press puts the lamps out"},
                    {0x7B, "T.O. and GA act only while not 0"},
                    {0x7C, "while exactly 1 the lamps stay lit"}},
         .clicks = {"T.O.: sends 0x10145 (needs takeoff_gate)", "TO FLX: sends 0x100A1 = 12300",
                    "GA: sends 0x10145 (needs takeoff_gate)", "MCT: sends 0x100A1 = 16400",
                    "CL: sends 0x100A1 = 9840", "CR: sends 0x100A1 = 11152"},
         .key_events = {{0x10145, "take-off / go-around rating (value 1)"},
                        {0x100A1, "thrust rating limit: 12300 TO FLX, 16400 MCT, 9840 CL, 11152 CR"}},
         .shared = "LIMITSELMAP",
         .shared_meaning = "one signed 32-bit word: the buttons act only while it is 1"},
        {.name = "powerlevers",
         .summary = "Throttle quadrant: two knobs follow the lever positions; a click sets a lever from its height.",
         .tokens = {{0x80, "left knob: 0 bottom to 16383 top"}, {0xA3, "right knob: 0 bottom to 16383 top"}},
         .clicks = {"left half: sets the left lever from the click height (bottom 0, top 16383)",
                    "right half: sets the right lever from the click height"},
         .key_events = {{0x1011C, "left lever position, 0 to 16383 (the host moves token 0x80)"},
                        {0x1011D, "right lever position, 0 to 16383 (the host moves token 0xA3)"}}},
        {.name = "gearlights",
         .summary = "Gear lights: per column (left, nose, right) green LDG GEAR, red GEAR UNSAFE, or neither.",
         .tokens = {{0x14C, "red from 1700 to 7900 (or from 1700 while gear_gate is 0); green above 12000 left, "
                            "7900 nose, 16000 right"},
                    {0x14B, "must be positive for green"},
                    {0x80, "lever positions take part in the lamp rules"},
                    {0xA3, "see left_lever"}},
         .clicks = {"left green lamp test (10 updates)", "nose green lamp test", "right green lamp test",
                    "left red lamp test", "nose red lamp test", "right red lamp test"}},
        {.name = "flowsum",
         .summary = "Fuel totalizer: pointer at fuel on board as a percentage of capacity, five-digit pounds readout.",
         .tokens = {{0x87, "with power_2 both below 10 the pointer drops to E (the readout does not)"},
                    {0xAA, "see power_1"},
                    {0x122, "capacity, summed with 0x124 0x126 0x12A 0x12C"},
                    {0x124, "capacity"},
                    {0x126, "capacity"},
                    {0x12A, "capacity"},
                    {0x12C, "capacity"},
                    {0x12F, "quantity, summed with 0x130 0x131; pounds = sum x 6.6015, shown 00000 to 99999"},
                    {0x130, "quantity"},
                    {0x131, "quantity"},
                    {0x05, "dial picture source"},
                    {0xB1, "readout source"}},
         .clicks = {"left half: turns the dial needle back half a step", "right half: turns it on half a step"}},
        {.name = "traffic",
         .summary = "Traffic face with a vertical speed needle in feet per minute, held within +-6000.",
         .tokens = {{0x41, "1/256 m/s; positive climbs (needle up), negative descends"}}},
        {.name = "lubelevel",
         .summary = "Oil quantity: the needle reads 4.1 gallons less the oil used.",
         .tokens = {{0x0A, "exactly 1 shows the lit pictures"},
                    {0x2F1, "0 drops the reading to 0"},
                    {0x284, "oil used, 200 per gallon"}}},
        {.name = "burnreset",
         .summary = "Fuel burn reset switch: each click toggles the lever and writes 1 (up) or 0 (down) into ff1 and ff2.",
         .named = {{"ff1", "int32", false, "written 1 (lever up) or 0 (down) on each click; the bench registers it"},
                   {"ff2", "int32", false, "as ff1"}},
         .clicks = {"toggles the lever"}},
        {.name = "alertlamp",
         .summary = "Master warning: lit red while either source is below 10 (not a number counts as low).",
         .tokens = {{0x272, "lamp lit while below 10"}, {0x285, "lamp lit while below 10"}}},
    };
    return references;
}

const GaugeReference* find_reference(const std::string& gauge) {
    for (const GaugeReference& reference : gauge_references())
        if (gauge == reference.name) return &reference;
    return nullptr;
}

namespace {

template <class Each>
std::set<std::string> collect(Each each) {
    std::set<std::string> names;
    for (const GaugeReference& reference : gauge_references()) each(reference, names);
    return names;
}

const std::set<std::string>& named_names() {
    static const std::set<std::string> names = collect([](const GaugeReference& reference, std::set<std::string>& into) {
        for (const NamedUse& named : reference.named) into.insert(named.name);
    });
    return names;
}

const std::set<std::string>& sound_names() {
    static const std::set<std::string> names = collect([](const GaugeReference& reference, std::set<std::string>& into) {
        for (const char* sound : reference.sounds) into.insert(sound);
    });
    return names;
}

const std::set<std::string>& shared_names() {
    static const std::set<std::string> names = collect([](const GaugeReference& reference, std::set<std::string>& into) {
        if (reference.shared) into.insert(reference.shared);
    });
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

bool known_named(const std::string& name) { return named_names().count(name) != 0; }
bool known_sound(const std::string& name) { return sound_names().count(name) != 0; }
bool known_shared(const std::string& name) { return shared_names().count(name) != 0; }
std::string named_list() { return joined(named_names()); }
std::string sound_list() { return joined(sound_names()); }
std::string shared_list() { return joined(shared_names()); }

}  // namespace bench
