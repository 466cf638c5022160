// Starting a save from a system profile chosen by its position in the
// catalogue: SaveAsfStart2, SaveAsfStart21 (with the aspect ratio) and
// SaveAsfStart (the default save).
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "asf_api/save_registry.h"
#include "profiles/profile_catalog.h"
#include "runtime_seam.h"
#include "save/asf_saver.h"

#include <memory>
#include <new>

namespace {

struct ChosenEntry {
  bool audioList;
  int index;  // clamped into the list
};

// The argument checks of a start; a refused start creates and records nothing.
bool CheckStart(const char* fileName, const WM_MEDIA_TYPE* audioType,
                const WM_MEDIA_TYPE* videoType, bool audioList) {
  const AsfProfileCatalog& catalog = ProfileCatalog();
  if (audioList && catalog.wmaCount <= 0) return false;
  if (!fileName) return false;
  if (!audioType && !videoType) return false;
  if (!audioList && catalog.wmvCount <= 0) return false;
  return true;
}

// An index past either end of the list takes the entry at that end.
int ClampIndex(int index, int count) {
  const int last = count - 1;
  if (index > last) return last;
  if (index < 0) return 0;
  return index;
}

// Loads the catalogue entry's system profile as version 7.0.
HRESULT LoadProfile(ChosenEntry entry, IWMProfile** profile) {
  wm::ComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(manager.put());
  if (FAILED(hr) || !manager) {
    RecordFailCode(FailCode::kProfileManager);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  {
    wm::ComPtr<IWMProfileManager2> manager2;
    hr = manager.queryTo(manager2);
    if (FAILED(hr) || !manager2) {
      RecordFailCode(FailCode::kProfileManager);
      return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // The version stays set on the manager; its result does not matter.
    manager2->SetSystemProfileVersion(WMT_VER_7_0);
  }
  const AsfProfileCatalog& catalog = ProfileCatalog();
  DWORD systemIndex = entry.audioList ? catalog.wmaProfileIndex[entry.index]
                                      : catalog.wmvProfileIndex[entry.index];
  hr = manager->LoadSystemProfile(systemIndex, profile);
  if (FAILED(hr) || !*profile) {
    RecordFailCode(FailCode::kLoadSystemProfile);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  return hr;
}

// The common start; `ratio` is the display aspect ratio to write, or null.
AsfSaver* StartFromCatalogue(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                             const WM_MEDIA_TYPE* videoType, bool audioList, const int* ratio) {
  if (!CheckStart(fileName, audioType, videoType, audioList)) return nullptr;
  const AsfProfileCatalog& catalog = ProfileCatalog();
  ChosenEntry entry{audioList, ClampIndex(index, audioList ? catalog.wmaCount : catalog.wmvCount)};

  // The handle first: without one there is nothing to hand the host, and
  // nothing is created.
  SaveHandle handle;
  if (!handle) return nullptr;
  std::unique_ptr<AsfSaver> save(new (std::nothrow) AsfSaver());
  if (!save) return nullptr;
  {
    // The profile is needed only until the writer holds its own reference.
    wm::ComPtr<IWMProfile> profile;
    if (FAILED(LoadProfile(entry, profile.put()))) return nullptr;
    if (FAILED(save->OpenWriter(fileName, profile.get(), audioType, videoType))) {
      RecordFailCode(FailCode::kOpenWriter);  // stays only when the opening recorded nothing before
      return nullptr;
    }
    if (ratio && FAILED(save->WriteAspectRatio(profile.get(), videoType, ratio))) return nullptr;
  }
  if (FAILED(save->BeginWriting())) return nullptr;
  return handle.Publish(std::move(save));
}

}  // namespace

AsfSaver* StartSystemProfileSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                                 const WM_MEDIA_TYPE* videoType, int fromAudioList) noexcept {
  return StartFromCatalogue(fileName, index, audioType, videoType, fromAudioList != 0, nullptr);
}

AsfSaver* StartSystemProfileSaveWithRatio(const char* fileName, int index,
                                          const WM_MEDIA_TYPE* audioType,
                                          const WM_MEDIA_TYPE* videoType, int ratioX,
                                          int ratioY) noexcept {
  // The list follows the video type: without one the file is audio-only and
  // no aspect ratio is written.
  const int ratio[2] = {ratioX, ratioY};
  return StartFromCatalogue(fileName, index, audioType, videoType, videoType == nullptr,
                            videoType ? ratio : nullptr);
}

int StartDefaultSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                     const WM_MEDIA_TYPE* videoType) noexcept {
  AsfSaver*& defaultSave = DefaultSave();
  if (defaultSave) return 0;  // the running default save is left alone
  defaultSave = StartSystemProfileSave(fileName, index, audioType, videoType, 0);
  return defaultSave ? 1 : 0;
}
