// play_asf FILE
//
// Plays an ASF file of WMV3 video and WMA audio through the SoC, each
// payload handed straight to its decoder. Prints nothing; exit status 255
// when the file cannot be opened or is not of that kind, else 0.
#include <cstdio>

#include "asf_player.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: play_asf FILE\n", stderr);
        return 255;
    }
    return asf::play_file(asf::asf_form(), argv[1]);
}
