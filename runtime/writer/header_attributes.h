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

// A video stream's picture size as the host delivers it and as the file
// codes it; the writer scales the one to the other.
struct StreamPictureSizes {
  WORD stream = 0;
  int inputWidth = 0, inputHeight = 0;
  int codedWidth = 0, codedHeight = 0;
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
  // the Metadata Object for each video stream. The whole file's ratio is
  // that of the host's pictures; a stream whose pictures in `pictures` are
  // coded at another size gets the ratio that shows them at the same
  // display shape.
  void ToHeader(asf::HeaderObjects& header, const std::vector<StreamPictureSizes>& pictures) const;

  const std::vector<HeaderAttribute>& All() const { return attributes_; }

 private:
  const HeaderAttribute* Find(WORD stream, const std::u16string& name) const;
  void AspectRatioToVideoStreams(asf::HeaderObjects& header, const std::vector<StreamPictureSizes>& pictures) const;
  std::vector<HeaderAttribute> attributes_;  // in the order first set
};

}  // namespace rt
