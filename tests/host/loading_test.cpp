// Module files the host must refuse with a clear error, and what it accepts.
#include <gmock/gmock.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "module_image.h"
#include "test_support.h"

namespace {

using testing::AllOf;
using testing::HasSubstr;

std::string load_error(const std::filesystem::path& file) {
    host::Panel panel;
    try {
        panel.load(file);
    } catch (const host::LoadError& error) {
        return error.what();
    }
    return "";
}

struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("loading-" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    // A copy of a built module here, with its bitmaps beside it: the file a test may damage.
    std::filesystem::path copy_of(const std::string& name) const {
        const auto built = test_support::module_file(name);
        const auto file = path / (name + ".so");
        std::filesystem::copy_file(built, file);
        std::filesystem::copy_file(std::filesystem::path(built).replace_extension(".res"), path / (name + ".res"));
        return file;
    }
};

TEST(Loading, MissingFile) {
    EXPECT_THAT(load_error("no/such/module.so"), AllOf(HasSubstr("no/such/module.so"), HasSubstr("cannot open")));
}

TEST(Loading, NotASharedObject) {
    TempDir dir;
    const auto file = dir.path / "text.so";
    std::ofstream(file) << "not a module\n";
    EXPECT_THAT(load_error(file), AllOf(HasSubstr("text.so"), HasSubstr("not a loadable module")));
}

TEST(Loading, SharedObjectWithoutTheRecords) {
    // The host's own platform library is a shared object that exports neither record.
    const auto file = test_support::module_file("probe").parent_path() / "libgaugeplatform.so";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no platform library in this build";
    EXPECT_THAT(load_error(file), HasSubstr("does not export Linkage and ImportTable"));
}

TEST(Loading, HeaderVersionOtherThan610Or800) {
    EXPECT_THAT(load_error(test_support::module_file("probe_version700")),
                AllOf(HasSubstr("probe_version700"), HasSubstr("gauge header version 700 is neither 610 nor 800")));
}

TEST(Loading, GaugeWithANullRoutine) {
    EXPECT_THAT(load_error(test_support::module_file("probe_without_update")),
                AllOf(HasSubstr("probe_without_update"), HasSubstr("its gauge has no update_routine (null)")));
}

TEST(Loading, MissingBitmaps) {
    TempDir dir;
    const auto copy = dir.path / "probe.so";
    std::filesystem::copy_file(test_support::module_file("probe"), copy);
    EXPECT_THAT(load_error(copy), AllOf(HasSubstr("probe.res"), HasSubstr("cannot open the resource file")));
}

// Bitmap files that claim more than they hold, or hold nothing, are refused before anything
// of the claimed size is allocated.
TEST(Loading, OversizedOrEmptyBitmapFiles) {
    struct Case {
        const char* fixture;
        std::string expected;
    };
    const Case cases[] = {
        {"huge-bitmap.res", "bitmap 256: width, height: 16384 x 16384 is over the limit of 4096 a side"},
        {"empty.res", "holds no resources (0 bytes)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::copy_file(test_support::module_file("probe"), dir.path / "probe.so");
        std::filesystem::copy_file(test_support::source_dir() / "tests/fixtures/crafted" / c.fixture, dir.path / "probe.res");
        EXPECT_THAT(load_error(dir.path / "probe.so"), AllOf(HasSubstr("probe.res: "), HasSubstr(c.expected))) << c.fixture;
    }
}

// A module file still being written (cut anywhere inside what the loader maps), or one larger
// than any module, is refused before the system loader sees it: the loader would fault on
// the missing pages and take the whole process down.
TEST(Loading, UnfinishedOrOversizedModuleFiles) {
    const auto module = test_support::module_file("adimain");
    const auto whole = std::filesystem::file_size(module);
    struct Case {
        const char* what;
        uintmax_t size;  // the file cut (or, past the end, sparsely grown) to this size
        std::string expected;
    };
    const Case cases[] = {
        {"cut inside the ELF header", 40, "incomplete module file: it ends inside its ELF header"},
        {"cut inside the program headers", 100, "incomplete module file: its program header table reaches past its end"},
        {"cut inside the code", whole / 3, "incomplete module file: its "},
        {"cut one byte short", whole - 1, "incomplete module file: its section header table"},
        {"empty", 0, "empty module file (0 bytes)"},
        {"sparse, over the limit", host::max_module_bytes + 1, "is over the limit of 67108864 bytes"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto file = dir.copy_of("adimain");
        std::filesystem::resize_file(file, c.size);
        EXPECT_THAT(load_error(file), AllOf(HasSubstr("adimain.so"), HasSubstr(c.expected))) << c.what;
    }
}

// A file of the right size whose contents are not there yet (zeros: a copy cut short, or an
// output sized before it was written) passes every header check; the loader would crash on
// it. It is refused with one error naming it, and the process goes on.
TEST(Loading, ModuleFilesWhoseContentsAreNotThere) {
    const auto module = test_support::module_file("traffic");
    const auto whole = std::filesystem::file_size(module);
    // Zeros from a fifth on reach into the code and what the loader reads: they crash it.
    for (const uintmax_t zeroed_from : {whole / 5, whole / 4}) {
        TempDir dir;
        const auto file = dir.copy_of("traffic");
        {
            std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
            bytes.seekp(std::streamoff(zeroed_from));
            const std::string zeros(size_t(whole - zeroed_from), '\0');
            bytes.write(zeros.data(), std::streamsize(zeros.size()));
        }
        const std::string error = load_error(file);
        EXPECT_THAT(error, HasSubstr("traffic.so")) << zeroed_from;
        EXPECT_THAT(error, HasSubstr("not a loadable module")) << zeroed_from;
    }
    EXPECT_EQ(load_error(module), "") << "the whole file still loads";
}

// A module file rebuilt while it is loaded, whose new code is not there yet (zeros the
// loader runs as the module's constructors), is refused when it is loaded again, and the
// process goes on: the old copy stays as it was.
TEST(Loading, AModuleFileChangedToOneWhoseCodeIsNotThereIsRefusedOnReload) {
    TempDir dir;
    const auto file = dir.copy_of("traffic");
    host::Panel panel;
    host::Gauge& running = panel.load(file);
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) std::fill_n(bytes.begin() + long(segment.p_offset), segment.p_filesz, '\0');
    }
    std::filesystem::remove(file);  // a new file at the name, as a build writes it
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_THAT(load_error(file), AllOf(HasSubstr("traffic.so"), HasSubstr("the loader crashed on it")));
    running.start();
    panel.begin_cycle();
    running.advance();
    EXPECT_GT(running.width(), 0) << "the copy loaded first still runs";
}

// The same rule for the Windows loader, on images made here: headers, section table and
// every section's data must lie within the file.
TEST(Loading, UnfinishedWindowsImages) {
    auto image = [](uint32_t raw_offset, uint32_t raw_size) {
        std::string bytes(0x200, '\0');
        bytes[0] = 'M', bytes[1] = 'Z', bytes[0x3C] = char(0x80);
        bytes.replace(0x80, 4, std::string("PE\0\0", 4));
        bytes[0x80 + 6] = 1;        // one section
        bytes[0x80 + 20] = char(0xE0);  // optional header size
        const size_t section = 0x80 + 24 + 0xE0;
        for (int i = 0; i < 4; ++i) {
            bytes[section + 16 + i] = char(raw_size >> (8 * i));
            bytes[section + 20 + i] = char(raw_offset >> (8 * i));
        }
        return bytes;
    };
    EXPECT_NO_THROW(host::check_pe_image(image(0x180, 0x80)));
    const std::pair<std::string, std::string> refused[] = {
        {image(0x180, 0x100), "its section data reaches past its end"},
        {image(0x180, 0x80).substr(0, 0x180), "its section table reaches past its end"},
        {image(0x180, 0x80).substr(0, 0x40), "it ends inside its PE header"},
        {"ZM", "not a PE file"},
    };
    for (const auto& [bytes, expected] : refused) {
        try {
            host::check_pe_image(bytes);
            ADD_FAILURE() << "accepted; expected " << expected;
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(expected));
        }
    }
}

