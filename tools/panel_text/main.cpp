// panel_text: shows a short text on the front-panel display for as long as
// it runs.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "front_manager.h"

namespace {

// At most 15 characters and the terminator; a longer text is cut to fit.
constexpr std::size_t kMessageSize = 16;

void print_usage()
{
    std::fputs("\n"
               "\nUsage:"
               "\n\tpanel_text [-m message]"
               "\n"
               "\n",
               stdout);
}

} // namespace

int main(int argc, char **argv)
{
    char message[kMessageSize] = "";

    // The service is started before anything else, whatever the options.
    FrontManager_Start(argc, argv);

    int opt;
    while ((opt = getopt(argc, argv, "m:p:")) != -1) {
        if (opt != 'm') {
            print_usage();
            return 0;
        }
        std::size_t len = strnlen(optarg, kMessageSize - 1);
        std::memcpy(message, optarg, len);
        message[len] = '\0';
    }

    // The panel shows whatever it was handed last; keep handing it the text
    // until the program is killed.
    for (;;)
        FrontManager_DisplayString(message);
}
