// The leaky-bucket check of tests/support/bucket_check.h on files, for use
// while tuning the rate control:
//
//   bucket_check [--objects] FILE...
//
// prints, per file, a line of what its File Properties declare and one line
// per stream: the declared rate and window, the carried rate, the whole
// objects, the bucket's fullest moment over its size and the excess over it.
// --objects adds a line per whole object (stream, time in ms, bytes, key).
// Exit status 1 when a file cannot be read (the reason goes to stderr).
#include "bucket_check.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool listObjects = argc > 1 && std::strcmp(argv[1], "--objects") == 0;
  const int first = listObjects ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: bucket_check [--objects] FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    const bucket::FileCheck file = bucket::CheckFile(argv[i]);
    if (!file.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[i], file.error.c_str());
      status = 1;
      continue;
    }
    std::printf("# %s: max bitrate %.1f kbps, preroll %llu ms, %llu packets of %u bytes\n", argv[i],
                file.maxBitrate / 1000.0, static_cast<unsigned long long>(file.prerollMs),
                static_cast<unsigned long long>(file.packets), file.packetSize);
    for (const bucket::StreamCheck& s : file.streams) std::printf("%s\n", bucket::Describe(s).c_str());
    if (listObjects)
      for (const bucket::StreamCheck& s : file.streams)
        for (const bucket::MediaObject& o : s.objects)
          std::printf("object %d %lld %u%s\n", s.number, static_cast<long long>(o.timeMs), o.size, o.keyFrame ? " K" : "");
  }
  return status;
}
