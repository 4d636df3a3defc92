#pragma once
// `catalog`: one release's catalog as the editor finds it, in the shipped document's schema, with
// an `origin` saying where it came from ("install", "archives" or "bundle").

#include <nlohmann/json.hpp>
#include <string>

namespace tarvelle::cli {

struct CatalogArguments {
    std::string release{};
    // An install to read alone (loose or packed; for S.T.A.L.K.E.R. 2 its loose prototype tree);
    // empty: the catalog document shipped with the program.
    std::string game_dir{};
};

// SaveError when no catalog is found, LookupError for an unknown release.
[[nodiscard]] nlohmann::ordered_json catalog_command_document(const CatalogArguments& arguments);

}  // namespace tarvelle::cli
