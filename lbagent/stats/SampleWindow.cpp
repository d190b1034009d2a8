#include "lbagent/stats/SampleWindow.h"

namespace qv {

SampleWindow::SampleWindow(int windowSize, unsigned rate)
    : countdown_(0), rate_(rate <= minRate ? minRate : rate), ring_(windowSize, spikeThreshold) {
    countdown_ = static_cast<int>(rate_ / tickMs);
}

void SampleWindow::add(int sample) {
    // A window whose period is 0 ticks has passed below zero and never samples
    // again; it stays there rather than counting down without end.
    if (countdown_ < 0) return;
    if (--countdown_ != 0) return;
    ring_.add(sample);
    if (ring_.isFull()) {
        value_ = ring_.average();
        averaged_ = true;
    }
    countdown_ = static_cast<int>(rate_ / tickMs);
}

void SampleWindow::setRate(int rate) {
    rate_ = rate <= static_cast<int>(minRate) ? minRate : static_cast<unsigned>(rate);
    countdown_ = static_cast<int>(rate_ / tickMs);
}

void SampleWindow::resize(int windowSize) { ring_ = SampleRing(windowSize, spikeThreshold); }

}  // namespace qv
