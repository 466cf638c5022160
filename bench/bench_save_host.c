/*
 * One save through the library's exports, timed by the host itself: the same
 * C source builds against libasfsave.so on Linux and against asfsave.dll for
 * Windows (run under Wine), so the two runs do the same work. bench_speed
 * runs both beside the ffmpeg command line.
 *
 *   bench_save_host input FOLDER          writes FOLDER/video.bgr (one second of
 *                                         top-down 640x480 BGR24 frames) and
 *                                         FOLDER/audio.pcm (one second of 44.1
 *                                         kHz stereo s16le), the input ffmpeg
 *                                         loops, and FOLDER/video.dib, the same
 *                                         pictures as bottom-up DIBs
 *   bench_save_host save FILE SECONDS     a custom save (SaveAsfStart3) of that
 *                                         input (video.dib and audio.pcm in the
 *                                         current folder) looped: 640x480 at 30
 *                                         frames/s, 1000 kbps video, the 44.1
 *                                         kHz stereo WMA format nearest 128 kbps
 *
 * The save reads the pictures from video.dib on a thread of its own while it
 * delivers them, a few ahead, as ffmpeg reads video.bgr on its input thread:
 * the process holds no more than those few pictures of its own, so its peak
 * memory is the library's, and the reading neither comes before the save
 * nor holds up the thread that delivers.
 *
 * The save prints one line: "save: wall W s, cpu C s, BYTES bytes, F frames",
 * the wall and processor time from AsfInit to the end of SaveAsfEnd2 (the
 * process's start, Wine's included, is left out).
 */
#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 /* condition variables */
#endif
#include <windows.h>
#include <objbase.h>
#else
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#endif

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asfsave.h"

enum {
  kWidth = 640,
  kHeight = 480,
  kStride = kWidth * 3,
  kFrameBytes = kStride * kHeight,
  kDistinctFrames = 30, /* one second, looped */
  kRate = 44100,
  kChannels = 2,
  kAudioChunk = 4410, /* 100 ms buffers */
  kVideoBitRate = 1000000,
  kAudioBitRate = 128000
};
static const LONGLONG kFrameTime = 333333;

/* ---- clocks ------------------------------------------------------------------ */

static double WallSeconds(void) {
#ifdef _WIN32
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
#else
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
#endif
}

