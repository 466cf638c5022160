// The 24 exports. Each only forwards to its operation, inside the one
// exception guard of the library: nothing thrown crosses the C boundary.
#include "asf_api/library_state.h"
#include "asf_api/operations.h"
#include "platform/wm_types.h"

#include <new>

namespace {
// Runs an operation at the boundary. Out of memory becomes `outOfMemory`,
// anything else thrown `failed`.
template <class Result, class Operation>
Result AtTheBoundary(Result failed, Result outOfMemory, Operation operation) noexcept {
  try {
    // The operation's own result passes through unchanged, its failure values included; the
    // handlers below only see exceptions.
    return operation();
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the catch-all, which would otherwise take bad_alloc too and
    // return `failed`.
    return outOfMemory;
  } catch (...) {
    return failed;
  }
}

// The exports that answer with a count, a flag or a pointer have one failure
// value for everything.
template <class Result, class Operation>
Result AtTheBoundary(Result failed, Operation operation) noexcept {
  // Three arguments select the overload above. Passing `failed` twice makes running out of memory
  // look like every other failure.
  return AtTheBoundary(failed, failed, operation);
}
}  // namespace

extern "C" {

ASFSAVE_API int ASFSAVE_CALL AsfInit(void) noexcept {
  return AtTheBoundary(0, [] { return CatalogInit(); });
}

ASFSAVE_API int ASFSAVE_CALL AsfGetProfileCount(void) noexcept {
  // False selects the same list as AsfGetProfileCountForWMV, so the two counts agree.
  return AtTheBoundary(0, [] { return CatalogCount(false); });
}

ASFSAVE_API int ASFSAVE_CALL AsfGetProfileCountForWMV(void) noexcept {
  return AtTheBoundary(0, [] { return CatalogCount(false); });
}

ASFSAVE_API int ASFSAVE_CALL AsfGetProfileCountForWMA(void) noexcept {
  return AtTheBoundary(0, [] { return CatalogCount(true); });
}

ASFSAVE_API const char* ASFSAVE_CALL AsfGetProfileName(int index) noexcept {
  // Result is spelled out because a bare nullptr would deduce std::nullptr_t, to which the
  // operation's const char* does not convert.
  return AtTheBoundary<const char*>(nullptr, [=] { return CatalogName(false, index); });
}

ASFSAVE_API const char* ASFSAVE_CALL AsfGetProfileNameForWMV(int index) noexcept {
  return AtTheBoundary<const char*>(nullptr, [=] { return CatalogName(false, index); });
}

ASFSAVE_API const char* ASFSAVE_CALL AsfGetProfileNameForWMA(int index) noexcept {
  return AtTheBoundary<const char*>(nullptr, [=] { return CatalogName(true, index); });
}

ASFSAVE_API int ASFSAVE_CALL AsfGetProfileVideoFormat(int index, BITMAPINFOHEADER* bitmapInfo,
                                                      LONGLONG* frameDuration) noexcept {
  return AtTheBoundary(0, [=] { return QueryProfileVideoFormat(index, bitmapInfo, frameDuration); });
}

ASFSAVE_API int ASFSAVE_CALL AsfGetProfileAudioFormat(int index, WAVEFORMATEX* waveFormat,
                                                      int fromAudioList) noexcept {
  return AtTheBoundary(0, [=] { return QueryProfileAudioFormat(index, waveFormat, fromAudioList); });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfStart(const char* fileName, int index,
                                          const WM_MEDIA_TYPE* audioType,
                                          const WM_MEDIA_TYPE* videoType) noexcept {
  // The host gets a flag and no handle, so this save is reached through the exports that take
  // none: SaveAsfUpdateVideo, SaveAsfUpdateAudio, AsfVideoFast and SaveAsfEnd.
  return AtTheBoundary(0, [=] { return StartDefaultSave(fileName, index, audioType, videoType); });
}

ASFSAVE_API AsfSaver* ASFSAVE_CALL SaveAsfStart2(const char* fileName, int index,
                                                 const WM_MEDIA_TYPE* audioType,
                                                 const WM_MEDIA_TYPE* videoType,
                                                 int fromAudioList) noexcept {
  // The pointer handed out is a registry handle, not an address, and must not be dereferenced. The
  // first one reserved in a process has slot 0 and generation 1: (1 << 12) | 0 = 4096.
  return AtTheBoundary<AsfSaver*>(nullptr, [=] {
    return StartSystemProfileSave(fileName, index, audioType, videoType, fromAudioList);
  });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateVideo(const BYTE* data, int length) noexcept {
  return AtTheBoundary(0, [=] { return DeliverDefaultVideo(data, length); });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateVideo2(AsfSaver* save, const BYTE* data, int length,
                                                 LONGLONG time) noexcept {
  // `save` is passed on as the bare handle. A handle that has ended finds no save in the registry,
  // even when a later save uses the same slot.
  return AtTheBoundary(0, [=] { return DeliverVideo(save, data, length, time); });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateAudio(const BYTE* data, int length) noexcept {
  return AtTheBoundary(0, [=] { return DeliverDefaultAudio(data, length); });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfUpdateAudio2(AsfSaver* save, const BYTE* data, int length,
                                                 LONGLONG time) noexcept {
  return AtTheBoundary(0, [=] { return DeliverAudio(save, data, length, time); });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfEnd(void) noexcept {
  return AtTheBoundary(0, [] { return EndDefaultSave(); });
}

ASFSAVE_API int ASFSAVE_CALL SaveAsfEnd2(AsfSaver* save) noexcept {
  // Ending waits for calls already inside the save, so it can block while another thread delivers.
  // A second end of the same handle finds nothing to take.
  return AtTheBoundary(0, [=] { return EndSave(save); });
}

ASFSAVE_API int ASFSAVE_CALL AsfVideoFast(void) noexcept {
  // DefaultSave gives null when there is no default save and also while a start is still making
  // one, so VideoFast has to accept a null handle.
  return AtTheBoundary(0, [] { return VideoFast(DefaultSave()); });
}

ASFSAVE_API int ASFSAVE_CALL AsfVideoFast2(AsfSaver* save) noexcept {
  return AtTheBoundary(0, [=] { return VideoFast(save); });
}

// Does nothing: the default save, the catalogue and the failure code stay.
ASFSAVE_API int ASFSAVE_CALL AsfEnd(void) noexcept { return 1; }

ASFSAVE_API AsfSaver* ASFSAVE_CALL SaveAsfStart3(AsfCustomParams* params) noexcept {
  return AtTheBoundary<AsfSaver*>(nullptr, [=] { return StartCustomSave(params); });
}

ASFSAVE_API int ASFSAVE_CALL AsfGetAttributeFromFile(const char* fileName,
                                                     AsfContentDesc* desc) noexcept {
  // The caller sets desc->size beforehand, as it limits the copy: 300 receives 300 bytes, 2000
  // receives the full 1304. When the read fails, the block is left untouched.
  return AtTheBoundary(0, [=] { return ReadContentDescFromFile(fileName, desc); });
}

ASFSAVE_API HRESULT ASFSAVE_CALL AsfQuerySupportAudioFormat(AsfAudioDesc* descs,
                                                            int* count) noexcept {
  // The result is an HRESULT, where the 0 used as failure by the int exports would mean S_OK.
  // Hence the form with two failure values, which also lets the host tell lack of memory from
  // other errors.
  return AtTheBoundary<HRESULT>(E_FAIL, E_OUTOFMEMORY,
                          [=] { return QuerySupportAudioFormat(descs, count); });
}

ASFSAVE_API AsfSaver* ASFSAVE_CALL SaveAsfStart21(const char* fileName, int index,
                                                  const WM_MEDIA_TYPE* audioType,
                                                  const WM_MEDIA_TYPE* videoType, int ratioX,
                                                  int ratioY) noexcept {
  // Unlike SaveAsfStart2 this takes no fromAudioList; the two ratio numbers go to the operation
  // unchecked, and the handle returned is of the same kind.
  return AtTheBoundary<AsfSaver*>(nullptr, [=] {
    return StartSystemProfileSaveWithRatio(fileName, index, audioType, videoType, ratioX, ratioY);
  });
}

}  // extern "C"
