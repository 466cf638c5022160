// The fake writer with its inputs, sinks, header and samples.
#include "fake_objects.h"
#include "platform/com_ptr.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace fake::detail {
namespace {

// Plays the part of a Windows Media writer in memory: it takes the calls a host makes and keeps
// their results, but puts no sample into a file. Interface methods pass a Call to Enter first and
// return its failure before writing any output, so a failing call leaves the state and the
// caller's variables alone. CreateWriter makes the writer, SetProfile gives it inputs, and the
// host then reads, changes and hands back input props, allocates sample buffers and writes them.
// What succeeded gathers in view_ under the writer's mutex, and LastWriter returns a copy of it.
// script() supplies the inputs, sinks and delay.
class FakeSink final : public FakeObject<FakeSink, IWMWriterFileSink3> {
 public:
  static constexpr const char* kName = "IWMWriterSink";
  FakeSink(bool fileSink3, BOOL autoIndexing) : fileSink3_(fileSink3), autoIndexing_(autoIndexing) {}
  // With fileSink3_ false, the three file sink interfaces are refused although the class derives
  // from them, which leaves a sink that offers no file control.
  bool Refuses(REFIID riid) const {
    return !fileSink3_ && (IsEqualGuid(riid, wm::IID_IWMWriterFileSink3) ||
                           IsEqualGuid(riid, wm::IID_IWMWriterFileSink2) ||
                           IsEqualGuid(riid, wm::IID_IWMWriterFileSink));
  }

  HRESULT WMAPI IsRealTime(BOOL* realTime) override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriterSink_IsRealTime, this));
    if (FAILED(hr)) return hr;
    if (!realTime) return E_POINTER;
    *realTime = FALSE;
    return S_OK;
  }
  HRESULT WMAPI Open(const WCHAR* fileName) override {
    Call call = NewCall(Fn::IWMWriterSink_Open, this);
    call.text = WideText(fileName);
    return Enter(std::move(call));
  }
  HRESULT WMAPI SetAutoIndexing(BOOL doIndexing) override {
    // The Call holds the requested value even when Enter fails; autoIndexing_ changes only on
    // success.
    Call call = NewCall(Fn::IWMWriterSink_SetAutoIndexing, this);
    call.args = {doIndexing};
    HRESULT hr = Enter(std::move(call));
    if (SUCCEEDED(hr)) autoIndexing_ = doIndexing;
    return hr;
  }
  HRESULT WMAPI GetAutoIndexing(BOOL* doIndexing) override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriterSink_GetAutoIndexing, this));
    if (FAILED(hr)) return hr;  // a failing call writes nothing
    if (!doIndexing) return E_POINTER;
    *doIndexing = autoIndexing_;
    return S_OK;
  }

 private:
  bool fileSink3_;
  BOOL autoIndexing_;
};

// The position in inputs_ is the input number that the writer's calls take.
struct Input {
  GUID major{};
  MediaType profileType;              // what GetInputProps hands out
  std::optional<MediaType> setType;   // what SetInputProps was given
};

