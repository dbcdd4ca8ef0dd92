/* The SoC's file-player library: opens a file or URL, probes the stream,
 * and plays it to its end inside one call, with the decoders it chooses
 * itself on the program's resource-access instance.
 *
 * Declarations written for this project from what its programs call. On the
 * box the vendor's library provides them; on a PC platform/rmfp does. The
 * program owns the profile, the options and the stream type; their layout
 * belongs to the library, apart from the few words a program sets, named
 * below with their offsets on the box (32-bit). */
#ifndef RMFP_H
#define RMFP_H

#include <stddef.h>
#include <stdint.h>

#include "soc_base.h"
#include "soc_rua.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DCC;
struct RMFPHandle;      /* a player */
struct RMFPURLHandle;   /* an opened file or URL */

/* What the library hands to the end-of-stream callback as its first
 * argument: the player that reached the end is at offset 4. */
struct RMFPCallbackContext {
    uint32_t reserved;
    struct RMFPHandle *player;
};

/* Called by the player when the stream has played to its end (from inside
 * RMFPMain, on its thread); the second argument is not used. */
typedef RMstatus (*RMFPEOSCallback)(void *context, void *unused);

/* Checked by RMFPInitProfile: set by the program before. */
#define RMFP_PROFILE_VERSION 0x66703130u

/* The player profile: 244 bytes on the box. */
struct RMFPProfile {
    uint32_t version;                 /* 0: RMFP_PROFILE_VERSION */
    struct RUA *rua;                  /* 4: the instance the player uses */
    struct DCC *dcc;                  /* 8: the decoder-control handle */
    struct RUA **rua_address;         /* 12: where the program keeps the instance */
    uint32_t reserved1[48];           /* 16 */
    RMFPEOSCallback eos_callback;     /* 208 */
    uint32_t reserved2[8];            /* 212 */
};

/* The play options: 19208 bytes on the box, as 32-bit words. */
#define RMFP_OPTIONS_SIZE 19208u
struct RMFPOptions {
    uint32_t words[RMFP_OPTIONS_SIZE / 4];
};
/* Byte offsets of the option words a program sets before RMFPMain. */
#define RMFP_OPTION_DISPLAY_MODE 18104u   /* 6: the program drives the display path */
#define RMFP_OPTION_START_PAUSED 18280u   /* 0: play at once */

/* The kind of stream the probe found. */
struct RMFPStreamType {
    uint32_t container;   /* RMFP_CONTAINER_* */
    uint32_t video_codec; /* the video decoder's codec (26/4136), 0: none */
    uint32_t audio_codec; /* the audio decoder's format (28/4196), 0: none */
    uint32_t reserved;
};
enum { RMFP_CONTAINER_UNKNOWN = 0, RMFP_CONTAINER_TRANSPORT_STREAM = 1, RMFP_CONTAINER_ASF = 2 };

/* What the probe found, owned by the library (RMFPReleaseStreamInfo). */
struct RMFPStreamInfo {
    uint32_t container;
    uint32_t pmt_pid;
    uint32_t video_pid;           /* 0x1FFF: none; ASF: the stream number */
    uint32_t video_stream_type;
    uint32_t audio_pid;           /* 0x1FFF: none; ASF: the stream number */
    uint32_t audio_stream_type;
    uint32_t probed_bytes;
};

/* The command record (76 bytes): the first word is the command. */
struct RMFPCommand {
    uint32_t command;
    uint32_t arguments[18];
};
#define RMFP_COMMAND_STOP 65u

RMstatus RMFPInitProfile(struct RMFPProfile *profile);
RMstatus RMFPInitOptions(struct RMFPOptions *options);
RMstatus RMFPInitStreamType(struct RMFPStreamType *stream_type);
RMstatus RMFPOpenHandle(struct RMFPProfile *profile, struct RMFPHandle **player);
/* A local path, file://PATH or http://HOST[:PORT]/PATH; null on failure. */
struct RMFPURLHandle *RMFPOpenURL(struct RMFPHandle *player, const char *url);
/* Probes at most probe_size bytes from the start of the stream. */
RMstatus RMFPGetStreamInfo(struct RMFPHandle *player, struct RMFPURLHandle *url_handle, const char *url,
                           uint32_t probe_size, uint32_t flags, struct RMFPStreamType *stream_type,
                           struct RMFPStreamInfo **info);
RMstatus RMFPApplyStreamInfoToOptions(struct RMFPHandle *player, struct RMFPURLHandle *url_handle,
                                      struct RMFPStreamType *stream_type, struct RMFPStreamInfo *info,
                                      struct RMFPOptions *options);
RMstatus RMFPMain(struct RMFPHandle *player, struct RMFPURLHandle *url_handle, struct RMFPStreamType *stream_type,
                  struct RMFPOptions *options);
RMstatus RMFPSendCommand(struct RMFPHandle *player, struct RMFPCommand *command);
RMstatus RMFPReleaseStreamInfo(struct RMFPHandle *player, struct RMFPStreamInfo *info);
RMstatus RMFPCloseURL(struct RMFPHandle *player, struct RMFPURLHandle *url_handle);
RMstatus RMFPCloseHandle(struct RMFPHandle *player);

#ifdef __cplusplus
}
#endif

#endif
