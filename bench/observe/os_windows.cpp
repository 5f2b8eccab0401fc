// Windows: the gauges call the system itself. To see what they ask of it, the bench points
// the entries of a loaded module's import table for MessageBoxA, mmioOpenA and
// DirectSoundCreate at watchers here, which report to the sinks of messages.h and pass the
// call on; a sound device and its buffers are watched through their interfaces' method
// tables. The shared words are the system's named file mappings, which live while any
// handle to them is open.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "file_mapping.h"
#include "messages.h"
#include "os.h"

namespace bench::os {
namespace {

observe::MessageSink message_sink = nullptr;
void* message_context = nullptr;
observe::SoundSink sound_sink = nullptr;
void* sound_context = nullptr;

// ---- Import tables ----

// Points the import of `function` from `dll` in `module` at `watcher`; keeps the system's
// address in `original` (the same for every module).
void redirect(HMODULE module, const char* dll, const char* function, void* watcher, void** original) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return;
    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (import->OriginalFirstThunk ? import->OriginalFirstThunk
                                                                                                      : import->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            if (slots->u1.Function != reinterpret_cast<ULONG_PTR>(watcher)) {
                *original = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(watcher);
            }
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
        }
    }
}

// Points entry `index` of an interface's method table at `watcher`, once.
void redirect_method(void* object, size_t index, void* watcher, void** original) {
    void** table = *static_cast<void***>(object);
    if (table[index] == watcher) return;
    DWORD protection = 0;
    VirtualProtect(&table[index], sizeof(void*), PAGE_READWRITE, &protection);
    *original = table[index];
    table[index] = watcher;
    VirtualProtect(&table[index], sizeof(void*), protection, &protection);
}

// ---- Message boxes ----

using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
void* system_message_box = nullptr;

// The bench runs without a person to answer: the box becomes a line on standard error and a
// report to the sink, and is answered OK, as on Linux.
int WINAPI watch_message_box(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::string shown = text ? text : "";
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", shown.c_str());
    std::fflush(stderr);
    if (message_sink) message_sink(caption ? caption : "", text ? text : "", message_context);
    return IDOK;
}

// ---- Sound files and buffers ----

using MmioOpenFunction = HMMIO(WINAPI*)(LPSTR, LPMMIOINFO, DWORD);
void* system_mmio_open = nullptr;
std::string riff_file_read_last;

HMMIO WINAPI watch_mmio_open(LPSTR name, LPMMIOINFO info, DWORD flags) {
    const HMMIO opened = reinterpret_cast<MmioOpenFunction>(system_mmio_open)(name, info, flags);
    if (opened && name) riff_file_read_last = name;
    return opened;
}

struct Buffer {
    uint32_t serial, bytes, frequency;
    uint16_t channels, bits;
    std::string source;
};
std::map<IDirectSoundBuffer*, Buffer> buffers;
uint32_t buffers_made = 0;

void report(IDirectSoundBuffer* buffer, observe::SoundActivity activity) {
    const auto found = buffers.find(buffer);
    if (found == buffers.end() || !sound_sink) return;
    const Buffer& b = found->second;
    const observe::SoundEvent event{activity, b.serial, b.bytes, b.frequency, b.channels, b.bits, b.source.c_str()};
    sound_sink(event, sound_context);
}

bool playing(IDirectSoundBuffer* buffer) {
    DWORD status = 0;
    return SUCCEEDED(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

// Method-table positions of IDirectSound and IDirectSoundBuffer.
constexpr size_t release_method = 2, create_buffer_method = 3, play_method = 12, set_position_method = 13,
                 stop_method = 18;

void* system_release = nullptr;
void* system_play = nullptr;
void* system_set_position = nullptr;
void* system_stop = nullptr;
void* system_create_buffer = nullptr;
void* system_direct_sound_create = nullptr;

ULONG STDMETHODCALLTYPE watch_release(IDirectSoundBuffer* buffer) {
    const ULONG left = reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(IDirectSoundBuffer*)>(system_release)(buffer);
    if (left == 0 && buffers.count(buffer)) {
        report(buffer, observe::SoundActivity::released);
        buffers.erase(buffer);
    }
    return left;
}

HRESULT STDMETHODCALLTYPE watch_play(IDirectSoundBuffer* buffer, DWORD reserved, DWORD priority, DWORD flags) {
    const bool was_playing = playing(buffer);
    const HRESULT result = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IDirectSoundBuffer*, DWORD, DWORD, DWORD)>(
        system_play)(buffer, reserved, priority, flags);
    if (SUCCEEDED(result) && !was_playing) report(buffer, observe::SoundActivity::start);
    return result;
}

HRESULT STDMETHODCALLTYPE watch_set_position(IDirectSoundBuffer* buffer, DWORD position) {
    const bool was_playing = playing(buffer);
    const HRESULT result =
        reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IDirectSoundBuffer*, DWORD)>(system_set_position)(buffer, position);
    if (SUCCEEDED(result) && was_playing) report(buffer, observe::SoundActivity::rewind);
    return result;
}

HRESULT STDMETHODCALLTYPE watch_stop(IDirectSoundBuffer* buffer) {
    const HRESULT result = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IDirectSoundBuffer*)>(system_stop)(buffer);
    if (SUCCEEDED(result)) report(buffer, observe::SoundActivity::stop);
    return result;
}

