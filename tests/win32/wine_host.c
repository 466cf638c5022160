/*
 * A Windows host of asfsave.dll, run under Wine by the test command.
 *
 *   asfsave_wine_host exports        the export table, ordinals, load state,
 *                                    record sizes as a 32-bit host sees them
 *   asfsave_wine_host save FILE      a short WMV save (SaveAsfStart21 and the
 *                                    handle forms) through functions imported
 *                                    by ordinal; writes FILE and FILE.expect
 *                                    (what the Linux-side check compares the
 *                                    file with)
 *   asfsave_wine_host save-default FILE        the same through the default save
 *   asfsave_wine_host save-custom FILE         the list queries, the audio format
 *                                              query and a custom save (SaveAsfStart3)
 *   asfsave_wine_host save-threads PREFIX N    N saves at once, one per thread
 *   asfsave_wine_host save-race PREFIX N       N saves, each ended on the main thread
 *                                              while a capture thread still delivers
 *   asfsave_wine_host save-rates PREFIX        custom saves at frame rates whose
 *                                              integer rate depends on the x87
 *                                              precision, under both control words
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
typedef __typeof__(&SaveAsfStart) PfnSaveAsfStart;
typedef __typeof__(&SaveAsfStart2) PfnSaveAsfStart2;
typedef __typeof__(&SaveAsfUpdateVideo) PfnSaveAsfUpdateVideo;
typedef __typeof__(&SaveAsfUpdateAudio) PfnSaveAsfUpdateAudio;
typedef __typeof__(&SaveAsfUpdateVideo2) PfnSaveAsfUpdateVideo2;
typedef __typeof__(&SaveAsfUpdateAudio2) PfnSaveAsfUpdateAudio2;
typedef __typeof__(&SaveAsfEnd) PfnSaveAsfEnd;
typedef __typeof__(&SaveAsfEnd2) PfnSaveAsfEnd2;
typedef __typeof__(&AsfVideoFast) PfnAsfVideoFast;
typedef __typeof__(&AsfVideoFast2) PfnAsfVideoFast2;
typedef __typeof__(&AsfEnd) PfnAsfEnd;
typedef __typeof__(&AsfGetAttributeFromFile) PfnAsfGetAttributeFromFile;
typedef __typeof__(&AsfGetProfileCountForWMA) PfnAsfGetProfileCountForWMA;
typedef __typeof__(&AsfGetProfileName) PfnAsfGetProfileName;
typedef __typeof__(&AsfGetProfileNameForWMA) PfnAsfGetProfileNameForWMA;
typedef __typeof__(&AsfGetProfileAudioFormat) PfnAsfGetProfileAudioFormat;
typedef __typeof__(&SaveAsfStart3) PfnSaveAsfStart3;
typedef __typeof__(&AsfQuerySupportAudioFormat) PfnAsfQuerySupportAudioFormat;
typedef __typeof__(&SaveAsfStart21) PfnSaveAsfStart21;

static HMODULE LoadLibraryUnderTest(void) {
  HMODULE dll = LoadLibraryA("asfsave.dll");
  if (!dll) printf("FAIL: LoadLibraryA(asfsave.dll): error %lu\n", (unsigned long)GetLastError());
  return dll;
}

/* A generic function pointer: casts from it to each export's type are the
 * ordinary way to use what GetProcAddress finds. */
typedef void (*AnyFunction)(void);

