// Linux: a private copy opened with the dynamic loader; bitmaps from <name>.res beside the module.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <elf.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_image.h"
#include "system.h"

namespace host::system {
namespace {

// The dynamic loader hands out one copy of a file per file, so each load goes through a copy
// of its own: an anonymous memory file, loaded through its /proc/self/fd name. It has no name
// on any disk, so nothing of it outlives the process, however that ends.
int private_copy(const std::filesystem::path& file, const std::string& bytes) {
    const int fd = memfd_create(file.stem().c_str(), MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a private copy: ") + std::strerror(errno));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = errno;
            close(fd);
            throw std::runtime_error(std::string("cannot make a private copy: ") + std::strerror(error));
        }
        done += size_t(written);
    }
    return fd;
}

// ---- Read-only pages shared between the copies of one module file ----
//
// Every copy is a file of its own, so without help each one brings its own physical pages of
// code and constants: a panel with eight copies of a gauge runs eight copies of the same
// machine code through the caches. Only the writable segment (module state, records, GOT)
// has to be private. So the first copy of some bytes stays open, and each later copy of the
// same bytes has its read-only segments mapped from it instead, once they are checked to be
// the same bytes the loader mapped.

struct SharedFile {
    std::string bytes;  // the module file as loaded
    int fd = -1;        // the first copy of it, unlinked
    SharedFile() = default;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile() {
        if (fd >= 0) close(fd);
    }
};

std::mutex shared_mutex;
std::vector<std::weak_ptr<SharedFile>> shared_files;                 // by content

std::shared_ptr<SharedFile> find_shared(const std::string& bytes) {
    std::erase_if(shared_files, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : shared_files)
        if (auto file = weak.lock(); file && file->bytes == bytes) return file;
    return nullptr;
}

// Whole pages compared as they are mapped: they may hold the module's globals with the
// sanitizer's red zones between them, which is no fault of reading the page.
[[gnu::no_sanitize_address]] bool same_pages(const void* a, const void* b, size_t length) {
    const auto* left = static_cast<const uint64_t*>(a);
    const auto* right = static_cast<const uint64_t*>(b);
    for (size_t i = 0; i < length / sizeof(uint64_t); ++i)
        if (left[i] != right[i]) return false;
    return true;
}

// Replaces one loaded read-only range with the same pages of the shared file; leaves it
// alone unless they hold the same bytes.
void share_range(uintptr_t start, size_t length, off_t offset, int protection, int fd) {
    void* shared = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, offset);
    if (shared == MAP_FAILED) return;
    if (!same_pages(shared, reinterpret_cast<const void*>(start), length) ||
        mprotect(shared, length, protection) != 0 ||
        mremap(shared, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(start)) == MAP_FAILED)
        munmap(shared, length);
}

void share_read_only_segments(void* handle, const SharedFile& file) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
    const std::string& bytes = file.bytes;
    if (bytes.size() < sizeof(ElfW(Ehdr))) return;
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phoff > bytes.size() ||
        (bytes.size() - header.e_phoff) / sizeof(ElfW(Phdr)) < header.e_phnum)
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // Writable segments are the copy's own; a segment longer in memory than in the file
        // ends in zeroed pages of the copy's own.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || segment.p_memsz != segment.p_filesz ||
            segment.p_filesz == 0 || segment.p_offset % page != segment.p_vaddr % page)
            continue;
        const uintptr_t start = (map->l_addr + segment.p_vaddr) & ~(page - 1);
        const uintptr_t end = (map->l_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
        const int protection = PROT_READ | ((segment.p_flags & PF_X) ? PROT_EXEC : 0);
        share_range(start, end - start, off_t(segment.p_offset & ~(page - 1)), protection, file.fd);
    }
}

// A loaded copy: its memory file stays open while it is loaded, so that its /proc/self/fd
// name stays its own (the dynamic loader takes a name it has loaded as that module).
struct LoadedCopy {
    int fd = -1;
    std::shared_ptr<SharedFile> shared;
};
std::map<void*, LoadedCopy> loaded_copies;

// After a copy is loaded: remember it (a second descriptor of `fd`) as the first of its
// bytes, or map the first one's pages.
void share_with_earlier_copies(void* handle, int fd, const std::string& bytes) {
    std::lock_guard lock(shared_mutex);
    std::shared_ptr<SharedFile> file = find_shared(bytes);
    if (file) {
        share_read_only_segments(handle, *file);
    } else if (const int first = fcntl(fd, F_DUPFD_CLOEXEC, 0); first >= 0) {
        file = std::make_shared<SharedFile>();
        file->fd = first;
        file->bytes = bytes;
        shared_files.push_back(file);
    }
    loaded_copies[handle] = {fd, std::move(file)};
}

