// Windows: no crash handler runs here, so nothing is kept (crash_scenario.h).
#include "crash_scenario.h"

namespace bench {

CrashScenario::CrashScenario(const std::filesystem::path&, const std::filesystem::path&, CrashCommit, const Scenario&,
                             const Layout&) {}
CrashScenario::~CrashScenario() = default;
void CrashScenario::reached(uint64_t) {}
void CrashScenario::applying(const Action&, uint64_t) {}
void CrashScenario::applied(bool) {}
const char* CrashScenario::keep() const { return nullptr; }
void CrashScenario::write_text(const std::string&) const {}
const char* keep_crash_scenario() { return nullptr; }

}  // namespace bench
