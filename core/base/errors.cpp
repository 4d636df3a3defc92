/*
 * Gives an exception a fixed type name and a one-line message, which describe() joins, and throws
 * the X-Ray failures with their prefixes. Both texts are found by testing the exception's dynamic
 * type, so callers need only a std::exception reference.
 */
#include "core/base/errors.hpp"

#include <new>
#include <system_error>

namespace tarvelle {

void fail_xray(std::string_view detail) {
    throw XRayError("X-Ray: " + std::string(detail));
}

void fail_xray_save(std::string_view detail) {
    throw XRaySaveError("X-Ray save: " + std::string(detail));
}

void fail_xray_relations(std::string_view detail) {
    throw XRayRelationError("X-Ray relation registry: " + std::string(detail));
}

// Our own failures must be tested first: they also derive from standard exceptions, so a later
// test could claim them. NamedFailure is not a std::exception, hence the cast across to a sibling
// base.
std::string type_name_of(const std::exception& error) {
    if (const auto* named = dynamic_cast<const NamedFailure*>(&error)) {
        return std::string(named->type_name());
    }
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return "MemoryError";
    }
    // Also covers std::filesystem::filesystem_error, which derives from system_error.
    if (dynamic_cast<const std::system_error*>(&error)) {
        return "OSError";
    }
    if (dynamic_cast<const std::invalid_argument*>(&error)) {
        return "ValueError";
    }
    if (dynamic_cast<const std::out_of_range*>(&error)) {
        return "LookupError";
    }
    return "RuntimeError";
}

std::string failure_message(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        return "недостаточно памяти";
    }
    std::string_view text = error.what();
    if (constexpr std::string_view lead = "filesystem error: "; text.starts_with(lead)) {
        text.remove_prefix(lead.size());
    }
    // "[json.exception.parse_error.101] parse error" becomes "parse error"; without a closing
    // bracket and space the text stays whole.
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A run of line breaks becomes one space, and none at the start: "a\r\nb" gives "a b".
        if (text[i] == '\r' || text[i] == '\n') {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
            continue;
        }
        out += text[i];
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    // Some standard exceptions give only their type name, such as "std::exception", which would
    // tell a user nothing.
    if (out.empty() || out.starts_with("std::")) {
        return "внутренняя ошибка без описания";
    }
    return out;
}

std::string describe(const std::exception& error) {
    return type_name_of(error) + ": " + failure_message(error);
}

}  // namespace tarvelle
