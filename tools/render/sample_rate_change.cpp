#include "tools/render/sample_rate_change.h"

#include <samplerate.h>

#include <vector>

namespace {

constexpr size_t kOutputFrames = 4096;  // converted frames handed on at a time

struct Converter {
    SRC_STATE* state = nullptr;
    double ratio = 1.0;
    std::vector<float> output = std::vector<float>(2 * kOutputFrames);
    ~Converter() {
        if (state) src_delete(state);
    }
};

// Feeds count frames (none and last at the end) and hands on all the output
// they give.
bool convert(Converter& converter, const float* frames, size_t count, bool last, const FrameSink& write) {
    // The converter takes no null input, not even for no frames.
    static const float kNoFrames[2] = {};
    SRC_DATA data{};
    data.data_in = frames != nullptr ? frames : kNoFrames;
    data.input_frames = long(count);
    data.src_ratio = converter.ratio;
    data.end_of_input = last ? 1 : 0;
    while (true) {
        data.data_out = converter.output.data();
        data.output_frames = long(kOutputFrames);
        if (src_process(converter.state, &data) != 0) return false;
        if (data.output_frames_gen > 0 && !write(converter.output.data(), size_t(data.output_frames_gen)))
            return false;
        data.data_in += 2 * data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        // Done when the input is taken and, at the end, nothing more comes.
        if (data.input_frames == 0 && (!last || data.output_frames_gen == 0)) return true;
    }
}

}  // namespace

std::unique_ptr<RateChange> sampleRateChange(uint32_t rate) {
    auto converter = std::make_shared<Converter>();
    int error = 0;
    converter->state = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
    if (converter->state == nullptr) return nullptr;
    converter->ratio = double(rate) / kRenderRate;
    return std::make_unique<RateChange>(RateChange{
        rate, [converter](const float* frames, size_t count, bool last, const FrameSink& write) {
            return convert(*converter, frames, count, last, write);
        }});
}
