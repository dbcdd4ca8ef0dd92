// The board-support library's C entry points over the simulated board.
#include "nq_board.h"

#include "board_sim.h"

using boardsim::board;
using Kind = boardsim::Event::Kind;

extern "C" {

// These calls return 0 on success and -1 on failure, and each leaves one event in the log.
int NQ_gpio_open(void) { return board().gpio_open(); }
int NQ_gpio_close(void) { return board().gpio_close(); }
// *level is written only on success.
int NQ_gpio_read(short line, int *level) { return board().gpio_read(line, level); }
int NQ_gpio_write(short line, int level) { return board().gpio_write(line, level); }

int NQ_i2c_open(void) { return board().i2c_open(); }
int NQ_i2c_close(void) { return board().i2c_close(); }

int NQ_i2c_read(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                unsigned char sub, int count, unsigned char *buf)
{
    // dev must have bit 0 clear, because the subaddress is sent as a write first.
    return board().i2c_transfer(Kind::i2c_read, bus1, bus2, mode, dev, sub, count, buf);
}

int NQ_i2c_write(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                 unsigned char sub, int count, const unsigned char *buf)
{
    // The cast is needed because reads fill the same parameter; for the write kinds i2c_transfer
    // only copies from it.
    return board().i2c_transfer(Kind::i2c_write, bus1, bus2, mode, dev, sub, count,
                                const_cast<unsigned char *>(buf));
}

int NQ_i2c_read_NoSubAddr(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                          int count, unsigned char *buf)
{
    // The 0 is not sent. Reading starts at the pointer the device kept from its last transaction.
    return board().i2c_transfer(Kind::i2c_read_nosub, bus1, bus2, mode, dev, 0, count, buf);
}

int NQ_i2c_write_NoSubAddr(unsigned char bus1, unsigned char bus2, int mode, unsigned char dev,
                           int count, const unsigned char *buf)
{
    // The first byte of buf takes the place of the subaddress; two bytes make one WM8731 control
    // word.
    return board().i2c_transfer(Kind::i2c_write_nosub, bus1, bus2, mode, dev, 0, count,
                                const_cast<unsigned char *>(buf));
}

} // extern "C"
