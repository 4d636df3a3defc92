#pragma once
// How to support the project: three payment methods, each value read-only with a button that copies
// it. Entirely local: it contacts no payment provider and sends nothing.

#include <QDialog>
#include <cstddef>
#include <filesystem>
#include <string>

class QVBoxLayout;

namespace tarvelle {

// The project's payment details; an empty value is one this build was not given.
struct SupportDetails {
    std::string paypal;
    std::string binance_id;
    std::string usdt_trc20;
};

// A file larger than this is not the project's own details.
inline constexpr std::size_t MAX_SUPPORT_FILE_SIZE = std::size_t{64} << 10;

// assets/support.json under `program_root`: an object with the string members "paypal",
// "binance_id" and "usdt_trc20", blanks around them dropped. A missing, unreadable or malformed
// file, or a member that is missing or not a string, leaves that value empty.
[[nodiscard]] SupportDetails load_support_details(const std::filesystem::path& program_root);

class SupportDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SupportDialog(const SupportDetails& details, QWidget* parent = nullptr);

  private:
    void add_method(QVBoxLayout* layout, const QString& title, const QString& detail,
                    const std::string& value);
};

}  // namespace tarvelle
