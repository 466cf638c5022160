/*
 * A Windows host of asfsave.dll, run under Wine by the test command.
 *
 *   asfsave_wine_host exports        the export table, ordinals, load state,
 *                                    record sizes as a 32-bit host sees them
 *   asfsave_wine_host save FILE      a short WMV save through functions
 *                                    imported by ordinal; writes FILE and
 *                                    FILE.expect (what the Linux-side check
 *                                    compares the file with)
 *
 * The host links nothing of the library: it loads the DLL at run time, as a
 * host importing by ordinal would. Exit status 0 when every check holds.
 */
#include <windows.h>

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asfsave.h"

static int failures = 0;

#define CHECK(cond, ...)                                   \
  do {                                                     \
    if (!(cond)) {                                         \
      ++failures;                                          \
      printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      printf(__VA_ARGS__);                                 \
      printf("\n");                                        \
    }                                                      \
  } while (0)

/* The boundary: every export with its fixed ordinal. */
static const char* const kExportNames[24] = {
    "AsfInit",             "AsfGetProfileCount",      "AsfGetProfileCountForWMV",
    "AsfGetProfileCountForWMA", "AsfGetProfileName",  "AsfGetProfileNameForWMV",
    "AsfGetProfileNameForWMA", "AsfGetProfileVideoFormat", "AsfGetProfileAudioFormat",
    "SaveAsfStart",        "SaveAsfStart2",           "SaveAsfUpdateVideo",
    "SaveAsfUpdateVideo2", "SaveAsfUpdateAudio",      "SaveAsfUpdateAudio2",
    "SaveAsfEnd",          "SaveAsfEnd2",             "AsfVideoFast",
    "AsfVideoFast2",       "AsfEnd",                  "SaveAsfStart3",
    "AsfGetAttributeFromFile", "AsfQuerySupportAudioFormat", "SaveAsfStart21"};

/* Function pointer types taken from the public prototypes, so a host's view of
 * each signature (cdecl, 64-bit times as two halves) is the header's. */
typedef __typeof__(&AsfInit) PfnAsfInit;
typedef __typeof__(&AsfGetProfileCount) PfnAsfGetProfileCount;
typedef __typeof__(&AsfGetProfileCountForWMV) PfnAsfGetProfileCountForWMV;
typedef __typeof__(&AsfGetProfileNameForWMV) PfnAsfGetProfileNameForWMV;
typedef __typeof__(&AsfGetProfileVideoFormat) PfnAsfGetProfileVideoFormat;
typedef __typeof__(&SaveAsfUpdateVideo) PfnSaveAsfUpdateVideo;
typedef __typeof__(&SaveAsfUpdateVideo2) PfnSaveAsfUpdateVideo2;
typedef __typeof__(&SaveAsfUpdateAudio2) PfnSaveAsfUpdateAudio2;
typedef __typeof__(&SaveAsfEnd) PfnSaveAsfEnd;
typedef __typeof__(&SaveAsfEnd2) PfnSaveAsfEnd2;
typedef __typeof__(&AsfVideoFast) PfnAsfVideoFast;
typedef __typeof__(&AsfVideoFast2) PfnAsfVideoFast2;
typedef __typeof__(&AsfEnd) PfnAsfEnd;
typedef __typeof__(&AsfGetAttributeFromFile) PfnAsfGetAttributeFromFile;
typedef __typeof__(&SaveAsfStart21) PfnSaveAsfStart21;

static HMODULE LoadLibraryUnderTest(void) {
  HMODULE dll = LoadLibraryA("asfsave.dll");
  if (!dll) printf("FAIL: LoadLibraryA(asfsave.dll): error %lu\n", (unsigned long)GetLastError());
  return dll;
}

static FARPROC ByOrdinal(HMODULE dll, int ordinal) {
  return GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
}

/* The loaded image's export directory: exactly the 24 names, ordinals 1..24,
 * no data and nothing else. */
