// The video stream of a custom profile: a constant bit rate stream of the
// chosen codec whose media type is the codec's first format reshaped to the
// host's picture size, bit rate and frame rate.
#include "custom_profile/custom_profile.h"

#include "platform/com_ptr.h"
#include "platform/hresult_flow.h"

#include <cstring>

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;  // 100-nanosecond units

// Writes the host's picture into the codec's video info header; every other
// field (edges, error rate, biSizeImage) keeps the codec's value.
void Reshape(VIDEOINFOHEADER& info, DWORD framesPerSecond, DWORD width, DWORD height,
             DWORD bitRate) {
  info.rcSource.right = static_cast<LONG>(width);
  info.rcTarget.right = static_cast<LONG>(width);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.rcSource.bottom = static_cast<LONG>(height);
  info.rcTarget.bottom = static_cast<LONG>(height);
  info.bmiHeader.biHeight = static_cast<LONG>(height);
  info.dwBitRate = bitRate;
  info.AvgTimePerFrame = kUnitsPerSecond / static_cast<LONGLONG>(framesPerSecond);
}

}  // namespace

HRESULT MakeVideoMediaType(WM_MEDIA_TYPE** mediaType, IWMCodecInfo3* codecInfo, DWORD codecIndex,
                           DWORD framesPerSecond, DWORD width, DWORD height, DWORD bitRate,
                           BOOL vbrEnabled, DWORD passesUsed) noexcept {
  if (!mediaType) return E_POINTER;
  // No frame time can be given for no frames, nor for more frames a second
  // than there are time units.
  if (framesPerSecond == 0 || framesPerSecond > kUnitsPerSecond) return E_INVALIDARG;
  WM_MEDIA_TYPE* fetched = nullptr;
  const HRESULT got = FetchCodecFormat(&fetched, codecInfo, nullptr, WMMEDIATYPE_Video, codecIndex,
                                       0, vbrEnabled, passesUsed);
  MediaTypeBuffer format(fetched);  // owns what came, also on failure
  RETURN_IF_FAILED(got);
  // A codec whose first format is no video info header cannot be reshaped.
  BYTE* block = const_cast<BYTE*>(
      FormatBlockOf(*format, WMFORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)));
  if (!block) return E_UNEXPECTED;
  VIDEOINFOHEADER info;
  std::memcpy(&info, block, sizeof info);
  Reshape(info, framesPerSecond, width, height, bitRate);
  std::memcpy(block, &info, sizeof info);
  return CopyMediaType(mediaType, format.get());
}

HRESULT BuildVideoStream(IWMStreamConfig** config, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                         DWORD codecIndex, DWORD bitRate, DWORD bufferWindowMs, DWORD width,
                         DWORD height, DWORD framesPerSecond, DWORD quality,
                         DWORD keyFrameSpacingSeconds, BOOL vbrEnabled, LCID lcid) noexcept {
  if (!config) return E_POINTER;
  if (!profile) return E_INVALIDARG;
  wm::ComPtr<IWMStreamConfig> stream;
  RETURN_IF_FAILED(wm::Obtained(profile->CreateNewStream(WMMEDIATYPE_Video, stream.put()), stream));
  RETURN_IF_FAILED(stream->SetBitrate(bitRate));
  RETURN_IF_FAILED(stream->SetBufferWindow(bufferWindowMs));

  WM_MEDIA_TYPE* made = nullptr;
  const HRESULT got = MakeVideoMediaType(&made, codecInfo, codecIndex, framesPerSecond, width,
                                         height, bitRate, vbrEnabled, 0);
  MediaTypeBuffer type(made);  // owns what came, also on failure
  RETURN_IF_FAILED(got);

  wm::ComPtr<IWMVideoMediaProps> props;
  RETURN_IF_FAILED(stream->QueryInterface(wm::IID_IWMVideoMediaProps, props.putVoid()));
  RETURN_IF_FAILED(props->SetMediaType(type.get()));
  RETURN_IF_FAILED(props->SetQuality(quality));
  RETURN_IF_FAILED(props->SetMaxKeyFrameSpacing(static_cast<LONGLONG>(keyFrameSpacingSeconds) *
                                                kUnitsPerSecond));

  // Unlike the audio stream, a vault that refuses the setting fails the
  // build: the stream would not be the constant bit rate stream asked for.
  wm::ComPtr<IWMPropertyVault> vault;
  if (SUCCEEDED(stream->QueryInterface(wm::IID_IWMPropertyVault, vault.putVoid()))) {
    RETURN_IF_FAILED(vault->SetProperty(WM_TEXT("_VBRENABLED"), WMT_TYPE_BOOL,
                                        reinterpret_cast<BYTE*>(&vbrEnabled), sizeof vbrEnabled));
  }

  RETURN_IF_FAILED(SetStreamLanguage(stream.get(), lcid));
  *config = stream.detach();
  return S_OK;
}
