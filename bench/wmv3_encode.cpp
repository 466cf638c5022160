// wmv3_encode: our WMV3 encoder core on a Y4M file, for experiments and
// checks. It writes the pictures in the RCV layout (a small sequence layer,
// then each picture with its size, key flag and time) that ffmpeg reads, and
// with --recon the encoder's own reconstruction of each picture, the visible
// part as raw I420, byte for byte what a decoder gives out.
//
//   wmv3_encode IN.y4m OUT.rcv [--recon RECON.yuv] [--qp N] [--keyint N] [--overlap] [--threads N]
//
// --qp is PQINDEX 1..31 (8), --keyint a key picture every N (3 s at the
// file's rate), --overlap turns overlap smoothing on (the encoder's default
// leaves it off), --threads the threads that analyse each picture (1; the
// bytes are the same for any count). The input is 4:2:0, 8 bits, progressive, 1x1 to 4096x4096.
#include "runtime/codecs/wmv3/wmv3_encoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxSize = 4096;
constexpr uint32_t kMaxU24 = 0xFFFFFF;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

int Fail(const std::string& message) {
  std::fprintf(stderr, "wmv3_encode: %s\n", message.c_str());
  return 1;
}

// A whole decimal number in [lo, hi], nothing else.
bool ParseInt(const char* text, long long lo, long long hi, long long& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

struct Y4mHeader {
  int width = 0, height = 0;
  long long rateNum = 25, rateDen = 1;  // a file without a rate plays at 25
};

// Reads one line of at most `limit` bytes, without its newline; false at
// the end of the file or when the line is longer.
bool ReadLine(FILE* f, std::string& line, size_t limit) {
  line.clear();
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF) return false;
    if (c == '\n') return true;
    if (line.size() >= limit) return false;
    line += char(c);
  }
}

// The stream header: "YUV4MPEG2" and space-separated tags; the message says
// what is wrong with it.
bool ParseHeader(const std::string& line, Y4mHeader& h, std::string& problem) {
  if (line.compare(0, 10, "YUV4MPEG2 ") != 0 && line != "YUV4MPEG2") {
    problem = "not a YUV4MPEG2 file";
    return false;
  }
  bool haveW = false, haveH = false;
  size_t at = 9;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end == at) break;
    const std::string tag = line.substr(at, end - at);
    at = end;
    const char key = tag[0];
    const std::string value = tag.substr(1);
    long long v = 0;
    if (key == 'W' || key == 'H') {
      if (!ParseInt(value.c_str(), 0, 1 << 30, v)) {
        problem = "a bad picture size";
        return false;
      }
      (key == 'W' ? h.width : h.height) = int(v);
      (key == 'W' ? haveW : haveH) = true;
    } else if (key == 'F') {
      const size_t colon = value.find(':');
      long long n = 0, d = 0;
      if (colon == std::string::npos || !ParseInt(value.substr(0, colon).c_str(), 0, UINT32_MAX, n) ||
          !ParseInt(value.substr(colon + 1).c_str(), 0, UINT32_MAX, d)) {
        problem = "a bad frame rate";
        return false;
      }
      if (n && d) {  // 0:0 means unknown
        h.rateNum = n;
        h.rateDen = d;
      } else if (n || d) {
        problem = "a bad frame rate";
        return false;
      }
    } else if (key == 'I') {
      if (value != "p" && value != "?") {
        problem = "interlaced or mixed pictures (I" + value + "); only progressive ones are coded";
        return false;
      }
    } else if (key == 'C') {
      // 4:2:0 with any chroma siting, 8 bits: 420, 420jpeg, 420mpeg2, 420paldv.
      if (value != "420" && value != "420jpeg" && value != "420mpeg2" && value != "420paldv") {
        problem = "colour space C" + value + "; only 4:2:0 with 8 bits is coded";
        return false;
      }
    }
    // A (aspect), X (extensions) and unknown tags are ignored.
  }
  if (!haveW || !haveH) {
    problem = "no picture size";
    return false;
  }
  if (h.width < 1 || h.height < 1 || h.width > kMaxSize || h.height > kMaxSize) {
    problem = "picture size " + std::to_string(h.width) + "x" + std::to_string(h.height) + " outside 1x1 .. 4096x4096";
    return false;
  }
  return true;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The sequence layer: frame count, the 4 bytes of the sequence header,
