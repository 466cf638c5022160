// Overlap smoothing: with OVERLAP in the sequence header, the decoder
// smooths every edge between two intra blocks of a picture at PQUANT 9 and
// above (in I pictures every inner block edge), on the blocks' signed
// samples before it adds 128 and clips. It filters the edges across rows
// (between horizontal neighbours) of the whole picture before those across
// columns: within one pass no two edges touch the same sample, so the
// decoder's macroblock-delayed order gives the same samples as these two
// passes. Intra blocks are coded from the source with the smoothing undone
// across the edges it will smooth, so that the smoothing gives the edges
// back and spreads the quantiser's error over them instead of blurring them.
#include "runtime/codecs/wmv3/picture_state.h"

#include <cstddef>
#include <cstdint>

namespace rt::wmv3 {
namespace {

// The two samples each side of one edge, `step` apart, a and b before it
// and c and d after; the rounding alternates from line to line.
inline void SmoothEdge(int16_t* p, ptrdiff_t step, int line) {
  const int rnd1 = line & 1 ? 3 : 4, rnd2 = 7 - rnd1;
  const int a = p[-2 * step], b = p[-step], c = p[0], d = p[step];
  const int d1 = a - d, d2 = a - d + b - c;
  p[-2 * step] = int16_t((a * 8 - d1 + rnd1) >> 3);
  p[-step] = int16_t((b * 8 - d2 + rnd2) >> 3);
  p[0] = int16_t((c * 8 + d2 + rnd1) >> 3);
  p[step] = int16_t((d * 8 + d1 + rnd2) >> 3);
}

// The inverse of SmoothEdge, without its rounding: the samples that the
// smoothing turns into these.
inline void UnsmoothEdge(int16_t* p, ptrdiff_t step) {
  const int a = p[-2 * step], b = p[-step], c = p[0], d = p[step];
  auto divide = [](int v, int by) { return int16_t(v >= 0 ? (v + by / 2) / by : -((-v + by / 2) / by)); };
  p[-2 * step] = divide(7 * a - d, 6);
  p[step] = divide(7 * d - a, 6);
  p[-step] = divide(21 * b - 3 * c + 4 * (a - d), 18);
  p[0] = divide(21 * c - 3 * b - 4 * (a - d), 18);
}

}  // namespace

void PictureState::PrefilterSource(bool iPicture) {
  // An I picture's every inner edge is smoothed; in a P picture only the
  // edges inside an intra macroblock certainly are (its neighbours' modes
  // are not decided yet), so only those are prefiltered there.
  for (int plane = 0; plane < 3; ++plane) {
    const int gw = GridWidth(plane), gh = GridHeight(plane);
    const ptrdiff_t stride = Stride(plane);
    const uint8_t* src = PlaneData(source, plane);
    int16_t* out = prefiltered[plane].data();
    for (size_t i = 0; i < prefiltered[plane].size(); ++i) out[i] = src[i];
    if (!iPicture && plane) continue;
    const int every = iPicture ? 1 : 2;  // P: the edges at odd block positions, inside macroblocks
    for (int by = 1; by < gh; by += every)
      for (int bx = 0; bx < gw; ++bx) {
        int16_t* edge = out + by * 8 * stride + bx * 8;
        for (int line = 0; line < 8; ++line) UnsmoothEdge(edge + line, stride);
      }
    for (int by = 0; by < gh; ++by)
      for (int bx = 1; bx < gw; bx += every) {
        int16_t* edge = out + by * 8 * stride + bx * 8;
        for (int line = 0; line < 8; ++line) UnsmoothEdge(edge + line * stride, 1);
      }
  }
}

void PictureState::SmoothIntraEdges() {
  for (int plane = 0; plane < 3; ++plane) {
    const int gw = GridWidth(plane), gh = GridHeight(plane);
    const ptrdiff_t stride = Stride(plane);
    const std::vector<uint8_t>& intra = intraGrid[plane];
    int16_t* samples = intraSamples[plane].data();
    auto isIntra = [&](int bx, int by) { return intra[size_t(by) * gw + bx] != 0; };
    for (int by = 0; by < gh; ++by)
      for (int bx = 1; bx < gw; ++bx) {
        if (!isIntra(bx - 1, by) || !isIntra(bx, by)) continue;
        int16_t* edge = samples + by * 8 * stride + bx * 8;
        for (int line = 0; line < 8; ++line) SmoothEdge(edge + line * stride, 1, line);
      }
    for (int by = 1; by < gh; ++by)
      for (int bx = 0; bx < gw; ++bx) {
        if (!isIntra(bx, by - 1) || !isIntra(bx, by)) continue;
        int16_t* edge = samples + by * 8 * stride + bx * 8;
        for (int line = 0; line < 8; ++line) SmoothEdge(edge + line, stride, line);
      }
    uint8_t* out = PlaneData(recon, plane);
    for (int by = 0; by < gh; ++by)
      for (int bx = 0; bx < gw; ++bx) {
        if (!isIntra(bx, by)) continue;
        const size_t start = size_t(by) * 8 * stride + size_t(bx) * 8;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) out[start + y * stride + x] = Clip8(samples[start + y * stride + x] + 128);
      }
  }
}

}  // namespace rt::wmv3
