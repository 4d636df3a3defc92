// The relations box as a user reads and works it: the catalog's communities with the goodwill the save
// stores, the player's community, and what the box says when there is nothing it could edit.

#include "ui/faction_view.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <limits>

#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

using test::Application;
using Staged = std::map<std::string, std::int64_t, std::less<>>;

// A missing id keeps the community out of the rows and the player's list; a missing name leaves
// its key as the label. The release is repeated in each definition to match the catalog that holds
// it.
FactionDefinition faction(const std::string& release, const char* key, std::optional<std::string> name,
                          std::optional<std::int64_t> id) {
    return FactionDefinition(FactionFields{.key = key,
                                           .display_name = std::move(name),
                                           .source = "test",
                                           .release_id = release,
                                           .numeric_id = id});
}

// The five communities cover the label and id cases: two with a name of their own, one whose name
// equals its key, one with neither name nor id, and one with an id but no name. The ids skip 3, so
// "bandit" sits in row 3 with id 4 and a mix-up of row and id shows in the tests.
FactionCatalog fixture_catalog(const std::string& release = "stalker-cop", bool bounds = true) {
    FactionCatalogFields fields{
        .release_id = release,
        .factions = {faction(release, "stalker", "Сталкеры", 0), faction(release, "freedom", "Свобода", 1),
                     faction(release, "dolg", "dolg", 2),
                     faction(release, "monolith", std::nullopt, std::nullopt),
                     faction(release, "bandit", std::nullopt, 4)}};
    // Without bounds both limits stay unset, which the view must tell apart from a range of 0 to
    // 0.
    if (bounds) {
        fields.goodwill_min = -5000;
        fields.goodwill_max = 5000;
    }
    return FactionCatalog(fields);
}

// Relations are keyed by numeric community id, so these are "freedom" at -300 and "bandit" at
// 1200. "stalker" and "dolg" have no entry and exercise the default. The player's index is such an
// id too: 0 is "stalker".
SaveInfo fixture_save() {
    SaveInfo info;
    info.faction_relations = {{1, -300}, {4, 1200}};
    info.faction_relations_editable = true;
    info.player_faction_index = 0;
    info.player_faction_editable = true;
    return info;
}

// Borrowed pointers to the view's own widgets, valid while the view lives. Tests take them once
// and go on using them after later set_catalog and set_state calls, so the view has to keep these
// widgets across renderings; the editors inside the rows are looked up afresh instead.
struct Parts {
    QLabel* status;
    QLabel* warning;
    QLabel* current;
    QComboBox* combo;
    QPushButton* stage;
    QTableWidget* table;
};

Parts parts(const FactionView& view) {
    // The order follows the fields of Parts, since the braces fill them by position. A renamed
    // widget comes back as null, and the first test below asserts on those looked up by name.
    return {view.status_label(),
            view.findChild<QLabel*>(QStringLiteral("factionWarning")),
            view.findChild<QLabel*>(QStringLiteral("playerFactionCurrent")),
            view.findChild<QComboBox*>(QStringLiteral("playerFactionCombo")),
            view.findChild<QPushButton*>(QStringLiteral("playerFactionStageButton")),
            view.findChild<QTableWidget*>(QStringLiteral("factionRelationsTable"))};
}

// Null when the cell holds no spin box, which expect_table_message uses to prove that no editor is
// left.
QSpinBox* field(const FactionView& view, int row) {
    return qobject_cast<QSpinBox*>(view.table()->cellWidget(row, FactionView::WANTED));
}

QPushButton* action(const FactionView& view, int row) {
    return qobject_cast<QPushButton*>(view.table()->cellWidget(row, FactionView::ACTION));
}

