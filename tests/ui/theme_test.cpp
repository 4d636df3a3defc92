// The theme as Qt applies it: what reaches the widgets, not the text of the rules.

#include "ui/theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/temp_dir.hpp"
#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::Application;

// Colours no style draws by itself, one per image, so that a pixel tells which image was drawn.
const std::vector<std::pair<std::string, QColor>> IMAGES = {
    {"frame", QColor(255, 0, 0)},          {"frame_thin", QColor(0, 255, 0)},
    {"button", QColor(0, 0, 255)},         {"button_hover", QColor(255, 255, 0)},
    {"button_press", QColor(0, 255, 255)}, {"button_disabled", QColor(128, 0, 255)},
    {"check_off", QColor(255, 0, 255)},    {"check_on", QColor(255, 128, 0)},
};

// Looks the name up in IMAGES by a plain scan. A name that is not in the table throws
// std::out_of_range, so a misspelt name ends the test at once instead of comparing against an
// invalid colour.
QColor image_color(const std::string& name) {
    for (const auto& [image, color] : IMAGES) {
        if (image == name) {
            return color;
        }
    }
    throw std::out_of_range(name);
}

// Converts the text that theme_color gives for a name into a QColor, so expectations follow the
// theme's own colour table and need no edit when a colour there changes.
QColor theme(std::string_view name) {
    return QColor(QString::fromUtf8(theme_color(name)));
}

// Writes one solid 72 × 72 PNG per name. RGB32 has no transparency and PNG is lossless, so the
// exact colour from IMAGES comes back when the file is drawn. The ASSERT leaves only this helper:
// after a failed save the calling test is marked failed but runs on.
void write_images(const fs::path& dir, const std::vector<std::string>& names) {
    fs::create_directories(dir);
    for (const auto& name : names) {
        QImage image(72, 72, QImage::Format_RGB32);
        image.fill(image_color(name));
        const auto file = dir / (name + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
    }
}

std::vector<std::string> all_images() {
    std::vector<std::string> names;
    for (const auto& [name, color] : IMAGES) {
        names.push_back(name);
    }
    return names;
}

// Sizes the widget before showing it and then grabs what it paints, so the image reflects the
// stylesheet set on the application at that moment. A caller has to set the sheet first.
QImage rendered(QWidget& widget, QSize size) {
    widget.resize(size);
    widget.show();
    return widget.grab().toImage();
}

// As "#rrggbb", which a failure prints readably.
std::string centre_of(QWidget& widget) {
    // The middle is worked out from the image and not from 96 × 40, because a grab is measured in
    // device pixels and is larger than the widget at a scale factor above 1.
    const QImage image = rendered(widget, QSize(96, 40));
    return image.pixelColor(image.width() / 2, image.height() / 2).name().toStdString();
}

std::string name_of(const QColor& color) {
    return color.name().toStdString();
}

// Searches every pixel for an exact match, because the place of a check box's indicator within the
// widget is up to the style. It stops at the first hit.
bool shows(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color) {
                return true;
            }
        }
    }
    return false;
}

// The two check box images as a check box shows them, unchecked and checked.
std::pair<bool, bool> check_images_shown() {
    QCheckBox unchecked;
    QCheckBox checked;
    // The two boxes differ only in this state, so the first result speaks for the unchecked image
    // and the second for the checked one. Callers unpack the pair in that order.
    checked.setChecked(true);
    return {shows(rendered(unchecked, QSize(40, 30)), image_color("check_off")),
            shows(rendered(checked, QSize(40, 30)), image_color("check_on"))};
}

// Qt's warnings about stylesheets it could not read, while alive.
class StylesheetWarnings {
  public:
    // Qt hands back the handler that was active before. It is kept so that the destructor can put
    // it back.
    StylesheetWarnings() { previous_ = qInstallMessageHandler(&StylesheetWarnings::handle); }
    ~StylesheetWarnings() {
        // The old handler returns before the list is emptied, so nothing more is collected
        // afterwards. The list is shared by all instances: clearing it here lets the next test
        // start with none, but it also means that two instances must not overlap.
        qInstallMessageHandler(previous_);
        messages().clear();
    }
    static QStringList& messages() {
        // Qt takes a plain function pointer as its handler, which cannot carry an object. The
        // messages therefore live in a static list that the static handler can reach.
        static QStringList list;
        return list;
    }

  private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        // Keeps warnings and worse that mention "parse" in upper or lower case. Everything else
        // that arrives while an instance is alive is dropped, not passed on to the previous
        // handler.
        if (type != QtDebugMsg && message.contains(QStringLiteral("parse"), Qt::CaseInsensitive)) {
            messages() << message;
        }
    }
    QtMessageHandler previous_;
};

