// The fake runtime's shared state: the script, the scripted failures, the
// call log and the registry behind the reference audit. One mutex guards all
// of it, since the indexer may report from a thread of its own.
#include "fake_objects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace fake {
namespace detail {
// The definitions are elsewhere. They are declared here because their addresses fill the
// kFakeRuntime table below.
HRESULT CreateWriter(IUnknown* reserved, IWMWriter** writer);
HRESULT CreateProfileManager(IWMProfileManager** manager);
HRESULT CreateIndexer(IWMIndexer** indexer);
HRESULT CreateEditor(IWMMetadataEditor** editor);
}  // namespace detail

namespace {

// One scripted failure, as FailCall, FailEveryCall and FailNthCall add it. Enter compares each
// logged call with the whole list.
struct Failure {
  std::optional<Fn> method;  // none: any method (the nth failable call overall)
  // Zero means every call only when method is set. Without a method it matches nothing, because
  // the overall count is already 1 at the first call.
  int nth = 0;         // 0: every call
  HRESULT hr = E_FAIL;
};

// Everything Enter, the audit and the queries share. Code here takes StateMutex around its use of
// the state, except script() and Calls(), which hand out plain references.
struct State {
  Script script;
  std::vector<Failure> failures;
  std::map<Fn, int> callsPerMethod;
  int failableCalls = 0;
  std::vector<Call> log;
  // The registry owns the objects until Reset(). An object whose count reaches zero stays
  // allocated, so a late AddRef or Release still finds valid counters and is recorded.
  std::vector<std::unique_ptr<detail::Tracked>> objects;
  std::vector<std::thread> indexerThreads;
  std::vector<const void*> finalReleases;
  int indexerStatusesSent = 0;
};

// Built on first use, so it does not depend on the initialisation order of other statics. It takes
// no lock: callers hold StateMutex themselves.
State& S() {
  static State state;
  return state;
}

// The entries are matched to the members of wm::Runtime by position, so their order must follow
// that struct.
const wm::Runtime kFakeRuntime = {detail::CreateWriter, detail::CreateProfileManager,
                                  detail::CreateIndexer, detail::CreateEditor};

}  // namespace

namespace detail {

// Not recursive: code that holds it must not call another function that locks it, such as
// AuditText, Enter or a final TrackedRelease.
std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

// Counts up even from zero, but notes that as a revival: with a count of 0 before, it returns 1
// and the audit fails later, even if the count drops back to 0.
ULONG Tracked::TrackedAddRef() {
  long before = refs.fetch_add(1);
  if (before <= 0) ++revivals;
  return static_cast<ULONG>(before + 1);
}

// Decrements only while the count is positive, so it never goes below zero. If another thread
// changes the count first, compare_exchange_weak reloads current and the check runs again: of two
// releases racing on a count of 1, one takes it to 0 and the other is counted as an over-release.
ULONG Tracked::TrackedRelease() {
  long current = refs.load();
  do {
    if (current <= 0) {
      ++overReleases;
      return 0;
    }
  } while (!refs.compare_exchange_weak(current, current - 1));
  // Only the caller that took the count from 1 to 0 gets here. The lock ends before
  // OnFinalRelease, so that an override releasing further objects can enter this function again
  // without deadlock.
  if (current == 1) {
    {
      std::lock_guard<std::mutex> lock(StateMutex());
      // Casting to void yields the address of the most derived object, so it compares equal
      // whichever interface a test holds.
      S().finalReleases.push_back(dynamic_cast<const void*>(this));
    }
    OnFinalRelease();
  }
  return static_cast<ULONG>(current - 1);
}

// Takes ownership of the object, which must come from new and be registered only once, since
// Reset() deletes it through the unique_ptr.
void Register(Tracked* object) {
  std::lock_guard<std::mutex> lock(StateMutex());
  S().objects.emplace_back(object);
}

// Starts a log record; the caller adds arguments, text or bytes before passing it to Enter.
Call NewCall(Fn method, const void* object) {
  Call call;
  call.method = method;
  call.object = object;
  return call;
}

// Counts the call, looks for a scripted failure and logs it, all under one lock, so counts and log
// order agree between threads. After FailCall(method, E_FAIL, 2) the first call of that method
// returns S_OK and the second E_FAIL.
HRESULT Enter(Call call) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State& s = S();
  // Both counters go up before the comparison, which makes them 1-based. Failed calls count as
  // well.
  int nthOfMethod = ++s.callsPerMethod[call.method];
  int nthOverall = ++s.failableCalls;
  HRESULT hr = S_OK;
  // The first match in the order of scripting wins; later entries for the same call are ignored.
  for (const Failure& f : s.failures) {
    bool hit = !f.method ? f.nth == nthOverall
                         : *f.method == call.method && (f.nth == 0 || f.nth == nthOfMethod);
    if (hit) {
      hr = f.hr;
      break;
    }
  }
  // A scripted success code such as S_FALSE is returned to the caller but not marked as a failure,
  // so FailedCall() passes over it.
  call.failedByScript = FAILED(hr);
  call.scriptedResult = hr;
  s.log.push_back(std::move(call));
  return hr;
}

