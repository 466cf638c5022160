/*
 * The peak memory of a save given its sound in one large buffer (a plain
 * program, Linux):
 *
 *   bench_sound_buffer [MB, default 423] [folder, default $TMPDIR or /tmp]
 *
 * Each case runs in a child process of its own: the host fills one buffer of
 * 16-bit PCM of the given size (a tone), notes its peak resident memory
 * (VmHWM), saves the buffer with one SaveAsfUpdateAudio2 into an audio-only
 * system profile and ends the save, then notes the peak again. The cases:
 * 44.1 kHz stereo into 44.1 kHz stereo (the sound goes to the encoder as it
 * is) and 48 kHz stereo into 22.05 kHz mono (resampled and mixed down).
 *
 * Per case one line: the buffer, the host's peak before the save, the whole
 * process's peak after it, what the save added over the host's own buffer
 * (after - before) and both against the buffer; and the seconds of sound the
 * file holds (ffprobe) against the buffer's. The host's buffer and the one
 * copy of it that the delivery makes into the runtime's sample are the
 * floor: about 1x added.
 */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asfsave.h"

typedef struct Case {
  const char* name;
  int rate;
  int channels;
  int wmaProfile; /* index in the audio-only list */
} Case;

/* The audio-only list: 4 is 44.1 kHz stereo at 64 kbps, 0 is 22.05 kHz mono
 * at 24 kbps. */
static const Case kCases[] = {
    {"44.1 kHz stereo -> 44.1 kHz stereo", 44100, 2, 4},
    {"48 kHz stereo -> 22.05 kHz mono", 48000, 2, 0},
};

typedef struct Outcome {
  int ok;
  double peakBefore; /* MiB */
  double peakAfter;
} Outcome;

static double PeakMiB(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  double kib = -1;
  if (!f) return -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atof(line + 6);
  fclose(f);
  return kib / 1024.0;
}

static Outcome SaveOne(const Case* c, size_t bytes, const char* file) {
  Outcome o = {0, 0, 0};
  WAVEFORMATEX wave;
  WM_MEDIA_TYPE type;
  const size_t block = (size_t)c->channels * 2;
  const size_t frames = bytes / block;
  uint8_t* sound;
  AsfSaver* save;
  size_t i;
  if (AsfInit() != 1) return o;
  memset(&wave, 0, sizeof wave);
  wave.wFormatTag = 1;
  wave.nChannels = (WORD)c->channels;
  wave.nSamplesPerSec = (DWORD)c->rate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = (WORD)block;
  wave.nAvgBytesPerSec = (DWORD)(c->rate * block);
  memset(&type, 0, sizeof type);
  type.majortype = WMMEDIATYPE_Audio;
  type.subtype = WMMEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = 1;
  type.lSampleSize = (ULONG)block;
  type.formattype = WMFORMAT_WaveFormatEx;
  type.cbFormat = sizeof wave;
  type.pbFormat = (BYTE*)&wave;
  sound = (uint8_t*)malloc(frames * block);
  if (!sound) return o;
  for (i = 0; i < frames; ++i) {
    const int16_t v = (int16_t)(12000.0 * sin(2 * 3.14159265358979 * 440.0 * (double)i / c->rate));
    int ch;
    for (ch = 0; ch < c->channels; ++ch) memcpy(sound + (i * block) + ch * 2, &v, 2);
  }
  o.peakBefore = PeakMiB();
  save = SaveAsfStart2(file, c->wmaProfile, &type, NULL, 1);
  if (save) {
    const int delivered = SaveAsfUpdateAudio2(save, sound, (int)(frames * block), 0);
    const int ended = SaveAsfEnd2(save);
    o.ok = delivered == 1 && ended == 1;
  }
  o.peakAfter = PeakMiB();
  free(sound);
  return o;
}

static double FileSeconds(const char* file) {
  char command[1200];
  char text[64] = {0};
  FILE* p;
  snprintf(command, sizeof command,
           "ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 '%s'", file);
  p = popen(command, "r");
  if (!p) return -1;
  if (!fgets(text, sizeof text, p)) text[0] = 0;
  pclose(p);
  return text[0] ? atof(text) : -1;
}

int main(int argc, char** argv) {
  const double mb = argc > 1 ? atof(argv[1]) : 423;
  const char* folder = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  const size_t bytes = (size_t)(mb * 1e6);
  size_t k;
  printf("one sound buffer of %.0f MB (%.1f MiB), one delivery, an audio-only save\n", mb, bytes / 1048576.0);
  for (k = 0; k < sizeof kCases / sizeof kCases[0]; ++k) {
    const Case* c = &kCases[k];
    char file[1024];
    int fds[2];
    pid_t child;
    Outcome o = {0, 0, 0};
    const double bufferMiB = bytes / 1048576.0;
    const double seconds = (double)(bytes / (c->channels * 2)) / c->rate;
    snprintf(file, sizeof file, "%s/bench_sound_buffer_%u.wma", folder, (unsigned)k);
    if (pipe(fds) != 0) return 1;
    child = fork();
    if (child == 0) {
      close(fds[0]);
      o = SaveOne(c, bytes, file);
      if (write(fds[1], &o, sizeof o) != (ssize_t)sizeof o) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    if (child < 0 || read(fds[0], &o, sizeof o) != (ssize_t)sizeof o) o.ok = 0;
    close(fds[0]);
    if (child > 0) waitpid(child, NULL, 0);
    printf("%s: %s; host's peak before the save %.1f MiB, after %.1f MiB: the save added %.1f MiB "
           "(%.2fx the buffer), the whole peak %.2fx the buffer; the file's sound %.3f s of %.3f s\n",
           c->name, o.ok ? "saved" : "FAILED", o.peakBefore, o.peakAfter, o.peakAfter - o.peakBefore,
           (o.peakAfter - o.peakBefore) / bufferMiB, o.peakAfter / bufferMiB, FileSeconds(file), seconds);
    remove(file);
  }
  return 0;
}
