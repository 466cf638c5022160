// The Codec List Object: the codecs a file's streams were made with, as
// players show them.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/object_model.h"

#include <string>
#include <vector>

namespace asf {

inline constexpr uint16_t kCodecTypeVideo = 1;
inline constexpr uint16_t kCodecTypeAudio = 2;

struct CodecEntry {
  uint16_t type = 0;              // kCodecTypeVideo / kCodecTypeAudio
  std::u16string name;            // without terminator
  std::u16string description;
  std::vector<uint8_t> information;  // format tag (audio) or fourcc (video)
  bool operator==(const CodecEntry&) const = default;
};

struct CodecList {
  std::vector<CodecEntry> entries;

  static const GUID& Id() { return kCodecListObject; }
  uint64_t Size() const;
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const CodecList&) const = default;
};

}  // namespace asf
