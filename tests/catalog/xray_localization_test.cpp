/*
 * Reads XML string tables given as raw bytes and checks the id-to-text map that comes out.
 * read_string_table adds to a map the caller owns and reports success, so several tables can be
 * collected in one map. The first tests cover encoding and the loose markup the reader accepts,
 * then localization_from_files merges several files by language. The last test repeats the reading
 * on tables from the real games.
 */
#include "core/catalog/xray_localization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/game_data.hpp"

namespace tarvelle {
namespace {

// For tables that are expected to be read. A failed read is recorded with the bytes, but the map
// is still returned; the callers then use at(), which throws on a missing id and fails the test
// there.
XRayLocalization read(std::string_view bytes) {
    XRayLocalization strings;
    EXPECT_TRUE(read_string_table(bytes, strings)) << bytes;
    return strings;
}

// The three bytes C0 CA CC are three Cyrillic letters in windows-1251 and become two UTF-8 bytes
// each. The blanks around the text are trimmed.
TEST(XRayLocalization, DeclaredWindows1251IsConverted) {
    const auto strings = read(
        "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n"
        "<string_table><string id=\"st_a\"><text> \xC0\xCA\xCC </text></string></string_table>");
    EXPECT_EQ(strings.at("st_a"), "\xD0\x90\xD0\x9A\xD0\x9C");  // "АКМ"
}

// XML allows a single root element, so two <string> elements side by side are not a document by
// themselves. With no declaration the encoding has to be found from the bytes: CE followed by E4
// is not valid UTF-8.
TEST(XRayLocalization, ARootlessFragmentReadsAsOneDocument) {
    // As the game's included tables are written: no declaration, no root, windows-1251.
    const auto strings = read(
        "\t<string id=\"one\">\n\t\t<text>\xCE\xE4\xE8\xED</text>\n\t</string>\n"
        "\t<string id=\"two\">\n\t\t<text>Two</text>\n\t</string>\n");
    EXPECT_EQ(strings.at("one"), "\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD");  // "Один"
    EXPECT_EQ(strings.at("two"), "Two");
}

// A bare "&" is an error in strict XML. Only that one is taken as text: "&amp;" still becomes "&",
// and "&#65;" becomes "A", the character with code 65.
TEST(XRayLocalization, AnAmpersandThatStartsNoEntityIsText) {
    const auto strings = read(
        "<string_table><string id=\"a\"><text>rifle &amp; grenade & more "
        "&#65;</text></string></string_table>");
    EXPECT_EQ(strings.at("a"), "rifle & grenade & more A");
}

// For "a" the blank first <text> is passed over, the prefixed <t:text> counts like a plain one,
// and "third" is not reached. A blank or missing id drops the entry. The id "b" comes twice and
// the later one wins, which leaves two entries.
TEST(XRayLocalization, FirstTextWithContentAnyNamespaceAndBlankIdsSkipped) {
    const auto strings = read(
        "<t:string_table xmlns:t=\"urn:x\">"
        "<t:string id=\"a\"><text>  </text><t:text>second</t:text><text>third</text></t:string>"
        "<string id=\"  \"><text>no id</text></string>"
        "<string><text>no id attribute</text></string>"
        "<string id=\"b\"><text>first</text></string><string id=\"b\"><text>later</text></string>"
        "</t:string_table>");
    EXPECT_EQ(strings.at("a"), "second");
    EXPECT_EQ(strings.at("b"), "later");
    EXPECT_EQ(strings.size(), 2u);
}

// The <text> element is not closed. The map starts with an entry to show that a failed read
// neither adds "a" nor clears what was there.
TEST(XRayLocalization, AMalformedFileAddsNothing) {
    XRayLocalization strings{{"kept", "yes"}};
    EXPECT_FALSE(
        read_string_table("<string_table><string id=\"a\"><text>x</string></string_table>", strings));
    EXPECT_EQ(strings, (XRayLocalization{{"kept", "yes"}}));
}

TEST(XRayLocalization, EnglishTablesWinAndOthersFillWhatTheyLack) {
    // `body` is captured by copy because `read` is called later, when the parameter no longer
    // exists. The root element is added here, so the cases hold only their entries.
    const auto file = [](std::string path, std::string body) {
        return XRayTextFile{
            .path = std::move(path), .read = [body] {
                return std::optional<std::string>("<string_table>" + body + "</string_table>");
            }};
    };
    // English comes first in the list on purpose: if files were simply applied in order, the
    // Russian text for "both" would replace it. The last two files, one malformed and one whose
    // read gives std::nullopt, must be passed over without spoiling the merge.
    const std::vector<XRayTextFile> files = {
        file("gamedata/configs/text/eng/items.xml", "<string id=\"both\"><text>English</text></string>"),
        file("gamedata/configs/text/rus/items.xml",
             "<string id=\"both\"><text>Russian</text></string><string "
             "id=\"rus_only\"><text>R</text></string>"),
        file("gamedata/configs/text/broken.xml", "<string"),
        {.path = "gamedata/configs/text/rus/unreadable.xml",
         .read = [] { return std::optional<std::string>(); }},
    };
    const auto strings = localization_from_files(files);
    EXPECT_EQ(strings.at("both"), "English");
    EXPECT_EQ(strings.at("rus_only"), "R");
    // The folder name has to match as a whole: "eng" or "en" in either letter case and with either
    // slash, but not "english".
    EXPECT_TRUE(is_preferred_text_path("gamedata/Localization/ENG/x.xml"));
    EXPECT_TRUE(is_preferred_text_path("text\\en\\x.xml"));
    EXPECT_FALSE(is_preferred_text_path("gamedata/configs/text/english/x.xml"));
}

// Binary mode keeps the bytes as they are on disk, which matters for tables that are not UTF-8. A
// file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The games' own tables: the ones a strict reader loses.
TEST(XRayLocalization, RealTablesReadAsTheGameReadsThem) {
    // Comes before the loop, which dereferences the result of game_config_dir.
    TARVELLE_REQUIRE_GAME_DATA();
    const struct {
        std::string_view game;
        std::string_view file;
        std::string_view id;
        std::string_view text;
    } cases[] = {
        // Bare ampersands in Call of Pripyat's English weapon and upgrade tables.
        {"cop", "text/eng/st_items_weapons.xml", "st_wpn_ak74", "AKM-74/2"},
        {"cop", "text/eng/st_items_weapons_upgrades.xml", "st_up_arm_a3_name", "Aluminum & titanium plates"},
        // A root-less fragment without a declaration.
        {"soc", "text/eng/string_table_tips_escape.xml", "esc_fanat_victory",
         "Victory!!! Everyone, get over here. Come, Marked One. We need to talk."},
        // UTF-8 with a byte-order mark.
        {"soc", "text/string_table_items.xml", "", ""},
    };
    for (const auto& c : cases) {
        XRayLocalization strings;
        ASSERT_TRUE(read_string_table(file_bytes(*test::game_config_dir(c.game) / c.file), strings))
            << c.file;
        // An empty id marks a table whose reading is the point; it must yield some entries, but
        // none is pinned down.
        if (c.id.empty()) {
            EXPECT_FALSE(strings.empty()) << c.file;
        } else {
            EXPECT_EQ(strings.at(std::string(c.id)), c.text) << c.file;
        }
    }
}

}  // namespace
}  // namespace tarvelle