// With a stylesheet set, the application's style is Qt's stylesheet style over the one set.
QString base_style_name(QApplication& application) {
    // The sheet is saved, cleared, and set again once the name has been read. With the sheet
    // cleared, style() is the underlying style itself. Restoring the sheet lets a test compare
    // styleSheet() after this call as if nothing had happened.
    const QString sheet = application.styleSheet();
    application.setStyleSheet({});
    const QString name = QApplication::style()->name();
    application.setStyleSheet(sheet);
    return name;
}

TEST(Theme, IsAppliedOncePerApplicationObject) {
    // Held in an optional so that the application object can be destroyed and created again within
    // this one test.
    std::optional<Application> app(std::in_place);
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);

    // A style and a sheet unlike the theme's are set first. If the call with a null pointer
    // applied anything, one of the two comparisons after it would show the change.
    QApplication::setStyle(QStringLiteral("Windows"));
    application->setStyleSheet(QStringLiteral("QLabel { color: blue; }"));
    apply_theme(nullptr);
    EXPECT_EQ(application->styleSheet(), QStringLiteral("QLabel { color: blue; }"));
    EXPECT_EQ(base_style_name(*application), QStringLiteral("windows"));

    apply_theme(application);
    // The style was set as "Windows" and reads back as "windows": name() gives lower case, so the
    // expected names here are in lower case too.
    EXPECT_EQ(base_style_name(*application), QStringLiteral("fusion"));
    EXPECT_EQ(application->styleSheet(), stylesheet());
    const QPalette palette = QApplication::palette();
    const std::vector<std::pair<QPalette::ColorRole, std::string_view>> roles = {
        {QPalette::Window, "bg_base"},
        {QPalette::Base, "bg_base"},
        {QPalette::AlternateBase, "bg_panel"},
        {QPalette::WindowText, "text"},
        {QPalette::Text, "text"},
        {QPalette::Button, "bg_elevated"},
        {QPalette::ButtonText, "text"},
        {QPalette::Highlight, "olive_dim"},
        {QPalette::HighlightedText, "text"},
    };
    // Only the Active colour group is compared, and as "#rrggbb" text, which leaves alpha out of
    // the comparison.
    for (const auto& [role, name] : roles) {
        EXPECT_EQ(name_of(palette.color(QPalette::Active, role)), name_of(theme(name)))
            << name << " for role " << role;
    }

    // What the program changes afterwards stays: a second call sets nothing again.
    QApplication::setStyle(QStringLiteral("Windows"));
    // A QPalette made from a single colour takes it as the button colour, which is why the Button
    // role is the one read back as "#ff0000" below.
    QApplication::setPalette(QPalette(Qt::red));
    application->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    apply_theme(application);
    EXPECT_EQ(base_style_name(*application), QStringLiteral("windows"));
    EXPECT_EQ(name_of(QApplication::palette().color(QPalette::Button)), "#ff0000");
    EXPECT_EQ(application->styleSheet(), QStringLiteral("QLabel { color: red; }"));

    // A new application object has not been themed yet.
    app.reset();
    // A "done" flag kept for the whole process would fail from here on, since the second
    // application would keep Qt's default look. What apply_theme remembers has to belong to the
    // application object.
    app.emplace();
    // The earlier pointer refers to the destroyed application, so the instance is fetched again
    // before it is used.
    application = qobject_cast<QApplication*>(QCoreApplication::instance());
    apply_theme(application);
    EXPECT_EQ(base_style_name(*application), QStringLiteral("fusion"));
    EXPECT_EQ(application->styleSheet(), stylesheet());
}

