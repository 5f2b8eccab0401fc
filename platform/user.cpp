// The user-interface calls and global memory: a headless host has no windows, so message
// boxes become lines on standard error and reports to the host's message sink.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "messages.h"
#include "windows_types.h"

namespace {

observe::MessageSink message_sink = nullptr;
void* message_context = nullptr;

}  // namespace

namespace observe {

void set_message_sink(MessageSink sink, void* context) {
    message_sink = sink;
    message_context = context;
}

}  // namespace observe

extern "C" {

HWND WINAPI GetActiveWindow() { return nullptr; }

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::string_view shown = text ? text : "";
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.remove_suffix(1);
    std::fprintf(stderr, "%s: %.*s\n", caption ? caption : "", static_cast<int>(shown.size()), shown.data());
    std::fflush(stderr);
    if (message_sink) message_sink(caption ? caption : "", text ? text : "", message_context);
    return IDOK;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    // A block of 0 bytes is still a block of its own.
    const SIZE_T size = bytes ? bytes : 1;
    return (flags & GMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL block) {
    std::free(block);
    return nullptr;
}

}  // extern "C"
