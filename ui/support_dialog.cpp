/*
 * Reads the payment details from a small JSON file and shows them in an application-modal dialog.
 * load_support_details turns the file into three trimmed strings, and the constructor hands each
 * one to add_method, which appends a title, an optional detail line and a value row to the same
 * layout. An absent value travels as an empty string all the way to its row, where it brings up
 * the placeholder and disables the copy button.
 */
#include "ui/support_dialog.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "core/platform/text_files.hpp"

namespace tarvelle {

namespace {

constexpr int COPIED_MILLISECONDS = 1200;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to cut from, so it ends here as empty.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2 and
    // "ab" remains.
    return text.substr(first, last - first + 1);
}

std::string member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    // The type is tested before get, which would throw on a number or null; a wrong type thus ends
    // up like an absent member.
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    return trimmed(found->get<std::string>());
}

QLabel* named_label(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

}  // namespace

SupportDetails load_support_details(const std::filesystem::path& program_root) {
    const auto bytes = read_small_file(program_root / "assets" / "support.json", MAX_SUPPORT_FILE_SIZE);
    if (!bytes) {
        return {};
    }
    // Without exceptions: a malformed file is discarded, and invalid UTF-8 is malformed.
    const auto document = nlohmann::json::parse(*bytes, nullptr, false);
    // An array or a bare number is valid JSON and is not discarded, so the object test has to
    // stand beside the parse test.
    if (document.is_discarded() || !document.is_object()) {
        return {};
    }
    return {.paypal = member(document, "paypal"),
            .binance_id = member(document, "binance_id"),
            .usdt_trc20 = member(document, "usdt_trc20")};
}

SupportDialog::SupportDialog(const SupportDetails& details, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("supportDialog"));
    setWindowTitle(tr("Support project"));
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(470);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(named_label(tr("Support project"), "supportTitle", this));
    auto* intro = named_label(tr("If you find the project useful, you can support its development."),
                              "supportIntro", this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    add_method(layout, tr("PayPal"), {}, details.paypal);
    add_method(layout, tr("Binance Pay"), tr("Binance ID:"), details.binance_id);
    add_method(layout, tr("USDT"), tr("Network: TRON (TRC20)") + u'\n' + tr("Address:"), details.usdt_trc20);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("supportCloseButton"));
    // Enter closes the dialog rather than copying the first value.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close);
    layout->addLayout(footer);
}

// The object names are the same for each payment method, so one stylesheet rule covers all three
// rows; a lookup by name alone cannot tell the rows apart.
void SupportDialog::add_method(QVBoxLayout* layout, const QString& title, const QString& detail,
                               const std::string& value) {
    layout->addWidget(named_label(title, "supportMethod", this));
    if (!detail.isEmpty()) {
        layout->addWidget(named_label(detail, "supportDetail", this));
    }

    auto* row = new QHBoxLayout;
    auto* field = new QLineEdit(QString::fromStdString(value), this);
    field->setObjectName(QStringLiteral("supportValue"));
    field->setReadOnly(true);
    field->setPlaceholderText(tr("Not configured in this build"));
    row->addWidget(field, 1);

    auto* copy = new QPushButton(tr("Copy"), this);
    copy->setObjectName(QStringLiteral("supportCopyButton"));
    // Push buttons in a dialog are auto-default, and a focused one would take Enter away from the
    // close button.
    copy->setAutoDefault(false);
    copy->setEnabled(!field->text().isEmpty());
    // The text is captured once, which is enough because the field is read-only. With the button
    // as context, the connection ends when the button is destroyed.
    connect(copy, &QPushButton::clicked, copy, [copy, text = field->text()] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) {
            return;
        }
        clipboard->setText(text);
        copy->setText(tr("Copied"));
        // Each press has its own timer, so a second press does not put the first one off.
        auto* timer = new QTimer(copy);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // With presses at 0 and 800 ms the label goes back at 1200 ms, and the second timer sets
        // the same label again at 2000 ms. A timer deletes itself after firing; if the dialog goes
        // first, the button takes its pending timers with it.
        connect(timer, &QTimer::timeout, copy, [copy, timer] {
            copy->setText(tr("Copy"));
            timer->deleteLater();
        });
        timer->start(COPIED_MILLISECONDS);
    });
    row->addWidget(copy);
    layout->addLayout(row);
}

}  // namespace tarvelle
