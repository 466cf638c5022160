// The catalogue of version 7.0 system profiles: AsfInit enumerates the
// runtime's system profiles into a video list and an audio-only list; the
// count and name exports read them without calling the runtime.
#include "profiles/profile_catalog.h"

#include "asf_api/operations.h"
#include "platform/ansi_text.h"
#include "platform/com_ptr.h"
#include "platform/runtime_seam.h"
#include "platform/thread_sync.h"
#include "platform/win_calls.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Zeroed at load (static storage, no initialiser runs).
AsfProfileCatalog catalog;
// Held for the whole of a rebuild, so AsfInit from several threads at once
// rebuilds the lists one after the other, each in place as a lone AsfInit
// does. The queries take no lock: they must not run during an AsfInit.
wm::Mutex rebuilding;

// Puts a profile into one list: a list that is full keeps replacing its last
// entry, so the count never passes the table size.
void AddEntry(char (*names)[ASFSAVE_TEXT_FIELD], DWORD* indices, int* count, const WCHAR* name,
              int nameLength, DWORD profileIndex) {
  int slot = *count >= kMaxCatalogProfiles - 1 ? kMaxCatalogProfiles - 1 : *count;
  // A name too long for its entry is cut at a character boundary; one that
  // does not convert at all is listed with an empty name.
  wm::WideToAnsiField(name, nameLength, names[slot], ASFSAVE_TEXT_FIELD);
  indices[slot] = profileIndex;
  *count = slot + 1;
}

// The profile's name, always terminated; null when it cannot be read.
std::unique_ptr<WCHAR[]> ProfileName(IWMProfile* profile, int* length) {
  DWORD size = 0;
  if (FAILED(profile->GetName(nullptr, &size))) return nullptr;
  DWORD capacity = size == 0 ? 1 : size;
  std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[capacity]());
  if (!name) return nullptr;
  DWORD filled = capacity;
  if (FAILED(profile->GetName(name.get(), &filled))) return nullptr;
  name[capacity - 1] = 0;
  int n = 0;
  while (name[n]) ++n;
  *length = n;
  return name;
}

// Loads system profile i and files it into the lists it fits; false when it
// could not be loaded or named, which ends the enumeration.
bool CatalogueProfile(IWMProfileManager* manager, DWORD i, int* v, int* a) {
  wm::ComPtr<IWMProfile> profile;
  if (FAILED(manager->LoadSystemProfile(i, profile.put())) || !profile) return false;
  int nameLength = 0;
  std::unique_ptr<WCHAR[]> name = ProfileName(profile.get(), &nameLength);
  if (!name) return false;
  if (IsVideoProfile(profile.get()))
    AddEntry(catalog.wmvNames, catalog.wmvProfileIndex, v, name.get(), nameLength, i);
  if (IsAudioProfile(profile.get()))
    AddEntry(catalog.wmaNames, catalog.wmaProfileIndex, a, name.get(), nameLength, i);
  return true;
}

// The major type of stream `index`; GUID_NULL (neither audio nor video) when
// the stream's type cannot be read, so such a profile is not listed.
bool StreamMajorType(IWMProfile* profile, DWORD index, GUID* type) {
  wm::ComPtr<IWMStreamConfig> stream;
  if (FAILED(profile->GetStream(index, stream.put())) || !stream) return false;
  GUID major{};
  if (FAILED(stream->GetStreamType(&major))) major = GUID{};
  *type = major;
  return true;
}

}  // namespace

AsfProfileCatalog& ProfileCatalog() { return catalog; }

int IsVideoProfile(IWMProfile* profile) noexcept {
  if (!profile) return 0;
  DWORD streams = 0;
  if (FAILED(profile->GetStreamCount(&streams)) || streams != 2) return 0;
  int video = 0;
  int audio = 0;
  for (DWORD s = 0; s < 2; ++s) {
    GUID type{};
    if (!StreamMajorType(profile, s, &type)) return 0;
    if (IsEqualGuid(type, WMMEDIATYPE_Video))
      ++video;
    else if (IsEqualGuid(type, WMMEDIATYPE_Audio))
      ++audio;
  }
  return video == 1 && audio == 1 ? 1 : 0;
}

int IsAudioProfile(IWMProfile* profile) noexcept {
  if (!profile) return 0;
  DWORD streams = 0;
  if (FAILED(profile->GetStreamCount(&streams)) || streams != 1) return 0;
  GUID type{};
  if (!StreamMajorType(profile, 0, &type)) return 0;
  return IsEqualGuid(type, WMMEDIATYPE_Audio) ? 1 : 0;
}

int LoadProfileCatalog(int* wmvCount, int* wmaCount) noexcept {
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  int v = 0;
  int a = 0;
  {
    wm::ComPtr<IWMProfileManager> manager;
    wm::ComPtr<IWMProfileManager2> manager2;
    DWORD profiles = 0;
    if (SUCCEEDED(WMCreateProfileManager(manager.put())) && manager &&
        SUCCEEDED(manager.queryTo(manager2))) {
      // The version stays with the manager; its result does not matter.
      manager2->SetSystemProfileVersion(WMT_VER_7_0);
      manager2.reset();
      if (SUCCEEDED(manager->GetSystemProfileCount(&profiles))) {
        for (DWORD i = 0; i < profiles; ++i) {
          if (!CatalogueProfile(manager.get(), i, &v, &a)) break;
        }
      }
    }
  }
  // Always back to the standard arrow, not to the cursor that was shown before.
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  if (wmvCount) *wmvCount = v;
  if (wmaCount) *wmaCount = a;
  return 1;
}

int CatalogInit() {
  std::lock_guard<wm::Mutex> lock(rebuilding);
  LoadProfileCatalog(&catalog.wmvCount, &catalog.wmaCount);
  return catalog.wmvCount > 0 && catalog.wmaCount > 0 ? 1 : 0;
}

int CatalogCount(bool audioList) { return audioList ? catalog.wmaCount : catalog.wmvCount; }

const char* CatalogName(bool audioList, int index) {
  int count = CatalogCount(audioList);
  if (count <= 0 || index < 0 || index >= count) return nullptr;
  return audioList ? catalog.wmaNames[index] : catalog.wmvNames[index];
}

namespace asf_test {
void ResetProfileCatalog() { std::memset(&catalog, 0, sizeof catalog); }
}  // namespace asf_test
