// What a writer is created with besides its defaults: the knobs tests turn
// (how many lanes and converter threads a video stream runs, its picture
// encoders, the muxer's limits). A save through the seam's WMCreateWriter
// takes the defaults; rt::CreateWriter(options, ...) takes these.
#pragma once

#include "runtime/writer/asf_muxer.h"
#include "runtime/writer/stream_encoder.h"

namespace rt {

struct WriterOptions {
  // Encoders that take turns on a video stream's pictures; 0 lets the
  // stream choose from the processors and the memory its segments take.
  int videoLanes = 0;
  // Threads that convert pictures beside the stream's worker; 0 converts on
  // the worker; -1 lets the stream choose from the processors the lanes leave.
  int pictureConverters = -1;
  // Threads each lane's encoder spreads a picture over (as far as it can);
  // 0 lets the stream choose with the lanes.
  int videoPictureThreads = 0;
  // Makes each lane's picture encoder; empty: VideoEncoder::Create.
  PictureEncoderFactory videoEncoderFactory;
  // How long the muxer waits for a lagging stream.
  AsfMuxer::Limits muxerLimits;
};

}  // namespace rt