const char* IidName(REFIID riid) {
  struct Entry {
    const GUID* iid;
    const char* name;
  };
  static const Entry kNames[] = {
      {&wm::IidUnknown(), "IUnknown"},
      {&wm::IID_INSSBuffer, "INSSBuffer"},
      {&wm::IID_IWMMediaProps, "IWMMediaProps"},
      {&wm::IID_IWMVideoMediaProps, "IWMVideoMediaProps"},
      {&wm::IID_IWMInputMediaProps, "IWMInputMediaProps"},
      {&wm::IID_IWMPropertyVault, "IWMPropertyVault"},
      {&wm::IID_IWMStreamConfig, "IWMStreamConfig"},
      {&wm::IID_IWMStreamConfig2, "IWMStreamConfig2"},
      {&wm::IID_IWMStreamConfig3, "IWMStreamConfig3"},
      {&wm::IID_IWMProfile, "IWMProfile"},
      {&wm::IID_IWMProfile2, "IWMProfile2"},
      {&wm::IID_IWMProfile3, "IWMProfile3"},
      {&wm::IID_IWMProfileManager, "IWMProfileManager"},
      {&wm::IID_IWMProfileManager2, "IWMProfileManager2"},
      {&wm::IID_IWMCodecInfo, "IWMCodecInfo"},
      {&wm::IID_IWMCodecInfo2, "IWMCodecInfo2"},
      {&wm::IID_IWMCodecInfo3, "IWMCodecInfo3"},
      {&wm::IID_IWMHeaderInfo, "IWMHeaderInfo"},
      {&wm::IID_IWMWriterSink, "IWMWriterSink"},
      {&wm::IID_IWMWriterFileSink, "IWMWriterFileSink"},
      {&wm::IID_IWMWriterFileSink2, "IWMWriterFileSink2"},
      {&wm::IID_IWMWriterFileSink3, "IWMWriterFileSink3"},
      {&wm::IID_IWMWriter, "IWMWriter"},
      {&wm::IID_IWMWriterAdvanced, "IWMWriterAdvanced"},
      {&wm::IID_IWMMetadataEditor, "IWMMetadataEditor"},
      {&wm::IID_IAsfFileStreams, "IAsfFileStreams"},
      {&wm::IID_IWMStatusCallback, "IWMStatusCallback"},
      {&wm::IID_IWMIndexer, "IWMIndexer"},
  };
  // Returns the first entry with an equal GUID. In this file the name only serves LogText, so an
  // IID left out of the table just reads as "unknown".
  for (const Entry& e : kNames) {
    if (IsEqualGuid(*e.iid, riid)) return e.name;
  }
  return "unknown";
}