QString text(const FactionView& view, int row, int column) {
    const QTableWidgetItem* item = view.table()->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// One spanning row that holds a message and no editors.
void expect_table_message(const FactionView& view, const char* message) {
    QTableWidget* table = view.table();
    // Fatal, because the checks below read row 0 and would also miss rows left over from an
    // earlier save.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(text(view, 0, FactionView::FACTION), QString::fromUtf8(message));
    EXPECT_EQ(table->columnSpan(0, FactionView::FACTION), FactionView::COLUMNS);
    // An exact match: the message can be neither selected nor edited, yet is not greyed out.
    EXPECT_EQ(table->item(0, FactionView::FACTION)->flags(), Qt::ItemIsEnabled);
    EXPECT_EQ(field(view, 0), nullptr);
    EXPECT_EQ(action(view, 0), nullptr);
}

// The combo must be empty as well as disabled, so that no community of an earlier catalog stays on
// display.
void expect_player_row_off(const Parts& p) {
    EXPECT_EQ(p.current->text(), "неизвестно");
    EXPECT_EQ(p.combo->count(), 0);
    EXPECT_FALSE(p.combo->isEnabled());
    EXPECT_FALSE(p.stage->isEnabled());
}

TEST(FactionView, StartsWaitingForAXRaySave) {
    Application app;
    FactionView view;
    const Parts p = parts(view);
    ASSERT_TRUE(p.warning && p.current && p.combo && p.stage && p.table);
    EXPECT_EQ(view.title(), "Отношения с группировками");
    EXPECT_EQ(p.status->text(), "Открой X-Ray сейв с официальным каталогом.");
    EXPECT_TRUE(p.status->wordWrap());
    EXPECT_TRUE(p.warning->isHidden());
    EXPECT_EQ(p.stage->text(), "Застейджить");
    expect_player_row_off(p);
    expect_table_message(view, "Значения появятся после анализа X-Ray сейва.");
    EXPECT_LE(p.table->maximumHeight(), 210);

    // A catalog before any snapshot still waits for one.
    const FactionCatalog catalog = fixture_catalog();
    view.set_catalog(&catalog, true, true);
    view.set_state(nullptr, {}, std::nullopt);
    // With a catalog set, the status changes from asking for a save to saying that it is not
    // analysed yet, while the table keeps its first message. A null state is therefore valid input
    // and renders as waiting.
    EXPECT_EQ(p.status->text(), "Сейв ещё не проанализирован.");
    expect_player_row_off(p);
    expect_table_message(view, "Значения появятся после анализа X-Ray сейва.");
}

TEST(FactionView, ListsTheNumberedCommunitiesWithTheGoodwillTheSaveStores) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    const SaveInfo info = fixture_save();
    FactionView view;
    const Parts p = parts(view);
    view.set_catalog(&catalog, true, true);
    view.set_state(&info, {}, std::nullopt);

    // The count is that of the catalog, 5, including "monolith", although the table below has 4
    // rows because that one has no id.
    EXPECT_EQ(p.status->text(),
              "Загружено группировок: 5; goodwill -5000…5000. Изменения staged, исходный сейв не изменён.");
    EXPECT_FALSE(p.warning->isHidden());

    struct Row {
        const char* label;
        const char* tooltip;
        const char* current;
        int value;
    };
    // In catalog order; the community without a numeric id is not there.
    const std::vector<Row> rows = {{"Сталкеры · stalker", "community id: 0", "0 (default)", 0},
                                   {"Свобода · freedom", "community id: 1", "-300", -300},
                                   {"dolg", "community id: 2", "0 (default)", 0},
                                   {"bandit", "community id: 4", "1200", 1200}};
    ASSERT_EQ(view.table()->rowCount(), static_cast<int>(rows.size()));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].label);
        const int row = static_cast<int>(index);
        EXPECT_EQ(text(view, row, FactionView::FACTION), QString::fromUtf8(rows[index].label));
        EXPECT_EQ(view.table()->item(row, FactionView::FACTION)->toolTip(),
                  QString::fromUtf8(rows[index].tooltip));
        // The save's entry is found by id: "bandit" has id 4, so {4, 1200} gives "1200". "dolg"
        // has id 2 and no entry, so it reads "0 (default)" and its field starts at 0.
        EXPECT_EQ(text(view, row, FactionView::CURRENT), QString::fromUtf8(rows[index].current));
        ASSERT_NE(field(view, row), nullptr);
        EXPECT_EQ(field(view, row)->value(), rows[index].value);
        EXPECT_EQ(field(view, row)->minimum(), -5000);
        EXPECT_EQ(field(view, row)->maximum(), 5000);
        EXPECT_TRUE(field(view, row)->isEnabled());
        EXPECT_TRUE(field(view, row)->accessibleName().contains(QString::fromUtf8(rows[index].label)));
        ASSERT_NE(action(view, row), nullptr);
        EXPECT_EQ(action(view, row)->text(), "Застейджить");
        EXPECT_TRUE(action(view, row)->isEnabled());
    }

    const QString reason = QStringLiteral("Экспериментально: Relation registry X-Ray; backup обязателен");
    // No set_state follows, so set_catalog has to render again by itself from the state it was
    // given before. The reason is put in front of the usual sentence, joined by "; ".
    view.set_catalog(&catalog, true, true, reason);
    EXPECT_EQ(p.status->text(), reason +
                                    "; Загружено группировок: 5; goodwill -5000…5000. Изменения staged, "
                                    "исходный сейв не изменён.");
}

