#include "ui/snapshot_text.hpp"

#include <QCoreApplication>
#include <QFile>

#include "core/model/handles.hpp"
#include "core/platform/text_files.hpp"
#include "ui/qt_paths.hpp"
#include "ui/save_slots_view.hpp"

namespace tarvelle {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Workbench", text);
}

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

QString file_name(const LocalSnapshot& snapshot) {
    return qt_path(snapshot.path.filename());
}

QString crc_hex(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString decimal(std::int64_t value) {
    return QString::number(value);
}

QString unresolved_status(const SaveInfo& info) {
    return info.unresolved_handles.empty() ? tr("нет") : tr("read-only");
}

}  // namespace

std::optional<QString> level_text(const SaveInfo& info) {
    if (!info.level_name || info.level_name->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*info.level_name);
}

QString money_text(const LocalSnapshot& snapshot) {
    return snapshot.info.money ? decimal(*snapshot.info.money) : tr("неизвестно");
}

QString counted_label(const QString& label, qsizetype count) {
    return QStringLiteral("%1  ·  %2").arg(label).arg(count);
}

QVector<MetadataRow> metadata_rows(const LocalSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return {{tr("Файл"), QStringLiteral("—"), tr("не открыт")},
                {tr("CRC-32"), QStringLiteral("—"), tr("не проверен")},
                {tr("SHA-256"), QStringLiteral("—"), tr("не вычислен")}};
    }
    const SaveInfo& info = snapshot->info;
    const bool money_editable =
        snapshot->capabilities.edit_money() && info.money.has_value() && info.money_anchor_count == 1;
    const MetadataRow file{tr("Файл"), file_name(*snapshot), format_size(snapshot->data.size())};
    const MetadataRow format{tr("Формат"), qt_text(snapshot->format_id), qt_text(snapshot->format_title)};
    const QVector<MetadataRow> rest{
        {tr("Релиз"), qt_text(snapshot->release_id.empty() ? snapshot->format_id : snapshot->release_id),
         QStringLiteral("edition=%1")
             .arg(snapshot->edition.empty() ? QStringLiteral("unknown") : qt_text(snapshot->edition))},
        {tr("SHA-256"), qt_text(info.sha256), tr("исходный снимок")},
        {tr("Размер контейнера"), QStringLiteral("%1 → %2").arg(info.packed_size).arg(info.unpacked_size),
         info.crc_present ? tr("Kraken распакован") : tr("LZO1X распакован")},
        {tr("Баланс купонов"), money_text(*snapshot),
         money_editable ? tr("редактируется") : tr("read-only (anchor × %1)").arg(info.money_anchor_count)},
    };
    QVector<MetadataRow> rows{file, format};
    if (info.crc_present) {
        rows.append({tr("CRC-32"), crc_hex(info.stored_crc32),
                     info.crc_ok ? QStringLiteral("PASS")
                                 : tr("FAIL (вычислено %1)").arg(crc_hex(info.computed_crc32))});
        rows += rest;
        std::vector<std::uint32_t> handles;
        handles.reserve(info.inventory.size());
        for (const auto& item : info.inventory) {
            handles.push_back(item.handle);
        }
        rows += QVector<MetadataRow>{
            {tr("Owned handles"), decimal(static_cast<std::int64_t>(info.owned_handles.size())),
             tr("прочитано")},
            {tr("Grid handles"),
             QStringLiteral("%1 / %2").arg(distinct_handles(handles).size()).arg(info.grid_handle_count),
             tr("разобрано / объявлено")},
            {tr("Grid cells"), decimal(info.grid_cell_count), tr("прочитано")},
            {tr("Объекты инвентаря"), decimal(static_cast<std::int64_t>(info.inventory.size())),
             tr("в сетке")},
            {tr("Orphan handles"), decimal(static_cast<std::int64_t>(info.orphans.size())), tr("вне сетки")},
            {tr("Unresolved handles"), decimal(static_cast<std::int64_t>(info.unresolved_handles.size())),
             unresolved_status(info)},
            {tr("UE5 GVAS schema"), tr("не разобрана"), tr("контейнер валиден, схема не подтверждена")},
        };
        return rows;
    }
    rows += rest;
    rows += QVector<MetadataRow>{
        {tr("Actor objects"),
         QStringLiteral("%1 / %2").arg(info.inventory.size()).arg(info.owned_handles.size()),
         tr("прочитано по parent actor")},
        {tr("Grid cells"), QStringLiteral("0"), tr("в X-Ray не используется")},
        {tr("Целостность"), qt_text(info.integrity_name), tr("проверен контейнер и LZO payload")},
        {tr("X-Ray outer version"),
         info.container_version ? decimal(*info.container_version) : tr("неизвестно"), tr("подтверждён")},
        {tr("Actor spawn version"), info.format_version ? decimal(*info.format_version) : tr("неизвестно"),
         tr("подтверждён")},
        {tr("Время игры"), info.game_time ? decimal(*info.game_time) : tr("неизвестно"), tr("прочитано")},
        {tr("Уровень"), level_text(info).value_or(tr("неизвестно")),
         level_text(info) ? tr("прочитано из SPAWN") : tr("не найден")},
        {tr("Unresolved handles"), decimal(static_cast<std::int64_t>(info.unresolved_handles.size())),
         unresolved_status(info)},
    };
    return rows;
}

