// Starting a save from a system profile chosen by its position in the
// catalogue: SaveAsfStart2, SaveAsfStart21 (with the aspect ratio) and
// SaveAsfStart (the default save).
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "asf_api/save_registry.h"
#include "profiles/profile_catalog.h"
#include "platform/runtime_seam.h"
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
  RETURN_IF_FAILED_RECORD(wm::Obtained(WMCreateProfileManager(manager.put()), manager),
                          FailCode::kProfileManager);
  {
    wm::ComPtr<IWMProfileManager2> manager2;
    RETURN_IF_FAILED_RECORD(wm::Obtained(manager.queryTo(manager2), manager2),
                            FailCode::kProfileManager);
    // The version stays set on the manager; its result does not matter.
    manager2->SetSystemProfileVersion(WMT_VER_7_0);
  }
  const AsfProfileCatalog& catalog = ProfileCatalog();
  DWORD systemIndex = entry.audioList ? catalog.wmaProfileIndex[entry.index]
                                      : catalog.wmvProfileIndex[entry.index];
  RETURN_IF_FAILED_RECORD(wm::Obtained(manager->LoadSystemProfile(systemIndex, profile), *profile),
                          FailCode::kLoadSystemProfile);
  return S_OK;
}

// Opens the save's writer with the entry's profile, writes the aspect ratio
// (`ratio`, or null for none) and begins writing.
HRESULT OpenFromCatalogue(AsfSaver& save, ChosenEntry entry, const char* fileName,
                          const WM_MEDIA_TYPE* audioType, const WM_MEDIA_TYPE* videoType,
                          const int* ratio) {
  {
    // The profile is needed only until the writer holds its own reference.
    wm::ComPtr<IWMProfile> profile;
    RETURN_IF_FAILED(LoadProfile(entry, profile.put()));
    // Stays only when the opening recorded nothing before.
    RETURN_IF_FAILED_RECORD(save.OpenWriter(fileName, profile.get(), audioType, videoType),
                            FailCode::kOpenWriter);
    if (ratio) RETURN_IF_FAILED(save.WriteAspectRatio(profile.get(), videoType, ratio));
  }
  return save.BeginWriting();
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
  if (FAILED(OpenFromCatalogue(*save, entry, fileName, audioType, videoType, ratio)))
    return nullptr;
  return handle.Publish(std::move(save));
}

}  // namespace

AsfSaver* StartSystemProfileSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                                 const WM_MEDIA_TYPE* videoType, int fromAudioList) {
  return StartFromCatalogue(fileName, index, audioType, videoType, fromAudioList != 0, nullptr);
}

AsfSaver* StartSystemProfileSaveWithRatio(const char* fileName, int index,
                                          const WM_MEDIA_TYPE* audioType,
                                          const WM_MEDIA_TYPE* videoType, int ratioX,
                                          int ratioY) {
  // The list follows the video type: without one the file is audio-only and
  // no aspect ratio is written.
  const int ratio[2] = {ratioX, ratioY};
  return StartFromCatalogue(fileName, index, audioType, videoType, videoType == nullptr,
                            videoType ? ratio : nullptr);
}

int StartDefaultSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                     const WM_MEDIA_TYPE* videoType) {
  // The running default save (or one that another thread is starting) is
  // left alone.
  if (!ClaimDefaultSave()) return 0;
  // The claim ends with the start's result on every path, so a start that
  // fails (or throws) leaves the place free for the next one.
  struct Claim {
    AsfSaver* save = nullptr;
    ~Claim() { SetDefaultSave(save); }
  } claim;
  claim.save = StartSystemProfileSave(fileName, index, audioType, videoType, 0);
  return claim.save ? 1 : 0;
}
