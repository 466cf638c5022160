// The Windows calls the library makes. On Windows these are the system's own;
// elsewhere the seam supplies functions with the same names and contracts
// (system code page = UTF-8; MulDiv rounding and its -1 results as Windows
// does them; the cursor calls change nothing but are recorded for tests).
#pragma once

#include "platform/wm_guids.h"

#ifdef _WIN32
#include <mlang.h>
#else
// The multi-language object: only what turns a locale id into a language tag.
struct IMultiLanguage : IUnknown {
  virtual HRESULT WMAPI GetRfc1766FromLcid(LCID locale, BSTR* rfc1766) = 0;
};

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR wide,
                        int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text,
                        int textLength, LPCSTR defaultChar, BOOL* usedDefaultChar);
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
int MulDiv(int number, int numerator, int denominator);

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);
#endif

namespace wm {
template <> struct IidOf<IMultiLanguage> {
  static const GUID& get() { return IID_IMultiLanguageObject; }
};

// What the platform layer lets tests observe or script where Windows offers
// no such hook. On Windows these are no-ops (the real calls cannot be
// observed), and the functions that return a record return an empty one.
namespace platform_test {
// Cursor names passed to SetCursor through LoadCursorA, in order (32514 for
// the hourglass, 32512 for the arrow).
void ResetCursorLog();
int CursorLogSize();
int CursorLogEntry(int index);
// Makes CoCreateInstance of the multi-language object fail with hr (S_OK
// restores it).
void SetCoCreateInstanceResult(HRESULT hr);
// Makes CreateEventA return no handle while `fails` is true.
void SetCreateEventFails(bool fails);
// Lets `skip` more MultiByteToWideChar calls succeed, then fails the next one
// (returns 0) once; -1 turns this off.
void FailTextConversionAfter(int skip);
}  // namespace platform_test
}  // namespace wm
