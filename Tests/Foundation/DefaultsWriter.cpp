// Writes `count` keys "<prefix>-<i>" = i into a user-defaults suite, one write each; exits 0 when
// all are on disk. The two-process defaults test runs two of these side by side. With a fifth
// argument "exit" it returns without synchronizing, leaving the writes to the exit flush.

#include "Platform/Foundation/Defaults/UserDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "exit")) {
        std::fprintf(stderr, "usage: defaults-writer <suite> <prefix> <count> [exit]\n");
        return 64;
    }
    auto defaults = platform::UserDefaults::suite(argv[1]);
    if (!defaults)
        return 2;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i)
        defaults->set(i, std::string(argv[2]) + "-" + std::to_string(i));
    if (argc == 5)
        return 0;
    return defaults->synchronize() ? 0 : 1;
}