class FakeWriter final
    : public FakeObject<FakeWriter, IWMWriter, IWMWriterAdvanced, IWMHeaderInfo> {
 public:
  static constexpr const char* kName = "IWMWriter";

  // IWMWriter
  HRESULT WMAPI SetProfile(IWMProfile* profile) override {
    // The Call notes only whether a profile was given, as 1 or 0, and is made before the null
    // check, so a null profile still reaches Enter.
    Call call = NewCall(Fn::IWMWriter_SetProfile, this);
    call.args = {profile ? 1 : 0};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!profile) return E_POINTER;
    profile_ = wm::ComPtr<IWMProfile>::share(profile);
    // The cast gives null for a profile of another class; the writer then has no inputs unless the
    // script names some.
    MakeInputs(dynamic_cast<FakeProfile*>(profile));
    return S_OK;
  }
  HRESULT WMAPI SetOutputFilename(const WCHAR* fileName) override {
    Call call = NewCall(Fn::IWMWriter_SetOutputFilename, this);
    call.text = WideText(fileName);
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!fileName) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an accepted name gets here; a name refused by Enter is in the Call alone.
    view_.outputFilename = WideText(fileName);
    return S_OK;
  }
  HRESULT WMAPI GetInputCount(DWORD* count) override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriter_GetInputCount, this));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(inputs_.size());
    return S_OK;
  }
  HRESULT WMAPI GetInputProps(DWORD input, IWMInputMediaProps** props) override {
    Call call = NewCall(Fn::IWMWriter_GetInputProps, this);
    call.args = {input};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!props) return E_POINTER;
    *props = nullptr;
    if (input >= inputs_.size()) return E_INVALIDARG;
    *props = Make<FakeInputProps>(inputs_[input].major, inputs_[input].profileType);
    return S_OK;
  }
  HRESULT WMAPI SetInputProps(DWORD input, IWMInputMediaProps* props) override {
    Call call = NewCall(Fn::IWMWriter_SetInputProps, this);
    call.args = {input};
    // The cast comes before the null and range checks so that the Call carries the offered type
    // even if the call is then refused. Props of another class pass the checks and return S_OK,
    // but leave no type behind.
    auto* fakeProps = dynamic_cast<FakeInputProps*>(props);
    if (fakeProps) call.mediaType = fakeProps->type;
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!props) return E_POINTER;
    if (input >= inputs_.size()) return E_INVALIDARG;
    if (fakeProps) {
      std::lock_guard<std::mutex> lock(mutex_);
      inputs_[input].setType = fakeProps->type;
      // inputTypes has one entry for each input, sized by MakeInputs, so the range check on
      // inputs_ covers this index too.
      view_.inputTypes[input] = fakeProps->type;
    }
    return S_OK;
  }
  HRESULT WMAPI BeginWriting() override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriter_BeginWriting, this));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    // SetProfile does not reset began or ended, and EndWriting does not ask for an earlier
    // BeginWriting; each flag says only that its call succeeded at least once.
    view_.began = true;
    return S_OK;
  }
  HRESULT WMAPI EndWriting() override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriter_EndWriting, this));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    view_.ended = true;
    return S_OK;
  }
  HRESULT WMAPI AllocateSample(DWORD size, INSSBuffer** sample) override {
    Call call = NewCall(Fn::IWMWriter_AllocateSample, this);
    call.args = {size};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!sample) return E_POINTER;
    *sample = nullptr;
    // A size too large for memory becomes an HRESULT here, since callers of a COM-style method
    // expect a result code and not a C++ exception. The output is already null by then.
    try {
      *sample = Make<FakeBuffer>(size);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT WMAPI WriteSample(DWORD input, QWORD sampleTime, DWORD flags, INSSBuffer* sample) override {
    Call call = NewCall(Fn::IWMWriter_WriteSample, this);
    call.args = {input, static_cast<long long>(sampleTime), flags};
    call.object = sample;
    if (auto* buffer = dynamic_cast<FakeBuffer*>(sample)) {
      // Copies the used part of the buffer, not its capacity: with 400 bytes allocated and
      // SetLength(100), the Call holds 100 bytes. The copy is made before Enter, so a host that
      // refills the buffer later does not change it. It relies on length staying within bytes,
      // which SetLength checks.
      call.bytes.assign(buffer->bytes.begin(), buffer->bytes.begin() + buffer->length);
    }
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!sample) return E_POINTER;
    if (input >= inputs_.size()) return E_INVALIDARG;
    // The delay imitates a slow writer. It follows the checks, so a refused sample returns at
    // once, and no lock is held here while the thread sleeps, so View stays available.
    if (const int delay = script().writeSampleDelayUs; delay > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
    return S_OK;
  }

  // IWMWriterAdvanced
  HRESULT WMAPI GetSinkCount(DWORD* count) override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriter_GetSinkCount, this));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(Sinks().size());
    return S_OK;
  }
  HRESULT WMAPI GetSink(DWORD index, IWMWriterSink** sink) override {
    Call call = NewCall(Fn::IWMWriter_GetSink, this);
    call.args = {index};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!sink) return E_POINTER;
    *sink = nullptr;
    // Calling Sinks() here also creates the sinks, so GetSink works without an earlier
    // GetSinkCount and sinks_[index] below is within range.
    if (index >= Sinks().size()) return E_INVALIDARG;
    // This reference belongs to the caller; the writer keeps its own until OnFinalRelease.
    sinks_[index]->AddRef();
    *sink = sinks_[index];
    return S_OK;
  }

  // IWMHeaderInfo
  HRESULT WMAPI GetAttributeCount(WORD stream, WORD* count) override {
    Call call = NewCall(Fn::IWMWriter_GetAttributeCount, this);
    call.args = {stream};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *count = static_cast<WORD>(view_.attributes.size());
    return S_OK;
  }
  HRESULT WMAPI GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                                    WORD*) override {
    HRESULT hr = Enter(NewCall(Fn::IWMWriter_GetAttributeByIndex, this));
    return FAILED(hr) ? hr : E_NOTIMPL;
  }
  HRESULT WMAPI GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type,
                                   BYTE* value, WORD* length) override {
    Call call = NewCall(Fn::IWMWriter_GetAttributeByName, this);
    call.text = WideText(name);
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = view_.attributes.find(WideText(name));
    // An unknown name is answered before the output pointers are checked, so it gives
    // ASF_E_NOTFOUND even when they are null.
    if (found == view_.attributes.end()) return ASF_E_NOTFOUND;
    if (!length || !type) return E_POINTER;
    const Attribute& a = found->second;
    *type = a.type;
    // Supports the usual two calls: a null value asks for the size, then a second call fetches the
    // bytes. For a 4-byte attribute the first call sets length to 4.
    if (!value) {
      *length = static_cast<WORD>(a.value.size());
      return S_OK;
    }
    // On entry length is the room in the caller's buffer. With room for 2 and a 4-byte value the
    // call fails and length stays 2, though type has already been written.
    if (*length < a.value.size()) return ASF_E_BUFFERTOOSMALL;
    std::memcpy(value, a.value.data(), a.value.size());
    *length = static_cast<WORD>(a.value.size());
    return S_OK;
  }
  HRESULT WMAPI SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type,
                             const BYTE* value, WORD length) override {
    Call call = NewCall(Fn::IWMWriter_SetAttribute, this);
    call.args = {stream, type, length};
    call.text = WideText(name);
    if (value) call.bytes.assign(value, value + length);
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    // A null value is accepted with length 0 and stores an empty attribute; with any other length
    // it is an error.
    if (!name || (length && !value)) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    Attribute a;
    a.type = type;
    if (value) a.value.assign(value, value + length);
    // Only attributes of stream 0, the file as a whole, are kept. Setting a name again replaces
    // its type and value.
    if (stream == 0) view_.attributes[WideText(name)] = a;
    return S_OK;
  }

  // Returns a copy made under the lock, so a test can examine it while other threads go on calling
  // the writer.
  WriterView View() {
    std::lock_guard<std::mutex> lock(mutex_);
    return view_;
  }

 protected:
  void OnFinalRelease() override {
    profile_.reset();
    // Gives up the writer's one reference to each sink; a sink that a caller still holds keeps
    // that caller's reference.
    for (FakeSink* sink : sinks_) sink->Release();
    sinks_.clear();
  }

 private:
  void MakeInputs(FakeProfile* profile) {
    inputs_.clear();
    const std::optional<std::vector<GUID>>& scripted = script().writerInputs;
    // A scripted list wins over the profile even when it is empty, which gives a writer with no
    // inputs. Otherwise inputs follow the order of the profile's streams: audio then video makes
    // input 0 PCM and input 1 RGB.
    if (scripted) {
      for (const GUID& major : *scripted) inputs_.push_back(Input{major, InputTypeFor(major), {}});
    } else if (profile) {
      for (FakeStreamConfig* s : profile->streams) {
        inputs_.push_back(Input{s->setup.type, InputTypeFor(s->setup.type), {}});
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A new profile discards types set for the former one: every input starts again with no type.
    view_.inputTypes.assign(inputs_.size(), std::nullopt);
  }
  static MediaType InputTypeFor(const GUID& major) {
    if (IsEqualGuid(major, WMMEDIATYPE_Audio)) return PcmAudioType();
    if (IsEqualGuid(major, WMMEDIATYPE_Video)) return RgbVideoType();
    // Any other major type gets a default record with only its major type filled in.
    MediaType other;
    other.record.majortype = major;
    return other;
  }
  const std::vector<FakeSink*>& Sinks() {
    // A flag is used because an empty list can be a finished one: sinkCount may be 0. The script
    // is read at the first call only, so later changes to its sink settings do not affect this
    // writer.
    if (!sinksMade_) {
      sinksMade_ = true;
      for (DWORD i = 0; i < script().sinkCount; ++i)
        sinks_.push_back(Make<FakeSink>(script().sinkIsFileSink3, script().autoIndexing));
    }
    return sinks_;
  }

  wm::ComPtr<IWMProfile> profile_;  // from SetProfile
  std::vector<Input> inputs_;
  bool sinksMade_ = false;
  std::vector<FakeSink*> sinks_;  // one reference each
  std::mutex mutex_;              // guards view_ and the inputs' set types
  WriterView view_;
};

// Holds no reference, so LastWriter may be called only while this writer lives or after
// ForgetLastWriter has cleared the pointer.
std::atomic<FakeWriter*> lastWriter{nullptr};

}  // namespace

