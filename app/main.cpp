#include <string>
#include <vector>

#include "app/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tarvelle::main(std::move(args));
}