// Uses the sheet without chrome images, so that the colour in the middle of each widget comes from
// the base rules alone. The first case has an empty object name and so shows the rule for an
// ordinary push button; the others are picked out by their object name.
TEST(Theme, BaseRulesAreReadByQtAndReachWidgetsByObjectName) {
    Application app;
    StylesheetWarnings warnings;
    qApp->setStyleSheet(stylesheet(std::nullopt));

    struct Case {
        const char* name;
        // The factory returns a bare pointer that nobody owns yet. The loop gives the widget to
        // its window, which deletes it at the end of the round.
        std::function<QWidget*()> make;
        std::string_view color;  // of COLORS, or a literal "#…"
    };
    const std::vector<Case> cases = {
        {"", [] { return new QPushButton; }, "bg_elevated"},
        {"launcher", [] { return new QFrame; }, "#090A08"},
        {"sidebar", [] { return new QFrame; }, "bg_panel"},
        {"metricCard", [] { return new QFrame; }, "bg_elevated"},
        {"errorLabel", [] { return new QLabel; }, "#2A1B1A"},
        {"launcherPrimaryButton", [] { return new QPushButton; }, "olive"},
        {"navButton", [] { return new QPushButton; }, "bg_base"},  // transparent over the window
    };
    for (const auto& c : cases) {
        QWidget window;
        auto* widget = c.make();
        // The parent is set before the window is shown, since showing a window also shows the
        // children it already has. A child added to a visible window would stay hidden until it
        // was shown itself.
        widget->setParent(&window);
        widget->setObjectName(QLatin1String(c.name));
        // A literal such as "#090A08" is used as it stands. Any other text is looked up as a theme
        // colour name.
        const QColor expected =
            c.color.starts_with('#') ? QColor(QString::fromUtf8(c.color)) : theme(c.color);
        window.resize(96, 40);
        // No layout is involved, so the widget is given the window's size by hand. Pixel (48, 20)
        // is then the middle of both, and a widget that paints no background lets the window's
        // colour through there.
        widget->resize(96, 40);
        window.show();
        const QImage image = window.grab().toImage();
        EXPECT_EQ(name_of(image.pixelColor(48, 20)), name_of(expected)) << c.name;
    }
    // Checked after the loop, so it covers the parsing of the sheet as well as anything reported
    // while the widgets were polished and painted.
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

TEST(Theme, ChromeNeedsAllSixFrameAndButtonImagesAndCheckBoxesBothCheckImages) {
    Application app;
    struct Case {
        std::string label;
        // An empty optional and an empty vector are different cases: the first passes no directory
        // to stylesheet(), the second passes one that exists but holds no images.
        std::optional<std::vector<std::string>> images;  // none: no chrome directory at all
        bool textured;
        bool check_boxes;
    };
    std::vector<Case> cases = {
        {"no chrome directory", std::nullopt, false, false},
        {"an empty chrome directory", std::vector<std::string>{}, false, false},
        {"every image", all_images(), true, true},
        {"no check_on.png", all_images(), true, false},
        {"no check_off.png", all_images(), true, false},
    };
    // These two rows are addressed by position: index 3 is "no check_on.png" and index 4 is "no
    // check_off.png". A row inserted above them moves the indices, and the wrong case would lose
    // its image.
    std::erase(*cases[3].images, "check_on");
    std::erase(*cases[4].images, "check_off");
    for (const char* missing :
         {"frame", "frame_thin", "button", "button_hover", "button_press", "button_disabled"}) {
        // Adds one row for each of the six frame and button images, 5 + 6 = 11 rows in all. Both
        // check images are present in these rows, yet check_boxes is false: without the full set
        // of six, the check images are not used either.
        auto images = all_images();
        std::erase(images, missing);
        cases.push_back({std::string("no ") + missing + ".png", images, false, false});
    }

    for (const auto& c : cases) {
        test::TempDir temp;
        std::optional<fs::path> dir;
        if (c.images) {
            dir = temp.path() / "chrome";
            write_images(*dir, *c.images);
        }
        const QString css = stylesheet(dir);
        // Without the full set the sheet must equal the plain one as text, which also rules out a
        // half-textured sheet that happens to paint the right colour at the pixels sampled below.
        if (!c.textured) {
            EXPECT_EQ(css, stylesheet(std::nullopt)) << c.label;
        }
        qApp->setStyleSheet(css);

        QPushButton button;
        // The images are solid, so one pixel in the middle tells the image from the flat theme
        // colour. The hover image is not drawn here; its row only shows that its absence turns the
        // chrome off.
        EXPECT_EQ(centre_of(button), name_of(c.textured ? image_color("button") : theme("bg_elevated")))
            << c.label;
        QFrame panel;
        panel.setObjectName(QStringLiteral("contentPanel"));
        EXPECT_EQ(centre_of(panel), name_of(c.textured ? image_color("frame") : theme("bg_panel")))
            << c.label;

        // One check image missing makes both results false: a check box gets the pair or neither,
        // so its two states never mix a picture with the style's own drawing.
        const auto [off, on] = check_images_shown();
        EXPECT_EQ(off, c.check_boxes) << c.label;
        EXPECT_EQ(on, c.check_boxes) << c.label;
    }
}

TEST(Theme, AnImageIsUsedOnlyWhenItIsARegularFile) {
    Application app;
    test::TempDir temp;
    const auto dir = temp.path() / "chrome";
    auto images = all_images();
    std::erase(images, "button");
    write_images(dir, images);
    // A directory now bears the name of the one missing image. Testing merely that the path exists
    // would accept it and switch the chrome on.
    fs::create_directories(dir / "button.png");
    EXPECT_EQ(stylesheet(dir), stylesheet(std::nullopt));

    // A link to a regular file is a regular file.
    fs::remove(dir / "button.png");
    // The real file keeps the name "button", since write_images takes both the file name and the
    // colour from it. Only its directory differs.
    write_images(temp.path() / "elsewhere", {"button"});
    fs::create_symlink(temp.path() / "elsewhere" / "button.png", dir / "button.png");
    qApp->setStyleSheet(stylesheet(dir));
    QPushButton button;
    EXPECT_EQ(centre_of(button), name_of(image_color("button")));
}

TEST(Theme, ImagesUnderAPathWithALineBreakAreNotUsed) {
    // A stylesheet string cannot hold a line break, so no url could name these files.
    test::TempDir temp;
    // The break sits in a parent directory, while the image names are ordinary, so the whole path
    // has to be examined. Only sheet text is compared here and no widget is made, hence no
    // application object.
    const auto dir = temp.path() / "line\nbreak" / "chrome";
    write_images(dir, all_images());
    EXPECT_EQ(stylesheet(dir), stylesheet(std::nullopt));
}

TEST(Theme, ChromeImagesAreFoundWhateverTheirDirectoryIsCalled) {
    Application app;
    StylesheetWarnings warnings;
    // Each name holds characters with a meaning in a stylesheet. In CSS a backslash followed by
    // hex digits is an escape for one character, so "\bad" and "\00c0 " would each be read as a
    // single other letter if the path were written into the url unescaped.
    for (const char* name : {"Program Files (x86)", "it's \"quoted\"", "back\\slash", "back\\bad\\00c0 hex",
                             "semi;colon {brace}", "url(x) /* y */", "Зона отчуждения"}) {
        test::TempDir temp;
        const auto dir = temp.path() / name / "chrome";
        write_images(dir, all_images());
        qApp->setStyleSheet(stylesheet(dir));

        // A pressed and a disabled button have their own images.
        for (const char* image : {"button", "button_press", "button_disabled"}) {
            QPushButton button;
            // Comparing with a string_view compares the text, where two char pointers would
            // compare addresses. setDown gives the pressed look without any mouse event.
            button.setDown(image == std::string_view("button_press"));
            button.setEnabled(image != std::string_view("button_disabled"));
            EXPECT_EQ(centre_of(button), name_of(image_color(image))) << name << ": " << image;
        }
        QFrame panel;
        panel.setObjectName(QStringLiteral("sidebar"));
        // The side bar has a flat colour in the base rules. Here it must show the frame image, so
        // the url worked for frames as well as for buttons.
        EXPECT_EQ(centre_of(panel), name_of(image_color("frame"))) << name;
        EXPECT_EQ(check_images_shown(), std::make_pair(true, true)) << name;
    }
    // One collector spans all the names, so a url that broke the parser under any of them fails
    // here, even where the sampled pixels looked right.
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

TEST(Theme, ChromeDirectoryPrefersUnpackedResourcesThatHoldThePack) {
    test::TempDir temp;
    // This directory is not created. The cases that fall back still expect a path inside it, so
    // the fallback is returned without a check that it exists.
    const auto program = temp.path() / "program";
    const auto pack = fs::path("assets") / "chrome" / "xray";
    fs::create_directories(temp.path() / "with" / pack);
    // Here "assets" exists but the pack below it does not, so finding the upper directories is not
    // enough to choose the unpacked resources.
    fs::create_directories(temp.path() / "without" / "assets");
    fs::create_directories(temp.path() / "file" / pack.parent_path());
    // Only the parents of the pack were created under "file", which leaves its name free for a
    // plain file. The temporary stream closes at the end of the statement, before any case runs.
    std::ofstream(temp.path() / "file" / pack) << "not a directory";

    struct Case {
        const char* label;
        std::optional<fs::path> unpacked;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"no single-file build", std::nullopt, program / pack},
        {"unpacked resources with the pack", temp.path() / "with", temp.path() / "with" / pack},
        {"unpacked resources without it", temp.path() / "without", program / pack},
        {"the pack is a file there", temp.path() / "file", program / pack},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chrome_directory(c.unpacked, program), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace tarvelle
