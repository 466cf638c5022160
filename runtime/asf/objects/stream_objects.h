// Per-stream objects beside the Stream Properties: the Extended Stream
// Properties Object (in the Header Extension) and the Stream Bitrate
// Properties Object (in the Header Object).
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/object_model.h"

#include <vector>

namespace asf {

// As we write it: no stream names, no payload extension systems, no Stream
// Properties Object inside. A record that has them is refused by Parse.
struct ExtendedStreamProperties {
  uint64_t startTime = 0;
  uint64_t endTime = 0;
  uint32_t dataBitrate = 0;
  uint32_t bufferSizeMs = 0;
  uint32_t initialBufferFullnessMs = 0;
  uint32_t alternateDataBitrate = 0;       // peak values; ours are constant bit rate
  uint32_t alternateBufferSizeMs = 0;
  uint32_t alternateInitialBufferFullnessMs = 0;
  uint32_t maxObjectSize = 0;
  uint32_t flags = 0;                      // kStreamFlagSeekable
  uint16_t streamNumber = 0;
  uint16_t languageIndex = 0;
  uint64_t avgTimePerFrame = 0;            // 100-ns units

  static const GUID& Id() { return kExtendedStreamPropertiesObject; }
  uint64_t Size() const { return kExtendedStreamPropertiesSize; }
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const ExtendedStreamProperties&) const = default;
};

struct StreamBitrate {
  uint16_t streamNumber = 0;      // 1..127
  uint32_t averageBitrate = 0;
  bool operator==(const StreamBitrate&) const = default;
};

struct StreamBitrateProperties {
  std::vector<StreamBitrate> records;  // at most 65535

  static const GUID& Id() { return kStreamBitratePropertiesObject; }
  uint64_t Size() const { return kStreamBitrateFixedSize + kStreamBitrateRecordSize * records.size(); }
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const StreamBitrateProperties&) const = default;
};

}  // namespace asf
