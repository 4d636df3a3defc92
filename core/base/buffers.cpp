#include "core/base/buffers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarvelle {
namespace {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

std::size_t page_bytes() noexcept {
#ifdef _WIN32
    return 4096;
#else
    static const std::size_t page = [] {
        const long reported = sysconf(_SC_PAGESIZE);
        return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{4096};
    }();
    return page;
#endif
}

std::size_t round_up(std::size_t bytes, std::size_t unit) noexcept {
    return (bytes + unit - 1) / unit * unit;
}

// The system's own mapping of `length` bytes (a multiple of the page size), starting on a huge-page
// boundary where the system has them, so that the first touch of each 2 MiB faults in one piece.
void* map_block(std::size_t length) {
#ifdef _WIN32
    void* block = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
#else
    const std::size_t padded = length + HUGE_PAGE_BYTES - page_bytes();
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, HUGE_PAGE_BYTES);
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const std::size_t tail = start + padded - (aligned + length);
    if (tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Refused where transparent huge pages are off; the block then simply has small pages.
    (void)madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
#endif
}

void unmap_block(void* block, std::size_t length) noexcept {
#ifdef _WIN32
    (void)length;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, length);
#endif
}

struct Kept {
    void* block;
    std::size_t length;
};

// Large blocks are few at any time, so one lock over their bookkeeping costs nothing measurable.
class Blocks {
  public:
    void* take(std::size_t bytes) {
        const std::size_t length = round_up(bytes, page_bytes());
        {
            const std::lock_guard lock(mutex_);
            // The smallest kept block that fits without wasting more than a quarter of itself.
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->length >= length && it->length - length <= it->length / 4 &&
                    (best == kept_.end() || it->length < best->length)) {
                    best = it;
                }
            }
            if (best != kept_.end()) {
                void* block = best->block;
                kept_bytes_ -= best->length;
                ++reuses_;
                in_use_.emplace(block, best->length);
                kept_.erase(best);
                return block;
            }
        }
        void* block = map_block(length);
        const std::lock_guard lock(mutex_);
        in_use_.emplace(block, length);
        ++maps_;
        const std::size_t now = mapped_ += length;
        std::size_t peak = peak_mapped_.load();
        while (now > peak && !peak_mapped_.compare_exchange_weak(peak, now)) {
        }
        return block;
    }

    void give_back(void* block) noexcept {
        std::size_t length = 0;
        {
            const std::lock_guard lock(mutex_);
            const auto found = in_use_.find(block);
            if (found == in_use_.end()) {
                return;  // not ours: nothing safe can be done with it
            }
            length = found->second;
            in_use_.erase(found);
            if (scopes_ > 0 && kept_bytes_ + length <= KEPT_BUFFER_BYTES) {
                try {
                    kept_.push_back({block, length});
                    kept_bytes_ += length;
                    return;
                } catch (...) {
                    // No room to remember it: given back below.
                }
            }
            mapped_ -= length;
        }
        unmap_block(block, length);
    }

    void open_scope() noexcept {
        const std::lock_guard lock(mutex_);
        ++scopes_;
    }

    void close_scope() noexcept {
        std::vector<Kept> released;
        {
            const std::lock_guard lock(mutex_);
            if (--scopes_ > 0) {
                return;
            }
            released.swap(kept_);
            for (const Kept& kept : released) {
                mapped_ -= kept.length;
            }
            kept_bytes_ = 0;
        }
        for (const Kept& kept : released) {
            unmap_block(kept.block, kept.length);
        }
    }

    // Without the lock: a replaced operator new may ask while this file holds it.
    BufferStats stats() const noexcept {
        return {.mapped = mapped_,
                .peak_mapped = peak_mapped_,
                .kept = kept_bytes_,
                .maps = maps_,
                .reuses = reuses_};
    }

    void reset_stats() noexcept {
        peak_mapped_ = mapped_.load();
        maps_ = 0;
        reuses_ = 0;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<void*, std::size_t> in_use_;
    std::vector<Kept> kept_;
    std::size_t scopes_ = 0;
    std::atomic<std::size_t> mapped_{0};
    std::atomic<std::size_t> peak_mapped_{0};
    std::atomic<std::size_t> kept_bytes_{0};
    std::atomic<std::size_t> maps_{0};
    std::atomic<std::size_t> reuses_{0};
};

// Never destroyed, since buffers held by other static objects may be freed after this file's
// statics; and built in place, since a replaced operator new may itself ask for the statistics.
Blocks& blocks() noexcept {
    alignas(Blocks) static unsigned char storage[sizeof(Blocks)];
    static Blocks* const instance = ::new (static_cast<void*>(storage)) Blocks();
    return *instance;
}

}  // namespace

namespace detail {

void* allocate_buffer(std::size_t bytes) {
    if (bytes < LARGE_BUFFER_BYTES) {
        return ::operator new(bytes);
    }
    return blocks().take(bytes);
}

void release_buffer(void* pointer, std::size_t bytes) noexcept {
    if (pointer == nullptr) {
        return;
    }
    if (bytes < LARGE_BUFFER_BYTES) {
        ::operator delete(pointer);
        return;
    }
    blocks().give_back(pointer);
}

}  // namespace detail

BufferScope::BufferScope() noexcept {
    blocks().open_scope();
}

BufferScope::~BufferScope() {
    blocks().close_scope();
}

BufferStats buffer_stats() noexcept {
    return blocks().stats();
}

void reset_buffer_stats() noexcept {
    blocks().reset_stats();
}

}  // namespace tarvelle
