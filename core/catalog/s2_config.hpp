#pragma once
// The S.T.A.L.K.E.R. 2 prototype files: Unreal-style text of nested "struct.begin"/"struct.end"
// blocks, one prototype per top-level block, which may name another as its reference key.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"

namespace tarvelle {

// A malformed configuration file; the catalog reader skips the file.
TARVELLE_DEFINE_FAILURE(S2CatalogError, ValueError);

// Key path ("upgradeprototypesids::[0]", case-folded) to the values written for it, in file order;
// paths keep the order in which they first appeared.
class S2Values {
  public:
    using Entry = std::pair<std::string, std::vector<std::string>>;

    void append(const std::string& path, std::string value);
    // Replaces the list of `path`, which keeps its place; a new path goes last.
    void assign(const std::string& path, const std::vector<std::string>& values);

    [[nodiscard]] const std::vector<std::string>* find(std::string_view path) const;
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// One top-level block of a file.
struct S2Structure {
    std::string name;    // as written; empty for an unnamed block
    std::string source;  // the file, relative to the install root
    std::optional<std::string> reference_key{};
    S2Values values{};
};

// Every top-level block of `text`; S2CatalogError for a stray "struct.end" or an unclosed block.
[[nodiscard]] std::vector<S2Structure> parse_s2_config(std::string_view text, std::string_view source);

}  // namespace tarvelle
