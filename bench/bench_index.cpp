// Indexing and attribute reading on large files (a plain program):
//
//   bench_index [MiB, default 1024] [folder, default $TMPDIR or /tmp] [rounds, default 5]
//
// Builds a closed file of the given size (a video and an audio stream in
// fixed packets, a key frame every two seconds), then times
//   - reading it once with `cat > /dev/null`, and indexing it in place
//     (both with the file in the page cache, warmed by a first read);
//   - opening it with the metadata editor and reading the five content
//     attributes, against the same for a 1 MiB file with the same header.
// Indexing should take no longer than the read; the attribute reads should
// cost the same for both sizes (only the header is read). The read and the
// indexing are timed over several rounds (the file put back as it was made
// before each) and their medians reported, as single runs vary.
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_writer.h"
#include "runtime/asf/header_writer.h"
#include "runtime/asf/object_writer.h"
#include "platform/com_ptr.h"
#include "runtime/reader/index_file.h"
#include "runtime/runtime_factories.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPacketSize = 3200;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A stream of the given type; the indexer reads only its number, so the
// type-specific data is a zeroed format.
void StreamProperties(asf::ObjectWriter& header, uint16_t number, const GUID& type) {
  asf::StreamProperties p;
  p.streamType = type;
  p.streamNumber = number;
  p.typeSpecificData = IsEqualGuid(type, asf::kAudioMedia) ? asf::AudioTypeData(WAVEFORMATEX{}, {})
                                                           : asf::VideoTypeData(BITMAPINFOHEADER{}, {});
  asf::RenderChild(header, p);
}

std::vector<uint8_t> Header(uint64_t packets) {
  asf::ByteWriter w;
  asf::ObjectWriter header(w, asf::kHeaderObject);
  w.U32(4);
  w.U8(1);
  w.U8(2);
  asf::FileProperties fp;  // file size 0: written by the indexer
  fp.dataPacketsCount = packets;
  fp.prerollMs = 3000;
  fp.flags = 2;
  fp.minPacketSize = fp.maxPacketSize = kPacketSize;
  fp.maxBitrate = 8000000;
  asf::RenderChild(header, fp);
  StreamProperties(header, 1, asf::kVideoMedia);
  StreamProperties(header, 2, asf::kAudioMedia);
  {
    asf::ObjectWriter cd(w, asf::kContentDescriptionObject, &header);
    const std::u16string texts[5] = {u"Benchmark", u"asfsave", u"none", u"a large file", u""};
    for (const auto& t : texts) w.U16(static_cast<uint16_t>(t.empty() ? 0 : 2 * (t.size() + 1)));
    for (const auto& t : texts)
      if (!t.empty()) {
        w.Utf16(t);
        w.U16(0);
      }
  }
  header.Close();
  return w.Data();
}

// One packet: a fragment of the current video frame (a key frame every two
// seconds, 25 frames a second, 16000 bytes each) and an audio block.
void Packet(uint64_t n, uint8_t* p) {
  constexpr uint32_t kFrameSize = 16000, kVideoPart = 2800, kAudioPart = 300;
  const uint64_t videoBytes = n * kVideoPart;
  const uint32_t frame = static_cast<uint32_t>(videoBytes / kFrameSize);
  const uint32_t offset = static_cast<uint32_t>(videoBytes % kFrameSize);
  const uint32_t part = std::min(kVideoPart, kFrameSize - offset);
  const uint32_t time = 3000 + frame * 40;
  asf::ByteWriter w;
  w.U8(0x82);
  w.U16(0);
  w.U8(0x11);
  w.U8(0x5D);
  const size_t padding = w.Position();
  w.U16(0);
  w.U32(time);
  w.U16(0);
  w.U8(0x80 | 2);
  w.U8(static_cast<uint8_t>(1 | (frame % 50 == 0 ? 0x80 : 0)));
  w.U8(static_cast<uint8_t>(frame));
  w.U32(offset);
  w.U8(8);
  w.U32(kFrameSize);
  w.U32(time);
  w.U16(static_cast<uint16_t>(part));
  w.Zeros(part);
  w.U8(0x82);
  w.U8(static_cast<uint8_t>(n));
  w.U32(0);
  w.U8(8);
  w.U32(kAudioPart);
  w.U32(3000 + static_cast<uint32_t>(n * 10));
  w.U16(kAudioPart);
  w.Zeros(kAudioPart);
  w.PatchU16(padding, static_cast<uint16_t>(kPacketSize - w.Position()));
  std::copy(w.Data().begin(), w.Data().end(), p);
  std::fill(p + w.Position(), p + kPacketSize, 0);
}

