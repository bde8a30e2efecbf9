// Decodes each stream with every decoder, round-robin within one process,
// into pre-faulted output buffers, and prints median MB/s (10^6 bytes of
// output per second) and our speed relative to the others. Every run's
// output is compared with the reference decoder's (liblzma where the build
// has it, else LzmaDec).
//
// With --count DECODER K the program decodes one stream K times with one
// decoder and prints nothing else: run under an instruction-counting
// emulator with K = 0 and K = 1, the difference is that decoder's cost.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/lzma_decoder.h"

#ifdef HAVE_LIBLZMA
#include <lzma.h>
#endif
#ifdef HAVE_LZMA_SDK
extern "C" {
#include <lzma/LzmaDec.h>
}
#endif

namespace {
constexpr size_t HEADER_SIZE = 13;
// Room for a stream whose header does not give its size (the samples' and
// the payload's do not).
constexpr size_t COUNT_CAPACITY = 64u << 20;

std::vector<unsigned char> read_file(const char* path) {
  std::vector<unsigned char> bytes;
  FILE* f = fopen(path, "rb");
  if (!f) return bytes;
  unsigned char chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void report(const char* message) { fprintf(stderr, "decoder: %s\n", message); }

using decode_function = long (*)(const std::vector<unsigned char>& in, unsigned char* out, size_t capacity);

struct decoder {
  const char* name;
  // Decodes into out (capacity bytes); returns the decoded length or -1.
  decode_function run;
  std::vector<double> seconds;
};

long run_ours(const std::vector<unsigned char>& in, unsigned char* out, size_t capacity) {
  u32 decoded = 0;
  if (!lzma_decode(in.data(), static_cast<s32>(in.size()), {out, static_cast<u32>(capacity)}, report, &decoded))
    return -1;
  return decoded;
}

#ifdef HAVE_LIBLZMA
lzma_stream liblzma_stream = LZMA_STREAM_INIT;  // kept between runs

long run_liblzma(const std::vector<unsigned char>& in, unsigned char* out, size_t capacity) {
  if (lzma_alone_decoder(&liblzma_stream, UINT64_MAX) != LZMA_OK) return -1;
  liblzma_stream.next_in = in.data();
  liblzma_stream.avail_in = in.size();
  liblzma_stream.next_out = out;
  liblzma_stream.avail_out = capacity;
  lzma_ret r = lzma_code(&liblzma_stream, LZMA_FINISH);
  if (r != LZMA_STREAM_END) return -1;
  return static_cast<long>(capacity - liblzma_stream.avail_out);
}
#endif

#ifdef HAVE_LZMA_SDK
void* sdk_alloc(void*, size_t size) { return malloc(size); }
void sdk_free(void*, void* p) { free(p); }
ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

long run_sdk(const std::vector<unsigned char>& in, unsigned char* out, size_t capacity) {
  SizeT out_len = capacity;
  SizeT in_len = in.size() - HEADER_SIZE;
  ELzmaStatus status;
  SRes r = LzmaDecode(out, &out_len, in.data() + HEADER_SIZE, &in_len, in.data(), LZMA_PROPS_SIZE,
                      LZMA_FINISH_ANY, &status, &sdk_allocator);
  if (r != SZ_OK || status != LZMA_STATUS_FINISHED_WITH_MARK) return -1;
  return static_cast<long>(out_len);
}
#endif

std::vector<decoder> all_decoders() {
  std::vector<decoder> decoders = {{"ours", run_ours, {}}};
#ifdef HAVE_LIBLZMA
  decoders.push_back({"liblzma", run_liblzma, {}});
#endif
#ifdef HAVE_LZMA_SDK
  decoders.push_back({"LzmaDec", run_sdk, {}});
#endif
  return decoders;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Decodes `path` `times` times with the named decoder; 0 on success.
int count_run(const char* name, int times, const char* path) {
  const decoder* chosen = nullptr;
  std::vector<decoder> decoders = all_decoders();
  for (const decoder& d : decoders)
    if (!strcmp(d.name, name)) chosen = &d;
  if (!chosen) {
    fprintf(stderr, "no decoder named %s in this build\n", name);
    return 2;
  }
  std::vector<unsigned char> in = read_file(path);
  if (in.size() < HEADER_SIZE) {
    fprintf(stderr, "%s: cannot read a stream\n", path);
    return 2;
  }
  std::vector<unsigned char> out(COUNT_CAPACITY);
  for (int i = 0; i < times; ++i) {
    long n = chosen->run(in, out.data(), out.size());
    if (n < 0) {
      fprintf(stderr, "%s: %s cannot decode it\n", path, name);
      return 1;
    }
    if (i + 1 == times) printf("%ld\n", n);
  }
  return 0;
}

// Times every decoder on `path`; the number of runs whose output differs
// from the reference's, or -1 when the stream cannot be read.
int timing_run(int runs, const char* path) {
  std::vector<unsigned char> in = read_file(path);
  if (in.size() < HEADER_SIZE) {
    fprintf(stderr, "%s: cannot read a stream\n", path);
    return -1;
  }
  std::vector<decoder> decoders = all_decoders();
  const decoder& reference_decoder = decoders.size() > 1 ? decoders[1] : decoders[0];
  size_t capacity = COUNT_CAPACITY;
  std::vector<unsigned char> reference(capacity);
  long size = reference_decoder.run(in, reference.data(), capacity);
  if (size < 0) {
    fprintf(stderr, "%s: %s cannot decode it\n", path, reference_decoder.name);
    return -1;
  }
  reference.resize(size);
  capacity = size + (1 << 16);
  std::vector<unsigned char> out(capacity);
  memset(out.data(), 1, capacity);  // pre-fault

  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    for (auto& d : decoders) {
      memset(out.data(), 0, 4096);
      double t0 = now();
      long n = d.run(in, out.data(), capacity);
      double t1 = now();
      d.seconds.push_back(t1 - t0);
      if (n != size || memcmp(out.data(), reference.data(), size) != 0) {
        fprintf(stderr, "%s: %s decodes differently (%ld bytes)\n", path, d.name, n);
        ++failures;
      }
    }
  }
  const char* base = strrchr(path, '/');
  printf("%s (%ld bytes out, %d runs)\n", base ? base + 1 : path, size, runs);
  double ours = median(decoders[0].seconds);
  for (auto& d : decoders) {
    double s = median(d.seconds);
    printf("  %-8s %8.1f MB/s  ours/this %.2f\n", d.name, size / s / 1e6, s / ours);
  }
  return failures;
}
}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  const char* count_decoder = nullptr;
  int count_times = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--count") && i + 2 < argc) {
      count_decoder = argv[++i];
      count_times = atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (count_decoder && files.size() == 1 && count_times >= 0) return count_run(count_decoder, count_times, files[0]);
  if (count_decoder || files.empty() || runs < 1) {
    fprintf(stderr,
            "usage: lzma_bench [--runs N] stream.lzma...\n"
            "       lzma_bench --count DECODER K stream.lzma\n");
    return 2;
  }
  int failures = 0;
  for (const char* path : files) {
    int f = timing_run(runs, path);
    if (f < 0) return 2;
    failures += f;
  }
#ifdef HAVE_LIBLZMA
  lzma_end(&liblzma_stream);
#endif
  return failures ? 1 : 0;
}
