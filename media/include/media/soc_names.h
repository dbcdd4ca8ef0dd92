/* The SoC's modules, properties and value codes, by name.
 *
 * A program and the PC stand-in of the SoC name a hardware block by a
 * module number and one of its settings by a property number; both sides
 * use these names so that a number is written down once. The modules and
 * properties come from soc_interface.def, where each has its size, access
 * and record; the codes their values take are below, grouped by module.
 *
 * Names with fixed prefixes (SOC_MODULE_, SOC_PROP_, SOC_EVENT_, ...): the
 * modules and properties plain 32-bit numbers, each group of codes an enum
 * of its own on a 32-bit word (a filter mode's on a byte), so that a code
 * is stored in and compared with a word of a record without a cast. Tests
 * keep their literal numbers on purpose: they check this table, not use it.
 */
#ifndef MEDIA_SOC_NAMES_H
#define MEDIA_SOC_NAMES_H

#include <cstdint>

/* ---- Modules and properties ------------------------------------------
 * Every module and property of soc_interface.def by name: SOC_MODULE_<NAME>
 * and SOC_PROP_<NAME>, each a 32-bit word. The low byte of a module number
 * selects the kind of block; the higher bytes pick one of several blocks of
 * that kind (a mixer input, a demux output). */
#define SOC_MODULE(name, number, title) inline constexpr uint32_t SOC_MODULE_##name = number;
#define SOC_PROPERTY(kind, name, number, access, in, out, sizing, record, title) \
    inline constexpr uint32_t SOC_PROP_##name = number;
#include "soc_interface.def"

/* Mixer input n: (n << 16) | 12; n is what SOC_PROP_MIXER_SOURCE_INDEX answers. */
#define SOC_MIXER_INPUT(n) ((((unsigned)(n)) << 16) | SOC_MODULE_MIXER)
/* Demux output s (0 to 7): (s << 8) | 45. */
#define SOC_DEMUX_OUTPUTS 8
#define SOC_DEMUX_OUTPUT(s) ((((unsigned)(s)) << 8) | SOC_MODULE_DEMUX_OUTPUT)

/* The demux outputs the players feed their decoders from. */
inline constexpr uint32_t SOC_MODULE_DEMUX_OUTPUT_VIDEO = SOC_DEMUX_OUTPUT(0);   /* 45 */
inline constexpr uint32_t SOC_MODULE_DEMUX_OUTPUT_AUDIO = SOC_DEMUX_OUTPUT(1);   /* 301 */

/* ---- Events ----------------------------------------------------------
 * Bits a module raises on its event (module, mask). */
enum SocEvent : uint32_t {
    SOC_EVENT_COMMAND_DONE = 0x1,  /* a decoder or the demux task finished a command */
    SOC_EVENT_END_OF_STREAM = 0x8,  /* a decoder showed the last of a marked stream */
    /* room to send again (demux task, decoders fed straight); on module 3:
     * the last picture of a stream fed straight is on screen */
    SOC_EVENT_ROOM = 0x20000,
    SOC_EVENT_SECTION_READY = 0x100000,  /* demux task: a section reached a receive pool */
};

/* Display event masks on SOC_MODULE_DISPLAY_EVENTS, one a display module
 * (a set that answered 7 is tried again after this event):
 * SOC_DISPLAY_EVENT_<NAME>, from soc_interface.def. */
#define SOC_DISPLAY_EVENT(name, low_byte, mask) inline constexpr uint32_t SOC_DISPLAY_EVENT_##name = mask;
#include "soc_interface.def"

/* The main mixer's sources (SOC_PROP_MIXER_SOURCES) in the order every
 * program gives them: these six, then the last one, SOC_MIXER_LAST_SOURCE
 * (the WMV and WMA Pro player's: SOC_MIXER_LAST_SOURCE_WMV). */
#define SOC_MIXER_SOURCES_BEFORE_LAST 17, 7, 4, 10, SOC_MODULE_VIDEO_SCALER, 8
#define SOC_MIXER_LAST_SOURCE 9
#define SOC_MIXER_LAST_SOURCE_WMV 50

/* ---- Every display module ------------------------------------------- */
/* Words of the window record (SOC_PROP_SCALER_WINDOW, SOC_PROP_MIXER_INPUT_WINDOW). */
#define SOC_DISPLAY_WINDOW_WORDS 10

