/* The SoC's modules and their numbered properties, by name.
 *
 * A program and the PC stand-in of the SoC name a hardware block by a
 * module number and one of its settings by a property number; both sides
 * use this one table so that a number is written down once. Laid out like a
 * register header: each module, then its properties, each with a title
 * saying what the value is. Sizes are in bytes; "word" is a 32-bit
 * little-endian word, "record" a list of words.
 *
 * Plain C macros with fixed prefixes (SOC_MODULE_, SOC_PROP_, SOC_EVENT_,
 * ...): C and C++ include it alike, and a number of one group compares
 * with any 32-bit word, or one of another group, without a cast. Tests keep
 * their literal numbers on purpose: they check this table, not use it.
 */
#ifndef MEDIA_SOC_NAMES_H
#define MEDIA_SOC_NAMES_H

/* ---- Modules ---------------------------------------------------------
 * The low byte of a module number selects the kind of block; the higher
 * bytes pick one of several blocks of that kind (a mixer input, a demux
 * output). */
#define SOC_MODULE_NONE 0                     /* data sent here goes nowhere */
#define SOC_MODULE_DISPLAY_EVENTS 3           /* display event source; display format queries */
#define SOC_MODULE_VIDEO_SCALER 6             /* main video scaler */
#define SOC_MODULE_MIXER 12                   /* main mixer; its inputs: SOC_MIXER_INPUT(n) */
#define SOC_MODULE_DISPLAY_ROUTING 15         /* display routing */
#define SOC_MODULE_ANALOG_OUT 19              /* main analog output */
#define SOC_MODULE_MEMORY_A 25                /* working memory of the video path */
#define SOC_MODULE_VIDEO_DECODER 26           /* video decoder */
#define SOC_MODULE_AUDIO_ENGINE 27            /* audio engine: working memory and output flags */
#define SOC_MODULE_AUDIO_DECODER 28           /* audio decoder */
#define SOC_MODULE_STC 42                     /* system time clock */
#define SOC_MODULE_DEMUX_TASK 44              /* demux task: takes the stream, filters PIDs */
#define SOC_MODULE_DEMUX_OUTPUT 45            /* demux output 0; output s: SOC_DEMUX_OUTPUT(s) */
#define SOC_MODULE_DEMUX_OUTPUT_VIDEO 45      /* demux output 0, fed to the video decoder */
#define SOC_MODULE_CLOCK_GENERATOR 54         /* clock generator that can drive the STC */
#define SOC_MODULE_DEMUX_OUTPUT_AUDIO 301     /* demux output 1 (45 + 256), fed to the audio decoder */

/* Mixer input n: (n << 16) | 12; n is what SOC_PROP_MIXER_SOURCE_INDEX answers. */
#define SOC_MIXER_INPUT(n) ((((unsigned)(n)) << 16) | SOC_MODULE_MIXER)
/* Demux output s (0 to 7): (s << 8) | 45. */
#define SOC_DEMUX_OUTPUTS 8
#define SOC_DEMUX_OUTPUT(s) ((((unsigned)(s)) << 8) | SOC_MODULE_DEMUX_OUTPUT)

/* ---- Events ----------------------------------------------------------
 * Bits a module raises on its event (module, mask). */
#define SOC_EVENT_COMMAND_DONE 0x1            /* a decoder or the demux task finished a command */
#define SOC_EVENT_END_OF_STREAM 0x8           /* a decoder showed the last of a marked stream */
#define SOC_EVENT_ROOM 0x20000                /* room to send again (demux task, decoders fed
                                                 straight); on module 3: last picture of a
                                                 stream fed straight is on screen */
#define SOC_EVENT_SECTION_READY 0x100000      /* demux task: a section reached a receive pool */

/* Display event masks on SOC_MODULE_DISPLAY_EVENTS for the display modules
 * driven here (a set that answered 7 is tried again after this event). */
#define SOC_DISPLAY_EVENT_ANALOG_OUT 0x2
#define SOC_DISPLAY_EVENT_DISPLAY_ROUTING 0x20
#define SOC_DISPLAY_EVENT_MIXER 0x40
#define SOC_DISPLAY_EVENT_VIDEO_SCALER 0x400

/* ---- Every display module (scaler, mixer and its inputs, routing, analog
 * output) --------------------------------------------------------------- */
#define SOC_PROP_DISPLAY_ENABLE 6016          /* byte: 1 = on */
#define SOC_PROP_DISPLAY_VALIDATE 6018        /* no value: apply what was set, at the next vertical sync */
/* Words of the window record (SOC_PROP_SCALER_WINDOW, SOC_PROP_MIXER_INPUT_WINDOW). */
#define SOC_DISPLAY_WINDOW_WORDS 10

