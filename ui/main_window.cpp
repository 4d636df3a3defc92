#include "ui/main_window.hpp"

namespace tarvelle {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tarvelle"));
    resize(1280, 820);
    setMinimumSize(960, 620);
}

}  // namespace tarvelle
