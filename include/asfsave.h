/*
 * asfsave: save video and audio into Windows Media files (ASF: WMV with one
 * audio and one video stream, WMA with one audio stream) through 24 flat
 * cdecl functions.
 *
 * Plain C, self-contained. On Windows the platform types come from the system
 * headers; elsewhere they are defined here with the same layouts.
 *
 * The header's own declarations name two of those types ASFSAVE_BOOL and
 * ASFSAVE_BYTE, since X11 (<X11/Xmd.h>) defines BOOL and BYTE too, BOOL with
 * another size. Elsewhere than Windows, BOOL and BYTE are defined as their
 * aliases unless the host defines ASFSAVE_NO_BOOL_BYTE before including this
 * header, or <X11/Xmd.h> was included first: the records and functions are
 * the same either way. A host that includes <X11/Xmd.h> after this header
 * defines ASFSAVE_NO_BOOL_BYTE.
 */
#ifndef ASFSAVE_H
#define ASFSAVE_H

#ifdef _WIN32
#include <windows.h>
#include <mmreg.h>
#define ASFSAVE_CALL __cdecl
#else
#include <stdint.h>
#define ASFSAVE_CALL
#endif

/* Exported from the library; every other symbol stays inside it. */
#if defined(_WIN32)
#define ASFSAVE_API
#elif defined(__GNUC__)
#define ASFSAVE_API __attribute__((visibility("default")))
#else
#define ASFSAVE_API
#endif

/* Nothing thrown ever leaves an export. */
#ifdef __cplusplus
#define ASFSAVE_NOTHROW noexcept
#else
#define ASFSAVE_NOTHROW
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- platform types (defined by the system headers on Windows) ------------ */
#ifndef _WIN32
typedef uint8_t ASFSAVE_BYTE;
typedef int32_t ASFSAVE_BOOL;
#if !defined(ASFSAVE_NO_BOOL_BYTE) && !defined(XMD_H)
typedef ASFSAVE_BYTE BYTE;
typedef ASFSAVE_BOOL BOOL;
#endif
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t QWORD;
typedef int32_t HRESULT;

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)

#ifndef WAVE_FORMAT_PCM
#define WAVE_FORMAT_PCM 1
#endif

#ifdef __cplusplus
struct IUnknown;
#else
typedef struct IUnknown IUnknown;
#endif
#else
typedef BYTE ASFSAVE_BYTE;
typedef BOOL ASFSAVE_BOOL;
#endif /* !_WIN32 */

typedef LONGLONG REFERENCE_TIME;

/* The media type record of the Windows Media runtime, with its format block. */
typedef struct _WMMediaType {
  GUID majortype;
  GUID subtype;
  ASFSAVE_BOOL bFixedSizeSamples;
  ASFSAVE_BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
#ifdef __cplusplus
  ::IUnknown* pUnk;
#else
  IUnknown* pUnk;
#endif
  ULONG cbFormat;
  ASFSAVE_BYTE* pbFormat;
} WM_MEDIA_TYPE;

#ifndef __AMVIDEO__
typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
#endif

/* ---- published GUIDs of media types, subtypes and format types -------------
 * Header-local constants: the library exports no data. */
#if defined(__GNUC__)
#define ASFSAVE_UNUSED __attribute__((unused))
#else
#define ASFSAVE_UNUSED
#endif
#define ASFSAVE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name ASFSAVE_UNUSED = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define ASFSAVE_FOURCC_GUID(name, fourcc) \
  ASFSAVE_GUID(name, fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)

