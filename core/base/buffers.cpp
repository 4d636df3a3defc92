#include "core/base/buffers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TARVELLE_LSAN_ROOTS 1
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__) && !defined(TARVELLE_LSAN_ROOTS)
#include <malloc.h>
#define TARVELLE_GLIBC_HEAP 1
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
#ifdef TARVELLE_LSAN_ROOTS
    // Blocks may hold pointers (a registry's objects own their names): the leak checker must scan them.
    __lsan_register_root_region(block, length);
#endif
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
#ifdef TARVELLE_LSAN_ROOTS
    __lsan_unregister_root_region(block, length);
#endif
    munmap(block, length);
#endif
}

struct Kept {
    void* block;
    std::size_t length;
};

}  // namespace

std::size_t detail::buffer_mapping_length(std::size_t bytes) noexcept {
    const std::size_t paged = round_up(bytes, page_bytes());
    // A short tail past the last whole huge page stays in small pages, so a 64 MiB save and its
    // copy stay at 2x; a long one faults page by page at more cost than the memory it would save.
    return paged % HUGE_PAGE_BYTES > HUGE_PAGE_BYTES / 8 ? round_up(paged, HUGE_PAGE_BYTES) : paged;
}

namespace {

// Large blocks are few at any time, so one lock over their bookkeeping costs nothing measurable.
class Blocks {
  public:
    void* take(std::size_t bytes) {
        const std::size_t length = detail::buffer_mapping_length(bytes);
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

void reserve_heap_in_huge_pages(std::size_t bytes) noexcept {
#if defined(TARVELLE_GLIBC_HEAP) && defined(MADV_HUGEPAGE)
    const auto heap_end = [] { return reinterpret_cast<std::uintptr_t>(sbrk(0)); };
    // Every growth of the heap now reserves `bytes` beyond its request, and freed memory at the top
    // stays for the next request instead of going back to the system.
    (void)mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(bytes, 1U << 30)));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::size_t>(2 * bytes, 1U << 30)));
    // Setting those fixes glibc's mmap threshold at 128 KiB; medium requests (a JSON document, a
    // list of items) come from the reserve too.
    (void)mallopt(M_MMAP_THRESHOLD,
                  static_cast<int>(std::clamp<std::size_t>(bytes / 8, 128U << 10, 16U << 20)));
    // Blocks under the mmap threshold until the heap grows once, so the reserve exists and can be
    // advised; a heap with free space left by earlier work takes a few. Volatile: none is elided.
    std::array<void* volatile, 256> probes{};
    std::uintptr_t before = heap_end();
    std::uintptr_t end = before;
    for (auto& probe : probes) {
        before = end;
        probe = std::malloc(120 << 10);
        if (probe == nullptr) {
            break;
        }
        static_cast<char*>(probe)[0] = 0;
        end = heap_end();
        if (end != before) {
            break;
        }
    }
    for (auto& probe : probes) {
        std::free(probe);
    }
    const std::uintptr_t start = round_up(before, HUGE_PAGE_BYTES);
    if (end > start + HUGE_PAGE_BYTES) {
        // Refused where transparent huge pages are off; the heap then simply keeps small pages.
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)bytes;
#endif
}

}  // namespace tarvelle