TEST(FactionView, StagingAGoodwillAsksTheWindowAndMarksOnlyThatCommunity) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    const SaveInfo info = fixture_save();
    FactionView view;
    view.set_catalog(&catalog, true, true);
    view.set_state(&info, {}, std::nullopt);
    view.show();
    // Waits for the window to be on screen before focus and key events are sent to its fields.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy requests(&view, &FactionView::relation_stage_requested);

    // Row 1 is "freedom", whose field starts at the saved -300; the typed 750 replaces it because
    // the text is selected first.
    QSpinBox* freedom = field(view, 1);
    freedom->setFocus();
    freedom->selectAll();
    QTest::keyClicks(freedom, QStringLiteral("750"));
    QTest::mouseClick(action(view, 1), Qt::LeftButton);
    ASSERT_EQ(requests.count(), 1);
    // The request carries the catalog key, not the numeric id or the label, followed by the
    // goodwill as a 64-bit number.
    EXPECT_EQ(requests[0][0].toString(), "freedom");
    EXPECT_EQ(requests[0][1].toLongLong(), 750);
    // Nothing is staged until the window says so.
    EXPECT_EQ(action(view, 1)->text(), "Застейджить");

    // Plays the window's part: it accepts the request by passing back the staged values under the
    // same keys. The view marks a row from this map, not from its own click.
    view.set_state(&info, Staged{{"freedom", 750}}, std::nullopt);
    for (int row = 0; row < view.table()->rowCount(); ++row) {
        EXPECT_EQ(action(view, row)->text(), row == 1 ? "Отношение*" : "Застейджить") << row;
    }
    // The field follows the staged value, while the current column goes on showing what the save
    // stores.
    EXPECT_EQ(field(view, 1)->value(), 750);
    EXPECT_EQ(text(view, 1, FactionView::CURRENT), "-300");

    // An out-of-range entry is held at the bound rather than sent as typed.
    QSpinBox* bandit = field(view, 3);
    bandit->setFocus();
    bandit->selectAll();
    QTest::keyClicks(bandit, QStringLiteral("99999"));
    QTest::mouseClick(action(view, 3), Qt::LeftButton);
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests[1][0].toString(), "bandit");
    // An upper bound rather than an exact number, since how many of the typed digits the spin box
    // keeps is its own matter. What counts is that 99999 does not reach the window.
    EXPECT_LE(requests[1][1].toLongLong(), 5000);
}

TEST(FactionView, WithRelationEditingOffTheValuesShowButNothingCanBeStaged) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    const SaveInfo info = fixture_save();
    FactionView view;
    // The second argument switches relation editing off and the third leaves player editing on.
    // The save itself still allows relation edits, so the disabled editors come from this flag
    // alone.
    view.set_catalog(&catalog, false, true,
                     QStringLiteral("Только чтение: actor relation row не подтверждён"));
    view.set_state(&info, Staged{{"bandit", 10}}, std::nullopt);
    view.show();
    QSignalSpy requests(&view, &FactionView::relation_stage_requested);

    ASSERT_EQ(view.table()->rowCount(), 4);
    EXPECT_EQ(text(view, 1, FactionView::CURRENT), "-300");
    // The staged 10 wins over the stored 1200 even while editing is off.
    EXPECT_EQ(field(view, 3)->value(), 10);
    for (int row = 0; row < 4; ++row) {
        EXPECT_FALSE(field(view, row)->isEnabled()) << row;
        EXPECT_FALSE(action(view, row)->isEnabled()) << row;
        // The click goes to a disabled button on purpose; the spy below proves that no request
        // leaves the view.
        QTest::mouseClick(action(view, row), Qt::LeftButton);
    }
    EXPECT_EQ(requests.count(), 0);
    EXPECT_TRUE(view.status_label()->text().startsWith("Только чтение: actor relation row не подтверждён; "));
}

