// The Stream Properties Object: one per stream, its type and its format.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/object_model.h"

#include <vector>

namespace asf {

struct StreamProperties {
  GUID streamType{};              // kAudioMedia or kVideoMedia
  uint16_t streamNumber = 0;      // 1..127
  uint64_t timeOffset = 0;
  std::vector<uint8_t> typeSpecificData;  // AudioTypeData / VideoTypeData
  GUID errorCorrectionType = kNoErrorCorrection;
  std::vector<uint8_t> errorCorrectionData{};
  bool encrypted = false;

  static const GUID& Id() { return kStreamPropertiesObject; }
  uint64_t Size() const {
    return kStreamPropertiesFixedSize + typeSpecificData.size() + errorCorrectionData.size();
  }
  // Fails the writer for a stream without format or a number outside 1..127.
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const StreamProperties&) const;
};

}  // namespace asf
