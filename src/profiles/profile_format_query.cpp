// The format a catalogue entry's profile encodes to: the picture format and
// frame time of its video stream, or the wave format of its audio stream.
// Each query loads the system profile afresh; nothing is cached.
#include "asf_api/operations.h"
#include "platform/com_ptr.h"
#include "profiles/profile_catalog.h"
#include "profiles/stream_media_type.h"
#include "platform/runtime_seam.h"

#include <cstring>

namespace {

// The stream a query looks for and the leading bytes of its format block that
// it hands out.
struct WantedFormat {
  const GUID& majorType;
  const GUID& formatType;
  void* out;
  DWORD size;
};

// True when the stream is of the wanted kind and its format block was copied.
// A stream whose type or media type cannot be read simply does not match.
bool CopyFromStream(IWMStreamConfig* stream, const WantedFormat& wanted) {
  GUID type{};
  if (FAILED(stream->GetStreamType(&type)) || !IsEqualGuid(type, wanted.majorType)) return false;
  StreamMediaType mediaType;
  if (FAILED(mediaType.Read(stream))) return false;
  const BYTE* block = mediaType.FormatBlock(wanted.formatType, wanted.size);
  if (!block) return false;
  std::memcpy(wanted.out, block, wanted.size);
  return true;
}

int QueryProfileFormat(DWORD systemProfile, const WantedFormat& wanted) {
  wm::ComPtr<IWMProfileManager> manager;
  if (FAILED(WMCreateProfileManager(manager.put())) || !manager) return 0;
  {
    wm::ComPtr<IWMProfileManager2> manager2;
    if (FAILED(manager.queryTo(manager2))) return 0;
    // The version stays with the manager; its result does not matter.
    manager2->SetSystemProfileVersion(WMT_VER_7_0);
  }
  wm::ComPtr<IWMProfile> profile;
  if (FAILED(manager->LoadSystemProfile(systemProfile, profile.put())) || !profile) return 0;
  DWORD streams = 0;
  if (FAILED(profile->GetStreamCount(&streams)) || streams == 0) return 0;
  for (DWORD s = 0; s < streams; ++s) {
    wm::ComPtr<IWMStreamConfig> stream;
    if (FAILED(profile->GetStream(s, stream.put())) || !stream) return 0;
    if (CopyFromStream(stream.get(), wanted)) return 1;
  }
  return 0;
}

}  // namespace

// Null outputs are refused before anything is asked of the runtime; the
// outputs are written only when a stream matched.
int QueryProfileVideoFormat(int index, BITMAPINFOHEADER* bitmapInfo,
                            LONGLONG* frameDuration) {
  if (!bitmapInfo || !frameDuration || !CatalogName(false, index)) return 0;
  VIDEOINFOHEADER info;
  WantedFormat wanted{WMMEDIATYPE_Video, WMFORMAT_VideoInfo, &info, sizeof info};
  if (!QueryProfileFormat(ProfileCatalog().wmvProfileIndex[index], wanted)) return 0;
  *bitmapInfo = info.bmiHeader;
  *frameDuration = info.AvgTimePerFrame;
  return 1;
}

int QueryProfileAudioFormat(int index, WAVEFORMATEX* waveFormat, int fromAudioList) {
  const bool audioList = fromAudioList != 0;
  if (!waveFormat || !CatalogName(audioList, index)) return 0;
  const AsfProfileCatalog& catalog = ProfileCatalog();
  DWORD systemProfile = audioList ? catalog.wmaProfileIndex[index] : catalog.wmvProfileIndex[index];
  // wFormatTag through cbSize; extra format bytes are not handed out.
  WAVEFORMATEX wave;
  static_assert(sizeof wave == 18, "WAVEFORMATEX is 18 bytes");
  WantedFormat wanted{WMMEDIATYPE_Audio, WMFORMAT_WaveFormatEx, &wave, sizeof wave};
  if (!QueryProfileFormat(systemProfile, wanted)) return 0;
  *waveFormat = wave;
  return 1;
}
