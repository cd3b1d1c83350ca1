// A canvas picture of 2880 x 224 put into a frame buffer of the same size
// by the scroller's pixel format at each rotation (0: pixman's blit; 90, 180,
// 270: the word rotation, in vector registers on x86-64 and ARM), beside one
// plain pixman composite (SRC, no transform) of the same size. Target: each
// within 1.5x of the plain one.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <vector>

#include "chroma/ChromaUtils.h"
#include "vemto/ComponentRegistry.h"

namespace {

using vemto::scroller::ChromaSurface;

constexpr uint32_t kWidth = 2880, kHeight = 224;

struct Buffers {
  std::vector<uint32_t> picture, frame;
  Buffers() : picture(size_t(kWidth) * kHeight), frame(size_t(kWidth) * kHeight) {
    for (size_t i = 0; i < picture.size(); ++i)
      picture[i] = 0xFF000000u | uint32_t(i * 2654435761u);
  }
};

void BM_PlainComposite(benchmark::State& state) {
  Buffers b;
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, kWidth, kHeight, b.picture.data(), int(kWidth * 4));
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, kWidth, kHeight, b.frame.data(), int(kWidth * 4));
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(b.frame.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_FromRowBuffer(benchmark::State& state) {
  const uint16_t rotation = uint16_t(state.range(0));
  const bool turned = rotation == 90 || rotation == 270;
  Buffers b;
  auto* chroma = vemto::scroller::ChromaUtils::create(vemto::scroller::kChromaXBGR32);
  // The picture is laid out so that, turned, it fills the frame exactly.
  const uint32_t width = turned ? kHeight : kWidth, height = turned ? kWidth : kHeight;
  ChromaSurface frame{reinterpret_cast<uint8_t*>(b.frame.data()), kWidth, kHeight, kWidth * 4};
  for (auto _ : state) {
    if (NS_FAILED(chroma->fromRowBuffer(reinterpret_cast<uint8_t*>(b.picture.data()), width, height,
                                        frame, true, 0, rotation)))
      return state.SkipWithError("fromRowBuffer failed");
    benchmark::DoNotOptimize(b.frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

BENCHMARK(BM_PlainComposite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromRowBuffer)->Arg(0)->Arg(90)->Arg(180)->Arg(270)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The component model is up, as in the host; no logging service is loaded,
  // so the DEBUG timings cost their logger lookup and nothing more.
  if (NS_FAILED(vemto::core::Startup())) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vemto::core::Shutdown();
  return 0;
}