bool MakeFile(const std::string& path, uint64_t bytes) {
  const uint64_t packets = bytes / kPacketSize;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::vector<uint8_t> header = Header(packets);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  // The Data Object's own header; the packets go straight to the file.
  asf::ByteWriter d;
  d.Guid(asf::kDataObject);
  d.U64(50 + packets * kPacketSize);
  d.Zeros(16);
  d.U64(packets);
  d.U16(0x0101);
  out.write(reinterpret_cast<const char*>(d.Data().data()), static_cast<std::streamsize>(d.Position()));
  std::vector<uint8_t> chunk(kPacketSize * 1024);
  for (uint64_t n = 0; n < packets;) {
    const uint64_t count = std::min<uint64_t>(1024, packets - n);
    for (uint64_t i = 0; i < count; ++i) Packet(n + i, chunk.data() + i * kPacketSize);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count * kPacketSize));
    n += count;
  }
  return static_cast<bool>(out);
}

// Puts the file back as MakeFile left it: the index cut off, the header
// (whose File Properties the indexer fills in) as written.
bool Unindex(const std::string& path, uint64_t bytes) {
  const uint64_t packets = bytes / kPacketSize;
  const std::vector<uint8_t> header = Header(packets);
  std::error_code error;
  std::filesystem::resize_file(path, header.size() + 50 + packets * kPacketSize, error);
  if (error) return false;
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  return static_cast<bool>(out);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(Clock::now() - start);
}

// Mean time of opening the file and reading the five content attributes.
double AttributeReadTime(const std::string& path, int rounds) {
  const std::u16string name = Wide(path);
  const char16_t* names[5] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    wm::ComPtr<IWMMetadataEditor> editor;
    rt::CreateEditor(editor.put());
    if (FAILED(editor->Open(reinterpret_cast<const WCHAR*>(name.c_str())))) return -1;
    wm::ComPtr<IWMHeaderInfo> info;
    editor.queryTo(info);
    for (const char16_t* n : names) {
      WORD stream = 0, length = 520;
      WMT_ATTR_DATATYPE type;
      BYTE value[520];
      info->GetAttributeByName(&stream, reinterpret_cast<const WCHAR*>(n), &type, value, &length);
    }
    editor->Close();
  }
  return Seconds(Clock::now() - start) / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  const std::string large = folder + "/bench_index_large.wmv";
  const std::string small = folder + "/bench_index_small.wmv";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  std::printf("making a %llu MiB file and a 1 MiB file in %s\n", static_cast<unsigned long long>(mib),
              folder.c_str());
  if (!MakeFile(large, mib << 20) || !MakeFile(small, 1 << 20)) {
    std::fprintf(stderr, "cannot write the files\n");
    return 1;
  }

  const std::string cat = "cat '" + large + "' > /dev/null";
  const std::u16string wide = Wide(large);
  const auto index = [&](HRESULT& hr) {
    const auto start = Clock::now();
    hr = rt::IndexFile(reinterpret_cast<const WCHAR*>(wide.c_str()), nullptr);
    return Seconds(Clock::now() - start);
  };
  std::vector<double> reads, indexes, walks;
  HRESULT hr = S_OK, hrAgain = S_OK;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0 && !Unindex(large, mib << 20)) {
      std::fprintf(stderr, "cannot put the file back\n");
      return 1;
    }
    // A closed file: on the disk, and in the page cache as the indexer will
    // find it right after the writer closed it.
    TimeCommand("sync");
    TimeCommand(cat);
    reads.push_back(TimeCommand(cat));
    HRESULT h;
    indexes.push_back(index(h));
    if (FAILED(h)) hr = h;
    // Indexing the indexed file again finds nothing to change: the walk
    // alone, without the two waits for the disk that order index and header.
    walks.push_back(index(h));
    if (FAILED(h)) hrAgain = h;
    std::printf("round %d: read %.3f s, index %.3f s, again %.3f s\n", round + 1, reads.back(),
                indexes.back(), walks.back());
  }
  const double readTime = Median(reads), indexTime = Median(indexes), walkTime = Median(walks);
  std::printf("medians of %d rounds:\n", rounds);
  std::printf("read once (cat):        %8.3f s\n", readTime);
  std::printf("index in place:         %8.3f s  (%.2f x the read)  hr=%08x\n", indexTime,
              readTime > 0 ? indexTime / readTime : 0.0, static_cast<unsigned>(hr));
  std::printf("index again (no write): %8.3f s  (%.2f x the read)  hr=%08x\n", walkTime,
              readTime > 0 ? walkTime / readTime : 0.0, static_cast<unsigned>(hrAgain));

  const double smallRead = AttributeReadTime(small, 2000);
  const double largeRead = AttributeReadTime(large, 2000);
  std::printf("open + 5 attributes:    %8.1f us (1 MiB)  %8.1f us (%llu MiB)\n", smallRead * 1e6,
              largeRead * 1e6, static_cast<unsigned long long>(mib));

  std::filesystem::remove(large);
  std::filesystem::remove(small);
  return SUCCEEDED(hr) && SUCCEEDED(hrAgain) ? 0 : 1;
}
