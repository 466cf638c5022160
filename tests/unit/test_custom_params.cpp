// The saver's copies of a host's stream descriptions: a host block gives as
// many leading bytes as its size says, never more than the record holds,
// and the copy always keeps its own full size.
#include "save/asf_saver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

static_assert(offsetof(AsfAudioDesc, format) == 8 && offsetof(AsfAudioDesc, bitRate) == 28 &&
                  offsetof(AsfAudioDesc, vbrEnabled) == 32,
              "AsfAudioDesc layout");
static_assert(offsetof(AsfVideoDesc, width) == 8 && offsetof(AsfVideoDesc, frameRate) == 16 &&
                  offsetof(AsfVideoDesc, bitRate) == 24 && offsetof(AsfVideoDesc, aspectRatioY) == 32,
              "AsfVideoDesc layout");

AsfVideoDesc FullVideo(DWORD size) {
  AsfVideoDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.size = size;
  desc.reserved = 7;
  desc.width = 640;
  desc.height = 480;
  desc.frameRate = 25.0;
  desc.bitRate = 500000;
  desc.aspectRatioX = 16;
  desc.aspectRatioY = 9;
  desc.reserved2 = 8;
  return desc;
}

AsfAudioDesc FullAudio(DWORD size) {
  AsfAudioDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.size = size;
  desc.format.nChannels = 2;
  desc.format.nSamplesPerSec = 44100;
  desc.format.wBitsPerSample = 16;
  desc.bitRate = 64000;
  desc.vbrEnabled = 1;
  return desc;
}

TEST(CustomParams, NewSaverHasEmptyCopiesOfFullSize) {
  AsfSaver save;
  EXPECT_EQ(save.VideoDesc().size, 40u);
  EXPECT_EQ(save.AudioDesc().size, 36u);
  EXPECT_EQ(save.VideoDesc().width, 0u);
  EXPECT_EQ(save.VideoDesc().frameRate, 0.0);
  EXPECT_EQ(save.AudioDesc().bitRate, 0u);
}

TEST(CustomParams, VideoCopyTakesTheLeadingBytesTheSizeNames) {
  struct Case {
    DWORD size;
    DWORD width, height;
    double frameRate;
    DWORD bitRate, aspectX, aspectY;
  } cases[] = {
      {0, 0, 0, 0.0, 0, 0, 0},
      {16, 640, 480, 0.0, 0, 0, 0},          // width and height only
      {24, 640, 480, 25.0, 0, 0, 0},
      {40, 640, 480, 25.0, 500000, 16, 9},
      {4096, 640, 480, 25.0, 500000, 16, 9},  // cut to the full record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    AsfSaver save;
    // The host block sits at the end of a buffer of exactly its own size, so
    // a read past the record would leave it (and the sanitizer build sees it).
    std::vector<unsigned char> hostBytes(sizeof(AsfVideoDesc));
    AsfVideoDesc full = FullVideo(c.size);
    std::memcpy(hostBytes.data(), &full, sizeof full);
    save.SetVideoDesc(*reinterpret_cast<const AsfVideoDesc*>(hostBytes.data()));
    EXPECT_EQ(save.VideoDesc().size, 40u);
    EXPECT_EQ(save.VideoDesc().width, c.width);
    EXPECT_EQ(save.VideoDesc().height, c.height);
    EXPECT_EQ(save.VideoDesc().frameRate, c.frameRate);
    EXPECT_EQ(save.VideoDesc().bitRate, c.bitRate);
    EXPECT_EQ(save.VideoDesc().aspectRatioX, c.aspectX);
    EXPECT_EQ(save.VideoDesc().aspectRatioY, c.aspectY);
  }
}

TEST(CustomParams, AudioCopyTakesTheLeadingBytesTheSizeNames) {
  struct Case {
    DWORD size;
    WORD channels;
    DWORD rate, bitRate;
    BOOL vbr;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {12, 2, 0, 0, 0},  // up to nChannels
      {32, 2, 44100, 64000, 0},
      {36, 2, 44100, 64000, 1},
      {0xFFFFFFFF, 2, 44100, 64000, 1},  // cut to the full record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    AsfSaver save;
    std::vector<unsigned char> hostBytes(sizeof(AsfAudioDesc));
    AsfAudioDesc full = FullAudio(c.size);
    std::memcpy(hostBytes.data(), &full, sizeof full);
    save.SetAudioDesc(*reinterpret_cast<const AsfAudioDesc*>(hostBytes.data()));
    EXPECT_EQ(save.AudioDesc().size, 36u);
    EXPECT_EQ(save.AudioDesc().format.nChannels, c.channels);
    EXPECT_EQ(save.AudioDesc().format.nSamplesPerSec, c.rate);
    EXPECT_EQ(save.AudioDesc().bitRate, c.bitRate);
    EXPECT_EQ(save.AudioDesc().vbrEnabled, c.vbr);
  }
}

}  // namespace
