#pragma once
// A value that most instances of a large array lack, held on the heap so the array stays small. It
// copies and compares as the value would; an empty box reads as a default-constructed value.

#include <memory>

namespace tarvelle {

template <class T>
class Boxed {
  public:
    Boxed() = default;
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) {
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        }
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
    [[nodiscard]] const T& get() const noexcept { return value_ ? *value_ : empty(); }
    const T* operator->() const noexcept { return &get(); }
    // The value to write into, made on first use.
    T& make() {
        if (!value_) {
            value_ = std::make_unique<T>();
        }
        return *value_;
    }

    bool operator==(const Boxed& other) const { return get() == other.get(); }

  private:
    static const T& empty() noexcept {
        static const T none{};
        return none;
    }

    std::unique_ptr<T> value_;
};

}  // namespace tarvelle
