// The support dialog as a user reads and uses it, and the details file it is filled from.

#include "ui/support_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "tests/support/temp_dir.hpp"
#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::Application;

// The three values differ, so a value shown or copied from the wrong row cannot pass unnoticed.
const SupportDetails DETAILS{
    .paypal = "paypal-value", .binance_id = "binance-value", .usdt_trc20 = "usdt-value"};

// Returns a list because the rows share object names: each of the three values is a
// "supportValue", for example. A wrong name gives an empty list, which the size checks in the
// tests catch.
template <class Widget>
QList<Widget*> named(const QDialog& dialog, const char* name) {
    return dialog.findChildren<Widget*>(QLatin1String(name));
}

TEST(SupportDialog, ShowsTheThreeMethodsTopToBottomWithTheirValues) {
    Application app;
    SupportDialog dialog(DETAILS);
    dialog.show();
    // Positions and sizes are compared below, and the layout has settled them only once the window
    // is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.objectName(), "supportDialog");
    EXPECT_EQ(dialog.windowTitle(), "Support project");
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_GE(dialog.width(), 470);

    const auto title = named<QLabel>(dialog, "supportTitle");
    const auto intro = named<QLabel>(dialog, "supportIntro");
    const auto methods = named<QLabel>(dialog, "supportMethod");
    const auto details = named<QLabel>(dialog, "supportDetail");
    const auto values = named<QLineEdit>(dialog, "supportValue");
    const auto copies = named<QPushButton>(dialog, "supportCopyButton");
    const auto close = named<QPushButton>(dialog, "supportCloseButton");
    ASSERT_EQ(title.size(), 1);
    ASSERT_EQ(intro.size(), 1);
    ASSERT_EQ(methods.size(), 3);
    // Only two, because the PayPal row has no line of detail between its heading and its value.
    ASSERT_EQ(details.size(), 2);
    ASSERT_EQ(values.size(), 3);
    ASSERT_EQ(copies.size(), 3);
    ASSERT_EQ(close.size(), 1);
    EXPECT_EQ(title[0]->text(), "Support project");
    EXPECT_EQ(intro[0]->text(), "If you find the project useful, you can support its development.");
    EXPECT_TRUE(intro[0]->wordWrap());

    // Top to bottom, whatever order the widgets were made in.
    struct Line {
        QWidget* widget;
        QString text;
    };
    // Returns a plain QWidget so that labels and line edits can stand in one list. No match gives
    // null, which the loop below reports with the missing text.
    auto by_text = [](const auto& widgets, const QString& text) -> QWidget* {
        for (auto* widget : widgets) {
            if (widget->text() == text) {
                return widget;
            }
        }
        return nullptr;
    };
    // The expected order from top to bottom. The Copy buttons are left out because they share a
    // row with their values and would break the strict order.
    const std::vector<Line> lines = {
        {title[0], "Support project"},
        {intro[0], "If you find the project useful, you can support its development."},
        {by_text(methods, "PayPal"), "PayPal"},
        {by_text(values, "paypal-value"), "paypal-value"},
        {by_text(methods, "Binance Pay"), "Binance Pay"},
        {by_text(details, "Binance ID:"), "Binance ID:"},
        {by_text(values, "binance-value"), "binance-value"},
        {by_text(methods, "USDT"), "USDT"},
        {by_text(details, "Network: TRON (TRC20)\nAddress:"), "Network: TRON (TRC20)\nAddress:"},
        {by_text(values, "usdt-value"), "usdt-value"},
        {close[0], "Close"},
    };
    // Starts below zero so that a first widget at the very top, at 0, would still pass.
    int above = -1;
    for (const auto& line : lines) {
        ASSERT_NE(line.widget, nullptr) << line.text.toStdString();
        // Converted to the dialog's coordinates, since a widget's own position is relative to its
        // parent and the parents may differ.
        const int top = line.widget->mapTo(&dialog, QPoint(0, 0)).y();
        EXPECT_GT(top, above) << line.text.toStdString();
        above = top;
    }
    EXPECT_EQ(close[0]->text(), "Close");

    // Each value has its own Copy button at its right, and takes the spare width.
    for (auto* value : values) {
        const QRect field(value->mapTo(&dialog, QPoint(0, 0)), value->size());
        const auto beside = std::find_if(copies.begin(), copies.end(), [&](QPushButton* copy) {
            const QRect button(copy->mapTo(&dialog, QPoint(0, 0)), copy->size());
            // The button must overlap the field vertically and begin past its right edge. With a
            // field from 100 to 124 and a button from 98 to 126, 98 < 124 and 100 < 126, so they
            // share a row even though their heights differ.
            return button.top() < field.bottom() && field.top() < button.bottom() &&
                   button.left() > field.right();
        });
        ASSERT_NE(beside, copies.end()) << value->text().toStdString();
        EXPECT_EQ((*beside)->text(), "Copy");
        EXPECT_GT(value->width(), 2 * (*beside)->width());
    }
    EXPECT_GT(close[0]->mapTo(&dialog, QPoint(0, 0)).x(), dialog.width() / 2);

    QTest::mouseClick(close[0], Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Closing with the button counts as accepting the dialog, not as cancelling it.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(SupportDialog, ValuesCanBeSelectedButNotEdited) {
    Application app;
    SupportDialog dialog(DETAILS);
    dialog.show();
    for (auto* value : named<QLineEdit>(dialog, "supportValue")) {
        const QString before = value->text();
        value->setFocus();
        // Typing, Backspace and Delete would each change an editable field, so an unchanged text
        // shows that all three are ignored.
        QTest::keyClicks(value, "typed");
        QTest::keyClick(value, Qt::Key_Backspace);
        QTest::keySequence(value, QKeySequence::Delete);
        EXPECT_EQ(value->text(), before);

        QTest::keySequence(value, QKeySequence::SelectAll);
        EXPECT_EQ(value->selectedText(), before);
        // Everything is still selected from the step before, so a cut would empty the field if it
        // could be edited.
        QTest::keySequence(value, QKeySequence::Cut);
        EXPECT_EQ(value->text(), before);
    }
}

TEST(SupportDialog, CopyShowsCopiedUntil1200MillisecondsAfterTheFirstPress) {
    Application app;
    SupportDialog dialog(DETAILS);
    dialog.show();
    // A known text in the clipboard shows that the click itself put the value there.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const auto copies = named<QPushButton>(dialog, "supportCopyButton");
    const auto values = named<QLineEdit>(dialog, "supportValue");
    ASSERT_EQ(copies.size(), 3);
    ASSERT_EQ(values.size(), 3);
    // The buttons and values are made row by row.
    QPushButton* copy = copies[1];

    QElapsedTimer clock;
    // Started before the click, so the measured time can only be longer than the button's own
    // timer and the lower bound of 1200 holds.
    clock.start();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), values[1]->text());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "binance-value");
    EXPECT_EQ(copy->text(), "Copied");
    EXPECT_EQ(copies[0]->text(), "Copy");
    EXPECT_EQ(copies[2]->text(), "Copy");

    QTest::qWait(600);
    EXPECT_EQ(copy->text(), "Copied");
    // Read before the second click, so a timer started by that click could not end earlier than
    // second_press + 1200.
    const qint64 second_press = clock.elapsed();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(copy->text(), "Copied");

    // The generous limit allows for a slow machine. It would also let a restarted timer pass,
    // which is why the time is checked separately below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy->text() == "Copy"; }, 5000));
    const qint64 reverted = clock.elapsed();
    EXPECT_GE(reverted, 1200);
    // Before the second press's own timer would have run out.
    EXPECT_LT(reverted, second_press + 1200);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "binance-value");
}

