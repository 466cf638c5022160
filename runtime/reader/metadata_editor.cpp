// Opening a file with the metadata editor: the header is read whole, once,
// and the file closed again; the attributes are then answered from memory,
// so their cost does not grow with the size of the media data.
#include "runtime/reader/metadata_editor.h"

#include "runtime/guarded.h"
#include "platform/hresult_flow.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/catalog/profile.h"
#include "runtime/reader/file_source.h"
#include "runtime/reader/file_streams.h"
#include "runtime/runtime_factories.h"

#include <new>

namespace rt {
namespace {

bool HasStream(const asf::Header& header, const GUID& type) {
  for (const asf::StreamInfo& s : header.streams)
    if (IsEqualGuid(s.type, type)) return true;
  return false;
}

bool HasAttribute(const std::vector<asf::Attribute>& attributes, const char16_t* name) {
  for (const asf::Attribute& a : attributes)
    if (a.stream == 0 && a.name == name) return true;
  return false;
}

template <class T>
void AddValue(std::vector<asf::Attribute>& attributes, const char16_t* name,
              WMT_ATTR_DATATYPE type, T v) {
  // A producer's own attribute of the same name is kept instead.
  if (HasAttribute(attributes, name)) return;
  asf::Attribute a;
  a.name = name;
  a.type = type;
  a.source = asf::AttributeSource::kFileProperties;
  for (size_t i = 0; i < sizeof(T); ++i) a.value.push_back(static_cast<uint8_t>(uint64_t{v} >> (8 * i)));
  attributes.push_back(std::move(a));
}

// The attributes the runtime works out from the file rather than reads. The
// file's real size is given, not the one its properties state (often stale).
void AddFileAttributes(const asf::Header& header, uint64_t fileSize,
                       std::vector<asf::Attribute>& attributes) {
  AddValue<uint64_t>(attributes, u"FileSize", WMT_TYPE_QWORD, fileSize);
  AddValue<uint32_t>(attributes, u"HasAudio", WMT_TYPE_BOOL, HasStream(header, asf::kAudioMedia));
  AddValue<uint32_t>(attributes, u"HasVideo", WMT_TYPE_BOOL, HasStream(header, asf::kVideoMedia));
  if (!header.hasFileProperties) return;
  const asf::FileInfo& fp = header.fileProperties;
  const uint64_t preroll = fp.prerollMs * 10000;
  AddValue<uint64_t>(attributes, u"Duration", WMT_TYPE_QWORD,
                     fp.playDuration > preroll ? fp.playDuration - preroll : 0);
  AddValue<uint32_t>(attributes, u"Bitrate", WMT_TYPE_DWORD, fp.maxBitrate);
  AddValue<uint32_t>(attributes, u"Seekable", WMT_TYPE_BOOL, (fp.flags & asf::kFileFlagSeekable) != 0);
  AddValue<uint32_t>(attributes, u"Broadcast", WMT_TYPE_BOOL, (fp.flags & asf::kFileFlagBroadcast) != 0);
}

bool IsIndex(const asf::TopLevelObject& object) {
  return IsEqualGuid(object.id, asf::kSimpleIndexObject) || IsEqualGuid(object.id, asf::kIndexObject);
}

// Only the header must read: a file whose data is cut short still opens, as
// one without an index.
bool HasIndex(asf::Source& source, uint64_t headerSize) {
  asf::FileLayout layout;
  if (FAILED(asf::ReadLayout(source, headerSize, layout))) return false;
  for (const asf::TopLevelObject& object : layout.trailing)
    if (IsIndex(object)) return true;
  return false;
}

}  // namespace

HRESULT ReadOpenedFile(const WCHAR* fileName, OpenedFile& out) noexcept {
  out = OpenedFile{};
  const HRESULT hr = Guarded([&] {
    wm::RandomAccessFile file;
    RETURN_IF_FAILED(file.Open(fileName, wm::RandomAccessFile::Mode::kRead));
    uint64_t size;
    RETURN_IF_FAILED(file.Size(&size));
    FileSource source(file, size);
    asf::Header header;
    RETURN_IF_FAILED(asf::ReadHeader(source, header));
    out.attributes = std::move(header.attributes);
    AddFileAttributes(header, size, out.attributes);
    out.codecs = std::move(header.codecs);
    out.streams = FileStreamSettings(header.streams);
    out.indexed = HasIndex(source, header.size);
    return S_OK;
  });
  if (FAILED(hr)) out = OpenedFile{};
  return hr;
}

HRESULT MetadataEditor::Open(const WCHAR* fileName) {
  if (!fileName) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_) return NS_E_INVALID_REQUEST;
  OpenedFile opened;
  RETURN_IF_FAILED(ReadOpenedFile(fileName, opened));
  file_ = std::move(opened);
  open_ = true;
  return S_OK;
}

HRESULT MetadataEditor::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  file_ = OpenedFile{};
  open_ = false;
  return S_OK;
}

HRESULT MetadataEditor::Flush() {
  // Nothing is ever changed, so there is nothing to write.
  std::lock_guard<std::mutex> lock(mutex_);
  return open_ ? S_OK : NS_E_INVALID_REQUEST;
}

HRESULT MetadataEditor::SetAttribute(WORD, const WCHAR*, WMT_ATTR_DATATYPE, const BYTE*, WORD) {
  return E_NOTIMPL;  // this editor reads only
}

HRESULT MetadataEditor::GetFileProfile(IWMProfile** profile) {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  return CreateProfile(WMT_VER_9_0, u"", file_.streams, profile);
}

HRESULT MetadataEditor::GetIndexed(BOOL* indexed) {
  if (!indexed) return E_POINTER;
  *indexed = FALSE;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return NS_E_INVALID_REQUEST;
  *indexed = file_.indexed ? TRUE : FALSE;
  return S_OK;
}

}  // namespace rt

HRESULT rt::CreateEditor(IWMMetadataEditor** out) {
  if (!out) return E_POINTER;
  *out = MetadataEditor::Create();
  return *out ? S_OK : E_OUTOFMEMORY;
}