// Follows the usual two-call pattern: with a null type it only reports the size, and the caller
// then passes a buffer of that size. A record with an 18-byte format block needs
// sizeof(WM_MEDIA_TYPE) + 18 bytes.
HRESULT FillMediaType(const MediaType& source, WM_MEDIA_TYPE* type, DWORD* cbType) {
  if (!cbType) return E_POINTER;
  DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + source.format.size());
  if (!type) {
    *cbType = needed;
    return S_OK;
  }
  // The required size is reported here too, and the caller's buffer stays untouched.
  if (*cbType < needed) {
    *cbType = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  *type = source.record;
  type->cbFormat = static_cast<ULONG>(source.format.size());
  // The format block lies directly behind the record in the caller's buffer, and pbFormat points
  // into that same buffer. The pointer therefore holds only as long as the buffer does, and a
  // bytewise copy of it still points at the first one.
  type->pbFormat = source.format.empty() ? nullptr : reinterpret_cast<BYTE*>(type + 1);
  if (!source.format.empty()) std::memcpy(type + 1, source.format.data(), source.format.size());
  *cbType = needed;
  return S_OK;
}

// Checks before it copies, so target keeps its old value on failure. A null pbFormat is accepted
// when cbFormat is 0.
HRESULT TakeMediaType(const WM_MEDIA_TYPE* type, MediaType* target) {
  if (!type) return E_POINTER;
  if (type->cbFormat != 0 && !type->pbFormat) return E_INVALIDARG;
  *target = MediaType::From(*type);
  return S_OK;
}

// A null pointer gives an empty string, so the log cannot tell null from empty text.
std::u16string WideText(const WCHAR* text) {
  std::u16string result;
  if (text) {
    for (; *text; ++text) result.push_back(static_cast<char16_t>(*text));
  }
  return result;
}

// Threads are kept here to be joined: destroying a std::thread that is still joinable ends the
// program.
void AddIndexerThread(std::thread thread) {
  std::lock_guard<std::mutex> lock(StateMutex());
  S().indexerThreads.push_back(std::move(thread));
}

void NoteIndexerStatus() {
  std::lock_guard<std::mutex> lock(StateMutex());
  ++S().indexerStatusesSent;
}

// The threads are moved out under the lock and joined without it. They need StateMutex to log
// calls and count statuses, so joining while holding it would deadlock.
void JoinIndexerThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    threads.swap(S().indexerThreads);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace detail

// ---- media types and setups ---------------------------------------------------

MediaType MediaType::From(const WM_MEDIA_TYPE& type) {
  MediaType result;
  result.record = type;
  // The caller's pointer may not outlive the call, so only the copied bytes in format are kept.
  result.record.pbFormat = nullptr;
  if (type.cbFormat && type.pbFormat) result.format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
  return result;
}

