// The ASF header reader of the three ASF players: it walks the top-level
// objects of the file from its first byte, strictly forward, takes the
// stream and file parameters the decoders need and stops just after the
// Data Object's object header. What the players differ in (the audio codec
// they take, whether a video stream is allowed, which fields are recorded)
// is a parameter, not a copy of the walk.
//
// Every read is checked and every field is read only from inside the object
// (and the type-specific or codec data) that declares it: a file that ends
// early, or a length that does not fit where it is declared, makes the
// reader refuse the file with 9.
#ifndef SAMPLES_ASF_HEADER_H
#define SAMPLES_ASF_HEADER_H

#include <stdint.h>

#include "soc_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the reader fills in; a field whose object does not occur keeps the
 * value the caller gave it. */
typedef struct AsfHeaderInfo {
    uint32_t audio_stream;            /* Stream Properties flags & 0x7F */
    uint32_t video_stream;
    uint16_t audio_format_tag;
    uint16_t audio_channels;
    uint32_t audio_sample_rate;
    uint32_t audio_bytes_per_second;
    uint16_t audio_block_align;
    uint16_t audio_bits_per_sample;
    uint16_t audio_codec_word1;       /* WMA Pro only */
    uint16_t audio_codec_options;
    uint32_t audio_codec_word2;       /* WMA Pro only */
    uint32_t max_packet_size;
    uint64_t packet_count;
    uint64_t header_size;
    uint32_t video_sequence_header;   /* first 4 codec bytes, big-endian */
    uint32_t video_width;
    uint32_t video_height;
    uint64_t preroll;                 /* milliseconds */
} AsfHeaderInfo;

/* Audio format tags the players take. */
enum { ASF_FORMAT_WMA = 0x0161, ASF_FORMAT_WMA_PRO = 0x0162 };

/* What one player accepts and records. */
typedef struct asf_header_form {
    uint16_t audio_format_tag;        /* ASF_FORMAT_WMA or ASF_FORMAT_WMA_PRO */
    uint8_t video_allowed;            /* a WMV3 video stream may occur */
    uint8_t record_streams;           /* stream numbers and preroll are recorded */
} asf_header_form;

/* 6 when the Data Object has been reached (the file is then just after its
 * 24-byte object header), 9 when the file is not of the accepted kind, ends
 * early or declares a length that does not fit. */
RMstatus parseHeader(RMfile file, AsfHeaderInfo *info, const asf_header_form *form);

/* Where the walk takes its bytes from when it is not a file (a player that
 * has the first bytes in memory or streams them): read has RMReadFile's
 * contract on source. */
typedef struct AsfByteReader {
    RMstatus (*read)(void *source, void *buffer, uint32_t size, uint32_t *got);
    void *source;
} AsfByteReader;

/* parseHeader over such a source. */
RMstatus parseHeaderFrom(const AsfByteReader *reader, AsfHeaderInfo *info, const asf_header_form *form);

/* The primitives: each reads its bytes and adds them to *count, the
 * position in the file. 6, or 9 when the file did not give every byte. */
RMstatus readGUID(RMfile file, uint8_t guid[16], uint64_t *count);
RMstatus readQWord(RMfile file, uint64_t *value, uint64_t *count);
RMstatus readDWord(RMfile file, uint32_t *value, uint64_t *count);
RMstatus readWord(RMfile file, uint16_t *value, uint64_t *count);
/* Reads and drops n bytes; n of 0 or below skips nothing. */
RMstatus skipNBytes(RMfile file, int64_t n, uint64_t *count);

#ifdef __cplusplus
}
#endif

#endif
