// Owners of FFmpeg's decoding objects (std::unique_ptr deleters), shared by
// the video frame and HEIC tile decoders.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

namespace tarnwick::app {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecOwner = std::unique_ptr<AVCodecContext, CodecFree>;
using FrameOwner = std::unique_ptr<AVFrame, FrameFree>;
using PacketOwner = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace tarnwick::app
