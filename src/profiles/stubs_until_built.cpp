// Placeholders for the profile operations until they are built.
#include "asf_api/operations.h"
int CatalogInit() noexcept { return 0; }
int CatalogCount(bool) noexcept { return 0; }
const char* CatalogName(bool, int) noexcept { return nullptr; }
int QueryProfileVideoFormat(int, BITMAPINFOHEADER*, LONGLONG*) noexcept { return 0; }
int QueryProfileAudioFormat(int, WAVEFORMATEX*, int) noexcept { return 0; }
HRESULT QuerySupportAudioFormat(AsfAudioDesc*, int*) noexcept { return (HRESULT)0x80004005L; }
AsfSaver* StartCustomSave(AsfCustomParams*) noexcept { return nullptr; }
int ReadContentDescFromFile(const char*, AsfContentDesc*) noexcept { return 0; }
