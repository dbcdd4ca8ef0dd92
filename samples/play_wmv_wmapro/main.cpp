// play_wmv_wmapro FILE
//
// Plays an ASF file of WMV3 video and WMA Pro audio through the SoC: the
// program takes the data packets apart itself and hands each payload
// straight to its decoder. Prints nothing; exit status 255 when the file
// cannot be opened or is not of that kind, else 0.
#include <cstdio>

#include "asf_player.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: play_wmv_wmapro FILE\n", stderr);
        return 255;
    }
    return asf::play_file(asf::wmv_wmapro_form(), argv[1]);
}
