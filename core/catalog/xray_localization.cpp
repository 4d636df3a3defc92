/*
 * Turns string table bytes into one map of id to text. localization_from_files goes over the file
 * list twice and hands each readable file to read_string_table, which decodes the bytes with
 * string_table_text and parses them with pugixml. A StringCollector then walks the parsed tree and
 * writes into the map that the files share. Each write replaces what the id held before, so the
 * order of the passes and of the files decides which text wins.
 */
#include "core/catalog/xray_localization.hpp"

#include <spdlog/spdlog.h>

#include <pugixml.hpp>

#include "core/base/small_files.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/catalog/xray_log.hpp"
#include "core/catalog/xray_ltx.hpp"

namespace tarvelle {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The encoding named by a leading XML declaration, lower-case; "" without one.
std::string declared_encoding(std::string_view bytes) {
    // Only the first 512 bytes are searched, so a large table without a declaration costs no full
    // scan.
    bytes = trim_view(bytes.substr(0, 512));
    if (!bytes.starts_with("<?xml")) {
        return {};
    }
    const auto end = bytes.find("?>");
    // Without "?>" in the window, `end` is npos and the whole window counts as the declaration.
    const std::string_view declaration = bytes.substr(0, end);
    const auto key = declaration.find("encoding");
    if (key == std::string_view::npos) {
        return {};
    }
    // 8 is the length of "encoding". From `encoding = 'Windows-1251'` the steps below leave
    // `'Windows-1251'`, then the text between the quotes in lower case.
    std::string_view rest = trim_view(declaration.substr(key + 8));
    if (!rest.starts_with('=')) {
        return {};
    }
    rest = trim_view(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
        return {};
    }
    // The value ends at the same kind of quote that opened it.
    const auto close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) {
        return {};
    }
    return ascii_lower(trim_view(rest.substr(1, close - 1)));
}

// Compares exactly, so the name must already be lower-case, as declared_encoding returns it.
bool is_windows1251(std::string_view encoding) {
    return encoding == "windows-1251" || encoding == "cp1251" || encoding == "x-cp1251" ||
           encoding == "cp-1251" || encoding == "win-1251";
}

// An empty name counts as UTF-8 here: it means no declaration, or one whose encoding could not be
// read.
bool is_utf8(std::string_view encoding) {
    return encoding.empty() || encoding == "utf-8" || encoding == "utf8";
}

// Compares the name without its namespace prefix, so "x:string" matches "string".
bool named(const pugi::xml_node& node, std::string_view local_name) {
    std::string_view name = node.name();
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name.remove_prefix(colon + 1);
    }
    return name == local_name;
}

// Every piece of character data below the element, in document order.
std::string inner_text(const pugi::xml_node& element) {
    std::string out;
    pugi::xml_node node = element.first_child();
    while (node && node != element) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            out += node.value();
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs until a node has a next sibling or the element itself is reached, which ends the
        // walk. In `<text>a<b>c</b>d</text>` the walk climbs from "c" to `b`, goes on to "d", and
        // yields "acd".
        while (node != element && !node.next_sibling()) {
            node = node.parent();
        }
        if (node != element) {
            node = node.next_sibling();
        }
    }
    return out;
}

// Stores the text of each `string` element that has an id. The map is held by reference and must
// outlive the collector.
class StringCollector final : public pugi::xml_tree_walker {
  public:
    explicit StringCollector(XRayLocalization& into) : into_(into) {}

    // Returning true even for nodes of no interest keeps the traversal going; false would stop it
    // for the whole document.
    bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_element || !named(node, "string")) {
            return true;
        }
        const pugi::xml_attribute id = node.attribute("id");
        if (!id) {
            return true;
        }
        // The first `text` child with non-blank content supplies the string; blank ones are passed
        // over and later ones ignored.
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element || !named(child, "text")) {
                continue;
            }
            // Mostly one run of character data: taken without building a copy first.
            const pugi::xml_node only = child.first_child();
            const bool single = only && !only.next_sibling() &&
                                (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata);
            const std::string joined = single ? std::string() : inner_text(child);
            // `text` may be a view into `joined`, which is therefore a named variable that lives
            // until the assignment below.
            const std::string_view text = trim_view(single ? std::string_view{only.value()} : joined);
            if (text.empty()) {
                continue;
            }
            if (const std::string_view key = trim_view(id.value()); !key.empty()) {
                // The English tables replace ids already read: a reused key builds no string then.
                key_.assign(key);
                into_.try_emplace(key_).first->second.assign(text);
            }
            break;
        }
        return true;
    }

  private:
    XRayLocalization& into_;
    std::string key_;
};

}  // namespace

// The byte-order mark is checked first, so it overrides whatever the declaration says.
std::optional<std::string> string_table_text(std::string_view bytes) {
    if (bytes.starts_with(BOM)) {
        return utf8_replaced(bytes.substr(BOM.size()));
    }
    const std::string encoding = declared_encoding(bytes);
    if (is_windows1251(encoding)) {
        return windows1251_to_utf8(bytes);
    }
    if (is_utf8(encoding)) {
        return decode_xray_text(bytes);
    }
    return std::nullopt;
}

bool read_string_table(std::string_view bytes, XRayLocalization& into) {
    const auto text = string_table_text(bytes);
    const std::string_view buffer = text ? std::string_view{*text} : bytes;
    pugi::xml_document document;
    // A fragment, so that tables written without a root element (pasted by the game into
    // another one) read as the content of one document.
    const unsigned options = pugi::parse_default | pugi::parse_fragment;
    // Converted text may still carry its old declaration, so UTF-8 is passed explicitly; only
    // undecoded bytes are left to detection.
    const pugi::xml_parse_result parsed = document.load_buffer(
        buffer.data(), buffer.size(), options, text ? pugi::encoding_utf8 : pugi::encoding_auto);
    if (!parsed) {
        return false;
    }
    StringCollector collector(into);
    document.traverse(collector);
    return true;
}

// The added slashes let a folder match at the very start of the path: "Text\Eng\a.xml" becomes
// "/text/eng/a.xml/", which contains "/text/eng/".
bool is_preferred_text_path(std::string_view path) {
    std::string wrapped = "/" + ascii_lower(path) + "/";
    for (char& c : wrapped) {
        if (c == '\\') {
            c = '/';
        }
    }
    return wrapped.find("/text/eng/") != std::string::npos ||
           wrapped.find("/text/en/") != std::string::npos ||
           wrapped.find("/localization/eng/") != std::string::npos;
}

XRayLocalization localization_from_files(const std::vector<XRayTextFile>& files) {
    XRayLocalization strings;
    // The false pass must come first, because the later pass overwrites. Within a pass, the later
    // file in the list wins.
    for (const bool preferred : {false, true}) {
        for (const XRayTextFile& file : files) {
            if (is_preferred_text_path(file.path) != preferred) {
                continue;
            }
            // Read only after the check above, so each file is read in just one of the two passes.
            const auto bytes = file.read();
            if (!bytes) {
                detail::xray_catalog_log().debug("Skipping unreadable X-Ray localization file {}", file.path);
                continue;
            }
            if (!read_string_table(*bytes, strings)) {
                detail::xray_catalog_log().debug("Skipping malformed X-Ray localization file {}", file.path);
            }
        }
    }
    return strings;
}

}  // namespace tarvelle
