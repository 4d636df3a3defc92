#pragma once
// The allocator behind every byte buffer. Saves are tens of megabytes, and a buffer that size taken
// from the system page by page costs more in page faults than the work done on it: large buffers
// are mapped on their own, aligned for huge pages and asking for them, and while an operation runs
// (a BufferScope is open) a freed one is kept to serve the next request of about its size.

#include <cstddef>
#include <new>
#include <type_traits>

namespace tarvelle {

// From this size on a buffer is mapped on its own; smaller ones come from operator new.
inline constexpr std::size_t LARGE_BUFFER_BYTES = std::size_t{1} << 20;
// Freed large buffers kept for reuse while an operation runs, at most.
inline constexpr std::size_t KEPT_BUFFER_BYTES = std::size_t{768} << 20;

namespace detail {
[[nodiscard]] void* allocate_buffer(std::size_t bytes);
void release_buffer(void* pointer, std::size_t bytes) noexcept;
// The length mapped for a large request.
[[nodiscard]] std::size_t buffer_mapping_length(std::size_t bytes) noexcept;
}  // namespace detail

// Marks an operation: freed large buffers are reused until the last open scope closes, and then
// given back. Scopes nest and may be open on several threads at once.
class BufferScope {
  public:
    BufferScope() noexcept;
    BufferScope(const BufferScope&) = delete;
    BufferScope& operator=(const BufferScope&) = delete;
    ~BufferScope();
};

struct BufferStats {
    std::size_t mapped = 0;       // bytes of large buffers in use or kept
    std::size_t peak_mapped = 0;  // the most `mapped` has been since the last reset
    std::size_t kept = 0;         // bytes of freed large buffers kept for reuse
    std::size_t maps = 0;         // large buffers taken from the system since the last reset
    std::size_t reuses = 0;       // large requests served from the kept ones since the last reset
};
[[nodiscard]] BufferStats buffer_stats() noexcept;
// Starts the peak and the counters over from the present.
void reset_buffer_stats() noexcept;

// For a process that runs one operation and exits: the small allocations of the C heap are touched
// once each, and at 4 KiB per page fault they cost more than the work. Reserves `bytes` of heap
// growth ahead and asks for huge pages on it. Call once, early, before other threads exist; where
// the C library or the system offers no such thing it does nothing.
void reserve_heap_in_huge_pages(std::size_t bytes) noexcept;

template <typename T>
class BufferAllocator {
  public:
    using value_type = T;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    BufferAllocator() noexcept = default;
    template <typename U>
    BufferAllocator(const BufferAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::allocate_buffer(n * sizeof(T)));
    }
    void deallocate(T* pointer, std::size_t n) noexcept { detail::release_buffer(pointer, n * sizeof(T)); }

    template <typename U>
    bool operator==(const BufferAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace tarvelle
