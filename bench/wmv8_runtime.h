// The built-in runtime as a runtime without "Windows Media Video 9": its
// codec information leaves that row out, so a custom save takes its fallback,
// the first "Windows Media Video" codec the list offers (WMV8). The bench
// installs it behind the seam to measure our WMV8 through the same exports and
// rate control as the WMV9 save, with the library itself unchanged. Everything
// else (writer, indexer, editor, the other codecs) is the built-in runtime's.
#pragma once

namespace bench {

// Installs the runtime for this process; before any save starts.
void InstallRuntimeWithoutWmv9();

// Whether the built-in runtime's codec information offers "Windows Media
// Video 9" (the custom save then writes it).
bool BuiltinRuntimeOffersWmv9();

}  // namespace bench
