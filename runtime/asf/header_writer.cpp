#include "runtime/asf/header_writer.h"

#include "runtime/asf/asf_layout.h"
#include "runtime/asf/objects/object_model.h"
#include "platform/wm_types.h"

namespace asf {

std::vector<uint8_t> AudioTypeData(const WAVEFORMATEX& wave, std::span<const uint8_t> extra) {
  ByteWriter out;
  out.U16(wave.wFormatTag);
  out.U16(wave.nChannels);
  out.U32(wave.nSamplesPerSec);
  out.U32(wave.nAvgBytesPerSec);
  out.U16(wave.nBlockAlign);
  out.U16(wave.wBitsPerSample);
  CheckedU16(out, extra.size());
  out.Bytes(extra);
  return out.Failed() ? std::vector<uint8_t>{} : std::move(out.Data());
}

std::vector<uint8_t> VideoTypeData(const BITMAPINFOHEADER& header, std::span<const uint8_t> extra) {
  constexpr uint32_t kBitmapInfoHeaderSize = 40;
  const size_t formatSize = kBitmapInfoHeaderSize + extra.size();
  ByteWriter out;
  out.U32(static_cast<uint32_t>(header.biWidth));
  // The height's magnitude, negated in unsigned arithmetic so that the most
  // negative height has one too.
  const auto height = static_cast<uint32_t>(header.biHeight);
  out.U32(header.biHeight < 0 ? 0u - height : height);
  out.U8(2);  // reserved flags, 2 as the format requires
  CheckedU16(out, formatSize);
  out.U32(static_cast<uint32_t>(formatSize));
  out.U32(static_cast<uint32_t>(header.biWidth));
  out.U32(static_cast<uint32_t>(header.biHeight));
  out.U16(header.biPlanes);
  out.U16(header.biBitCount);
  out.U32(header.biCompression);
  out.U32(header.biSizeImage);
  out.U32(static_cast<uint32_t>(header.biXPelsPerMeter));
  out.U32(static_cast<uint32_t>(header.biYPelsPerMeter));
  out.U32(header.biClrUsed);
  out.U32(header.biClrImportant);
  out.Bytes(extra);
  return out.Failed() ? std::vector<uint8_t>{} : std::move(out.Data());
}

HRESULT WriteHeader(ByteWriter& out, const HeaderObjects& h) {
  RenderTopLevel(out, h);
  return out.Failed() ? ASF_E_INVALIDHEADER : S_OK;
}

}  // namespace asf
