#pragma once
// The JSON documents tarvelle-cli prints: every record under its own field names.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "core/formats/formats.hpp"
#include "core/model/edit_model.hpp"
#include "core/model/save_info.hpp"
#include "core/storage/storage.hpp"

namespace tarvelle::cli {

// The whole `inspect` report as `dump` would print it, written to `out` as it is made, without
// building the document.
void write_inspection(std::ostream& out, const FormatInspection& inspection);
[[nodiscard]] nlohmann::json to_json(const ExportReceipt& receipt);
[[nodiscard]] nlohmann::json to_json(const RestoreReceipt& receipt);
[[nodiscard]] nlohmann::json to_json(const BackupRecord& record);
// What a S.T.A.L.K.E.R. 2 preparation changed and how the container was rebuilt.
[[nodiscard]] nlohmann::json to_json(const EditProof& proof);

// Two-space indent, keys sorted, UTF-8 as itself (invalid sequences replaced), newline at the end.
[[nodiscard]] std::string dump(const nlohmann::json& document);

}  // namespace tarvelle::cli
