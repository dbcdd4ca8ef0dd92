// Streams long enough to fill a decoder, for the tests and benchmarks that
// play for a while: every one made by the tests' writers.
#ifndef TESTS_STREAM_FILES_H
#define TESTS_STREAM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace streamfiles {

// MPEG-2 video at 25 pictures a second (GOPs of 12 pictures of `body`
// bytes) with an MPEG audio frame per picture, on PIDs 0x100 and 0x101;
// with psi, a PAT and a PMT naming them come first.
std::string mpeg(unsigned gops, std::size_t body, bool psi = false);

// H.264 pictures of one slice of `body` bytes, with audio frames.
std::string h264(unsigned gops, std::size_t body, unsigned audio_frames);

// An ASF file of `packets` packets of one payload each (audio, and video
// in turn when asked for), 40 ms apart in each stream, whose payloads are
// 100 and 700 bytes in turn in each stream: the room one shown object makes
// in a small decoder buffer is not always room for the next.
std::string asf(uint16_t audio_tag, bool video, uint32_t packets);

} // namespace streamfiles

#endif
