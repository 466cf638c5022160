// Pictures that make a rate control work, shared by the tests of the
// declared rate and of the leaky bucket: contents full of cuts and detail,
// and a still picture of fine texture. Bottom-up RGB24 DIB rows, as the
// writer's RGB24 input takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace writer_test {

// A cut every second: each scene a texture of its own grain over a
// gradient, panning a little per picture.
std::vector<uint8_t> CutsPicture(int width, int height, int fps, int n);

// Scenes of sharp-edged fields of colour under fine grain, panning fast
// by fractions of a pixel and zooming a little, as an aerial camera sees
// them; a cut every two seconds. Even coarse quantisers pay for their
// edges, more so the larger the picture.
std::vector<uint8_t> FieldsPicture(int width, int height, int fps, int n);

// A still picture of fine texture: a woven grating and grain over a
// gradient, the same in every picture.
std::vector<uint8_t> StillPicture(int width, int height);

// The mean luma PSNR (dB) of the file's first video stream against `still`
// (a StillPicture of that size) in every picture, as ffmpeg's psnr filter
// gives it; NAN when ffmpeg gave none. `dir` holds the raw source meanwhile.
double MeanLumaPsnrAgainstStill(const std::string& file, const std::vector<uint8_t>& still, int width, int height,
                                const std::string& dir);

// Luma PSNR (dB) of a still picture past which more bits buy nothing one
// can see: the finest quantiser's pictures of the still texture reach 44
// to 50 dB.
inline constexpr double kNothingMoreDb = 42;

}  // namespace writer_test
