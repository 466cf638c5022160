// SaveAsfStart3: a save whose profile the library builds from the host's
// description of its audio stream and, for a video file, its video stream.
// The file gets the pixel aspect ratio and the content description in its
// header before writing begins.
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "asf_api/save_registry.h"
#include "platform/com_ptr.h"
#include "custom_profile/custom_profile.h"
#include "save/asf_saver.h"

#include <memory>
#include <new>

namespace {

HRESULT SetDwordAttribute(IWMHeaderInfo* header, const WCHAR* name, DWORD value) {
  // Stream number 0: the attribute belongs to the whole file.
  return header->SetAttribute(0, name, WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value);
}

}  // namespace

HRESULT AsfSaver::StartCustom(const AsfCustomParams* params) noexcept {
  RETURN_IF_FAILED_RECORD(wm::Require(params, E_FAIL), FailCode::kNoParameters);
  // Video needs both the frames' format and the stream wanted; with only one
  // of them the file is audio-only and the other is ignored.
  const bool hasVideo = params->videoInputType && params->videoDesc;
  if (hasVideo) SetVideoDesc(*params->videoDesc);
  RETURN_IF_FAILED_RECORD(wm::Require(params->audioInputType && params->audioDesc, E_FAIL),
                          FailCode::kNoParameters);
  SetAudioDesc(*params->audioDesc);

  wm::ComPtr<IWMProfile> profile;
  RETURN_IF_FAILED_RECORD(
      BuildCustomProfile(audioDesc, hasVideo ? &videoDesc : nullptr, profile.put()),
      FailCode::kProfile);
  // The writer opening refuses a name that does not end inside its field.
  // The writer keeps its own reference to the profile; ours goes at return.
  RETURN_IF_FAILED(OpenWriter(params->fileName, profile.get(), params->audioInputType,
                              hasVideo ? params->videoInputType : nullptr));
  if (!hasVideo || videoDesc.aspectRatioX == 0 || videoDesc.aspectRatioY == 0) return S_OK;

  wm::ComPtr<IWMHeaderInfo> header;
  RETURN_IF_FAILED(writer.queryTo(header));
  RETURN_IF_FAILED(
      SetDwordAttribute(header.get(), WM_TEXT("AspectRatioX"), videoDesc.aspectRatioX));
  return SetDwordAttribute(header.get(), WM_TEXT("AspectRatioY"), videoDesc.aspectRatioY);
}

AsfSaver* StartCustomSave(AsfCustomParams* params) {
  // Every failure below destroys the saver, which releases whatever it holds.
  SaveHandle handle;
  if (!handle) return nullptr;
  std::unique_ptr<AsfSaver> save(new (std::nothrow) AsfSaver());
  if (!save) return nullptr;
  if (FAILED(save->StartCustom(params))) return nullptr;
  // A file without a content description is still a good file.
  save->WriteContentDesc(params->contentDesc);
  if (FAILED(save->BeginWriting())) return nullptr;
  // Not the default save: the host keeps this handle.
  return handle.Publish(std::move(save));
}
