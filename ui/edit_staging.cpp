/*
 * Collects the edits chosen for one opened save and turns them into an EditPlan; the save's own
 * bytes are only read. reset supplies the snapshot that all checks run against. The stage methods
 * test the snapshot, the format's capability, the target and the value, and touch staged_ only
 * once these pass. They answer with a StagingOutcome holding the text to show and the reason an
 * earlier preview no longer holds. A value equal to the save's own is dropped, not stored, so
 * undoing an edit by hand leaves nothing staged. build_plan finally converts staged_ and, unlike
 * the stage methods, reports problems by throwing.
 */
#include "ui/edit_staging.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "core/base/errors.hpp"
#include "core/base/utf8.hpp"
#include "core/catalog/catalog.hpp"
#include "core/model/handles.hpp"
#include "ui/translation.hpp"

namespace tarvelle {

namespace {

// The refusal text in stage_money spells this bound out, so both must change together; the same
// goes for MAX_ADD_QUANTITY and stage_add.
constexpr std::int64_t MAX_MONEY = 2000000000;
constexpr std::int64_t MAX_ADD_QUANTITY = 65535;
// An absolute difference on the 0..1 fraction: with 0.8 in the save, 0.8000001 counts as unchanged
// and 0.8001 as an edit.
constexpr double DURABILITY_TOLERANCE = 0.000001;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Pads with zeros to at least eight digits, so 0x1A becomes 0000001A. The "0x" comes from the
// message texts, since toUpper would turn it into "0X".
QString hex8(ItemHandle handle) {
    return QStringLiteral("%1").arg(handle, 8, 16, QLatin1Char('0')).toUpper();
}

// Four is a minimum width: a handle with more digits is printed whole, not cut.
QString hex4(ItemHandle handle) {
    return QStringLiteral("%1").arg(handle, 4, 16, QLatin1Char('0')).toUpper();
}

// stage_placement compares these spellings with the requested type, so a changed one would make
// the save's own place look like an edit.
const char* placement_name(ItemPlacement placement) {
    switch (placement) {
        case ItemPlacement::slot:
            return "slot";
        case ItemPlacement::belt:
            return "belt";
        case ItemPlacement::ruck:
            return "ruck";
    }
    // Reached when the value matches no case above; without it the function would run off its end.
    return "ruck";
}

// Leaves invalidation at its default, as a refusal has changed nothing that a preview was built
// from.
StagingOutcome refused(QString message) {
    return {.accepted = false, .message = std::move(message)};
}

StagingOutcome changed(QString status, QString invalidation) {
    return {.accepted = true, .message = std::move(status), .invalidation = std::move(invalidation)};
}

// Keeps the map down to real differences from the save. With 30 rounds in the save, staging 12
// stores 12, and staging 30 afterwards erases the entry, so the state can become empty again.
template <typename Map, typename Key, typename Value>
void put_or_drop(Map& map, const Key& key, const Value& value, bool equals_save) {
    if (equals_save) {
        map.erase(key);
    } else {
        map.insert_or_assign(key, value);
    }
}

// An experimental edit shows its warning, an enabled one nothing.
EditGate gate(bool enabled, const QString& refusal, const FormatCapabilities& capabilities,
              std::string_view field, const QString& warning) {
    // Tested first, so a blocked edit shows why it is blocked and not that it is experimental.
    if (!enabled) {
        return {false, refusal};
    }
    if (capabilities.is_experimental(field)) {
        return {true, warning};
    }
    return {true, std::nullopt};
}

}  // namespace

// The staged handles and values were checked against the old save, so they must not outlive it:
// the same handle could name another item in the new one. A null snapshot is allowed and makes the
// stage methods refuse.
void EditStaging::reset(SnapshotPtr snapshot) {
    snapshot_ = std::move(snapshot);
    staged_ = {};
}

// The pointer borrows from the snapshot, as do those of the other lookups below, so none may be
// kept across reset. Null covers both no open save and a save without a catalog.
const ItemCatalog* EditStaging::item_catalog() const {
    return snapshot_ && snapshot_->catalog ? snapshot_->catalog.get() : nullptr;
}

const FactionCatalog* EditStaging::faction_catalog() const {
    return snapshot_ && snapshot_->game_catalog ? &snapshot_->game_catalog->factions() : nullptr;
}

// A game catalog can come without upgrades, so that is tested as well before the dereference.
const UpgradeCatalog* EditStaging::upgrade_catalog() const {
    if (!snapshot_ || !snapshot_->game_catalog || !snapshot_->game_catalog->upgrades()) {
        return nullptr;
    }
    return &*snapshot_->game_catalog->upgrades();
}

// Searches the inventory from the front. Null means either no open save or an unknown handle,
// which lets the clear methods that need the item get by with one test.
const InventoryItem* EditStaging::item(ItemHandle handle) const {
    if (!snapshot_) {
        return nullptr;
    }
    const auto& items = snapshot_->info.inventory;
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.handle == handle; });
    return found == items.end() ? nullptr : &*found;
}