HRESULT STDMETHODCALLTYPE watch_create_buffer(IDirectSound* device, LPCDSBUFFERDESC description,
                                              LPDIRECTSOUNDBUFFER* made, LPUNKNOWN outer) {
    const HRESULT result = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IDirectSound*, LPCDSBUFFERDESC,
                                                                         LPDIRECTSOUNDBUFFER*, LPUNKNOWN)>(
        system_create_buffer)(device, description, made, outer);
    if (FAILED(result) || !made || !*made || !description) return result;
    IDirectSoundBuffer* buffer = *made;
    const WAVEFORMATEX* format = description->lpwfxFormat;
    buffers[buffer] = {++buffers_made, description->dwBufferBytes, format ? format->nSamplesPerSec : 0,
                       format ? format->nChannels : WORD(0), format ? format->wBitsPerSample : WORD(0),
                       riff_file_read_last};
    redirect_method(buffer, release_method, reinterpret_cast<void*>(watch_release), &system_release);
    redirect_method(buffer, play_method, reinterpret_cast<void*>(watch_play), &system_play);
    redirect_method(buffer, set_position_method, reinterpret_cast<void*>(watch_set_position), &system_set_position);
    redirect_method(buffer, stop_method, reinterpret_cast<void*>(watch_stop), &system_stop);
    report(buffer, observe::SoundActivity::made);
    return result;
}

HRESULT WINAPI watch_direct_sound_create(LPCGUID guid, LPDIRECTSOUND* device, LPUNKNOWN outer) {
    const HRESULT result = reinterpret_cast<HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN)>(
        system_direct_sound_create)(guid, device, outer);
    if (SUCCEEDED(result) && device && *device)
        redirect_method(*device, create_buffer_method, reinterpret_cast<void*>(watch_create_buffer),
                        &system_create_buffer);
    return result;
}

}  // namespace

void capture_sound(const std::filesystem::path&) {}

void mute_sound_by_default() {}

void watch(const host::Gauge& gauge) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&gauge.header()), &module))
        return;
    redirect(module, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(watch_message_box), &system_message_box);
    redirect(module, "winmm.dll", "mmioOpenA", reinterpret_cast<void*>(watch_mmio_open), &system_mmio_open);
    redirect(module, "dsound.dll", "DirectSoundCreate", reinterpret_cast<void*>(watch_direct_sound_create),
             &system_direct_sound_create);
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace bench::os

// ---- The observation interface, which the platform library implements on Linux ----

namespace observe {

void set_message_sink(MessageSink sink, void* context) {
    bench::os::message_sink = sink;
    bench::os::message_context = context;
}

void set_sound_sink(SoundSink sink, void* context) {
    bench::os::sound_sink = sink;
    bench::os::sound_context = context;
}

}  // namespace observe

namespace platform {

bool valid_shared_memory_name(std::string_view name) {
    return !name.empty() && name.size() <= 250 && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace platform

namespace observe {

using platform::valid_shared_memory_name;

namespace {

thread_local std::string failure;

bool fail(const std::string& why) {
    failure = why;
    return false;
}

// The system's reason for the last failed call.
std::string system_reason() {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return "no shared memory by that name";
    if (code == ERROR_ACCESS_DENIED) return "permission denied";
    return "system error " + std::to_string(code);
}

// Runs `use` on a view of the word at the start of the mapping `name`; false when the
// mapping cannot be had. `create` makes it (4 zero bytes) when absent.
template <class Use>
bool with_word(std::string_view name, bool create, DWORD access, Use&& use) {
    if (!valid_shared_memory_name(name)) return fail("not a shared-memory name");
    const std::string object(name);
    HANDLE mapping = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, object.c_str())
                            : OpenFileMappingA(access, FALSE, object.c_str());
    if (!mapping) return fail(system_reason());
    void* view = MapViewOfFile(mapping, access, 0, 0, 4);
    const std::string reason = view ? std::string() : "smaller than 4 bytes or not mappable: " + system_reason();
    if (view) {
        use(static_cast<int32_t*>(view));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return view ? true : fail(reason);
}

// The words this process wrote, each held open by one handle: a word the bench writes stands
// for an outside writer that keeps running (as the Linux stand-in's words outlive their
// handles), so it lives until the bench gives it back (remove_shared_memory) or ends. Without
// it a gauge killed and reloaded would find a fresh zero word.
std::map<std::string, HANDLE, std::less<>> held;

void hold(std::string_view name) {
    if (held.count(name)) return;
    if (HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, std::string(name).c_str()))
        held.emplace(std::string(name), mapping);
}

void let_go(std::string_view name) {
    if (const auto found = held.find(name); found != held.end()) {
        CloseHandle(found->second);
        held.erase(found);
    }
}

}  // namespace

std::optional<int32_t> read_shared_word(std::string_view name) {
    int32_t word = 0;
    if (!with_word(name, false, FILE_MAP_READ, [&](int32_t* view) { word = *view; })) return std::nullopt;
    return word;
}

// The mapping lives while any handle to it is open: this process holds one from its first
// write on (see `held`).
bool write_shared_word(std::string_view name, int32_t value) {
    if (!with_word(name, true, FILE_MAP_WRITE, [&](int32_t* view) { *view = value; })) return false;
    hold(name);
    return true;
}

const std::string& shared_memory_failure() { return failure; }

// Windows names a mapping for as long as it is open and has no way to remove the name: this
// lets go of this process's handle and says whether a mapping of that name still exists.
bool remove_shared_memory(std::string_view name) {
    let_go(name);
    return with_word(name, false, FILE_MAP_READ, [](int32_t*) {});
}

}  // namespace observe
