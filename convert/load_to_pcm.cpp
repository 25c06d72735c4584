// The public loaders: wave/ reads and walks the input, and the conversion asked for runs here,
// so that the record's library never calls up into the conversion.
#include <cstdint>

#include "platform/mp3topcm_error.h"
#include "wave/wave_data.h"

namespace Sonfold {
namespace {

// Ends a load whose reading gave taken: converts when asked, then hands out the format.
int32_t FinishLoad(CWaveData* wd, int32_t taken, WAVEFORMATEX* pwfe, bool bToPCM) {
  if (taken != Success) {
    return taken;
  }
  if (bToPCM) {
    const int32_t converted = wd->ToPCM(nullptr);
    if (converted != Success) {
      return converted;
    }
  }
  if (pwfe != nullptr) {
    wd->GetFormat(pwfe);
  }
  return Success;
}

}  // namespace

int32_t CWaveData::LoadFromFile(const char* pcszFileName, WAVEFORMATEX* pwfe, bool bToPCM) {
  return FinishLoad(this, TakeFile(pcszFileName), pwfe, bToPCM);
}

int32_t CWaveData::LoadFrom(const void* buffer, int32_t size, WAVEFORMATEX* pwfe, bool bToPCM) {
  return FinishLoad(this, TakeBuffer(buffer, size), pwfe, bToPCM);
}

}  // namespace Sonfold