TEST(Loading, EachLoadIsAFreshModule) {
    host::Panel panel;
    host::Gauge& first = panel.load(test_support::module_file("probe"));
    host::Gauge& second = panel.load(test_support::module_file("probe"));
    EXPECT_NE(&first.header(), &second.header());
    // The host filled each module's entry 0x0F with its table before any routine ran.
    const PanelServices* first_table = first.import_table()[0].pointer;  // packed: read by copy
    const PanelServices* second_table = second.import_table()[0].pointer;
    EXPECT_EQ(first_table, &panel.services());
    EXPECT_EQ(second_table, &panel.services());
    EXPECT_EQ(first.import_table()[1].id, 0u);
}

// The file behind the mapping that holds `address`, as "device inode" from /proc/self/maps.
std::string mapped_file(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode;
        fields >> range >> permissions >> offset >> device >> inode;
        const size_t dash = range.find('-');
        const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (address >= start && address < end) return device + " " + inode;
    }
    return "";
}

TEST(Loading, CopiesOfTheSameBytesShareTheirCodeButNotTheirState) {
    TempDir dir;
    const auto file = dir.copy_of("probe");
    host::Panel panel;
    host::Gauge& first = panel.load(file);
    host::Gauge& second = panel.load(file);
    // The same path rebuilt: its code comes from its own bytes.
    std::filesystem::copy_file(test_support::module_file("probe_rebuilt"), file,
                               std::filesystem::copy_options::overwrite_existing);
    host::Gauge& rebuilt = panel.load(file);
    auto code = [](const host::Gauge& gauge) { return reinterpret_cast<uintptr_t>(gauge.header().update_routine); };
    ASSERT_NE(mapped_file(code(first)), "");
    EXPECT_NE(code(first), code(second));
    EXPECT_EQ(mapped_file(code(first)), mapped_file(code(second)));
    EXPECT_NE(mapped_file(code(first)), mapped_file(code(rebuilt)));
    EXPECT_NE(mapped_file(reinterpret_cast<uintptr_t>(&first.header())),
              mapped_file(reinterpret_cast<uintptr_t>(&second.header())));
    // Each still runs on its own state after the first is gone.
    panel.unload(first);
    second.start();
    rebuilt.start();
    EXPECT_FALSE(second.element(0).hidden());
    EXPECT_TRUE(rebuilt.element(0).hidden());
}

TEST(Loading, ServiceTableHasOnlyThePanelSlots) {
    host::Panel panel;
    const auto* slots = reinterpret_cast<void* const*>(&panel.services());
    for (int slot = 0; slot < panel_service_slots; ++slot) {
        const bool panel_slot = slot >= 24 && slot <= 41 && slot != 30 && slot != 35;
        EXPECT_EQ(slots[slot] != nullptr, panel_slot) << "slot " << slot;
    }
}

}  // namespace
