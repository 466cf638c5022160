// Basic types, result codes and enumerations shared by the library and the
// runtimes behind the seam. On Windows the system headers supply the types;
// elsewhere they are defined with the same widths (WCHAR is 16-bit UTF-16 on
// every target, so byte lengths of wide text agree everywhere).
#pragma once

#include "asfsave.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
// The runtime's 64-bit unsigned type; the system headers have none.
typedef unsigned long long QWORD;
#define WMAPI STDMETHODCALLTYPE
#define WM_TEXT(s) L##s
#else
typedef char16_t WCHAR;
typedef WCHAR* BSTR;
typedef uint32_t LCID;
typedef void* HANDLE;
typedef void* HCURSOR;
typedef void* HINSTANCE;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef GUID IID;
typedef GUID CLSID;
#define WMAPI
#define WM_TEXT(s) u##s

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define CP_ACP 0
#define CP_UTF8 65001
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 0x102u
#define WAIT_FAILED 0xFFFFFFFFu
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x7
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define TRUE 1
#define FALSE 0
#endif

#ifndef TYPE_E_BUFFERTOOSMALL
#define TYPE_E_BUFFERTOOSMALL ((HRESULT)0x80028016L)
#endif
#define NS_E_UNSUPPORTED_PROPERTY ((HRESULT)0xC00D0BCDL)
#define NS_E_INVALID_REQUEST ((HRESULT)0xC00D002BL)
#define NS_E_NOT_CONFIGURED ((HRESULT)0xC00D0BBCL)
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F0L)
#define ASF_E_BUFFERTOOSMALL ((HRESULT)0xC00D07D1L)
#define ASF_E_INVALIDHEADER ((HRESULT)0xC00D07E2L)
// Win32 errors as HRESULTs (the HRESULT_FROM_WIN32 values), for file work.
#define WM_E_FILE_NOT_FOUND ((HRESULT)0x80070002L)
#define WM_E_PATH_NOT_FOUND ((HRESULT)0x80070003L)
#define WM_E_WRITE_FAULT ((HRESULT)0x8007001DL)
#define WM_E_READ_FAULT ((HRESULT)0x8007001EL)
#define WM_E_DISK_FULL ((HRESULT)0x80070070L)
#define WM_E_INVALID_DATA ((HRESULT)0x8007000DL)
#define WM_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)

// Attribute and property value types.
enum WMT_ATTR_DATATYPE : int32_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

// Status values reported through IWMStatusCallback (the published numbering).
enum WMT_STATUS : int32_t {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_BUFFERING_START = 2,
  WMT_BUFFERING_STOP = 3,
  WMT_EOF = 4,
  WMT_END_OF_SEGMENT = 5,
  WMT_END_OF_STREAMING = 6,
  WMT_LOCATING = 7,
  WMT_CONNECTING = 8,
  WMT_NO_RIGHTS = 9,
  WMT_MISSING_CODEC = 10,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
  WMT_STRIDING = 14,
  WMT_TIMER = 15,
  WMT_INDEX_PROGRESS = 16,
};

enum WMT_VERSION : int32_t {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000,
};

inline bool IsEqualGuid(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
