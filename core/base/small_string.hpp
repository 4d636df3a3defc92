#pragma once
// A string of the size of std::string that keeps up to 31 bytes inline, where std::string keeps 15.
// Section names and keys of a save are nearly all that short, and a registry holds tens of thousands
// of them: one heap block each costs more than the parse that reads them.

#include <fmt/format.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace tarvelle {

class SmallString {
  public:
    static constexpr std::size_t INLINE_CAPACITY = 31;

    SmallString() noexcept { set_inline_size(0); }
    SmallString(std::string_view text) { assign(text); }  // NOLINT: converts like std::string
    SmallString(const std::string& text) : SmallString(std::string_view(text)) {}
    SmallString(const char* text) : SmallString(std::string_view(text)) {}
    SmallString(const SmallString& other) : SmallString(other.view()) {}
    SmallString(SmallString&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline_size(0);
    }
    SmallString& operator=(const SmallString& other) {
        if (this != &other) {
            *this = other.view();
        }
        return *this;
    }
    SmallString& operator=(SmallString&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            other.set_inline_size(0);
        }
        return *this;
    }
    // `text` may point into this string.
    SmallString& operator=(std::string_view text) {
        char* const old = on_heap() ? heap_pointer() : nullptr;
        if (text.size() <= INLINE_CAPACITY) {
            std::memmove(bytes_, text.data(), text.size());
            set_inline_size(text.size());
        } else {
            store_on_heap(text);
        }
        delete[] old;
        return *this;
    }
    SmallString& operator=(const std::string& text) { return *this = std::string_view(text); }
    SmallString& operator=(const char* text) { return *this = std::string_view(text); }
    ~SmallString() { release(); }

    [[nodiscard]] const char* data() const noexcept { return on_heap() ? heap_pointer() : bytes_; }
    [[nodiscard]] std::size_t size() const noexcept { return on_heap() ? heap_size() : inline_size(); }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] std::string_view view() const noexcept { return {data(), size()}; }
    [[nodiscard]] std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: reads like std::string

    [[nodiscard]] bool starts_with(std::string_view prefix) const noexcept {
        return view().starts_with(prefix);
    }
    [[nodiscard]] bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

    friend bool operator==(const SmallString& a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(const SmallString& a, std::string_view b) noexcept { return a.view() <=> b; }

    friend std::string operator+(const SmallString& a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        return out.append(a.view()).append(b);
    }
    friend std::string operator+(std::string_view a, const SmallString& b) {
        std::string out;
        out.reserve(a.size() + b.size());
        return out.append(a).append(b.view());
    }
    friend std::ostream& operator<<(std::ostream& out, const SmallString& text) { return out << text.view(); }

  private:
    // The last byte tells the forms apart: an inline size (0 to 31), or HEAP with a pointer and a size
    // at the front.
    static constexpr unsigned char HEAP = 0xFF;
    static constexpr std::size_t TAG = INLINE_CAPACITY;

    void assign(std::string_view text) {
        if (text.size() <= INLINE_CAPACITY) {
            std::memcpy(bytes_, text.data(), text.size());
            set_inline_size(text.size());
            return;
        }
        store_on_heap(text);
    }
    void store_on_heap(std::string_view text) {
        char* block = new char[text.size()];
        std::memcpy(block, text.data(), text.size());
        const std::size_t size = text.size();
        std::memcpy(bytes_, &block, sizeof block);
        std::memcpy(bytes_ + sizeof block, &size, sizeof size);
        bytes_[TAG] = static_cast<char>(HEAP);
    }
    void release() noexcept {
        if (on_heap()) {
            delete[] heap_pointer();
            set_inline_size(0);
        }
    }
    [[nodiscard]] bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[TAG]) == HEAP; }
    [[nodiscard]] std::size_t inline_size() const noexcept { return static_cast<unsigned char>(bytes_[TAG]); }
    void set_inline_size(std::size_t size) noexcept { bytes_[TAG] = static_cast<char>(size); }
    [[nodiscard]] char* heap_pointer() const noexcept {
        char* pointer = nullptr;
        std::memcpy(&pointer, bytes_, sizeof pointer);
        return pointer;
    }
    [[nodiscard]] std::size_t heap_size() const noexcept {
        std::size_t size = 0;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }

    // Aligned like the pointer it may hold, so a leak checker that scans for pointers finds it.
    alignas(char*) char bytes_[INLINE_CAPACITY + 1]{};
};

static_assert(sizeof(SmallString) == 32 && alignof(SmallString) == alignof(char*));

}  // namespace tarvelle

template <>
struct fmt::formatter<tarvelle::SmallString> : fmt::formatter<std::string_view> {
    auto format(const tarvelle::SmallString& text, format_context& context) const {
        return fmt::formatter<std::string_view>::format(text.view(), context);
    }
};
