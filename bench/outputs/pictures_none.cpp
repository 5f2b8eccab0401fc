// A build without the drawing libraries: a run takes no pictures.
#include "pictures.h"

namespace bench {

struct RunPictures::State {};

RunPictures::RunPictures(host::Panel&, const Layout&, const std::filesystem::path&, int, double, Difference) {}
RunPictures::~RunPictures() = default;
void RunPictures::forget(const host::Gauge&) {}
void RunPictures::take(uint64_t, bool, bool, const std::map<std::string, host::Gauge*>&) {}
std::optional<Image> RunPictures::picture(const std::string&, const std::map<std::string, host::Gauge*>&) {
    return std::nullopt;
}
void RunPictures::close() {}
bool RunPictures::cut_short() const { return false; }

}  // namespace bench
