// The header walk, the packet walk and the bucket of bucket_check.h.
#include "bucket_check.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

namespace bucket {

namespace {

using Guid = std::array<uint8_t, 16>;

// A GUID in the order the file stores it, from its text form: the first
// three groups little-endian, the last two as written.
constexpr Guid GuidOf(const char (&text)[37]) {
  // Setting bit 0x20 turns a capital letter into its small one, so both cases work: 'C' becomes
  // 'c' and gives 12. There is no check for other characters.
  auto hex = [](char c) -> uint8_t {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  auto byteAt = [&](int at) { return static_cast<uint8_t>(hex(text[at]) << 4 | hex(text[at + 1])); };
  // The numbers are positions in the 36-character text, stepping over the dashes at 8, 13, 18 and
  // 23. A first group of 75B22630 is stored as 30 26 B2 75.
  return {byteAt(6),  byteAt(4),  byteAt(2),  byteAt(0),  byteAt(11), byteAt(9),  byteAt(16), byteAt(14),
          byteAt(19), byteAt(21), byteAt(24), byteAt(26), byteAt(28), byteAt(30), byteAt(32), byteAt(34)};
}

constexpr Guid kHeader = GuidOf("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr Guid kData = GuidOf("75B22636-668E-11CF-A6D9-00AA0062CE6C");
constexpr Guid kFileProperties = GuidOf("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr Guid kStreamProperties = GuidOf("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr Guid kHeaderExtension = GuidOf("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr Guid kExtendedStreamProperties = GuidOf("14E6A5CB-C672-4332-8399-A96952065B5A");
constexpr Guid kStreamBitrateProperties = GuidOf("7BF875CE-468D-11D1-8D82-006097C9A2B2");
constexpr Guid kAudioMedia = GuidOf("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
constexpr Guid kVideoMedia = GuidOf("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");

// An object's declared size includes these 24 bytes, so its body is the size less 24.
constexpr size_t kObjectHeader = 24;  // GUID and 64-bit size

// A bounds-checked little-endian reader over a range of the file. A read
// past the end fails and leaves the reader failed; the values then read 0.
class Reader {
 public:
  // The reader keeps a pointer and owns nothing, so the bytes must outlive it and every reader
  // made from it.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? size_ - at_ : 0; }
  size_t at() const { return at_; }
  bool Skip(uint64_t n) {
    // Comparing with what is left, and not adding n to the position first, keeps a huge 64-bit
    // size from wrapping round and passing. A failed reader stays failed, so callers can do
    // several reads and check ok() once.
    if (!ok_ || n > size_ - at_) return ok_ = false;
    at_ += static_cast<size_t>(n);
    return true;
  }
  uint64_t Uint(int bytes) {
    if (!ok_ || static_cast<size_t>(bytes) > size_ - at_) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    // Building the value by shifts gives the same result whatever the machine's byte order: bytes
    // 34 12 read as 0x1234.
    for (int i = 0; i < bytes; ++i) v |= uint64_t{data_[at_ + i]} << (8 * i);
    at_ += bytes;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Uint(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Uint(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Uint(4)); }
  uint64_t U64() { return Uint(8); }
  // A field whose width a two-bit length type gives: none, 1, 2 or 4 bytes.
  uint32_t Sized(int lengthType) {
    // Type 3 means four bytes, not three. Type 0 reads nothing and gives 0, so an absent field
    // looks like a zero one.
    static constexpr int kWidth[] = {0, 1, 2, 4};
    return static_cast<uint32_t>(Uint(kWidth[lengthType & 3]));
  }
  Guid ReadGuid() {
    Guid g{};
    if (!ok_ || size_ - at_ < g.size()) {
      ok_ = false;
      return g;
    }
    std::copy_n(data_ + at_, g.size(), g.begin());
    at_ += g.size();
    return g;
  }
  // The next `n` bytes as a reader of their own.
  Reader Sub(uint64_t n) {
    const size_t start = at_;
    // The failure is recorded in this reader, while the empty one handed back still reports ok().
    // Callers must therefore check the parent, or check the size beforehand.
    if (!Skip(n)) return Reader(data_, 0);
    return Reader(data_ + start, static_cast<size_t>(n));
  }
  const uint8_t* here() const { return data_ + at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

// One object inside a parent's range: its GUID and its body, held within
// both its declared size and the parent.
struct Child {
  Guid id{};
  Reader body{nullptr, 0};
};
// Takes the next object and moves the parent past all of it, however much of the body is read
// later, so objects of unknown type are simply stepped over.
bool NextChild(Reader& parent, Child& child, std::string& error) {
  child.id = parent.ReadGuid();
  const uint64_t size = parent.U64();
  if (!parent.ok()) return error = "object header cut short", false;
  // The lower bound is tested first, because a size under 24 would wrap in the subtraction. A size
  // of 100 needs 76 more bytes in the parent.
  if (size < kObjectHeader || size - kObjectHeader > parent.left()) return error = "object size out of its parent", false;
  child.body = parent.Sub(size - kObjectHeader);
  return true;
}

// Finds the stream's entry or adds one, so header objects may mention a stream in any order.
// Adding can move the vector's elements, so a reference returned earlier must not be used after a
// call with a new number.
StreamCheck& StreamOf(FileCheck& file, int number) {
  for (StreamCheck& s : file.streams)
    if (s.number == number) return s;
  file.streams.emplace_back().number = number;
  return file.streams.back();
}

bool ReadFileProperties(Reader r, FileCheck& file, std::string& error) {
  r.Skip(16 + 8 + 8 + 8 + 8 + 8);  // file id, size, date, packets, durations
  file.prerollMs = r.U64();
  r.U32();  // flags
  const uint32_t minPacket = r.U32(), maxPacket = r.U32();
  file.maxBitrate = r.U32();
  if (!r.ok()) return error = "File Properties cut short", false;
  // ReadData cuts the data into pieces of this size, so it must be a single value. A size of 0
  // would also leave its loop running without advancing.
  if (minPacket != maxPacket || minPacket == 0) return error = "packets not of one fixed size", false;
  file.packetSize = minPacket;
  return true;
}

bool ReadStreamProperties(Reader r, FileCheck& file, std::string& error) {
  const Guid type = r.ReadGuid();
  r.Skip(16 + 8 + 4 + 4);  // error correction type, time offset, data lengths
  const uint16_t flags = r.U16();
  if (!r.ok()) return error = "Stream Properties cut short", false;
  StreamCheck& s = StreamOf(file, flags & 0x7F);
  // The place is given once per stream, so a repeated Stream Properties Object neither changes it
  // nor uses up a number.
  if (s.propertiesOrder < 0) s.propertiesOrder = file.streamPropertiesSeen++;
  s.video = type == kVideoMedia;
  s.audio = type == kAudioMedia;
  return true;
}

bool ReadExtendedStreamProperties(Reader r, FileCheck& file, std::string& error) {
  r.Skip(8 + 8);  // start and end time
  const uint32_t bitrate = r.U32(), buffer = r.U32(), fullness = r.U32();
  r.Skip(4 + 4 + 4 + 4 + 4);  // alternate rate, buffer, fullness; largest object; flags
  const uint16_t number = r.U16();
  r.U16();  // language
  const int64_t frameTime = static_cast<int64_t>(r.U64());
  const uint16_t names = r.U16(), systems = r.U16();
  if (!r.ok()) return error = "Extended Stream Properties cut short", false;
  StreamCheck& s = StreamOf(file, number & 0x7F);
  s.hasExtendedProperties = true;
  s.dataBitrate = bitrate;
  s.bufferMs = buffer;
  s.initialFullnessMs = fullness;
  s.averageTimePerFrame = frameTime;
  // Each name is a 16-bit field, a 16-bit length and that many bytes. Names and extensions must be
  // stepped over exactly, since an embedded Stream Properties Object can only be found after them.
  for (int i = 0; i < names; ++i) {
    r.U16();
    r.Skip(r.U16());
  }
  for (int i = 0; i < systems; ++i) {
    r.Skip(16 + 2);
    r.Skip(r.U32());
  }
  if (!r.ok()) return error = "Extended Stream Properties' names or extensions cut short", false;
  // A stream hidden from the header's own list carries its Stream
  // Properties here.
  Child child;
  // Fewer than 24 remaining bytes cannot hold an object and are ignored.
  if (r.left() >= kObjectHeader) {
    if (!NextChild(r, child, error)) return false;
    if (child.id == kStreamProperties) return ReadStreamProperties(child.body, file, error);
  }
  return true;
}

bool ReadStreamBitrateProperties(Reader r, FileCheck& file, std::string& error) {
  const uint16_t count = r.U16();
  for (int i = 0; i < count && r.ok(); ++i) {
    const uint16_t flags = r.U16();
    const uint32_t rate = r.U32();
    // A cut-short entry reads as zeros, so without this check it would add a stream 0 that the
    // file does not have.
    if (r.ok()) StreamOf(file, flags & 0x7F).bitratePropertiesRate = rate;
  }
  if (!r.ok()) return error = "Stream Bitrate Properties cut short", false;
  return true;
}

bool ReadHeaderExtension(Reader r, FileCheck& file, std::string& error) {
  r.Skip(16 + 2);
  const uint32_t size = r.U32();
  // The check comes before Sub, so the children lie inside this object. Bytes after the declared
  // size are left unread.
  if (!r.ok() || size > r.left()) return error = "Header Extension's data out of the object", false;
  Reader children = r.Sub(size);
  while (children.left() > 0) {
    Child child;
    if (!NextChild(children, child, error)) return false;
    if (child.id == kExtendedStreamProperties && !ReadExtendedStreamProperties(child.body, file, error)) return false;
  }
  return true;
}

bool ReadHeader(Reader r, FileCheck& file, std::string& error) {
  r.Skip(4 + 2);  // count of children (not trusted), reserved
  bool haveFileProperties = false;
  while (r.ok() && r.left() > 0) {
    Child child;
    if (!NextChild(r, child, error)) return false;
    bool ok = true;
    // The flag is set even when reading failed, which does no harm because the failure returns
    // just below.
    if (child.id == kFileProperties) ok = ReadFileProperties(child.body, file, error), haveFileProperties = true;
    else if (child.id == kStreamProperties) ok = ReadStreamProperties(child.body, file, error);
    else if (child.id == kHeaderExtension) ok = ReadHeaderExtension(child.body, file, error);
    else if (child.id == kStreamBitrateProperties) ok = ReadStreamBitrateProperties(child.body, file, error);
    if (!ok) return false;
  }
  if (!r.ok()) return error = "Header Object cut short", false;
  // Without File Properties the packet size would still be 0, and ReadData depends on it being
  // positive.
  if (!haveFileProperties) return error = "no File Properties Object", false;
  return true;
}

// Whole objects from fragments, per stream: a fragment continues the object
// being rebuilt when it has its number and starts where the bytes so far end.
class Assembler {
 public:
  explicit Assembler(FileCheck& file) : file_(file) {}
  // A 3000-byte object in pieces at offsets 0, 1400 and 2800 brings got to 1400, 2800 and then
  // 3000, where it joins the stream's objects. Objects are thus listed in the order they are
  // completed.
  void Fragment(int stream, uint32_t objectNumber, uint32_t offset, uint32_t objectSize, int64_t timeMs, bool key,
                uint32_t length) {
    Pending& p = pending_[stream];
    // Offset 0 starts a new object whatever came before. If another was still open on this stream,
    // its rest is missing and it counts as incomplete.
    if (offset == 0) {
      if (p.open) ++StreamOf(file_, stream).incompleteObjects;
      p = Pending{true, objectNumber, objectSize, 0, timeMs, key};
    } else if (!p.open || p.number != objectNumber || p.got != offset || p.size != objectSize) {
      // The object being rebuilt lost its rest, and this fragment's object
      // its start (counted once over all its fragments).
      const bool sameObject = p.number == objectNumber && (p.open || p.orphan);
      // With object 6 open, a middle piece of object 7 adds 2: one for each. Later pieces of 7 add
      // nothing, because the orphan mark remembers its number. A gap within an open object 7 adds
      // 1.
      StreamOf(file_, stream).incompleteObjects += (p.open ? 1 : 0) + (sameObject ? 0 : 1);
      p = Pending{};
      p.orphan = true;
      p.number = objectNumber;
      return;
    }
    p.got += length;
    // An object of size 0 is complete with its first piece. One that receives more bytes than it
    // declared counts as incomplete and is not replayed.
    if (p.got >= p.size) {
      StreamCheck& s = StreamOf(file_, stream);
      if (p.got > p.size) ++s.incompleteObjects;
      else s.objects.push_back({p.time, p.size, p.key});
      p = Pending{};
    }
  }
  // Must run after the last packet; otherwise objects still open at the end of the data would go
  // uncounted.
  void Finish() {
    for (auto& [stream, p] : pending_)
      if (p.open) ++StreamOf(file_, stream).incompleteObjects;
    pending_.clear();
  }

 private:
  struct Pending {
    bool open = false;
    uint32_t number = 0, size = 0, got = 0;
    int64_t time = 0;
    bool key = false;
    bool orphan = false;
  };
  FileCheck& file_;
  // One entry per stream, because pieces of different streams' objects may be interleaved.
  std::map<int, Pending> pending_;
};

// The reader must cover exactly one packet, since its position is compared with lengths counted
// from the packet's start. Whole objects and pieces alike are handed to the assembler, which
// carries unfinished ones over to the next packet.
bool ReadPacket(Reader r, uint32_t packetSize, int64_t prerollMs, Assembler& objects, std::string& error) {
  uint8_t flags = r.U8();
  if (flags & 0x80) {
    // Error correction data: its length in the low bits; then the payload
    // parsing information's first byte.
    if (flags & 0x60) return error = "error correction data of an unknown length type", false;
    r.Skip(flags & 0x0F);
    flags = r.U8();
  }
  const uint8_t properties = r.U8();
  const bool multiple = flags & 0x01;
  // Each two-bit value is a width for Sized. Flags of 0x09, for example, mean several payloads, no
  // sequence field and a one-byte padding length.
  const int sequenceType = (flags >> 1) & 3, paddingType = (flags >> 3) & 3, lengthType = (flags >> 5) & 3;
  const int replicatedType = properties & 3, offsetType = (properties >> 2) & 3, objectType = (properties >> 4) & 3,
            streamType = (properties >> 6) & 3;
  if (streamType != 1) return error = "stream number not one byte", false;
  // The fields must be read in this order: packet length, sequence, padding. A packet without a
  // length field takes the fixed size.
  uint32_t packetLength = lengthType ? r.Sized(lengthType) : packetSize;
  r.Sized(sequenceType);
  const uint32_t padding = r.Sized(paddingType);
  r.Skip(4 + 2);  // send time, duration
  if (!r.ok()) return error = "packet's parsing information cut short", false;
  if (packetLength == 0 || packetLength > packetSize) packetLength = packetSize;
  // The payloads end where the padding starts. Writers differ on whether a
  // short packet's length counts its padding; both readings end the
  // payloads at the nearer of the two ends.
  if (padding > packetSize || packetSize - padding < r.at()) return error = "packet's padding past its start", false;
  // In a 3200-byte packet with 200 bytes of padding, a length of 3200 that counts the padding and
  // a length of 3000 that leaves it out both end the payloads at 3000.
  const uint32_t end = std::min(packetLength, packetSize - padding);
  if (end < r.at()) return error = "packet's length shorter than its parsing information", false;
  Reader payloads = Reader(r.here(), end - r.at());
  int count = 1, payloadLengthType = 0;
  if (multiple) {
    const uint8_t payloadFlags = payloads.U8();
    // The low six bits are the count and the top two the width of each payload's length: 0x82
    // means two payloads with two-byte lengths. A count of 0 reads no payloads.
    count = payloadFlags & 0x3F;
    payloadLengthType = payloadFlags >> 6;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t streamByte = payloads.U8();
    const int stream = streamByte & 0x7F;
    const bool key = streamByte & 0x80;
    uint32_t objectNumber = payloads.Sized(objectType);
    const uint32_t offset = payloads.Sized(offsetType);
    const uint32_t replicated = payloads.Sized(replicatedType);
    if (!payloads.ok()) return error = "payload header cut short", false;
    // A replicated length of 1 is a marker for this layout, not a size with data behind it.
    if (replicated == 1) {
      // Compressed: the offset field is the time, then a time step, then
      // whole objects, each behind a byte of its size.
      const int64_t step = payloads.U8();
      const uint32_t length = multiple ? payloads.Sized(payloadLengthType) : static_cast<uint32_t>(payloads.left());
      Reader run = payloads.Sub(length);
      if (!payloads.ok()) return error = "compressed payload out of its packet", false;
      for (int64_t n = 0; run.left() > 0; ++n, ++objectNumber) {
        const uint8_t size = run.U8();
        if (!run.Skip(size)) return error = "compressed payload's object cut short", false;
        // With an offset of 5000, a step of 40 and a preroll of 3000, the objects get the times
        // 2000, 2040 and 2080. Passing the size as the length too completes each object at once.
        objects.Fragment(stream, objectNumber, 0, size, int64_t{offset} + n * step - prerollMs, key, size);
      }
      continue;
    }
    // The first eight bytes are the object's size and time, four each; anything beyond them is
    // skipped.
    if (replicated < 8) return error = "payload without the object's size and time", false;
    const uint32_t objectSize = payloads.U32();
    // Widening before the subtraction lets a time ahead of the preroll come out negative instead
    // of wrapping.
    const int64_t timeMs = int64_t{payloads.U32()} - prerollMs;
    payloads.Skip(replicated - 8);
    // A single payload has no length field and runs up to the padding.
    const uint32_t length = multiple ? payloads.Sized(payloadLengthType) : static_cast<uint32_t>(payloads.left());
    if (!payloads.Skip(length)) return error = "payload out of its packet", false;
    objects.Fragment(stream, objectNumber, offset, objectSize, timeMs, key, length);
  }
  return true;
}

bool ReadData(Reader r, FileCheck& file, std::string& error) {
  r.Skip(16);  // file id
  r.U64();     // packet count (not trusted: the object's size decides)
  r.U16();
  if (!r.ok()) return error = "Data Object cut short", false;
  Assembler objects(file);
  while (r.left() >= file.packetSize) {
    // Each packet gets a reader of its own, so a bad length inside it cannot reach into the next
    // packet, and the walk goes on at the fixed distance.
    if (!ReadPacket(r.Sub(file.packetSize), file.packetSize, static_cast<int64_t>(file.prerollMs), objects, error)) {
      error = "packet " + std::to_string(file.packets) + ": " + error;
      return false;
    }
    ++file.packets;
  }
  objects.Finish();
  // What is left here is shorter than one packet, so the data was cut or its size is not a whole
  // number of packets.
  if (r.left() > 0) return error = "Data Object ends inside a packet", false;
  return true;
}

void Summarise(StreamCheck& s) {
  // A stream without extended properties also has no buffer size. Its window is then 0, and the
  // replay reports an infinite excess as soon as it holds an object.
  s.declaredBitrate = s.hasExtendedProperties ? s.dataBitrate : s.bitratePropertiesRate;
  s.windowMs = s.bufferMs;
  s.bytes = 0;
  int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
  for (const MediaObject& o : s.objects) {
    s.bytes += o.size;
    first = std::min(first, o.timeMs);
    last = std::max(last, o.timeMs);
  }
  const size_t n = s.objects.size();
  // The span of n objects holds n - 1 of their spacings; one more ends the last.
  if (n >= 2 && last > first) s.durationSeconds = (last - first) / 1000.0 * n / (n - 1);
  else if (n >= 1) s.durationSeconds = s.averageTimePerFrame / 1e7 * n;
  s.carriedBitrate = s.durationSeconds > 0 ? 8.0 * s.bytes / s.durationSeconds : 0;
  s.replay = ReplayBucket(s.objects, s.declaredBitrate, s.windowMs);
}

}  // namespace

Replay ReplayBucket(const std::vector<MediaObject>& objects, double bitrate, double windowMs) {
  Replay result;
  const double capacity = bitrate * windowMs / 1000;
  // Written as a negation so that a NaN capacity is caught along with zero and negative ones.
  if (!(capacity > 0)) {
    if (!objects.empty()) result.worstFullness = result.excess = std::numeric_limits<double>::infinity();
    return result;
  }
  double fullness = 0, fullest = 0;
  // The clock starts at the first object, with the bucket empty, so a late start earns no drain.
  int64_t previous = objects.empty() ? 0 : objects.front().timeMs;
  for (const MediaObject& o : objects) {
    // Drains only forward in time: an object presented before the one sent
    // ahead of it adds to the bucket at the later moment.
    if (o.timeMs > previous) {
      // Stopping at 0 means that a quiet stretch cannot be saved up for a later burst. At 500000
      // bits/s, a gap of 100 ms drains at most 50000 bits.
      fullness = std::max(0.0, fullness - bitrate * (o.timeMs - previous) / 1000);
      previous = o.timeMs;
    }
    fullness += 8.0 * o.size;
    // The peak is taken right after an object is added, since the level can only fall until the
    // next one.
    fullest = std::max(fullest, fullness);
  }
  result.worstFullness = fullest / capacity;
  // For a capacity of 1500000 bits and a peak of 1650000, the worst fullness is 1.1 and the excess
  // 0.1.
  result.excess = std::max(0.0, fullest - capacity) / capacity;
  return result;
}

// The pointer refers into this FileCheck's own list, so it lasts only as long as that object and
// its streams stay unchanged. An unknown number gives null.
const StreamCheck* FileCheck::Stream(int number) const {
  for (const StreamCheck& s : streams)
    if (s.number == number) return &s;
  return nullptr;
}

// After a successful check the streams are sorted, so this is the video stream with the lowest
// number; null when there is none.
const StreamCheck* FileCheck::FirstVideo() const {
  for (const StreamCheck& s : streams)
    if (s.video) return &s;
  return nullptr;
}

// On failure the result carries what was read so far, but its streams are neither sorted nor
// summarised, so callers must look at ok before using the figures.
FileCheck CheckBytes(const std::vector<uint8_t>& bytes) {
  FileCheck file;
  Reader top(bytes.data(), bytes.size());
  bool haveHeader = false, haveData = false;
  std::string& error = file.error;
  while (top.left() > 0) {
    Child child;
    // Leaving the loop, instead of returning, lets the checks below put the missing object's name
    // in front of this error.
    if (!NextChild(top, child, error)) break;
    if (child.id == kHeader) {
      if (haveHeader) return error = "a second Header Object", file;
      if (!ReadHeader(child.body, file, error)) return file;
      haveHeader = true;
    } else if (child.id == kData) {
      // Packets can only be cut and timed with the packet size and preroll from the header, so the
      // header must come first.
      if (!haveHeader) return error = "Data Object before the header", file;
      if (!ReadData(child.body, file, error)) return file;
      haveData = true;
      break;  // what follows (the indexes) holds no media
    }
  }
  if (!haveHeader) return error = error.empty() ? "no Header Object" : "no Header Object: " + error, file;
  if (!haveData) return error = error.empty() ? "no Data Object" : "no Data Object: " + error, file;
  error.clear();
  std::sort(file.streams.begin(), file.streams.end(),
            [](const StreamCheck& a, const StreamCheck& b) { return a.number < b.number; });
  for (StreamCheck& s : file.streams) Summarise(s);
  file.ok = true;
  return file;
}

double CarriedOverWholeIntervals(const StreamCheck& stream, int64_t intervalMs) {
  if (stream.objects.empty() || intervalMs <= 0) return stream.carriedBitrate;
  const int64_t first = stream.objects.front().timeMs;
  const auto span = static_cast<int64_t>(stream.durationSeconds * 1000 + 0.5);
  // Integer division rounds down to whole intervals: a span of 10500 ms with intervals of 4000 ms
  // gives 8000. Objects from 8000 ms on are left out, and the bits are divided by 8 s.
  const int64_t whole = span / intervalMs * intervalMs;
  if (whole == 0) return stream.carriedBitrate;
  double bits = 0;
  for (const MediaObject& object : stream.objects)
    if (object.timeMs - first < whole) bits += 8.0 * object.size;
  return bits / (static_cast<double>(whole) / 1000);
}

FileCheck CheckFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    FileCheck file;
    file.error = "cannot open " + path;
    return file;
  }
  // The extra parentheses keep this from being parsed as a function declaration. The whole file is
  // read into memory, and an empty one is later reported as having no Header Object.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return CheckBytes(bytes);
}

std::string Describe(const StreamCheck& s) {
  // The dashes stand in when there is no rate or window, where the replay's figures would be
  // infinite or say nothing. They keep the columns aligned.
  char line[320], bucket[64] = "worst      -  excess      -";
  if (s.declaredBitrate > 0 && s.windowMs > 0)
    std::snprintf(bucket, sizeof bucket, "worst %6.3f  excess %6.3f", s.replay.worstFullness, s.replay.excess);
  std::snprintf(line, sizeof line,
                "stream %d %-5s declared %8.1f kbps  window %5u ms  carried %8.1f kbps  objects %5zu  %s%s", s.number,
                s.video ? "video" : s.audio ? "audio" : "other", s.declaredBitrate / 1000.0, s.windowMs,
                s.carriedBitrate / 1000.0, s.objects.size(), bucket,
                s.hasExtendedProperties ? "" : "  (no extended properties)");
  std::string text = line;
  if (s.incompleteObjects) text += "  incomplete " + std::to_string(s.incompleteObjects);
  return text;
}

}  // namespace bucket
