#pragma once
// A JSON document written as text straight from the records, laid out as `dump` lays out a parsed
// one: two-space indent, members in sorted order, UTF-8 as itself with invalid sequences replaced.
// Building an inspection's inventory as a document first, only to print it, cost more than the rest
// of the output together.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelle::cli {

class JsonWriter {
  public:
    JsonWriter() = default;
    // With a sink the text goes to it in pieces as it is written, so a long report never sits
    // whole in memory, and `finish` hands over the last piece.
    explicit JsonWriter(std::ostream& sink) : sink_(&sink) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The next member's name. The members of one object come in ascending order, the order `dump`
    // sorts them in; a name out of order is a fault of the caller and throws std::logic_error.
    JsonWriter& key(std::string_view name);

    JsonWriter& null();
    JsonWriter& value(bool flag);
    JsonWriter& value(double number);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    // A whole document, laid out at this depth.
    JsonWriter& value(const nlohmann::json& document);
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonWriter& value(T number) {
        before_value();
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        out_.append(digits, end);
        return *this;
    }
    template <typename T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : null();
    }
    template <typename T>
    JsonWriter& value(const std::vector<T>& list) {
        begin_array();
        for (const auto& element : list) {
            value(element);
        }
        return end_array();
    }
    template <typename A, typename B>
    JsonWriter& value(const std::pair<A, B>& pair) {
        return begin_array().value(pair.first).value(pair.second).end_array();
    }

    template <typename T>
    JsonWriter& member(std::string_view name, const T& content) {
        key(name);
        return value(content);
    }

    // The text, closed by a newline; the document must be complete. With a sink, what is left
    // goes to it and the text returned is empty.
    [[nodiscard]] std::string finish();

  private:
    struct Level {
        bool object = false;
        bool empty = true;
        std::string last_key{};
    };

    void before_value();
    void open(bool object, char bracket);
    void close(bool object, char bracket);
    void new_line(std::size_t depth);
    void escaped(std::string_view text);
    void spill();

    std::ostream* sink_ = nullptr;
    std::string out_;
    bool started_ = false;
    std::vector<Level> levels_;
    bool key_written_ = false;
};

}  // namespace tarvelle::cli
