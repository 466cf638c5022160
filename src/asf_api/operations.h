// The operations behind the 24 exports, one per export, each defined in the
// folder of its subsystem. exports.cpp only forwards to these.
#pragma once

#include "asfsave.h"

// profiles/profile_catalog.cpp
int CatalogInit() noexcept;                              // AsfInit
int CatalogCount(bool audioList) noexcept;               // AsfGetProfileCountForWMV/WMA
const char* CatalogName(bool audioList, int index) noexcept;  // AsfGetProfileNameForWMV/WMA
// profiles/profile_format_query.cpp
int QueryProfileVideoFormat(int index, BITMAPINFOHEADER* bitmapInfo, LONGLONG* frameDuration) noexcept;
int QueryProfileAudioFormat(int index, WAVEFORMATEX* waveFormat, int fromAudioList) noexcept;
// profiles/audio_format_query.cpp
HRESULT QuerySupportAudioFormat(AsfAudioDesc* descs, int* count) noexcept;

// save/start_system_profile.cpp
int StartDefaultSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                     const WM_MEDIA_TYPE* videoType) noexcept;
AsfSaver* StartSystemProfileSave(const char* fileName, int index, const WM_MEDIA_TYPE* audioType,
                                 const WM_MEDIA_TYPE* videoType, int fromAudioList) noexcept;
AsfSaver* StartSystemProfileSaveWithRatio(const char* fileName, int index,
                                          const WM_MEDIA_TYPE* audioType,
                                          const WM_MEDIA_TYPE* videoType, int ratioX,
                                          int ratioY) noexcept;
// save/sample_delivery.cpp
int DeliverVideo(AsfSaver* save, const BYTE* data, int length, LONGLONG time) noexcept;
int DeliverAudio(AsfSaver* save, const BYTE* data, int length, LONGLONG time) noexcept;
int DeliverDefaultVideo(const BYTE* data, int length) noexcept;
int DeliverDefaultAudio(const BYTE* data, int length) noexcept;
int VideoFast(AsfSaver* save) noexcept;
// save/end_save.cpp
int EndSave(AsfSaver* save) noexcept;
int EndDefaultSave() noexcept;

// save/start_custom.cpp
AsfSaver* StartCustomSave(AsfCustomParams* params) noexcept;
// content_desc/read_content_desc.cpp
int ReadContentDescFromFile(const char* fileName, AsfContentDesc* desc) noexcept;
