// The content description of a file: writing it and other attributes into
// the header of a save before its writer begins writing, and reading it back
// from a file.
#pragma once

#include "asfsave.h"
#include "platform/wm_interfaces.h"

// One header attribute of a save.
struct AsfAttrValue {
  const WCHAR* name;
  WMT_ATTR_DATATYPE type;  // WMT_TYPE_STRING or WMT_TYPE_DWORD
  const void* value;       // ANSI NUL-terminated text, or points at the 32-bit number
};

// Attributes for the writer's header (write_content_desc.cpp), each at
// stream 0 (the whole file). One attribute: E_FAIL without a name or value;
// text that does not convert and an attribute the writer refuses record
// their failure codes.
HRESULT SetHeaderAttribute(IWMWriter* writer, const AsfAttrValue* attr) noexcept;
// The five strings of the host's block; every one is attempted, E_FAIL when
// any failed (or there is no block).
HRESULT SetContentDescAttributes(IWMWriter* writer, const AsfContentDesc* desc) noexcept;
// "AspectRatioX"/"AspectRatioY" from the display ratio and the video type's
// source rectangle; nothing without a rectangle. S_OK whatever the writer
// says, E_FAIL without a profile, type or ratio.
HRESULT SetAspectRatioAttributes(IWMWriter* writer, IWMProfile* profile, const WM_MEDIA_TYPE* type,
                                 const int* ratio) noexcept;

// Reads one attribute of a file's header as text into a 260-byte field; 1 when
// a value of nonzero length was read (read_content_desc.cpp).
int ReadAttribute(IWMHeaderInfo* info, const WCHAR* name, char* field) noexcept;
