// The fake metadata editor and indexer.
#include "fake_objects.h"

#include <chrono>
#include <cstring>

namespace fake::detail {
namespace {

// Answers metadata editor and indexer calls from the test's script. A method first passes Enter,
// which logs the call and may return a scripted failure, so refused calls are logged too and a
// scripted failure comes before the method's own checks. The editor opens no file: Open and Close
// only switch a flag, and what it reports comes from the script. The indexer plays the scripted
// statuses to the callback through Report, on the caller's thread or on one of its own.
class FakeEditor final : public FakeObject<FakeEditor, IWMMetadataEditor, IWMHeaderInfo, IAsfFileStreams> {
 public:
  static constexpr const char* kName = "IWMMetadataEditor";

  HRESULT WMAPI Open(const WCHAR* fileName) override {
    Call call = NewCall(Fn::IWMMetadataEditor_Open, this);
    call.text = WideText(fileName);
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!fileName) return E_POINTER;
    open_ = true;
    return S_OK;
  }
  HRESULT WMAPI Close() override {
    HRESULT hr = Enter(NewCall(Fn::IWMMetadataEditor_Close, this));
    if (FAILED(hr)) return hr;
    // A second Close is refused. A scripted failure returns before this point and leaves the
    // editor open.
    if (!open_) return NS_E_INVALID_REQUEST;
    open_ = false;
    return S_OK;
  }
  HRESULT WMAPI Flush() override {
    HRESULT hr = Enter(NewCall(Fn::IWMMetadataEditor_Flush, this));
    if (FAILED(hr)) return hr;
    return open_ ? S_OK : NS_E_INVALID_REQUEST;
  }

  HRESULT WMAPI GetAttributeCount(WORD stream, WORD* count) override {
    Call call = NewCall(Fn::IWMMetadataEditor_GetAttributeCount, this);
    call.args = {stream};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!count) return E_POINTER;
    *count = static_cast<WORD>(script().fileAttributes.size());
    return S_OK;
  }
  HRESULT WMAPI GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                                    WORD*) override {
    HRESULT hr = Enter(NewCall(Fn::IWMMetadataEditor_GetAttributeByIndex, this));
    return FAILED(hr) ? hr : E_NOTIMPL;
  }
  HRESULT WMAPI GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type,
                                   BYTE* value, WORD* length) override {
    Call call = NewCall(Fn::IWMMetadataEditor_GetAttributeByName, this);
    call.text = WideText(name);
    // -1 marks a null pointer, which no WORD value can be mistaken for; the last number tells a
    // fetch (1) from a size query (0).
    call.args = {stream ? *stream : -1, length ? *length : -1, value ? 1 : 0};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!open_) return NS_E_INVALID_REQUEST;
    if (!stream || !name || !type || !length) return E_POINTER;
    auto found = script().fileAttributes.find(WideText(name));
    if (found == script().fileAttributes.end()) return ASF_E_NOTFOUND;
    const Attribute& a = found->second;
    *type = a.type;
    WORD needed = static_cast<WORD>(a.value.size());
    // A null value asks for the size. For a 4-byte attribute that sets *length to 4; a buffer of 2
    // is then refused with *length still 2, though *type is already set.
    if (value) {
      if (*length < needed) return ASF_E_BUFFERTOOSMALL;
      std::memcpy(value, a.value.data(), needed);
    }
    *length = needed;
    return S_OK;
  }
  HRESULT WMAPI SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type,
                             const BYTE* value, WORD length) override {
    Call call = NewCall(Fn::IWMMetadataEditor_SetAttribute, this);
    call.args = {stream, type, length};
    call.text = WideText(name);
    // The bytes are copied into the log before the answer, so a test can compare them although
    // nothing is stored.
    if (value) call.bytes.assign(value, value + length);
    HRESULT hr = Enter(std::move(call));
    return FAILED(hr) ? hr : E_NOTIMPL;
  }

  HRESULT WMAPI GetFileProfile(IWMProfile** profile) override {
    HRESULT hr = Enter(NewCall(Fn::IWMMetadataEditor_GetFileProfile, this));
    if (FAILED(hr)) return hr;
    if (!profile) return E_POINTER;
    *profile = nullptr;
    if (!open_) return NS_E_INVALID_REQUEST;
    *profile = Make<FakeProfile>(script().fileStreams, WMT_VER_9_0);
    return S_OK;
  }
  HRESULT WMAPI GetIndexed(BOOL* indexed) override {
    HRESULT hr = Enter(NewCall(Fn::IWMMetadataEditor_GetIndexed, this));
    if (FAILED(hr)) return hr;
    if (!indexed) return E_POINTER;
    if (!open_) return NS_E_INVALID_REQUEST;
    *indexed = script().fileIndexed;
    return S_OK;
  }

 private:
  bool open_ = false;
};

