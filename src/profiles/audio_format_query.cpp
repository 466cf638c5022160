// AsfQuerySupportAudioFormat: the stereo 16-bit constant bit rate formats the
// audio codecs offer, one record per distinct (sample rate, bit rate), in the
// runtime's codec and format order.
#include "asf_api/operations.h"
#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"
#include "profiles/codec_enum.h"
#include "profiles/stream_media_type.h"
#include "platform/runtime_seam.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxAudioFormats = 500;
constexpr DWORD kRecordSize = sizeof(AsfAudioDesc);
static_assert(kRecordSize == 36, "AsfAudioDesc is 36 bytes");

// The records found so far, built in full before anything reaches the host.
class FormatTable {
 public:
  // Out of memory throws; the export's guard answers E_OUTOFMEMORY.
  void Reserve() { records_.reserve(kMaxAudioFormats); }
  bool Full() const { return records_.size() >= kMaxAudioFormats; }
  size_t Size() const { return records_.size(); }
  const AsfAudioDesc& operator[](size_t k) const { return records_[k]; }

  // The first codec and format that offered a pair win.
  void AddUnlessKnown(const WAVEFORMATEX& wave, DWORD bitRate) {
    for (const AsfAudioDesc& r : records_) {
      if (r.bitRate == bitRate && r.format.nSamplesPerSec == wave.nSamplesPerSec) return;
    }
    AsfAudioDesc record;
    std::memset(&record, 0, sizeof record);
    record.size = kRecordSize;
    record.format = wave;
    record.bitRate = bitRate;
    records_.push_back(record);  // within the reserved capacity: cannot throw
  }

 private:
  std::vector<AsfAudioDesc> records_;
};

bool IsStereo16(const WAVEFORMATEX& wave) { return wave.nChannels == 2 && wave.wBitsPerSample == 16; }

// Reads format i of codec c; any failing call ends the whole query.
HRESULT ExamineFormat(IWMCodecInfo3* codecInfo, DWORD c, DWORD i, FormatTable& table,
                      bool* codecDone) {
  wm::ComPtr<IWMStreamConfig> config;
  RETURN_IF_FAILED(
      wm::Obtained(codecInfo->GetCodecFormat(WMMEDIATYPE_Audio, c, i, config.put()), config));
  DWORD bitRate = 0;
  RETURN_IF_FAILED(config->GetBitrate(&bitRate));
  StreamMediaType mediaType;
  RETURN_IF_FAILED(mediaType.Read(config.get()));
  const BYTE* block = mediaType.FormatBlock(WMFORMAT_WaveFormatEx, sizeof(WAVEFORMATEX));
  if (!block) return S_OK;
  WAVEFORMATEX wave;
  std::memcpy(&wave, block, sizeof wave);
  if (!IsStereo16(wave)) return S_OK;
  // A full table ends this codec's walk; the next codec is still looked at.
  if (table.Full()) {
    *codecDone = true;
    return S_OK;
  }
  table.AddUnlessKnown(wave, bitRate);
  return S_OK;
}

HRESULT CollectFormats(FormatTable& table) {
  wm::ComPtr<IWMProfileManager> manager;
  RETURN_IF_FAILED(wm::Obtained(WMCreateProfileManager(manager.put()), manager));
  wm::ComPtr<IWMCodecInfo3> codecInfo;
  RETURN_IF_FAILED(manager.queryTo(codecInfo));
  DWORD codecs = 0;
  RETURN_IF_FAILED(codecInfo->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs));
  if (codecs == 0) return E_FAIL;
  for (DWORD c = 0; c < codecs; ++c) {
    DWORD formats = CountCodecFormats(codecInfo.get(), WMMEDIATYPE_Audio, c, FALSE, 0);
    bool codecDone = false;
    for (DWORD i = 0; i < formats && !codecDone; ++i) {
      RETURN_IF_FAILED(ExamineFormat(codecInfo.get(), c, i, table, &codecDone));
    }
  }
  return S_OK;
}

// Each record takes as many leading bytes as the host's size field asks for,
// never more than a record holds; the host's size value stays.
void HandOut(const FormatTable& table, AsfAudioDesc* descs) {
  for (size_t k = 0; k < table.Size(); ++k) {
    DWORD hostSize = descs[k].size;
    std::memcpy(&descs[k], &table[k], std::min(hostSize, kRecordSize));
    descs[k].size = hostSize;
  }
}

}  // namespace

HRESULT QuerySupportAudioFormat(AsfAudioDesc* descs, int* count) {
  if (!count || (descs && *count == 0)) return E_FAIL;
  FormatTable table;
  table.Reserve();
  RETURN_IF_FAILED(CollectFormats(table));
  const int found = static_cast<int>(table.Size());
  if (!descs) {
    *count = found;
    return S_OK;
  }
  const int capacity = *count;
  *count = found;
  if (found > capacity) return TYPE_E_BUFFERTOOSMALL;
  HandOut(table, descs);
  return S_OK;
}