// ---- input props -------------------------------------------------------------

HRESULT FakeInputProps::GetType(GUID* majorType) {
  HRESULT hr = Enter(NewCall(Fn::IWMInputMediaProps_GetType, this));
  if (FAILED(hr)) return hr;
  if (!majorType) return E_POINTER;
  *majorType = major;
  return S_OK;
}

HRESULT FakeInputProps::GetMediaType(WM_MEDIA_TYPE* out, DWORD* cbType) {
  Call call = NewCall(Fn::IWMInputMediaProps_GetMediaType, this);
  call.args = {out ? 1 : 0};
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  return FillMediaType(type, out, cbType);
}

HRESULT FakeInputProps::SetMediaType(WM_MEDIA_TYPE* in) {
  Call call = NewCall(Fn::IWMInputMediaProps_SetMediaType, this);
  // Taken from the caller's record before Enter, so the Call shows the requested type even when
  // the request fails and the held type stays as it was.
  if (in) call.mediaType = MediaType::From(*in);
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  return TakeMediaType(in, &type);
}

HRESULT FakeInputProps::GetConnectionName(WCHAR* name, WORD* length) {
  HRESULT hr = Enter(NewCall(Fn::IWMInputMediaProps_GetConnectionName, this));
  if (FAILED(hr)) return hr;
  // Only video is told apart; every other major type is named Audio.
  return CopyName(IsEqualGuid(major, WMMEDIATYPE_Video) ? u"Video" : u"Audio", name, length);
}