// Only the size is checked, not formattype, so a longer block of another kind also yields a
// pointer; check the record first. The pointer is into format and ends with it.
const WAVEFORMATEX* MediaType::wave() const {
  if (format.size() < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(format.data());
}

const VIDEOINFOHEADER* MediaType::video() const {
  if (format.size() < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(format.data());
}

namespace {
// Keeps cbFormat equal to the size of format. T must be a plain struct, since its bytes are copied
// as they are.
template <class T>
void SetFormat(MediaType& type, const T& block) {
  type.format.resize(sizeof(T));
  std::memcpy(type.format.data(), &block, sizeof(T));
  type.record.cbFormat = sizeof(T);
}

// cbSize stays 0 from the initialisation: no extra bytes follow the structure.
WAVEFORMATEX Wave(WORD tag, WORD channels, DWORD rate, DWORD bytesPerSec, WORD align, WORD bits) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = tag;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  wave.nAvgBytesPerSec = bytesPerSec;
  wave.nBlockAlign = align;
  wave.wBitsPerSample = bits;
  return wave;
}

VIDEOINFOHEADER VideoInfo(LONG width, LONG height, LONGLONG avgTimePerFrame, DWORD compression,
                          WORD bitCount) {
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = {0, 0, width, height};
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bitCount;
  vih.bmiHeader.biCompression = compression;
  // The product is formed in 64 bits before it is narrowed: 320 x 240 at 24 bits gives 320 * 240 *
  // 3 = 230400 bytes.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(static_cast<int64_t>(width) * height * (bitCount / 8));
  return vih;
}
}  // namespace

MediaType PcmAudioType(WORD channels, DWORD samplesPerSec, WORD bitsPerSample) {
  MediaType type;
  type.record.majortype = WMMEDIATYPE_Audio;
  type.record.subtype = WMMEDIASUBTYPE_PCM;
  type.record.bFixedSizeSamples = TRUE;
  type.record.formattype = WMFORMAT_WaveFormatEx;
  // Bytes for one sample of all channels: 2 channels at 16 bits give 4, and at 44100 samples per
  // second the byte rate is 176400.
  WORD align = static_cast<WORD>(channels * bitsPerSample / 8);
  type.record.lSampleSize = align;
  SetFormat(type, Wave(WAVE_FORMAT_PCM, channels, samplesPerSec, samplesPerSec * align, align,
                       bitsPerSample));
  return type;
}

MediaType RgbVideoType(LONG width, LONG height, LONGLONG avgTimePerFrame, WORD bitCount) {
  MediaType type;
  type.record.majortype = WMMEDIATYPE_Video;
  type.record.subtype = bitCount == 32 ? WMMEDIASUBTYPE_RGB32 : WMMEDIASUBTYPE_RGB24;
  type.record.bFixedSizeSamples = TRUE;
  type.record.formattype = WMFORMAT_VideoInfo;
  VIDEOINFOHEADER vih = VideoInfo(width, height, avgTimePerFrame, 0, bitCount);
  // One sample is one whole uncompressed frame.
  type.record.lSampleSize = vih.bmiHeader.biSizeImage;
  SetFormat(type, vih);
  return type;
}

MediaType WmaStreamType(WORD channels, DWORD samplesPerSec, DWORD bytesPerSec) {
  MediaType type;
  type.record.majortype = WMMEDIATYPE_Audio;
  type.record.subtype = WMMEDIASUBTYPE_WMAudioV2;
  type.record.bFixedSizeSamples = TRUE;
  type.record.formattype = WMFORMAT_WaveFormatEx;
  // The same value goes into the block alignment below; change both together.
  type.record.lSampleSize = 2230;
  SetFormat(type, Wave(0x161, channels, samplesPerSec, bytesPerSec, 2230, 16));
  return type;
}

MediaType WmvStreamType(LONG width, LONG height, LONGLONG avgTimePerFrame) {
  MediaType type;
  type.record.majortype = WMMEDIATYPE_Video;
  type.record.subtype = WMMEDIASUBTYPE_WMV2;
  // bFixedSizeSamples and lSampleSize stay 0, since compressed frames differ in size.
  type.record.bTemporalCompression = TRUE;
  type.record.formattype = WMFORMAT_VideoInfo;
  SetFormat(type, VideoInfo(width, height, avgTimePerFrame, 0x32564D57, 24));
  return type;
}

namespace {

StreamSetup NamedStream(const GUID& major, DWORD bitrate, MediaType type, WORD number,
                        const char16_t* name, const char16_t* connection) {
  StreamSetup setup;
  setup.type = major;
  setup.mediaType = std::move(type);
  setup.bitrate = bitrate;
  setup.bufferWindow = 3000;
  setup.number = number;
  setup.name = name;
  setup.connection = connection;
  return setup;
}

}  // namespace

// The number is always 1, and always 2 for VideoStream, so a profile with two streams of one kind
// needs one of them renumbered.
StreamSetup AudioStream(DWORD bitrate, MediaType type) {
  return NamedStream(WMMEDIATYPE_Audio, bitrate, std::move(type), 1, u"Audio Stream", u"Audio");
}

StreamSetup VideoStream(DWORD bitrate, MediaType type) {
  return NamedStream(WMMEDIATYPE_Video, bitrate, std::move(type), 2, u"Video Stream", u"Video");
}

ProfileSetup AudioVideoProfile(std::u16string name) {
  return ProfileSetup{std::move(name), {AudioStream(), VideoStream()}};
}

ProfileSetup AudioProfile(std::u16string name) { return ProfileSetup{std::move(name), {AudioStream()}}; }

Attribute StringAttribute(const std::u16string& text) {
  Attribute a;
  a.type = WMT_TYPE_STRING;
  // Two bytes per character and two for the terminator, which c_str() supplies: "AB" takes 6
  // bytes.
  a.value.resize((text.size() + 1) * 2);
  std::memcpy(a.value.data(), text.c_str(), a.value.size());
  return a;
}

Attribute DwordAttribute(DWORD value) {
  Attribute a;
  a.type = WMT_TYPE_DWORD;
  a.value.resize(4);
  std::memcpy(a.value.data(), &value, 4);
  return a;
}

// ---- the calls ---------------------------------------------------------------

namespace {
struct NamedCall {
  Fn method;
  const char* name;
};
// Built from the same macro list as Fn, so a call added there gets its value and its name
// together.
constexpr NamedCall kCallNames[] = {
#define FAKE_RUNTIME_CALL_NAME(id, name) {Fn::id, name},
    FAKE_RUNTIME_CALLS(FAKE_RUNTIME_CALL_NAME)
#undef FAKE_RUNTIME_CALL_NAME
};
}  // namespace

const char* NameOf(Fn method) {
  for (const NamedCall& c : kCallNames) {
    if (c.method == method) return c.name;
  }
  // Only Fn::OtherQueryInterface is not in the table. LogText adds the interface name in
  // parentheses.
  return "QueryInterface";
}

Fn FnOf(const std::string& name) {
  for (const NamedCall& c : kCallNames) {
    if (name == c.name) return c.method;
  }
  return Fn::OtherQueryInterface;
}

// ---- script, failures, log ---------------------------------------------------

Script& script() { return S().script; }

void FailCall(Fn method, HRESULT hr, int nth) {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  // An nth below 1 is raised to 1, because 0 would mean every call. The count runs from the last
  // Reset() or ClearCalls(), not from here: after two calls of the method, nth = 1 no longer hits.
  S().failures.push_back(Failure{method, nth < 1 ? 1 : nth, hr});
}

void FailEveryCall(Fn method, HRESULT hr) {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  S().failures.push_back(Failure{method, 0, hr});
}

void FailNthCall(int n, HRESULT hr) {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  // With no method set, Enter compares n with the count over all methods: n = 3 fails the third
  // logged call, whichever it is.
  S().failures.push_back(Failure{std::nullopt, n, hr});
}

// This is the live log: the next logged call may move its elements, and ClearCalls() empties it.
// CallsOf returns copies that stay valid.
const std::vector<Call>& Calls() { return S().log; }

std::vector<Call> CallsOf(Fn method) {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  std::vector<Call> result;
  for (const Call& c : S().log) {
    if (c.method == method) result.push_back(c);
  }
  return result;
}

int CallCount(Fn method) {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  int n = 0;
  for (const Call& c : S().log) n += c.method == method ? 1 : 0;
  return n;
}

std::vector<Fn> CallNames() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  std::vector<Fn> names;
  for (const Call& c : S().log) names.push_back(c.method);
  return names;
}

