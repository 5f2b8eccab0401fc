#include "frame_writer.h"

#include <cstring>

namespace bench {
namespace {

// Frames come tens of cycles apart and take a few milliseconds each to encode: a couple of
// workers keep up, a third covers a burst of frames close together.
constexpr size_t max_workers = 3;
// Snapshots made ready before the first frame: one per worker that a burst would wake.
constexpr size_t snapshots_ahead = 2;

size_t bytes_of(cairo_surface_t* surface) {
    return size_t(cairo_image_surface_get_stride(surface)) * size_t(cairo_image_surface_get_height(surface));
}

}  // namespace

FrameWriter::FrameWriter(cairo_format_t format, int width, int height) : format_(format), width_(width), height_(height) {
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this] {
        for (size_t i = 0; i < snapshots_ahead; ++i) {
            host::SurfacePtr snapshot = make_snapshot();
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(snapshot));
        }
        work();
    });
}

FrameWriter::~FrameWriter() {
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

// A snapshot with every page touched, so that copying into it faults nothing.
host::SurfacePtr FrameWriter::make_snapshot() const {
    host::SurfacePtr snapshot(cairo_image_surface_create(format_, width_, height_));
    cairo_surface_flush(snapshot.get());
    if (unsigned char* data = cairo_image_surface_get_data(snapshot.get())) std::memset(data, 0, bytes_of(snapshot.get()));
    return snapshot;
}

host::SurfacePtr FrameWriter::take_snapshot(cairo_surface_t* panel) {
    host::SurfacePtr snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) snapshot = std::move(spare_.back()), spare_.pop_back();
    }
    const bool fits = snapshot && cairo_image_surface_get_format(panel) == format_ &&
                      cairo_image_surface_get_width(panel) == width_ && cairo_image_surface_get_height(panel) == height_;
    if (!fits)
        snapshot.reset(cairo_image_surface_create(cairo_image_surface_get_format(panel), cairo_image_surface_get_width(panel),
                                                  cairo_image_surface_get_height(panel)));
    cairo_surface_flush(panel);
    cairo_surface_flush(snapshot.get());
    const unsigned char* from = cairo_image_surface_get_data(panel);
    unsigned char* to = cairo_image_surface_get_data(snapshot.get());
    if (from && to && bytes_of(panel) == bytes_of(snapshot.get())) std::memcpy(to, from, bytes_of(panel));
    cairo_surface_mark_dirty(snapshot.get());
    return snapshot;
}

void FrameWriter::write(cairo_surface_t* panel, const std::filesystem::path& file) {
    Job job{take_snapshot(panel), file};
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++unfinished_;
        if (jobs_.size() > idle_ && workers_.size() < max_workers) workers_.emplace_back([this] { work(); });
    }
    queued_.notify_one();
}

void FrameWriter::finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return unfinished_ == 0; });
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

// Writes queued frames until the writer stops; a written frame's snapshot goes back to the
// spares only when it is of the writer's size.
void FrameWriter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            host::write_png(job.snapshot.get(), job.file);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool reusable = cairo_image_surface_get_format(job.snapshot.get()) == format_ &&
                              cairo_image_surface_get_width(job.snapshot.get()) == width_ &&
                              cairo_image_surface_get_height(job.snapshot.get()) == height_;
        lock.lock();
        if (failure && !failure_) failure_ = failure;
        if (reusable) spare_.push_back(std::move(job.snapshot));
        if (--unfinished_ == 0) done_.notify_all();
    }
}

}  // namespace bench