// Reports the script's statuses to the callback; the callback is held for the
// time it is used and released afterwards.
void Report(IWMStatusCallback* callback, void* context, std::vector<WMT_STATUS> statuses,
            HRESULT statusHr, int delayMs) {
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  for (WMT_STATUS status : statuses) {
    DWORD progress = status == WMT_INDEX_PROGRESS ? 50 : 0;
    NoteIndexerStatus();
    // The callback's result is ignored, so a failing callback still gets the remaining statuses.
    // The value points to a local that lasts only for this call.
    callback->OnStatus(status, statusHr, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&progress),
                       context);
  }
  // Gives back the reference StartIndexing took. It may be the last one, so it must follow the
  // final OnStatus.
  callback->Release();
}

class FakeIndexer final : public FakeObject<FakeIndexer, IWMIndexer> {
 public:
  static constexpr const char* kName = "IWMIndexer";

  HRESULT WMAPI StartIndexing(const WCHAR* fileName, IWMStatusCallback* callback,
                              void* context) override {
    Call call = NewCall(Fn::IWMIndexer_StartIndexing, this);
    call.text = WideText(fileName);
    call.object = context;
    // Records how many writers are alive at this moment, so a test can tell whether the writer was
    // released before indexing began.
    call.args = {LiveObjectCount("IWMWriter")};
    HRESULT hr = Enter(std::move(call));
    if (FAILED(hr)) return hr;
    if (!fileName || !callback) return E_INVALIDARG;
    // Taken before the thread starts, because the caller may release its own reference as soon as
    // this method returns.
    callback->AddRef();
    const Script& s = script();
    if (s.indexerOnThread) {
      // The thread gets its own copy of the status list, but only the context pointer is copied:
      // what it points to must last until the reports end.
      AddIndexerThread(
          std::thread(Report, callback, context, s.indexerStatuses, s.indexerStatusHr, s.indexerDelayMs));
    } else {
      // Here the statuses arrive before StartIndexing returns, and the scripted delay is not
      // applied.
      Report(callback, context, s.indexerStatuses, s.indexerStatusHr, 0);
    }
    return S_OK;
  }
  // Only logged and answered; reports already under way carry on.
  HRESULT WMAPI Cancel() override { return Enter(NewCall(Fn::IWMIndexer_Cancel, this)); }
};

}  // namespace

HRESULT CreateIndexer(IWMIndexer** indexer) {
  HRESULT hr = Enter(NewCall(Fn::WMCreateIndexer, nullptr));
  // On failure the caller's pointer is left untouched; on success it receives the new object's
  // first reference.
  if (FAILED(hr)) return hr;
  *indexer = Make<FakeIndexer>();
  return S_OK;
}

HRESULT CreateEditor(IWMMetadataEditor** editor) {
  HRESULT hr = Enter(NewCall(Fn::WMCreateEditor, nullptr));
  if (FAILED(hr)) return hr;
  *editor = Make<FakeEditor>();
  return S_OK;
}

}  // namespace fake::detail
