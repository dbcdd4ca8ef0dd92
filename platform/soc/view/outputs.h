// What the viewer writes: pictures as PNG files (at their own size or as
// the television shows them) and sound as a 16-bit PCM WAV file.
#ifndef SOC_VIEW_OUTPUTS_H
#define SOC_VIEW_OUTPUTS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "viewer.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace socview {

// The television's raster and picture aspect for an output standard
// (6090); a standard the box does not name shows as 1080 lines, and an
// aspect not set is the standard's own (4:3 below 720 lines, else 16:9).
struct Raster {
    int width = 1920;
    int height = 1080;
    int aspect_width = 16;
    int aspect_height = 9;
};
Raster raster_of(const socsim::ScreenSettings &s);

// Where the picture goes on the raster: the scaler's window, and in it the
// largest rectangle of the picture's own display aspect, centred.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};
Placement place(const socsim::ScreenSettings &s, const Raster &r, int picture_width, int picture_height,
                AVRational sample_aspect);

// PNG of the frame at its own size, or composed on the raster; false
// (with why) when it cannot be written.
bool write_picture_png(const AVFrame &f, const std::string &path, std::string &why);
bool write_screen_png(const AVFrame &f, const socsim::ScreenSettings &s, const std::string &path, std::string &why);

// 16-bit PCM WAV written as frames come; the header is brought up to date
// after every write, so a run that is killed still leaves a valid file.
class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string &path, std::string &why);
    // False (with why) for a frame whose rate or channels differ from the
    // first one's (the file keeps the stream's own).
    bool write(const AVFrame &f, std::string &why);
    uint64_t samples() const { return samples_; }

private:
    void header();
    std::FILE *file_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    uint64_t channel_mask_ = 0;
    uint64_t samples_ = 0;
};

} // namespace socview

#endif
