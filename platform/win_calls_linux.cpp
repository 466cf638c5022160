// Linux stand-ins for the Windows calls the library makes, with the same
// contracts. The system code page is UTF-8; file names, which are bytes,
// have a conversion of their own (file_name.h).
#ifndef _WIN32
#include "platform/win_calls.h"

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/file_name.h"
#include "platform/hresult_flow.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence; malformed input yields U+FFFD for one byte, as
// the Windows conversion does when no error flag is given.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& used) {
  unsigned char c = s[0];
  used = 1;
  if (c < 0x80) return c;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || len > n) return kReplacement;
  char32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return kReplacement;
  used = len;
  return cp;
}

// Writes the UTF-8 form of one code point (at most U+10FFFF) into out;
// returns its length.
int EncodeUtf8(char32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// A byte of a file name that is not valid UTF-8 travels as this unit plus
// the byte (always 0x80 or more: every ASCII byte is valid).
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

struct CursorState {
  std::mutex mutex;
  std::vector<int> log;
  HCURSOR current = nullptr;
};
CursorState& Cursors() {
  static CursorState state;
  return state;
}

std::atomic<HRESULT> coCreateResult{S_OK};
std::atomic<bool> createEventFails{false};
std::atomic<int> conversionsBeforeFailure{-1};

// True when a test asked for this conversion to fail.
bool ConversionFailsNow() {
  int skip = conversionsBeforeFailure.load();
  while (skip >= 0) {
    if (conversionsBeforeFailure.compare_exchange_weak(skip, skip - 1)) return skip == 0;
  }
  return false;
}

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset = true;
  bool signalled = false;
};

// The multi-language object: a small table of locale ids and their tags.
class MultiLanguage final : public wm::ComObject<MultiLanguage, IMultiLanguage> {
 public:
  HRESULT WMAPI GetRfc1766FromLcid(LCID locale, BSTR* rfc1766) override {
    if (!rfc1766) return E_INVALIDARG;
    struct Entry {
      LCID lcid;
      const WCHAR* tag;
    };
    static const Entry kTags[] = {
        {0x0409, u"en-us"}, {0x0809, u"en-gb"}, {0x0407, u"de-de"}, {0x040C, u"fr-fr"},
        {0x0410, u"it-it"}, {0x0C0A, u"es-es"}, {0x0411, u"ja-jp"}, {0x0413, u"nl-nl"},
        {0x0416, u"pt-br"}, {0x0419, u"ru-ru"}, {0x0804, u"zh-cn"}, {0x0412, u"ko-kr"},
    };
    for (const Entry& e : kTags) {
      if (e.lcid == locale) {
        *rfc1766 = SysAllocString(e.tag);
        return *rfc1766 ? S_OK : E_OUTOFMEMORY;
      }
    }
    return E_INVALIDARG;
  }
};

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR wide,
                        int wideLength) {
  (void)flags;
  if (ConversionFailsNow()) return 0;
  if (!text || wideLength < 0 || (wideLength > 0 && !wide) || textLength == 0 ||
      (codePage != CP_ACP && codePage != CP_UTF8))
    return 0;
  size_t n = textLength < 0 ? std::strlen(text) + 1 : static_cast<size_t>(textLength);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int needed = 0;
  for (size_t i = 0; i < n;) {
    size_t used = 0;
    char32_t cp = DecodeUtf8(s + i, n - i, used);
    i += used;
    int units = cp >= 0x10000 ? 2 : 1;
    if (wideLength > 0) {
      if (needed + units > wideLength) return 0;  // ERROR_INSUFFICIENT_BUFFER
      if (units == 2) {
        cp -= 0x10000;
        wide[needed] = static_cast<WCHAR>(0xD800 + (cp >> 10));
        wide[needed + 1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
      } else {
        wide[needed] = static_cast<WCHAR>(cp);
      }
    }
    needed += units;
  }
  return needed;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text,
                        int textLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  (void)flags;
  (void)defaultChar;
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  if (!wide || textLength < 0 || (textLength > 0 && !text) || wideLength == 0 ||
      (codePage != CP_ACP && codePage != CP_UTF8))
    return 0;
  size_t n = 0;
  if (wideLength < 0) {
    while (wide[n]) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(wideLength);
  }
  int needed = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    unsigned char out[4];
    const int len = EncodeUtf8(cp, out);
    if (textLength > 0) {
      if (needed + len > textLength) return 0;  // ERROR_INSUFFICIENT_BUFFER
      std::memcpy(text + needed, out, static_cast<size_t>(len));
    }
    needed += len;
  }
  return needed;
}