TEST(SupportDialog, AnUnconfiguredValueShowsThePlaceholderAndCannotBeCopied) {
    Application app;
    for (int empty = 0; empty < 3; ++empty) {
        SupportDetails details = DETAILS;
        // Pointers in row order, so the index of the emptied member is also the index of the row
        // expected to be disabled.
        std::string* members[] = {&details.paypal, &details.binance_id, &details.usdt_trc20};
        members[empty]->clear();
        SupportDialog dialog(details);
        dialog.show();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        const auto values = named<QLineEdit>(dialog, "supportValue");
        const auto copies = named<QPushButton>(dialog, "supportCopyButton");
        ASSERT_EQ(values.size(), 3);
        ASSERT_EQ(copies.size(), 3);
        for (int row = 0; row < 3; ++row) {
            // Checked for all three rows, so that one missing value does not disable the others.
            EXPECT_EQ(copies[row]->isEnabled(), row != empty) << empty << " empty, row " << row;
            EXPECT_EQ(values[row]->text().isEmpty(), row == empty) << empty << " empty, row " << row;
        }
        EXPECT_EQ(values[empty]->placeholderText(), "Not configured in this build");
        // The click lands on a disabled button: neither its text nor the clipboard may change.
        QTest::mouseClick(copies[empty], Qt::LeftButton);
        EXPECT_EQ(copies[empty]->text(), "Copy");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    }
}

