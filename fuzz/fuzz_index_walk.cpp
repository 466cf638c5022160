// The indexer's walk over data packets. An input that is a whole file is
// walked as it stands; any other input becomes the data of a fixed header
// (a video and an audio stream, a packet size from its first two bytes), so
// the fuzzer spends its time on packets rather than on headers.
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_parser.h"
#include "runtime/asf/byte_writer.h"
#include "runtime/asf/index_builder.h"
#include "runtime/asf/index_writer.h"
#include "runtime/asf/header_writer.h"
#include "runtime/asf/object_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A stream of the given type; the reading side takes only its number, so the
// type-specific data is a zeroed format.
void StreamProperties(asf::ObjectWriter& header, uint16_t number, const GUID& type) {
  asf::StreamProperties p;
  p.streamType = type;
  p.streamNumber = number;
  p.typeSpecificData = IsEqualGuid(type, asf::kAudioMedia) ? asf::AudioTypeData(WAVEFORMATEX{}, {})
                                                           : asf::VideoTypeData(BITMAPINFOHEADER{}, {});
  asf::RenderChild(header, p);
}

std::vector<uint8_t> WrapAsFile(const uint8_t* data, size_t size) {
  const uint32_t packetSize = 16 + (size >= 2 ? (data[0] | data[1] << 8) % 4096 : 200);
  const uint8_t* packets = size >= 2 ? data + 2 : data;
  const size_t packetBytes = size >= 2 ? size - 2 : size;
  asf::ByteWriter w;
  {
    asf::ObjectWriter header(w, asf::kHeaderObject);
    w.U32(3);
    w.U8(1);
    w.U8(2);
    asf::FileProperties fp;
    fp.flags = 2;
    fp.minPacketSize = fp.maxPacketSize = packetSize;
    asf::RenderChild(header, fp);
    StreamProperties(header, 1, asf::kVideoMedia);
    StreamProperties(header, 2, asf::kAudioMedia);
  }
  {
    asf::ObjectWriter dataObject(w, asf::kDataObject);
    w.Zeros(16);
    w.U64(packetBytes / packetSize);
    w.U16(0x0101);
    w.Bytes(packets, packetBytes);
  }
  return w.Data();
}

void Walk(std::span<const uint8_t> file) {
  asf::MemorySource source(file);
  asf::Header header;
  if (FAILED(asf::ReadHeader(source, header))) return;
  asf::FileLayout layout;
  if (FAILED(asf::ReadLayout(source, header.size, layout))) return;
  asf::IndexSet indexes;
  if (FAILED(asf::BuildIndexes(source, header, layout, nullptr, indexes))) return;
  std::vector<uint8_t> object;
  for (const asf::SimpleIndex& index : indexes.simple) {
    if (!asf::WriteSimpleIndex(header.fileProperties.fileId, index, object)) __builtin_trap();
    // Every entry names a packet of the data.
    const uint64_t packets = (layout.data.size - asf::kDataObjectHeaderSize) / asf::FixedPacketSize(header);
    for (const asf::SimpleIndexEntry& e : index.entries)
      if (e.packet >= packets) __builtin_trap();
  }
  if (!indexes.audio.empty() && !asf::WriteIndexObject(indexes.audio, object)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Walk(std::span<const uint8_t>(data, size));
  const std::vector<uint8_t> wrapped = WrapAsFile(data, size);
  Walk(wrapped);
  return 0;
}
