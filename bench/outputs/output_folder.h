// The output folder of a run, written whole or not at all, and only where the bench alone
// wrote before.
//
// A run writes into a hidden partial folder beside the output (".NAME.partial-XXXXXX") and
// moves it into place when it is complete. The output may replace only a folder that holds a
// previous run's output, known by its stamp file; anything else there (a folder the bench did
// not write, a file, a device, a link) is refused before anything is written. Runs to one
// output take a lock file beside it (".NAME.lock", an flock), so a second run at the same
// time is refused instead of racing the first. SIGINT and SIGTERM stop the run between
// cycles and its partial folder is removed; a partial folder left by a run that died
// without cleaning up (SIGKILL, power loss) is removed by the next run to the same output,
// which can prove it dead because that run no longer holds the lock.
#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

// A run stopped by SIGINT, SIGTERM or SIGHUP; its partial output is gone.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal);
    int signal;
};

// Throws Interrupted when SIGINT or SIGTERM arrived while an OutputFolder or a
// CatchInterrupts was open.
void stop_if_interrupted();

// While it lives, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break) are noted instead of
// ending the process, and interrupt a wait in progress (poll, sleep) on Linux: the work stops
// at its next stop_if_interrupted() and cleans up as it unwinds. The handling found is put
// back when it goes. One at a time.
class CatchInterrupts {
public:
    CatchInterrupts();
    ~CatchInterrupts();
    CatchInterrupts(const CatchInterrupts&) = delete;
    CatchInterrupts& operator=(const CatchInterrupts&) = delete;

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

// Puts a run's partial folder in place as its output when a gauge's crash is about to end the
// process: made while the run goes on, run from the crash's signal handler with system calls
// alone. It stamps the folder finished, moves it to the output's name (swapped with a previous
// output, which is then a stale partial folder that the next run to that output removes) and
// removes the lock file. Windows has no crash handler: there it does nothing.
struct CrashCommit {
    std::string partial, out, stamp, stamp_text, lock;
    bool run() const;  // true when the output is in place
};

class OutputFolder {
public:
    // Checks that `out` may be written, takes its lock, removes stale partial folders of
    // earlier runs and makes a fresh partial folder. Throws InputError (one line naming the
    // folder) when `out` is not the bench's to write or another run is writing it.
    explicit OutputFolder(const std::filesystem::path& out);
    // Removes the partial folder unless committed, releases the lock and the signal handlers.
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Where the run writes until it commits.
    const std::filesystem::path& partial() const { return partial_; }
    // Stamps the partial folder and puts it in place of the output, replacing a previous
    // run's output in one step where the file system can swap them.
    void commit();
    // What puts the partial folder in place from a crash handler (see CrashCommit).
    CrashCommit crash_commit() const;

    // The stamp file's name, present in every output the bench wrote.
    static const char* const stamp_name;

private:
    void open();  // the constructor's work, once the system's part of it is made
    void release();
    void remove_stale_partials() const;

    // What each system does its own way (output_folder.cpp, output_folder_windows.cpp); the
    // rest is one for both (output_folder_rules.cpp).
    void lock();           // takes the lock on lock_file_, or refuses
    void catch_signals();  // from now on an interrupt stops the run between cycles
    void release_lock();   // the lock and the signal handling given back, if held
    // Puts the stamped partial folder in place of the output; when it replaced a previous
    // output, partial_ then names the old one, to be removed, and it returns true.
    bool put_in_place();
    static std::filesystem::path make_partial(const std::filesystem::path& out);
    static bool is_own_folder(const std::filesystem::path& path);
    static std::string process_id();

    std::filesystem::path out_;
    std::filesystem::path lock_file_;
    std::filesystem::path partial_;
    bool committed_ = false;
    // The held lock and the signal handling replaced while the folder is open, as each system
    // has them (output_folder.cpp, output_folder_windows.cpp).
    struct Held;
    std::unique_ptr<Held> held_;
};

}  // namespace bench