static void CheckExportDirectory(HMODULE dll) {
  const BYTE* base = (const BYTE*)dll;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS32* nt = (const IMAGE_NT_HEADERS32*)(base + dos->e_lfanew);
  CHECK(nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC, "not a 32-bit image");
  const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  CHECK(dir->VirtualAddress != 0 && dir->Size != 0, "no export directory");
  if (!dir->VirtualAddress) return;
  const IMAGE_EXPORT_DIRECTORY* exp = (const IMAGE_EXPORT_DIRECTORY*)(base + dir->VirtualAddress);
  CHECK(strcmp((const char*)(base + exp->Name), "asfsave.dll") == 0, "module name %s",
        (const char*)(base + exp->Name));
  CHECK(exp->Base == 1, "ordinal base %lu", (unsigned long)exp->Base);
  CHECK(exp->NumberOfFunctions == 24, "%lu functions", (unsigned long)exp->NumberOfFunctions);
  CHECK(exp->NumberOfNames == 24, "%lu names", (unsigned long)exp->NumberOfNames);
  const DWORD* names = (const DWORD*)(base + exp->AddressOfNames);
  const WORD* nameOrdinals = (const WORD*)(base + exp->AddressOfNameOrdinals);
  const DWORD* functions = (const DWORD*)(base + exp->AddressOfFunctions);
  for (DWORD i = 0; i < exp->NumberOfNames && i < 24; ++i) {
    const char* name = (const char*)(base + names[i]);
    const DWORD ordinal = exp->Base + nameOrdinals[i];
    CHECK(ordinal >= 1 && ordinal <= 24 && strcmp(name, kExportNames[ordinal - 1]) == 0,
          "name %s has ordinal %lu", name, (unsigned long)ordinal);
  }
  /* Every address is code inside the image, not a forwarder into another DLL. */
  for (DWORD i = 0; i < exp->NumberOfFunctions && i < 24; ++i) {
    const DWORD rva = functions[i];
    CHECK(rva != 0 && !(rva >= dir->VirtualAddress && rva < dir->VirtualAddress + dir->Size),
          "ordinal %lu is empty or forwarded", (unsigned long)(i + 1));
  }
}

