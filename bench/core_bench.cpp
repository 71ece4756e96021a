// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes in, readings out: the frame assembler and the reading decoder without Qt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/acquisition/frame_assembler.h"
#include "core/acquisition/reading_decoder.h"

using namespace clocktest;

namespace {

// 1000 frames round-robin over channels 1 to 5, signs and counts varied so no branch
// settles into a pattern that real data would not have.
std::vector<std::uint8_t> frameStream() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 1000; ++i) {
        const int count = (i * 7919) % 40000;
        bytes.insert(bytes.end(), {Frame::kSync1, Frame::kSync2, static_cast<std::uint8_t>(i % 5 + 1),
                                   static_cast<std::uint8_t>(i % 3 == 0 ? 1 : 0),
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)});
    }
    return bytes;
}

void BM_AssembleAndDecode(benchmark::State& state) {
    const auto bytes = frameStream();
    FrameAssembler assembler;
    ReadingDecoder decoder;
    decoder.setMode(MeasureMode::SecondsPerDay);
    std::int64_t readings = 0;
    std::size_t chars = 0;
    assembler.setSink([&](const Frame& f) {
        if (const auto r = decoder.decode(f)) {
            ++readings;
            chars += r->magnitude.size();
        }
    });

    // Each pass is one chunk; the next pass's first frame confirms the last one.
    std::int64_t now = 0;
    for (auto _ : state) {
        assembler.acceptBytes(bytes.data(), bytes.size(), now++);
        benchmark::DoNotOptimize(chars);
    }
    assembler.poll(now + FrameAssembler::kQuietMs);
    if (readings != state.iterations() * 1000) state.SkipWithError("readings lost");
    state.SetItemsProcessed(readings);  // items: frames, each giving one reading
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AssembleAndDecode);

}  // namespace

BENCHMARK_MAIN();
