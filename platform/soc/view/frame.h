// A decoded or converted FFmpeg frame, owned.
#ifndef SOC_VIEW_FRAME_H
#define SOC_VIEW_FRAME_H

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace socview {

struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

} // namespace socview

#endif
