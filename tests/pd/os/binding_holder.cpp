// Holds a deliverable's receive ports for the process-level tests: runs the binding's
// initialisation, says so on standard output, then waits until it is ended.
#include <unistd.h>

#include <cstdio>

#include "posix_apos_binding.h"

int main() {
    posix_apos_binding__Initialise();
    std::printf("initialised\n");
    std::fflush(stdout);
    for (int i = 0; i < 120; ++i) {  // ends by itself should a test forget it
        sleep(1);
    }
    return 0;
}
