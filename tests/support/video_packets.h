// A file's first video stream as a player meets it: read with libavformat,
// each packet decoded at once by libavcodec on one thread, with every
// bitstream error an error (as `ffmpeg -xerror` stops on one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace interop {

struct VideoPacket {
  int64_t ptsMs = 0;  // the file's presentation time (preroll left out)
  bool key = false;
  size_t size = 0;
  std::string problem;  // why it did not decode cleanly; empty when it did
  uint64_t picture = 0;  // a hash of the decoded picture's visible planes: equal for equal pictures
  // With VideoDetail::kBytesAndPlanes: the packet's bytes and, when it
  // decoded cleanly to 4:2:0, the visible part of each plane, row after row.
  std::vector<uint8_t> data;
  std::vector<uint8_t> planes[3];
};

struct VideoPackets {
  std::string problem;    // why the stream could not be read; empty when it could
  std::string codecName;  // libavcodec's name ("wmv3")
  uint32_t codecTag = 0;  // the stream's fourcc
  std::vector<uint8_t> extradata;
  int width = 0, height = 0;
  std::vector<VideoPacket> packets;
  // Packets whose problem is not empty.
  int Problems() const;
};

enum class VideoDetail { kHashes, kBytesAndPlanes };

VideoPackets DecodeVideoPackets(const std::string& file, VideoDetail detail = VideoDetail::kHashes);

}  // namespace interop
