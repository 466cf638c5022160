#include "runtime/writer/file_sink.h"

#include <new>

namespace rt {

HRESULT SetOutputName(OutputName& target, const WCHAR* fileName) {
  if (!fileName || !fileName[0]) return E_INVALIDARG;
  try {
    std::u16string name;
    for (const WCHAR* p = fileName; *p; ++p) name.push_back(static_cast<char16_t>(*p));
    std::lock_guard<std::mutex> lock(target.mutex);
    target.name = std::move(name);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT FileSink::IsRealTime(BOOL* realTime) {
  if (!realTime) return E_POINTER;
  *realTime = FALSE;
  return S_OK;
}

HRESULT FileSink::Open(const WCHAR* fileName) { return SetOutputName(*name_, fileName); }

HRESULT FileSink::SetAutoIndexing(BOOL doIndexing) {
  // Indexing is the indexer's work once the file is closed.
  return doIndexing ? E_NOTIMPL : S_OK;
}

HRESULT FileSink::GetAutoIndexing(BOOL* doIndexing) {
  if (!doIndexing) return E_POINTER;
  *doIndexing = FALSE;
  return S_OK;
}

}  // namespace rt
