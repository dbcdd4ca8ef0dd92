/* The SoC's decoder-control library (DCC*): a layer over the resource-access
 * calls that opens and connects the demux task, its PID entries, section
 * entries and outputs, the decoder sources, the clock and the outputs, and
 * parses the PAT and PMT sections that a section output delivers.
 *
 * Declarations written for this project from what its programs call. On the
 * box the vendor's library provides them; on a PC platform/dcc does.
 * Handles are opaque addresses (32 bits on the box). The records a program
 * hands over have fixed layouts on the box (little-endian, 32-bit words);
 * the offsets given are those of the box. The stop and close calls accept
 * a handle of 0 and do nothing with it. */
#ifndef DCC_H
#define DCC_H

#include <stdint.h>

#include "soc_base.h"
#include "soc_rua.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DCC;                    /* the library's handle on one instance */
struct DCCAudioEngines;
struct DCCSTCSource;           /* a system time clock */
struct DCCDemuxTask;
struct DCCPidEntry;
struct DCCSectionEntry;
struct DCCDemuxOutput;
struct DCCVideoSource;         /* a video decoder source */
struct DCCAudioSource;         /* an audio decoder source */

/* System time clock (10 words). */
struct DCCSTCProfile {
    uint32_t word[10];
};

/* Demux task (12 words). */
struct DCCDemuxTaskProfile {
    uint32_t word[12];
};

/* PID entry (28 bytes): the PID it passes and its slot of the demux task. */
struct DCCPidEntryProfile {
    uint16_t pid;              /* 0 */
    uint16_t unused2;
    uint32_t word4;            /* 4 */
    uint32_t kind;             /* 8 */
    uint8_t enable;            /* 12 */
    uint8_t byte13;            /* 13 */
    uint16_t unused14;
    uint32_t word16;           /* 16 */
    uint32_t word20;           /* 20 */
    uint32_t slot;             /* 24 */
};

/* Section entry (44 bytes): a filter over the first twelve bytes of a
 * section (byte 0 is the table id); platform/dcc/README.md gives the
 * meaning of the mode bytes. */
struct DCCSectionEntryProfile {
    uint32_t word0;            /* 0 */
    uint8_t byte4;             /* 4 */
    uint8_t byte5;             /* 5 */
    uint8_t value[12];         /* 6 */
    uint8_t mask[12];          /* 18 */
    uint8_t mode[12];          /* 30 */
    uint8_t unused42[2];
};

/* A section output's callback: the section data, its size, the PID it came
 * on and the flags of the delivery, then the context of the output record.
 * The first, second and fourth value are those the parsers take. */
typedef RMstatus (*DCCSectionCallback)(uint8_t *section, uint32_t size, uint32_t pid, uint32_t flags,
                                       void *context);

/* Demux output (72 bytes on the box). */
struct DCCDemuxOutputProfile {
    uint32_t type;             /* 0: 0 sections, 2 elementary stream */
    uint32_t target;           /* 4: the decoder module of a stream output */
    uint32_t word8;            /* 8: buffer size of a section output, 1 for a stream output */
    uint32_t word12;           /* 12 */
    uint32_t word16[6];        /* 16 to 36 */
    uint32_t word40;           /* 40 */
    uint32_t word44;           /* 44 */
    uint32_t word48;           /* 48 */
    uint8_t byte52;            /* 52 */
    uint8_t unused53[7];
    DCCSectionCallback callback; /* 60 */
    void *context;             /* 64 */
    uint32_t word68;           /* 68 */
};

/* Video decoder source (116 bytes) and audio decoder source (8 words). */
struct DCCVideoSourceProfile {
    uint32_t word[29];
};
struct DCCAudioSourceProfile {
    uint32_t word[8];
};

/* MPEG audio format (28 bytes). */
struct DCCAudioMpegFormat {
    uint32_t word0;            /* 0 */
    uint8_t byte4;             /* 4 */
    uint8_t unused5[3];
    uint32_t word8;            /* 8 */
    uint8_t byte12;            /* 12 */
    uint8_t unused13[3];
    uint32_t word16;           /* 16 */
    uint32_t word20;           /* 20 */
    uint32_t word24;           /* 24 */
};

/* The outputs' configuration: filled by DCCInitOutportsConfigStructure,
 * changed by the program, applied by DCCSetOutports. */
struct DCCOutportsConfig {
    uint8_t bytes[512];
};

/* Results of the table parsers. */
enum { DCC_PAT_PROGRAMS = 30, DCC_PMT_STREAMS = 100 };
struct DCCPATResult {
    uint32_t program_count;                        /* 0 */
    uint16_t program_number[DCC_PAT_PROGRAMS];     /* 4 */
    uint16_t pmt_pid[DCC_PAT_PROGRAMS];            /* 64 */
    uint8_t filter_mode;                           /* 124: for mode[5] of the table's section entry */
    uint8_t version;                               /* 125 */
    uint16_t transport_stream_id;                  /* 126 */
};
struct DCCPMTResult {
    uint32_t stream_count;                         /* 0 */
    uint16_t stream_type[DCC_PMT_STREAMS];         /* 4 */
    uint16_t pid[DCC_PMT_STREAMS];                 /* 204 */
    uint16_t program_number;                       /* 404 */
    uint16_t pcr_pid;                              /* 406 */
    uint8_t unused408[28608];
    uint8_t filter_mode;                           /* 29016: for mode[5] of the table's section entry */
    uint8_t version;                               /* 29017 */
    uint8_t unused29018[2];
};

