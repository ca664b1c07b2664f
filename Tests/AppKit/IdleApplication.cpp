// An application for the workspace tests that runs until it is stopped, started with no arguments
// as the workspace starts applications.
#include <unistd.h>

int main() {
    for (;;)
        ::pause();
}
