// kav-pack: makes and checks the payload files that travel with the updater.
#include <iostream>
#include <string>
#include <vector>

#include "packer.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kav::tools::RunCommand(args, std::cout, std::cerr);
}
