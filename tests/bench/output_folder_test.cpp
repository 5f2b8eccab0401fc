// The output folder of a run: what it may replace, what it refuses and leaves untouched,
// two runs to one folder, partial folders of runs that died, and a run stopped by a signal.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "output_file.h"
#include "output_folder.h"
#include "scenario.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Each test gets an empty folder named by the process id, and the folder with all its contents is
// removed when the test ends.
struct OutputFolderTest : testing::Test {
    fs::path dir = fs::temp_directory_path() / ("output-folder-" + std::to_string(getpid()));
    OutputFolderTest() { fs::create_directories(dir); }
    ~OutputFolderTest() override { fs::remove_all(dir); }

    // Replaces any earlier contents of the file.
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Tries to take out as an output folder and returns the InputError message, or an empty string
    // when it is taken; the folder is then dropped without commit.
    static std::string refusal(const fs::path& out) {
        try {
            bench::OutputFolder folder(out);
        } catch (const bench::InputError& error) {
            return error.what();
        }
        return "";
    }
    // A finished output holding `text` in result.txt.
    static void finish(const fs::path& out, const std::string& text) {
        // Files go into partial() first; only commit puts them at out, as the checks on
        // out/result.txt below show.
        bench::OutputFolder folder(out);
        write(folder.partial() / "result.txt", text);
        folder.commit();
    }
    // Sorted, so the expected names are listed in alphabetical order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(OutputFolderTest, ReplacesOnlyAPreviousRunsOutput) {
    finish(dir / "out", "first");
    // The second run replaces the first one's finished output rather than being refused.
    finish(dir / "out", "second");
    EXPECT_EQ(read(dir / "out/result.txt"), "second");
    EXPECT_THAT(entries(), testing::ElementsAre("out"));  // no lock file, no partial folder left
}