namespace wm {

int FileNameToWide(const char* name, WCHAR* wide, int wideChars) noexcept {
  if (ConversionFailsNow()) return 0;
  if (!name || !wide || wideChars <= 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  const size_t n = std::strlen(name) + 1;  // the terminator too
  int written = 0;
  for (size_t i = 0; i < n;) {
    size_t used = 0;
    char32_t cp = DecodeUtf8(s + i, n - i, used);
    // One byte that begins no valid sequence (a U+FFFD in the name itself
    // takes three): it is carried as it is.
    const bool escaped = cp == kReplacement && used == 1;
    const int units = !escaped && cp >= 0x10000 ? 2 : 1;
    if (written + units > wideChars) return 0;
    if (escaped) {
      wide[written] = static_cast<WCHAR>(kEscapeBase + s[i]);
    } else if (units == 2) {
      cp -= 0x10000;
      wide[written] = static_cast<WCHAR>(0xD800 + (cp >> 10));
      wide[written + 1] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      wide[written] = static_cast<WCHAR>(cp);
    }
    written += units;
    i += used;
  }
  return written;
}

bool WideToFileName(const WCHAR* wide, std::string& bytes) noexcept {
  try {
    bytes.clear();
    if (!wide || !wide[0]) return false;
    for (size_t i = 0; wide[i]; ++i) {
      char32_t cp = wide[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= kEscapeFirst && cp <= kEscapeLast) {
        bytes.push_back(static_cast<char>(cp - kEscapeBase));
        continue;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        return false;  // no byte of a name gives this unit
      }
      unsigned char out[4];
      const int len = EncodeUtf8(cp, out);
      bytes.append(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
    }
    return true;
  } catch (...) {
    bytes.clear();
    return false;
  }
}

}  // namespace wm

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
  if (!destination || !source) return nullptr;
  return std::strcpy(destination, source);
}

// Windows rounds half away from zero and answers -1 for a zero divisor or a
// quotient outside the 32-bit range.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t a = number;
  int64_t d = denominator;
  if (d < 0) {
    a = -a;
    d = -d;
  }
  int64_t product = a * numerator;
  int64_t result = product >= 0 ? (product + d / 2) / d : (product - d / 2) / d;
  if (result > 2147483647 || result < -2147483647) return -1;
  return static_cast<int>(result);
}

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  (void)securityAttributes;
  if (name || createEventFails.load()) return nullptr;  // named events are not needed here
  auto* event = new (std::nothrow) Event;
  if (!event) return nullptr;
  event->manualReset = manualReset != 0;
  event->signalled = initialState != 0;
  return event;
}

BOOL SetEvent(HANDLE handle) {
  auto* event = static_cast<Event*>(handle);
  if (!event) return FALSE;
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = true;
  }
  event->changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto* event = static_cast<Event*>(handle);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto* event = static_cast<Event*>(handle);
  if (!event) return WAIT_FAILED;
  std::unique_lock<std::mutex> lock(event->mutex);
  if (milliseconds == INFINITE) {
    event->changed.wait(lock, [event] { return event->signalled; });
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [event] { return event->signalled; })) {
    return WAIT_TIMEOUT;
  }
  if (!event->manualReset) event->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle) return FALSE;
  delete static_cast<Event*>(handle);
  return TRUE;
}

LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

// Cursors are handles whose value is the cursor's resource number.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance) return nullptr;
  return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HCURSOR SetCursor(HCURSOR cursor) {
  CursorState& state = Cursors();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.log.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(cursor)));
  return std::exchange(state.current, cursor);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  RETURN_IF_FAILED(coCreateResult.load());
  if (outer) return (HRESULT)0x80040110L;  // CLASS_E_NOAGGREGATION
  if ((context & CLSCTX_INPROC_SERVER) == 0 || !IsEqualGuid(clsid, wm::CLSID_CMultiLanguageObject))
    return (HRESULT)0x80040154L;  // REGDB_E_CLASSNOTREG
  wm::ComPtr<MultiLanguage> object;
  object.attach(MultiLanguage::Create());
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

// A BSTR is preceded by its byte length, as on Windows.
BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (n + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  block[0] = static_cast<uint32_t>(n * sizeof(WCHAR));
  auto* result = reinterpret_cast<WCHAR*>(block + 1);
  std::memcpy(result, text, (n + 1) * sizeof(WCHAR));
  return result;
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

namespace wm::platform_test {
void ResetCursorLog() {
  CursorState& state = Cursors();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.log.clear();
}
int CursorLogSize() {
  CursorState& state = Cursors();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<int>(state.log.size());
}
int CursorLogEntry(int index) {
  CursorState& state = Cursors();
  std::lock_guard<std::mutex> lock(state.mutex);
  return index >= 0 && index < static_cast<int>(state.log.size()) ? state.log[index] : 0;
}
void SetCoCreateInstanceResult(HRESULT hr) { coCreateResult = hr; }
void SetCreateEventFails(bool fails) { createEventFails = fails; }
void FailTextConversionAfter(int skip) { conversionsBeforeFailure = skip < 0 ? -1 : skip; }
}  // namespace wm::platform_test
#endif  // !_WIN32
