// Helpers of the reader, parser and indexer tests: files on disk, byte
// fixtures of ASF objects, files written by the built-in writer or by ffmpeg,
// and the independent tools run as programs.
#pragma once

#include "runtime/asf/byte_writer.h"
#include "platform/wm_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace readertest {

using Bytes = std::vector<uint8_t>;

std::string SamplesDir();
// The shared samples that are files of media (not the README or checksums).
std::vector<std::string> SampleFiles();
std::string BaseName(const std::string& path);

// A folder of its own for one test, emptied at the start.
std::string TempDir(const std::string& name);
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
void CopyFile(const std::string& from, const std::string& to);
// Paths are UTF-8 here and wide for the runtime.
std::u16string Wide(const std::string& text);
std::string Narrow(const std::u16string& text);

bool HaveTool(const char* name);
int RunCommand(const std::string& command, std::string* output = nullptr);
std::string Quote(const std::string& text);

// ---- byte fixtures ---------------------------------------------------------
// Each returns a whole object: GUID, 64-bit size, body.
Bytes Object(const GUID& id, const Bytes& body);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Utf16z(const std::u16string& text);  // UTF-16LE with a NUL character
Bytes U16(uint16_t v);
Bytes U32(uint32_t v);
Bytes U64(uint64_t v);
Bytes GuidBytes(const GUID& g);

Bytes HeaderObject(const std::vector<Bytes>& children, uint32_t declaredCount);
Bytes HeaderObject(const std::vector<Bytes>& children);
Bytes FilePropertiesObject(uint32_t packetSize, uint64_t packets = 0, uint32_t flags = 2,
                           uint64_t prerollMs = 0);
Bytes StreamPropertiesObject(uint16_t number, const GUID& type);
Bytes ContentDescriptionObject(const std::u16string& title, const std::u16string& author,
                               const std::u16string& copyright, const std::u16string& description,
                               const std::u16string& rating);
struct Stored {
  std::u16string name;
  uint16_t type;  // as stored: 0 text, 1 binary, 2 BOOL, 3 DWORD, 4 QWORD, 5 WORD, 6 GUID
  Bytes value;
  uint16_t stream = 0;
};
Bytes ExtendedContentDescriptionObject(const std::vector<Stored>& descriptors);
Bytes MetadataObject(const GUID& id, const std::vector<Stored>& records);  // Metadata or Library
Bytes HeaderExtensionObject(const std::vector<Bytes>& children);
Bytes DataObject(uint32_t packetSize, const std::vector<Bytes>& packets);

// One media object fragment for a packet fixture.
struct Fragment {
  uint8_t stream;
  bool keyFrame;
  uint8_t mediaObject;
  uint32_t offset;
  uint32_t objectSize;
  uint32_t timeMs;
  uint32_t length;
};
// A packet as our muxer lays them out: error correction, multiple payloads,
// padding up to packetSize.
Bytes MultiplePayloadPacket(uint32_t packetSize, const std::vector<Fragment>& fragments);

// ---- whole files -------------------------------------------------------------
struct TestAttribute {
  std::u16string name;
  WMT_ATTR_DATATYPE type;
  Bytes value;
  WORD stream = 0;
};
// Writes a file with the built-in writer from system profile `profile`
// (video ones get a moving test picture, audio a tone), `seconds` long, with
// the attributes given. HRESULT of the first call that fails.
HRESULT WriteRuntimeFile(const std::string& path, DWORD profile, double seconds,
                         const std::vector<TestAttribute>& attributes = {});
// System profiles of the built-in catalogue used by the tests.
inline constexpr DWORD kVideoProfile = 0;  // 176x144, 15 fps
inline constexpr DWORD kAudioProfile = 13;

// A file written by ffmpeg's own muxer (its simple index included).
bool WriteFfmpegFile(const std::string& path, double seconds, bool video);

// Decoded frames of the first video stream as raw RGB24, at most `count`
// (0: all), starting at `seekSeconds` with an input seek when nonzero.
std::vector<Bytes> DecodeFrames(const std::string& path, double seekSeconds, int count,
                                int width, int height);

}  // namespace readertest