/* User and system time of the whole process, every thread. */
static double CpuSeconds(void) {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const ULONGLONG k = ((ULONGLONG)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime;
  const ULONGLONG u = ((ULONGLONG)user.dwHighDateTime << 32) | user.dwLowDateTime;
  return (double)(k + u) / 1e7;
#else
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
         (double)usage.ru_stime.tv_usec / 1e6;
#endif
}

/* ---- the input ------------------------------------------------------------------ */

/* Moving bars with a gradient and some noise, as bench_writer makes them:
 * enough detail to keep the encoder honest. Bottom-up BGR rows, as DIBs are. */
static BYTE* MakeFrames(void) {
  BYTE* frames = (BYTE*)malloc((size_t)kFrameBytes * kDistinctFrames);
  if (!frames) return NULL;
  unsigned seed = 12345;
  for (int n = 0; n < kDistinctFrames; ++n)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        BYTE* p = frames + (size_t)n * kFrameBytes + ((size_t)(kHeight - 1 - y) * kWidth + (size_t)x) * 3;
        const int bar = ((x + n * 8) * 8 / kWidth) % 8;
        for (int c = 0; c < 3; ++c) {
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          const int base = ((bar >> c) & 1) ? 200 : 40;
          int v = base - y / 8 + (int)(seed % 9) - 4;
          p[c] = (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
  return frames;
}

/* One second of two tones, 440 Hz left and 550 Hz right. */
static short* MakeSound(void) {
  short* pcm = (short*)malloc(sizeof(short) * kRate * kChannels);
  if (!pcm) return NULL;
  for (int i = 0; i < kRate; ++i)
    for (int c = 0; c < kChannels; ++c)
      pcm[i * kChannels + c] = (short)(8000 * sin(2 * 3.14159265 * (440 + 110 * c) * i / kRate));
  return pcm;
}

static int WriteInput(const char* folder) {
  BYTE* frames = MakeFrames();
  short* pcm = MakeSound();
  char path[1024];
  int ok = frames && pcm;
  snprintf(path, sizeof path, "%s/video.bgr", folder);
  FILE* v = ok ? fopen(path, "wb") : NULL;
  ok = ok && v;
  /* ffmpeg reads top-down rows: the same pictures in display order. */
  for (int n = 0; ok && n < kDistinctFrames; ++n)
    for (int y = kHeight - 1; ok && y >= 0; --y)
      ok = fwrite(frames + (size_t)n * kFrameBytes + (size_t)y * kStride, 1, kStride, v) == kStride;
  if (v) ok = fclose(v) == 0 && ok;
  snprintf(path, sizeof path, "%s/video.dib", folder);
  FILE* d = ok ? fopen(path, "wb") : NULL;
  ok = ok && d && fwrite(frames, kFrameBytes, kDistinctFrames, d) == kDistinctFrames;
  if (d) ok = fclose(d) == 0 && ok;
  snprintf(path, sizeof path, "%s/audio.pcm", folder);
  FILE* a = ok ? fopen(path, "wb") : NULL;
  ok = ok && a && fwrite(pcm, sizeof(short) * kChannels, kRate, a) == kRate;
  if (a) ok = fclose(a) == 0 && ok;
  free(frames);
  free(pcm);
  if (!ok) printf("cannot write the input into %s\n", folder);
  return ok ? 0 : 1;
}

/* ---- the save ------------------------------------------------------------------ */

/* The 44.1 kHz stereo format nearest the audio rate among those listed. */
static int PickAudioDesc(AsfAudioDesc* picked) {
  int count = 0;
  if (AsfQuerySupportAudioFormat(NULL, &count) != 0 || count <= 0) return 0;
  AsfAudioDesc* descs = (AsfAudioDesc*)calloc((size_t)count, sizeof(AsfAudioDesc));
  if (!descs) return 0;
  for (int i = 0; i < count; ++i) descs[i].size = sizeof(AsfAudioDesc);
  int filled = count, best = -1;
  if (AsfQuerySupportAudioFormat(descs, &filled) == 0)
    for (int i = 0; i < filled; ++i) {
      if (descs[i].format.nSamplesPerSec != kRate || descs[i].format.nChannels != kChannels) continue;
      if (best < 0 || labs((long)descs[i].bitRate - kAudioBitRate) < labs((long)descs[best].bitRate - kAudioBitRate))
        best = i;
    }
  if (best >= 0) *picked = descs[best];
  free(descs);
  return best >= 0;
}

static long long FileBytes(const char* file) {
  FILE* f = fopen(file, "rb");
  if (!f) return -1;
  long long size = -1;
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) == 0) size = (long long)ftello(f);
#endif
  fclose(f);
  return size;
}

/* ---- the pictures, read ahead on a thread of their own ------------------------ */

enum { kReadAhead = 4 };

typedef struct {
  FILE* file; /* video.dib: the looped second's pictures, bottom-up */
  BYTE* slots[kReadAhead];
  int total;  /* pictures the save delivers */
  int read;   /* read so far, guarded by lock */
  int done;   /* delivered and given back, guarded by lock */
  int failed; /* a read failed, guarded by lock */
#ifdef _WIN32
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE changed;
  HANDLE thread;
#else
  pthread_mutex_t lock;
  pthread_cond_t changed;
  pthread_t thread;
#endif
} Reader;

static void Lock(Reader* r) {
#ifdef _WIN32
  EnterCriticalSection(&r->lock);
#else
  pthread_mutex_lock(&r->lock);
#endif
}

static void Unlock(Reader* r) {
#ifdef _WIN32
  LeaveCriticalSection(&r->lock);
#else
  pthread_mutex_unlock(&r->lock);
#endif
}

static void Wait(Reader* r) {
#ifdef _WIN32
  SleepConditionVariableCS(&r->changed, &r->lock, INFINITE);
#else
  pthread_cond_wait(&r->changed, &r->lock);
#endif
}

static void Changed(Reader* r) {
#ifdef _WIN32
  WakeAllConditionVariable(&r->changed);
#else
  pthread_cond_broadcast(&r->changed);
#endif
}

static void ReadPictures(Reader* r) {
  for (int n = 0; n < r->total; ++n) {
    Lock(r);
    while (n - r->done >= kReadAhead) Wait(r);
    Unlock(r);
    const long at = (long)(n % kDistinctFrames) * kFrameBytes;
    const int ok = fseek(r->file, at, SEEK_SET) == 0 && fread(r->slots[n % kReadAhead], kFrameBytes, 1, r->file) == 1;
    Lock(r);
    if (ok) ++r->read;
    else r->failed = 1;
    Changed(r);
    Unlock(r);
    if (!ok) return;
  }
}

#ifdef _WIN32
static DWORD WINAPI ReaderThread(LPVOID reader) {
  ReadPictures((Reader*)reader);
  return 0;
}
#else
static void* ReaderThread(void* reader) {
  ReadPictures((Reader*)reader);
  return NULL;
}
#endif

/* Opens video.dib and starts reading its first pictures (before the save's
 * clock starts, as ffmpeg opens its input before it encodes). */
static int StartReader(Reader* r, int total) {
  memset(r, 0, sizeof *r);
  r->total = total;
  for (int i = 0; i < kReadAhead; ++i)
    if (!(r->slots[i] = (BYTE*)malloc(kFrameBytes))) return 0;
  if (!(r->file = fopen("video.dib", "rb"))) return 0;
#ifdef _WIN32
  InitializeCriticalSection(&r->lock);
  InitializeConditionVariable(&r->changed);
  r->thread = CreateThread(NULL, 0, ReaderThread, r, 0, NULL);
  return r->thread != NULL;
#else
  pthread_mutex_init(&r->lock, NULL);
  pthread_cond_init(&r->changed, NULL);
  return pthread_create(&r->thread, NULL, ReaderThread, r) == 0;
#endif
}

/* Picture n once it is read, or NULL where the reading failed. */
static const BYTE* NextPicture(Reader* r, int n) {
  Lock(r);
  while (r->read <= n && !r->failed) Wait(r);
  const int ready = r->read > n;
  Unlock(r);
  return ready ? r->slots[n % kReadAhead] : NULL;
}

/* Picture n has been delivered (the library copied it): its slot is free. */
static void GiveBack(Reader* r) {
  Lock(r);
  ++r->done;
  Changed(r);
  Unlock(r);
}

/* After every picture was taken or the reading failed. */
static void StopReader(Reader* r) {
#ifdef _WIN32
  WaitForSingleObject(r->thread, INFINITE);
  CloseHandle(r->thread);
  DeleteCriticalSection(&r->lock);
#else
  pthread_join(r->thread, NULL);
  pthread_mutex_destroy(&r->lock);
  pthread_cond_destroy(&r->changed);
#endif
  fclose(r->file);
  for (int i = 0; i < kReadAhead; ++i) free(r->slots[i]);
}

/* The second of sound that `input` wrote. */
static short* ReadSound(void) {
  short* pcm = (short*)malloc(sizeof(short) * kRate * kChannels);
  FILE* a = pcm ? fopen("audio.pcm", "rb") : NULL;
  const int ok = a && fread(pcm, sizeof(short) * kChannels, kRate, a) == kRate;
  if (a) fclose(a);
  if (ok) return pcm;
  free(pcm);
  return NULL;
}

static int Save(const char* file, double seconds) {
  const int totalFrames = (int)(seconds * 30);
  short* pcm = ReadSound();
  Reader reader;
  if (!pcm || !StartReader(&reader, totalFrames)) {
    printf("cannot read video.dib and audio.pcm in the current folder (bench_save_host input .)\n");
    return 1;
  }

  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof vih);
  vih.rcSource.right = vih.rcTarget.right = kWidth;
  vih.rcSource.bottom = vih.rcTarget.bottom = kHeight;
  vih.AvgTimePerFrame = kFrameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kWidth;
  vih.bmiHeader.biHeight = kHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biSizeImage = kFrameBytes;
  WM_MEDIA_TYPE video;
  memset(&video, 0, sizeof video);
  video.majortype = WMMEDIATYPE_Video;
  video.subtype = WMMEDIASUBTYPE_RGB24;
  video.bFixedSizeSamples = 1;
  video.lSampleSize = kFrameBytes;
  video.formattype = WMFORMAT_VideoInfo;
  video.cbFormat = sizeof vih;
  video.pbFormat = (BYTE*)&vih;

  WAVEFORMATEX wave;
  memset(&wave, 0, sizeof wave);
  wave.wFormatTag = 1; /* PCM */
  wave.nChannels = kChannels;
  wave.nSamplesPerSec = kRate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = kChannels * 2;
  wave.nAvgBytesPerSec = kRate * wave.nBlockAlign;
  WM_MEDIA_TYPE audio;
  memset(&audio, 0, sizeof audio);
  audio.majortype = WMMEDIATYPE_Audio;
  audio.subtype = WMMEDIASUBTYPE_PCM;
  audio.bFixedSizeSamples = 1;
  audio.lSampleSize = wave.nBlockAlign;
  audio.formattype = WMFORMAT_WaveFormatEx;
  audio.cbFormat = sizeof wave;
  audio.pbFormat = (BYTE*)&wave;

#ifdef _WIN32
  /* The custom start asks COM for the language tag: a host initialises COM
   * on its thread, the library never does. */
  const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
#endif
  const double wall0 = WallSeconds(), cpu0 = CpuSeconds();
  if (AsfInit() != 1) {
    printf("AsfInit failed\n");
    return 1;
  }
  AsfAudioDesc audioDesc;
  if (!PickAudioDesc(&audioDesc)) {
    printf("no 44.1 kHz stereo audio format\n");
    return 1;
  }
  AsfVideoDesc videoDesc;
  memset(&videoDesc, 0, sizeof videoDesc);
  videoDesc.size = sizeof videoDesc;
  videoDesc.width = kWidth;
  videoDesc.height = kHeight;
  videoDesc.frameRate = 30;
  videoDesc.bitRate = kVideoBitRate;
  AsfCustomParams params;
  memset(&params, 0, sizeof params);
  snprintf(params.fileName, sizeof params.fileName, "%s", file);
  params.audioInputType = &audio;
  params.videoInputType = &video;
  params.audioDesc = &audioDesc;
  params.videoDesc = &videoDesc;
  AsfSaver* save = SaveAsfStart3(&params);
  if (!save) {
    printf("the save did not start\n");
    return 1;
  }

  const long long totalSamples = (long long)(seconds * kRate);
  long long samples = 0;
  int framesWritten = 0, refused = 0;
  while (framesWritten < totalFrames || samples < totalSamples) {
    const LONGLONG audioTime = samples * 10000000LL / kRate, videoTime = framesWritten * kFrameTime;
    if (framesWritten >= totalFrames || (samples < totalSamples && audioTime <= videoTime)) {
      long long n = totalSamples - samples < kAudioChunk ? totalSamples - samples : kAudioChunk;
      const long long at = samples % kRate;
      if (n > kRate - at) n = kRate - at; /* up to the end of the looped second */
      if (!SaveAsfUpdateAudio2(save, (const BYTE*)(pcm + at * kChannels), (int)(n * kChannels * 2), audioTime))
        ++refused;
      samples += n;
    } else {
      const BYTE* picture = NextPicture(&reader, framesWritten);
      if (!picture) {
        printf("cannot read video.dib\n");
        return 1;
      }
      if (!SaveAsfUpdateVideo2(save, picture, kFrameBytes, videoTime)) ++refused;
      GiveBack(&reader);
      ++framesWritten;
    }
  }
  const int ended = SaveAsfEnd2(save);
  const double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0;
  StopReader(&reader);
  free(pcm);
  printf("save: wall %.3f s, cpu %.3f s, %lld bytes, %d frames\n", wall, cpu, FileBytes(file), framesWritten);
#ifdef _WIN32
  if (SUCCEEDED(com)) CoUninitialize();
#endif
  if (refused) printf("%d samples refused\n", refused);
  if (ended != 1) printf("the save did not end\n");
  return refused || ended != 1;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 3 && strcmp(argv[1], "input") == 0) return WriteInput(argv[2]);
  if (argc == 4 && strcmp(argv[1], "save") == 0 && atof(argv[3]) > 0) return Save(argv[2], atof(argv[3]));
  printf("usage: bench_save_host input FOLDER | save FILE SECONDS\n");
  return 2;
}
