// What check --coverage reads of a module's counters: the counters written under a folder of
// their own (GCOV_PREFIX), read back with the build's notes files, the lines and branches of
// one gauge's sources only, and the lines no case reached as ranges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "coverage.h"

extern "C" void __gcov_dump();
extern "C" void __gcov_reset();
int reachprobe(int x);

namespace {

namespace fs = std::filesystem;

TEST(Coverage, TheCountersOfOneFoldersSourcesAreReadWithTheUnreachedLinesAsRanges) {
    const fs::path counters = fs::temp_directory_path() / ("coverage-test-" + std::to_string(getpid()));
    __gcov_reset();
    setenv("GCOV_PREFIX", counters.c_str(), 1);
    EXPECT_EQ(reachprobe(5), 1);
    EXPECT_EQ(reachprobe(1), 2);
    __gcov_dump();
    unsetenv("GCOV_PREFIX");

    const bench::check::Reach reach = bench::check::read_reach(counters, "reachprobe");
    const bench::check::Reach none = bench::check::read_reach(counters, "no-such-gauge");
    fs::remove_all(counters);

    ASSERT_EQ(reach.files.size(), 1u);
    EXPECT_EQ(fs::path(reach.files.begin()->first).filename(), "reachprobe.cpp");
    EXPECT_TRUE(none.empty());
    // Both ways of the first test taken, the second never true: its two lines unreached.
    ASSERT_EQ(reach.unreached().size(), 1u);
    EXPECT_EQ(reach.unreached()[0].first, "reachprobe.cpp");
    EXPECT_EQ(reach.unreached()[0].second, "10-11");
    EXPECT_EQ(reach.lines() - reach.lines_reached(), 2u);
    EXPECT_EQ(reach.branches(), 4u);
    EXPECT_EQ(reach.branches_taken(), 3u);

    // What a second case adds is counted once.
    bench::check::Reach total;
    EXPECT_EQ(total.add(reach), reach.lines_reached() + reach.branches_taken());
    EXPECT_EQ(total.add(reach), 0u);
}

}  // namespace
