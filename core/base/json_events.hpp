#pragma once
// A fast reader of plain JSON text that gives a handler the events nlohmann's event parser
// (`nlohmann::json::sax_parse`) gives for the same text. That parser reads a byte at a time through
// an input adapter and costs most of the time of loading a generated document. This reader takes
// the shape such a document has (UTF-8 text, the short escapes, numbers that fit their type) and
// declines everything else, at the first byte it does not take: the caller then gives the whole text
// to the full parser with a fresh handler. So an accepted text yields exactly that parser's events,
// and any other text that parser's own outcome.

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/utf8.hpp"

namespace tarvelle {

enum class JsonScan : std::uint8_t {
    read,      // the whole text, every event given
    stopped,   // the handler returned false, as the full parser would report
    declined,  // not taken: use the full parser
};

namespace detail {

template <typename Handler>
class JsonEventReader {
  public:
    JsonEventReader(std::string_view text, Handler& handler) : text_(text), handler_(handler) {}

    JsonScan run() {
        // The full parser skips a byte order mark; this one leaves such a text to it.
        if (text_.starts_with("\xEF\xBB\xBF")) {
            return JsonScan::declined;
        }
        // Containers are kept on a stack of our own, so no depth of nesting can exhaust the call stack.
        std::vector<bool> in_object;
        for (;;) {
            // A value is expected here.
            skip_space();
            if (at_end()) {
                return JsonScan::declined;
            }
            const char c = text_[pos_];
            if (c == '{' || c == '[') {
                ++pos_;
                const bool object = c == '{';
                if (!(object ? handler_.start_object(UNKNOWN_SIZE) : handler_.start_array(UNKNOWN_SIZE))) {
                    return JsonScan::stopped;
                }
                skip_space();
                if (!at_end() && text_[pos_] == (object ? '}' : ']')) {
                    ++pos_;
                    if (!(object ? handler_.end_object() : handler_.end_array())) {
                        return JsonScan::stopped;
                    }
                } else {
                    in_object.push_back(object);
                    if (object) {
                        if (const auto outcome = member_key()) {
                            return *outcome;
                        }
                    }
                    continue;
                }
            } else if (const auto outcome = scalar()) {
                return *outcome;
            }
            // After a value: the next member or element, or the end of containers.
            for (;;) {
                skip_space();
                if (in_object.empty()) {
                    return at_end() ? JsonScan::read : JsonScan::declined;
                }
                if (at_end()) {
                    return JsonScan::declined;
                }
                const char next = text_[pos_++];
                const bool object = in_object.back();
                if (next == ',') {
                    if (object) {
                        if (const auto outcome = member_key()) {
                            return *outcome;
                        }
                    }
                    break;
                }
                if (next != (object ? '}' : ']')) {
                    return JsonScan::declined;
                }
                in_object.pop_back();
                if (!(object ? handler_.end_object() : handler_.end_array())) {
                    return JsonScan::stopped;
                }
            }
        }
    }

  private:
    // What the full parser passes for a container's size when it reads text.
    static constexpr std::size_t UNKNOWN_SIZE = static_cast<std::size_t>(-1);
    using Outcome = std::optional<JsonScan>;  // empty: go on

    [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }

