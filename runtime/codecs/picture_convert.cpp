// Picture conversion over libswscale. Bottom-up DIBs are read from their last
// row with a negative stride, so no row is copied twice.
#include "runtime/codecs/picture_convert.h"
#include "runtime/codecs/codecs.h"
#include "runtime/codecs/open_new.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <new>

namespace rt {
namespace {

constexpr int kMaxDimension = 8192;
constexpr DWORD kBiRgb = 0;
constexpr DWORD kBiBitfields = 3;

bool KindFromSubtype(const GUID& subtype, PictureKind& kind) {
  struct Entry {
    const GUID* subtype;
    PictureKind kind;
  };
  static const Entry kTable[] = {
      {&WMMEDIASUBTYPE_RGB24, PictureKind::kBgr24}, {&WMMEDIASUBTYPE_RGB32, PictureKind::kBgr32},
      {&WMMEDIASUBTYPE_RGB555, PictureKind::kRgb555}, {&WMMEDIASUBTYPE_RGB565, PictureKind::kRgb565},
      {&WMMEDIASUBTYPE_I420, PictureKind::kI420},   {&WMMEDIASUBTYPE_IYUV, PictureKind::kI420},
      {&WMMEDIASUBTYPE_YV12, PictureKind::kYv12},   {&WMMEDIASUBTYPE_YUY2, PictureKind::kYuy2},
      {&WMMEDIASUBTYPE_UYVY, PictureKind::kUyvy},   {&WMMEDIASUBTYPE_NV12, PictureKind::kNv12},
  };
  for (const Entry& e : kTable)
    if (IsEqualGuid(subtype, *e.subtype)) {
      kind = e.kind;
      return true;
    }
  return false;
}

bool KindFromHeader(const BITMAPINFOHEADER& h, PictureKind& kind) {
  if (h.biCompression == kBiRgb) {
    if (h.biBitCount == 24) kind = PictureKind::kBgr24;
    else if (h.biBitCount == 32) kind = PictureKind::kBgr32;
    else if (h.biBitCount == 16) kind = PictureKind::kRgb555;
    else return false;
    return true;
  }
  if (h.biCompression == kBiBitfields && h.biBitCount == 16) {
    kind = PictureKind::kRgb565;
    return true;
  }
  switch (h.biCompression) {
    case MakeFourcc('I', '4', '2', '0'):
    case MakeFourcc('I', 'Y', 'U', 'V'): kind = PictureKind::kI420; return true;
    case MakeFourcc('Y', 'V', '1', '2'): kind = PictureKind::kYv12; return true;
    case MakeFourcc('Y', 'U', 'Y', '2'): kind = PictureKind::kYuy2; return true;
    case MakeFourcc('U', 'Y', 'V', 'Y'): kind = PictureKind::kUyvy; return true;
    case MakeFourcc('N', 'V', '1', '2'): kind = PictureKind::kNv12; return true;
    default: return false;
  }
}

bool IsRgb(PictureKind kind) {
  return kind == PictureKind::kBgr24 || kind == PictureKind::kBgr32 || kind == PictureKind::kRgb555 ||
         kind == PictureKind::kRgb565;
}

AVPixelFormat PixelFormatOf(PictureKind kind) {
  switch (kind) {
    case PictureKind::kBgr24: return AV_PIX_FMT_BGR24;
    case PictureKind::kBgr32: return AV_PIX_FMT_BGR0;
    case PictureKind::kRgb555: return AV_PIX_FMT_RGB555LE;
    case PictureKind::kRgb565: return AV_PIX_FMT_RGB565LE;
    case PictureKind::kI420: return AV_PIX_FMT_YUV420P;
    case PictureKind::kYv12: return AV_PIX_FMT_YUV420P;  // planes swapped when read
    case PictureKind::kYuy2: return AV_PIX_FMT_YUYV422;
    case PictureKind::kUyvy: return AV_PIX_FMT_UYVY422;
    case PictureKind::kNv12: return AV_PIX_FMT_NV12;
  }
  return AV_PIX_FMT_NONE;
}

// Fills the layout's row size and frame size; the dimensions are bounded by
// kMaxDimension, so neither overflows.
void ComputeSizes(PictureLayout& l) {
  const size_t w = static_cast<size_t>(l.width), h = static_cast<size_t>(l.height);
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (l.kind) {
    case PictureKind::kBgr24: l.stride = static_cast<int>((w * 3 + 3) & ~size_t{3}); break;
    case PictureKind::kBgr32: l.stride = static_cast<int>(w * 4); break;
    case PictureKind::kRgb555:
    case PictureKind::kRgb565: l.stride = static_cast<int>((w * 2 + 3) & ~size_t{3}); break;
    case PictureKind::kYuy2:
    case PictureKind::kUyvy: l.stride = static_cast<int>(cw * 4); break;
    case PictureKind::kI420:
    case PictureKind::kYv12:
    case PictureKind::kNv12: l.stride = static_cast<int>(w); break;
  }
  l.frameBytes = static_cast<size_t>(l.stride) * h;
  // The planar layouts carry two quarter-size chroma planes (NV12 interleaves them).
  if (l.kind == PictureKind::kI420 || l.kind == PictureKind::kYv12 || l.kind == PictureKind::kNv12)
    l.frameBytes += 2 * cw * ch;
}

class SwsPictureConverter final : public PictureConverter {
 public:
  ~SwsPictureConverter() override { sws_freeContext(context_); }