static void CheckRecordSizes(void) {
  CHECK(sizeof(AsfCustomParams) == 284, "AsfCustomParams is %u", (unsigned)sizeof(AsfCustomParams));
  CHECK(sizeof(AsfContentDesc) == 1304, "AsfContentDesc is %u", (unsigned)sizeof(AsfContentDesc));
  CHECK(sizeof(AsfAudioDesc) == 36, "AsfAudioDesc is %u", (unsigned)sizeof(AsfAudioDesc));
  CHECK(sizeof(AsfVideoDesc) == 40, "AsfVideoDesc is %u", (unsigned)sizeof(AsfVideoDesc));
  CHECK(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is %u", (unsigned)sizeof(WAVEFORMATEX));
  CHECK(sizeof(WM_MEDIA_TYPE) == 72, "WM_MEDIA_TYPE is %u", (unsigned)sizeof(WM_MEDIA_TYPE));
  CHECK(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is %u", (unsigned)sizeof(VIDEOINFOHEADER));
  CHECK(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is %u", (unsigned)sizeof(BITMAPINFOHEADER));
  /* The fields hosts fill by offset. */
  CHECK(offsetof(AsfCustomParams, fileName) == 4, "fileName");
  CHECK(offsetof(AsfCustomParams, audioInputType) == 264, "audioInputType");
  CHECK(offsetof(AsfCustomParams, contentDesc) == 280, "contentDesc");
  CHECK(offsetof(AsfAudioDesc, format) == 8, "format");
  CHECK(offsetof(AsfAudioDesc, bitRate) == 28, "bitRate");
  CHECK(offsetof(AsfAudioDesc, vbrEnabled) == 32, "vbrEnabled");
  CHECK(offsetof(AsfVideoDesc, frameRate) == 16, "frameRate");
  CHECK(offsetof(AsfVideoDesc, aspectRatioX) == 28, "aspectRatioX");
  CHECK(offsetof(AsfContentDesc, rating) == 1044, "rating");
  CHECK(offsetof(WM_MEDIA_TYPE, formattype) == 44, "formattype");
  CHECK(offsetof(WM_MEDIA_TYPE, pbFormat) == 68, "pbFormat");
}

static int RunExportChecks(void) {
  CheckRecordSizes();
  HMODULE dll = LoadLibraryUnderTest();
  if (!dll) return 1;
  CheckExportDirectory(dll);

  /* By name and by ordinal the loader gives the same function. */
  for (int i = 0; i < 24; ++i) {
    FARPROC byName = GetProcAddress(dll, kExportNames[i]);
    FARPROC byOrdinal = ByOrdinal(dll, i + 1);
    CHECK(byName != NULL, "%s not found by name", kExportNames[i]);
    CHECK(byName == byOrdinal, "%s: by name %p, by ordinal %d %p", kExportNames[i], (void*)byName,
          i + 1, (void*)byOrdinal);
  }
  CHECK(ByOrdinal(dll, 25) == NULL, "an ordinal past the table resolves");
  CHECK(GetProcAddress(dll, "_AsfInit") == NULL && GetProcAddress(dll, "AsfInit@0") == NULL,
        "decorated names are exported");
  CHECK(GetProcAddress(dll, "DllMain") == NULL, "the entry function is exported");

  /* Loading did no work: the state starts empty. */
  PfnAsfGetProfileCount count = (PfnAsfGetProfileCount)ByOrdinal(dll, 2);
  PfnSaveAsfUpdateVideo updateVideo = (PfnSaveAsfUpdateVideo)ByOrdinal(dll, 12);
  PfnSaveAsfEnd end = (PfnSaveAsfEnd)ByOrdinal(dll, 16);
  PfnAsfVideoFast videoFast = (PfnAsfVideoFast)ByOrdinal(dll, 18);
  if (count && updateVideo && end && videoFast) {
    BYTE frame[4] = {0};
    CHECK(count() == 0, "profiles listed before AsfInit");
    CHECK(updateVideo(frame, (int)sizeof frame) == 0, "video delivered without a default save");
    CHECK(videoFast() == 0, "AsfVideoFast without a default save");
    CHECK(end() == 0, "SaveAsfEnd without a default save");
  }

  /* AsfEnd through ordinal 20 does nothing and gives 1. */
  PfnAsfEnd asfEnd = (PfnAsfEnd)ByOrdinal(dll, 20);
  if (asfEnd) CHECK(asfEnd() == 1, "AsfEnd");

  /* SaveAsfStart21 through ordinal 24: without a file name there is no save. */
  PfnSaveAsfStart21 start21 = (PfnSaveAsfStart21)ByOrdinal(dll, 24);
  if (start21) CHECK(start21(NULL, 0, NULL, NULL, 4, 3) == NULL, "a save without a file name");

  CHECK(FreeLibrary(dll), "FreeLibrary");
  /* A second load starts from empty state again and unloads cleanly. */
  dll = LoadLibraryUnderTest();
  if (dll) {
    count = (PfnAsfGetProfileCount)ByOrdinal(dll, 2);
    CHECK(count && count() == 0, "state after reloading");
    CHECK(FreeLibrary(dll), "FreeLibrary after reloading");
  }
  printf("exports: %s\n", failures ? "FAILED" : "24 exports by name and ordinal, record sizes ok");
  return failures ? 1 : 0;
}

/* ---- a real save through the DLL ------------------------------------------ */

/* Bottom-up BGR picture: bars that move a few pixels per frame. */
static void FillFrame(BYTE* dib, int width, int height, int stride, int frame) {
  for (int y = 0; y < height; ++y) {
    BYTE* row = dib + (size_t)(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const int bar = ((x + frame * 4) * 8 / width) % 8;
      row[x * 3 + 0] = (BYTE)((bar & 1) ? 200 : 30);
      row[x * 3 + 1] = (BYTE)((bar & 2) ? 200 : 30);
      row[x * 3 + 2] = (BYTE)((bar & 4) ? 200 : 30);
    }
  }
}

static void FillTone(short* out, int count, int channels, long long first, int rate) {
  for (int i = 0; i < count; ++i) {
    const short v = (short)(8000 * sin(2 * 3.14159265358979 * 440.0 * (double)(first + i) / rate));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
}

/* Walks the file's top-level objects: the save ends with an index behind the
 * data, which the indexing at the end of the save appends. */
static int HasIndexObject(const char* file) {
  static const BYTE kSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                        0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
  static const BYTE kIndex[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                  0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
  FILE* in = fopen(file, "rb");
  if (!in) return 0;
  int found = 0;
  long long pos = 0;
  BYTE head[24];
  while (!found && _fseeki64(in, pos, SEEK_SET) == 0 && fread(head, 1, 24, in) == 24) {
    unsigned long long size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | head[16 + i];
    if (size < 24) break;
    found = !memcmp(head, kSimpleIndex, 16) || !memcmp(head, kIndex, 16);
    pos += (long long)size;
  }
  fclose(in);
  return found;
}

static int RunSave(const char* file) {
  HMODULE dll = LoadLibraryUnderTest();
  if (!dll) return 1;
  PfnAsfInit init = (PfnAsfInit)ByOrdinal(dll, 1);
  PfnAsfGetProfileCountForWMV countWmv = (PfnAsfGetProfileCountForWMV)ByOrdinal(dll, 3);
  PfnAsfGetProfileNameForWMV nameWmv = (PfnAsfGetProfileNameForWMV)ByOrdinal(dll, 6);
  PfnAsfGetProfileVideoFormat videoFormat = (PfnAsfGetProfileVideoFormat)ByOrdinal(dll, 8);
  PfnSaveAsfUpdateVideo2 updateVideo = (PfnSaveAsfUpdateVideo2)ByOrdinal(dll, 13);
  PfnSaveAsfUpdateAudio2 updateAudio = (PfnSaveAsfUpdateAudio2)ByOrdinal(dll, 15);
  PfnSaveAsfEnd2 end2 = (PfnSaveAsfEnd2)ByOrdinal(dll, 17);
  PfnAsfVideoFast2 videoFast = (PfnAsfVideoFast2)ByOrdinal(dll, 19);
  PfnAsfGetAttributeFromFile readDesc = (PfnAsfGetAttributeFromFile)ByOrdinal(dll, 22);
  PfnSaveAsfStart21 start21 = (PfnSaveAsfStart21)ByOrdinal(dll, 24);
  if (!init || !countWmv || !nameWmv || !videoFormat || !updateVideo || !updateAudio || !end2 ||
      !videoFast || !readDesc || !start21) {
    printf("FAIL: an export is missing\n");
    return 1;
  }

  CHECK(init() == 1, "AsfInit");
  /* The smallest picture keeps the run short. */
  int chosen = -1;
  BITMAPINFOHEADER bitmap;
  LONGLONG frameTime = 0;
  memset(&bitmap, 0, sizeof bitmap);
  for (int i = 0; i < countWmv(); ++i) {
    BITMAPINFOHEADER b;
    LONGLONG t = 0;
    memset(&b, 0, sizeof b);
    if (videoFormat(i, &b, &t) && b.biWidth > 0 && t > 0 &&
        (chosen < 0 || b.biWidth < bitmap.biWidth)) {
      chosen = i;
      bitmap = b;
      frameTime = t;
    }
  }
  if (chosen < 0) {
    printf("FAIL: no video profile with a picture format (%d profiles)\n", countWmv());
    return 1;
  }
  const int width = bitmap.biWidth, height = abs(bitmap.biHeight);
  const int stride = (width * 3 + 3) & ~3;

  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof vih);
  SetRect(&vih.rcSource, 0, 0, width, height);
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = (DWORD)(stride * height);
  WM_MEDIA_TYPE video;
  memset(&video, 0, sizeof video);
  video.majortype = WMMEDIATYPE_Video;
  video.subtype = WMMEDIASUBTYPE_RGB24;
  video.bFixedSizeSamples = TRUE;
  video.lSampleSize = vih.bmiHeader.biSizeImage;
  video.formattype = WMFORMAT_VideoInfo;
  video.cbFormat = sizeof vih;
  video.pbFormat = (BYTE*)&vih;

  const int rate = 44100, channels = 2;
  WAVEFORMATEX wave;
  memset(&wave, 0, sizeof wave);
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.wBitsPerSample = 16;
  wave.nBlockAlign = channels * 2;
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  WM_MEDIA_TYPE audio;
  memset(&audio, 0, sizeof audio);
  audio.majortype = WMMEDIATYPE_Audio;
  audio.subtype = WMMEDIASUBTYPE_PCM;
  audio.bFixedSizeSamples = TRUE;
  audio.lSampleSize = wave.nBlockAlign;
  audio.formattype = WMFORMAT_WaveFormatEx;
  audio.cbFormat = sizeof wave;
  audio.pbFormat = (BYTE*)&wave;

  enum { kRatioX = 4, kRatioY = 3 };
  AsfSaver* save = start21(file, chosen, &audio, &video, kRatioX, kRatioY);
  if (!save) {
    printf("FAIL: SaveAsfStart21 (ordinal 24) with profile %d \"%s\" gave no save\n", chosen,
           nameWmv(chosen) ? nameWmv(chosen) : "?");
    return 1;
  }

  /* Two seconds, interleaved the way a host does it. */
  const LONGLONG total = 20000000;
  const int totalFrames = (int)(total / frameTime);
  const long long totalSamples = rate * 2LL;
  const int chunk = rate / 10;
  BYTE* dib = (BYTE*)calloc((size_t)stride, (size_t)height);
  short* pcm = (short*)calloc((size_t)chunk * channels, sizeof(short));
  int frames = 0, refused = 0;
  long long samples = 0;
  while (dib && pcm && (frames < totalFrames || samples < totalSamples)) {
    const int audioTurn = samples < totalSamples && (frames >= totalFrames || videoFast(save));
    if (audioTurn) {
      const int n = (int)(totalSamples - samples < chunk ? totalSamples - samples : chunk);
      FillTone(pcm, n, channels, samples, rate);
      if (!updateAudio(save, (const BYTE*)pcm, n * channels * 2, samples * 10000000LL / rate)) ++refused;
      samples += n;
    } else {
      FillFrame(dib, width, height, stride, frames);
      if (!updateVideo(save, dib, stride * height, frames * frameTime)) ++refused;
      ++frames;
    }
  }
  free(dib);
  free(pcm);
  CHECK(refused == 0, "%d samples refused", refused);
  CHECK(end2(save) == 1, "SaveAsfEnd2");

  AsfContentDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.size = sizeof desc;
  CHECK(readDesc(file, &desc) == 1, "AsfGetAttributeFromFile on the saved file");
  CHECK(desc.size == sizeof desc, "content description size %lu", (unsigned long)desc.size);
  CHECK(HasIndexObject(file), "no index object in %s", file);

  /* What the Linux side checks the file against. */
  char expectName[MAX_PATH];
  snprintf(expectName, sizeof expectName, "%s.expect", file);
  /* Binary mode: the Linux side reads it, without carriage returns. */
  FILE* expect = fopen(expectName, "wb");
  CHECK(expect != NULL, "cannot write %s", expectName);
  if (expect) {
    fprintf(expect, "frames=%d\nwidth=%d\nheight=%d\nseconds=2\nratioX=%d\nratioY=%d\n", frames,
            width, height, kRatioX, kRatioY);
    fclose(expect);
  }
  printf("save: profile %d \"%s\", %dx%d, %d frames, %lld audio samples -> %s\n", chosen,
         nameWmv(chosen), width, height, frames, samples, file);
  CHECK(FreeLibrary(dll), "FreeLibrary");
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 2 && strcmp(argv[1], "exports") == 0) return RunExportChecks();
  if (argc == 3 && strcmp(argv[1], "save") == 0) return RunSave(argv[2]);
  printf("usage: asfsave_wine_host exports | save FILE\n");
  return 2;
}
