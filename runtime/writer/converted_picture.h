// A video stream's converted pictures: planar YUV 4:2:0 at the stream's size,
// each holding a place in the stream's waiting budget for as long as it is
// held, on its way from the converter to the lanes that encode it.
#pragma once

#include "runtime/codecs/picture_convert.h"
#include "runtime/writer/media_buffer.h"
#include "runtime/writer/waiting_budget.h"

#include <cstddef>
#include <cstdint>

namespace rt {

// Where the three planes lie in a converted picture's bytes: each row
// aligned, so the converters and the encoders read whole aligned rows.
struct PicturePlanes {
  static PicturePlanes Of(int width, int height);

  int strides[3] = {};
  size_t offsets[3] = {};
  size_t bytes = 0;  // of the whole picture
};

// A converted picture's bytes. It holds a place in the waiting budget from
// before it is converted until the lane that encodes it, and the lane
// warming up on it if any, are both done with it; then the place and the
// storage go back.
class PictureBytes {
 public:
  // Waits for a place in the budget. Throws std::bad_alloc.
  PictureBytes(BufferPool& pool, WaitingBudget& budget, size_t size);
  ~PictureBytes();
  PictureBytes(const PictureBytes&) = delete;
  PictureBytes& operator=(const PictureBytes&) = delete;
  uint8_t* Data() const { return storage_.bytes.get(); }

 private:
  BufferPool& pool_;
  WaitingBudget& budget_;
  BufferPool::Storage storage_;
};

// The host's picture of `size` bytes into `bytes`, laid out by `planes`.
HRESULT ConvertPicture(PictureConverter& converter, const uint8_t* data, size_t size, const PicturePlanes& planes,
                       PictureBytes& bytes);

}  // namespace rt
