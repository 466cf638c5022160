// The metadata editor: opens a file, reads its header attributes once, and
// answers IWMHeaderInfo2 (attributes, and the codecs the file names) and
// IAsfFileStreams (its streams as a profile, whether it is indexed) from
// what it read. It only reads; the file is not
// kept open between calls, so an editor never holds a file others want.
#pragma once

#include "runtime/asf/asf_parser.h"
#include "runtime/catalog/stream_config.h"
#include "platform/com_object.h"

#include <mutex>
#include <vector>

namespace rt {

// What the editor keeps of a file it opened.
struct OpenedFile {
  // The header's attributes, followed by those worked out from its properties.
  std::vector<asf::Attribute> attributes;
  std::vector<asf::CodecEntry> codecs;  // the codec list, as stored
  std::vector<StreamSettings> streams;  // from the Stream Properties
  // An index object follows the data. A file whose data is cut short still
  // opens, as not indexed.
  bool indexed = false;
};

class MetadataEditor final
    : public wm::ComObject<MetadataEditor, IWMMetadataEditor, IWMHeaderInfo2, IAsfFileStreams> {
 public:
  // IWMMetadataEditor
  HRESULT WMAPI Open(const WCHAR* fileName) override;
  HRESULT WMAPI Close() override;
  HRESULT WMAPI Flush() override;

  // IWMHeaderInfo. Lengths of values are in bytes, of names in characters
  // with the terminator; a null buffer asks for the length, a buffer too
  // small gets ASF_E_BUFFERTOOSMALL with the length needed and is not
  // written.
  HRESULT WMAPI GetAttributeCount(WORD stream, WORD* count) override;
  HRESULT WMAPI GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name, WORD* nameLength,
                                    WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) override;
  HRESULT WMAPI GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type,
                                   BYTE* value, WORD* length) override;
  HRESULT WMAPI SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type,
                             const BYTE* value, WORD length) override;

  // IWMHeaderInfo2: the entries of the file's Codec List Object, in file
  // order, with the same length protocol (names in characters).
  HRESULT WMAPI GetCodecInfoCount(DWORD* count) override;
  HRESULT WMAPI GetCodecInfo(DWORD index, WORD* nameLength, WCHAR* name, WORD* descriptionLength,
                             WCHAR* description, WMT_CODEC_INFO_TYPE* type, WORD* infoLength,
                             BYTE* info) override;

  // IAsfFileStreams
  HRESULT WMAPI GetFileProfile(IWMProfile** profile) override;
  HRESULT WMAPI GetIndexed(BOOL* indexed) override;

 private:
  friend class wm::ComObject<MetadataEditor, IWMMetadataEditor, IWMHeaderInfo2, IAsfFileStreams>;
  MetadataEditor() = default;
  ~MetadataEditor() override = default;

  const asf::Attribute* Find(WORD stream, const WCHAR* name) const;

  std::mutex mutex_;  // guards open_ and file_: callers may share an editor
  bool open_ = false;
  OpenedFile file_;
};

// Reads the header of the file at `fileName` and looks behind its data for an
// index.
HRESULT ReadOpenedFile(const WCHAR* fileName, OpenedFile& out) noexcept;

}  // namespace rt
