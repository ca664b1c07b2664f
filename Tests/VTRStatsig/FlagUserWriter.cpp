// Saves flag-service records into a user-defaults suite `count` times, alternating between the
// whole records "<name>-even" and "<name>-odd"; exits 0 when the last one is on disk. The
// two-process record test runs two of these beside a process that loads.

#include "Tests/VTRStatsig/TaggedUsers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: flag-user-writer <suite> <name> <count>\n");
        return 64;
    }
    auto defaults = platform::UserDefaults::suite(argv[1]);
    if (!defaults)
        return 2;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i)
        statsigtest::taggedUser(std::string(argv[2]) + (i % 2 ? "-odd" : "-even")).save(defaults);
    return defaults->synchronize() ? 0 : 1;
}
