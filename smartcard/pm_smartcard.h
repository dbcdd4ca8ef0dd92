/* Smart-card reader access, exported to the box's middleware under the
 * module name PMSmartCard.
 *
 * Up to five readers (index 0 to 4) share the reader device "/dev/scard".
 * The module keeps process-wide state without locks (the block sequence
 * toggle, the id table, the per-reader descriptors and last reported states):
 * callers serialise their use. */
#ifndef PM_SMARTCARD_H
#define PM_SMARTCARD_H

#include <stdint.h>

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* Number of readers, and of entries of the card-id table. */
#define PMSC_READER_COUNT 5
#define PMSC_ID_TABLE_SIZE 5

/* Largest data length of one command block: the 1024-byte block buffer less
 * the ten bytes of framing. */
#define PMSC_DATA_MAX 1014

/* Largest response that one read takes from the reader. */
#define PMSC_RESPONSE_MAX 255

/* One entry of the card-id table. */
typedef struct scard_id {
    int32_t id;
    int32_t key;
} scard_id_t;

/* The card-id table; its entry count is kept inside the module. */
extern scard_id_t card_st[PMSC_ID_TABLE_SIZE];

/* The card-number record: a 32-bit number followed by two bytes. */
typedef struct card_num {
    uint32_t number;
    uint8_t code[2];
} card_num_t;

/* Opens the reader device for `reader`. Returns the descriptor (after
 * printing "open <fd>"), or -1. */
int card_open(int reader);

/* Prints "close <fd>", closes the reader's descriptor if it is open and
 * empties the card-id table. Returns 1 (-1 for an index outside 0 to 4). */
int card_close(int reader);

/* Polls the card state. Returns 0 when nothing new is to be reported,
 * 3 card removed, 2 card inserted, 1 card initialised. */
int card_check(int reader);

/* Waits 600 ms for the reader to produce its response, then reads at most
 * PMSC_RESPONSE_MAX bytes into `buffer`. Returns the byte count or -1. */
int card_read(unsigned char *buffer, int reader);

/* Frames one command block and writes it to the reader. Returns the block
 * size, or -1 when it was refused or not written whole. */
int card_write(const unsigned char *data, unsigned char instruction, unsigned char param1,
               unsigned char param2, int length, int frame_type, int reader);

/* Appends (id, key) to the card-id table; returns the new entry count, or -1
 * when the table is full. */
int add_scard_id(int id, int key);

/* The id of the first entry with `key`, or -1. */
int get_scard_id(int key);

/* Takes the card-number record from the card information (the last response
 * read from a reader). Returns 1. */
int init_smartcard(void);

card_num_t *get_card_num(void);

/* Prints the module's build revision, date and time. */
void PMSmartCard_version(void);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