/* ---- 26: video decoder ----------------------------------------------------- */

enum SocVideoCodec : uint32_t {
    SOC_VIDEO_CODEC_MPEG = 1,  /* MPEG-1/2 video */
    SOC_VIDEO_CODEC_WMV = 6,  /* WMV3 */
    SOC_VIDEO_CODEC_H264 = 7,
};

enum SocVideoCommand : uint32_t {
    SOC_VIDEO_COMMAND_INIT = 0,
    SOC_VIDEO_COMMAND_CONFIGURE = 1,  /* after the codec is set */
    SOC_VIDEO_COMMAND_STOP = 2,
    SOC_VIDEO_COMMAND_PLAY = 3,
    SOC_VIDEO_COMMAND_SCAN = 5,  /* play I-pictures only */
};

/* ---- 28: audio decoder ------------------------------------------------------ */

enum SocAudioCommand : uint32_t {
    SOC_AUDIO_COMMAND_PLAY = 1,
    SOC_AUDIO_COMMAND_STOP = 3,
    SOC_AUDIO_COMMAND_CONFIGURE = 6,  /* after the format is set */
    SOC_AUDIO_COMMAND_INIT = 7,  /* the highest command number of either decoder */
};

/* Audio format codes (SOC_PROP_AUDIO_FORMAT); the WMA ones are those of
 * payloads sent straight to the decoder. */
enum SocAudioFormat : uint32_t {
    SOC_AUDIO_FORMAT_MPEG = 2,  /* MPEG-1/2 audio */
    SOC_AUDIO_FORMAT_WMA = 7,  /* format tag 0x0161 */
    SOC_AUDIO_FORMAT_WMA_PRO = 8,  /* format tag 0x0162 */
};

/* Output modes (SOC_PROP_AUDIO_OUTPUT): off, and those the box's players
 * give MPEG audio and WMA audio. */
enum SocAudioOutput : uint32_t {
    SOC_AUDIO_OUTPUT_OFF = 0,
    SOC_AUDIO_OUTPUT_MPEG = 0x200,
    SOC_AUDIO_OUTPUT_WMA = 0x400,
};

/* RUASendData flags of a payload sent straight to a decoder: it begins a
 * media object after a key frame (else 0). */
#define SOC_SEND_FLAGS_KEY 24

/* Either decoder (26 or 28): the end-of-stream properties have one number
 * on both, so code that handles both decoders alike names them so. */
#define SOC_PROP_DECODER_END_MARK SOC_PROP_VIDEO_END_MARK            /* record {marker, 0}; get: {ends shown, 0} */
#define SOC_PROP_DECODER_END_MARK_LONG SOC_PROP_VIDEO_END_MARK_LONG  /* 64-byte end-of-stream marker record */

/* End-of-stream markers (word 0 of the 4114 and 4115 records). */
enum SocEndMark : uint32_t {
    SOC_END_MARK_VIDEO = 0x20010,
    SOC_END_MARK_AUDIO = 0x20016,
    SOC_END_MARK_VIDEO_DIRECT = 0x24010,
    SOC_END_MARK_AUDIO_DIRECT = 0x24016,
};

/* ---- 44: demux task ------------------------------------------------------------- */

enum SocDemuxCommand : uint32_t {
    SOC_DEMUX_COMMAND_RUN = 0,
    SOC_DEMUX_COMMAND_PAUSE = 1,
    SOC_DEMUX_COMMAND_STOP = 2,
};

/* The kind of a PID filter (word 3 of its record) and of the table filter
 * (SOC_PROP_DEMUX_TABLE_PID) that every program gives. */
#define SOC_PID_FILTER_KIND 6

/* Section filter modes (soc::SectionFilter's mode bytes): the byte must
 * equal the value under the mask, or must differ from it. */
enum SocFilterMode : uint8_t {
    SOC_FILTER_MODE_EQUAL = 0,
    SOC_FILTER_MODE_DIFFER = 2,
};

/* ---- 45 + 256 s: demux output s --------------------------------------------- */

enum SocOutputType : uint32_t {
    SOC_OUTPUT_TYPE_SECTIONS = 1,
    SOC_OUTPUT_TYPE_VIDEO = 7,
    SOC_OUTPUT_TYPE_AUDIO = 8,
};

#endif
