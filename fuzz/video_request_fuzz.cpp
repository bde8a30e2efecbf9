// efi_parse_video_spec over arbitrary text: reads only up to the NUL and
// leaves a request of a known kind with a known pixel format.
#include <stdlib.h>
#include <string.h>

#include "uefi/video_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  video_request = {};
  efi_parse_video_spec(text);
  if (video_request.kind > VIDEO_REQUEST_LIST) abort();
  if (video_request.kind == VIDEO_REQUEST_RESOLUTION &&
      (video_request.format < VIDEO_FORMAT_ANY || video_request.format > VIDEO_FORMAT_BGR))
    abort();
  free(text);
  return 0;
}
