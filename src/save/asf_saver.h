// AsfSaver: one save in progress. The host sees it only through an opaque
// handle (asf_api/save_registry.h), never by its address.
#pragma once

#include "asfsave.h"
#include "com_ptr.h"
#include "wm_interfaces.h"

#include <memory>

struct AsfAttrValue;

struct AsfSaver {
  AsfSaver() noexcept;
  ~AsfSaver();
  AsfSaver(const AsfSaver&) = delete;
  AsfSaver& operator=(const AsfSaver&) = delete;

  // Releases the inputs and the writer (in that order), then frees the format
  // copies. Always S_OK; a second call finds nothing to do.
  HRESULT ReleaseRuntimeObjects() noexcept;
  BOOL IsAutoIndexing() const noexcept { return autoIndexing; }

  // Writer opening (open_writer.cpp).
  HRESULT OpenWriter(const char* fileName, IWMProfile* profile, const WM_MEDIA_TYPE* audioType,
                     const WM_MEDIA_TYPE* videoType) noexcept;
  // Sample delivery (sample_delivery.cpp): 1 written, 0 refused. A sample that
  // the runtime refused still advances the stream's next time.
  int WriteVideoSample(const BYTE* data, int length) noexcept;
  int WriteAudioSample(const BYTE* data, int length) noexcept;
  // Header attributes (content_desc/write_content_desc.cpp).
  HRESULT WriteAttribute(const AsfAttrValue* attr) noexcept;
  HRESULT WriteContentDesc(const AsfContentDesc* desc) noexcept;
  HRESULT WriteAspectRatio(IWMProfile* profile, const WM_MEDIA_TYPE* videoType,
                           const int* ratio) noexcept;
  // Custom saves (custom_profile/).
  HRESULT StartCustom(const AsfCustomParams* params) noexcept;
  HRESULT BuildCustomProfile(bool hasVideo, IWMProfile** profile) noexcept;

  char fileName[ASFSAVE_TEXT_FIELD];
  wm::ComPtr<IWMWriter> writer;
  LONGLONG nextAudioTime;
  LONGLONG nextVideoTime;
  wm::ComPtr<IWMInputMediaProps> audioInputProps;
  wm::ComPtr<IWMInputMediaProps> videoInputProps;
  DWORD audioInput = 0;
  DWORD videoInput = 0;
  BOOL hasVideoType;
  WM_MEDIA_TYPE audioType;
  WM_MEDIA_TYPE videoType;
  std::unique_ptr<BYTE[]> audioFormat;  // a WAVEFORMATEX (+ extra bytes), or null
  std::unique_ptr<BYTE[]> videoFormat;  // a VIDEOINFOHEADER, or null
  BOOL autoIndexing = 0;
  AsfVideoDesc videoDesc;
  AsfAudioDesc audioDesc;
};

// Copies the first desc->size bytes of a host's stream description over the
// saver's copy, then restores the copy's own size (40 / 36).
void CopyVideoDesc(AsfVideoDesc& copy, const AsfVideoDesc& host) noexcept;
void CopyAudioDesc(AsfAudioDesc& copy, const AsfAudioDesc& host) noexcept;

// Indexes the file named by save->fileName; returns when the indexer is done
// (end_save.cpp).
HRESULT IndexFile(const AsfSaver* save) noexcept;
