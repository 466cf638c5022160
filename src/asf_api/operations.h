// The operations behind the 24 exports, one per export, each defined in the
// folder of its subsystem. exports.cpp only forwards to these, each call
// inside the one exception guard of its export: an operation does not catch
// what it throws (out of memory, say), the export turns it into its failure
// result.
#pragma once

#include "asfsave.h"

// profiles/profile_catalog.cpp
int CatalogInit();                              // AsfInit
int CatalogCount(bool audioList);               // AsfGetProfileCountForWMV/WMA
const char* CatalogName(bool audioList, int index);  // AsfGetProfileNameForWMV/WMA
// profiles/profile_format_query.cpp
int QueryProfileVideoFormat(int index, BITMAPINFOHEADER* bitmapInfo, LONGLONG* frameDuration);
int QueryProfileAudioFormat(int index, WAVEFORMATEX* waveFormat, int fromAudioList);
// profiles/audio_format_query.cpp
HRESULT QuerySupportAudioFormat(AsfAudioDesc* descs, int* count);

// save/start_system_profile.cpp
int StartDefaultSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                     const WM_MEDIA_TYPE* videoType);
AsfSaver* StartSystemProfileSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                                 const WM_MEDIA_TYPE* videoType, int fromAudioList);
AsfSaver* StartSystemProfileSaveWithRatio(const char* fileName, int index,
                                          const WM_MEDIA_TYPE* audioType,
                                          const WM_MEDIA_TYPE* videoType, int ratioX,
                                          int ratioY);
// save/sample_delivery.cpp
int DeliverVideo(AsfSaver* save, const BYTE* data, int length, LONGLONG time);
int DeliverAudio(AsfSaver* save, const BYTE* data, int length, LONGLONG time);
int DeliverDefaultVideo(const BYTE* data, int length);
int DeliverDefaultAudio(const BYTE* data, int length);
int VideoFast(AsfSaver* save);
// save/end_save.cpp
int EndSave(AsfSaver* save);
int EndDefaultSave();

// save/start_custom.cpp
AsfSaver* StartCustomSave(AsfCustomParams* params);
// content_desc/read_content_desc.cpp
int ReadContentDescFromFile(const char* fileName, AsfContentDesc* desc);
