#include "video_packets.h"

#include "runtime/codecs/av_handles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <memory>
#include <vector>

namespace interop {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};

// The visible part of a 4:2:0 picture's plane, row after row.
std::vector<uint8_t> VisiblePlane(const AVFrame& frame, int plane) {
  const int w = plane ? (frame.width + 1) / 2 : frame.width, h = plane ? (frame.height + 1) / 2 : frame.height;
  std::vector<uint8_t> out;
  out.reserve(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
    out.insert(out.end(), row, row + w);
  }
  return out;
}

// FNV-1a over the visible part of the picture's three 4:2:0 planes.
uint64_t PictureHash(const AVFrame& frame) {
  uint64_t hash = 14695981039346656037u;
  for (int plane = 0; plane < 3; ++plane)
    for (uint8_t sample : VisiblePlane(frame, plane)) hash = (hash ^ sample) * 1099511628211u;
  return hash;
}

// What the decoder made of one packet: no problem when it gave a whole
// picture of the stream's size with no error flag.
void DecodeOne(AVCodecContext& context, const AVPacket& packet, AVFrame& frame, VideoDetail detail,
               VideoPacket& out) {
  if (avcodec_send_packet(&context, &packet) < 0) {
    out.problem = "the decoder refused the packet";
    return;
  }
  if (avcodec_receive_frame(&context, &frame) < 0) {
    out.problem = "no picture out";
    return;
  }
  if (frame.decode_error_flags) out.problem = "decode_error_flags " + std::to_string(frame.decode_error_flags);
  if (frame.flags & AV_FRAME_FLAG_CORRUPT) out.problem += " corrupt";
  if (frame.width != context.width || frame.height != context.height) out.problem += " picture of another size";
  if (frame.format == AV_PIX_FMT_YUV420P) {
    out.picture = PictureHash(frame);
    if (detail == VideoDetail::kBytesAndPlanes && out.problem.empty())
      for (int plane = 0; plane < 3; ++plane) out.planes[plane] = VisiblePlane(frame, plane);
  }
  av_frame_unref(&frame);
}

}  // namespace

int VideoPackets::Problems() const {
  int count = 0;
  for (const VideoPacket& p : packets) count += !p.problem.empty();
  return count;
}

VideoPackets DecodeVideoPackets(const std::string& file, VideoDetail detail) {
  VideoPackets out;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return out.problem = "does not open", out;
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return out.problem = "no stream info", out;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return out.problem = "no video stream", out;
  const AVStream* stream = format->streams[index];
  const AVCodecParameters& parameters = *stream->codecpar;
  out.codecName = avcodec_get_name(parameters.codec_id);
  out.codecTag = parameters.codec_tag;
  out.extradata.assign(parameters.extradata, parameters.extradata + parameters.extradata_size);
  out.width = parameters.width;
  out.height = parameters.height;
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (!codec) return out.problem = "no decoder for " + out.codecName, out;
  rt::av::ContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), &parameters) < 0)
    return out.problem = "no decoder context", out;
  // One thread gives each packet's picture back at once, so a problem is
  // the packet's own.
  context->thread_count = 1;
  context->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return out.problem = "the decoder does not open", out;
  rt::av::PacketPtr packet(av_packet_alloc());
  rt::av::FramePtr frame(av_frame_alloc());
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      VideoPacket p;
      p.ptsMs = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000});
      p.key = packet->flags & AV_PKT_FLAG_KEY;
      p.size = size_t(packet->size);
      if (detail == VideoDetail::kBytesAndPlanes) p.data.assign(packet->data, packet->data + packet->size);
      DecodeOne(*context, *packet, *frame, detail, p);
      out.packets.push_back(std::move(p));
    }
    av_packet_unref(packet.get());
  }
  return out;
}

}  // namespace interop
