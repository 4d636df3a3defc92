// Writes a save fixture for the tests that drive the real programs from outside:
//   tarvelle_write_fixture cop|s2 PATH [MONEY]
// "s2" needs the stand-in Kraken decoder to be read back.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_save_builder.hpp"

int main(int argc, char** argv) {
    using namespace tarvelle;
    if (argc < 3) {
        std::cerr << "usage: tarvelle_write_fixture cop|s2 PATH [MONEY]\n";
        return 2;
    }
    const std::string kind = argv[1];
    const std::uint32_t money = argc > 3 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 31337;
    Bytes bytes;
    if (kind == "cop") {
        auto save = test::XRaySaveBuilder::for_release("stalker-cop");
        save.objects.front() = test::actor_object({.money = money});
        save.objects.push_back(test::item_object("wpn_ak74", 100, 0));
        save.objects.push_back(test::item_object("medkit", 101, 0));
        bytes = save.file();
    } else if (kind == "s2") {
        bytes = test::S2SaveBuilder().money(money).file();
    } else {
        std::cerr << "unknown fixture kind: " << kind << "\n";
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
