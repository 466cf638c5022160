// Shared pieces of the custom profile tests: a scripted codec and what a
// built stream configuration says of itself.
#pragma once

#include "fake_fixture.h"

#include "platform/com_ptr.h"

#include <string>
#include <utility>
#include <vector>

// A codec of the script with these constant bit rate formats.
inline fake::CodecRow Codec(std::u16string name, std::vector<fake::StreamSetup> formats) {
  fake::CodecRow codec;
  codec.name = std::move(name);
  codec.formats = std::move(formats);
  return codec;
}

// The language tag a stream configuration holds, "?" when it cannot be read.
inline std::u16string LanguageOf(IWMStreamConfig* config) {
  wm::ComPtr<IWMStreamConfig3> config3;
  if (FAILED(config->QueryInterface(wm::IID_IWMStreamConfig3, config3.putVoid()))) return u"?";
  WCHAR text[32] = {};
  WORD length = 32;
  if (FAILED(config3->GetLanguage(text, &length))) return u"?";
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}