ASFSAVE_FOURCC_GUID(WMMEDIATYPE_Video, 0x73646976); /* 'vids' */
ASFSAVE_FOURCC_GUID(WMMEDIATYPE_Audio, 0x73647561); /* 'auds' */
ASFSAVE_GUID(WMFORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ASFSAVE_GUID(WMFORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_PCM, 0x00000001);
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_WMAudioV1, 0x00000160);
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_WMAudioV2, 0x00000161);
ASFSAVE_GUID(WMMEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ASFSAVE_GUID(WMMEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ASFSAVE_GUID(WMMEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ASFSAVE_GUID(WMMEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_I420, 0x30323449); /* 'I420' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_IYUV, 0x56555949); /* 'IYUV' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_YV12, 0x32315659); /* 'YV12' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_YUY2, 0x32595559); /* 'YUY2' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_UYVY, 0x59565955); /* 'UYVY' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_NV12, 0x3231564E); /* 'NV12' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_WMV1, 0x31564D57); /* 'WMV1' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_WMV2, 0x32564D57); /* 'WMV2' */
ASFSAVE_FOURCC_GUID(WMMEDIASUBTYPE_WMV3, 0x33564D57); /* 'WMV3' */

/* ---- the library's records (fixed layouts, 32-bit pointers on Windows) ----- */
#define ASFSAVE_TEXT_FIELD 260

typedef struct AsfAudioDesc {
  DWORD size;             /* bytes of the block the library copies; 36 for a full block */
  DWORD reserved;
  WAVEFORMATEX format;    /* nChannels, nSamplesPerSec and wBitsPerSample are read */
  ASFSAVE_BYTE alignment[2];
  DWORD bitRate;          /* bits per second, matched in whole kilobits */
  ASFSAVE_BOOL vbrEnabled;
} AsfAudioDesc;

typedef struct AsfVideoDesc {
  DWORD size;             /* 40 for a full block */
  DWORD reserved;
  DWORD width;
  DWORD height;
  double frameRate;       /* frames per second */
  DWORD bitRate;          /* bits per second */
  DWORD aspectRatioX;     /* pixel aspect ratio; 0 writes none */
  DWORD aspectRatioY;
  DWORD reserved2;
} AsfVideoDesc;

typedef struct AsfContentDesc {
  DWORD size;             /* bytes read (writing) or filled (reading); 1304 for a full block */
  char title[ASFSAVE_TEXT_FIELD];
  char author[ASFSAVE_TEXT_FIELD];
  char copyright[ASFSAVE_TEXT_FIELD];
  char description[ASFSAVE_TEXT_FIELD];
  char rating[ASFSAVE_TEXT_FIELD];
} AsfContentDesc;

typedef struct AsfCustomParams {
  DWORD reserved;
  char fileName[ASFSAVE_TEXT_FIELD];
  const WM_MEDIA_TYPE* audioInputType;  /* required */
  const WM_MEDIA_TYPE* videoInputType;  /* null for an audio-only file */
  const AsfAudioDesc* audioDesc;        /* required */
  const AsfVideoDesc* videoDesc;        /* null for an audio-only file */
  const AsfContentDesc* contentDesc;    /* may be null */
} AsfCustomParams;

/* Opaque save handle. */
typedef struct AsfSaver AsfSaver;

#if defined(_WIN32) && !defined(_WIN64) && !defined(__cplusplus)
typedef char asfsave_size_check_custom[sizeof(AsfCustomParams) == 284 ? 1 : -1];
typedef char asfsave_size_check_content[sizeof(AsfContentDesc) == 1304 ? 1 : -1];
typedef char asfsave_size_check_audio[sizeof(AsfAudioDesc) == 36 ? 1 : -1];
typedef char asfsave_size_check_video[sizeof(AsfVideoDesc) == 40 ? 1 : -1];
typedef char asfsave_size_check_wave[sizeof(WAVEFORMATEX) == 18 ? 1 : -1];
typedef char asfsave_size_check_mt[sizeof(WM_MEDIA_TYPE) == 72 ? 1 : -1];
#elif defined(_WIN32) && !defined(_WIN64) && defined(__cplusplus)
static_assert(sizeof(AsfCustomParams) == 284, "AsfCustomParams layout");
static_assert(sizeof(AsfContentDesc) == 1304, "AsfContentDesc layout");
static_assert(sizeof(AsfAudioDesc) == 36, "AsfAudioDesc layout");
static_assert(sizeof(AsfVideoDesc) == 40, "AsfVideoDesc layout");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
static_assert(sizeof(WM_MEDIA_TYPE) == 72, "WM_MEDIA_TYPE layout");
#endif

/* ---- the 24 exports, in ordinal order -------------------------------------- */
ASFSAVE_API int ASFSAVE_CALL AsfInit(void) ASFSAVE_NOTHROW;                                                    /* 1 */
ASFSAVE_API int ASFSAVE_CALL AsfGetProfileCount(void) ASFSAVE_NOTHROW;                                         /* 2 */
ASFSAVE_API int ASFSAVE_CALL AsfGetProfileCountForWMV(void) ASFSAVE_NOTHROW;                                   /* 3 */
ASFSAVE_API int ASFSAVE_CALL AsfGetProfileCountForWMA(void) ASFSAVE_NOTHROW;                                   /* 4 */
ASFSAVE_API const char* ASFSAVE_CALL AsfGetProfileName(int index) ASFSAVE_NOTHROW;                             /* 5 */
ASFSAVE_API const char* ASFSAVE_CALL AsfGetProfileNameForWMV(int index) ASFSAVE_NOTHROW;                       /* 6 */
ASFSAVE_API const char* ASFSAVE_CALL AsfGetProfileNameForWMA(int index) ASFSAVE_NOTHROW;                       /* 7 */
ASFSAVE_API int ASFSAVE_CALL AsfGetProfileVideoFormat(int index, BITMAPINFOHEADER* bitmapInfo,
                                          LONGLONG* frameDuration) ASFSAVE_NOTHROW;                /* 8 */
ASFSAVE_API int ASFSAVE_CALL AsfGetProfileAudioFormat(int index, WAVEFORMATEX* waveFormat,
                                          int fromAudioList) ASFSAVE_NOTHROW;                      /* 9 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfStart(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                              const WM_MEDIA_TYPE* videoType) ASFSAVE_NOTHROW;                     /* 10 */
ASFSAVE_API AsfSaver* ASFSAVE_CALL SaveAsfStart2(const char* fileName, int index,
                                     const WM_MEDIA_TYPE* audioType,
                                     const WM_MEDIA_TYPE* videoType,
                                     int fromAudioList) ASFSAVE_NOTHROW;                           /* 11 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateVideo(const ASFSAVE_BYTE* data, int length) ASFSAVE_NOTHROW;         /* 12 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateVideo2(AsfSaver* save, const ASFSAVE_BYTE* data, int length,
                                     LONGLONG time) ASFSAVE_NOTHROW;                               /* 13 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateAudio(const ASFSAVE_BYTE* data, int length) ASFSAVE_NOTHROW;         /* 14 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateAudio2(AsfSaver* save, const ASFSAVE_BYTE* data, int length,
                                     LONGLONG time) ASFSAVE_NOTHROW;                               /* 15 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfEnd(void) ASFSAVE_NOTHROW;                                                 /* 16 */
ASFSAVE_API int ASFSAVE_CALL SaveAsfEnd2(AsfSaver* save) ASFSAVE_NOTHROW;                                      /* 17 */
ASFSAVE_API int ASFSAVE_CALL AsfVideoFast(void) ASFSAVE_NOTHROW;                                               /* 18 */
ASFSAVE_API int ASFSAVE_CALL AsfVideoFast2(AsfSaver* save) ASFSAVE_NOTHROW;                                    /* 19 */
ASFSAVE_API int ASFSAVE_CALL AsfEnd(void) ASFSAVE_NOTHROW;                                                     /* 20 */
ASFSAVE_API AsfSaver* ASFSAVE_CALL SaveAsfStart3(AsfCustomParams* params) ASFSAVE_NOTHROW;                     /* 21 */
ASFSAVE_API int ASFSAVE_CALL AsfGetAttributeFromFile(const char* fileName, AsfContentDesc* desc) ASFSAVE_NOTHROW; /* 22 */
ASFSAVE_API HRESULT ASFSAVE_CALL AsfQuerySupportAudioFormat(AsfAudioDesc* descs, int* count) ASFSAVE_NOTHROW;  /* 23 */
ASFSAVE_API AsfSaver* ASFSAVE_CALL SaveAsfStart21(const char* fileName, int index,
                                      const WM_MEDIA_TYPE* audioType,
                                      const WM_MEDIA_TYPE* videoType, int ratioX,
                                      int ratioY) ASFSAVE_NOTHROW;                                 /* 24 */

#ifdef __cplusplus
}
#endif

#endif /* ASFSAVE_H */
