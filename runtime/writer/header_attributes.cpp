#include "runtime/writer/header_attributes.h"

#include "runtime/asf/asf_guids.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>

namespace rt {
namespace {

std::u16string NameOf(const WCHAR* name) {
  std::u16string text;
  if (name)
    for (const WCHAR* p = name; *p; ++p) text.push_back(static_cast<char16_t>(*p));
  return text;
}

// Attributes a file's own structure answers; setting them would contradict it.
bool IsDeterminedByFile(const std::u16string& name) {
  static const char16_t* const kNames[] = {u"Duration", u"Bitrate",  u"Seekable", u"Stridable",
                                           u"Broadcast", u"FileSize", u"HasAudio", u"HasVideo",
                                           u"Is_Protected"};
  for (const char16_t* n : kNames)
    if (name == n) return true;
  return false;
}

// Bytes a value of a fixed-size type has; 0 for the types of any length.
size_t FixedSize(WMT_ATTR_DATATYPE type) {
  switch (type) {
    case WMT_TYPE_DWORD: return 4;
    case WMT_TYPE_BOOL: return 4;
    case WMT_TYPE_QWORD: return 8;
    case WMT_TYPE_WORD: return 2;
    case WMT_TYPE_GUID: return 16;
    default: return 0;
  }
}

asf::ContentValueType AsfType(WMT_ATTR_DATATYPE type) {
  switch (type) {
    case WMT_TYPE_STRING: return asf::ContentValueType::kString;
    case WMT_TYPE_BINARY: return asf::ContentValueType::kBinary;
    case WMT_TYPE_BOOL: return asf::ContentValueType::kBool;
    case WMT_TYPE_DWORD: return asf::ContentValueType::kDword;
    case WMT_TYPE_QWORD: return asf::ContentValueType::kQword;
    case WMT_TYPE_WORD: return asf::ContentValueType::kWord;
    case WMT_TYPE_GUID: return asf::ContentValueType::kGuid;
  }
  return asf::ContentValueType::kBinary;
}

uint32_t DwordValue(const std::vector<uint8_t>& value) {
  return static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
         static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
}

asf::ContentDescriptor DwordDescriptor(const char16_t* name, uint32_t value, WORD stream) {
  asf::ContentDescriptor d;
  d.name = name;
  d.type = asf::ContentValueType::kDword;
  for (int i = 0; i < 4; ++i) d.value.push_back(static_cast<uint8_t>(value >> (8 * i)));
  d.streamNumber = stream;
  return d;
}

struct PixelRatio {
  uint64_t x = 0, y = 0;
};

PixelRatio Reduced(PixelRatio r) {
  const uint64_t common = std::gcd(r.x, r.y);
  return {r.x / common, r.y / common};
}

// The pixel ratio of the coded pictures that shows them at the display shape
// of the host's: display = x * inputWidth : y * inputHeight, and the coded
// pixels are that display shape times codedHeight / codedWidth.
PixelRatio CodedPixelRatio(PixelRatio input, const StreamPictureSizes& size) {
  if (size.inputWidth <= 0 || size.inputHeight <= 0 || size.codedWidth <= 0 || size.codedHeight <= 0 ||
      (size.inputWidth == size.codedWidth && size.inputHeight == size.codedHeight))
    return input;
  // Picture sides are at most 8192 (the converter's limit) and the ratio's
  // sides 32-bit values, so their products fit in 64 bits.
  PixelRatio coded = Reduced({input.x * static_cast<uint64_t>(size.inputWidth) * static_cast<uint64_t>(size.codedHeight),
                              input.y * static_cast<uint64_t>(size.inputHeight) * static_cast<uint64_t>(size.codedWidth)});
  // A ratio that still does not fit the DWORD attribute is rounded to one that does.
  while (coded.x > UINT32_MAX || coded.y > UINT32_MAX) {
    coded = {std::max<uint64_t>(1, (coded.x + 1) / 2), std::max<uint64_t>(1, (coded.y + 1) / 2)};
  }
  return Reduced(coded);
}

std::u16string StringValue(const std::vector<uint8_t>& value) {
  std::u16string text;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    char16_t c = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace

HRESULT HeaderAttributes::Set(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                              WORD length) {
  if (!name || !name[0]) return E_INVALIDARG;
  if (!value && length) return E_POINTER;
  try {
    HeaderAttribute attr;
    attr.stream = stream;
    attr.name = NameOf(name);
    attr.type = type;
    if (IsDeterminedByFile(attr.name)) return NS_E_INVALID_REQUEST;
    switch (type) {
      case WMT_TYPE_STRING:
        if (length % 2) return E_INVALIDARG;
        if (length) attr.value.assign(value, value + length);
        // Kept with exactly one terminator, whatever the caller counted.
        attr.value.resize(StringValue(attr.value).size() * 2);
        attr.value.push_back(0);
        attr.value.push_back(0);
        break;
      case WMT_TYPE_BINARY:
        if (length) attr.value.assign(value, value + length);
        break;
      case WMT_TYPE_DWORD:
      case WMT_TYPE_BOOL:
      case WMT_TYPE_QWORD:
      case WMT_TYPE_WORD:
      case WMT_TYPE_GUID:
        if (!value || length != FixedSize(type)) return E_INVALIDARG;
        attr.value.assign(value, value + length);
        break;
      default: return E_INVALIDARG;
    }
    if (attr.name.size() * 2 + 2 > 0xFFFF) return E_INVALIDARG;
    for (HeaderAttribute& existing : attributes_) {
      if (existing.stream == stream && existing.name == attr.name) {
        existing = std::move(attr);
        return S_OK;
      }
    }
    attributes_.push_back(std::move(attr));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

const HeaderAttribute* HeaderAttributes::Find(WORD stream, const std::u16string& name) const {
  for (const HeaderAttribute& a : attributes_)
    if (a.stream == stream && a.name == name) return &a;
  return nullptr;
}

HRESULT HeaderAttributes::GetByName(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                    WORD* length) const {
  if (!name || !type || !length) return E_POINTER;
  try {
    const HeaderAttribute* a = Find(stream, NameOf(name));
    if (!a) return ASF_E_NOTFOUND;
    const WORD size = static_cast<WORD>(a->value.size());
    *type = a->type;
    if (!value) {
      *length = size;
      return S_OK;
    }
    if (*length < size) {
      *length = size;
      return ASF_E_BUFFERTOOSMALL;
    }
    if (size) std::memcpy(value, a->value.data(), size);
    *length = size;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

WORD HeaderAttributes::Count(WORD stream) const {
  WORD count = 0;
  for (const HeaderAttribute& a : attributes_)
    if (a.stream == stream) ++count;
  return count;
}

HRESULT HeaderAttributes::GetByIndex(WORD index, WORD stream, WCHAR* name, WORD* nameLength,
                                     WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) const {
  if (!nameLength || !type || !length) return E_POINTER;
  const HeaderAttribute* found = nullptr;
  WORD seen = 0;
  for (const HeaderAttribute& a : attributes_)
    if (a.stream == stream && seen++ == index) {
      found = &a;
      break;
    }
  if (!found) return E_INVALIDARG;
  const WORD nameChars = static_cast<WORD>(found->name.size() + 1);
  const WORD size = static_cast<WORD>(found->value.size());
  if ((name && *nameLength < nameChars) || (value && *length < size)) {
    *nameLength = nameChars;
    *length = size;
    return ASF_E_BUFFERTOOSMALL;
  }
  if (name) {
    for (size_t i = 0; i < found->name.size(); ++i) name[i] = static_cast<WCHAR>(found->name[i]);
    name[found->name.size()] = 0;
  }
  if (value && size) std::memcpy(value, found->value.data(), size);
  *nameLength = nameChars;
  *length = size;
  *type = found->type;
  return S_OK;
}

void HeaderAttributes::ToHeader(asf::HeaderObjects& header, const std::vector<StreamPictureSizes>& pictures) const {
  struct Slot {
    const char16_t* name;
    std::optional<std::u16string> asf::ContentDescription::*field;
  };
  static const Slot kSlots[] = {{u"Title", &asf::ContentDescription::title},
                                {u"Author", &asf::ContentDescription::author},
                                {u"Copyright", &asf::ContentDescription::copyright},
                                {u"Description", &asf::ContentDescription::description},
                                {u"Rating", &asf::ContentDescription::rating}};
  for (const HeaderAttribute& a : attributes_) {
    bool placed = false;
    if (a.stream == 0 && a.type == WMT_TYPE_STRING) {
      for (const Slot& slot : kSlots)
        if (a.name == slot.name) {
          header.content.*slot.field = StringValue(a.value);
          placed = true;
        }
    }
    if (placed) continue;
    asf::ContentDescriptor d;
    d.name = a.name;
    d.type = AsfType(a.type);
    d.value = a.value;
    d.streamNumber = a.stream;
    if (a.stream == 0 && a.type != WMT_TYPE_GUID) {
      header.extendedContent.push_back(std::move(d));
    } else {
      // The Metadata Object stores a BOOL in two bytes.
      if (a.type == WMT_TYPE_BOOL) {
        const bool set = a.value[0] || a.value[1] || a.value[2] || a.value[3];
        d.value = {static_cast<uint8_t>(set ? 1 : 0), 0};
      }
      header.streamMetadata.push_back(std::move(d));
    }
  }
  AspectRatioToVideoStreams(header, pictures);
}

void HeaderAttributes::AspectRatioToVideoStreams(asf::HeaderObjects& header,
                                                 const std::vector<StreamPictureSizes>& pictures) const {
  // A pixel aspect ratio set for the whole file is that of the host's
  // pictures. It is recorded for each video stream as well, as the ratio of
  // the stream's coded pictures: players read it only from the Metadata
  // Object, at the stream's number. Reduced, as one of them reads only the
  // low 16 bits; the ratio is the same. A stream's own values, when it was
  // given some, stay.
  const HeaderAttribute* x = Find(0, u"AspectRatioX");
  const HeaderAttribute* y = Find(0, u"AspectRatioY");
  if (!x || !y || x->type != WMT_TYPE_DWORD || y->type != WMT_TYPE_DWORD) return;
  const PixelRatio input{DwordValue(x->value), DwordValue(y->value)};
  if (input.x == 0 || input.y == 0) return;  // no ratio
  for (const asf::StreamProperties& s : header.streams) {
    if (!IsEqualGuid(s.streamType, asf::kVideoMedia)) continue;
    if (Find(s.streamNumber, u"AspectRatioX") || Find(s.streamNumber, u"AspectRatioY")) continue;
    const auto size = std::find_if(pictures.begin(), pictures.end(),
                                   [&](const StreamPictureSizes& p) { return p.stream == s.streamNumber; });
    const PixelRatio ratio = CodedPixelRatio(Reduced(input), size == pictures.end() ? StreamPictureSizes{} : *size);
    header.streamMetadata.push_back(DwordDescriptor(u"AspectRatioX", static_cast<uint32_t>(ratio.x), s.streamNumber));
    header.streamMetadata.push_back(DwordDescriptor(u"AspectRatioY", static_cast<uint32_t>(ratio.y), s.streamNumber));
  }
}

}  // namespace rt
