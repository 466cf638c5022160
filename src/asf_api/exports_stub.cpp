// Placeholder exports until the library's operations exist.
#include "asfsave.h"
extern "C" {
// Answers the exports with fixed results and touches no argument, so output structures stay as the
// caller left them. Numbers are 0 and pointers null, except for AsfEnd and the HRESULT of
// AsfQuerySupportAudioFormat. The names are those exports.cpp defines with C linkage, so a binary
// can link only one of the two.
int AsfInit(void) { return 0; }
int AsfGetProfileCount(void) { return 0; }
int AsfGetProfileCountForWMV(void) { return 0; }
int AsfGetProfileCountForWMA(void) { return 0; }
const char* AsfGetProfileName(int) { return nullptr; }
const char* AsfGetProfileNameForWMV(int) { return nullptr; }
const char* AsfGetProfileNameForWMA(int) { return nullptr; }
int AsfGetProfileVideoFormat(int, BITMAPINFOHEADER*, LONGLONG*) { return 0; }
int AsfGetProfileAudioFormat(int, WAVEFORMATEX*, int) { return 0; }
int SaveAsfStart(const char*, int, const WM_MEDIA_TYPE*, const WM_MEDIA_TYPE*) { return 0; }
AsfSaver* SaveAsfStart2(const char*, int, const WM_MEDIA_TYPE*, const WM_MEDIA_TYPE*, int) { return nullptr; }
int SaveAsfUpdateVideo(const BYTE*, int) { return 0; }
int SaveAsfUpdateVideo2(AsfSaver*, const BYTE*, int, LONGLONG) { return 0; }
int SaveAsfUpdateAudio(const BYTE*, int) { return 0; }
int SaveAsfUpdateAudio2(AsfSaver*, const BYTE*, int, LONGLONG) { return 0; }
int SaveAsfEnd(void) { return 0; }
int SaveAsfEnd2(AsfSaver*) { return 0; }
int AsfVideoFast(void) { return 0; }
int AsfVideoFast2(AsfSaver*) { return 0; }
// Gives 1, the same answer as AsfEnd in exports.cpp.
int AsfEnd(void) { return 1; }
AsfSaver* SaveAsfStart3(AsfCustomParams*) { return nullptr; }
int AsfGetAttributeFromFile(const char*, AsfContentDesc*) { return 0; }
// The value of E_FAIL. The cast is needed because the literal is too large for a signed 32-bit
// long.
HRESULT AsfQuerySupportAudioFormat(AsfAudioDesc*, int*) { return (HRESULT)0x80004005L; }
AsfSaver* SaveAsfStart21(const char*, int, const WM_MEDIA_TYPE*, const WM_MEDIA_TYPE*, int, int) { return nullptr; }
}