/* ---- 3: display event source ------------------------------------------ */
#define SOC_PROP_OUTPORT_FORMAT 1033          /* exchange: in word format code; out 120-byte description
                                                 of the standard format for the outputs */
#define SOC_PROP_SURFACE_SCAN 6013            /* record {surface, mode}: how a surface is shown (3 = scan) */
#define SOC_PROP_SURFACE_TIME 6015            /* exchange: in word surface; out {time shown / 2, 0} */
#define SOC_PROP_DISPLAY_FORMAT 6262          /* exchange: in word format code; out 80-byte format record */

/* ---- 6: main video scaler ---------------------------------------------- */
#define SOC_PROP_SCALER_SURFACE 6019          /* word: surface shown (a decoder's), 0 = none */
#define SOC_PROP_SCALER_OPTION 6021           /* byte: 0 in every program; kept, not modelled */
#define SOC_PROP_SCALER_ALPHA 6023            /* word: 255 or 128; kept, not modelled */
#define SOC_PROP_SCALER_WINDOW 6038           /* record of 10 words: placement on the display */
#define SOC_PROP_SCALER_TIME 6060             /* get, 8 bytes: time of the picture on display / 2 (90 kHz) */

/* ---- 12: main mixer, and its inputs SOC_MIXER_INPUT(n) ------------------ */
#define SOC_PROP_MIXER_SOURCES 6066           /* list of up to 16 words: source modules */
#define SOC_PROP_MIXER_SOURCE_INDEX 6067      /* exchange: in word source module; out word its index n */
#define SOC_PROP_MIXER_INPUT_WINDOW 6068      /* (input) record of 10 words: placement */
#define SOC_PROP_MIXER_INPUT_ALPHA 6069       /* (input) word: 2 in every program */
#define SOC_PROP_MIXER_BACKGROUND 6072        /* record of 3 words: background colour */
#define SOC_PROP_MIXER_BACKGROUND_ON 6073     /* byte: 1 = background shown */

/* ---- 15: display routing ------------------------------------------------ */
#define SOC_PROP_ROUTING_ROUTE 4051           /* record {from module, to module, 1} */

/* ---- 19: main analog output --------------------------------------------- */
#define SOC_PROP_ANALOG_FORMAT 6090           /* word: standard format code (123) */
#define SOC_PROP_ANALOG_SOURCE 6101           /* word: source module (19) */
#define SOC_PROP_ANALOG_ASPECT 6109           /* record {width, height}: picture aspect */
#define SOC_PROP_ANALOG_SIGNAL 6132           /* record of 2 words: signal kind */
#define SOC_PROP_ANALOG_FORMAT_RECORD 6263    /* 80-byte format record, as SOC_PROP_DISPLAY_FORMAT gave */

/* ---- 25: working memory of the video path -------------------------------- */
#define SOC_PROP_MEMORY_A_EXTRA 4101          /* {address, size}: the further region WMV needs; {0,0} frees */
#define SOC_PROP_MEMORY_A_REGION 4102         /* {address, size}: get gives {0, size needed}; {0,0} frees */

/* ---- 26: video decoder ----------------------------------------------------- */
#define SOC_PROP_VIDEO_CLOSE 4106             /* word: close the decoder, its memory may go */
#define SOC_PROP_VIDEO_COMMAND 4108           /* word: command, SOC_VIDEO_COMMAND_* */
#define SOC_PROP_VIDEO_TIME_BASE 4113         /* record {numerator, denominator}: H.264 time stamps */
#define SOC_PROP_VIDEO_END_MARK 4114          /* record {marker, 0}: end of a stream fed straight;
                                                 get: {ends shown, 0} */
#define SOC_PROP_VIDEO_END_MARK_LONG 4115     /* 64-byte end-of-stream marker record */
#define SOC_PROP_VIDEO_SEQUENCE 4117          /* 12-byte WMV sequence record */
#define SOC_PROP_VIDEO_TIME 4128              /* get, 8 bytes: time of the last decoded picture / 2 */
#define SOC_PROP_VIDEO_PROFILE 4133           /* exchange: in 6 words {codec, .., width, height};
                                                 out {frame bytes, count, extra memory for 25/4101} */
#define SOC_PROP_VIDEO_MEMORY_QUERY 4134      /* exchange: in 8 words; out {status, 0, memory size} */
#define SOC_PROP_VIDEO_OPEN 4135              /* record of 18 words, ending {address, size}: open */
#define SOC_PROP_VIDEO_CODEC 4136             /* word: codec, SOC_VIDEO_CODEC_* */
#define SOC_PROP_VIDEO_SURFACE 6019           /* get word: the decoder's output surface, 0 when closed */

#define SOC_VIDEO_CODEC_MPEG 1                /* MPEG-1/2 video */
#define SOC_VIDEO_CODEC_WMV 6                 /* WMV3 */
#define SOC_VIDEO_CODEC_H264 7