TEST(SupportDetails, AreReadFromTheProgramsSupportFileAndOtherwiseEmpty) {
    struct Case {
        const char* label;
        std::optional<std::string> file;  // none: no file
        SupportDetails expected;
    };
    // Blanks after a JSON object are allowed, so this text is valid and only its size can be the
    // reason to refuse it. It exceeds the limit by the 15 characters of the object.
    const std::string padded = R"({"paypal": "a"})" + std::string(MAX_SUPPORT_FILE_SIZE, ' ');
    const std::vector<Case> cases = {
        {"no file", std::nullopt, {}},
        {"all three, blanks dropped",
         R"({"paypal": " pay@example.invalid ", "binance_id": "42", "usdt_trc20": "T\u00e9st\t"})",
         {"pay@example.invalid", "42", "T\xc3\xa9st"}},
        {"the shipped empty values", R"({"paypal": "", "binance_id": "", "usdt_trc20": ""})", {}},
        {"a member missing or not a string",
         R"({"paypal": 5, "binance_id": null, "usdt_trc20": "x", "other": "y"})",
         {"", "", "x"}},
        {"a nested object is not a value", R"({"paypal": {"paypal": "a"}, "binance_id": ["b"]})", {}},
        {"not an object", R"(["a", "b", "c"])", {}},
        {"malformed", R"({"paypal": "a",)", {}},
        {"not UTF-8", "{\"paypal\": \"\xff\"}", {}},
        {"larger than the limit", padded, {}},
    };
    for (const auto& c : cases) {
        test::TempDir root;
        if (c.file) {
            fs::create_directories(root.path() / "assets");
            // The temporary stream is destroyed at the end of this statement, so the file is
            // flushed and closed before it is loaded.
            std::ofstream(root.path() / "assets" / "support.json", std::ios::binary) << *c.file;
        }
        const auto loaded = load_support_details(root.path());
        EXPECT_EQ(loaded.paypal, c.expected.paypal) << c.label;
        EXPECT_EQ(loaded.binance_id, c.expected.binance_id) << c.label;
        EXPECT_EQ(loaded.usdt_trc20, c.expected.usdt_trc20) << c.label;
    }

    test::TempDir root;
    // Here the name exists but is a directory, which must give empty values just as a missing file
    // does.
    fs::create_directories(root.path() / "assets" / "support.json");
    const auto loaded = load_support_details(root.path());
    EXPECT_TRUE(loaded.paypal.empty() && loaded.binance_id.empty() && loaded.usdt_trc20.empty());
}

}  // namespace
}  // namespace tarvelle
