// Process-wide state shared by the exports: the first failure code and the
// default save. Both start zeroed when the library is loaded.
#pragma once

#include "platform/hresult_flow.h"

#include <type_traits>

class AsfSaver;

// The failure codes the library records, by what went wrong. Some numbers
// stand for more than one situation.
enum class FailCode : int {
  kLoadSystemProfile = -3,  // the chosen system profile does not load
  kOpenWriter = -4,         // the writer opening of a start from a system profile fails
  kNoFileOrProfile = -7,    // no (or too long a) file name or no profile; no writer
  kNoParameters = -7,       // a custom start without parameters, audio type or description
  kProfile = -8,            // the writer refuses the profile; no custom profile
  kUnknownInput = -9,       // a writer input that is neither audio nor video
  kNoAudioInput = -10,      // the profile has no audio input
  kFileName = -11,          // the file name cannot be carried to the runtime unchanged
  kNoAudioType = -11,       // the writer opening gets no audio input type
  kAttributeText = -12,     // a header attribute's text does not convert
  kStatusSink = -13,        // no memory for the indexing's status sink
  kAttribute = -14,         // the runtime refuses a header attribute
  kInputType = -16,         // an input refuses its media type or its properties
  kCreateIndexer = -18,     // no indexer
  kIndexEvent = -19,        // no event for the indexing
  kIndexing = -20,          // the indexing does not start, or reports that it failed
  kProfileManager = -21,    // no profile manager (or not the second version)
  kEndWriting = -21,        // the writer fails to end writing
};

// Stores code when no code is stored yet (one atomic step: saves on several
// threads may fail at once). The first code of the process stays.
void RecordFailCode(int code);
inline void RecordFailCode(FailCode code) { RecordFailCode(static_cast<int>(code)); }

// The one way a step records its failure code: when the call fails, `code`
// (a FailCode name, never a number) is recorded and the call's result
// returned from the enclosing function.
//   RETURN_IF_FAILED_RECORD(writer->SetProfile(profile), FailCode::kProfile);
//   RETURN_IF_FAILED_RECORD(wm::Require(audio, E_UNEXPECTED), FailCode::kNoAudioType);
#define RETURN_IF_FAILED_RECORD(call, code)                                            \
  do {                                                                                 \
    static_assert(std::is_same_v<decltype(code), FailCode>, "a failure code by name"); \
    const HRESULT failedCallResult_ = (call);                                          \
    if (FAILED(failedCallResult_)) {                                                   \
      RecordFailCode(code);                                                            \
      return failedCallResult_;                                                        \
    }                                                                                  \
  } while (0)

// The first failure code recorded, 0 when none. Internal: tests read it, no
// operation decides anything by it.
int GetFailCode();

// The default save of SaveAsfStart, by handle. Each step on it is atomic, so
// a host whose threads start, use and end the default save at once never
// reaches a save that another thread is ending: every use goes through the
// handle, and an end clears the handle before it ends the save.
//
// The default save's handle, or null (also while a start is making one).
AsfSaver* DefaultSave();
// Claims the place of the default save for a start; false when a default save
// exists or another start has claimed it. The start then gives its result,
// null included, to SetDefaultSave.
bool ClaimDefaultSave();
void SetDefaultSave(AsfSaver* handle);
// Clears the default save and hands its handle over; null when there is none
// (or it is still being started), so of two ends only one gets it.
AsfSaver* TakeDefaultSave();

namespace asf_test {
// Tests only: forget the recorded code and the default save, as a fresh load.
void ResetLibraryState();
}
