// Writes the run's frames as PNG beside the run, on threads that live as long as the writer.
//
// Each frame is a copy of the panel picture, taken at once so that the run can draw on. The
// copies live in snapshots that are used again once their frame is written, and the first
// ones are made and touched on a worker before the run needs them: memory the process has
// not touched yet costs a page fault per page on first use, which on a virtual machine can
// cost ten times the copy itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "render.h"

namespace bench {

class FrameWriter {
public:
    // Frames will be copies of a `width` x `height` surface of `format`; a few snapshots of
    // that size are made ready on a worker straight away.
    FrameWriter(cairo_format_t format, int width, int height);
    // Waits for the frames still queued (their failures are dropped: call finish to see them).
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Copies `panel` (an image surface) now and queues the copy to be written to `file`.
    void write(cairo_surface_t* panel, const std::filesystem::path& file);
    // Waits for every queued frame; rethrows the first failure to write one.
    void finish();

private:
    struct Job {
        host::SurfacePtr snapshot;
        std::filesystem::path file;
    };
    host::SurfacePtr take_snapshot(cairo_surface_t* panel);
    host::SurfacePtr make_snapshot() const;
    void work();

    const cairo_format_t format_;
    const int width_, height_;
    std::mutex mutex_;
    std::condition_variable queued_, done_;
    std::deque<Job> jobs_;                 // waiting for a worker
    std::vector<host::SurfacePtr> spare_;  // snapshots free to take a frame
    size_t unfinished_ = 0;                // jobs queued or being written
    size_t idle_ = 0;                      // workers waiting for a job
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> workers_;
};

}  // namespace bench
