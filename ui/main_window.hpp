#pragma once

#include <QMainWindow>

namespace tarvelle {

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace tarvelle
