// Opening the writer of a save: the runtime's writer with the profile, the
// host's input types on its audio and video inputs, the output file named,
// and whether its file sink indexes the file by itself.
#include "save/asf_saver.h"

#include "asf_api/library_state.h"
#include "platform/file_name.h"
#include "platform/runtime_seam.h"
#include "platform/win_calls.h"

#include <cstring>
#include <new>

namespace {

// Copies a host's media type record and its format block into the saver.
// The copy's pbFormat points at the saver's own block; with no block it is
// null, so nothing in the saver points into the host's memory.
HRESULT CopyInputType(const WM_MEDIA_TYPE& host, WM_MEDIA_TYPE& copy,
                      std::unique_ptr<BYTE[]>& format) noexcept {
  copy = host;
  copy.pbFormat = nullptr;
  format.reset();
  if (host.cbFormat == 0) return S_OK;
  // A record that announces a block it does not have cannot be copied.
  if (!host.pbFormat) return E_INVALIDARG;
  format.reset(new (std::nothrow) BYTE[host.cbFormat]);
  if (!format) return E_OUTOFMEMORY;
  std::memcpy(format.get(), host.pbFormat, host.cbFormat);
  copy.pbFormat = format.get();
  return S_OK;
}

// Sets a type on one writer input; both refusals are the same failure to the host.
HRESULT SetInputType(IWMWriter* writer, DWORD input, IWMInputMediaProps* props,
                     WM_MEDIA_TYPE* type) noexcept {
  RETURN_IF_FAILED_RECORD(props->SetMediaType(type), FailCode::kInputType);
  RETURN_IF_FAILED_RECORD(writer->SetInputProps(input, props), FailCode::kInputType);
  return S_OK;
}

// Asks the first sink whether it indexes the file itself. Nothing here can
// fail the opening: a writer that cannot answer leaves autoIndexing at 0, so
// the end of the save indexes the file.
BOOL QueryAutoIndexing(IWMWriter* writer) noexcept {
  wm::ComPtr<IWMWriterAdvanced> advanced;
  if (FAILED(writer->QueryInterface(wm::IID_IWMWriterAdvanced, advanced.putVoid())) || !advanced)
    return 0;
  DWORD sinks = 0;
  if (FAILED(advanced->GetSinkCount(&sinks)) || sinks == 0) return 0;
  wm::ComPtr<IWMWriterSink> sink;
  if (FAILED(advanced->GetSink(0, sink.put())) || !sink) return 0;
  wm::ComPtr<IWMWriterFileSink3> fileSink;
  if (FAILED(sink.queryTo(fileSink)) || !fileSink) return 0;
  BOOL autoIndexing = 0;
  fileSink->GetAutoIndexing(&autoIndexing);  // unwritten on failure: stays 0
  return autoIndexing;
}

// True when the text ends within `size` bytes; nothing past the terminator is read.
bool FitsField(const char* text, size_t size) noexcept {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\0') return true;
  }
  return false;
}

}  // namespace

HRESULT AsfSaver::OpenWriter(const char* name, IWMProfile* profile, const WM_MEDIA_TYPE* audio,
                             const WM_MEDIA_TYPE* video) noexcept {
  // A name that does not fit the saver's field is refused before anything
  // is created, like a missing one.
  RETURN_IF_FAILED_RECORD(wm::Require(name && profile && FitsField(name, sizeof fileName), E_FAIL),
                          FailCode::kNoFileOrProfile);
  nextAudioTime = 0;
  nextVideoTime = 0;
  lstrcpyA(fileName, name);

  RETURN_IF_FAILED_RECORD(wm::Obtained(WMCreateWriter(nullptr, writer.put()), writer),
                          FailCode::kNoFileOrProfile);
  RETURN_IF_FAILED_RECORD(writer->SetProfile(profile), FailCode::kProfile);

  DWORD inputs = 0;
  RETURN_IF_FAILED(writer->GetInputCount(&inputs));
  for (DWORD i = 0; i < inputs; ++i) {
    wm::ComPtr<IWMInputMediaProps> props;
    RETURN_IF_FAILED(wm::Obtained(writer->GetInputProps(i, props.put()), props));
    GUID major{};
    RETURN_IF_FAILED(props->GetType(&major));
    const bool isAudio = IsEqualGuid(major, WMMEDIATYPE_Audio);
    const bool isVideo = IsEqualGuid(major, WMMEDIATYPE_Video);
    RETURN_IF_FAILED_RECORD(wm::Require(isAudio || isVideo, E_FAIL), FailCode::kUnknownInput);
    if (isAudio) {
      audioInputProps = std::move(props);
      audioInput = i;
    } else {
      videoInputProps = std::move(props);
      videoInput = i;
    }
  }
  RETURN_IF_FAILED_RECORD(wm::Require(audioInputProps, E_FAIL), FailCode::kNoAudioInput);

  // The name fits 259 characters, and no ANSI character takes more than one
  // wide unit per byte, so this buffer always has room.
  WCHAR wideName[ASFSAVE_TEXT_FIELD];
  RETURN_IF_FAILED_RECORD(
      wm::Require(wm::FileNameToWide(fileName, wideName, ASFSAVE_TEXT_FIELD) != 0, E_UNEXPECTED),
      FailCode::kFileName);
  RETURN_IF_FAILED(writer->SetOutputFilename(wideName));

  RETURN_IF_FAILED_RECORD(wm::Require(audio, E_UNEXPECTED), FailCode::kNoAudioType);
  hasVideoType = video ? 1 : 0;
  RETURN_IF_FAILED(CopyInputType(*audio, audioType, audioFormat));
  if (video) RETURN_IF_FAILED(CopyInputType(*video, videoType, videoFormat));

  RETURN_IF_FAILED(SetInputType(writer.get(), audioInput, audioInputProps.get(), &audioType));
  // A video input without a video type keeps the profile's own type; a video
  // type without a video input stays in the saver and is set nowhere.
  if (videoInputProps && hasVideoType)
    RETURN_IF_FAILED(SetInputType(writer.get(), videoInput, videoInputProps.get(), &videoType));

  autoIndexing = QueryAutoIndexing(writer.get());
  return S_OK;
}