// Depends on the snapshot alone, not on what is staged. The stage methods repeat the capability
// and save checks themselves, so a rule changed here has to be changed there too.
EditGates EditStaging::gates() const {
    if (!snapshot_) {
        return {};
    }
    const FormatCapabilities& caps = snapshot_->capabilities;
    const SaveInfo& info = snapshot_->info;
    EditGates gates;

    // Exactly one anchor is required: with none the wallet was not located, and with two or more
    // nothing tells which of them holds the balance.
    const bool money = caps.edit_money() && info.money.has_value() && info.money_anchor_count == 1;
    gates.money.enabled = money;
    if (!caps.edit_money()) {
        gates.money.reason = tr("Только чтение: ") + tr("формат не разрешает редактирование денег");
    } else if (!money) {
        gates.money.reason =
            tr("Только чтение: ") + tr("wallet anchor найден %1 раз(а)").arg(info.money_anchor_count);
    } else if (caps.is_experimental("edit_money")) {
        // On an enabled gate the reason is a note, not a refusal. This one starts with a space and
        // a bullet, so it reads as a suffix.
        gates.money.reason = tr(" • экспериментально");
    }

    gates.count = {caps.edit_stacks(),
                   caps.edit_stacks()
                       ? std::nullopt
                       : std::optional(tr("Только чтение: формат не разрешает редактирование количества"))};
    // The capability comes before the catalog, so a format that cannot add items is named as the
    // cause even when the catalog is absent too.
    if (!caps.add_items()) {
        gates.add = {false, tr("Формат не разрешает добавление предметов")};
    } else if (item_catalog() == nullptr) {
        gates.add = {false, tr("Добавление доступно только для официального каталога выбранной игры")};
    } else {
        gates.add = {true, std::nullopt};
    }
    gates.remove = {caps.remove_items(), caps.remove_items()
                                             ? std::nullopt
                                             : std::optional(tr("Формат не разрешает удаление предметов"))};
    gates.durability = gate(
        caps.edit_durability(), tr("Только чтение: правка прочности не подтверждена для этого релиза"), caps,
        "edit_durability", tr("Экспериментально: STATE/UPDATE/client-data mirrors; backup обязателен"));
    // Needs a case of its own: gate looks at the capability alone and would enable the edit
    // although there is no upgrade catalog.
    if (caps.edit_upgrades() && upgrade_catalog() == nullptr) {
        gates.upgrades = {
            false, tr("Добавление/удаление улучшений доступно только для официального каталога ЧС/ЗП")};
    } else {
        gates.upgrades =
            gate(caps.edit_upgrades(), tr("Только чтение: улучшения не подтверждены для этого релиза"), caps,
                 "edit_upgrades", tr("Экспериментально: STATE m_upgrades vector; backup обязателен"));
    }
    gates.placement =
        gate(caps.edit_placement(), tr("Только чтение: правка позиции не подтверждена для этого релиза"),
             caps, "edit_placement", tr("Экспериментально: client-data SInvItemPlace; backup обязателен"));

    // Both faction edits need the same three things: the format's capability, the save's own
    // editable flag and a faction catalog. The first one lacking decides the text.
    const auto faction_gate = [&](bool capability, bool editable, std::string_view field) {
        const bool catalog = faction_catalog() != nullptr;
        if (!capability) {
            return EditGate{false, tr("Только чтение: отношения не подтверждены для этого релиза")};
        }
        if (!editable) {
            return EditGate{false, tr("Только чтение: actor relation row не подтверждён")};
        }
        if (!catalog) {
            // The faction view explains a missing catalog itself.
            return EditGate{false, std::nullopt};
        }
        if (caps.is_experimental(field)) {
            return EditGate{true, tr("Экспериментально: Relation registry X-Ray; backup обязателен")};
        }
        return EditGate{true, std::nullopt};
    };
    gates.relations = faction_gate(caps.edit_relations(), info.faction_relations_editable, "edit_relations");
    // Only the enabled flag of this result lasts, as its reason is replaced right below.
    gates.player_faction =
        faction_gate(caps.edit_player_faction(), info.player_faction_editable, "edit_player_faction");
    // Both faction editors show the same reason.
    gates.player_faction.reason = gates.relations.reason;
    return gates;
}

