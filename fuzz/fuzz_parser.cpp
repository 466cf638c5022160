// The parser on any bytes: as a whole file (header, layout of the top-level
// objects) and as one data packet. Whatever the input, every read stays
// inside it, nothing allocates more than it asked for, and the walks end.
#include "runtime/asf/asf_parser.h"
#include "runtime/reader/file_streams.h"

#include <cstddef>
#include <cstdint>

namespace {

class CountPayloads final : public asf::PayloadSink {
 public:
  void OnPayload(const asf::Payload& p) override { total += p.length; }
  uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  asf::Header header;
  if (SUCCEEDED(asf::ParseHeader(bytes, header))) {
    for (const asf::Attribute& a : header.attributes) {
      // Text values are handed out terminated.
      if (a.type == WMT_TYPE_STRING && (a.value.size() < 2 || a.value[a.value.size() - 1] != 0 ||
                                        a.value[a.value.size() - 2] != 0))
        __builtin_trap();
    }
    // Media types from whatever the Stream Properties hold: every format
    // block read stays inside its stored data.
    for (const rt::StreamSettings& s : rt::FileStreamSettings(header.streams)) {
      WAVEFORMATEX wave;
      VIDEOINFOHEADER video;
      if (s.hasMediaType && !s.GetWaveFormat(wave) && !s.GetVideoInfo(video)) __builtin_trap();
    }
  }

  asf::MemorySource source(bytes);
  asf::Header read;
  if (SUCCEEDED(asf::ReadHeader(source, read))) {
    asf::FileLayout layout;
    if (SUCCEEDED(asf::ReadLayout(source, read.size, layout)) && layout.trailingEnd > size)
      __builtin_trap();
  }

  CountPayloads sink;
  if (SUCCEEDED(asf::ParsePacket(bytes, sink)) && sink.total > size) __builtin_trap();
  return 0;
}