std::optional<Call> FailedCall() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  for (const Call& c : S().log) {
    if (c.failedByScript) return c;
  }
  return std::nullopt;
}

int FailableCallCount() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  // Enter raises this once per log entry, so after a run without failures it is the highest n
  // worth passing to FailNthCall.
  return S().failableCalls;
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  S().log.clear();
  // With the counts back at zero, a scripted failure that has already hit can hit again.
  S().callsPerMethod.clear();
  S().failableCalls = 0;
}

int IndexerStatusesSent() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  return S().indexerStatusesSent;
}

std::vector<const void*> FinalReleases() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  // Objects stay allocated until Reset(), so two objects never share an address here. One that was
  // revived and released again appears twice.
  return S().finalReleases;
}

std::string LogText() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  std::ostringstream out;
  int i = 1;
  for (const Call& c : S().log) {
    // A line reads like "3 IWMWriter::GetInputProps 0 -> failed by script": position, name,
    // arguments, outcome.
    out << i++ << ' ' << NameOf(c.method);
    if (c.method == Fn::OtherQueryInterface) out << '(' << detail::IidName(c.guid) << ')';
    for (long long a : c.args) out << ' ' << a;
    if (c.failedByScript) out << " -> failed by script";
    out << '\n';
  }
  return out.str();
}