QString source_badge_text(const LocalSnapshot& snapshot) {
    return snapshot.is_cloud() ? tr("STEAM CLOUD") : tr("ЛОКАЛЬНЫЙ ФАЙЛ");
}

QString details_text(const LocalSnapshot& snapshot) {
    return QStringLiteral("%1 • SHA %2…")
        .arg(format_size(snapshot.data.size()), qt_text(snapshot.info.sha256.substr(0, 12)));
}

QString integrity_badge_text(const LocalSnapshot& snapshot) {
    const SaveInfo& info = snapshot.info;
    if (info.crc_present) {
        return QStringLiteral("CRC-32: ") + (info.crc_ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    }
    return QStringLiteral("%1: OK").arg(qt_text(info.integrity_name));
}

QString format_badge_text(const LocalSnapshot& snapshot) {
    return snapshot.info.crc_present ? tr("UE5 GVAS: НЕ ПОДТВЕРЖДЁН")
                                     : tr("ФОРМАТ: %1").arg(qt_text(snapshot.format_title));
}

QString summary_text(const LocalSnapshot& snapshot) {
    const SaveInfo& info = snapshot.info;
    const QString integrity =
        info.crc_present
            ? QStringLiteral("CRC: ") + (info.crc_ok ? QStringLiteral("OK") : QStringLiteral("FAIL"))
            : QStringLiteral("%1: OK").arg(qt_text(info.integrity_name));
    return QStringLiteral("%1    Money: %2    Inventory: %3    Grid cells: %4    Orphans: %5")
        .arg(integrity, info.money ? decimal(*info.money) : QStringLiteral("unknown"))
        .arg(info.inventory.size())
        .arg(info.grid_cell_count)
        .arg(info.orphans.size());
}

QString support_text(const LocalSnapshot& snapshot) {
    const SaveInfo& info = snapshot.info;
    QString text = info.crc_present
                       ? tr("Поддержанные данные: CRC, money, inventory snapshot. ")
                       : tr("Поддержанные данные: X-Ray container, money, actor inventory snapshot. ");
    text += tr("Неизвестные handles остаются read-only.");
    if (snapshot.capabilities.is_experimental("edit_money")) {
        text +=
            tr(" Изменение денег экспериментальное: round-trip редактора проверен, загрузка и пересохранение "
               "игрой ещё не подтверждены.");
    }
    if (!info.warnings.empty()) {
        QStringList warnings;
        for (const auto& warning : info.warnings) {
            warnings << qt_text(warning);
        }
        text += tr(" Предупреждения: ") + warnings.join(QLatin1Char(' '));
    }
    return text;
}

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

QString proof_text(const PreparedEdit& prepared) {
    if (!prepared.proof()) {
        return {};
    }
    const EditProof& proof = *prepared.proof();
    QStringList parts;
    if (proof.old_money && proof.new_money) {
        parts << tr("деньги %1 → %2").arg(*proof.old_money).arg(*proof.new_money);
    }
    const auto count = [&](std::size_t n, const char* label) {
        if (n > 0) {
            parts << tr(label).arg(n);
        }
    };
    count(proof.changed_stacks.size(), QT_TR_NOOP("стаков изменено: %1"));
    count(proof.moved_items.size(), QT_TR_NOOP("перемещено: %1"));
    count(proof.detached_items.size(), QT_TR_NOOP("отсоединено: %1"));
    count(proof.attached_items.size(), QT_TR_NOOP("присоединено: %1"));
    count(proof.raw_patches.size(), QT_TR_NOOP("raw patches: %1"));
    count(proof.changed_objects.size(), QT_TR_NOOP("объектов registry изменено: %1"));
    QString container = tr("контейнер: %1").arg(QString::fromStdString(proof.rebuild_mode));
    if (proof.preserved_blocks > 0 || proof.rebuilt_blocks > 0) {
        container += tr(" (блоков сохранено %1, перестроено %2)")
                         .arg(proof.preserved_blocks)
                         .arg(proof.rebuilt_blocks);
    }
    parts << container;
    return tr("Доказано: %1").arg(parts.join(QStringLiteral("; ")));
}

}  // namespace tarvelle
