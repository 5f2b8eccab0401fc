// Runs whole-panel cycles for an instruction count: `measured_cycle` is what callgrind
// collects (benchmarks/instructions runs it), after a warm-up that callgrind leaves out.
//
//   panel_cycles [--draw] [--copies N] [--cycles N]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "panel_rig.h"

// One cycle of the panel, what callgrind counts; not inlined and not static, so that
// callgrind can name it. Setting the next cycle's inputs is left out.
extern "C" [[gnu::noinline]] void measured_cycle(host::Panel& panel) { panel.cycle(); }

void measured_cycles(rig::Rig& panel, int cycles) {
    for (int i = 0; i < cycles; ++i) {
        panel.vary(rig::Varied::everything);
        measured_cycle(panel.panel());
    }
}

int main(int argc, char** argv) {
    bool draw = false;
    int copies = 1, cycles = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--draw") {
            draw = true;
        } else if ((argument == "--copies" || argument == "--cycles") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            if (value <= 0) {
                std::cerr << argument << ": expected a positive whole number\n";
                return 2;
            }
            (argument == "--copies" ? copies : cycles) = value;
        } else {
            std::cerr << "usage: panel_cycles [--draw] [--copies N] [--cycles N]\n";
            return 2;
        }
    }
    rig::Rig panel(copies, draw);
    if (!panel.complete()) {
        std::cerr << "panel_cycles: the gauges are not built\n";
        return 1;
    }
    measured_cycles(panel, cycles);
    std::cout << cycles << " cycles of " << panel.instances() << " gauges\n";
    return 0;
}