TEST(FactionView, ACatalogWithoutBoundsLetsTheFieldsSpanTheWholeRange) {
    Application app;
    const FactionCatalog catalog = fixture_catalog("stalker-cop", false);
    const SaveInfo info = fixture_save();
    FactionView view;
    view.set_catalog(&catalog, true, true);
    view.set_state(&info, {}, std::nullopt);

    EXPECT_EQ(
        view.status_label()->text(),
        "Загружено группировок: 5; диапазон goodwill не задан. Изменения staged, исходный сейв не изменён.");
    for (int row = 0; row < view.table()->rowCount(); ++row) {
        // The limits must be set explicitly, because a plain QSpinBox runs from 0 to 99 and would
        // turn the saved -300 into 0 and 1200 into 99. The 32-bit range is as far as its int value
        // goes.
        EXPECT_EQ(field(view, row)->minimum(), std::numeric_limits<std::int32_t>::min());
        EXPECT_EQ(field(view, row)->maximum(), std::numeric_limits<std::int32_t>::max());
    }
}

TEST(FactionView, WarnsAboutTheGamesOwnScripts) {
    Application app;
    const SaveInfo info = fixture_save();
    // The release id of the catalog picks the middle sentence; the sentences before and after it
    // are the same for the three releases.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"stalker-cs", "ЧН: сюжетные скрипты могут перезаписать community игрока до нужной миссии."},
        {"stalker-soc", "ТЧ: сюжетные скрипты могут пересчитать community игрока после загрузки сейва."},
        {"stalker-cop", "ЗП: сюжетные скрипты могут пересчитать community игрока после загрузки сейва."},
    };
    for (const auto& [release, sentence] : cases) {
        SCOPED_TRACE(release);
        // Declared before the view, so it is destroyed after it; the view is handed a pointer to
        // the catalog, not a copy.
        const FactionCatalog catalog = fixture_catalog(release);
        FactionView view;
        view.set_catalog(&catalog, true, true);
        view.set_state(&info, {}, std::nullopt);
        QLabel* warning = parts(view).warning;
        EXPECT_FALSE(warning->isHidden());
        EXPECT_TRUE(warning->wordWrap());
        EXPECT_EQ(warning->text(), QStringLiteral("Сюжет и AI могут пересчитать goodwill после загрузки. ") +
                                       QString::fromUtf8(sentence) +
                                       QStringLiteral(" Перед записью сделай backup исходного сейва."));
    }
}