// the picture size, an empty level/HRD block and the frame rate.
std::vector<uint8_t> RcvHeader(uint32_t frames, const std::array<uint8_t, 4>& sequenceHeader, int width, int height,
                               uint32_t fps) {
  std::vector<uint8_t> out;
  PutLe(out, frames, 3);
  out.push_back(0xC5);
  PutLe(out, 4, 4);
  out.insert(out.end(), sequenceHeader.begin(), sequenceHeader.end());
  PutLe(out, uint32_t(height), 4);
  PutLe(out, uint32_t(width), 4);
  PutLe(out, 0xC, 4);
  PutLe(out, 0, 4);  // level, CBR flag, buffer size
  PutLe(out, 0, 4);  // buffer rate
  PutLe(out, fps, 4);
  return out;
}

bool Write(FILE* f, const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, f) == size; }

}  // namespace

int main(int argc, char** argv) {
  const char* inPath = nullptr;
  const char* outPath = nullptr;
  const char* reconPath = nullptr;
  long long qp = 8, keyint = 0, threads = 1;
  bool overlap = rt::wmv3::kOverlapByDefault;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--overlap") {
      overlap = true;
    } else if (a == "--recon" || a == "--qp" || a == "--keyint" || a == "--threads") {
      if (i + 1 >= argc) return Fail(a + " needs a value");
      const char* value = argv[++i];
      if (a == "--recon") {
        reconPath = value;
      } else if (a == "--qp") {
        if (!ParseInt(value, 1, 31, qp)) return Fail("--qp takes PQINDEX 1 .. 31, not '" + std::string(value) + "'");
      } else if (a == "--threads") {
        if (!ParseInt(value, 1, rt::wmv3::kMostThreads, threads))
          return Fail("--threads takes 1 .. " + std::to_string(rt::wmv3::kMostThreads) + ", not '" + std::string(value) +
                      "'");
      } else if (!ParseInt(value, 1, INT_MAX, keyint)) {
        return Fail("--keyint takes a number of pictures, 1 or more, not '" + std::string(value) + "'");
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Fail("unknown option " + a);
    } else if (!inPath) {
      inPath = argv[i];
    } else if (!outPath) {
      outPath = argv[i];
    } else {
      return Fail("one input and one output only ('" + a + "' is more)");
    }
  }
  if (!inPath || !outPath)
    return Fail("usage: wmv3_encode IN.y4m OUT.rcv [--recon RECON.yuv] [--qp N] [--keyint N] [--overlap] "
                "[--threads N]");

  File in(std::strcmp(inPath, "-") == 0 ? nullptr : std::fopen(inPath, "rb"));
  FILE* input = std::strcmp(inPath, "-") == 0 ? stdin : in.get();
  if (!input) return Fail("cannot open " + std::string(inPath));
  std::string line, problem;
  Y4mHeader h;
  if (!ReadLine(input, line, 4096)) return Fail(std::string(inPath) + ": no Y4M header");
  if (!ParseHeader(line, h, problem)) return Fail(std::string(inPath) + ": " + problem);

  // A whole number of pictures per second is written as it is; any other
  // rate as 0xFFFFFFFF, with each picture's time in milliseconds.
  const bool wholeRate = h.rateNum % h.rateDen == 0 && h.rateNum / h.rateDen < 0xFFFFFFFFLL;
  const uint32_t fps = wholeRate ? uint32_t(h.rateNum / h.rateDen) : 0xFFFFFFFFu;
  if (keyint == 0) {
    const long long threeSeconds = (3 * h.rateNum + h.rateDen / 2) / h.rateDen;
    keyint = std::max(1LL, std::min<long long>(threeSeconds, INT_MAX));
  }

  rt::wmv3::EncoderSettings settings;
  settings.width = h.width;
  settings.height = h.height;
  settings.pqIndex = int(qp);
  settings.keyInterval = int(keyint);
  settings.overlap = overlap;
  settings.threads = int(threads);
  auto encoder = rt::wmv3::Encoder::Create(settings);
  if (!encoder) return Fail("the encoder refused these settings");

  File out(std::fopen(outPath, "wb"));
  if (!out) return Fail("cannot create " + std::string(outPath));
  File recon;
  if (reconPath) {
    recon.reset(std::fopen(reconPath, "wb"));
    if (!recon) return Fail("cannot create " + std::string(reconPath));
  }
  // The frame count is filled in at the end.
  const std::vector<uint8_t> placeholder = RcvHeader(0, encoder->SequenceHeader(), h.width, h.height, fps);
  if (!Write(out.get(), placeholder.data(), placeholder.size())) return Fail("cannot write " + std::string(outPath));

  const int cw = (h.width + 1) / 2, ch = (h.height + 1) / 2;
  const size_t lumaBytes = size_t(h.width) * h.height, chromaBytes = size_t(cw) * ch;
  std::vector<uint8_t> picture(lumaBytes + 2 * chromaBytes);
  uint32_t frames = 0;
  for (;;) {
    if (!ReadLine(input, line, 4096)) {
      if (line.empty() && std::feof(input)) break;  // the end, between pictures
      return Fail(std::string(inPath) + ": a broken picture header");
    }
    if (line.compare(0, 5, "FRAME") != 0) return Fail(std::string(inPath) + ": a broken picture header");
    if (std::fread(picture.data(), 1, picture.size(), input) != picture.size())
      return Fail(std::string(inPath) + ": the last picture is cut short");
    if (frames == kMaxU24) return Fail("more pictures than the layout counts (" + std::to_string(kMaxU24) + ")");

    const uint8_t* planes[3] = {picture.data(), picture.data() + lumaBytes, picture.data() + lumaBytes + chromaBytes};
    const int strides[3] = {h.width, cw, cw};
    rt::wmv3::EncodedPicture coded;
    encoder->Encode(planes, strides, false, nullptr, coded);
    if (coded.data.size() > kMaxU24) return Fail("a picture of 16 MiB or more does not fit the layout");
    const uint32_t ms = uint32_t(std::llround(double(frames) * 1000.0 * double(h.rateDen) / double(h.rateNum)));
    std::vector<uint8_t> head;
    PutLe(head, uint32_t(coded.data.size()), 3);
    head.push_back(coded.key ? 0x80 : 0x00);
    PutLe(head, ms, 4);
    if (!Write(out.get(), head.data(), head.size()) || !Write(out.get(), coded.data.data(), coded.data.size()))
      return Fail("cannot write " + std::string(outPath));
    if (recon) {
      const rt::wmv3::Frame& r = encoder->Reconstruction();
      bool ok = true;
      for (int y = 0; y < h.height && ok; ++y) ok = Write(recon.get(), &r.y[size_t(y) * r.LumaStride()], size_t(h.width));
      for (const std::vector<uint8_t>* plane : {&r.u, &r.v})
        for (int y = 0; y < ch && ok; ++y) ok = Write(recon.get(), &(*plane)[size_t(y) * r.ChromaStride()], size_t(cw));
      if (!ok) return Fail("cannot write " + std::string(reconPath));
    }
    ++frames;
  }
  if (frames == 0) return Fail(std::string(inPath) + " holds no picture");
  const std::vector<uint8_t> header = RcvHeader(frames, encoder->SequenceHeader(), h.width, h.height, fps);
  if (std::fseek(out.get(), 0, SEEK_SET) != 0 || !Write(out.get(), header.data(), header.size()))
    return Fail("cannot write " + std::string(outPath));
  if (std::fclose(out.release()) != 0) return Fail("cannot write " + std::string(outPath));
  if (recon && std::fclose(recon.release()) != 0) return Fail("cannot write " + std::string(reconPath));
  return 0;
}
