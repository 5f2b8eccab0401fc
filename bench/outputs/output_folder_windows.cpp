// The output folder on Windows: the same rules as on Linux (output_folder.h). The lock is the
// lock file held open without sharing, deleted when closed; Ctrl-C and Ctrl-Break stop the
// run between cycles; a previous output is moved aside, then the new one put in its place.
#include <windows.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "output_folder.h"
#include "output_folder_rules.h"
#include "scenario.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace output_rules;

volatile LONG received_signal = 0;

BOOL WINAPI note_signal(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    received_signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    return TRUE;
}

}  // namespace

struct CatchInterrupts::Previous {};

CatchInterrupts::CatchInterrupts() {
    received_signal = 0;
    SetConsoleCtrlHandler(note_signal, TRUE);
}

CatchInterrupts::~CatchInterrupts() { SetConsoleCtrlHandler(note_signal, FALSE); }

struct OutputFolder::Held {
    HANDLE lock = INVALID_HANDLE_VALUE;
    std::optional<CatchInterrupts> interrupts;
};

Interrupted::Interrupted(int signal)
    : std::runtime_error(std::string("interrupted by ") + (signal == SIGINT ? "Ctrl-C" : "Ctrl-Break")), signal(signal) {}

void stop_if_interrupted() {
    if (const int signal = received_signal) throw Interrupted(signal);
}

bool CrashCommit::run() const { return false; }

OutputFolder::OutputFolder(const fs::path& out) : out_(out), held_(std::make_unique<Held>()) { open(); }

OutputFolder::~OutputFolder() { release(); }

bool OutputFolder::is_own_folder(const fs::path& path) { return fs::is_directory(fs::symlink_status(path)); }

// A new folder of the partial pattern: create_directory says whether this call made it.
fs::path OutputFolder::make_partial(const fs::path& out) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream suffix;
        suffix << std::hex << random();
        std::string name = ".";
        name += out.filename().string();
        name += ".partial-";
        name += suffix.str();
        std::error_code error;
        if (fs::create_directory(out.parent_path() / name, error)) return out.parent_path() / name;
        if (error) break;
    }
    refuse(out, "cannot make a folder beside it");
}

std::string OutputFolder::process_id() { return std::to_string(GetCurrentProcessId()); }

void OutputFolder::catch_signals() { held_->interrupts.emplace(); }

void OutputFolder::release_lock() {
    if (held_->lock == INVALID_HANDLE_VALUE) return;
    CloseHandle(held_->lock);  // deletes the lock file
    held_->lock = INVALID_HANDLE_VALUE;
    held_->interrupts.reset();
}

void OutputFolder::lock() {
    const HANDLE file = CreateFileW(lock_file_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) refuse(out_, "another run is writing it now; nothing was changed");
        refuse(out_, "cannot make the lock file " + quoted(lock_file_) + ": error " + std::to_string(GetLastError()));
    }
    held_->lock = file;
}

bool OutputFolder::put_in_place() {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(out_, error))) {
        // Nothing there: MoveFileEx without replacing never overwrites what appeared meanwhile.
        if (!MoveFileExW(partial_.c_str(), out_.c_str(), 0))
            refuse(out_, "cannot put the output in place: error " + std::to_string(GetLastError()));
        return false;
    }
    // A previous output: moved aside over a name of the partial pattern (which a later run
    // clears should this one die here), then the new one put in its place.
    const fs::path aside = make_partial(out_);
    fs::remove(aside, error);
    if (!MoveFileExW(out_.c_str(), aside.c_str(), 0))
        refuse(out_, "cannot move the previous output aside: error " + std::to_string(GetLastError()));
    if (!MoveFileExW(partial_.c_str(), out_.c_str(), 0)) {
        const DWORD failure = GetLastError();
        MoveFileExW(aside.c_str(), out_.c_str(), 0);
        refuse(out_, "cannot put the output in place: error " + std::to_string(failure));
    }
    partial_ = aside;
    return true;
}

}  // namespace bench
