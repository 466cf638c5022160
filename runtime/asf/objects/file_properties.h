// The File Properties Object: the file's id, sizes, times and packet size.
#pragma once

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/objects/object_model.h"

namespace asf {

struct FileProperties {
  GUID fileId{};
  uint64_t fileSize = 0;
  uint64_t creationDate = 0;      // 100-ns units since 1 January 1601 (UTC)
  uint64_t dataPacketsCount = 0;
  uint64_t playDuration = 0;      // 100-ns units, preroll included
  uint64_t sendDuration = 0;      // 100-ns units
  uint64_t prerollMs = 0;
  uint32_t flags = 0;             // kFileFlagBroadcast, kFileFlagSeekable
  uint32_t minPacketSize = 0;     // our files: minimum = maximum, packets have one size
  uint32_t maxPacketSize = 0;
  uint32_t maxBitrate = 0;        // bits per second

  static const GUID& Id() { return kFilePropertiesObject; }
  uint64_t Size() const { return kFilePropertiesSize; }
  void Render(ObjectWriter& object) const;
  bool Parse(ByteReader& body);
  bool operator==(const FileProperties&) const;
};

}  // namespace asf
