#pragma once
// One QApplication for the length of a test, as widgets need one.

#include <QApplication>

namespace tarvelle::test {

class Application {
  public:
    Application() : app_(argc_, argv_) {}

  private:
    int argc_ = 1;
    char name_[9] = "ui_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
};

}  // namespace tarvelle::test
