/*
 * Keeps idle buffers in a mutex-guarded stack: Get takes the one returned last or allocates, and
 * Put refills it up to the cap.
 */
#include "pool/buffer_pool.h"

#include <mutex>

namespace fernway::pool {
namespace {

std::mutex idleMutex;  // guards `idle`
std::vector<Buffer>& idle() {
    static auto* buffers = new std::vector<Buffer>();  // never destroyed: tasks may Put during exit
    return *buffers;
}

}  // namespace

Buffer Get() {
    {
        std::lock_guard lock(idleMutex);
        auto& buffers = idle();
        if (!buffers.empty()) {
            Buffer buffer = std::move(buffers.back());
            buffers.pop_back();
            return buffer;
        }
    }
    // Allocated after the lock's scope has ended, so zeroing 32 KiB holds up no other task.
    return Buffer(kBufferSize);
}

void Put(Buffer buffer) {
    if (buffer.capacity() < kBufferSize) return;
    // A buffer cut to 100 bytes regains its full length here, so Get never hands out a short one.
    buffer.resize(buffer.capacity());
    std::lock_guard lock(idleMutex);
    auto& buffers = idle();
    if (buffers.size() < kMaxIdleBuffers) buffers.push_back(std::move(buffer));
}

std::size_t IdleCount() {
    std::lock_guard lock(idleMutex);
    return idle().size();
}

}  // namespace fernway::pool
