#include "ui/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>

namespace tarvelle {
namespace {

TEST(MainWindow, OpensAtItsDesignSizeAndCannotShrinkBelowTheMinimum) {
    int argc = 1;
    char name[] = "ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), "Tarvelle");
    EXPECT_EQ(window.size(), QSize(1280, 820));
    window.resize(100, 100);
    EXPECT_EQ(window.size(), QSize(960, 620));
}

}  // namespace
}  // namespace tarvelle