StagingOutcome EditStaging::stage_money(std::int64_t value) {
    if (!snapshot_) {
        // An empty text goes with a refusal for want of an open save, here and in the other stage
        // methods.
        return refused({});
    }
    const SaveInfo& info = snapshot_->info;
    if (!snapshot_->capabilities.edit_money()) {
        return refused(tr("Только чтение: формат не разрешает редактирование денег"));
    }
    // Also guards the dereference of info.money further down.
    if (!info.money || info.money_anchor_count != 1) {
        return refused(tr("Только чтение: wallet anchor не подтверждён"));
    }
    if (value < 0 || value > MAX_MONEY) {
        return refused(tr("Сумма отклонена: допустим диапазон 0..2000000000"));
    }
    // With 5000 in the save, 7000 is staged; entering 5000 again resets the staged value instead
    // of keeping an edit that changes nothing. Zero is a valid balance.
    staged_.money = value == *info.money ? std::nullopt : std::optional(value);
    return changed(tr("Staged: money=%1, stacks=%2; bytes сейва не изменены — нужен preview")
                       .arg(staged_.money ? QString::number(*staged_.money) : tr("нет"))
                       .arg(staged_.counts.size()),
                   tr("изменилось staged значение баланса"));
}

// Accepted even when no balance was staged or no save is open.
StagingOutcome EditStaging::clear_money() {
    staged_.money.reset();
    // Without a snapshot there is no preview to invalidate.
    return changed(tr("Staged balance очищен; bytes сейва не изменены"),
                   snapshot_ ? tr("staged баланс очищен") : QString());
}

// One half of the rule that a removed item carries no other edit: this refuses new edits, while
// toggle_removal drops the ones already staged. An empty result means the handle is free to edit.
std::optional<QString> EditStaging::removal_blocks(ItemHandle handle) const {
    if (!staged_.removals.contains(handle)) {
        return std::nullopt;
    }
    const InventoryItem* found = item(handle);
    return tr("%1 staged для удаления; сначала отмени удаление")
        .arg(found ? qt(found->type_key) : hex4(handle));
}

// The range is tested before editable_count, so an out-of-range number on a fixed stack is
// answered with the range.
StagingOutcome EditStaging::stage_count(ItemHandle handle, std::int64_t count) {
    if (!snapshot_) {
        return refused({});
    }
    if (!snapshot_->capabilities.edit_stacks()) {
        return refused(tr("Только чтение: формат не разрешает редактирование stack count"));
    }
    const InventoryItem* found = item(handle);
    if (found == nullptr) {
        return refused(tr("Только чтение: handle 0x%1 не найден в текущем snapshot").arg(hex8(handle)));
    }
    // Zero is refused and does not mean removal; that goes through toggle_removal.
    if (count < 1 || count > found->count_max) {
        return refused(tr("Новое количество отклонено: допустимый диапазон 1..%1").arg(found->count_max));
    }
    // editable_count alone decides; the branches below only work out which explanation fits: no
    // count was read, the count is one or less, or a larger count belongs to a kind that is not
    // confirmed.
    if (!found->editable_count) {
        QString reason;
        if (!found->count) {
            reason = tr("count не извлечён");
        } else if (*found->count <= 1) {
            reason = tr("count=1");
        } else {
            reason = tr("неподтверждённый kind=%1").arg(found->kind_code);
        }
        return refused(tr("Только чтение: %1").arg(reason));
    }
    if (const auto blocked = removal_blocks(handle)) {
        return refused(*blocked);
    }
    put_or_drop(staged_.counts, handle, count, found->count == count);
    return changed(tr("Staged: %1; bytes сейва не изменены — нужен preview").arg(staged_.counts.size()),
                   tr("изменилось staged значение stack"));
}