  HRESULT Open(const PictureLayout& in, int width, int height) {
    in_ = in;
    // Plain bicubic, as the ffmpeg command line converts: the same input
    // gives the same pictures.
    context_ = sws_getContext(in.width, in.height, PixelFormatOf(in.kind), width, height, AV_PIX_FMT_YUV420P,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
    return context_ ? S_OK : E_INVALIDARG;
  }

  HRESULT Convert(const uint8_t* frame, size_t size, uint8_t* const planes[3], const int strides[3]) override {
    if (!frame || !planes || !strides) return E_POINTER;
    if (size < in_.frameBytes) return E_INVALIDARG;
    const uint8_t* source[4] = {};
    int sourceStrides[4] = {};
    SourcePlanes(frame, source, sourceStrides);
    uint8_t* target[4] = {planes[0], planes[1], planes[2], nullptr};
    int targetStrides[4] = {strides[0], strides[1], strides[2], 0};
    const int rows = sws_scale(context_, source, sourceStrides, 0, in_.height, target, targetStrides);
    return rows > 0 ? S_OK : E_FAIL;
  }

 private:
  void SourcePlanes(const uint8_t* frame, const uint8_t* source[4], int strides[4]) const {
    const size_t lumaBytes = static_cast<size_t>(in_.stride) * in_.height;
    const int chromaStride = (in_.width + 1) / 2;
    const size_t chromaBytes = static_cast<size_t>(chromaStride) * ((in_.height + 1) / 2);
    if (IsRgb(in_.kind) && in_.bottomUp) {
      source[0] = frame + static_cast<size_t>(in_.stride) * (in_.height - 1);
      strides[0] = -in_.stride;
      return;
    }
    source[0] = frame;
    strides[0] = in_.stride;
    switch (in_.kind) {
      case PictureKind::kI420:
        source[1] = frame + lumaBytes;
        source[2] = frame + lumaBytes + chromaBytes;
        strides[1] = strides[2] = chromaStride;
        break;
      case PictureKind::kYv12:  // V before U
        source[2] = frame + lumaBytes;
        source[1] = frame + lumaBytes + chromaBytes;
        strides[1] = strides[2] = chromaStride;
        break;
      case PictureKind::kNv12:
        source[1] = frame + lumaBytes;
        strides[1] = chromaStride * 2;
        break;
      default: break;
    }
  }

  PictureLayout in_;
  SwsContext* context_ = nullptr;
};

}  // namespace

HRESULT DescribePicture(const WM_MEDIA_TYPE& type, PictureLayout& out) {
  if (!IsEqualGuid(type.majortype, WMMEDIATYPE_Video) || !IsEqualGuid(type.formattype, WMFORMAT_VideoInfo) ||
      !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
    return NS_E_INVALID_INPUT_FORMAT;
  VIDEOINFOHEADER info;
  std::memcpy(&info, type.pbFormat, sizeof info);
  const BITMAPINFOHEADER& h = info.bmiHeader;
  PictureLayout layout;
  if (!KindFromSubtype(type.subtype, layout.kind) && !KindFromHeader(h, layout.kind))
    return NS_E_INVALID_INPUT_FORMAT;
  // biHeight is LONG: its negation overflows only for the smallest value.
  if (h.biWidth <= 0 || h.biWidth > kMaxDimension || h.biHeight == 0 || h.biHeight < -kMaxDimension ||
      h.biHeight > kMaxDimension)
    return NS_E_INVALID_INPUT_FORMAT;
  layout.width = h.biWidth;
  layout.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Only RGB DIBs are stored bottom-up; YUV layouts are top-down whatever
  // the sign of biHeight.
  layout.bottomUp = IsRgb(layout.kind) && h.biHeight > 0;
  ComputeSizes(layout);
  out = layout;
  return S_OK;
}

HRESULT PictureConverter::Create(const PictureLayout& in, int width, int height,
                                 std::unique_ptr<PictureConverter>& out) {
  out.reset();
  if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > kMaxDimension ||
      height > kMaxDimension || in.width <= 0 || in.height <= 0)
    return E_INVALIDARG;
  return OpenNew<SwsPictureConverter>(out, in, width, height);
}

}  // namespace rt
