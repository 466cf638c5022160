#include "video_packets.h"

#include "runtime/codecs/av_handles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>

namespace interop {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};

// What the decoder made of one packet: empty when it gave a whole picture
// of the stream's size with no error flag.
std::string DecodeOne(AVCodecContext& context, const AVPacket& packet, AVFrame& frame) {
  if (avcodec_send_packet(&context, &packet) < 0) return "the decoder refused the packet";
  if (avcodec_receive_frame(&context, &frame) < 0) return "no picture out";
  std::string problem;
  if (frame.decode_error_flags) problem = "decode_error_flags " + std::to_string(frame.decode_error_flags);
  if (frame.flags & AV_FRAME_FLAG_CORRUPT) problem += " corrupt";
  if (frame.width != context.width || frame.height != context.height) problem += " picture of another size";
  av_frame_unref(&frame);
  return problem;
}

}  // namespace

int VideoPackets::Problems() const {
  int count = 0;
  for (const VideoPacket& p : packets) count += !p.problem.empty();
  return count;
}

VideoPackets DecodeVideoPackets(const std::string& file) {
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
      p.problem = DecodeOne(*context, *packet, *frame);
      out.packets.push_back(std::move(p));
    }
    av_packet_unref(packet.get());
  }
  return out;
}

}  // namespace interop
