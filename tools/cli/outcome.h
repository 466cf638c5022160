// What a save left behind, in the user's words: why a write of the file
// failed, what the file kept, and whether the video kept to its rate. The
// library's results say that a delivery or the end failed; the file system
// says why, and the kept file (read through the runtime's metadata editor)
// says what is in it.
#pragma once

#include "cli.h"

namespace cli {

// "disk full" or "the file size limit (64 KiB) was reached" when that is what
// stopped the writes of `output`; empty when neither shows.
std::string WriteFailureCause(const std::string& output);

// "kept 7.10 s, finished and indexed" and the like; "nothing was kept"
// when the file is not there.
std::string KeptText(const std::string& output);

// What the tool saw of one save, for ReportSave.
struct SaveResult {
  std::string output;
  std::string deliveryFailure;           // the delivery the library refused, as the step
  bool endFailed = false;                // SaveAsfEnd2 returned 0
  std::vector<std::string> inputErrors;  // inputs that failed while read
  bool stopped = false;                  // Ctrl-C
  double savedSeconds = 0;               // the media time delivered
  double declaredSeconds = 0;            // the inputs' declared length from -ss on; 0: unknown
  double startSeconds = 0;               // the -ss of the input of that length
  double limitSeconds = 0;               // -t; 0: none
  DWORD videoBitrate = 0;                // the video's declared bit rate; 0: none or unknown
};

// Throws the CliError of a save that failed, its cause first and then what
// was kept; warns of a file without an index, of an input that ended before
// its declared length, and of a video over its bit rate by more than 10 %.
void ReportSave(const SaveResult& result);

// The bits per second the video stream of a saved file holds, from its
// packets over `seconds`, read with libavformat; 0 when it cannot be read.
double SavedVideoBitrate(const std::string& output, double seconds);

}  // namespace cli
