/*
 * Draws the community relations box from copies of a catalog, a save's faction data and the staged
 * edits. The two setters replace their share of that state and run the same full redraw, so they
 * may be called in either order and the widgets hold nothing that must survive a redraw. The
 * redraw ends in an explanatory message when the save or the catalog is absent; otherwise it
 * collects the communities with a numeric id and fills the player row and the table from that one
 * list. A click on a staging button emits the community key, plus the goodwill for a relation, and
 * changes nothing here. A new value shows as staged once it comes back through the state setter.
 */
#include "ui/faction_view.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace tarvelle {

namespace {

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

// The spin boxes hold ints; a catalog or a save may name any 64-bit value.
int clamped(std::int64_t value) {
    // Saturates instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would give a
    // negative number.
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

QString faction_label(const FactionDefinition& faction) {
    const QString key = text_of(faction.key());
    // A display name equal to the key counts as no name, so the label does not read "actor ·
    // actor".
    if (!faction.display_name() || *faction.display_name() == faction.key()) {
        return key;
    }
    // Both parts go into one arg call, which substitutes them in a single pass; with chained calls
    // a "%2" inside a display name would be taken for a placeholder.
    return QStringLiteral("%1 · %2").arg(text_of(*faction.display_name()), key);
}

FactionView::FactionView(QWidget* parent)
    : QGroupBox(tr("Отношения с группировками"), parent),
      status_(new QLabel(tr("Открой X-Ray сейв с официальным каталогом."), this)),
      warning_(new QLabel(this)),
      player_current_(new QLabel(tr("неизвестно"), this)),
      player_combo_(new QComboBox(this)),
      player_stage_(new QPushButton(tr("Застейджить"), this)),
      table_(new QTableWidget(0, COLUMNS, this)) {
    setObjectName(QStringLiteral("factionView"));
    status_->setObjectName(QStringLiteral("factionStatus"));
    status_->setWordWrap(true);
    warning_->setObjectName(QStringLiteral("factionWarning"));
    warning_->setWordWrap(true);
    warning_->hide();

    auto* player_label = new QLabel(tr("Группировка игрока"), this);
    player_label->setBuddy(player_combo_);
    player_current_->setObjectName(QStringLiteral("playerFactionCurrent"));
    player_current_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    player_current_->setAccessibleName(tr("Текущая группировка игрока"));
    player_combo_->setObjectName(QStringLiteral("playerFactionCombo"));
    player_combo_->setAccessibleName(player_label->text());
    // The combo and its button start disabled and stay so until a redraw finds a save, a catalog
    // and permission to edit.
    player_combo_->setEnabled(false);
    // The game's community names ("Free Stalker · actor") must read whole in the closed box.
    player_combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    player_combo_->setMinimumContentsLength(16);
    player_stage_->setObjectName(QStringLiteral("playerFactionStageButton"));
    player_stage_->setAccessibleName(tr("Застейджить группировку игрока"));
    player_stage_->setEnabled(false);

    table_->setObjectName(QStringLiteral("factionRelationsTable"));
    table_->setHorizontalHeaderLabels(
        {tr("Группировка"), tr("Текущее goodwill"), tr("Новое"), tr("Действие")});
    table_->verticalHeader()->hide();
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setMaximumHeight(210);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(FACTION, QHeaderView::Stretch);
    for (const int column : {CURRENT, WANTED, ACTION}) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Needs the column count given to the table in the initializer list, since the message spans
    // that many columns.
    show_table_message(tr("Значения появятся после анализа X-Ray сейва."));

    auto* player_row = new QHBoxLayout;
    player_row->addWidget(player_label);
    player_row->addWidget(player_current_, 1);
    player_row->addWidget(player_combo_);
    player_row->addWidget(player_stage_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(warning_);
    layout->addLayout(player_row);
    layout->addWidget(table_);

    connect(player_stage_, &QPushButton::clicked, this, [this] {
        // An empty combo has index -1 and no key to send. The key travels as item data because the
        // visible text may carry a display name too.
        if (player_combo_->currentIndex() >= 0) {
            Q_EMIT player_faction_stage_requested(player_combo_->currentData().toString());
        }
    });
}

void FactionView::set_catalog(const FactionCatalog* catalog, bool relation_enabled, bool player_enabled,
                              const QString& reason) {
    if (catalog != nullptr) {
        catalog_.emplace(*catalog);
    } else {
        catalog_.reset();
    }
    // The flags are stored already combined with the catalog's presence, so the row code can use
    // them without testing the catalog again.
    relation_enabled_ = catalog != nullptr && relation_enabled;
    player_enabled_ = catalog != nullptr && player_enabled;
    // With no save or no usable catalog the reason replaces the default status text; with both
    // present it is put in front of the loaded summary, joined by "; ".
    reason_ = reason;
    render();
}

void FactionView::set_state(const SaveInfo* info,
                            const std::map<std::string, std::int64_t, std::less<>>& staged_relations,
                            const std::optional<std::string>& staged_player_faction) {
    if (info != nullptr) {
        // Copies the three fields the view reads, so the caller's save info need not outlive this
        // call.
        save_ = SaveFactions{.relations = info->faction_relations,
                             .player_index = info->player_faction_index,
                             .player_editable = info->player_faction_editable};
    } else {
        save_.reset();
    }
    staged_relations_ = staged_relations;
    staged_player_ = staged_player_faction;
    render();
}

void FactionView::render() {
    // The save is checked before the catalog, so with both absent the status speaks of the save
    // that has not been analysed. Past these two checks the row methods dereference both optionals
    // freely.
    if (!save_) {
        show_unavailable(reason_.isEmpty() ? tr("Сейв ещё не проанализирован.") : reason_,
                         tr("Значения появятся после анализа X-Ray сейва."));
        return;
    }
    if (!catalog_ || catalog_->factions().empty()) {
        show_unavailable(
            reason_.isEmpty() ? tr("Официальный faction catalog для этого релиза недоступен.") : reason_,
            tr("Relation registry или официальный каталог недоступен."));
        return;
    }

    // The status gives a range when both bounds exist. The spin boxes apply each bound separately,
    // so a catalog with just a minimum still limits them from below.
    const QString limits =
        catalog_->goodwill_min() && catalog_->goodwill_max()
            ? tr("goodwill %1…%2").arg(*catalog_->goodwill_min()).arg(*catalog_->goodwill_max())
            : tr("диапазон goodwill не задан");
    const QString loaded = tr("Загружено группировок: %1; %2. Изменения staged, исходный сейв не изменён.")
                               .arg(QString::number(catalog_->factions().size()), limits);
    status_->setText(reason_.isEmpty() ? loaded : reason_ + QStringLiteral("; ") + loaded);
    warning_->setText(warning_text());
    warning_->show();

    // These pointers lead into the catalog copy and serve this redraw alone; storing them would
    // leave them dangling after the next set_catalog.
    std::vector<const FactionDefinition*> rows;
    for (const auto& faction : catalog_->factions()) {
        // The save refers to communities by number, so one without a numeric id cannot be matched
        // to it. The status still counts it: 12 communities of which 10 are numbered read as 12
        // loaded above 10 rows. The relation rows rely on this filter when they dereference the
        // id.
        if (faction.numeric_id()) {
            rows.push_back(&faction);
        }
    }
    render_player_row(rows);
    render_relation_rows(rows);
}

void FactionView::show_unavailable(const QString& status, const QString& table_message) {
    player_current_->setText(tr("неизвестно"));
    {
        // Blocks the combo's signals so that clearing it does not look like a choice by the user.
        const QSignalBlocker quiet(player_combo_);
        player_combo_->clear();
    }
    player_combo_->setEnabled(false);
    player_stage_->setEnabled(false);
    player_stage_->setText(tr("Застейджить"));
    status_->setText(status);
    warning_->clear();
    warning_->hide();
    show_table_message(table_message);
}

void FactionView::show_table_message(const QString& message) {
    table_->clearSpans();
    // Dropping to zero rows first discards the old items and cell widgets; going straight to one
    // row would leave the first community's spin box and button beside the message.
    table_->setRowCount(0);
    table_->setRowCount(1);
    auto* cell = new QTableWidgetItem(message);
    cell->setFlags(Qt::ItemIsEnabled);
    table_->setItem(0, FACTION, cell);
    table_->setSpan(0, FACTION, 1, COLUMNS);
}

void FactionView::render_player_row(const std::vector<const FactionDefinition*>& rows) {
    {
        const QSignalBlocker quiet(player_combo_);
        player_combo_->clear();
        for (const FactionDefinition* faction : rows) {
            player_combo_->addItem(faction_label(*faction), text_of(faction->key()));
        }
    }

    // Stays null both when the save has no player index and when the catalog does not know it; the
    // two cases differ in the text shown, and neither offers a community to preselect.
    const FactionDefinition* current = nullptr;
    if (!save_->player_index) {
        player_current_->setText(tr("неизвестно"));
    } else if ((current = catalog_->resolve_numeric(*save_->player_index)) != nullptr) {
        player_current_->setText(faction_label(*current));
    } else {
        player_current_->setText(tr("community id %1 (нет в каталоге)").arg(*save_->player_index));
    }

    // Preselects the staged community, else the save's own, else the first row. With rows A, B, C:
    // staged C gives 2; nothing staged and B in the save gives 1; an unknown community gives 0. A
    // key that findData cannot find yields -1 and falls through to the next choice, and an empty
    // list keeps -1. Preselecting stages nothing.
    int selected = -1;
    if (staged_player_) {
        selected = player_combo_->findData(text_of(*staged_player_));
    }
    if (selected < 0 && current != nullptr) {
        selected = player_combo_->findData(text_of(current->key()));
    }
    if (selected < 0 && player_combo_->count() > 0) {
        selected = 0;
    }
    {
        const QSignalBlocker quiet(player_combo_);
        player_combo_->setCurrentIndex(selected);
    }

    // Permission from the window is not enough: the save itself must allow the change, and there
    // must be a community to pick.
    const bool editable = player_enabled_ && save_->player_editable && !rows.empty();
    player_combo_->setEnabled(editable);
    player_stage_->setEnabled(editable);
    player_stage_->setText(staged_player_ ? tr("Группировка*") : tr("Застейджить"));
}

void FactionView::render_relation_rows(const std::vector<const FactionDefinition*>& rows) {
    if (rows.empty()) {
        show_table_message(tr("В каталоге нет подтверждённых numeric community id."));
        return;
    }
    // Removes the span left by a message; otherwise the first community's name would cover its
    // other columns.
    table_->clearSpans();
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(rows.size()));
    // A missing bound opens that side to the limit of int.
    const int minimum =
        catalog_->goodwill_min() ? clamped(*catalog_->goodwill_min()) : std::numeric_limits<int>::min();
    const int maximum =
        catalog_->goodwill_max() ? clamped(*catalog_->goodwill_max()) : std::numeric_limits<int>::max();

    for (std::size_t index = 0; index < rows.size(); ++index) {
        const FactionDefinition& faction = *rows[index];
        const int row = static_cast<int>(index);
        const QString key = text_of(faction.key());
        const QString label = faction_label(faction);

        // Left empty when the save has no entry for this community, which the table shows as "0
        // (default)", distinct from a stored 0. If an id occurs twice, the first entry counts.
        std::optional<std::int64_t> stored;
        for (const auto& [id, goodwill] : save_->relations) {
            if (id == *faction.numeric_id()) {
                stored = goodwill;
                break;
            }
        }
        const auto staged = staged_relations_.find(faction.key());
        const bool is_staged = staged != staged_relations_.end();

        auto* name = new QTableWidgetItem(label);
        name->setFlags(Qt::ItemIsEnabled);
        name->setToolTip(tr("community id: %1").arg(*faction.numeric_id()));
        table_->setItem(row, FACTION, name);

        auto* current = new QTableWidgetItem(stored ? QString::number(*stored) : tr("0 (default)"));
        current->setFlags(Qt::ItemIsEnabled);
        table_->setItem(row, CURRENT, current);

        auto* field = new QSpinBox;
        // The range must come before the value: a new spin box accepts 0 to 99 and would cut a
        // stored 300 to 99.
        field->setRange(minimum, maximum);
        // A staged value wins over the stored one, and 0 stands in for neither. The box also cuts
        // to its range: with bounds of -5000 and 5000, a stored 7000 shows as 5000 here while the
        // current column still reads 7000.
        field->setValue(clamped(is_staged ? staged->second : stored.value_or(0)));
        field->setAccessibleName(tr("Новое goodwill: %1").arg(label));
        field->setEnabled(relation_enabled_);
        table_->setCellWidget(row, WANTED, field);

        auto* button = new QPushButton(is_staged ? tr("Отношение*") : tr("Застейджить"));
        button->setAccessibleName(tr("Застейджить goodwill: %1").arg(label));
        button->setEnabled(relation_enabled_);
        table_->setCellWidget(row, ACTION, button);
        // The key is captured by value because the catalog behind the reference can be replaced;
        // the field is read at the click, so the request carries the number then in the box.
        connect(button, &QPushButton::clicked, this,
                [this, key, field] { Q_EMIT relation_stage_requested(key, field->value()); });
    }
}

// Requires a catalog, which render has checked by then. A release id other than the two tested
// gets the third text.
QString FactionView::warning_text() const {
    QString game;
    if (catalog_->release_id() == "stalker-cs") {
        game = tr("ЧН: сюжетные скрипты могут перезаписать community игрока до нужной миссии.");
    } else if (catalog_->release_id() == "stalker-soc") {
        game = tr("ТЧ: сюжетные скрипты могут пересчитать community игрока после загрузки сейва.");
    } else {
        game = tr("ЗП: сюжетные скрипты могут пересчитать community игрока после загрузки сейва.");
    }
    return tr("Сюжет и AI могут пересчитать goodwill после загрузки. ") + game +
           tr(" Перед записью сделай backup исходного сейва.");
}

}  // namespace tarvelle
