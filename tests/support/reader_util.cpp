/*
 * Gives tests their ASF input, either as bytes put together in memory or as whole files, and reads
 * results back. Fixtures are built from the inside out: integers and texts become bytes, Concat
 * joins them into a body, and Object puts the GUID and size in front, so a finished object can
 * serve as a child of another. Whole files come from driving the runtime's writer through its COM
 * interfaces or from running ffmpeg, whose commands go through Quote and RunCommand. The only
 * state kept between calls is the list of temporary folders, which an exit handler clears.
 */
#include "reader_util.h"

#include "runtime/asf/asf_guids.h"
#include "platform/com_ptr.h"
#include "runtime/runtime_factories.h"
#include "platform/wm_guids.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace readertest {

namespace fs = std::filesystem;

std::string SamplesDir() { return ASFSAVE_SAMPLES_DIR; }

std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  std::error_code error;
  // With the error_code overload, a folder that cannot be opened gives an empty list instead of an
  // exception. The extensions are compared with case, so ".WMV" would be passed over.
  for (const auto& entry : fs::directory_iterator(SamplesDir(), error)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".wma" || ext == ".wmv" || ext == ".asf") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting gives the tests the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

namespace {
// Folders made by this process, removed when it ends (unless
// ASFSAVE_KEEP_TEST_FILES is set, to look at them).
std::vector<fs::path>& MadeFolders() {
  static std::vector<fs::path> folders;
  return folders;
}
void RemoveMadeFolders() {
  if (std::getenv("ASFSAVE_KEEP_TEST_FILES")) return;
  // The error_code form keeps a folder that cannot be removed from throwing out of an exit
  // handler, which would terminate the process, and lets the loop go on to the next folder.
  std::error_code ignored;
  for (const fs::path& dir : MadeFolders()) fs::remove_all(dir, ignored);
}
}  // namespace

std::string TempDir(const std::string& name) {
  // One per process as well: ctest runs tests of one suite side by side.
  fs::path dir = fs::temp_directory_path() /
                 ("asfsave-reader-" + std::to_string(::getpid()) + "-" + name);
  // Process numbers are reused, so a folder left by an earlier run may bear this name. Asking
  // twice for one name in a process empties the folder again.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Registers the handler once, on the first folder. The order matters: MadeFolders() has built
  // its static list before atexit is called, and since exit work runs in reverse order, the
  // handler runs while the list still exists.
  if (MadeFolders().empty()) std::atexit(RemoveMadeFolders);
  MadeFolders().push_back(dir);
  return dir.string();
}