// Needs neither a snapshot nor a staged entry: erasing an absent handle does nothing, and the call
// still reports an accepted change.
StagingOutcome EditStaging::clear_count(ItemHandle handle) {
    staged_.counts.erase(handle);
    return changed(tr("Staged: %1; bytes сейва не изменены — нужен preview").arg(staged_.counts.size()),
                   tr("staged stack очищен"));
}

// Unlike reset, keeps the snapshot, so staging can go on against the same save.
StagingOutcome EditStaging::clear_all() {
    staged_ = {};
    return changed(tr("Все staged-правки очищены; bytes сейва не изменены"), tr("все staged-правки очищены"));
}

// Adds are keyed by item key, so a second call for the same key replaces the quantity: 10 and then
// 5 leaves 5, not 15.
StagingOutcome EditStaging::stage_add(const std::string& key, std::int64_t quantity) {
    if (!snapshot_) {
        return refused({});
    }
    if (!snapshot_->capabilities.add_items()) {
        return refused(tr("Только чтение: формат не разрешает добавление предметов"));
    }
    const ItemDefinition* definition = item_catalog() ? item_catalog()->resolve(key) : nullptr;
    if (definition == nullptr) {
        return refused(tr("Предмет '%1' отсутствует в официальном каталоге").arg(qt(key)));
    }
    if (quantity < 1 || quantity > MAX_ADD_QUANTITY) {
        return refused(tr("Количество нового предмета должно быть в диапазоне 1..65535"));
    }
    // Ammo with a known stack size has a tighter limit than the general one: with a max_stack of
    // 60, 61 is refused although it is far below 65535. Other families meet the general limit
    // alone.
    if (definition->serialization_family() == "ammo" && definition->max_stack() &&
        quantity > *definition->max_stack()) {
        return refused(tr("Для %1 допустимо не больше %2 за стак")
                           .arg(qt(key), QString::number(*definition->max_stack())));
    }
    staged_.adds.insert_or_assign(key, quantity);
    return changed(tr("Добавление staged: %1 × %2; bytes сейва не изменены — нужен preview")
                       .arg(qt(key), QString::number(quantity)),
                   tr("изменилось staged добавление предмета"));
}

// A second call for the same handle cancels the removal, but the edits that the first call dropped
// do not come back.
StagingOutcome EditStaging::toggle_removal(ItemHandle handle) {
    if (!snapshot_) {
        return refused({});
    }
    if (!snapshot_->capabilities.remove_items()) {
        return refused(tr("Только чтение: формат не разрешает удаление предметов"));
    }
    const InventoryItem* found = item(handle);
    if (found == nullptr) {
        return refused(tr("Только чтение: handle 0x%1 не найден").arg(hex4(handle)));
    }
    // The item itself can forbid removal although the format allows it; its own reason is shown
    // when it has one.
    if (!found->remove_editable) {
        return refused(found->remove_reason ? qt(*found->remove_reason)
                                            : tr("Только чтение: удаление этого объекта заблокировано"));
    }
    QString message;
    // erase returns how many entries it took out, so this both tests for a staged removal and
    // cancels it.
    if (staged_.removals.erase(handle) > 0) {
        message = tr("Удаление отменено для %1").arg(qt(found->type_key));
    } else {
        // A removed object takes no other edit: the plan would write into a record it also drops.
        staged_.removals.insert(handle);
        staged_.counts.erase(handle);
        staged_.durability.erase(handle);
        staged_.upgrades.erase(handle);
        staged_.placements.erase(handle);
        message = tr("Удаление staged для %1").arg(qt(found->type_key));
    }
    return changed(tr("%1; bytes сейва не изменены — нужен preview").arg(message),
                   tr("изменился staged список удалений"));
}

