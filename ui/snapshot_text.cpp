/*
 * Turns an opened save, or a prepared edit, into the texts the workbench displays: metadata rows,
 * badges, a summary, support notes and a proof line. The functions keep no state and read what the
 * snapshot already holds; version_text is the exception, as it reads a file. The main fork is
 * info.crc_present: set, the save is described as a Kraken container with a CRC-32 and an
 * inventory grid, otherwise as an X-Ray one with LZO data and actor objects. A new text that
 * differs between the two needs the same fork.
 */
#include "ui/snapshot_text.hpp"

#include <QCoreApplication>
#include <QFile>

#include "core/model/handles.hpp"
#include "core/platform/text_files.hpp"
#include "ui/qt_paths.hpp"
#include "ui/save_slots_view.hpp"

namespace tarvelle {

namespace {

// The context of these texts, for lupdate and the translator alike.
struct Workbench {
    // Adds a static tr() to a plain struct, so the free functions below can translate without a
    // QObject.
    Q_DECLARE_TR_FUNCTIONS(Workbench)
};

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// The last path component alone, so the folder is not shown.
QString file_name(const LocalSnapshot& snapshot) {
    return qt_path(snapshot.path.filename());
}

// Zero-padded to eight digits, so that two checksums line up for comparison: 0x1a2b becomes
// 00001A2B.
QString crc_hex(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// Plain digits without grouping, whatever the locale: 12500 stays 12500.
QString decimal(std::int64_t value) {
    return QString::number(value);
}

QString unresolved_status(const SaveInfo& info) {
    return info.unresolved_handles.empty() ? Workbench::tr("нет") : Workbench::tr("read-only");
}

}  // namespace

// An empty name counts as missing, so callers have one case to handle instead of two.
std::optional<QString> level_text(const SaveInfo& info) {
    if (!info.level_name || info.level_name->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*info.level_name);
}

// Tests whether a balance was read, not its value: a balance of zero shows as 0, not as unknown.
QString money_text(const LocalSnapshot& snapshot) {
    return snapshot.info.money ? decimal(*snapshot.info.money) : Workbench::tr("неизвестно");
}

QString counted_label(const QString& label, qsizetype count) {
    return QStringLiteral("%1  ·  %2").arg(label).arg(count);
}

// A null snapshot means that no file is open and gives three placeholder rows. Otherwise the order
// is file, format, the CRC row if there is one, the rows common to both containers, then those of
// the container at hand.
QVector<MetadataRow> metadata_rows(const LocalSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return {{Workbench::tr("Файл"), QStringLiteral("—"), Workbench::tr("не открыт")},
                {Workbench::tr("CRC-32"), QStringLiteral("—"), Workbench::tr("не проверен")},
                {Workbench::tr("SHA-256"), QStringLiteral("—"), Workbench::tr("не вычислен")}};
    }
    const SaveInfo& info = snapshot->info;
    // Three conditions must hold together: the format allows the edit, a balance was read, and
    // exactly one anchor was found. With two anchors the place to write is ambiguous, and the row
    // reads read-only (anchor × 2).
    const bool money_editable =
        snapshot->capabilities.edit_money() && info.money.has_value() && info.money_anchor_count == 1;
    const MetadataRow file{Workbench::tr("Файл"), file_name(*snapshot), format_size(snapshot->data.size())};
    const MetadataRow format{Workbench::tr("Формат"), qt_text(snapshot->format_id),
                             qt_text(snapshot->format_title)};
    // Kept apart from the first two rows because the CRC row has to fit in between. An empty
    // release id falls back to the format id, and an empty edition to unknown.
    const QVector<MetadataRow> rest{
        {Workbench::tr("Релиз"),
         qt_text(snapshot->release_id.empty() ? snapshot->format_id : snapshot->release_id),
         QStringLiteral("edition=%1")
             .arg(snapshot->edition.empty() ? QStringLiteral("unknown") : qt_text(snapshot->edition))},
        {Workbench::tr("SHA-256"), qt_text(info.sha256), Workbench::tr("исходный снимок")},
        {Workbench::tr("Размер контейнера"),
         QStringLiteral("%1 → %2").arg(info.packed_size).arg(info.unpacked_size),
         info.crc_present ? Workbench::tr("Kraken распакован") : Workbench::tr("LZO1X распакован")},
        {Workbench::tr("Баланс купонов"), money_text(*snapshot),
         money_editable ? Workbench::tr("редактируется")
                        : Workbench::tr("read-only (anchor × %1)").arg(info.money_anchor_count)},
    };
    QVector<MetadataRow> rows{file, format};
    if (info.crc_present) {
        // On a mismatch the value column keeps the stored checksum and the note adds the computed
        // one, so both can be compared in the same row.
        rows.append({Workbench::tr("CRC-32"), crc_hex(info.stored_crc32),
                     info.crc_ok ? QStringLiteral("PASS")
                                 : Workbench::tr("FAIL (вычислено %1)").arg(crc_hex(info.computed_crc32))});
        rows += rest;
        // distinct_handles works on bare handles, so they are collected from the items first. Its
        // count is set against the number the save declares, while the inventory objects row uses
        // the plain number of items.
        std::vector<std::uint32_t> handles;
        handles.reserve(info.inventory.size());
        for (const auto& item : info.inventory) {
            handles.push_back(item.handle);
        }
        rows += QVector<MetadataRow>{
            {Workbench::tr("Owned handles"), decimal(static_cast<std::int64_t>(info.owned_handles.size())),
             Workbench::tr("прочитано")},
            {Workbench::tr("Grid handles"),
             QStringLiteral("%1 / %2").arg(distinct_handles(handles).size()).arg(info.grid_handle_count),
             Workbench::tr("разобрано / объявлено")},
            {Workbench::tr("Grid cells"), decimal(info.grid_cell_count), Workbench::tr("прочитано")},
            {Workbench::tr("Объекты инвентаря"), decimal(static_cast<std::int64_t>(info.inventory.size())),
             Workbench::tr("в сетке")},
            {Workbench::tr("Orphan handles"), decimal(static_cast<std::int64_t>(info.orphans.size())),
             Workbench::tr("вне сетки")},
            {Workbench::tr("Unresolved handles"),
             decimal(static_cast<std::int64_t>(info.unresolved_handles.size())), unresolved_status(info)},
            {Workbench::tr("UE5 GVAS schema"), Workbench::tr("не разобрана"),
             Workbench::tr("контейнер валиден, схема не подтверждена")},
        };
        return rows;
    }
    rows += rest;
    // The first row sets the inventory items against the owned handles. The grid cell count is a
    // fixed 0, since this container has no grid. Versions and game time are optional and read as
    // unknown when absent; value and note of the level row both come from level_text, so they
    // agree.
    rows += QVector<MetadataRow>{
        {Workbench::tr("Actor objects"),
         QStringLiteral("%1 / %2").arg(info.inventory.size()).arg(info.owned_handles.size()),
         Workbench::tr("прочитано по parent actor")},
        {Workbench::tr("Grid cells"), QStringLiteral("0"), Workbench::tr("в X-Ray не используется")},
        {Workbench::tr("Целостность"), qt_text(info.integrity_name),
         Workbench::tr("проверен контейнер и LZO payload")},
        {Workbench::tr("X-Ray outer version"),
         info.container_version ? decimal(*info.container_version) : Workbench::tr("неизвестно"),
         Workbench::tr("подтверждён")},
        {Workbench::tr("Actor spawn version"),
         info.format_version ? decimal(*info.format_version) : Workbench::tr("неизвестно"),
         Workbench::tr("подтверждён")},
        {Workbench::tr("Время игры"), info.game_time ? decimal(*info.game_time) : Workbench::tr("неизвестно"),
         Workbench::tr("прочитано")},
        {Workbench::tr("Уровень"), level_text(info).value_or(Workbench::tr("неизвестно")),
         level_text(info) ? Workbench::tr("прочитано из SPAWN") : Workbench::tr("не найден")},
        {Workbench::tr("Unresolved handles"),
         decimal(static_cast<std::int64_t>(info.unresolved_handles.size())), unresolved_status(info)},
    };
    return rows;
}

QString source_badge_text(const LocalSnapshot& snapshot) {
    return snapshot.is_cloud() ? Workbench::tr("STEAM CLOUD") : Workbench::tr("ЛОКАЛЬНЫЙ ФАЙЛ");
}

QString details_text(const LocalSnapshot& snapshot) {
    // Twelve characters are enough to tell saves apart at a glance; the full hash is in the
    // metadata rows. A shorter hash, even an empty one, is taken whole, as substr from position 0
    // does not throw.
    return QStringLiteral("%1 • SHA %2…")
        .arg(format_size(snapshot.data.size()), qt_text(snapshot.info.sha256.substr(0, 12)));
}

// The CRC form alone can read FAIL. Without a CRC the text is the integrity name followed by a
// fixed OK.
QString integrity_badge_text(const LocalSnapshot& snapshot) {
    const SaveInfo& info = snapshot.info;
    if (info.crc_present) {
        return QStringLiteral("CRC-32: ") + (info.crc_ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    }
    return QStringLiteral("%1: OK").arg(qt_text(info.integrity_name));
}

QString format_badge_text(const LocalSnapshot& snapshot) {
    return snapshot.info.crc_present ? Workbench::tr("UE5 GVAS: НЕ ПОДТВЕРЖДЁН")
                                     : Workbench::tr("ФОРМАТ: %1").arg(qt_text(snapshot.format_title));
}

QString summary_text(const LocalSnapshot& snapshot) {
    const SaveInfo& info = snapshot.info;
    const QString integrity =
        info.crc_present
            ? QStringLiteral("CRC: ") + (info.crc_ok ? QStringLiteral("OK") : QStringLiteral("FAIL"))
            : QStringLiteral("%1: OK").arg(qt_text(info.integrity_name));
    // The first call fills %1 and %2 together; each later one fills the lowest marker left, so the
    // chain has to follow the numbering: items, then cells, then orphans.
    return QStringLiteral("%1    Money: %2    Inventory: %3    Grid cells: %4    Orphans: %5")
        .arg(integrity, info.money ? decimal(*info.money) : QStringLiteral("unknown"))
        .arg(info.inventory.size())
        .arg(info.grid_cell_count)
        .arg(info.orphans.size());
}

// Built by appending: what the container supports, the note on unknown handles, then the
// experimental and warning parts if they apply. The optional parts begin with a space because
// nothing else separates them.
QString support_text(const LocalSnapshot& snapshot) {
    const SaveInfo& info = snapshot.info;
    QString text =
        info.crc_present
            ? Workbench::tr("Поддержанные данные: CRC, money, inventory snapshot. ")
            : Workbench::tr("Поддержанные данные: X-Ray container, money, actor inventory snapshot. ");
    text += Workbench::tr("Неизвестные handles остаются read-only.");
    if (snapshot.capabilities.is_experimental("edit_money")) {
        text += Workbench::tr(
            " Изменение денег экспериментальное: round-trip редактора проверен, загрузка и пересохранение "
            "игрой ещё не подтверждены.");
    }
    if (!info.warnings.empty()) {
        QStringList warnings;
        for (const auto& warning : info.warnings) {
            warnings << qt_text(warning);
        }
        text += Workbench::tr(" Предупреждения: ") + warnings.join(QLatin1Char(' '));
    }
    return text;
}

// A file holding 1.2 and a line break gives 1.2. If it cannot be read, or contains nothing but
// white space, the built-in version at the end is used.
QString version_text(const std::filesystem::path& root) {
    if (const auto bytes = read_small_file(root / "VERSION", 4096)) {
        const QString text =
            QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size())).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return QStringLiteral("0.4.0");
}

// Gives an empty string for an edit without a proof. With one, a change from 100 to 250 and two
// altered stacks reads: деньги 100 → 250; стаков изменено: 2; then the container part.
QString proof_text(const PreparedEdit& prepared) {
    if (!prepared.proof()) {
        return {};
    }
    const EditProof& proof = *prepared.proof();
    QStringList parts;
    // Needs both amounts, as the text shows a change from one to the other.
    if (proof.old_money && proof.new_money) {
        parts << Workbench::tr("деньги %1 → %2").arg(*proof.old_money).arg(*proof.new_money);
    }
    // Adds a part for a count above zero, so untouched categories stay out of the text. The label
    // arrives untranslated and is looked up here; QT_TRANSLATE_NOOP at the calls makes it visible
    // to lupdate, which cannot see through a variable.
    const auto count = [&](std::size_t n, const char* label) {
        if (n > 0) {
            parts << Workbench::tr(label).arg(n);
        }
    };
    count(proof.changed_stacks.size(), QT_TRANSLATE_NOOP("Workbench", "стаков изменено: %1"));
    count(proof.moved_items.size(), QT_TRANSLATE_NOOP("Workbench", "перемещено: %1"));
    count(proof.detached_items.size(), QT_TRANSLATE_NOOP("Workbench", "отсоединено: %1"));
    count(proof.attached_items.size(), QT_TRANSLATE_NOOP("Workbench", "присоединено: %1"));
    count(proof.raw_patches.size(), QT_TRANSLATE_NOOP("Workbench", "raw patches: %1"));
    count(proof.changed_objects.size(), QT_TRANSLATE_NOOP("Workbench", "объектов registry изменено: %1"));
    QString container = Workbench::tr("контейнер: %1").arg(QString::fromStdString(proof.rebuild_mode));
    // One count above zero is enough to show both: 5 kept and 0 rebuilt is still worth stating.
    // The bracket is left out when both are zero.
    if (proof.preserved_blocks > 0 || proof.rebuilt_blocks > 0) {
        container += Workbench::tr(" (блоков сохранено %1, перестроено %2)")
                         .arg(proof.preserved_blocks)
                         .arg(proof.rebuilt_blocks);
    }
    // Added unconditionally, so the joined list has at least this part even when no other change
    // was counted.
    parts << container;
    return Workbench::tr("Доказано: %1").arg(parts.join(QStringLiteral("; ")));
}

}  // namespace tarvelle