// Opens the memory file `fd` with the dynamic loader under a name no loaded module has: a
// module unloaded in name only (the loader may keep one that it cannot unload) would
// otherwise be handed out again. Moves `fd` to another number when its name is taken.
void* open_copy(int& fd) {
    for (int attempt = 0; attempt < 1024; ++attempt) {
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        void* taken = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!taken) return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        dlclose(taken);
        const int other = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        if (other < 0) break;
        close(fd);
        fd = other;
    }
    errno = EMFILE;
    return nullptr;
}

// A file whose headers are whole may still not be a module the loader can take: contents
// missing (a copy cut short, an output sized before it was written) or a dynamic section that
// points anywhere make the loader crash, or end the process on an assertion of its own. So
// what the loader reads of a module before any of its code runs is checked first: the dynamic
// section, the string and symbol tables and the hash table it names, the relocations (each
// writes into a writable segment and names a symbol the table holds) and the versions needed.
void check_dynamic(const std::string& bytes) {
    const auto refuse = [](const std::string& why) {
        throw std::runtime_error("not a loadable module: " + why + "; its contents are damaged or incomplete");
    };
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);  // whole: check_elf_image held it
    std::vector<ElfW(Phdr)> loads;
    std::optional<ElfW(Phdr)> dynamic;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * header.e_phentsize, sizeof segment);
        if (segment.p_type == PT_LOAD) loads.push_back(segment);
        if (segment.p_type == PT_DYNAMIC) dynamic = segment;
    }
    // Where `size` bytes at `address` are in the file, when a loadable segment holds them there.
    const auto in_file = [&](uint64_t address, uint64_t size) -> std::optional<uint64_t> {
        for (const ElfW(Phdr)& load : loads)
            if (address >= load.p_vaddr && size <= load.p_filesz && address - load.p_vaddr <= load.p_filesz - size)
                return load.p_offset + (address - load.p_vaddr);
        return std::nullopt;
    };
    const auto writable = [&](uint64_t address, uint64_t size) {
        for (const ElfW(Phdr)& load : loads)
            if ((load.p_flags & PF_W) && address >= load.p_vaddr && size <= load.p_memsz &&
                address - load.p_vaddr <= load.p_memsz - size)
                return true;
        return false;
    };
    const auto read = [&]<class T>(uint64_t offset, T& into) { std::memcpy(&into, bytes.data() + offset, sizeof into); };

    if (!dynamic) refuse("it has no dynamic section");
    const auto table = in_file(dynamic->p_vaddr, dynamic->p_filesz);
    if (!table) refuse("its dynamic section lies outside what is loaded");
    std::map<int64_t, uint64_t> tags;
    std::vector<uint64_t> needed;
    bool ended = false;
    for (uint64_t at = 0; !ended && at + sizeof(ElfW(Dyn)) <= dynamic->p_filesz; at += sizeof(ElfW(Dyn))) {
        ElfW(Dyn) entry;
        read(*table + at, entry);
        if (entry.d_tag == DT_NULL) ended = true;
        else if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
        else tags[entry.d_tag] = entry.d_un.d_val;
    }
    if (!ended) refuse("its dynamic section has no end");
    const auto tag = [&](int64_t name) -> std::optional<uint64_t> {
        const auto found = tags.find(name);
        return found == tags.end() ? std::nullopt : std::optional<uint64_t>(found->second);
    };
    for (const int64_t required : {DT_STRTAB, DT_STRSZ, DT_SYMTAB})
        if (!tag(required)) refuse("its dynamic section names no string or symbol table");
    if (!tag(DT_GNU_HASH) && !tag(DT_HASH)) refuse("its dynamic section names no hash table");
    if (tag(DT_SYMENT).value_or(sizeof(ElfW(Sym))) != sizeof(ElfW(Sym)) ||
        tag(DT_RELAENT).value_or(sizeof(ElfW(Rela))) != sizeof(ElfW(Rela)) || tag(DT_REL) || tag(DT_PLTREL).value_or(DT_RELA) != DT_RELA)
        refuse("its dynamic section gives entries of another size or kind");

    const uint64_t strsz = *tag(DT_STRSZ);
    const auto strings = in_file(*tag(DT_STRTAB), strsz);
    if (!strings || strsz == 0 || bytes[*strings + strsz - 1] != '\0') refuse("its string table lies outside what is loaded");
    for (const uint64_t name : needed)
        if (name >= strsz) refuse("a library it needs is named outside its string table");
    // The symbol table's length is not written down: it ends where its segment's file part
    // ends, or where the string table starts after it.
    const uint64_t symtab = *tag(DT_SYMTAB);
    uint64_t symbols = 0;
    for (const ElfW(Phdr)& load : loads)
        if (symtab >= load.p_vaddr && symtab - load.p_vaddr < load.p_filesz)
            symbols = (load.p_filesz - (symtab - load.p_vaddr)) / sizeof(ElfW(Sym));
    if (*tag(DT_STRTAB) > symtab) symbols = std::min<uint64_t>(symbols, (*tag(DT_STRTAB) - symtab) / sizeof(ElfW(Sym)));
    if (symbols == 0) refuse("its symbol table lies outside what is loaded");
    const auto symbol_name = [&](uint64_t index) {
        ElfW(Sym) symbol;
        read(*in_file(symtab + index * sizeof symbol, sizeof symbol), symbol);
        return uint64_t(symbol.st_name);
    };

    if (const auto gnu = tag(DT_GNU_HASH)) {
        const auto head = in_file(*gnu, 16);
        uint32_t words[4] = {};
        if (head) read(*head, words);
        const uint64_t buckets = words[0], bloom = words[2];
        if (!head || buckets == 0 || bloom == 0 || (bloom & (bloom - 1)) != 0 ||
            !in_file(*gnu, 16 + bloom * sizeof(ElfW(Addr)) + buckets * 4) || words[1] > symbols)
            refuse("its hash table is damaged");
    } else {
        const auto head = in_file(*tag(DT_HASH), 8);
        uint32_t words[2] = {};
        if (head) read(*head, words);
        if (!head || words[0] == 0 || words[1] > symbols || !in_file(*tag(DT_HASH), 8 + (uint64_t(words[0]) + words[1]) * 4))
            refuse("its hash table is damaged");
    }

    const bool text_relocations = tag(DT_TEXTREL) || (tag(DT_FLAGS).value_or(0) & DF_TEXTREL);
    // The loader takes the first DT_RELACOUNT relocations as relative ones without looking.
    if (const auto relative = tag(DT_RELACOUNT)) {
        const auto list = tag(DT_RELA) ? in_file(*tag(DT_RELA), tag(DT_RELASZ).value_or(0)) : std::nullopt;
        if (!list || *relative > tag(DT_RELASZ).value_or(0) / sizeof(ElfW(Rela))) refuse("its relocations are damaged");
        for (uint64_t i = 0; i < *relative; ++i) {
            ElfW(Rela) relocation;
            read(*list + i * sizeof relocation, relocation);
            if (ELF64_R_TYPE(relocation.r_info) != R_X86_64_RELATIVE) refuse("its relocations are damaged");
        }
    }
    for (const auto& [where, size] : {std::pair{tag(DT_RELA), tag(DT_RELASZ)}, {tag(DT_JMPREL), tag(DT_PLTRELSZ)}}) {
        if (!where) continue;
        const auto list = in_file(*where, size.value_or(0));
        if (!list || size.value_or(0) % sizeof(ElfW(Rela)) != 0) refuse("its relocations lie outside what is loaded");
        for (uint64_t at = 0; at < *size; at += sizeof(ElfW(Rela))) {
            ElfW(Rela) relocation;
            read(*list + at, relocation);
            if (ELF64_R_TYPE(relocation.r_info) == R_X86_64_NONE) continue;
            const uint64_t symbol = ELF64_R_SYM(relocation.r_info);
            if (!text_relocations && !writable(relocation.r_offset, sizeof(ElfW(Addr))))
                refuse("a relocation writes outside its writable segments");
            if (symbol >= symbols || symbol_name(symbol) >= strsz) refuse("a relocation names a symbol its tables do not hold");
        }
    }
    for (const auto& [where, size] : {std::pair{tag(DT_INIT_ARRAY), tag(DT_INIT_ARRAYSZ)}, {tag(DT_FINI_ARRAY), tag(DT_FINI_ARRAYSZ)}})
        if (where && !writable(*where, size.value_or(0))) refuse("its constructors lie outside what is loaded");

    // The versions it needs: a chain of records, each with a chain of names.
    uint64_t files = tag(DT_VERNEEDNUM).value_or(0);
    for (uint64_t address = tag(DT_VERNEED).value_or(0); files > 0 && address; --files) {
        const auto record = in_file(address, sizeof(ElfW(Verneed)));
        if (!record) refuse("the versions it needs lie outside what is loaded");
        ElfW(Verneed) need;
        read(*record, need);
        if (need.vn_file >= strsz || need.vn_cnt > 4096) refuse("the versions it needs are damaged");
        uint64_t name = address + need.vn_aux;
        for (uint32_t i = 0; i < need.vn_cnt; ++i) {
            const auto aux = in_file(name, sizeof(ElfW(Vernaux)));
            if (!aux) refuse("the versions it needs lie outside what is loaded");
            ElfW(Vernaux) version;
            read(*aux, version);
            if (version.vna_name >= strsz) refuse("the versions it needs are damaged");
            name += version.vna_next;
        }
        address = need.vn_next ? address + need.vn_next : 0;
    }
    if (const auto versions = tag(DT_VERSYM); versions && !in_file(*versions, sizeof(ElfW(Half))))
        refuse("its symbol versions lie outside what is loaded");
}

