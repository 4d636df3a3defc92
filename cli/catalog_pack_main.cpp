// Builds the pack of the catalog document when the program is built:
//   tarvelle-catalog-pack DOCUMENT PACK
// A document that does not load fails the build, as it would fail every start of the program.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/small_files.hpp"
#include "core/catalog/catalog_pack.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvelle-catalog-pack DOCUMENT PACK\n");
        return 2;
    }
    const std::filesystem::path document_path = argv[1];
    const std::filesystem::path pack_path = argv[2];
    try {
        const auto document = tarvelle::read_small_file(document_path, tarvelle::MAX_CATALOG_FILE_SIZE);
        if (!document) {
            throw std::runtime_error("cannot read " + document_path.string());
        }
        const tarvelle::Bytes pack = tarvelle::catalog_pack(*document);
        // Written aside and renamed, so an interrupted build leaves no half pack.
        const std::filesystem::path partial = pack_path.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
            if (!out.flush()) {
                throw std::runtime_error("cannot write " + partial.string());
            }
        }
        std::filesystem::rename(partial, pack_path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvelle-catalog-pack: %s\n", error.what());
        return 1;
    }
    return 0;
}
