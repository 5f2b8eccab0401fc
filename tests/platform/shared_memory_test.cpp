// Named shared memory as other local users and processes can meet it: objects someone else
// owns or may write, pipes under the name, creators racing each other, and an object shrunk
// under a mapped view.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <thread>
#include <vector>

#include "file_mapping.h"

namespace {

using testing::HasSubstr;

struct SharedMemory : testing::Test {
    std::string name = "shared-memory-test-" + std::to_string(getpid());
    std::string path = platform::shared_memory_object(name);
    void SetUp() override { shm_unlink(path.c_str()); }
    void TearDown() override {
        shm_unlink(path.c_str());
        unlink(("/dev/shm" + path).c_str());
    }
    // An object of `size` bytes made as another party would, then handed to `change`.
    template <typename Change>
    void make(off_t size, Change change) {
        const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        change(fd);
        close(fd);
    }
};

// Whoever else could write the object could shrink it or set the word: such objects are
// refused by every way in, and the reason is given.
TEST_F(SharedMemory, ObjectsOthersMayWriteOrOwnAreRefusedAndSaySo) {
    struct Case {
        const char* what;
        void (*change)(int fd);
        std::string reason;
        bool applies;
    };
    const Case cases[] = {
        {"writable by others", [](int fd) { fchmod(fd, 0666); }, "others may write it (mode 0666); refused", true},
        {"writable by the group", [](int fd) { fchmod(fd, 0620); }, "others may write it (mode 0620); refused", true},
        {"another user's", [](int fd) { ASSERT_EQ(fchown(fd, 65534, 65534), 0); },
         "owned by another user (uid 65534); refused", geteuid() == 0},
        {"not ours to open", [](int fd) { fchmod(fd, 0400); }, "permission denied", geteuid() != 0},
    };
    for (const Case& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.what);
        shm_unlink(path.c_str());
        make(4, c.change);
        EXPECT_FALSE(observe::read_shared_word(name));
        EXPECT_THAT(observe::shared_memory_failure(), HasSubstr(c.reason));
        EXPECT_FALSE(observe::write_shared_word(name, 1));
        EXPECT_THAT(observe::shared_memory_failure(), HasSubstr(c.reason));
        testing::internal::CaptureStderr();
        EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str()), nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.reason.find("refused") != std::string::npos) {
            EXPECT_EQ(said, "shared memory " + name + ": " + c.reason + "\n");
        }
    }
    shm_unlink(path.c_str());
    EXPECT_FALSE(observe::read_shared_word(name));
    EXPECT_EQ(observe::shared_memory_failure(), "no shared memory by that name");
}

// A pipe under the name would block a reader for ever; it is refused at once instead.
TEST_F(SharedMemory, APipeUnderTheNameIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(("/dev/shm" + path).c_str(), 0600), 0);
    EXPECT_FALSE(observe::read_shared_word(name));
    EXPECT_THAT(observe::shared_memory_failure(), HasSubstr("not a shared-memory object"));
    EXPECT_FALSE(observe::write_shared_word(name, 1));
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4, name.c_str()), nullptr);
}

// Writers racing on an absent name all succeed: none opens the object before its maker sized it.
TEST_F(SharedMemory, WritersRacingToCreateTheWordAllSucceed) {
    constexpr int writers = 4;
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        shm_unlink(path.c_str());
        std::latch start(writers);
        std::vector<char> written(writers);
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                written[size_t(i)] = observe::write_shared_word(name, i + 1);
            });
        for (auto& thread : threads) thread.join();
        for (const char ok : written) failures += !ok;
    }
    EXPECT_EQ(failures, 0);
}

// Another process shrinking the object under a view does not bring this one down: what lies
// past the new end reads 0 and takes writes that go nowhere.
TEST_F(SharedMemory, AViewOutlivesItsObjectShrinking) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<volatile int32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8192));
    ASSERT_NE(view, nullptr);
    view[0] = 7;
    view[1024] = 8;  // the second page
    const int fd = shm_open(path.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[1024], 0);
    view[0] = 9;
    // Grown again, the object is not seen through the replaced pages, but nothing faults.
    ASSERT_EQ(ftruncate(fd, 8192), 0);
    EXPECT_EQ(view[1024], 0);
    close(fd);
    EXPECT_TRUE(UnmapViewOfFile(const_cast<const int32_t*>(view)));
    EXPECT_TRUE(CloseHandle(mapping));
}

// The guard acts only on views: any other fault past a file's end ends the process as before.
TEST_F(SharedMemory, OtherBusErrorsStillEndTheProcess) {
    EXPECT_DEATH(
        {
            HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.c_str());
            MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4);  // the guard is installed
            const int fd = shm_open((path + "-other").c_str(), O_RDWR | O_CREAT, 0600);
            shm_unlink((path + "-other").c_str());
            if (ftruncate(fd, 4096) != 0) _exit(0);
            auto* other = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
            if (ftruncate(fd, 0) != 0) _exit(0);
            (void)other[0];
            _exit(0);
        },
        "");
}

}  // namespace