TEST(FactionView, WithoutAFactionCatalogSaysWhyAndOffersNoEditor) {
    Application app;
    const FactionCatalog cop = fixture_catalog();
    // A catalog that exists but lists nothing must be treated like a null one.
    const FactionCatalog empty(FactionCatalogFields{.release_id = "stalker2"});
    const SaveInfo cop_save = fixture_save();
    // Has no relations and no player community, so any such value left on display would come from
    // the save shown before it.
    SaveInfo stalker2_save;
    stalker2_save.money = 10;

    struct Case {
        const char* name;
        const FactionCatalog* catalog;
        QString reason;
        const char* status;
    };
    // A reason from the window takes the place of the fallback sentence here. This differs from a
    // usable catalog, where it is put in front of the status.
    const std::vector<Case> cases = {
        {"no catalog", nullptr, {}, "Официальный faction catalog для этого релиза недоступен."},
        {"a catalog without factions",
         &empty,
         {},
         "Официальный faction catalog для этого релиза недоступен."},
        {"the window's reason", nullptr,
         QStringLiteral("Только чтение: отношения не подтверждены для этого релиза"),
         "Только чтение: отношения не подтверждены для этого релиза"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactionView view;
        const Parts p = parts(view);
        // Right after a Call of Pripyat save that showed its warning and editors.
        view.set_catalog(&cop, true, true);
        // Staging both a relation and the player's community puts marks on the buttons, so the
        // checks below can tell a full reset from a partial one.
        view.set_state(&cop_save, Staged{{"freedom", 5}}, std::string("dolg"));
        ASSERT_FALSE(p.warning->isHidden());

        // Same order as for the first save: the new catalog arrives while the old state is still
        // set, then the new state. The view has to cope with that mix in between.
        view.set_catalog(c.catalog, true, true, c.reason);
        view.set_state(&stalker2_save, {}, std::nullopt);
        EXPECT_EQ(p.status->text(), QString::fromUtf8(c.status));
        EXPECT_TRUE(p.warning->isHidden());
        // The text must be cleared too, not just hidden, or the old game's warning would still be
        // there if the label were shown again.
        EXPECT_TRUE(p.warning->text().isEmpty());
        EXPECT_EQ(p.stage->text(), "Застейджить");
        expect_player_row_off(p);
        expect_table_message(view, "Relation registry или официальный каталог недоступен.");
    }
}

TEST(FactionView, TheRefusalOfARequestShowsOnTheStatusLineUntilTheNextRendering) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    const SaveInfo info = fixture_save();
    FactionView view;
    view.set_catalog(&catalog, true, true);
    view.set_state(&info, {}, std::nullopt);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // The window answers a request it refuses on this line, and a refusal stages nothing.
    QObject::connect(
        &view, &FactionView::relation_stage_requested, &view, [&view](const QString&, qint64 goodwill) {
            view.status_label()->setText(
                QStringLiteral("Goodwill %1 отклонён: допустим диапазон -5000…5000").arg(goodwill));
        });
    // Row 2 is "dolg", which has no stored goodwill. Its untouched field sends 0, hence the 0 in
    // the message expected below.
    QTest::mouseClick(action(view, 2), Qt::LeftButton);
    EXPECT_FALSE(view.status_label()->isHidden());
    EXPECT_EQ(view.status_label()->text(), "Goodwill 0 отклонён: допустим диапазон -5000…5000");
    EXPECT_EQ(action(view, 2)->text(), "Застейджить");

    // Rendering the unchanged state is enough to bring the usual status back; the refusal is not
    // kept anywhere in the view.
    view.set_state(&info, {}, std::nullopt);
    EXPECT_TRUE(view.status_label()->text().startsWith("Загружено группировок: 5;"));
}

TEST(FactionView, ThePlayerRowShowsTheCurrentCommunityAndStagesTheChosenOne) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    SaveInfo info = fixture_save();
    FactionView view;
    const Parts p = parts(view);
    view.set_catalog(&catalog, true, true);
    view.set_state(&info, {}, std::nullopt);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy requests(&view, &FactionView::player_faction_stage_requested);

    // As in the table, "monolith" is left out for want of an id, so 4 of the 5 communities can be
    // chosen.
    ASSERT_EQ(p.combo->count(), 4);
    const QStringList labels = {"Сталкеры · stalker", "Свобода · freedom", "dolg", "bandit"};
    const QStringList keys = {"stalker", "freedom", "dolg", "bandit"};
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(p.combo->itemText(index), labels[index]);
        // The item data holds the key that the stage request sends, independent of the label shown
        // to the user.
        EXPECT_EQ(p.combo->itemData(index).toString(), keys[index]);
    }
    EXPECT_EQ(p.current->text(), "Сталкеры · stalker");
    EXPECT_EQ(p.combo->currentData().toString(), "stalker");
    EXPECT_TRUE(p.combo->isEnabled());
    EXPECT_TRUE(p.stage->isEnabled());
    EXPECT_EQ(p.stage->text(), "Застейджить");

    p.combo->setFocus();
    // Two steps down from index 0: "stalker" to "freedom" to "dolg", the key expected in the
    // request.
    QTest::keyClick(p.combo, Qt::Key_Down);
    QTest::keyClick(p.combo, Qt::Key_Down);
    QTest::mouseClick(p.stage, Qt::LeftButton);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toString(), "dolg");

    // Accepting the request selects the staged community and marks the button, but the current
    // label keeps naming the one stored in the save.
    view.set_state(&info, {}, std::string("dolg"));
    EXPECT_EQ(p.combo->currentData().toString(), "dolg");
    EXPECT_EQ(p.stage->text(), "Группировка*");
    EXPECT_EQ(p.current->text(), "Сталкеры · stalker");

    struct Case {
        const char* name;
        std::optional<std::int64_t> index;
        const char* current;
    };
    // No community has id 7 (the catalog has 0, 1, 2 and 4), so the label falls back to the bare
    // number; without an index there is not even that to show.
    const std::vector<Case> cases = {{"index not in the catalog", 7, "community id 7 (нет в каталоге)"},
                                     {"no index", std::nullopt, "неизвестно"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info.player_faction_index = c.index;
        // The save is changed in place behind the same pointer, so the view must read it again on
        // this call and not skip it because the address is unchanged.
        view.set_state(&info, {}, std::nullopt);
        EXPECT_EQ(p.current->text(), QString::fromUtf8(c.current));
        // With no staged choice and no match for the index, the combo goes to its first entry and
        // does not stay on "dolg" from the rendering above.
        EXPECT_EQ(p.combo->currentIndex(), 0);
    }
}