#define SOC_VIDEO_COMMAND_INIT 0
#define SOC_VIDEO_COMMAND_CONFIGURE 1         /* after the codec is set */
#define SOC_VIDEO_COMMAND_STOP 2
#define SOC_VIDEO_COMMAND_PLAY 3
#define SOC_VIDEO_COMMAND_SCAN 5              /* play I-pictures only */

/* ---- 27: audio engine ----------------------------------------------------- */
#define SOC_PROP_AUDIO_ENGINE_SAMPLE_RATE 4158 /* word: sample rate (not 0) */
#define SOC_PROP_AUDIO_ENGINE_FLAG 4159       /* byte or word: 1 */
#define SOC_PROP_AUDIO_ENGINE_MEMORY_QUERY 4175 /* exchange: in 8 bytes; out word size needed */
#define SOC_PROP_AUDIO_ENGINE_REGION 4176     /* {address, size}: working memory; {0,0} frees */
#define SOC_PROP_AUDIO_ENGINE_OUTPUT 4186     /* record of 6 words: output set-up */

/* ---- 28: audio decoder ------------------------------------------------------ */
#define SOC_PROP_AUDIO_END_MARK 4114          /* record {marker, 0}; get: {ends shown, 0} */
#define SOC_PROP_AUDIO_END_MARK_LONG 4115     /* 64-byte end-of-stream marker record */
#define SOC_PROP_AUDIO_MEMORY_QUERY 4187      /* exchange: in 4 words; out {status, size} */
#define SOC_PROP_AUDIO_OPEN 4188              /* record of 10 words, {address, size} at words 6, 7 */
#define SOC_PROP_AUDIO_CLOSE 4191             /* word: close the decoder, its memory may go */
#define SOC_PROP_AUDIO_COMMAND 4193           /* word: command, SOC_AUDIO_COMMAND_* */
#define SOC_PROP_AUDIO_FORMAT 4196            /* word: audio format code */
#define SOC_PROP_AUDIO_OUTPUT 4197            /* word: output mode, 0 = off */
#define SOC_PROP_AUDIO_MPEG_PARAMS 4212       /* 28-byte record: parameters of MPEG audio */
#define SOC_PROP_AUDIO_WMA_FORMAT 4213        /* 332-byte WMA format record */
#define SOC_PROP_AUDIO_PRO_MEMORY_QUERY 4222  /* exchange (WMA Pro): in 8 words; out {status, 0, size} */
#define SOC_PROP_AUDIO_PRO_OPEN 4223          /* record of 16 words (WMA Pro), {address, size} at 14, 15 */
#define SOC_PROP_AUDIO_WMA_FLAG 4228          /* byte: 1 */

#define SOC_AUDIO_COMMAND_PLAY 1
#define SOC_AUDIO_COMMAND_STOP 3
#define SOC_AUDIO_COMMAND_CONFIGURE 6         /* after the format is set */
#define SOC_AUDIO_COMMAND_INIT 7             /* the highest command number of either decoder */

/* Audio format codes (SOC_PROP_AUDIO_FORMAT); the WMA ones are those of
 * payloads sent straight to the decoder. */
#define SOC_AUDIO_FORMAT_MPEG 2               /* MPEG-1/2 audio */
#define SOC_AUDIO_FORMAT_WMA 7                /* format tag 0x0161 */
#define SOC_AUDIO_FORMAT_WMA_PRO 8            /* format tag 0x0162 */

/* RUASendData flags of a payload sent straight to a decoder: it begins a
 * media object after a key frame (else 0). */
#define SOC_SEND_FLAGS_KEY 24

/* Either decoder (26 or 28): the end-of-stream properties have one number
 * on both, so code that handles both decoders alike names them so. */
#define SOC_PROP_DECODER_END_MARK 4114        /* record {marker, 0}; get: {ends shown, 0} */
#define SOC_PROP_DECODER_END_MARK_LONG 4115   /* 64-byte end-of-stream marker record */

/* End-of-stream markers (word 0 of the 4114 and 4115 records). */
#define SOC_END_MARK_VIDEO 0x20010
#define SOC_END_MARK_AUDIO 0x20016
#define SOC_END_MARK_VIDEO_DIRECT 0x24010
#define SOC_END_MARK_AUDIO_DIRECT 0x24016

/* ---- 42: system time clock --------------------------------------------------- */
#define SOC_PROP_STC_OPEN 4386                /* record of 9 words; word 2 = ticks per second */
#define SOC_PROP_STC_CLOSE 4389               /* word (not looked at): close the clock */
#define SOC_PROP_STC_RUN 4397                 /* no value: the clock runs again */
#define SOC_PROP_STC_STOP 4398                /* no value: the clock stands still */
#define SOC_PROP_STC_SPEED 4399               /* 24-byte record {numerator, denominator, ...} */