TEST_F(OutputFolderTest, RefusesWhatTheBenchDidNotWriteAndLeavesItAsItWas) {
    fs::create_directories(dir / "mine");
    write(dir / "mine/thesis.txt", "years of work");
    write(dir / "file", "a file");
    fs::create_directory_symlink(dir / "mine", dir / "link");
    fs::create_directories(dir / "empty");
    struct Case {
        fs::path out;
        std::string expected;
    };
    // The paths ending in a slash, . or .. name existing folders but are refused for how they are
    // spelled; /dev/null exists but is not a folder.
    const Case cases[] = {
        {dir / "mine", "is a folder the bench did not write"},
        {dir / "empty", "is a folder the bench did not write"},
        {dir / "mine/", "give the output folder by its own name"},
        {dir / ".", "give the output folder by its own name"},
        {dir / "mine/..", "give the output folder by its own name"},
        {dir / "file", "is not a folder"},
        {dir / "link", "is a symbolic link"},
        {"/dev/null", "is not a folder"},
    };
    for (const Case& c : cases) {
        const std::string error = refusal(c.out);
        // Each refusal quotes the --out path as given, in single quotes, before the reason.
        EXPECT_THAT(error, HasSubstr("--out '" + c.out.string() + "': " + c.expected)) << c.out;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    EXPECT_EQ(read(dir / "mine/thesis.txt"), "years of work");
    EXPECT_EQ(read(dir / "file"), "a file");
    // The refusals neither created nor removed anything beside the test's own entries.
    EXPECT_THAT(entries(), testing::ElementsAre("empty", "file", "link", "mine"));
}

TEST_F(OutputFolderTest, ASecondRunToTheSameFolderIsRefusedWhileTheFirstWrites) {
    finish(dir / "out", "first");
    {
        // Held without commit for the whole block, so the second OutputFolder made inside refusal
        // is turned away.
        bench::OutputFolder first(dir / "out");
        EXPECT_THAT(refusal(dir / "out"), HasSubstr("another run is writing it now"));
        write(first.partial() / "result.txt", "second");
        first.commit();
    }
    EXPECT_EQ(read(dir / "out/result.txt"), "second");
    // Once first has committed, nothing but out is left in the folder.
    EXPECT_THAT(entries(), testing::ElementsAre("out"));
}

TEST_F(OutputFolderTest, PartialFoldersOfDeadRunsGoButNothingElse) {
    // Partial folders named for out: one with the stamp file and frames, one empty, and one
    // holding only a file the bench did not write; .else.partial-dead02 is named for another
    // output.
    fs::create_directories(dir / ".out.partial-dead01/frames");
    write(dir / ".out.partial-dead01" / bench::OutputFolder::stamp_name, "panelbench run in progress, process 1\n");
    write(dir / ".out.partial-dead01/frames/cycle-00001.png", "picture");
    fs::create_directories(dir / ".out.partial-empty1");
    fs::create_directories(dir / ".out.partial-other1");
    write(dir / ".out.partial-other1/notes.txt", "not the bench's");
    fs::create_directories(dir / ".else.partial-dead02");
    write(dir / ".else.partial-dead02" / bench::OutputFolder::stamp_name, "panelbench run in progress, process 1\n");
    finish(dir / "out", "done");
    // Finishing out removes out's stamped and empty partial folders, and keeps the one with
    // foreign contents and the one for another output.
    EXPECT_THAT(entries(), testing::ElementsAre(".else.partial-dead02", ".out.partial-other1", "out"));
}

// Through the command as a person runs it: one line, exit code 2, the folder as it was.
TEST_F(OutputFolderTest, TheCommandRefusesAForeignFolderWithExitCodeTwo) {
    const fs::path panelbench = test_support::binary_dir() / "bin" / "panelbench";
    // Skipped rather than failed when the command has not been built.
    if (!fs::exists(panelbench)) GTEST_SKIP() << "panelbench is not built";
    fs::create_directories(dir / "mine");
    write(dir / "mine/thesis.txt", "years of work");
    // A scenario of two cycles and no steps on the short panel layout, with the layout's path
    // written into the JSON string.
    write(dir / "s.json", R"({"layout": ")" + (test_support::source_dir() / "tests/bench/scenarios/short-panel.json").string() +
                              R"(", "cycles": 2, "steps": []})");
    // Every path is put in single quotes for the shell, and standard error goes to err.txt so its
    // exact text can be compared.
    const std::string command = "'" + panelbench.string() + "' run '" + (dir / "s.json").string() + "' --fast --out '" +
                                (dir / "mine").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code is read through WIFEXITED and
    // WEXITSTATUS.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(read(dir / "err.txt"), "panelbench: --out '" + (dir / "mine").string() +
                                         "': is a folder the bench did not write (it holds no .panelbench-run); nothing "
                                         "was changed: choose another --out or remove it yourself\n");
    EXPECT_EQ(read(dir / "mine/thesis.txt"), "years of work");
    // Only the test's own files stand beside mine, so the command made nothing in the folder.
    EXPECT_THAT(entries(), testing::ElementsAre("err.txt", "mine", "s.json"));
}

// A real run stopped by SIGINT or SIGTERM ends by that signal and leaves no partial folder.
TEST_F(OutputFolderTest, AnInterruptedRunLeavesNothing) {
    const fs::path panelbench = test_support::binary_dir() / "bin" / "panelbench";
    if (!fs::exists(panelbench)) GTEST_SKIP() << "panelbench is not built";
    const fs::path scenario = dir / "long.json";
    // 100000 cycles keep the run going long enough for it to be stopped while it writes.
    write(scenario, R"({"layout": ")" + (test_support::source_dir() / "tests/bench/scenarios/short-panel.json").string() +
                        R"(", "cycles": 100000, "steps": []})");
    for (const int signal : {SIGINT, SIGTERM}) {
        const pid_t child = fork();
        if (child == 0) {
            // The child's error output is silenced, and _exit(127) is reached only if execl fails,
            // so the test process's exit handlers do not run in the child.
            freopen("/dev/null", "w", stderr);
            execl(panelbench.c_str(), "panelbench", "run", scenario.c_str(), "--out", (dir / "out").c_str(), nullptr);
            _exit(127);
        }
        // Wait until the run writes its partial folder, then stop it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < give_up) {
            for (const auto& entry : fs::directory_iterator(dir))
                writing = writing || fs::exists(entry.path() / "events.jsonl");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(writing);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // The child must have ended by the signal itself, not by an exit after catching it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // After each signal only the scenario remains: no out and no partial folder.
        EXPECT_THAT(entries(), testing::ElementsAre("long.json"));
    }
}

}  // namespace

