/*
 * Appends JSON text to out_ from front to back, with one levels_ entry for each open container.
 * Every value, scalar or container, first passes before_value, which checks that a value may stand
 * there and places its separator. In an object, key writes the name and sets key_written_, which
 * the next value clears. Calls out of turn throw std::logic_error. With a sink, spill empties out_
 * between members or elements.
 */
#include "cli/json_writer.hpp"

#include <stdexcept>

#include "core/base/utf8.hpp"

namespace tarvelle::cli {
namespace {

// Enough to write in a few large pieces, small enough to stay in memory already touched.
constexpr std::size_t SPILL_BYTES = std::size_t{64} << 10;

}  // namespace

JsonWriter& JsonWriter::begin_object() {
    open(true, '{');
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    close(true, '}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    open(false, '[');
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    close(false, ']');
    return *this;
}

// Names compare byte by byte, so "Z" must come before "a", and a repeated name is refused like one
// out of order. The level.empty test lets an empty name come first, since last_key starts out
// empty too.
JsonWriter& JsonWriter::key(std::string_view name) {
    if (levels_.empty() || !levels_.back().object || key_written_) {
        throw std::logic_error("JSON member name outside an object");
    }
    Level& level = levels_.back();
    if (!level.empty && name <= level.last_key) {
        throw std::logic_error("JSON member out of sorted order: " + std::string(name));
    }
    spill();
    out_ += level.empty ? "\n" : ",\n";
    out_.append(2 * levels_.size(), ' ');
    level.empty = false;
    level.last_key.assign(name);
    escaped(name);
    out_ += ": ";
    key_written_ = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    before_value();
    // The parser's own shortest form, and null for what is not finite.
    out_ += nlohmann::json(number).dump();
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    escaped(text);
    return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& document) {
    before_value();
    // The first line continues where before_value left off; only later lines get the extra indent.
    // At depth 1, a member the dump indents by two spaces ends up at four.
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Text inside strings never holds a raw line break, so every one starts a nested line.
    const std::string indent(2 * levels_.size(), ' ');
    for (const char c : text) {
        out_ += c;
        if (c == '\n') {
            out_ += indent;
        }
    }
    return *this;
}

std::string JsonWriter::finish() {
    if (!levels_.empty() || !started_) {
        throw std::logic_error("JSON document not complete");
    }
    out_ += '\n';
    if (sink_ != nullptr) {
        sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
        return {};
    }
    return std::move(out_);
}

// Called just before a new member or array element, so a value is never split by it, and a piece
// may run past 64 KiB by the length of the last one.
void JsonWriter::spill() {
    if (sink_ != nullptr && out_.size() >= SPILL_BYTES) {
        sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
        out_.clear();
    }
}

// In an object, key has already written the line break and indent, so the value only uses up
// key_written_. An array element gets them here, with a comma unless it is the first. At the top
// level a second value is refused.
void JsonWriter::before_value() {
    if (levels_.empty()) {
        if (started_) {
            throw std::logic_error("JSON document already complete");
        }
        started_ = true;
        return;
    }
    Level& level = levels_.back();
    if (level.object) {
        if (!key_written_) {
            throw std::logic_error("JSON member without a name");
        }
        key_written_ = false;
        return;
    }
    spill();
    out_ += level.empty ? "\n" : ",\n";
    out_.append(2 * levels_.size(), ' ');
    level.empty = false;
}

void JsonWriter::open(bool object, char bracket) {
    // Must run before the push, while levels_.back() is still the parent this container is a value
    // of.
    before_value();
    out_ += bracket;
    levels_.push_back(Level{.object = object});
}

void JsonWriter::close(bool object, char bracket) {
    if (levels_.empty() || levels_.back().object != object || key_written_) {
        throw std::logic_error("JSON container closed out of turn");
    }
    // Read before the pop destroys the level. An empty container closes on its own line as {} or
    // []; otherwise the bracket takes the parent's depth, so closing level 2 indents it by two
    // spaces.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) {
        out_ += '\n';
        out_.append(2 * levels_.size(), ' ');
    }
    out_ += bracket;
}

void JsonWriter::escaped(std::string_view text) {
    if (!is_valid_utf8(text)) {
        // Which bytes become U+FFFD is the serializer's rule; it is left to it.
        out_ +=
            nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out_ += '"';
    // Bytes from run up to i need no escape and are copied in one piece. For a"b, the quote at
    // index 1 copies a and moves run to 2; the append after the loop adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out_.append(text, run, i - run);
        run = i + 1;
        switch (byte) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default: {
                constexpr char HEX[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += HEX[byte >> 4];
                out_ += HEX[byte & 0xF];
            }
        }
    }
    out_.append(text, run, text.size() - run);
    out_ += '"';
}

}  // namespace tarvelle::cli
