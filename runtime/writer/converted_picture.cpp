/*
 * Lays out three planes in one block, ties that block to a budget place, and points the converter
 * at each plane.
 */
#include "runtime/writer/converted_picture.h"

namespace rt {
namespace {

constexpr int kPlaneAlign = 32;
// Rounds up to a multiple of 32: 100 gives 128, 128 stays.
int Aligned(int n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

}  // namespace

PicturePlanes PicturePlanes::Of(int width, int height) {
  PicturePlanes planes;
  planes.strides[0] = Aligned(width);
  planes.strides[1] = planes.strides[2] = Aligned(width / 2);
  // For 100x50 the strides are 128, 64 and 64, the offsets 0, 6400 and 8000, and the total 9600
  // bytes.
  planes.offsets[1] = static_cast<size_t>(planes.strides[0]) * height;
  planes.offsets[2] = planes.offsets[1] + static_cast<size_t>(planes.strides[1]) * (height / 2);
  planes.bytes = planes.offsets[2] + static_cast<size_t>(planes.strides[2]) * (height / 2);
  return planes;
}

PictureBytes::PictureBytes(BufferPool& pool, WaitingBudget& budget, size_t size) : pool_(pool), budget_(budget) {
  budget_.Take();
  try {
    storage_ = pool_.Take(size);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the place is given back here.
    budget_.Give();
    throw;
  }
}

PictureBytes::~PictureBytes() {
  pool_.Give(std::move(storage_));
  budget_.Give();
}

HRESULT ConvertPicture(PictureConverter& converter, const uint8_t* data, size_t size, const PicturePlanes& planes,
                       PictureBytes& bytes) {
  uint8_t* out[3];
  for (int i = 0; i < 3; ++i) out[i] = bytes.Data() + planes.offsets[i];
  return converter.Convert(data, size, out, planes.strides);
}

}  // namespace rt