/* ---- 44: demux task ------------------------------------------------------------- */
#define SOC_PROP_DEMUX_END_MARK 4115          /* 64-byte record {marker, 0, output, 0, ...}: end of stream */
#define SOC_PROP_DEMUX_MEMORY_QUERY 4440      /* exchange: in 6 words; out {status, size} */
#define SOC_PROP_DEMUX_OPEN 4441              /* record of 14 words, {address, size} at words 9, 10 */
#define SOC_PROP_DEMUX_CLOSE 4442             /* word: close the task, its memory may go */
#define SOC_PROP_DEMUX_COMMAND 4444           /* word: command, SOC_DEMUX_COMMAND_* */
#define SOC_PROP_DEMUX_INPUT 4447             /* record of 2 words: input set-up */
#define SOC_PROP_DEMUX_SECTIONS_READY 4449    /* get word: ready mask bits of outputs holding sections */
#define SOC_PROP_DEMUX_SECTION_SLOT 4455      /* get word: reserves a section filter slot */
#define SOC_PROP_DEMUX_SECTION_FREE 4456      /* word: section filter slot to free */
#define SOC_PROP_DEMUX_SECTION_FILTER 4457    /* 44-byte section filter record */
#define SOC_PROP_DEMUX_PID_SLOT 4459          /* get word: reserves a PID filter slot */
#define SOC_PROP_DEMUX_PID_FREE 4461          /* word: PID filter slot to free */
#define SOC_PROP_DEMUX_PID_FILTER 4462        /* 16-byte record {slot, PID (16-bit), 0, kind} */
#define SOC_PROP_DEMUX_PID_ENABLE 4464        /* word: PID filter slot on */
#define SOC_PROP_DEMUX_PID_DISABLE 4465       /* word: PID filter slot off */
#define SOC_PROP_DEMUX_PID_OUTPUTS 4466       /* record {slot, output bits}: bit s = demux output s */
#define SOC_PROP_DEMUX_TABLE_PID 4470         /* record {PID, kind}: the table filter's PID */
#define SOC_PROP_DEMUX_TABLE_SECTION 4472     /* word: section filter slot of the table filter */
#define SOC_PROP_DEMUX_TABLE_OFF 4473         /* word (not looked at): table filter off */
#define SOC_PROP_DEMUX_TABLE_ENABLE 4474      /* word: 1 = table filter on */
#define SOC_PROP_DEMUX_CLOCK 4493             /* word: 1 */
#define SOC_PROP_DEMUX_RATE 4494              /* record of 2 words: {900000, 90000} */
#define SOC_PROP_DEMUX_TIME 4518              /* exchange: in word frequency; out 16 bytes, word 0 the
                                                 task's time in that unit */

#define SOC_DEMUX_COMMAND_RUN 0
#define SOC_DEMUX_COMMAND_PAUSE 1
#define SOC_DEMUX_COMMAND_STOP 2

/* ---- 45 + 256 s: demux output s --------------------------------------------- */
#define SOC_PROP_OUTPUT_BUFFER_QUERY 4539     /* exchange: in 20 bytes; out {data size, index size} */
#define SOC_PROP_OUTPUT_BUFFERS 4540          /* 44-byte record: the output's two memory blocks */
#define SOC_PROP_OUTPUT_BUFFERS_FREE 4543     /* word: section filter slot; the blocks may go */
#define SOC_PROP_OUTPUT_CONNECT 4544          /* record {44, decoder module} */
#define SOC_PROP_OUTPUT_DISCONNECT 4545       /* record {44, decoder module} */
#define SOC_PROP_OUTPUT_FILTER 4546           /* word: section filter slot (or not looked at) */
#define SOC_PROP_OUTPUT_FLUSH 4548            /* word: start afresh at the next PES or section */
#define SOC_PROP_OUTPUT_READY_BIT 4549        /* word: one bit, its mask in SOC_PROP_DEMUX_SECTIONS_READY */
#define SOC_PROP_OUTPUT_CRC 4550              /* 8-byte record, byte 0 bit 0: check the sections' CRC */
#define SOC_PROP_OUTPUT_TYPE 4551             /* word: SOC_OUTPUT_TYPE_* */

#define SOC_OUTPUT_TYPE_SECTIONS 1
#define SOC_OUTPUT_TYPE_VIDEO 7
#define SOC_OUTPUT_TYPE_AUDIO 8

/* ---- 54: clock generator -------------------------------------------------------- */
#define SOC_PROP_CLOCK_GENERATOR_DRIVES 4590  /* word: time base it drives (42) or 0 for none */
#define SOC_PROP_CLOCK_GENERATOR_FREQUENCY 4591 /* record {frequency, nominal} */

#endif