namespace {

// One file a tool writes (a picture, a recording): what may stand at its path, and a failed
// write that leaves only what was there.
TEST_F(OutputFolderTest, AnOutputFileReplacesOnlyTheBenchsOwnFilesOrWhatItIsToldTo) {
    // The mark is the text given to OutputFile. own.png holds it on its first line; notes.png
    // holds it inside quotes and is still refused below.
    const std::string mark = "made by the bench";
    const fs::path target = dir / "target.txt";
    write(target, "someone's file\n");
    fs::create_directory(dir / "folder");
    fs::create_symlink(target, dir / "link.png");
    // A named pipe, so the path is neither a plain file, a link nor a folder.
    mkfifo((dir / "fifo.png").c_str(), 0600);
    write(dir / "own.png", "header " + mark + "\n");
    write(dir / "notes.png", "notes quoting \"" + mark + "\"\n");
    struct Case {
        std::string name;
        bool force;
        std::string refusal;  // empty: taken
    };
    // force lifts only the refusal of a plain file the bench did not write: links, pipes, folders
    // and /dev/null stay refused with it.
    const Case cases[] = {
        {"new.png", false, ""},
        {"own.png", false, ""},
        {"target.txt", false, "exists and was not written by panelbench; --force replaces it"},
        {"notes.png", false, "exists and was not written by panelbench"},
        {"target.txt", true, ""},
        {"link.png", true, "is a link"},
        {"fifo.png", true, "is not a plain file"},
        {"folder", true, "is a folder"},
        {"missing/new.png", false, "no folder"},
        {"/dev/null", true, "is not a plain file"},
    };
    for (const Case& c : cases) {
        std::string refused;
        try {
            // A temporary that is built and dropped, so only the constructor's checks run; paths
            // starting with / are used as they are.
            bench::OutputFile(c.name[0] == '/' ? fs::path(c.name) : dir / c.name, "--out", mark, 7, c.force);
        } catch (const bench::InputError& error) {
            refused = error.what();
        }
        if (c.refusal.empty()) EXPECT_EQ(refused, "") << c.name;
        else EXPECT_THAT(refused, HasSubstr(c.refusal)) << c.name;
    }

    // Written whole through a temporary file; a link put in its place meanwhile is refused
    // and its target left alone; a failed write leaves what was there and no temporary file.
    const bench::OutputFile out(dir / "new.png", "--out", mark, 7, false);
    out.write("header " + mark);
    EXPECT_EQ(read(dir / "new.png"), "header " + mark);
    // raced is taken while own.png is the bench's file; the file is then swapped for a link to
    // target, and the write must refuse it at that point.
    const bench::OutputFile raced(dir / "own.png", "--out", mark, 7, false);
    fs::remove(dir / "own.png");
    fs::create_symlink(target, dir / "own.png");
    EXPECT_THROW(raced.write("x " + mark), bench::InputError);
    // A writer that throws lets the exception through, and new.png keeps the content from the
    // earlier write.
    EXPECT_THROW(out.write([](const fs::path&) { throw std::runtime_error("disk full"); }), std::runtime_error);
    EXPECT_EQ(read(dir / "new.png"), "header " + mark);
    // The temporary file swapped for a link while it is written: the link's target is not
    // written, nothing is put in place, and the link (not the bench's) is left as it is.
    fs::path swapped;
    // The callback finds the temporary file beside new.png by its .new.png.partial- prefix and
    // puts a link to target in its place before writing through the path it was given.
    EXPECT_THROW(out.write([&](const fs::path& temporary) {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with(".new.png.partial-")) swapped = entry.path();
        fs::remove(swapped);
        fs::create_symlink(target, swapped);
        std::ofstream(temporary) << "header " << mark;
    }),
                 bench::InputError);
    EXPECT_EQ(read(dir / "new.png"), "header " + mark);
    EXPECT_TRUE(fs::is_symlink(swapped));
    fs::remove(swapped);
    EXPECT_EQ(read(target), "someone's file\n");
    // No temporary file is left from any of the writes above.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

}  // namespace
