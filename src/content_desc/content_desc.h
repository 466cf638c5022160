// The record handed to AsfSaver::WriteAttribute.
#pragma once

#include "wm_interfaces.h"

struct AsfAttrValue {
  const WCHAR* name;
  WMT_ATTR_DATATYPE type;  // WMT_TYPE_STRING or WMT_TYPE_DWORD
  const void* value;       // ANSI NUL-terminated text, or points at the 32-bit number
};

// Reads one attribute of a file's header as text into a 260-byte field; 1 when
// a value of nonzero length was read (read_content_desc.cpp).
int ReadAttribute(IWMHeaderInfo* info, const WCHAR* name, char* field) noexcept;
