// The public class's behaviours through the C++ class itself.
#include "facade/mp3topcm.h"

#include "facade_cases.h"

namespace {

struct CppFace : Sonfold::MP3ToPCM {
  static uint16_t TagOf(const Sonfold::WAVEFORMATEX* f) { return f ? f->wFormatTag : 0xFFFF; }
};

}  // namespace

namespace SonfoldTest {
INSTANTIATE_TYPED_TEST_SUITE_P(Cpp, PublicClass, CppFace);
}  // namespace SonfoldTest