// What the dynamic section's checks cannot see (the module's own constructors, zeroed code)
// still crashes the loader. A module file that changed since this process loaded it (a
// rebuilt module reloaded by `serve`, which must go on running) is therefore first loaded by
// a child process that then ends at once; the real load follows only when the child's did.
// First loads are not tried: a command that cannot load its modules ends anyway, and a child
// per module would cost each start tens of milliseconds. Throws std::runtime_error saying how
// the trial ended.
void trial_load(int fd) {
    // Not 1: a sanitizer's runtime ends a process whose code crashed with exit code 1.
    constexpr int loader_refused = 3;
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("cannot try loading it: ") + std::strerror(errno));
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A crash of the trial is the trial's end, not a crash line of the program's own
        // handler (or a sanitizer's) speaking for the parent.
        for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(crash, SIG_DFL);
        // The loader's own words of a failure go nowhere: the trial's end says it.
        if (const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC); quiet >= 0) dup2(quiet, STDERR_FILENO);
        _exit(open_copy(fd) ? 0 : loader_refused);  // under a name no loaded module has, as the real load
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) throw std::runtime_error(std::string("cannot try loading it: ") + std::strerror(errno));
        if (waited == 10000) {  // ten seconds: a constructor that never returns
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            throw std::runtime_error("not a loadable module: loading it did not end within 10 s");
        }
        usleep(1000);
    }
    // The loader's own refusal is told by the real load, in its words.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == loader_refused)) return;
    if (WIFSIGNALED(status))
        throw std::runtime_error(std::string("not a loadable module: the loader crashed on it (") + strsignal(WTERMSIG(status)) +
                                 "); its contents are damaged or incomplete");
    throw std::runtime_error("not a loadable module: the loader gave up on it (exit code " + std::to_string(WEXITSTATUS(status)) +
                             "); its contents are damaged or incomplete");
}

