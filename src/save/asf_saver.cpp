// The save object: holds one save's runtime objects and format copies and
// knows how to let go of them.
#include "save/asf_saver.h"

#include "custom_profile/custom_profile.h"

#include <cstring>

AsfSaver::AsfSaver() noexcept {
  // Everything starts zeroed, also the fields the writer opening fills, so a
  // saver that never got that far holds nothing that looks like a value.
  std::memset(fileName, 0, sizeof fileName);
  nextAudioTime = 0;
  nextVideoTime = 0;
  hasVideoType = 0;
  std::memset(&audioType, 0, sizeof audioType);
  std::memset(&videoType, 0, sizeof videoType);
  std::memset(&videoDesc, 0, sizeof videoDesc);
  std::memset(&audioDesc, 0, sizeof audioDesc);
  videoDesc.size = sizeof(AsfVideoDesc);
  audioDesc.size = sizeof(AsfAudioDesc);
}

AsfSaver::~AsfSaver() { ReleaseRuntimeObjects(); }

HRESULT AsfSaver::ReleaseRuntimeObjects() noexcept {
  // Inputs before the writer: the writer must be the last to go, so that the
  // file is closed only once nothing refers to it any more.
  audioInputProps.reset();
  videoInputProps.reset();
  writer.reset();
  // The type copies must not keep pointing at the freed format copies.
  if (audioFormat) audioType.pbFormat = nullptr;
  if (videoFormat) videoType.pbFormat = nullptr;
  audioFormat.reset();
  videoFormat.reset();
  return S_OK;
}

HRESULT AsfSaver::BeginWriting() noexcept { return writer ? writer->BeginWriting() : E_UNEXPECTED; }

void AsfSaver::SetVideoDesc(const AsfVideoDesc& host) noexcept { CopyVideoDesc(videoDesc, host); }

void AsfSaver::SetAudioDesc(const AsfAudioDesc& host) noexcept { CopyAudioDesc(audioDesc, host); }