// Takes a fraction, though the refusal text speaks of percent: 0.75 stands for 75%.
StagingOutcome EditStaging::stage_durability(ItemHandle handle, double fraction) {
    if (!snapshot_) {
        return refused({});
    }
    if (!snapshot_->capabilities.edit_durability()) {
        return refused(tr("Только чтение: формат не разрешает редактирование прочности"));
    }
    const InventoryItem* found = item(handle);
    // The condition must be present here, as it is dereferenced for the comparison below.
    if (found == nullptr || !found->condition || !found->condition_editable) {
        return refused(tr("Только чтение: handle 0x%1 не имеет подтверждённого condition").arg(hex4(handle)));
    }
    // NaN is neither below 0 nor above 1, so the two range tests would let it through; isfinite
    // stops it.
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0) {
        return refused(tr("Прочность должна быть в диапазоне 0…100%"));
    }
    if (const auto blocked = removal_blocks(handle)) {
        return refused(*blocked);
    }
    put_or_drop(staged_.durability, handle, fraction,
                std::abs(fraction - *found->condition) <= DURABILITY_TOLERANCE);
    return changed(
        tr("Прочность staged для %1; bytes сейва не изменены — нужен preview").arg(qt(found->type_key)),
        tr("изменилось staged значение прочности"));
}

// Refuses without a text when the item is unknown, because the status message needs its type_key;
// clear_count has no such need.
StagingOutcome EditStaging::clear_durability(ItemHandle handle) {
    const InventoryItem* found = item(handle);
    if (found == nullptr) {
        return refused({});
    }
    staged_.durability.erase(handle);
    return changed(tr("Прочность очищена для %1; bytes сейва не изменены").arg(qt(found->type_key)),
                   tr("staged прочность очищена"));
}

// The keys are the complete new list for the item, not additions to the one it has.
StagingOutcome EditStaging::stage_upgrades(ItemHandle handle, const std::vector<std::string>& keys) {
    if (!snapshot_) {
        return refused({});
    }
    if (!snapshot_->capabilities.edit_upgrades()) {
        return refused(tr("Только чтение: правка улучшений не подтверждена для этого релиза"));
    }
    const InventoryItem* found = item(handle);
    if (found == nullptr || !found->upgrades || !found->upgrades_editable) {
        return refused(
            tr("Только чтение: handle 0x%1 не имеет подтверждённого upgrades vector").arg(hex8(handle)));
    }
    if (const auto blocked = removal_blocks(handle)) {
        return refused(*blocked);
    }
    // The order of the keys counts: the save's own keys in another order are an edit. The very
    // same list only erases the entry and needs no trial plan.
    if (keys == *found->upgrades) {
        staged_.upgrades.erase(handle);
    } else {
        // The change is tried on a copy of the whole staged state, so the plan's rules see it next
        // to all other staged edits. On refusal staged_ still holds the list staged before.
        StagedEdits trial = staged_;
        trial.upgrades.insert_or_assign(handle, keys);
        if (const auto refusal = plan_refusal(trial)) {
            return refused(tr("Список улучшений отклонён: %1").arg(*refusal));
        }
        staged_ = std::move(trial);
    }
    return changed(
        tr("Улучшения staged для %1; bytes сейва не изменены — нужен preview").arg(qt(found->type_key)),
        tr("изменился staged список улучшений"));
}

StagingOutcome EditStaging::clear_upgrades(ItemHandle handle) {
    const InventoryItem* found = item(handle);
    if (found == nullptr) {
        return refused({});
    }
    staged_.upgrades.erase(handle);
    return changed(tr("Улучшения очищены для %1; bytes сейва не изменены").arg(qt(found->type_key)),
                   tr("staged улучшения очищены"));
}

// Checks neither the spelling of the type nor the slot number itself; plan_refusal leaves both to
// the plan's own rules.
StagingOutcome EditStaging::stage_placement(ItemHandle handle, const std::string& type,
                                            std::optional<std::int64_t> slot) {
    if (!snapshot_) {
        return refused({});
    }
    if (!snapshot_->capabilities.edit_placement()) {
        return refused(tr("Только чтение: формат не разрешает редактирование позиции"));
    }
    const InventoryItem* found = item(handle);
    if (found == nullptr || !found->placement_editable || !found->placement_type) {
        return refused(
            tr("Только чтение: handle 0x%1 не имеет подтверждённого client-data place").arg(hex4(handle)));
    }
    if (const auto blocked = removal_blocks(handle)) {
        return refused(*blocked);
    }
    // Makes the spelling comparable with placement_name: " Belt " becomes "belt".
    const std::string wanted_type = case_folded(QString::fromStdString(type).trimmed().toStdString());
    const StagedPlacement wanted{wanted_type, slot};
    // The save's slot number is used only for an item that sits in a slot. Otherwise a number
    // recorded for a belt item would make a plain "belt" request look like a move.
    const StagedPlacement own{
        placement_name(*found->placement_type),
        *found->placement_type == ItemPlacement::slot ? found->placement_slot : std::nullopt};
    // Type and slot are compared together, so going from slot 2 to slot 3 is an edit, while asking
    // for slot 2 again drops the staged move.
    if (wanted == own) {
        staged_.placements.erase(handle);
        return changed(tr("%1; bytes сейва не изменены — нужен preview")
                           .arg(tr("Позиция очищена для %1").arg(qt(found->type_key))),
                       tr("изменилось staged размещение предмета"));
    }
    // As with upgrades, staged_ is replaced only after the trial state has passed.
    StagedEdits trial = staged_;
    trial.placements.insert_or_assign(handle, wanted);
    if (const auto refusal = plan_refusal(trial)) {
        return refused(tr("Позиция отклонена: %1").arg(*refusal));
    }
    staged_ = std::move(trial);
    return changed(tr("%1; bytes сейва не изменены — нужен preview")
                       .arg(tr("Позиция staged для %1: %2").arg(qt(found->type_key), qt(wanted_type))),
                   tr("изменилось staged размещение предмета"));
}