// ---- audit -------------------------------------------------------------------

std::string AuditText() {
  // Takes the lock itself, so it must be called without it.
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  std::ostringstream out;
  int i = 1;
  for (const auto& o : S().objects) {
    out << '#' << i++ << ' ' << o->className << " count " << o->refs.load();
    if (o->overReleases) out << ", released " << o->overReleases.load() << " time(s) too often";
    if (o->revivals) out << ", AddRef after reaching zero " << o->revivals.load() << " time(s)";
    out << '\n';
  }
  return out.str();
}

void ExpectAllReleased() {
  // A running indexer thread may still hold references, which would look like leaks.
  detail::JoinIndexerThreads();
  bool clean = true;
  {
    std::lock_guard<std::mutex> lock(detail::StateMutex());
    for (const auto& o : S().objects) {
      // A final count of 0 is not enough: an object released twice, or revived and released again,
      // also ends at 0.
      if (o->refs.load() != 0 || o->overReleases.load() != 0 || o->revivals.load() != 0) clean = false;
    }
  }
  // The lock is already released here, as AuditText takes it again. The text is built only when
  // the check fails, and the test carries on afterwards.
  EXPECT_TRUE(clean) << "runtime objects not released exactly to zero:\n" << AuditText();
}

int LiveObjectCount() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  int n = 0;
  // Objects at zero are still in the registry, so its size alone would not tell.
  for (const auto& o : S().objects) n += o->refs.load() > 0 ? 1 : 0;
  return n;
}

int LiveObjectCount(const std::string& className) {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  int n = 0;
  for (const auto& o : S().objects) n += o->refs.load() > 0 && className == o->className ? 1 : 0;
  return n;
}

int CreatedObjectCount() {
  std::lock_guard<std::mutex> lock(detail::StateMutex());
  // The registry only grows between resets, so released objects are counted too.
  return static_cast<int>(S().objects.size());
}

// ---- state -------------------------------------------------------------------

void Reset() {
  // Must come first: a running thread could otherwise log into the fresh state or use an object
  // being freed.
  detail::JoinIndexerThreads();
  detail::ForgetLastWriter();
  std::vector<std::unique_ptr<detail::Tracked>> objects;
  {
    std::lock_guard<std::mutex> lock(detail::StateMutex());
    State& s = S();
    // Only swapped out here; the destructors run after the lock is released, so they do not run
    // under StateMutex.
    objects.swap(s.objects);
    s.script = Script();
    s.failures.clear();
    s.callsPerMethod.clear();
    s.failableCalls = 0;
    s.log.clear();
    s.finalReleases.clear();
    s.indexerStatusesSent = 0;
  }
  objects.clear();  // destructors touch no other object
  wm::InstallRuntime(&kFakeRuntime);
}

// Leaves the state alone: the log and the audit can still be read until the next Reset().
void Uninstall() { wm::InstallRuntime(nullptr); }

const wm::Runtime& Runtime() { return kFakeRuntime; }

}  // namespace fake
