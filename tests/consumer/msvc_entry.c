/* A user's program in the form an MSVC toolchain gives it, built with clang for an
 * *-pc-windows-msvc target and linked by lld-link against the archive's sonfold.lib, with no C
 * runtime or SDK: it converts demo.wav in its working folder and exits with 0 when the result
 * is the demo's 529200 bytes of 16-bit stereo PCM, else with the step that failed. */
#include "sonfold.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static unsigned int Run(void) {
  sonfold_mp3topcm* h = sonfold_create();
  if (h == 0 || sonfold_version() == 0) {
    return 1;
  }
  if (sonfold_load_file(h, "demo.wav") != 0 || sonfold_to_pcm(h) != 0) {
    return 2;
  }
  if (sonfold_get_format_tag(h) != 1 || sonfold_get_channels(h) != 2 ||
      sonfold_get_bits_per_sample(h) != 16 || sonfold_get_wave_size(h) != 529200) {
    return 3;
  }
  sonfold_dispose(h);
  return 0;
}

void start(void) {
  ExitProcess(Run());
}