StagingOutcome EditStaging::clear_placement(ItemHandle handle) {
    const InventoryItem* found = item(handle);
    if (found == nullptr) {
        return refused({});
    }
    staged_.placements.erase(handle);
    return changed(tr("Позиция очищена для %1; bytes сейва не изменены").arg(qt(found->type_key)),
                   tr("staged размещение очищено"));
}

// Shared lookup of the two faction edits. On null, refusal holds the text to show; on success it
// is left as it was. The result points into the snapshot's catalog.
const FactionDefinition* EditStaging::numbered_faction(const std::string& key, QString& refusal) const {
    const FactionCatalog* catalog = faction_catalog();
    if (catalog == nullptr) {
        refusal = tr("Только чтение: официальный faction catalog не найден");
        return nullptr;
    }
    const FactionDefinition* faction = nullptr;
    // An exception from the catalog is turned into a refusal here, so that it does not leave the
    // stage methods.
    try {
        faction = &catalog->resolve(key);
    } catch (const std::exception& error) {
        refusal = core_failure_text(CoreFailure::edit, QString::fromUtf8(error.what()));
        return nullptr;
    }
    // Saves record communities by number, so a faction without one could not be matched with the
    // save's relations or the player's index.
    if (!faction->numeric_id()) {
        refusal = tr("Только чтение: у %1 нет подтверждённого numeric community id").arg(qt(key));
        return nullptr;
    }
    return faction;
}

StagingOutcome EditStaging::stage_relation(const std::string& key, std::int64_t goodwill) {
    if (!snapshot_) {
        return refused({});
    }
    const SaveInfo& info = snapshot_->info;
    if (!snapshot_->capabilities.edit_relations() || !info.faction_relations_editable) {
        return refused(tr("Только чтение: формат не разрешает редактирование отношений"));
    }
    // Not tested for null here: numbered_faction refuses when there is no catalog, and the catalog
    // is used only after that call has succeeded.
    const FactionCatalog* catalog = faction_catalog();
    QString refusal;
    const FactionDefinition* faction = numbered_faction(key, refusal);
    if (faction == nullptr) {
        return refused(refusal);
    }
    const auto minimum = catalog->goodwill_min();
    const auto maximum = catalog->goodwill_max();
    // The limits come from the catalog. If either is absent, any goodwill is refused, and the text
    // shows that bound as not set.
    if (!minimum || !maximum || goodwill < *minimum || goodwill > *maximum) {
        const auto bound = [](const std::optional<std::int64_t>& value) {
            return value ? QString::number(*value) : tr("не задан");
        };
        return refused(tr("Goodwill отклонён: допустим диапазон %1…%2").arg(bound(minimum), bound(maximum)));
    }
    // A community without a row in the save counts as goodwill 0, so staging 0 for it drops the
    // entry. With a row of 300, staging 300 does. Should a community have several rows, the last
    // one counts.
    std::int64_t current = 0;
    for (const auto& [community, value] : info.faction_relations) {
        if (community == *faction->numeric_id()) {
            current = value;
        }
    }
    put_or_drop(staged_.relations, key, goodwill, goodwill == current);
    return changed(tr("Отношение staged: %1 → %2; bytes сейва не изменены — нужен preview")
                       .arg(qt(key), QString::number(goodwill)),
                   tr("изменилось staged отношение группировки"));
}