RMstatus DCCOpen(struct RUA *instance, struct DCC **handle);
RMstatus DCCClose(struct DCC *handle);
RMstatus DCCInitMicroCodeEx(struct DCC *handle, uint32_t flags);
RMstatus DCCOpenAudioEngines(struct DCC *handle, uint32_t *engine, uint32_t count,
                             struct DCCAudioEngines **engines);
RMstatus DCCCloseAudioEngines(struct DCCAudioEngines *engines);

RMstatus DCCSTCOpen(struct DCC *handle, struct DCCSTCProfile *profile, struct DCCSTCSource **clock);
RMstatus DCCSTCStop(struct DCCSTCSource *clock);
RMstatus DCCSTCClose(struct DCCSTCSource *clock);

RMstatus DCCOpenDemuxTask(struct DCC *handle, struct DCCDemuxTaskProfile *profile, struct DCCDemuxTask **task);
RMstatus DCCPlayDemuxTask(struct DCCDemuxTask *task);
RMstatus DCCStopDemuxTask(struct DCCDemuxTask *task);
RMstatus DCCCloseDemuxTask(struct DCCDemuxTask *task);

RMstatus DCCOpenPidEntry(struct DCCDemuxTask *task, struct DCCPidEntryProfile *profile, struct DCCPidEntry **entry);
RMstatus DCCSetPidEntryPid(struct DCCPidEntry *entry, uint16_t pid);
RMstatus DCCClosePidEntry(struct DCCPidEntry *entry);

RMstatus DCCOpenSectionEntry(struct DCCDemuxTask *task, struct DCCSectionEntryProfile *profile,
                             struct DCCSectionEntry **entry);
/* index: -1 for the whole filter. */
RMstatus DCCSetSectionEntry(struct DCCSectionEntry *entry, struct DCCSectionEntryProfile *profile, int32_t index);
RMstatus DCCCloseSectionEntry(struct DCCSectionEntry *entry);

RMstatus DCCOpenDemuxOutput(struct DCCDemuxTask *task, struct DCCDemuxOutputProfile *profile,
                            struct DCCDemuxOutput **output);
RMstatus DCCConnectSectionEntryToOutput(struct DCCSectionEntry *entry, struct DCCDemuxOutput *output);
RMstatus DCCDisconnectSectionEntryFromOutput(struct DCCSectionEntry *entry, struct DCCDemuxOutput *output);
RMstatus DCCConnectOutputToPIDEntry(struct DCCDemuxOutput *output, struct DCCPidEntry *entry);
RMstatus DCCDisconnectOutputFromPIDEntry(struct DCCDemuxOutput *output, struct DCCPidEntry *entry);
RMstatus DCCEnableDemuxOutput(struct DCCDemuxOutput *output);
RMstatus DCCFlushDemuxOutput(struct DCCDemuxOutput *output);
RMstatus DCCGetDemuxOutputIndex(struct DCCDemuxOutput *output, uint32_t *index);
RMstatus DCCCloseDemuxOutput(struct DCCDemuxOutput *output);
/* Hands the sections that the task's section outputs hold to their
 * callbacks, on the caller's thread. */
RMstatus DCCReceiveDataFromDemuxOutput(struct DCCDemuxTask *task);

RMstatus DCCXOpenVideoDecoderSource(struct DCC *handle, struct DCCVideoSourceProfile *profile,
                                    struct DCCVideoSource **source);
RMstatus DCCXOpenAudioDecoderSource(struct DCC *handle, struct DCCAudioSourceProfile *profile,
                                    struct DCCAudioSource **source);
RMstatus DCCXSetVideoDecoderSourceCodec(struct DCCVideoSource *source, uint32_t codec);
RMstatus DCCSetAudioDecoderSourceFormat(struct DCCAudioSource *source, uint32_t *format);
RMstatus DCCSetAudioMpegFormat(struct DCCAudioSource *source, struct DCCAudioMpegFormat *format);
RMstatus DCCPlayVideoSource(struct DCCVideoSource *source, uint32_t mode);
RMstatus DCCStopVideoSource(struct DCCVideoSource *source, uint32_t mode);
RMstatus DCCPlayAudioSource(struct DCCAudioSource *source);
RMstatus DCCStopAudioSource(struct DCCAudioSource *source);
RMstatus DCCCloseVideoSource(struct DCCVideoSource *source);
RMstatus DCCXCloseAudioSource(struct DCCAudioSource *source);

RMstatus DCCSetSurfaceSource(struct DCC *handle, uint32_t surface, struct DCCVideoSource *source);
RMstatus DCCInitOutportsConfigStructure(struct DCC *handle, struct DCCOutportsConfig *config);
RMstatus DCCSetOutports(struct DCC *handle, struct DCCOutportsConfig *config, uint32_t flags);

/* The table parsers: the first, second and fourth value a section callback
 * received, and the result record. 9 when the section does not fit, is not
 * the table, or its CRC is wrong. */
RMstatus DCCParsePAT(uint8_t *section, uint32_t size, struct DCCPATResult *result, uint32_t flags);
RMstatus DCCParsePMT(uint8_t *section, uint32_t size, struct DCCPMTResult *result, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
