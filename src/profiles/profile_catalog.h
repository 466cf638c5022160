// The process-wide catalogue of version 7.0 system profiles, in two lists:
// video profiles (one audio + one video stream) and audio-only profiles.
#pragma once

#include "platform/wm_interfaces.h"

constexpr int kMaxCatalogProfiles = 100;

struct AsfProfileCatalog {
  char wmvNames[kMaxCatalogProfiles][ASFSAVE_TEXT_FIELD];
  DWORD wmvProfileIndex[kMaxCatalogProfiles];
  int wmvCount;
  char wmaNames[kMaxCatalogProfiles][ASFSAVE_TEXT_FIELD];
  DWORD wmaProfileIndex[kMaxCatalogProfiles];
  int wmaCount;
};

// Zeroed at load, never freed. AsfInit rebuilds it under one lock, so two at
// once are safe; reads take no lock: AsfInit must not run while another
// thread reads it.
AsfProfileCatalog& ProfileCatalog();

// Fills the catalogue; always 1.
int LoadProfileCatalog(int* wmvCount, int* wmaCount) noexcept;
int IsVideoProfile(IWMProfile* profile) noexcept;
int IsAudioProfile(IWMProfile* profile) noexcept;

namespace asf_test {
void ResetProfileCatalog();
}
