// What the decoders and the display hand to a real decoder, when one is
// asked for (SOC_PICTURES, SOC_SCREEN, SOC_AUDIO, SOC_DECODE; README.md,
// "Pictures and sound"). The model decides everything (what is decoded,
// shown, skipped, when); a viewer only follows: it decodes the same bytes
// with FFmpeg and writes what the box's outputs would show and play. Without
// those settings there is no viewer and the model runs exactly as without
// one. The FFmpeg viewer is built on a PC only (view/); a build without
// FFmpeg has none and says so when one is asked for.
#ifndef SOC_SIM_VIEWER_H
#define SOC_SIM_VIEWER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace socsim {

class Decoder;

// The display settings that place the video on the television: the
// scaler's window (in 4096ths of the raster) and the analog output's
// standard (6090) and picture aspect (6109); 0 while not set.
struct ScreenSettings {
    uint32_t window[4] = {0, 0, 4096, 4096};
    uint32_t standard = 0;
    uint32_t aspect_width = 0;
    uint32_t aspect_height = 0;
};

class Viewer {
public:
    virtual ~Viewer() = default;
    // Elementary stream bytes as the decoder takes them; pts belongs to the
    // next picture or frame that begins in them.
    virtual void bytes(const Decoder &d, const uint8_t *data, std::size_t size, std::optional<uint64_t> pts,
                       uint64_t now) = 0;
    // A payload sent straight to the decoder; begins: it starts a media
    // object (a picture or a block of audio frames) of time pts.
    virtual void payload(const Decoder &d, const uint8_t *data, std::size_t size, std::optional<uint64_t> pts,
                         bool begins, uint64_t now) = 0;
    // The model shows the picture (plays the frame) of time pts.
    virtual void shown(const Decoder &d, uint64_t pts, uint64_t stc, uint64_t now) = 0;
    // The hardware ran to now with the clock at stc.
    virtual void time(const Decoder &d, uint64_t stc, uint64_t now) = 0;
    // The end-of-stream marker reached the decoder: nothing more comes.
    virtual void end_marked(const Decoder &d, uint64_t now) = 0;
    // Everything up to the marker was shown (the end-of-stream event).
    virtual void end_shown(const Decoder &d, uint64_t now) = 0;
    // A stop or an open drops what the decoder holds; a close ends it.
    // Neither moves the hardware's time: notes take the last time seen.
    virtual void flushed(const Decoder &d) = 0;
    virtual void closed(const Decoder &d) = 0;
    virtual void screen(const ScreenSettings &s) = 0;
};

struct ViewSettings {
    std::string pictures;   // SOC_PICTURES: folder
    std::string screen;     // SOC_SCREEN: folder
    unsigned every = 1;     // SOC_SCREEN's every=N
    std::string audio;      // SOC_AUDIO: WAV file
    bool decode = false;    // SOC_DECODE=1: decode without writing
    bool any() const { return decode || !pictures.empty() || !screen.empty() || !audio.empty(); }
};

// The viewer of the settings; null, with why, when it cannot be made
// (a folder or file that cannot be written, a build without FFmpeg).
std::unique_ptr<Viewer> make_viewer(const ViewSettings &settings, std::string &why);

// The process's viewer, null when none was asked for (the stand-in sets
// it from its settings).
Viewer *viewer();
void set_viewer(Viewer *v);

} // namespace socsim

#endif