StagingOutcome EditStaging::stage_player_faction(const std::string& key) {
    if (!snapshot_) {
        return refused({});
    }
    const SaveInfo& info = snapshot_->info;
    if (!snapshot_->capabilities.edit_player_faction() || !info.player_faction_editable) {
        return refused(tr("Только чтение: принадлежность игрока не подтверждена для этого сейва"));
    }
    QString refusal;
    const FactionDefinition* faction = numbered_faction(key, refusal);
    if (faction == nullptr) {
        return refused(refusal);
    }
    // Compared by number, since the save holds an index and not a key: if the save's index is 5,
    // choosing the faction numbered 5 clears the staged choice.
    staged_.player_faction =
        faction->numeric_id() == info.player_faction_index ? std::nullopt : std::optional(key);
    return changed(
        tr("Принадлежность игрока staged: %1; bytes сейва не изменены — нужен preview").arg(qt(key)),
        tr("изменилось staged принадлежность игрока"));
}

// Builds a plan just for the exceptions its constructor may throw and then discards it; the fixed
// source name does not leave this function. Callers must have tested snapshot_, as it is
// dereferenced unchecked.
std::optional<QString> EditStaging::plan_refusal(const StagedEdits& trial) const {
    // The plan's own rules decide before anything is staged, so that a staged value never makes
    // every later preview fail.
    try {
        (void)EditPlan(SourceRef("local", "staging-check", snapshot_->info.sha256), plan_edits(trial));
    } catch (const std::exception& error) {
        return core_failure_text(CoreFailure::edit, QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

// Works on the state passed in, not on staged_, so that plan_refusal can convert a trial state by
// the same path that build_plan uses for the real one.
EditPlanEdits EditStaging::plan_edits(const StagedEdits& staged) const {
    // Maps and sets iterate in ascending order, so equal states give equal plans.
    EditPlanEdits edits;
    edits.money = staged.money;
    for (const auto& [handle, count] : staged.counts) {
        edits.stacks.push_back({.handle = handle, .count = count});
    }
    for (const ItemHandle handle : staged.removals) {
        // Every removal is deep, and every add below goes to "inventory"; neither is a choice that
        // can be staged.
        edits.detach.push_back({.handle = handle, .deep = true});
    }
    for (const auto& [key, quantity] : staged.adds) {
        edits.adds.push_back({.item_key = key, .quantity = quantity, .destination = "inventory"});
    }
    for (const auto& [handle, fraction] : staged.durability) {
        edits.durability.push_back({.handle = handle, .condition = fraction});
    }
    for (const auto& [key, goodwill] : staged.relations) {
        edits.faction_relations.push_back({.faction_key = key, .goodwill = goodwill});
    }
    edits.player_faction = staged.player_faction;
    for (const auto& [handle, keys] : staged.upgrades) {
        edits.upgrades.push_back({.handle = handle, .upgrade_keys = keys});
    }
    for (const auto& [handle, placement] : staged.placements) {
        edits.placements.push_back({.handle = handle, .type = placement.type, .slot_id = placement.slot});
    }
    return edits;
}

// Throws SaveError when there is no save, nothing staged or an unknown source kind. The plan's
// constructor checks its rules as well, so callers must expect its exceptions too.
EditPlan EditStaging::build_plan() const {
    if (!snapshot_) {
        throw SaveError(tr("Сначала проанализируй сейв").toStdString());
    }
    // Can happen after edits were made, since values set back to the save's own are erased.
    if (staged_.empty()) {
        throw SaveError(tr("Нет staged изменений").toStdString());
    }
    if (snapshot_->source_kind != "local" && snapshot_->source_kind != "cloud") {
        throw SaveError(tr("Неизвестный source kind: %1").arg(qt(snapshot_->source_kind)).toStdString());
    }
    // A snapshot without a locator is identified by its path. The hash next to it ties the plan to
    // the contents that were analysed, not just to a name.
    const std::string locator = snapshot_->locator ? *snapshot_->locator : snapshot_->path.string();
    return EditPlan(SourceRef(snapshot_->source_kind, locator, snapshot_->info.sha256), plan_edits(staged_));
}

}  // namespace tarvelle
