/*
 * Keeps a ring of numbers parsed from a variable's printed text and scales them for drawing. Call
 * updateRange after sample and before getNormalizedSample, which divides by the range stored
 * there.
 */
#include "GraphedVar.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "AngleHelpers.h"
#include "TextValue.h"

GraphedVar::GraphedVar(std::unique_ptr<TextValue> value) : value_(std::move(value)) {}

GraphedVar::~GraphedVar() = default;

void GraphedVar::sample()
{
    std::ostringstream out;
    value_->print(out);
    text_ = out.str();

    std::istringstream in(text_);
    float number = 0.0f;
    if (in >> number && std::isfinite(number))
    {
        samples_[write_index_] = number;
    }
    // Advances even when no number was parsed, so slots keep matching sample calls.
    write_index_ = (write_index_ + 1) % NUM_SAMPLES;
}

const std::string& GraphedVar::getName() const { return value_->getName(); }

float GraphedVar::getNormalizedSample(unsigned i) const
{
    // The slot at the write index holds the oldest sample.
    const float s = samples_[(write_index_ + i) % NUM_SAMPLES];
    return (s - min_) / (max_ - min_) - 0.5f;
}

void GraphedVar::updateRange(float& min, float& max)
{
    const auto range = std::minmax_element(samples_.begin(), samples_.end());
    min_ = *range.first;
    max_ = *range.second;
    if (equalsZero(max_ - min_, 1e-4f))
    {
        // A constant 5 gives e = 0.05 and the range 4.95 to 5.05; the 0.01 floor keeps the range
        // of an all-zero history from staying empty.
        const float e = std::max(std::fabs(min_) * 0.01f, 0.01f);
        max_ += e;
        min_ -= e;
    }
    min = min_;
    max = max_;
}