Bytes ReadBytes(const std::string& path) {
  // A file that cannot be opened reads as empty, just like a file of no bytes.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // A copy can take over the permissions of its source, so a read-only sample would give a copy
  // that the test cannot change.
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

// Decodes UTF-8 by taking the sequence length from the lead byte, and does not validate, so the
// input must be well formed. A sequence cut off by the end of the text yields whatever bits were
// there.
std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For C3
    // A9, 0xC3 & 0x1F is 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
    if (n > 1) cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += n;
    // Code points past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
    // splits into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // The unit after a high surrogate is taken as its low half, so pairs must be well formed: D83D
    // DE00 gives U+1F600, written below as F0 9F 98 80. A high surrogate that ends the text has no
    // partner and is encoded by itself in three bytes.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Collects standard output only; a command that wants its error text must redirect it. Returns the
// shell's exit status, or -1 when the pipe could not be opened or the shell did not exit normally.
// In the first case *output is left untouched.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // Reading to the end before pclose matters: pclose waits for the command, which could otherwise
  // block on a full pipe.
  int status = pclose(pipe);
  if (output) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const char* name) {
  // "command -v" is answered by the shell, so the tool itself is not started. The name goes in
  // unquoted and should be a plain program name.
  return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// ---- byte fixtures ---------------------------------------------------------

Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes U32(uint32_t v) {
  Bytes b(4);
  asf::StoreU32(b.data(), v);
  return b;
}
Bytes U64(uint64_t v) {
  Bytes b(8);
  asf::StoreU64(b.data(), v);
  return b;
}
Bytes GuidBytes(const GUID& g) {
  asf::ByteWriter w;
  w.Guid(g);
  return w.Data();
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Object(const GUID& id, const Bytes& body) {
  // The size counts the 16 bytes of GUID and its own 8 as well as the body, so a body of 6 bytes
  // is stored with size 30.
  return Concat({GuidBytes(id), U64(24 + body.size()), body});
}

// Writes one 16-bit unit at a time, low byte first, so surrogate pairs pass through as they are.
// "AB" takes six bytes with its terminator, and empty text still takes two.
Bytes Utf16z(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    Bytes u = U16(c);
    out.insert(out.end(), u.begin(), u.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The count is a separate argument so that a test can declare a number of children other than the
// one that follows. The bytes 1 and 2 after it are the reserved fields of an ASF header.
Bytes HeaderObject(const std::vector<Bytes>& children, uint32_t declaredCount) {
  Bytes body = Concat({U32(declaredCount), Bytes{1, 2}});
  for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
  return Object(asf::kHeaderObject, body);
}

Bytes HeaderObject(const std::vector<Bytes>& children) {
  return HeaderObject(children, static_cast<uint32_t>(children.size()));
}

Bytes FilePropertiesObject(uint32_t packetSize, uint64_t packets, uint32_t flags, uint64_t prerollMs) {
  const GUID fileId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // The zeros stand for file size, creation date, play duration and send duration, in the format's
  // field order. The packet size is written twice, as minimum and maximum, which ASF requires to
  // be equal.
  return Object(asf::kFilePropertiesObject,
                Concat({GuidBytes(fileId), U64(0), U64(0), U64(packets), U64(0), U64(0),
                        U64(prerollMs), U32(flags), U32(packetSize), U32(packetSize), U32(128000)}));
}

Bytes StreamPropertiesObject(uint16_t number, const GUID& type) {
  const Bytes typeSpecific(18, 0);
  // The number fills the whole 16-bit flags field, whose low seven bits are the stream number, so
  // it should stay within 1 to 127 unless a test means to set other flags. The type-specific data
  // is 18 zero bytes whatever the type.
  return Object(asf::kStreamPropertiesObject,
                Concat({GuidBytes(type), GuidBytes(asf::kNoErrorCorrection), U64(0),
                        U32(static_cast<uint32_t>(typeSpecific.size())), U32(0), U16(number), U32(0),
                        typeSpecific}));
}

Bytes ContentDescriptionObject(const std::u16string& title, const std::u16string& author,
                               const std::u16string& copyright, const std::u16string& description,
                               const std::u16string& rating) {
  // The format puts the five lengths together ahead of the five texts, hence two buffers filled in
  // step.
  Bytes lengths, texts;
  for (const std::u16string* s : {&title, &author, &copyright, &description, &rating}) {
    // Empty text is stored as length 0 with no terminator, while other lengths are in bytes and
    // include it: "AB" counts as 6. The 16-bit length limits a text to 32766 units.
    Bytes t = s->empty() ? Bytes{} : Utf16z(*s);
    Bytes l = U16(static_cast<uint16_t>(t.size()));
    lengths.insert(lengths.end(), l.begin(), l.end());
    texts.insert(texts.end(), t.begin(), t.end());
  }
  return Object(asf::kContentDescriptionObject, Concat({lengths, texts}));
}

// Names and values both have 16-bit byte lengths here, and the value's length comes just before
// the value. The stream of a Stored is not written, as this object has no field for it.
Bytes ExtendedContentDescriptionObject(const std::vector<Stored>& descriptors) {
  Bytes body = U16(static_cast<uint16_t>(descriptors.size()));
  for (const Stored& d : descriptors) {
    Bytes name = Utf16z(d.name);
    Bytes one = Concat({U16(static_cast<uint16_t>(name.size())), name, U16(d.type),
                        U16(static_cast<uint16_t>(d.value.size())), d.value});
    body.insert(body.end(), one.begin(), one.end());
  }
  return Object(asf::kExtendedContentDescriptionObject, body);
}

Bytes MetadataObject(const GUID& id, const std::vector<Stored>& records) {
  Bytes body = U16(static_cast<uint16_t>(records.size()));
  for (const Stored& r : records) {
    Bytes name = Utf16z(r.name);
    // Unlike the extended content description, a record starts with twelve bytes of fixed fields,
    // including the stream number and a 32-bit value length, and only then come name and value.
    // The same layout serves both kinds of metadata object, so the caller chooses by id.
    Bytes one = Concat({U16(0), U16(r.stream), U16(static_cast<uint16_t>(name.size())), U16(r.type),
                        U32(static_cast<uint32_t>(r.value.size())), name, r.value});
    body.insert(body.end(), one.begin(), one.end());
  }
  return Object(id, body);
}

Bytes HeaderExtensionObject(const std::vector<Bytes>& children) {
  Bytes data;
  for (const Bytes& c : children) data.insert(data.end(), c.begin(), c.end());
  // The 32-bit field holds the size of the children in bytes, not their number.
  return Object(asf::kHeaderExtensionObject,
                Concat({GuidBytes(asf::kReserved1), U16(6), U32(static_cast<uint32_t>(data.size())), data}));
}

Bytes DataObject(uint32_t packetSize, const std::vector<Bytes>& packets) {
  // The same id as in FilePropertiesObject; the two objects of one ASF file must carry the same
  // one.
  const GUID fileId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  Bytes body = Concat({GuidBytes(fileId), U64(packets.size()), Bytes{1, 1}});
  for (const Bytes& p : packets) {
    Bytes padded = p;
    // Brings each packet to exactly packetSize, since packets are found by multiplying: shorter
    // ones get zeros and longer ones are cut.
    padded.resize(packetSize, 0);
    body.insert(body.end(), padded.begin(), padded.end());
  }
  return Object(asf::kDataObject, body);
}

Bytes MultiplePayloadPacket(uint32_t packetSize, const std::vector<Fragment>& fragments) {
  Bytes payloads;
  for (const Fragment& f : fragments) {
    Bytes data(f.length, 0xAB);
    // The top bit of the stream byte marks a key frame, so stream numbers must stay below 128. The
    // 8 is the length of the replicated data, made up of the object size and its time, four bytes
    // each.
    Bytes one = Concat({Bytes{static_cast<uint8_t>(f.stream | (f.keyFrame ? 0x80 : 0)), f.mediaObject},
                        U32(f.offset), Bytes{8}, U32(f.objectSize), U32(f.timeMs),
                        U16(static_cast<uint16_t>(f.length)), data});
    payloads.insert(payloads.end(), one.begin(), one.end());
  }
  // Error correction (present, 2 bytes), length types (multiple payloads,
  // padding as a WORD), property flags (replicated data BYTE, offset DWORD,
  // object number BYTE, stream BYTE), padding, send time, duration, payload
  // flags (lengths as WORDs, count).
  const size_t headerSize = 3 + 1 + 1 + 2 + 4 + 2 + 1;
  // One fragment of 100 bytes takes 17 + 100 = 117, so a packet of 200 has 200 - 14 - 117 = 69
  // bytes of padding. The payloads and the 14 bytes of header must fit in packetSize, or this
  // subtraction wraps.
  const uint16_t padding = static_cast<uint16_t>(packetSize - headerSize - payloads.size());
  Bytes packet = Concat({Bytes{0x82, 0, 0, 0x11, 0x5D}, U16(padding), U32(0), U16(0),
                         Bytes{static_cast<uint8_t>(0x80 | fragments.size())}, payloads});
  packet.resize(packetSize, 0);
  return packet;
}

// ---- whole files -------------------------------------------------------------

namespace {

// A picture that changes every frame in a way a decoder keeps apart: bars
// that move, and the frame number as a row of blocks.
void FillPicture(uint8_t* rgb, int width, int height, int stride, int frame) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Bars are 16 pixels wide and move 4 pixels to the left per frame. The six colours span 96
      // pixels, so the pattern repeats after 24 frames and only the number row tells such frames
      // apart.
      const int bar = ((x + frame * 4) / 16) % 6;
      uint8_t r = bar & 1 ? 230 : 30, g = bar & 2 ? 220 : 40, b = bar & 4 ? 200 : 50;
      if (y < 16) {
        // Blocks are 11 pixels wide with the lowest bit at the left: frame 5 lights blocks 0 and
        // 2. All 16 bits need a width of 176; a narrower picture loses the high ones.
        const int bit = x / 11;
        const bool on = bit < 16 && ((frame >> bit) & 1);
        r = g = b = on ? 255 : 0;
      }
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

// Feeds one input: video frames, or audio in chunks of 100 ms, up to
// `until` (100 ns); `next` counts the samples written so far.
HRESULT WriteSamplesUntil(IWMWriter* writer, DWORD input, bool video, const WM_MEDIA_TYPE& type,
                          LONGLONG until, int& next) {
  if (video) {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    // A negative biHeight marks a top-down picture, so only its magnitude is the number of rows.
    const int width = info->bmiHeader.biWidth, height = std::abs(info->bmiHeader.biHeight);
    const int stride = (width * 3 + 3) & ~3;
    // Without a frame time, 666666 units of 100 ns stand for 15 frames a second.
    const LONGLONG perFrame = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : 666666;
    // Times are computed from the running count, which the caller keeps between calls, so no frame
    // is repeated or skipped. At 666666 per frame, a limit of 1000000 writes frames 0 and 1, and
    // the next limit of 2000000 writes 2 and 3.
    for (; next * perFrame < until; ++next) {
      wm::ComPtr<INSSBuffer> sample;
      const DWORD size = static_cast<DWORD>(stride * height);
      HRESULT hr = writer->AllocateSample(size, sample.put());
      if (FAILED(hr)) return hr;
      BYTE* data;
      sample->GetBuffer(&data);
      // Bottom-up rows: the first row in memory is the bottom of the picture.
      std::vector<uint8_t> topDown(size);
      FillPicture(topDown.data(), width, height, stride, next);
      for (int y = 0; y < height; ++y)
        std::copy_n(topDown.data() + static_cast<ptrdiff_t>(height - 1 - y) * stride, stride,
                    data + static_cast<ptrdiff_t>(y) * stride);
      sample->SetLength(size);
      hr = writer->WriteSample(input, static_cast<QWORD>(next * perFrame), 0, sample.get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  const int rate = static_cast<int>(wave->nSamplesPerSec), channels = wave->nChannels;
  const int chunk = rate / 10;
  constexpr LONGLONG kChunkTime = 1000000;
  for (; next * kChunkTime < until; ++next) {
    wm::ComPtr<INSSBuffer> sample;
    // Two bytes per sample: the input is taken to be 16-bit PCM with interleaved channels.
    const DWORD size = static_cast<DWORD>(chunk * channels * 2);
    HRESULT hr = writer->AllocateSample(size, sample.put());
    if (FAILED(hr)) return hr;
    BYTE* data;
    sample->GetBuffer(&data);
    auto* pcm = reinterpret_cast<int16_t*>(data);
    // The phase comes from the sample's position in the whole stream, so the tone runs on across
    // chunks without a click. Each channel gets the same value.
    for (int i = 0; i < chunk; ++i)
      for (int ch = 0; ch < channels; ++ch)
        pcm[i * channels + ch] =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (next * chunk + i) / rate));
    sample->SetLength(size);
    hr = writer->WriteSample(input, static_cast<QWORD>(next * kChunkTime), 0, sample.get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT WriteRuntimeFile(const std::string& path, DWORD profileIndex, double seconds,
                         const std::vector<TestAttribute>& attributes) {
  wm::ComPtr<IWMProfileManager> manager;
  HRESULT hr = rt::CreateProfileManager(manager.put());
  if (FAILED(hr)) return hr;
  wm::ComPtr<IWMProfileManager2> manager2;
  hr = manager.queryTo(manager2);
  if (FAILED(hr)) return hr;
  // Must come before LoadSystemProfile, because a profile index counts within the chosen version's
  // set.
  manager2->SetSystemProfileVersion(WMT_VER_7_0);
  wm::ComPtr<IWMProfile> profile;
  hr = manager->LoadSystemProfile(profileIndex, profile.put());
  if (FAILED(hr)) return hr;
  wm::ComPtr<IWMWriter> writer;
  hr = rt::CreateWriter(nullptr, writer.put());
  if (SUCCEEDED(hr)) hr = writer->SetProfile(profile.get());
  const std::u16string name = Wide(path);
  if (SUCCEEDED(hr)) hr = writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str()));
  if (FAILED(hr)) return hr;
  wm::ComPtr<IWMHeaderInfo> info;
  hr = writer.queryTo(info);
  if (FAILED(hr)) return hr;
  // Attributes belong to the header, so they have to be set before BeginWriting, and after
  // SetProfile, which defines the streams they may refer to.
  for (const TestAttribute& a : attributes) {
    const std::u16string attributeName = a.name;
    hr = info->SetAttribute(a.stream, reinterpret_cast<const WCHAR*>(attributeName.c_str()), a.type,
                            a.value.data(), static_cast<WORD>(a.value.size()));
    if (FAILED(hr)) return hr;
  }
  DWORD inputs = 0;
  writer->GetInputCount(&inputs);
  std::vector<Bytes> types(inputs);
  std::vector<bool> isVideo(inputs);
  for (DWORD i = 0; i < inputs; ++i) {
    wm::ComPtr<IWMInputMediaProps> props;
    hr = writer->GetInputProps(i, props.put());
    DWORD size = 0;
    // The first call, with no buffer, asks only for the size; the second fills it. The block holds
    // the WM_MEDIA_TYPE and the format data behind its pbFormat, so these bytes must outlive the
    // writing loop.
    if (SUCCEEDED(hr)) hr = props->GetMediaType(nullptr, &size);
    if (FAILED(hr)) return hr;
    types[i].resize(size);
    hr = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(types[i].data()), &size);
    if (FAILED(hr)) return hr;
    isVideo[i] = IsEqualGuid(reinterpret_cast<WM_MEDIA_TYPE*>(types[i].data())->majortype, WMMEDIATYPE_Video);
  }
  hr = writer->BeginWriting();
  if (FAILED(hr)) return hr;
  // The inputs a tenth of a second at a time, as a host delivers them.
  std::vector<int> next(inputs, 0);
  const LONGLONG total = static_cast<LONGLONG>(seconds * 1e7);
  // Running one step past the total covers a last partial step, which std::min cuts to length: for
  // 0.25 s the limits are 1000000, 2000000 and 2500000. Zero seconds writes no samples.
  for (LONGLONG until = 1000000; SUCCEEDED(hr) && until < total + 1000000; until += 1000000)
    for (DWORD i = 0; i < inputs && SUCCEEDED(hr); ++i)
      hr = WriteSamplesUntil(writer.get(), i, isVideo[i], *reinterpret_cast<WM_MEDIA_TYPE*>(types[i].data()),
                             std::min(until, total), next[i]);
  // Called even after a failed sample, to match BeginWriting. The earlier error is the one
  // returned.
  HRESULT end = writer->EndWriting();
  return FAILED(hr) ? hr : end;
}

bool WriteFfmpegFile(const std::string& path, double seconds, bool video) {
  const std::string length = std::to_string(seconds);
  std::string command = "ffmpeg -v error -y ";
  if (video) command += "-f lavfi -i testsrc=size=160x120:rate=15:duration=" + length + " ";
  command += "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=" + length + " ";
  // At 15 frames a second, -g 15 allows at most a second between key frames, which gives seeking
  // tests several points to land on.
  if (video) command += "-c:v wmv2 -g 15 -b:v 200k ";
  command += "-c:a wmav2 -b:a 32k " + Quote(path) + " 2>&1";
  std::string output;
  return RunCommand(command, &output) == 0;
}

// Failure shows only as fewer frames or none, because the exit status is not passed on and error
// text is discarded. The width and height must be the video's own: nothing is scaled, and they
// serve only to cut the output into frames.
std::vector<Bytes> DecodeFrames(const std::string& path, double seekSeconds, int count, int width,
                                int height) {
  std::string command = "ffmpeg -v error ";
  // Placed before -i, -ss seeks in the input file; after it, ffmpeg would decode from the start
  // and drop frames.
  if (seekSeconds > 0) command += "-ss " + std::to_string(seekSeconds) + " ";
  command += "-i " + Quote(path) + " -map 0:v:0 ";
  if (count > 0) command += "-frames:v " + std::to_string(count) + " ";
  command += "-f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::string output;
  RunCommand(command, &output);
  const size_t frameSize = static_cast<size_t>(width) * height * 3;
  std::vector<Bytes> frames;
  // Takes whole frames only, so a partial one at the end is dropped. At 160x120 a frame is 57600
  // bytes.
  for (size_t at = 0; at + frameSize <= output.size(); at += frameSize)
    frames.emplace_back(output.begin() + static_cast<ptrdiff_t>(at),
                        output.begin() + static_cast<ptrdiff_t>(at + frameSize));
  return frames;
}

}  // namespace readertest
