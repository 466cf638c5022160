// AsfSaver: one save in progress. The host sees it only through an opaque
// handle (asf_api/save_registry.h), never by its address; the registry holds
// the object from its start to its end.
//
// The object owns its state: nothing outside it changes a field. Making one
// makes no runtime call; a start opens the writer through it (OpenWriter or
// StartCustom), gives the header its attributes and begins writing; delivery
// moves the next times; the end completes the file and has it indexed. Its
// destruction, at whatever point, releases the audio input, the video input
// and then the writer.
#pragma once

#include "asfsave.h"
#include "platform/com_ptr.h"
#include "platform/wm_interfaces.h"

#include <memory>

struct AsfAttrValue;

class AsfSaver {
 public:
  AsfSaver() noexcept;
  ~AsfSaver();
  AsfSaver(const AsfSaver&) = delete;
  AsfSaver& operator=(const AsfSaver&) = delete;

  // ---- the steps of a save -------------------------------------------------
  // Writer opening (open_writer.cpp): the runtime's writer with the profile,
  // the host's input types (copied) on its inputs, the output file named.
  HRESULT OpenWriter(const char* fileName, IWMProfile* profile, const WM_MEDIA_TYPE* audioType,
                     const WM_MEDIA_TYPE* videoType) noexcept;
  // A custom save (start_custom.cpp): the host's stream descriptions copied,
  // the profile built from them, the writer opened, the pixel aspect ratio.
  HRESULT StartCustom(const AsfCustomParams* params) noexcept;
  // Header attributes, before writing begins (write_attributes.cpp).
  HRESULT WriteAttribute(const AsfAttrValue* attr) noexcept;
  HRESULT WriteContentDesc(const AsfContentDesc* desc) noexcept;
  HRESULT WriteAspectRatio(IWMProfile* profile, const WM_MEDIA_TYPE* videoType,
                           const int* ratio) noexcept;
  // The writer's BeginWriting; E_UNEXPECTED before the writer is open.
  HRESULT BeginWriting() noexcept;
  // Sample delivery (sample_delivery.cpp): `time` becomes the stream's next
  // time before anything else is looked at; 1 written, 0 refused. A sample
  // that the runtime refused still advances the stream's next time.
  int DeliverVideo(LONGLONG time, const BYTE* data, int length) noexcept;
  int DeliverAudio(LONGLONG time, const BYTE* data, int length) noexcept;
  // Whether the video has reached the audio.
  bool VideoFast() const noexcept { return nextAudioTime <= nextVideoTime; }
  // The end (end_save.cpp): ends writing, releases every runtime object
  // (which closes the file) and has the closed file indexed unless its sink
  // did. The result of EndWriting when it failed, else that of the indexing.
  HRESULT End() noexcept;
  // Releases the inputs and the writer (in that order), then frees the format
  // copies. Always S_OK; a second call finds nothing to do.
  HRESULT ReleaseRuntimeObjects() noexcept;
  // Copies a host's stream description over the saver's: the leading bytes
  // its size names; the copy keeps its own size.
  void SetVideoDesc(const AsfVideoDesc& host) noexcept;
  void SetAudioDesc(const AsfAudioDesc& host) noexcept;

  // ---- what the save holds, read only ------------------------------------------
  // The runtime objects come as const pointers: they tell which object is
  // held, and no call goes to the runtime past the steps above.
  const char* FileName() const noexcept { return fileName; }
  LONGLONG NextAudioTime() const noexcept { return nextAudioTime; }
  LONGLONG NextVideoTime() const noexcept { return nextVideoTime; }
  const IWMWriter* Writer() const noexcept { return writer.get(); }
  const IWMInputMediaProps* AudioInputProps() const noexcept { return audioInputProps.get(); }
  const IWMInputMediaProps* VideoInputProps() const noexcept { return videoInputProps.get(); }
  DWORD AudioInput() const noexcept { return audioInput; }
  DWORD VideoInput() const noexcept { return videoInput; }
  BOOL HasVideoType() const noexcept { return hasVideoType; }
  const WM_MEDIA_TYPE& AudioType() const noexcept { return audioType; }
  const WM_MEDIA_TYPE& VideoType() const noexcept { return videoType; }
  const BYTE* AudioFormat() const noexcept { return audioFormat.get(); }
  const BYTE* VideoFormat() const noexcept { return videoFormat.get(); }
  BOOL IsAutoIndexing() const noexcept { return autoIndexing; }
  const AsfVideoDesc& VideoDesc() const noexcept { return videoDesc; }
  const AsfAudioDesc& AudioDesc() const noexcept { return audioDesc; }

 private:
  int WriteVideoSample(const BYTE* data, int length) noexcept;
  int WriteAudioSample(const BYTE* data, int length) noexcept;
  // Indexes the file named by fileName; returns when the indexer is done
  // (index_file.cpp).
  HRESULT IndexFile() const noexcept;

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
