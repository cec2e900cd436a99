#pragma once

#include <array>
#include <memory>
#include <string>

class TextValue;

// The history of one watched console variable: the last 300 samples of its
// value, for drawing as a scrolling graph. Owns a copy of the variable's
// TextValue, which still reads the live variable.
class GraphedVar
{
public:
    static constexpr unsigned NUM_SAMPLES = 300;

    explicit GraphedVar(std::unique_ptr<TextValue> value);
    virtual ~GraphedVar();

    // Takes the value's current number; a value whose text does not start
    // with a number keeps the old sample in that slot.
    void sample();

    const std::string& getName() const;
    // The value's text at the last sample.
    const std::string& getText() const { return text_; }

    // Sample i from the oldest (0) to the newest (NUM_SAMPLES - 1), scaled
    // into the stored range so that it lies in [-0.5, 0.5] after updateRange.
    float getNormalizedSample(unsigned i) const;
    // Sets and answers the range of all samples, widened when it is flat.
    void updateRange(float& min, float& max);

private:
    std::unique_ptr<TextValue> value_;
    float max_ = 1.0f;
    float min_ = -1.0f;
    unsigned write_index_ = 0;
    std::array<float, NUM_SAMPLES> samples_{};
    std::string text_;
};