// The bytes each module file held when this process last loaded it (by hash and size).
std::map<std::filesystem::path, std::pair<size_t, size_t>> loaded_as;

// True when `file` was loaded before with other bytes, and remembers these.
bool changed_since_loaded(const std::filesystem::path& file, const std::string& bytes) {
    const std::pair<size_t, size_t> now{std::hash<std::string>{}(bytes), bytes.size()};
    std::lock_guard lock(shared_mutex);
    const auto [known, first] = loaded_as.try_emplace(std::filesystem::absolute(file).lexically_normal(), now);
    const bool changed = !first && known->second != now;
    known->second = now;
    return changed;
}

}  // namespace

const char* const module_extension = ".so";

void* load_private_copy(const std::filesystem::path& file) {
    const std::string bytes = read_module_bytes(file);
    check_elf_image(bytes);
    check_dynamic(bytes);
    int fd = private_copy(file, bytes);
    if (changed_since_loaded(file, bytes)) try {
            trial_load(fd);
        } catch (...) {
            close(fd);
            throw;
        }
    void* handle = open_copy(fd);
    if (!handle) {
        const char* error = dlerror();
        close(fd);
        throw std::runtime_error(std::string("not a loadable module: ") + (error ? error : "no free name to load it by"));
    }
    share_with_earlier_copies(handle, fd, bytes);
    return handle;
}

void* find_export(void* handle, const char* name) { return dlsym(handle, name); }

void unload(void* handle) {
    LoadedCopy copy;
    {
        std::lock_guard lock(shared_mutex);
        const auto found = loaded_copies.find(handle);
        if (found != loaded_copies.end()) {
            copy = std::move(found->second);
            loaded_copies.erase(found);
        }
    }
    // The mappings keep the memory file's pages; its name is given up once it is unloaded.
    dlclose(handle);
    if (copy.fd >= 0) close(copy.fd);
}

BitmapSet module_bitmaps(void*, const std::filesystem::path& file) {
    std::filesystem::path resources = file;
    resources.replace_extension(".res");
    return read_resource_bitmaps(resources);
}

std::filesystem::path executable_file() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

}  // namespace host::system
