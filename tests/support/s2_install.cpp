/*
 * Writes the given bytes to files below an install root, with items and game_file adding their
 * folder prefix before handing over to file; each returns the object so calls can be chained.
 */
#include "tests/support/s2_install.hpp"

#include <fstream>
#include <stdexcept>

namespace tarvelle::test {

const S2Install& S2Install::file(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // An existing file is emptied first, so a second call for the same path replaces it.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends here, because writing to an unopened stream leaves it in the failed
    // state.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return *this;
}

const S2Install& S2Install::items(const std::filesystem::path& relative, std::string_view bytes) const {
    return file(std::filesystem::path(S2_GAME_DATA) / "ItemPrototypes" / relative, bytes);
}

const S2Install& S2Install::game_file(const std::filesystem::path& relative, std::string_view bytes) const {
    return file(std::filesystem::path(S2_GAME_DATA) / relative, bytes);
}

}  // namespace tarvelle::test
