// The media type value the runtime keeps types in: its record always points
// at its own block (also after copies and moves), the one-block layout that
// GetMediaType hands out, and reading a type from an object that answers
// GetMediaType badly.
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/media_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

wm::MediaType SoundType() {
  WAVEFORMATEX wave{};
  wave.wFormatTag = 0x0161;
  wave.nChannels = 2;
  wave.nSamplesPerSec = 44100;
  wave.nAvgBytesPerSec = 16000;
  wave.nBlockAlign = 2973;
  wave.cbSize = 10;
  std::vector<uint8_t> block(sizeof wave + 10);
  std::memcpy(block.data(), &wave, sizeof wave);
  for (size_t i = sizeof wave; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  WM_MEDIA_TYPE record{};
  record.majortype = WMMEDIATYPE_Audio;
  record.subtype = WMMEDIASUBTYPE_WMAudioV2;
  record.bFixedSizeSamples = TRUE;
  record.lSampleSize = 2973;
  record.formattype = WMFORMAT_WaveFormatEx;
  record.cbFormat = static_cast<ULONG>(block.size());
  record.pbFormat = block.data();
  return wm::MediaType::FromRecord(record);
}

TEST(MediaTypeValue, ItsRecordPointsAtItsOwnBlockAfterCopiesAndMoves) {
  const wm::MediaType original = SoundType();
  wm::MediaType copy = original;
  wm::MediaType assigned;
  assigned = copy;
  wm::MediaType moved = std::move(copy);
  for (const wm::MediaType* type : {&original, static_cast<const wm::MediaType*>(&assigned),
                                    static_cast<const wm::MediaType*>(&moved)}) {
    const WM_MEDIA_TYPE record = type->Record();
    EXPECT_EQ(record.pbFormat, type->format.data());
    EXPECT_EQ(record.cbFormat, type->format.size());
    EXPECT_EQ(record.pUnk, nullptr);
    EXPECT_EQ(record.lSampleSize, 2973u);
    EXPECT_EQ(type->format, original.format);
  }
  EXPECT_NE(assigned.Record().pbFormat, original.Record().pbFormat);

  // Without a block the record has none: never a pointer to nowhere.
  wm::MediaType bare = original;
  bare.format.clear();
  EXPECT_EQ(bare.Record().pbFormat, nullptr);
  EXPECT_EQ(bare.Record().cbFormat, 0u);
  std::vector<uint8_t> bytes = bare.Bytes();
  ASSERT_EQ(bytes.size(), sizeof(WM_MEDIA_TYPE));
  WM_MEDIA_TYPE written;
  std::memcpy(&written, bytes.data(), sizeof written);
  EXPECT_EQ(written.pbFormat, nullptr);
}

TEST(MediaTypeValue, TheOneBlockLayoutGoesIntoAnyBuffer) {
  const wm::MediaType type = SoundType();
  // An odd offset: the block is written byte by byte, whatever the alignment.
  std::vector<uint8_t> buffer(type.BlockSize() + 1, 0xEE);
  type.WriteBlock(buffer.data() + 1);
  WM_MEDIA_TYPE record;
  std::memcpy(&record, buffer.data() + 1, sizeof record);
  EXPECT_EQ(record.pbFormat, buffer.data() + 1 + sizeof(WM_MEDIA_TYPE));
  EXPECT_EQ(record.cbFormat, type.format.size());
  EXPECT_TRUE(IsEqualGuid(record.formattype, WMFORMAT_WaveFormatEx));
  EXPECT_EQ(0, std::memcmp(record.pbFormat, type.format.data(), type.format.size()));
  EXPECT_EQ(buffer[0], 0xEE);  // nothing before the block is touched
  // And back: the value read from the record is the value written.
  const wm::MediaType back = wm::MediaType::FromRecord(record);
  EXPECT_EQ(back.format, type.format);
  EXPECT_EQ(back.BlockSize(), type.BlockSize());
}

// Answers GetMediaType with whatever size and record the case sets.
class ScriptedProps final : public wm::ComObject<ScriptedProps, IWMMediaProps> {
 public:
  DWORD size = 0;            // what the size query answers
  ptrdiff_t blockAt = 0;     // where pbFormat points, from the buffer's start
  ULONG cbFormat = 0;
  bool nullBlock = false;

  HRESULT WMAPI GetType(GUID* type) override { return *type = WMMEDIATYPE_Audio, S_OK; }
  HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* cbType) override {
    if (!type) return *cbType = size, S_OK;
    WM_MEDIA_TYPE record{};
    record.majortype = WMMEDIATYPE_Audio;
    record.formattype = WMFORMAT_WaveFormatEx;
    record.cbFormat = cbFormat;
    record.pbFormat = nullBlock ? nullptr : reinterpret_cast<BYTE*>(type) + blockAt;
    std::memcpy(type, &record, sizeof record);
    return S_OK;
  }
  HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }
};

TEST(MediaTypeValue, ReadingTrustsTheBlockOnlyInsideTheBufferItGave) {
  constexpr DWORD kRecord = sizeof(WM_MEDIA_TYPE);
  struct Case {
    const char* what;
    DWORD size;
    ptrdiff_t blockAt;
    ULONG cbFormat;
    bool nullBlock;
    HRESULT expected;
  };
  const Case cases[] = {
      {"block right behind the record", kRecord + 18, kRecord, 18, false, S_OK},
      {"no block", kRecord, kRecord, 0, true, S_OK},
      {"a size that cannot hold the record", kRecord - 1, kRecord, 0, true, E_INVALIDARG},
      {"a size over 1 MiB", (1u << 20) + 1, kRecord, 18, false, E_INVALIDARG},
      {"a block said to be longer than the buffer", kRecord + 18, kRecord, 4096, false, E_INVALIDARG},
      {"a block before the buffer", kRecord + 18, -64, 18, false, E_INVALIDARG},
      {"a block far behind the buffer", kRecord + 18, 1 << 16, 18, false, E_INVALIDARG},
      {"a block announced without a pointer", kRecord + 18, 0, 18, true, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    wm::ComPtr<ScriptedProps> props;
    props.attach(ScriptedProps::Create());
    props->size = c.size;
    props->blockAt = c.blockAt;
    props->cbFormat = c.cbFormat;
    props->nullBlock = c.nullBlock;
    wm::MediaType type = SoundType();
    EXPECT_EQ(wm::ReadMediaType(props.get(), type), c.expected) << c.what;
    if (c.expected == S_OK) {
      EXPECT_EQ(type.format.size(), c.cbFormat) << c.what;
    } else {
      EXPECT_EQ(type.format, SoundType().format) << c.what;  // a refused answer leaves what was held
    }
  }
  wm::MediaType type;
  EXPECT_EQ(wm::ReadMediaType(nullptr, type), E_POINTER);
}

}  // namespace
