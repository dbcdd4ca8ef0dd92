// play_wmapro FILE
//
// Plays the WMA Pro audio of an ASF file through the SoC's audio decoder
// alone; every payload goes to it. Prints nothing; exit status 255 when the
// file cannot be opened or is not of that kind, else 0.
#include <cstdio>

#include "asf_player.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: play_wmapro FILE\n", stderr);
        return 255;
    }
    return asf::play_file(asf::wmapro_form(), argv[1]);
}
