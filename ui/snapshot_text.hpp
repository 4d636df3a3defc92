#pragma once
// What the workbench says about a snapshot: badges, cards, summary and metadata rows. Kept apart
// from the widgets so that every text can be checked without a window.

#include <QString>
#include <QVector>

#include "ui/inspect_worker.hpp"

namespace tarvelle {

struct MetadataRow {
    QString parameter;
    QString value;
    QString status;

    friend bool operator==(const MetadataRow&, const MetadataRow&) = default;
};

// The rows before any snapshot when `snapshot` is null.
[[nodiscard]] QVector<MetadataRow> metadata_rows(const LocalSnapshot* snapshot);

[[nodiscard]] QString source_badge_text(const LocalSnapshot& snapshot);
// "{size} • SHA {12 hex digits}…"
[[nodiscard]] QString details_text(const LocalSnapshot& snapshot);
[[nodiscard]] QString integrity_badge_text(const LocalSnapshot& snapshot);
[[nodiscard]] QString format_badge_text(const LocalSnapshot& snapshot);
[[nodiscard]] QString summary_text(const LocalSnapshot& snapshot);
[[nodiscard]] QString support_text(const LocalSnapshot& snapshot);
// The level the save names; an empty name counts as none.
[[nodiscard]] std::optional<QString> level_text(const SaveInfo& info);
// The money as a decimal, or "неизвестно".
[[nodiscard]] QString money_text(const LocalSnapshot& snapshot);
// "{label}  ·  {count}"
[[nodiscard]] QString counted_label(const QString& label, qsizetype count);
// The release's version text: the VERSION file under `root`, trimmed, else "0.4.0".
[[nodiscard]] QString version_text(const std::filesystem::path& root);

// What the core proved of a preview, one line: "Доказано: …" with the money, the counts of each
// kind of change and how the container was written; empty for an output made without a proof.
[[nodiscard]] QString proof_text(const PreparedEdit& prepared);

}  // namespace tarvelle
