// A second front-panel library for the swap test: same file name, same
// calls, different behaviour (it says who it is on standard output), so a
// test can tell which library served the program.
#include "front_manager.h"

#include <cstdio>
#include <ctime>

extern "C" int FrontManager_Start(int, char **)
{
    std::printf("other panel: started\n");
    std::fflush(stdout);
    return 0;
}

extern "C" int FrontManager_DisplayString(const char *text)
{
    static bool shown = false;
    if (!shown) {
        std::printf("other panel: [%s]\n", text);
        std::fflush(stdout);
        shown = true;
    }
    timespec pause{0, 20L * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return 0;
}
