// The picture file of `shot` and `sheet` (Linux: the Windows bench takes no pictures).
#include "commands.h"
#include "render.h"
#include "scenario.h"

namespace panelbench {

bench::OutputFile picture_output(const std::string& out, bool force) {
    try {
        return bench::OutputFile(out, "--out", host::png_mark, force);
    } catch (const bench::InputError& error) {
        throw BadInput(error.what());
    }
}

}  // namespace panelbench
