// A leaky-bucket check of an ASF file, read with its own small walk of the
// header and the data packets (nothing of the runtime's reader), so a fault
// in the writer's objects cannot hide itself by being read back the same way.
//
// Per stream it takes the declared rate R and window W (the Extended Stream
// Properties' data bit rate and buffer size; the Stream Bitrate Properties'
// rate where a stream has no extended properties), rebuilds the stream's
// whole media objects from their fragments, and replays them through a
// bucket of B = R * W / 1000 bits: it drains at R between the objects'
// presentation times, each object adds its 8 * size bits at its time, and
// it is never below empty. The excess is how far the fullest moment goes
// over B, as a share of B.
//
// Plain C++ and the standard library only: the benches link it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bucket {

// One whole media object of a stream.
struct MediaObject {
  int64_t timeMs = 0;  // presentation time less the file's preroll
  uint32_t size = 0;   // bytes
  bool keyFrame = false;
};

// The fullest moment of a replay.
struct Replay {
  double worstFullness = 0;  // the fullest the bucket was, as a share of B
  double excess = 0;         // max(0, fullest - B) / B
};
// Replays the objects, in their order, through a bucket of `bitrate` bits/s
// and `windowMs`. A bucket of no size (no rate or no window) is full at
// once: any object gives an infinite excess, none gives 0.
Replay ReplayBucket(const std::vector<MediaObject>& objects, double bitrate, double windowMs);

struct StreamCheck {
  int number = 0;
  int propertiesOrder = -1;  // which Stream Properties Object of the file it has (demuxers count streams so)
  bool video = false, audio = false;  // from the Stream Properties' type
  bool hasExtendedProperties = false;
  // What the header declares.
  uint32_t dataBitrate = 0;          // Extended Stream Properties (bits/s)
  uint32_t bufferMs = 0;             // Extended Stream Properties
  uint32_t initialFullnessMs = 0;    // Extended Stream Properties
  int64_t averageTimePerFrame = 0;   // Extended Stream Properties (100 ns)
  uint32_t bitratePropertiesRate = 0;  // Stream Bitrate Properties (0: none)
  // The rate and window the bucket is replayed with.
  uint32_t declaredBitrate = 0;
  uint32_t windowMs = 0;
  // What the data holds.
  std::vector<MediaObject> objects;  // in the file's order
  uint64_t bytes = 0;
  int incompleteObjects = 0;  // objects some of whose fragments are missing
  double durationSeconds = 0;  // the objects' span, one object's spacing included
  double carriedBitrate = 0;   // 8 * bytes / duration
  Replay replay;
};

struct FileCheck {
  bool ok = false;
  std::string error;  // why the file could not be read, when not ok
  uint32_t maxBitrate = 0;  // File Properties
  uint64_t prerollMs = 0;
  uint32_t packetSize = 0;
  uint64_t packets = 0;  // read from the Data Object
  std::vector<StreamCheck> streams;  // by stream number
  int streamPropertiesSeen = 0;
  const StreamCheck* Stream(int number) const;
  const StreamCheck* FirstVideo() const;
};

// The rate carried over the stream's whole key frame intervals from its
// start (objects before the last interval boundary the stream passes; all
// of them when it is shorter than one interval). A stream that holds its
// bucket carries its rate over whole intervals; in a last interval it ends
// early in, it may carry up to a buffer more, as its key picture and the
// front of the interval's plan are there without the rest.
double CarriedOverWholeIntervals(const StreamCheck& stream, int64_t intervalMs);

FileCheck CheckBytes(const std::vector<uint8_t>& bytes);
FileCheck CheckFile(const std::string& path);

// The stream's figures on one line, as bucket_check prints them.
std::string Describe(const StreamCheck& stream);

}  // namespace bucket
