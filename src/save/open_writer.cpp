// Opening the writer of a save: the runtime's writer with the profile, the
// host's input types on its audio and video inputs, the output file named,
// and whether its file sink indexes the file by itself.
#include "save/asf_saver.h"

#include "asf_api/library_state.h"
#include "file_name.h"
#include "runtime_seam.h"
#include "win_calls.h"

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
  HRESULT hr = props->SetMediaType(type);
  if (FAILED(hr)) {
    RecordFailCode(FailCode::kInputType);
    return hr;
  }
  hr = writer->SetInputProps(input, props);
  if (FAILED(hr)) RecordFailCode(FailCode::kInputType);
  return hr;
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
  if (!name || !profile || !FitsField(name, sizeof fileName)) {
    RecordFailCode(FailCode::kNoFileOrProfile);
    return E_FAIL;
  }
  nextAudioTime = 0;
  nextVideoTime = 0;
  lstrcpyA(fileName, name);

  HRESULT hr = WMCreateWriter(nullptr, writer.put());
  if (FAILED(hr) || !writer) {
    RecordFailCode(FailCode::kNoFileOrProfile);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  hr = writer->SetProfile(profile);
  if (FAILED(hr)) {
    RecordFailCode(FailCode::kProfile);
    return hr;
  }

  DWORD inputs = 0;
  hr = writer->GetInputCount(&inputs);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < inputs; ++i) {
    wm::ComPtr<IWMInputMediaProps> props;
    hr = writer->GetInputProps(i, props.put());
    if (FAILED(hr)) return hr;
    if (!props) return E_UNEXPECTED;
    GUID major{};
    hr = props->GetType(&major);
    if (FAILED(hr)) return hr;
    if (IsEqualGuid(major, WMMEDIATYPE_Audio)) {
      audioInputProps = std::move(props);
      audioInput = i;
    } else if (IsEqualGuid(major, WMMEDIATYPE_Video)) {
      videoInputProps = std::move(props);
      videoInput = i;
    } else {
      RecordFailCode(FailCode::kUnknownInput);
      return E_FAIL;
    }
  }
  if (!audioInputProps) {
    RecordFailCode(FailCode::kNoAudioInput);
    return E_FAIL;
  }

  // The name fits 259 characters, and no ANSI character takes more than one
  // wide unit per byte, so this buffer always has room.
  WCHAR wideName[ASFSAVE_TEXT_FIELD];
  if (wm::FileNameToWide(fileName, wideName, ASFSAVE_TEXT_FIELD) == 0) {
    RecordFailCode(FailCode::kFileName);
    return E_UNEXPECTED;
  }
  hr = writer->SetOutputFilename(wideName);
  if (FAILED(hr)) return hr;

  if (!audio) {
    RecordFailCode(FailCode::kNoAudioType);
    return E_UNEXPECTED;
  }
  hasVideoType = video ? 1 : 0;
  HRESULT copied = CopyInputType(*audio, audioType, audioFormat);
  if (FAILED(copied)) return copied;
  if (video) {
    copied = CopyInputType(*video, videoType, videoFormat);
    if (FAILED(copied)) return copied;
  }

  hr = SetInputType(writer.get(), audioInput, audioInputProps.get(), &audioType);
  if (FAILED(hr)) return hr;
  // A video input without a video type keeps the profile's own type; a video
  // type without a video input stays in the saver and is set nowhere.
  if (videoInputProps && hasVideoType) {
    hr = SetInputType(writer.get(), videoInput, videoInputProps.get(), &videoType);
    if (FAILED(hr)) return hr;
  }

  autoIndexing = QueryAutoIndexing(writer.get());
  return hr;
}
