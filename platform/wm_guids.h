// Interface identifiers of the runtime interfaces (published values), and a
// way to ask an interface type for its IID in templates (ComPtr::queryTo).
#pragma once

#include "platform/wm_interfaces.h"

namespace wm {

#define WM_DECLARE_IID(name) extern const GUID name
#ifndef _WIN32
WM_DECLARE_IID(IID_IUnknown);
#endif
WM_DECLARE_IID(IID_INSSBuffer);
WM_DECLARE_IID(IID_IWMMediaProps);
WM_DECLARE_IID(IID_IWMVideoMediaProps);
WM_DECLARE_IID(IID_IWMInputMediaProps);
WM_DECLARE_IID(IID_IWMPropertyVault);
WM_DECLARE_IID(IID_IWMStreamConfig);
WM_DECLARE_IID(IID_IWMStreamConfig2);
WM_DECLARE_IID(IID_IWMStreamConfig3);
WM_DECLARE_IID(IID_IWMProfile);
WM_DECLARE_IID(IID_IWMProfile2);
WM_DECLARE_IID(IID_IWMProfile3);
WM_DECLARE_IID(IID_IWMProfileManager);
WM_DECLARE_IID(IID_IWMProfileManager2);
WM_DECLARE_IID(IID_IWMCodecInfo);
WM_DECLARE_IID(IID_IWMCodecInfo2);
WM_DECLARE_IID(IID_IWMCodecInfo3);
WM_DECLARE_IID(IID_IWMHeaderInfo);
WM_DECLARE_IID(IID_IWMHeaderInfo2);
WM_DECLARE_IID(IID_IWMWriterSink);
WM_DECLARE_IID(IID_IWMWriterFileSink);
WM_DECLARE_IID(IID_IWMWriterFileSink2);
WM_DECLARE_IID(IID_IWMWriterFileSink3);
WM_DECLARE_IID(IID_IWMWriter);
WM_DECLARE_IID(IID_IWMWriterAdvanced);
WM_DECLARE_IID(IID_IWMMetadataEditor);
WM_DECLARE_IID(IID_IAsfFileStreams);
WM_DECLARE_IID(IID_IWMStatusCallback);
WM_DECLARE_IID(IID_IWMIndexer);
WM_DECLARE_IID(CLSID_CMultiLanguageObject);
WM_DECLARE_IID(IID_IMultiLanguageObject);
#undef WM_DECLARE_IID

#ifdef _WIN32
inline const GUID& IidUnknown() { return ::IID_IUnknown; }
#else
inline const GUID& IidUnknown() { return IID_IUnknown; }
#endif

template <class T> struct IidOf;
#define WM_IID_OF(T) \
  template <> struct IidOf<T> { static const GUID& get() { return IID_##T; } }
template <> struct IidOf<IUnknown> { static const GUID& get() { return IidUnknown(); } };
WM_IID_OF(INSSBuffer);
WM_IID_OF(IWMMediaProps);
WM_IID_OF(IWMVideoMediaProps);
WM_IID_OF(IWMInputMediaProps);
WM_IID_OF(IWMPropertyVault);
WM_IID_OF(IWMStreamConfig);
WM_IID_OF(IWMStreamConfig2);
WM_IID_OF(IWMStreamConfig3);
WM_IID_OF(IWMProfile);
WM_IID_OF(IWMProfile2);
WM_IID_OF(IWMProfile3);
WM_IID_OF(IWMProfileManager);
WM_IID_OF(IWMProfileManager2);
WM_IID_OF(IWMCodecInfo);
WM_IID_OF(IWMCodecInfo2);
WM_IID_OF(IWMCodecInfo3);
WM_IID_OF(IWMHeaderInfo);
WM_IID_OF(IWMHeaderInfo2);
WM_IID_OF(IWMWriterSink);
WM_IID_OF(IWMWriterFileSink);
WM_IID_OF(IWMWriterFileSink2);
WM_IID_OF(IWMWriterFileSink3);
WM_IID_OF(IWMWriter);
WM_IID_OF(IWMWriterAdvanced);
WM_IID_OF(IWMMetadataEditor);
WM_IID_OF(IAsfFileStreams);
WM_IID_OF(IWMStatusCallback);
WM_IID_OF(IWMIndexer);
#undef WM_IID_OF

}  // namespace wm
