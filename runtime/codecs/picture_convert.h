// Pictures as hosts deliver them (RGB DIBs and the common YUV layouts, any
// size) turned into the planar YUV 4:2:0 frames the video encoders take, at
// the stream's size.
#pragma once

#include "platform/wm_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rt {

enum class PictureKind { kBgr24, kBgr32, kRgb555, kRgb565, kI420, kYv12, kYuy2, kUyvy, kNv12 };

// How one input frame is laid out in memory.
struct PictureLayout {
  PictureKind kind = PictureKind::kBgr24;
  int width = 0;
  int height = 0;         // always positive
  bool bottomUp = false;  // RGB DIBs with a positive biHeight: last row first
  int stride = 0;         // bytes per row of the first plane (RGB rows padded to 4 bytes)
  size_t frameBytes = 0;  // bytes of one whole frame
};

// The layout of a video input type (WMFORMAT_VideoInfo), from its subtype or,
// for a subtype we do not know, from biCompression and biBitCount. Returns
// NS_E_INVALID_INPUT_FORMAT for a type the writer cannot convert.
HRESULT DescribePicture(const WM_MEDIA_TYPE& type, PictureLayout& out);

class PictureConverter {
 public:
  // E_INVALIDARG for odd or zero target sizes.
  static HRESULT Create(const PictureLayout& in, int width, int height,
                        std::unique_ptr<PictureConverter>& out);
  virtual ~PictureConverter() = default;

  // Converts one frame into the caller's Y, U and V planes (width x height
  // and half that, rows `strides` apart). `size` must be at least
  // in.frameBytes (E_INVALIDARG otherwise, nothing is read).
  virtual HRESULT Convert(const uint8_t* frame, size_t size, uint8_t* const planes[3], const int strides[3]) = 0;
};

}  // namespace rt

#ifndef NS_E_INVALID_INPUT_FORMAT
#define NS_E_INVALID_INPUT_FORMAT ((HRESULT)0xC00D0BB8L)
#endif
