// Header attributes set on the writer (IWMHeaderInfo) before writing begins:
// checked, kept by stream and name, and laid out into the header's Content
// Description, Extended Content Description and Metadata objects.
#pragma once

#include "runtime/asf/header_writer.h"
#include "platform/wm_types.h"

#include <string>
#include <vector>

namespace rt {

struct HeaderAttribute {
  WORD stream = 0;  // 0: the whole file
  std::u16string name;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::vector<uint8_t> value;  // strings keep their terminator
};

class HeaderAttributes {
 public:
  // Adds or replaces the attribute `name` of `stream`. E_INVALIDARG for an
  // empty name, a value whose length does not fit its type, an unknown type;
  // E_POINTER for a missing value; NS_E_INVALID_REQUEST for a name the file
  // itself determines (Duration, Bitrate, Seekable ...).
  HRESULT Set(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD length);
  // The IWMHeaderInfo getters over what was set. A null value asks for the
  // length; a buffer too small gets ASF_E_BUFFERTOOSMALL; ASF_E_NOTFOUND
  // when no such attribute was set.
  HRESULT GetByName(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                    WORD* length) const;
  WORD Count(WORD stream) const;
  HRESULT GetByIndex(WORD index, WORD stream, WCHAR* name, WORD* nameLength, WMT_ATTR_DATATYPE* type,
                     BYTE* value, WORD* length) const;

  // Lays the attributes out into the header, whose streams are already
  // there: the five description strings of the whole file into the Content
  // Description, the other whole-file attributes into the Extended Content
  // Description, per-stream ones (and GUIDs, which that object cannot hold)
  // into the Metadata Object, and the whole file's aspect ratio also into
  // the Metadata Object for each video stream.
  void ToHeader(asf::HeaderObjects& header) const;

  const std::vector<HeaderAttribute>& All() const { return attributes_; }

 private:
  const HeaderAttribute* Find(WORD stream, const std::u16string& name) const;
  void AspectRatioToVideoStreams(asf::HeaderObjects& header) const;
  std::vector<HeaderAttribute> attributes_;  // in the order first set
};

}  // namespace rt
