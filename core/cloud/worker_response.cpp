/*
 * Turns a response line into a WorkerResponse in one of two ways. The general way feeds the
 * parser's events to a builder, which grows a JSON tree and can divert the top-level "data" list
 * into a byte vector. The quick way, tried first for file data, scans the text for a plain list of
 * numbers, converts it by hand, and then has the same parser and builder check the line with the
 * list's contents cut out. Whatever the quick scan declines goes through the general way in full,
 * so the verdict on a line rests with the parser. A builder holds the state of a single parse and
 * is not reused.
 */
#include "core/cloud/worker_response.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarvelle {

namespace {

using Json = nlohmann::json;
using Data = WorkerResponse::Data;

// Builds the response from the parser's events, the "data" list (when asked) as bytes and never
// as JSON values; a top-level value other than an object is only validated.
class ResponseBuilder {
  public:
    ResponseBuilder(bool take_data, std::uint64_t max_bytes) : take_data_(take_data), max_bytes_(max_bytes) {}

    bool null() { return scalar(Json(nullptr), false, 0); }
    bool boolean(bool value) { return scalar(Json(value), false, 0); }
    // The parser reports numbers with a minus sign here, so -0 arrives as 0 and still counts as a
    // byte. The cast may wrap for other values, but scalar() ignores the byte when the range test
    // fails.
    bool number_integer(Json::number_integer_t value) {
        return scalar(Json(value), value >= 0 && value <= 255, static_cast<std::uint8_t>(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar(Json(value), value <= 255, static_cast<std::uint8_t>(value));
    }
    bool number_float(Json::number_float_t value, const std::string&) {
        return scalar(Json(value), false, 0);
    }
    bool string(std::string& value) { return scalar(Json(std::move(value)), false, 0); }
    bool binary(Json::binary_t& value) { return scalar(Json::binary(std::move(value)), false, 0); }

    bool start_object(std::size_t) {
        if (!enter()) {
            return false;
        }
        // True for the very first event alone, so the tree is built when the line opens with an
        // object. For any other top-level value building_ stays false, and objects further inside
        // cannot turn it on.
        if (first_) {
            first_ = false;
            building_ = true;
        }
        if (in_data()) {
            return nested_element();
        }
        end_data_key();
        if (building_) {
            stack_.push_back(insert(Json::object()));
        }
        return true;
    }
    bool key(std::string& name) {
        if (in_data() || !building_) {
            return true;
        }
        // A stack of one means the key belongs to the top-level object; a "data" deeper down is an
        // ordinary member. Names arrive unescaped, so an escaped spelling is counted too.
        if (take_data_ && stack_.size() == 1 && name == "data") {
            next_is_data_ = true;
            ++data_keys_;
        }
        key_ = std::move(name);
        return true;
    }
    bool end_object() {
        --depth_;
        // Inside the list an object can only be part of an element, so the nesting is at least 1
        // here and cannot fall below 0.
        if (in_data()) {
            --data_nesting_;
            return true;
        }
        if (building_) {
            stack_.pop_back();
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter()) {
            return false;
        }
        first_ = false;
        if (in_data()) {
            return nested_element();
        }
        // A new list replaces whatever an earlier "data" left behind. With {"data":5,"data":[1]}
        // the 5 is already in the tree and has to be erased, or the object would still show it.
        if (next_is_data_) {
            next_is_data_ = false;
            data_nesting_ = 0;
            count_ = 0;
            bad_element_ = false;
            bytes_.clear();
            stack_.back()->erase("data");
            return true;
        }
        if (building_) {
            stack_.push_back(insert(Json::array()));
        }
        return true;
    }
    bool end_array() {
        --depth_;
        // Above 0 the bracket closes an array within an element, at exactly 0 it closes the list
        // itself, and at -1 it closes an ordinary array of the tree.
        if (data_nesting_ > 0) {
            --data_nesting_;
            return true;
        }
        if (data_nesting_ == 0) {
            data_nesting_ = -1;
            // Size is judged before content: with a limit of 2, [1,2,"x"] is too_large, not
            // bad_element.
            data_ = count_ > max_bytes_ ? Data::too_large : bad_element_ ? Data::bad_element : Data::bytes;
            return true;
        }
        if (building_) {
            stack_.pop_back();
        }
        return true;
    }
    // Returning false makes sax_parse return false instead of throwing.
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    [[nodiscard]] int data_keys() const noexcept { return data_keys_; }

    [[nodiscard]] WorkerResponse take(bool parsed) {
        WorkerResponse response;
        if (!parsed) {
            return response;
        }
        response.shape = building_ ? WorkerResponse::Shape::object : WorkerResponse::Shape::not_object;
        if (building_) {
            response.object = std::move(root_);
            response.data = data_;
            response.bytes = std::move(bytes_);
        }
        return response;
    }

  private:
    [[nodiscard]] bool in_data() const noexcept { return data_nesting_ >= 0; }

    // Counts the top-level value as level 1, so 256 open brackets pass and the 257th stops the
    // parse, which then reads as not_json. Brackets inside the "data" list count as well.
    bool enter() { return ++depth_ <= MAX_RESPONSE_DEPTH; }

    // A member named "data" whose value is not a list.
    void end_data_key() {
        // For {"data":[1],"data":5} this drops the bytes of the first list, and the caller then
        // stores the 5 in the tree.
        if (next_is_data_) {
            next_is_data_ = false;
            data_ = Data::not_list;
            bytes_.clear();
        }
    }

    bool scalar(Json value, bool is_byte, std::uint8_t byte) {
        first_ = false;
        if (in_data()) {
            // The enclosing element was already counted as one bad element, so its contents add
            // nothing.
            if (data_nesting_ > 0) {
                return true;
            }
            ++count_;
            if (!is_byte) {
                // Elements past the limit are counted but not stored, which keeps the memory
                // bounded while the rest of the line is still validated.
                bad_element_ = true;
            } else if (count_ <= max_bytes_) {
                bytes_.push_back(byte);
            }
            return true;
        }
        end_data_key();
        insert(std::move(value));
        return true;
    }

    // A list or object inside "data" is one bad element however much it holds: [1,[2,3]] counts 2.
    bool nested_element() {
        if (data_nesting_ == 0) {
            ++count_;
            bad_element_ = true;
        }
        ++data_nesting_;
        return true;
    }

    // Places a value in the innermost open container and returns its address, which the caller
    // pushes when the value is itself a container. Assigning through the key lets the last of
    // duplicate members win.
    Json* insert(Json value) {
        if (!building_) {
            return nullptr;
        }
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    bool take_data_;
    std::uint64_t max_bytes_;
    bool first_ = true;
    bool building_ = false;
    std::size_t depth_ = 0;
    Json root_;
    // The open containers, outermost first, pointing into root_. Growing an array may move its
    // elements, but by then any child has been closed and popped, so no pointer here goes stale.
    std::vector<Json*> stack_;
    // One name is enough: a member's value is inserted before any key nested in it can overwrite
    // this.
    std::string key_;
    bool next_is_data_ = false;
    int data_keys_ = 0;
    // It is -1 outside the list and 0 directly in it.
    long data_nesting_ = -1;  // inside the "data" list: how deep inside one of its elements
    std::uint64_t count_ = 0;
    bool bad_element_ = false;
    Data data_ = Data::absent;
    Bytes bytes_;
};

template <typename Iterator>
WorkerResponse parse(Iterator first, Iterator last, ResponseBuilder& builder) {
    bool parsed = false;
    try {
        // The last two arguments refuse text after the value and refuse comments.
        parsed = Json::sax_parse(first, last, &builder, Json::input_format_t::json, true, false);
    } catch (const Json::exception&) {
        parsed = false;
    }
    return builder.take(parsed);
}

// The line with one range left out, as the parser reads it.
class SkippingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    SkippingIterator() = default;
    // Starting on the gap must jump it as well. Equality looks at the position alone, so both ends
    // of a range need the same gap.
    SkippingIterator(const char* at, const char* gap_begin, const char* gap_end)
        : at_(at == gap_begin ? gap_end : at), gap_begin_(gap_begin), gap_end_(gap_end) {}
    reference operator*() const { return *at_; }
    SkippingIterator& operator++() {
        ++at_;
        if (at_ == gap_begin_) {
            at_ = gap_end_;
        }
        return *this;
    }
    SkippingIterator operator++(int) {
        SkippingIterator copy = *this;
        ++*this;
        return copy;
    }
    friend bool operator==(const SkippingIterator& a, const SkippingIterator& b) { return a.at_ == b.at_; }

  private:
    const char* at_ = nullptr;
    const char* gap_begin_ = nullptr;
    const char* gap_end_ = nullptr;
};

struct DataList {
    std::size_t open = 0;   // the '['
    std::size_t close = 0;  // the ']'
    // All elements, including those past the limit that are missing from `bytes`.
    std::uint64_t count = 0;
    Bytes bytes;
};

constexpr bool is_json_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The elements of a list of plain decimal numbers 0 to 255 starting at `open`; none for anything
// else, which the parser then judges.
std::optional<DataList> plain_byte_list(std::string_view line, std::size_t open, std::uint64_t max_bytes) {
    const char* const base = line.data();
    const char* const end = base + line.size();
    const char* p = base + open + 1;
    const auto skip_blanks = [&] {
        while (p < end && is_json_blank(*p)) {
            ++p;
        }
    };
    DataList list;
    list.open = open;
    skip_blanks();
    if (p < end && *p == ']') {
        list.close = static_cast<std::size_t>(p - base);
        return list;
    }
    // Commas after the list are counted too, so this is an upper bound on the elements and the
    // vector need not grow; the limit caps it.
    const auto commas = static_cast<std::uint64_t>(std::count(p, end, ','));
    list.bytes.reserve(static_cast<std::size_t>(std::min(commas + 1, max_bytes)));
    for (;;) {
        if (p >= end || *p < '0' || *p > '9') {
            return std::nullopt;
        }
        unsigned value = static_cast<unsigned>(*p++ - '0');
        if (value == 0) {
            // JSON forbids leading zeros, so 01 is left for the parser to refuse.
            if (p < end && *p >= '0' && *p <= '9') {
                return std::nullopt;
            }
        } else {
            while (p < end && *p >= '0' && *p <= '9') {
                value = value * 10 + static_cast<unsigned>(*p++ - '0');
                // Testing after each digit keeps the value below 2560, so a long run of digits
                // cannot overflow.
                if (value > 255) {
                    return std::nullopt;
                }
            }
        }
        if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) {
            return std::nullopt;
        }
        if (++list.count <= max_bytes) {
            list.bytes.push_back(static_cast<std::uint8_t>(value));
        }
        skip_blanks();
        if (p < end && *p == ',') {
            ++p;
            // After a comma the loop demands a digit, so [1,] is declined.
            skip_blanks();
            continue;
        }
        if (p < end && *p == ']') {
            list.close = static_cast<std::size_t>(p - base);
            return list;
        }
        return std::nullopt;
    }
}

// The list written as the value of a member spelled exactly "data" of the top-level object.
// Strings are skipped by their quotes and escapes only; the parser checks everything else.
std::optional<DataList> find_data_list(std::string_view line, std::uint64_t max_bytes) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n && is_json_blank(line[i])) {
        ++i;
    }
    if (i >= n || line[i] != '{') {
        return std::nullopt;
    }
    long depth = 0;
    while (i < n) {
        const char c = line[i];
        if (c == '"') {
            const std::size_t start = i++;
            while (i < n && line[i] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string. The step may overshoot the end, hence the test with >= below.
                i += line[i] == '\\' ? 2 : 1;
            }
            if (i >= n) {
                return std::nullopt;
            }
            ++i;
            if (depth == 1 && line.substr(start, i - start) == "\"data\"") {
                std::size_t j = i;
                while (j < n && is_json_blank(line[j])) {
                    ++j;
                }
                // A string value "data" has no colon after it, and the scan goes on.
                if (j < n && line[j] == ':') {
                    ++j;
                    while (j < n && is_json_blank(line[j])) {
                        ++j;
                    }
                    if (j < n && line[j] == '[') {
                        return plain_byte_list(line, j, max_bytes);
                    }
                }
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace

WorkerResponse decode_worker_response(std::string_view line) {
    ResponseBuilder builder(false, 0);
    return parse(line.begin(), line.end(), builder);
}

WorkerResponse decode_file_data(std::string_view line, std::uint64_t max_bytes) {
    if (auto list = find_data_list(line, max_bytes)) {
        // The rest of the line with the list left empty: when that is valid and has this one
        // "data" member, the whole line is valid and the list is its "data".
        const char* base = line.data();
        // Both brackets stay: {"data":[1,2]} is parsed as {"data":[]}.
        const char* gap_begin = base + list->open + 1;
        const char* gap_end = base + list->close;
        ResponseBuilder builder(true, max_bytes);
        WorkerResponse rest = parse(SkippingIterator(base, gap_begin, gap_end),
                                    SkippingIterator(base + line.size(), gap_begin, gap_end), builder);
        // A second "data", even one spelled with escapes, makes the count 2; the full parse below
        // then decides which one stands.
        if (rest.shape == WorkerResponse::Shape::object && builder.data_keys() == 1 &&
            rest.data == Data::bytes && rest.bytes.empty()) {
            rest.data = list->count > max_bytes ? Data::too_large : Data::bytes;
            rest.bytes = std::move(list->bytes);
            return rest;
        }
    }
    ResponseBuilder builder(true, max_bytes);
    return parse(line.begin(), line.end(), builder);
}

}  // namespace tarvelle