    void skip_space() noexcept {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    // A member's name and its colon; the value follows.
    Outcome member_key() {
        skip_space();
        if (at_end() || text_[pos_] != '"' || !read_string()) {
            return JsonScan::declined;
        }
        if (!handler_.key(text_buffer_)) {
            return JsonScan::stopped;
        }
        skip_space();
        if (at_end() || text_[pos_] != ':') {
            return JsonScan::declined;
        }
        ++pos_;
        return std::nullopt;
    }

    Outcome scalar() {
        const char c = text_[pos_];
        if (c == '"') {
            if (!read_string()) {
                return JsonScan::declined;
            }
            return handler_.string(text_buffer_) ? Outcome() : JsonScan::stopped;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            return literal();
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return number();
        }
        return JsonScan::declined;
    }

    Outcome literal() {
        const std::string_view rest = text_.substr(pos_);
        bool accepted = true;
        if (rest.starts_with("true")) {
            pos_ += 4;
            accepted = handler_.boolean(true);
        } else if (rest.starts_with("false")) {
            pos_ += 5;
            accepted = handler_.boolean(false);
        } else if (rest.starts_with("null")) {
            pos_ += 4;
            accepted = handler_.null();
        } else {
            return JsonScan::declined;
        }
        return accepted ? Outcome() : JsonScan::stopped;
    }

    static bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

    std::size_t digits_from(std::size_t at) const noexcept {
        while (at < text_.size() && is_digit(text_[at])) {
            ++at;
        }
        return at;
    }

    // The grammar's number; an integer that does not fit its type, and a fraction out of the range
    // of a double, are left to the full parser, which has rules of its own for them.
    Outcome number() {
        const std::size_t start = pos_;
        std::size_t at = pos_;
        const bool negative = text_[at] == '-';
        if (negative) {
            ++at;
        }
        if (at >= text_.size() || !is_digit(text_[at])) {
            return JsonScan::declined;
        }
        at = text_[at] == '0' ? at + 1 : digits_from(at);
        bool fraction = false;
        if (at < text_.size() && text_[at] == '.') {
            fraction = true;
            const std::size_t after = digits_from(at + 1);
            if (after == at + 1) {
                return JsonScan::declined;
            }
            at = after;
        }
        if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
            fraction = true;
            ++at;
            if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
                ++at;
            }
            const std::size_t after = digits_from(at);
            if (after == at) {
                return JsonScan::declined;
            }
            at = after;
        }
        const char* const first = text_.data() + start;
        const char* const last = text_.data() + at;
        pos_ = at;
        bool accepted = true;
        if (fraction) {
            double value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value);
                error != std::errc() || end != last) {
                return JsonScan::declined;
            }
            text_buffer_.assign(first, last);
            accepted = handler_.number_float(value, text_buffer_);
        } else if (negative) {
            std::int64_t value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value);
                error != std::errc() || end != last) {
                return JsonScan::declined;
            }
            accepted = handler_.number_integer(value);
        } else {
            std::uint64_t value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value);
                error != std::errc() || end != last) {
                return JsonScan::declined;
            }
            accepted = handler_.number_unsigned(value);
        }
        return accepted ? Outcome() : JsonScan::stopped;
    }

    // Where the plain bytes from `at` on end: at a quote, a backslash, a control byte or a byte of a
    // multi-byte character, or at the end. Eight bytes at a time: a document is mostly such runs.
    [[nodiscard]] std::size_t plain_run_end(std::size_t at) const noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t ONES = 0x0101010101010101ULL;
            constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
            for (; at + 8 <= text_.size(); at += 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, text_.data() + at, 8);
                // Each term flags its lowest matching byte exactly (a borrow only flags bytes above
                // a match), so the lowest flag of all is the first byte that ends the run.
                const std::uint64_t quote = word ^ (ONES * '"');
                const std::uint64_t backslash = word ^ (ONES * '\\');
                const std::uint64_t flags = ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) |
                                            ((word - ONES * 0x20) & ~word) | word;
                if (const std::uint64_t found = flags & HIGHS; found != 0) {
                    return at + static_cast<std::size_t>(std::countr_zero(found)) / 8;
                }
            }
        }
        for (; at < text_.size(); ++at) {
            const auto byte = static_cast<std::uint8_t>(text_[at]);
            if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) {
                break;
            }
        }
        return at;
    }

    // The string at the quote under the cursor into the buffer; false for what is not taken.
    bool read_string() {
        text_buffer_.clear();
        ++pos_;
        const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
        std::size_t kept = pos_;  // the first byte not yet in the buffer
        for (;;) {
            pos_ = plain_run_end(pos_);
            if (at_end()) {
                return false;
            }
            const auto byte = static_cast<std::uint8_t>(text_[pos_]);
            if (byte >= 0x80) {
                const Utf8Step step = utf8_step(bytes, pos_);
                if (!step.valid) {
                    return false;
                }
                pos_ += step.length;
                continue;
            }
            text_buffer_.append(text_, kept, pos_ - kept);
            if (byte == '"') {
                ++pos_;
                return true;
            }
            if (byte < 0x20) {
                return false;
            }
            // A backslash: the short escapes; \u is left to the full parser.
            if (pos_ + 1 >= text_.size()) {
                return false;
            }
            char unescaped = 0;
            switch (text_[pos_ + 1]) {
                case '"':
                    unescaped = '"';
                    break;
                case '\\':
                    unescaped = '\\';
                    break;
                case '/':
                    unescaped = '/';
                    break;
                case 'b':
                    unescaped = '\b';
                    break;
                case 'f':
                    unescaped = '\f';
                    break;
                case 'n':
                    unescaped = '\n';
                    break;
                case 'r':
                    unescaped = '\r';
                    break;
                case 't':
                    unescaped = '\t';
                    break;
                default:
                    return false;
            }
            text_buffer_.push_back(unescaped);
            pos_ += 2;
            kept = pos_;
        }
    }

    std::string_view text_;
    Handler& handler_;
    std::size_t pos_ = 0;
    std::string text_buffer_;  // handed to the handler, which may take its contents
};

}  // namespace detail

// Gives `handler` the events of `text` (the same member functions nlohmann's event parser calls).
template <typename Handler>
[[nodiscard]] JsonScan scan_json_events(std::string_view text, Handler& handler) {
    return detail::JsonEventReader<Handler>(text, handler).run();
}

}  // namespace tarvelle
