#include "core/platform/vdf.hpp"

#include "core/base/text.hpp"

namespace tarvelle {

void VdfObject::set(std::string key, VdfValue value) {
    for (auto& [existing, old] : entries_) {
        if (ascii_iequals(existing, key)) {
            old = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

const VdfValue* VdfObject::find(std::string_view key) const noexcept {
    for (const auto& [existing, value] : entries_) {
        if (ascii_iequals(existing, key)) {
            return &value;
        }
    }
    return nullptr;
}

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

VdfObject parse_vdf(std::string_view) {
    throw VdfError("not built yet");
}

}  // namespace tarvelle
