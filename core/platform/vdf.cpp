/*
 * Turns VDF text into a tree of objects whose values are strings or nested objects, and looks
 * entries up by key. parse_vdf hands one Tokens cursor to parse_pairs, which calls itself for a
 * nested object; the cursor is shared by reference, so the outer level resumes right after the
 * inner closing brace. Malformed structure throws VdfError, so a caller gets a whole tree or none.
 */
#include "core/platform/vdf.hpp"

#include "core/base/text.hpp"

namespace tarvelle {

// A repeated key replaces the value but keeps the first spelling and position: "Name" then "name"
// leaves one entry called "Name".
void VdfObject::set(std::string key, VdfValue value) {
    for (auto& [existing, old] : entries_) {
        if (ascii_iequals(existing, key)) {
            old = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// The result points into this object, so it must not be used after the object is gone.
const VdfValue* VdfObject::find(std::string_view key) const noexcept {
    for (const auto& [existing, value] : entries_) {
        if (ascii_iequals(existing, key)) {
            return &value;
        }
    }
    return nullptr;
}

// An absent key and a key that holds an object both give none.
std::optional<std::string> VdfObject::string(std::string_view key) const {
    const VdfValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::string>(*value)) {
        return std::nullopt;
    }
    return std::get<std::string>(*value);
}

const VdfObject* VdfObject::object(std::string_view key) const noexcept {
    const VdfValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::shared_ptr<const VdfObject>>(*value)) {
        return nullptr;
    }
    return std::get<std::shared_ptr<const VdfObject>>(*value).get();
}

namespace {

struct Token {
    enum Kind { Text, Open, Close } kind;
    std::string text{};
};

class Tokens {
  public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // The next token, or none at the end of the text.
    std::optional<Token> next() {
        for (;;) {
            while (pos_ < text_.size() && is_ascii_blank(text_[pos_])) {
                ++pos_;
            }
            // Comments count only where a token could start: a//b is one bare word, and // inside
            // quotes is text.
            if (text_.substr(pos_).starts_with("//")) {
                const auto end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end;
                continue;
            }
            break;
        }
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        const char c = text_[pos_];
        if (c == '{' || c == '}') {
            ++pos_;
            return Token{c == '{' ? Token::Open : Token::Close};
        }
        if (c == '"') {
            return quoted();
        }
        const auto start = pos_;
        while (pos_ < text_.size() && !is_ascii_blank(text_[pos_]) && text_[pos_] != '{' &&
               text_[pos_] != '}') {
            ++pos_;
        }
        return Token{Token::Text, std::string(text_.substr(start, pos_ - start))};
    }

  private:
    Token quoted() {
        std::string out;
        // For example, a\\b gives a\b, a\"b gives a"b, and a\b stays as it is.
        for (++pos_; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return {Token::Text, std::move(out)};
            }
            // Only \\ and \" are escapes; Windows paths keep their single backslashes.
            if (c == '\\' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '\\' || text_[pos_ + 1] == '"')) {
                ++pos_;
            }
            out.push_back(text_[pos_]);
        }
        throw VdfError("unterminated quoted VDF string");
    }

    // A view of the caller's text; tokens copy their characters, so the finished tree does not
    // depend on it.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Pairs until the end of the text (top level) or the closing brace of an object.
VdfObject parse_pairs(Tokens& tokens, int depth) {
    // Each nested object costs a recursive call, so the limit bounds stack use. The top level is
    // depth 0: MAX_VDF_DEPTH nested levels pass and one more throws.
    if (depth > MAX_VDF_DEPTH) {
        throw VdfError("VDF objects are nested too deeply");
    }
    VdfObject object;
    for (;;) {
        auto key = tokens.next();
        if (!key) {
            if (depth > 0) {
                throw VdfError("unterminated VDF object");
            }
            return object;
        }
        if (key->kind == Token::Close) {
            if (depth == 0) {
                throw VdfError("unexpected closing VDF brace");
            }
            return object;
        }
        if (key->kind == Token::Open) {
            throw VdfError("VDF object is missing a key");
        }
        auto value = tokens.next();
        if (!value || value->kind == Token::Close) {
            throw VdfError("VDF key is missing a value");
        }
        if (value->kind == Token::Open) {
            // A repeated key replaces the earlier object whole; their entries are not merged.
            object.set(std::move(key->text),
                       std::make_shared<const VdfObject>(parse_pairs(tokens, depth + 1)));
        } else {
            object.set(std::move(key->text), std::move(value->text));
        }
    }
}

}  // namespace

VdfObject parse_vdf(std::string_view text) {
    Tokens tokens(text);
    return parse_pairs(tokens, 0);
}

}  // namespace tarvelle
