/*
 * Hands lines from the posting side to a detached thread through a small queue guarded by one
 * mutex. Post queues a line and signals `wake`; the thread takes it out, writes it with the mutex
 * released, and signals `idle` when nothing is left or a write has failed. Both sides hold the
 * shared state through a shared_ptr, so it lives until the last of them lets go. A caller that
 * wants its last lines written calls Finish before destroying the writer.
 */
#include "LineWriter.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tools {

namespace {

#ifdef _WIN32
int Duplicate(int descriptor) { return _dup(descriptor); }
void CloseDescriptor(int descriptor) { _close(descriptor); }
long WriteSome(int descriptor, const char* data, std::size_t size) {
    return _write(descriptor, data, static_cast<unsigned>(size));
}
#else
// F_DUPFD_CLOEXEC keeps the duplicate from passing to a program started with exec, which would
// otherwise hold the pipe or file open.
int Duplicate(int descriptor) { return fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }
void CloseDescriptor(int descriptor) { close(descriptor); }
long WriteSome(int descriptor, const char* data, std::size_t size) { return write(descriptor, data, size); }
#endif

}  // namespace

// What the writing thread and the owner share; the thread holds it too, so that it may
// outlive the owner while a write holds it up.
struct LineWriter::Shared {
    std::mutex mutex;
    std::condition_variable wake;  // a line posted, or closing
    std::condition_variable idle;  // nothing left to write, or a write failed
    std::deque<std::string> pending;
    std::size_t depth = 1;
    bool writing = false;
    bool closing = false;
    bool failed = false;
    std::string error;
    int descriptor = -1;

    // Call with the mutex held. `writing` is needed because a line being written has already left
    // `pending`, so an empty queue alone doesn't mean the work is done.
    bool Done() const { return failed || (pending.empty() && !writing); }

    // Blocks for as long as the descriptor does: that is what the thread is for.
    bool WriteAll(const std::string& line, std::string& why) const {
        std::size_t done = 0;
        while (done < line.size()) {
            // A write may take only part of the line: if 60 of 100 bytes go out, the next call
            // offers the other 40.
            const long wrote = WriteSome(descriptor, line.data() + done, line.size() - done);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                why = std::strerror(errno);
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return closing || !pending.empty(); });
            // Closing is tested before the queue, so the thread ends without taking another line.
            if (closing) break;
            const std::string line = std::move(pending.front());
            pending.pop_front();
            writing = true;
            // The mutex is free during the write, so Post, Finish and Failed can take it while the
            // descriptor blocks.
            lock.unlock();
            std::string why;
            const bool wrote = WriteAll(line, why);
            lock.lock();
            writing = false;
            if (!wrote) {
                failed = true;
                error = why;
                pending.clear();
            }
            if (Done()) idle.notify_all();
            if (failed) break;
        }
        CloseDescriptor(descriptor);
    }
};

LineWriter::LineWriter(int descriptor, std::size_t depth) : shared_(std::make_shared<Shared>()) {
    // A depth of 0 would make Post call pop_front on an empty queue, which is undefined.
    shared_->depth = depth > 0 ? depth : 1;
    shared_->descriptor = Duplicate(descriptor);
    // No thread is started here, so `failed` has to be set: Post then drops its lines and Finish
    // returns false at once.
    if (shared_->descriptor < 0) {
        shared_->failed = true;
        shared_->error = std::strerror(errno);
        return;
    }
    // Detached: a write that never returns (a reader that never reads) must not hold up
    // the program's exit.
    std::thread([shared = shared_] { shared->Run(); }).detach();
}

LineWriter::~LineWriter() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
        shared_->pending.clear();
    }
    shared_->wake.notify_one();
}

void LineWriter::Post(std::string line) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->failed) return;
        // The line being written doesn't count towards the depth. With a depth of 2 and A and B
        // waiting, posting C drops A and leaves B and C.
        if (shared_->pending.size() >= shared_->depth) shared_->pending.pop_front();
        shared_->pending.push_back(std::move(line));
    }
    shared_->wake.notify_one();
}

bool LineWriter::Finish(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->idle.wait_until(lock, deadline, [this] { return shared_->Done(); });
    // Done also holds after a failure, and the wait may end at the deadline, so the result is
    // worked out from the state itself.
    return !shared_->failed && shared_->pending.empty() && !shared_->writing;
}

bool LineWriter::Failed() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->failed;
}

std::string LineWriter::Error() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->error;
}

}  // namespace tools