TEST(FactionView, ThePlayerEditorNeedsTheFlagTheSaveAndANumberedCommunity) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    // Not empty, yet without a single id: the catalog is usable but there is nothing to pick or to
    // look up in the save.
    const FactionCatalog unnumbered(
        FactionCatalogFields{.release_id = "stalker-cop",
                             .factions = {faction("stalker-cop", "monolith", std::nullopt, std::nullopt)}});
    SaveInfo editable = fixture_save();
    SaveInfo locked = fixture_save();
    locked.player_faction_editable = false;

    struct Case {
        const char* name;
        const FactionCatalog* catalog;
        bool player_enabled;
        const SaveInfo* info;
        bool enabled;
    };
    // One case meets all the conditions and the others break one each, so a failure points at the
    // condition that was ignored.
    const std::vector<Case> cases = {
        {"everything allows it", &catalog, true, &editable, true},
        {"the window does not", &catalog, false, &editable, false},
        {"the save does not", &catalog, true, &locked, false},
        {"no community has a number", &unnumbered, true, &editable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactionView view;
        const Parts p = parts(view);
        view.set_catalog(c.catalog, true, c.player_enabled);
        view.set_state(c.info, {}, std::nullopt);
        view.show();
        QSignalSpy requests(&view, &FactionView::player_faction_stage_requested);
        EXPECT_EQ(p.combo->isEnabled(), c.enabled);
        EXPECT_EQ(p.stage->isEnabled(), c.enabled);
        QTest::mouseClick(p.stage, Qt::LeftButton);
        // The combo is left alone, so the enabled case also shows that staging the community
        // already selected still sends a request.
        EXPECT_EQ(requests.count(), c.enabled ? 1 : 0);
    }

    FactionView view;
    view.set_catalog(&unnumbered, true, true);
    view.set_state(&editable, {}, std::nullopt);
    // This message differs from the one for a missing or empty catalog, since here the catalog is
    // present and just lacks ids.
    expect_table_message(view, "В каталоге нет подтверждённых numeric community id.");
    EXPECT_EQ(parts(view).combo->count(), 0);
}

TEST(FactionView, EveryEditorIsNamedForAssistiveTechnology) {
    Application app;
    const FactionCatalog catalog = fixture_catalog();
    const SaveInfo info = fixture_save();
    FactionView view;
    view.set_catalog(&catalog, true, true);
    view.set_state(&info, {}, std::nullopt);
    const Parts p = parts(view);

    QLabel* combo_label = nullptr;
    // A combo box does not know its label, so the link is followed backwards: the label whose
    // buddy is the combo is the one a screen reader would use.
    for (QLabel* each : view.findChildren<QLabel*>()) {
        if (each->buddy() == p.combo) {
            combo_label = each;
        }
    }
    ASSERT_NE(combo_label, nullptr);
    EXPECT_EQ(combo_label->text(), "Группировка игрока");
    EXPECT_FALSE(p.combo->accessibleName().isEmpty());
    EXPECT_FALSE(p.stage->accessibleName().isEmpty());

    // Every row's button reads alike, so each editor says whose goodwill it is.
    QSet<QString> names;
    for (int row = 0; row < view.table()->rowCount(); ++row) {
        names.insert(field(view, row)->accessibleName());
        names.insert(action(view, row)->accessibleName());
    }
    // The set drops duplicates, so 4 rows with a field and a button must leave 8 names; two
    // editors named alike would make it fewer.
    EXPECT_EQ(names.size(), 2 * view.table()->rowCount());
    // Needed besides the count, because one unnamed editor would still add a distinct entry, the
    // empty string, and the total would hold.
    EXPECT_FALSE(names.contains(QString()));
}

}  // namespace
}  // namespace tarvelle
