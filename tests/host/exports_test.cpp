// Every module exports exactly its two records (alertlamp also their underscored names),
// on Linux and in the Windows build, and the Windows files import only system DLLs.
#include <gmock/gmock.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "test_support.h"

namespace {

// alertlamp is the one gauge also expected to export the underscored names. Comparing sets means
// export order and duplicate names do not matter.
std::set<std::string> expected_exports(const std::string& gauge) {
    if (gauge == "alertlamp") return {"Linkage", "ImportTable", "_Linkage", "_ImportTable"};
    return {"Linkage", "ImportTable"};
}

// Collects everything the shell command prints on stdout, and not stderr, into one string. If
// popen fails, the null pipe skips the loop and gives an empty string. pclose runs as the
// unique_ptr's deleter.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

std::set<std::string> linux_exports(const std::filesystem::path& file) {
    std::set<std::string> names;
    // With -D and --defined-only, nm lists only the dynamic symbols the file defines, one "address
    // type name" line each. The path is single-quoted for the shell.
    std::istringstream lines(run("nm -D --defined-only '" + file.string() + "'"));
    // Reading stops at the first line that does not yield three whitespace-separated fields.
    for (std::string address, type, name; lines >> address >> type >> name;) names.insert(name);
    return names;
}

// The names of the export table and the imported DLLs, as objdump prints them.
void windows_tables(const std::filesystem::path& file, std::set<std::string>& exports, std::set<std::string>& dlls) {
    std::istringstream lines(run("i686-w64-mingw32-objdump -p '" + file.string() + "'"));
    bool in_names = false;
    for (std::string line; std::getline(lines, line);) {
        // objdump -p prints this heading before the export name entries. Each following line with
        // both '[' and "] " is taken as one entry, and the first line without them ends the table.
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            in_names = true;
            continue;
        }
        if (in_names) {
            const auto close = line.find("] ");
            if (line.find('[') == std::string::npos || close == std::string::npos) {
                in_names = false;
                continue;
            }
            // An entry line such as "[   0] Linkage" yields "Linkage", the text after "] ".
            exports.insert(line.substr(close + 2));
        }
        // Checked on every line, inside the table or not. 10 is the length of "DLL Name: ".
        const auto dll = line.find("DLL Name: ");
        if (dll != std::string::npos) dlls.insert(line.substr(dll + 10));
    }
}

TEST(Exports, LinuxModulesExportExactlyTheirRecords) {
    // Without this, an empty gauge list would let the loop pass without checking anything.
    ASSERT_FALSE(test_support::gauge_names().empty());
    for (const auto& gauge : test_support::gauge_names()) {
        const auto file = test_support::module_file(gauge);
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << gauge << " is not built";
            continue;
        }
        EXPECT_EQ(linux_exports(file), expected_exports(gauge)) << gauge;
    }
}

TEST(Exports, WindowsModulesExportExactlyTheirRecordsAndImportOnlySystemDlls) {
    const auto dir = test_support::source_dir() / "build/win32/modules";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "the win32 preset has not been built";
    // Windows compares DLL names without regard to case.
    const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "user32.dll",
                                               "winmm.dll",    "dsound.dll", "msacm32.dll"};
    // The cast to unsigned char keeps std::tolower away from negative char values.
    const auto lower = [](std::string name) {
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    ASSERT_FALSE(test_support::gauge_names().empty());
    for (const auto& gauge : test_support::gauge_names()) {
        const auto file = dir / (gauge + ".dll");
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << gauge << ".dll is not built";
            continue;
        }
        std::set<std::string> exports, dlls;
        windows_tables(file, exports, dlls);
        EXPECT_EQ(exports, expected_exports(gauge)) << gauge;
        for (const auto& dll : dlls) EXPECT_TRUE(system_dlls.count(lower(dll))) << gauge << " imports " << dll;
    }
}

}  // namespace
