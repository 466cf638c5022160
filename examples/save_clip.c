/*
 * A small host of the asfsave library: saves two seconds of a moving picture
 * and a tone as a WMV file with a title (a custom save), then reads the
 * title back.
 *
 *   save_clip OUT.wmv
 *
 * Build it against an installed asfsave, through CMake (CMakeLists.txt here)
 * or pkg-config (Makefile here).
 */
#include <asfsave.h>

#ifdef _WIN32
#include <objbase.h>
#endif

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 320, kHeight = 240, kFps = 15, kRate = 44100, kChannels = 2, kSeconds = 2 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: save_clip OUT.wmv\n");
    return 2;
  }
  const char* out = argv[1];
#ifdef _WIN32
  /* A custom save needs COM on its thread; the library never starts it. */
  CoInitializeEx(NULL, COINIT_MULTITHREADED);
#endif

  /* The sound and pictures the host delivers: 16-bit PCM and I420. */
  WAVEFORMATEX wave;
  memset(&wave, 0, sizeof wave);
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = kChannels;
  wave.nSamplesPerSec = kRate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = kChannels * 2;
  wave.nAvgBytesPerSec = kRate * wave.nBlockAlign;
  WM_MEDIA_TYPE audioType;
  memset(&audioType, 0, sizeof audioType);
  audioType.majortype = WMMEDIATYPE_Audio;
  audioType.subtype = WMMEDIASUBTYPE_PCM;
  audioType.bFixedSizeSamples = 1;
  audioType.lSampleSize = wave.nBlockAlign;
  audioType.formattype = WMFORMAT_WaveFormatEx;
  audioType.cbFormat = sizeof wave;
  audioType.pbFormat = (BYTE*)&wave;

  const int frameBytes = kWidth * kHeight * 3 / 2;
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof vih);
  vih.rcSource.right = vih.rcTarget.right = kWidth;
  vih.rcSource.bottom = vih.rcTarget.bottom = kHeight;
  vih.AvgTimePerFrame = 10000000 / kFps;
  vih.bmiHeader.biSize = sizeof vih.bmiHeader;
  vih.bmiHeader.biWidth = kWidth;
  vih.bmiHeader.biHeight = kHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 12;
  vih.bmiHeader.biCompression = 0x30323449; /* 'I420' */
  vih.bmiHeader.biSizeImage = frameBytes;
  WM_MEDIA_TYPE videoType;
  memset(&videoType, 0, sizeof videoType);
  videoType.majortype = WMMEDIATYPE_Video;
  videoType.subtype = WMMEDIASUBTYPE_I420;
  videoType.bFixedSizeSamples = 1;
  videoType.lSampleSize = frameBytes;
  videoType.formattype = WMFORMAT_VideoInfo;
  videoType.cbFormat = sizeof vih;
  videoType.pbFormat = (BYTE*)&vih;

  /* What the file should hold: WMA at 64 kbps, WMV at 300 kbps, a title. */
  AsfAudioDesc audioDesc;
  memset(&audioDesc, 0, sizeof audioDesc);
  audioDesc.size = sizeof audioDesc;
  audioDesc.format = wave;
  audioDesc.bitRate = 64000;
  AsfVideoDesc videoDesc;
  memset(&videoDesc, 0, sizeof videoDesc);
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = kWidth;
  videoDesc.height = kHeight;
  videoDesc.frameRate = kFps;
  videoDesc.bitRate = 300000;
  AsfContentDesc content;
  memset(&content, 0, sizeof content);
  content.size = sizeof content;
  strcpy(content.title, "A clip from the example host");
  strcpy(content.author, "save_clip");

  AsfCustomParams params;
  memset(&params, 0, sizeof params);
  if (strlen(out) >= sizeof params.fileName) {
    fprintf(stderr, "save_clip: the path is too long\n");
    return 1;
  }
  strcpy(params.fileName, out);
  params.audioInputType = &audioType;
  params.videoInputType = &videoType;
  params.audioDesc = &audioDesc;
  params.videoDesc = &videoDesc;
  params.contentDesc = &content;
  AsfSaver* save = SaveAsfStart3(&params);
  if (!save) {
    fprintf(stderr, "save_clip: SaveAsfStart3 failed\n");
    return 1;
  }

  /* Sound while it lags the pictures, as AsfVideoFast2 says. */
  unsigned char* frame = malloc(frameBytes);
  short pcm[kRate / 10 * kChannels];
  long long frames = 0, samples = 0;
  int ok = frame != NULL;
  while (ok && (frames < kFps * kSeconds || samples < (long long)kRate * kSeconds)) {
    if (samples < (long long)kRate * kSeconds && (frames >= kFps * kSeconds || AsfVideoFast2(save))) {
      const int n = kRate / 10;
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < kChannels; ++c)
          pcm[i * kChannels + c] = (short)(8000 * sin(2 * 3.14159265 * 440 * (double)(samples + i) / kRate));
      ok = SaveAsfUpdateAudio2(save, (const BYTE*)pcm, (int)sizeof pcm, samples * 10000000 / kRate);
      samples += n;
    } else {
      for (int y = 0; y < kHeight; ++y)
        memset(frame + y * kWidth, (int)((y + frames * 8) % 220 + 16), kWidth);
      memset(frame + kWidth * kHeight, 128, frameBytes - kWidth * kHeight);
      ok = SaveAsfUpdateVideo2(save, frame, frameBytes, frames * vih.AvgTimePerFrame);
      ++frames;
    }
  }
  free(frame);
  if (!ok) fprintf(stderr, "save_clip: delivering a sample failed\n");
  if (SaveAsfEnd2(save) != 1) {
    fprintf(stderr, "save_clip: SaveAsfEnd2 failed\n");
    return 1;
  }
  if (!ok) return 1;

  AsfContentDesc read;
  memset(&read, 0, sizeof read);
  read.size = sizeof read;
  if (AsfGetAttributeFromFile(out, &read) != 1) {
    fprintf(stderr, "save_clip: AsfGetAttributeFromFile failed\n");
    return 1;
  }
  printf("%s: %lld frames, %.1f s of sound, title \"%s\"\n", out, frames, (double)samples / kRate, read.title);
  return strcmp(read.title, content.title) == 0 ? 0 : 1;
}