static AnyFunction ByOrdinal(HMODULE dll, int ordinal) {
  return (AnyFunction)GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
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
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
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

/* The exports a save uses, imported by ordinal. */
typedef struct Api {
  PfnAsfInit init;
  PfnAsfGetProfileCountForWMV countWmv;
  PfnAsfGetProfileNameForWMV nameWmv;
  PfnAsfGetProfileVideoFormat videoFormat;
  PfnSaveAsfStart start;
  PfnSaveAsfStart2 start2;
  PfnSaveAsfUpdateVideo updateVideo;
  PfnSaveAsfUpdateVideo2 updateVideo2;
  PfnSaveAsfUpdateAudio updateAudio;
  PfnSaveAsfUpdateAudio2 updateAudio2;
  PfnSaveAsfEnd end;
  PfnSaveAsfEnd2 end2;
  PfnAsfVideoFast videoFast;
  PfnAsfVideoFast2 videoFast2;
  PfnAsfGetAttributeFromFile readDesc;
  PfnSaveAsfStart21 start21;
  PfnAsfGetProfileCount count;
  PfnAsfGetProfileCountForWMA countWma;
  PfnAsfGetProfileName name;
  PfnAsfGetProfileNameForWMA nameWma;
  PfnAsfGetProfileAudioFormat audioFormat;
  PfnSaveAsfStart3 start3;
  PfnAsfQuerySupportAudioFormat queryAudio;
} Api;

static int ResolveApi(HMODULE dll, Api* api) {
  api->init = (PfnAsfInit)ByOrdinal(dll, 1);
  api->countWmv = (PfnAsfGetProfileCountForWMV)ByOrdinal(dll, 3);
  api->nameWmv = (PfnAsfGetProfileNameForWMV)ByOrdinal(dll, 6);
  api->videoFormat = (PfnAsfGetProfileVideoFormat)ByOrdinal(dll, 8);
  api->start = (PfnSaveAsfStart)ByOrdinal(dll, 10);
  api->start2 = (PfnSaveAsfStart2)ByOrdinal(dll, 11);
  api->updateVideo = (PfnSaveAsfUpdateVideo)ByOrdinal(dll, 12);
  api->updateVideo2 = (PfnSaveAsfUpdateVideo2)ByOrdinal(dll, 13);
  api->updateAudio = (PfnSaveAsfUpdateAudio)ByOrdinal(dll, 14);
  api->updateAudio2 = (PfnSaveAsfUpdateAudio2)ByOrdinal(dll, 15);
  api->end = (PfnSaveAsfEnd)ByOrdinal(dll, 16);
  api->end2 = (PfnSaveAsfEnd2)ByOrdinal(dll, 17);
  api->videoFast = (PfnAsfVideoFast)ByOrdinal(dll, 18);
  api->videoFast2 = (PfnAsfVideoFast2)ByOrdinal(dll, 19);
  api->readDesc = (PfnAsfGetAttributeFromFile)ByOrdinal(dll, 22);
  api->start21 = (PfnSaveAsfStart21)ByOrdinal(dll, 24);
  api->count = (PfnAsfGetProfileCount)ByOrdinal(dll, 2);
  api->countWma = (PfnAsfGetProfileCountForWMA)ByOrdinal(dll, 4);
  api->name = (PfnAsfGetProfileName)ByOrdinal(dll, 5);
  api->nameWma = (PfnAsfGetProfileNameForWMA)ByOrdinal(dll, 7);
  api->audioFormat = (PfnAsfGetProfileAudioFormat)ByOrdinal(dll, 9);
  api->start3 = (PfnSaveAsfStart3)ByOrdinal(dll, 21);
  api->queryAudio = (PfnAsfQuerySupportAudioFormat)ByOrdinal(dll, 23);
  return api->init && api->countWmv && api->nameWmv && api->videoFormat && api->start &&
         api->start2 && api->updateVideo && api->updateVideo2 && api->updateAudio &&
         api->updateAudio2 && api->end && api->end2 && api->videoFast && api->videoFast2 &&
         api->readDesc && api->start21 && api->count && api->countWma && api->name &&
         api->nameWma && api->audioFormat && api->start3 && api->queryAudio;
}

enum SaveForm { kWithRatio, kDefaultSave, kHandle, kCustom };

/* The input formats of a save: RGB24 frames of a profile's picture size, and
 * 44.1 kHz 16-bit stereo PCM. */
typedef struct Inputs {
  int profile, width, height, stride;
  LONGLONG frameTime;
  VIDEOINFOHEADER vih;
  WM_MEDIA_TYPE video;
  WAVEFORMATEX wave;
  WM_MEDIA_TYPE audio;
} Inputs;

enum { kRate = 44100, kChannels = 2, kRatioX = 4, kRatioY = 3, kPixelRatioX = 12, kPixelRatioY = 11 };

static void MakeContent(AsfContentDesc* content) {
  memset(content, 0, sizeof *content);
  content->size = sizeof *content;
  strcpy(content->title, "Saved under Wine");
  strcpy(content->author, "asfsave_wine_host");
  strcpy(content->copyright, "(c) 2026");
  strcpy(content->description, "Bars and a tone through SaveAsfStart3");
  strcpy(content->rating, "G");
}

/* The stereo 16-bit 44.1 kHz format of the audio codecs nearest to 64 kbps,
 * as the format query (ordinal 23) lists them. */
static int PickAudioDesc(const Api* api, AsfAudioDesc* picked) {
  int count = 0;
  HRESULT hr = api->queryAudio(NULL, &count);
  if (hr != 0 || count <= 0) {
    printf("FAIL: AsfQuerySupportAudioFormat count: hr 0x%08lx, %d formats\n", (unsigned long)hr, count);
    return 0;
  }
  AsfAudioDesc* descs = (AsfAudioDesc*)calloc((size_t)count, sizeof(AsfAudioDesc));
  if (!descs) return 0;
  for (int i = 0; i < count; ++i) descs[i].size = sizeof(AsfAudioDesc);
  int filled = count;
  hr = api->queryAudio(descs, &filled);
  int best = -1;
  for (int i = 0; hr == 0 && i < filled; ++i) {
    if (descs[i].format.nSamplesPerSec != kRate || descs[i].format.nChannels != 2) continue;
    if (best < 0 || labs((long)descs[i].bitRate - 64000) < labs((long)descs[best].bitRate - 64000)) best = i;
  }
  if (best >= 0) *picked = descs[best];
  else printf("FAIL: no 44.1 kHz stereo format among %d (hr 0x%08lx)\n", filled, (unsigned long)hr);
  free(descs);
  return best >= 0;
}

/* The list queries agree with each other across the boundary. */
static int CheckListQueries(const Api* api) {
  int failed = 0;
  const int videos = api->countWmv(), audios = api->countWma();
  if (api->count() != videos) { printf("FAIL: AsfGetProfileCount %d, ForWMV %d\n", api->count(), videos); ++failed; }
  if (videos <= 0 || audios <= 0) { printf("FAIL: %d video and %d audio-only profiles\n", videos, audios); ++failed; }
  for (int i = 0; i < videos; ++i) {
    const char* a = api->name(i);
    const char* b = api->nameWmv(i);
    if (!a || !b || strcmp(a, b) != 0) { printf("FAIL: names of video profile %d differ\n", i); ++failed; }
  }
  if (api->nameWmv(videos) != NULL || api->nameWma(audios) != NULL) {
    printf("FAIL: a name past the end of a list\n");
    ++failed;
  }
  for (int i = 0; i < audios; ++i) {
    WAVEFORMATEX wave;
    memset(&wave, 0, sizeof wave);
    if (!api->nameWma(i) || api->audioFormat(i, &wave, 1) != 1 || wave.nSamplesPerSec == 0 ||
        wave.nChannels == 0) {
      printf("FAIL: audio-only profile %d \"%s\": no audio format\n", i, api->nameWma(i) ? api->nameWma(i) : "?");
      ++failed;
    }
  }
  return failed;
}

/* The smallest picture of the video list keeps the runs short. */
static int PrepareInputs(const Api* api, Inputs* in) {
  memset(in, 0, sizeof *in);
  in->profile = -1;
  BITMAPINFOHEADER bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  for (int i = 0; i < api->countWmv(); ++i) {
    BITMAPINFOHEADER b;
    LONGLONG t = 0;
    memset(&b, 0, sizeof b);
    if (api->videoFormat(i, &b, &t) && b.biWidth > 0 && t > 0 &&
        (in->profile < 0 || b.biWidth < bitmap.biWidth)) {
      in->profile = i;
      bitmap = b;
      in->frameTime = t;
    }
  }
  if (in->profile < 0) {
    printf("FAIL: no video profile with a picture format (%d profiles)\n", api->countWmv());
    return 0;
  }
  in->width = bitmap.biWidth;
  in->height = abs(bitmap.biHeight);
  in->stride = (in->width * 3 + 3) & ~3;

  SetRect(&in->vih.rcSource, 0, 0, in->width, in->height);
  in->vih.rcTarget = in->vih.rcSource;
  in->vih.AvgTimePerFrame = in->frameTime;
  in->vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  in->vih.bmiHeader.biWidth = in->width;
  in->vih.bmiHeader.biHeight = in->height;
  in->vih.bmiHeader.biPlanes = 1;
  in->vih.bmiHeader.biBitCount = 24;
  in->vih.bmiHeader.biCompression = BI_RGB;
  in->vih.bmiHeader.biSizeImage = (DWORD)(in->stride * in->height);
  in->video.majortype = WMMEDIATYPE_Video;
  in->video.subtype = WMMEDIASUBTYPE_RGB24;
  in->video.bFixedSizeSamples = TRUE;
  in->video.lSampleSize = in->vih.bmiHeader.biSizeImage;
  in->video.formattype = WMFORMAT_VideoInfo;
  in->video.cbFormat = sizeof in->vih;
  in->video.pbFormat = (BYTE*)&in->vih;

  in->wave.wFormatTag = WAVE_FORMAT_PCM;
  in->wave.nChannels = kChannels;
  in->wave.nSamplesPerSec = kRate;
  in->wave.wBitsPerSample = 16;
  in->wave.nBlockAlign = kChannels * 2;
  in->wave.nAvgBytesPerSec = kRate * in->wave.nBlockAlign;
  in->audio.majortype = WMMEDIATYPE_Audio;
  in->audio.subtype = WMMEDIASUBTYPE_PCM;
  in->audio.bFixedSizeSamples = TRUE;
  in->audio.lSampleSize = in->wave.nBlockAlign;
  in->audio.formattype = WMFORMAT_WaveFormatEx;
  in->audio.cbFormat = sizeof in->wave;
  in->audio.pbFormat = (BYTE*)&in->wave;
  return 1;
}

/* The x87 control word a host leaves on its thread while it calls the DLL:
 * 0x37f is the processor's own default (64-bit mantissas), which hosts built
 * with gcc and mingw keep; 0x27f rounds every result to a double's 53 bits, as
 * the runtimes of other compilers set it. Both mask every exception and round
 * to nearest. */
enum { kX87Extended = 0x37f, kX87Double = 0x27f };

static unsigned short X87ControlWord(void) {
  unsigned short word;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

static void SetX87ControlWord(unsigned short word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

/* frameRate + 0.1, truncated, in the x87 registers at the precision the
 * control word sets: shows that the word is in force on this thread. */
static unsigned X87IntegerRate(double frameRate) {
  volatile long double rate = frameRate, tenth = 0.1;
  return (unsigned)(rate + tenth);
}

/* A custom save at a frame rate, under one control word. The integer rate is
 * the rule's double arithmetic, worked out by hand: the file's frame time is
 * 10,000,000 / integerRate. extendedGivesLess: the rate's sum stays below the
 * next integer in 64-bit mantissas (the control rate does not). */
typedef struct RateRun {
  double frameRate;
  unsigned integerRate;
  int extendedGivesLess;
  unsigned short controlWord;
} RateRun;

/* One save, interleaved the way a host does it, then the checks a host can
 * make itself: two seconds, or one second at a custom frame rate under a given
 * control word when `rate` is given (form kCustom). Returns the number of
 * failed checks. */
static int SaveFile(const Api* api, const Inputs* in, enum SaveForm form, const char* file,
                    const RateRun* rate) {
  int failed = 0;
#define SAVE_CHECK(cond, ...)                                         \
  do {                                                                \
    if (!(cond)) {                                                    \
      ++failed;                                                       \
      printf("FAIL %s: %s: ", file, #cond);                           \
      printf(__VA_ARGS__);                                            \
      printf("\n");                                                   \
    }                                                                 \
  } while (0)
  /* The input types are the host's: the library copies what it keeps. */
  WM_MEDIA_TYPE audio = in->audio, video = in->video;
  VIDEOINFOHEADER vih = in->vih;
  WAVEFORMATEX wave = in->wave;
  video.pbFormat = (BYTE*)&vih;
  audio.pbFormat = (BYTE*)&wave;

  /* Nothing of an earlier run may pass for this one's file. */
  char expectName[MAX_PATH];
  snprintf(expectName, sizeof expectName, "%s.expect", file);
  DeleteFileA(file);
  DeleteFileA(expectName);

  AsfSaver* save = NULL;
  AsfContentDesc content;
  AsfAudioDesc audioDesc;
  AsfVideoDesc videoDesc;
  if (form == kCustom) {
    if (!PickAudioDesc(api, &audioDesc)) return 1;
    memset(&videoDesc, 0, sizeof videoDesc);
    videoDesc.size = sizeof videoDesc;
    videoDesc.width = (DWORD)in->width;
    videoDesc.height = (DWORD)in->height;
    videoDesc.frameRate = rate ? rate->frameRate : 1e7 / (double)in->frameTime;
    videoDesc.bitRate = 100000;
    videoDesc.aspectRatioX = kPixelRatioX;
    videoDesc.aspectRatioY = kPixelRatioY;
    MakeContent(&content);
    /* The block and what it points to are the host's, read during the call. */
    AsfCustomParams* params = (AsfCustomParams*)calloc(1, sizeof(AsfCustomParams));
    if (!params) return 1;
    snprintf(params->fileName, sizeof params->fileName, "%s", file);
    params->audioInputType = &audio;
    params->videoInputType = &video;
    params->audioDesc = &audioDesc;
    params->videoDesc = &videoDesc;
    params->contentDesc = &content;
    if (rate) {
      SetX87ControlWord(rate->controlWord);
      const unsigned own = X87IntegerRate(rate->frameRate);
      const unsigned ownWanted = rate->integerRate - (rate->controlWord == kX87Extended && rate->extendedGivesLess);
      SAVE_CHECK(own == ownWanted, "the host's own x87 sum gives %u under 0x%03x, expected %u", own,
                 rate->controlWord, ownWanted);
    }
    save = api->start3(params);
    if (rate)
      SAVE_CHECK(X87ControlWord() == rate->controlWord, "the start left control word 0x%03x, not 0x%03x",
                 X87ControlWord(), rate->controlWord);
    memset(params, 0xCD, sizeof *params);
    free(params);
  } else if (form == kWithRatio) {
    save = api->start21(file, in->profile, &audio, &video, kRatioX, kRatioY);
  } else if (form == kHandle) {
    save = api->start2(file, in->profile, &audio, &video, 0);
  } else if (api->start(file, in->profile, &audio, &video) == 1) {
    save = (AsfSaver*)1; /* the default save has no handle */
  }
  if (!save) {
    printf("FAIL %s: the save did not start (profile %d \"%s\")\n", file, in->profile,
           api->nameWmv(in->profile) ? api->nameWmv(in->profile) : "?");
    return failed + 1;
  }

  const int seconds = rate ? 1 : 2;
  const LONGLONG total = seconds * 10000000LL;
  const int totalFrames = (int)(total / in->frameTime);
  const long long totalSamples = (long long)kRate * seconds;
  const int chunk = kRate / 10;
  BYTE* dib = (BYTE*)calloc((size_t)in->stride, (size_t)in->height);
  short* pcm = (short*)calloc((size_t)chunk * kChannels, sizeof(short));
  int frames = 0, refused = 0;
  long long samples = 0;
  while (dib && pcm && (frames < totalFrames || samples < totalSamples)) {
    const int ahead = form == kDefaultSave ? api->videoFast() : api->videoFast2(save);
    if (samples < totalSamples && (frames >= totalFrames || ahead)) {
      const int n = (int)(totalSamples - samples < chunk ? totalSamples - samples : chunk);
      FillTone(pcm, n, kChannels, samples, kRate);
      const int bytes = n * kChannels * 2;
      /* The default save times the buffer itself, from what it was given. */
      const int ok = form == kDefaultSave
                         ? api->updateAudio((const BYTE*)pcm, bytes)
                         : api->updateAudio2(save, (const BYTE*)pcm, bytes, samples * 10000000LL / kRate);
      if (!ok) ++refused;
      samples += n;
    } else {
      FillFrame(dib, in->width, in->height, in->stride, frames);
      const int bytes = in->stride * in->height;
      const int ok = form == kDefaultSave ? api->updateVideo(dib, bytes)
                                          : api->updateVideo2(save, dib, bytes, frames * in->frameTime);
      if (!ok) ++refused;
      ++frames;
    }
  }
  free(dib);
  free(pcm);
  SAVE_CHECK(refused == 0, "%d samples refused", refused);
  SAVE_CHECK((form == kDefaultSave ? api->end() : api->end2(save)) == 1, "ending the save");
  if (rate)
    SAVE_CHECK(X87ControlWord() == rate->controlWord, "the save left control word 0x%03x, not 0x%03x",
               X87ControlWord(), rate->controlWord);

  AsfContentDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.size = sizeof desc;
  SAVE_CHECK(api->readDesc(file, &desc) == 1, "AsfGetAttributeFromFile on the saved file");
  SAVE_CHECK(desc.size == sizeof desc, "content description size %lu", (unsigned long)desc.size);
  if (form == kCustom)
    SAVE_CHECK(memcmp(&desc, &content, sizeof desc) == 0, "content description read back: \"%s\" \"%s\"",
               desc.title, desc.author);
  SAVE_CHECK(HasIndexObject(file), "no index object");

  /* What the Linux side checks the file against; binary mode, so it reads
   * no carriage returns. */
  FILE* expect = fopen(expectName, "wb");
  SAVE_CHECK(expect != NULL, "cannot write %s", expectName);
  if (expect) {
    fprintf(expect, "frames=%d\nwidth=%d\nheight=%d\nseconds=%d\n", frames, in->width, in->height, seconds);
    /* A custom save writes WMV9; the starts from a system profile its WMV8. */
    fprintf(expect, "video=%s\n", form == kCustom ? "wmv3" : "wmv2");
    /* The video stream's frame time in the header, whatever the control word. */
    if (rate) fprintf(expect, "frame_time=%u\n", 10000000u / rate->integerRate);
    /* A display ratio X:Y is stored as the pixel ratio (X * height):(Y * width);
     * a custom save stores the pixel ratio it is given. */
    if (form == kWithRatio)
      fprintf(expect, "aspect='%d %d'\n", kRatioX * in->height, kRatioY * in->width);
    if (form == kCustom) {
      fprintf(expect, "aspect='%d %d'\ntitle='%s'\nauthor='%s'\nlanguage=eng\n", kPixelRatioX,
              kPixelRatioY, content.title, content.author);
    }
    fclose(expect);
  }
  if (form == kCustom) {
    printf("save: SaveAsfStart3, %dx%d at %.3f fps, audio %lu Hz %lu bps, %d frames, %lld audio samples -> %s\n",
           in->width, in->height, videoDesc.frameRate, (unsigned long)audioDesc.format.nSamplesPerSec,
           (unsigned long)audioDesc.bitRate, frames, samples, file);
    if (rate) printf("      x87 control word 0x%03x, integer rate %u expected\n", rate->controlWord, rate->integerRate);
  } else {
    printf("save: %s, profile %d \"%s\", %dx%d, %d frames, %lld audio samples -> %s\n",
           form == kWithRatio ? "SaveAsfStart21" : form == kHandle ? "SaveAsfStart2" : "SaveAsfStart",
           in->profile, api->nameWmv(in->profile), in->width, in->height, frames, samples, file);
  }
  return failed;
#undef SAVE_CHECK
}

typedef struct ThreadSave {
  const Api* api;
  const Inputs* inputs;
  char file[MAX_PATH];
  int failed;
} ThreadSave;

static DWORD WINAPI SaveOnThread(LPVOID arg) {
  ThreadSave* job = (ThreadSave*)arg;
  job->failed = SaveFile(job->api, job->inputs, kHandle, job->file, NULL);
  return 0;
}

/* A capture thread that delivers pictures and sound to one save until a call
 * is refused, as a host's capture thread does while its UI thread ends the
 * recording. */
typedef struct RacingCapture {
  const Api* api;
  const Inputs* inputs;
  AsfSaver* save;
  volatile LONG accepted; /* pictures that returned 1 */
} RacingCapture;

static DWORD WINAPI CaptureUntilRefused(LPVOID arg) {
  RacingCapture* capture = (RacingCapture*)arg;
  const Inputs* in = capture->inputs;
  const int chunk = kRate / 10;
  BYTE* dib = (BYTE*)calloc((size_t)in->stride, (size_t)in->height);
  short* pcm = (short*)calloc((size_t)chunk * kChannels, sizeof(short));
  long long samples = 0;
  for (int frames = 0; dib && pcm;) {
    if (capture->api->videoFast2(capture->save)) {
      FillTone(pcm, chunk, kChannels, samples, kRate);
      if (!capture->api->updateAudio2(capture->save, (const BYTE*)pcm, chunk * kChannels * 2,
                                      samples * 10000000LL / kRate))
        break;
      samples += chunk;
    } else {
      FillFrame(dib, in->width, in->height, in->stride, frames);
      if (!capture->api->updateVideo2(capture->save, dib, in->stride * in->height, frames * in->frameTime)) break;
      InterlockedIncrement(&capture->accepted);
      ++frames;
    }
  }
  free(dib);
  free(pcm);
  return 0;
}

/* save-race PREFIX N: each save is ended while its capture thread delivers;
 * the file must hold exactly the pictures that were accepted (the Linux side
 * counts them from PREFIX-K.wmv.expect). */
static int RaceSaves(const Api* api, const Inputs* in, const char* prefix, int rounds) {
  int failed = 0;
  srand(5);
  for (int r = 1; r <= rounds; ++r) {
    char file[MAX_PATH], expectName[MAX_PATH];
    snprintf(file, sizeof file, "%s-%d.wmv", prefix, r);
    snprintf(expectName, sizeof expectName, "%s.expect", file);
    DeleteFileA(file);
    DeleteFileA(expectName);
    WM_MEDIA_TYPE audio = in->audio, video = in->video;
    RacingCapture capture = {api, in, api->start2(file, in->profile, &audio, &video, 0), 0};
    if (!capture.save) {
      printf("FAIL %s: SaveAsfStart2\n", file);
      ++failed;
      continue;
    }
    HANDLE thread = CreateThread(NULL, 0, CaptureUntilRefused, &capture, 0, NULL);
    if (!thread) {
      printf("FAIL %s: CreateThread\n", file);
      ++failed;
    }
    /* A few pictures first, so the file is never empty; then the end at a
     * moment of its own. */
    while (thread && InterlockedCompareExchange(&capture.accepted, 0, 0) < 3) Sleep(1);
    Sleep((DWORD)(rand() % 300));
    if (api->end2(capture.save) != 1) {
      printf("FAIL %s: ending the save while the capture thread delivers\n", file);
      ++failed;
    }
    if (thread) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    const int frames = (int)capture.accepted;
    FILE* expect = fopen(expectName, "wb");
    if (!expect) {
      printf("FAIL %s: cannot write %s\n", file, expectName);
      ++failed;
      continue;
    }
    fprintf(expect, "frames=%d\nwidth=%d\nheight=%d\nseconds=%.2f\naspect=''\nvideo=wmv2\n", frames,
            in->width, in->height, frames * (double)in->frameTime / 1e7);
    fclose(expect);
    printf("save-race: %s, %d pictures accepted before the end\n", file, frames);
  }
  return failed;
}

/* save FILE: SaveAsfStart21 and the handle forms. save-default FILE: the
 * default save forms. save-custom FILE: the list and format queries, then
 * SaveAsfStart3 with a content description. save-threads PREFIX N: N saves at once, each handle on
 * a thread of its own, into PREFIX-1.wmv ... PREFIX-N.wmv. save-rates PREFIX: custom saves at
 * each frame rate of a table under each control word, into PREFIX-RATE-cwWORD.wmv. */
static int RunSave(const char* mode, const char* file, int threads) {
  HMODULE dll = LoadLibraryUnderTest();
  if (!dll) return 1;
  Api api;
  if (!ResolveApi(dll, &api)) {
    printf("FAIL: an export is missing\n");
    return 1;
  }
  CHECK(api.init() == 1, "AsfInit");
  Inputs inputs;
  if (!PrepareInputs(&api, &inputs)) return 1;

  if (strcmp(mode, "save") == 0) {
    failures += SaveFile(&api, &inputs, kWithRatio, file, NULL);
  } else if (strcmp(mode, "save-custom") == 0) {
    /* The custom start asks COM for the language tag: the host initialises
     * COM on its thread, the library never does. */
    HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    CHECK(SUCCEEDED(hr), "CoInitializeEx: 0x%08lx", (unsigned long)hr);
    failures += CheckListQueries(&api);
    failures += SaveFile(&api, &inputs, kCustom, file, NULL);
    if (SUCCEEDED(hr)) CoUninitialize();
  } else if (strcmp(mode, "save-rates") == 0) {
    /* The rates whose sum the x87 registers keep below the integer (29.9 +
     * 0.1 is 29.99999999999999858 in 64-bit mantissas, 30 as a double), and
     * 14.9, whose sum lies above 15 either way. The file names are the ones
     * the Linux-side check is given. */
    static const RateRun kRates[] = {
        {1.9, 2, 1, 0}, {14.9, 15, 0, 0}, {29.9, 30, 1, 0}, {59.9, 60, 1, 0}, {63.9, 64, 1, 0}};
    static const unsigned short kWords[] = {kX87Extended, kX87Double};
    HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    CHECK(SUCCEEDED(hr), "CoInitializeEx: 0x%08lx", (unsigned long)hr);
    const unsigned short hostWord = X87ControlWord();
    for (size_t r = 0; r < sizeof kRates / sizeof kRates[0]; ++r) {
      for (size_t w = 0; w < sizeof kWords / sizeof kWords[0]; ++w) {
        RateRun run = kRates[r];
        run.controlWord = kWords[w];
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%s-%.1f-cw%03x.wmv", file, run.frameRate, run.controlWord);
        failures += SaveFile(&api, &inputs, kCustom, name, &run);
        SetX87ControlWord(hostWord);
      }
    }
    if (SUCCEEDED(hr)) CoUninitialize();
  } else if (strcmp(mode, "save-race") == 0) {
    failures += RaceSaves(&api, &inputs, file, threads);
  } else if (strcmp(mode, "save-default") == 0) {
    failures += SaveFile(&api, &inputs, kDefaultSave, file, NULL);
    /* Ended: the default save forms have nothing to work on again. */
    BYTE frame[4] = {0};
    CHECK(api.updateVideo(frame, (int)sizeof frame) == 0, "video accepted after the end");
    CHECK(api.end() == 0, "a second SaveAsfEnd");
  } else {
    ThreadSave jobs[8];
    HANDLE handles[8];
    if (threads < 1 || threads > 8) threads = 8;
    for (int i = 0; i < threads; ++i) {
      jobs[i].api = &api;
      jobs[i].inputs = &inputs;
      jobs[i].failed = 0;
      snprintf(jobs[i].file, sizeof jobs[i].file, "%s-%d.wmv", file, i + 1);
      handles[i] = CreateThread(NULL, 0, SaveOnThread, &jobs[i], 0, NULL);
      CHECK(handles[i] != NULL, "CreateThread");
    }
    for (int i = 0; i < threads; ++i) {
      if (!handles[i]) continue;
      WaitForSingleObject(handles[i], INFINITE);
      CloseHandle(handles[i]);
      failures += jobs[i].failed;
    }
  }
  CHECK(FreeLibrary(dll), "FreeLibrary");
  return failures ? 1 : 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 2 && strcmp(argv[1], "exports") == 0) return RunExportChecks();
  if (argc == 3 && (strcmp(argv[1], "save") == 0 || strcmp(argv[1], "save-default") == 0 ||
                    strcmp(argv[1], "save-custom") == 0 || strcmp(argv[1], "save-rates") == 0))
    return RunSave(argv[1], argv[2], 0);
  if (argc == 4 && (strcmp(argv[1], "save-threads") == 0 || strcmp(argv[1], "save-race") == 0))
    return RunSave(argv[1], argv[2], atoi(argv[3]));
  printf("usage: asfsave_wine_host exports | save FILE | save-default FILE | save-custom FILE |\n"
         "                         save-threads PREFIX N | save-race PREFIX N | save-rates PREFIX\n");
  return 2;
}