HRESULT FakeInputProps::GetGroupName(WCHAR* name, WORD* length) {
  HRESULT hr = Enter(NewCall(Fn::IWMInputMediaProps_GetGroupName, this));
  if (FAILED(hr)) return hr;
  return CopyName(u"", name, length);
}

// ---- sample buffer -----------------------------------------------------------

HRESULT FakeBuffer::GetLength(DWORD* out) {
  HRESULT hr = Enter(NewCall(Fn::INSSBuffer_GetLength, this));
  if (FAILED(hr)) return hr;
  if (!out) return E_POINTER;
  *out = length;
  return S_OK;
}

HRESULT FakeBuffer::SetLength(DWORD newLength) {
  Call call = NewCall(Fn::INSSBuffer_SetLength, this);
  call.args = {newLength};
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  // The capacity stays fixed and only the used length moves. With 400 bytes, 400 is accepted and
  // 401 is refused, leaving the old length. WriteSample depends on this limit when it copies.
  if (newLength > bytes.size()) return E_INVALIDARG;
  length = newLength;
  return S_OK;
}

HRESULT FakeBuffer::GetMaxLength(DWORD* out) {
  HRESULT hr = Enter(NewCall(Fn::INSSBuffer_GetMaxLength, this));
  if (FAILED(hr)) return hr;
  if (!out) return E_POINTER;
  *out = static_cast<DWORD>(bytes.size());
  return S_OK;
}

// Hands out the buffer's own storage, not a copy, so the pointer is good only while the buffer
// lives. Writing through it does not change length; the caller sets that with SetLength.
HRESULT FakeBuffer::GetBuffer(BYTE** buffer) {
  HRESULT hr = Enter(NewCall(Fn::INSSBuffer_GetBuffer, this));
  if (FAILED(hr)) return hr;
  if (!buffer) return E_POINTER;
  *buffer = bytes.data();
  return S_OK;
}

HRESULT FakeBuffer::GetBufferAndLength(BYTE** buffer, DWORD* out) {
  HRESULT hr = Enter(NewCall(Fn::INSSBuffer_GetBufferAndLength, this));
  if (FAILED(hr)) return hr;
  if (!buffer || !out) return E_POINTER;
  *buffer = bytes.data();
  *out = length;
  return S_OK;
}

// ---- creation ----------------------------------------------------------------

HRESULT CreateWriter(IUnknown* reserved, IWMWriter** writer) {
  Call call = NewCall(Fn::WMCreateWriter, nullptr);
  call.args = {reserved ? 1 : 0};
  HRESULT hr = Enter(std::move(call));
  if (FAILED(hr)) return hr;
  FakeWriter* created = Make<FakeWriter>();
  // Reached only after Enter succeeds, so a failed creation leaves the previous writer as the last
  // one.
  lastWriter = created;
  *writer = created;
  return S_OK;
}

void ForgetLastWriter() { lastWriter = nullptr; }

}  // namespace fake::detail

namespace fake {
WriterView LastWriter() {
  detail::FakeWriter* writer = detail::lastWriter;
  // With no writer remembered, the result is a default view, which a caller cannot tell from a
  // writer that has not been used by this value alone.
  return writer ? writer->View() : WriterView();
}
}  // namespace fake
