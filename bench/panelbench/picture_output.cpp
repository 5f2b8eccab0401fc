// The picture file of `shot` and `sheet` (Linux: the Windows bench takes no pictures).
#include "commands.h"
#include "render.h"
#include "scenario.h"

namespace panelbench {

bench::OutputFile picture_output(const std::string& out, bool force) {
    try {
        // The mark's chunk follows the signature and the header chunk; its type starts 4 bytes in.
        constexpr size_t png_mark_at = 8 + 25 + 4;
        return bench::OutputFile(out, "--out", host::png_mark, png_mark_at, force);
    } catch (const bench::InputError& error) {
        throw BadInput(error.what());
    }
}

}  // namespace panelbench
