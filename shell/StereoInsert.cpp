#include "shell/StereoInsert.h"

namespace ksm
{
StereoInsert::StereoInsert() : juce::Thread ("kestrane live") {}

StereoInsert::~StereoInsert()
{
    stopThread (3000);
}

void StereoInsert::run()
{
    while (! threadShouldExit())
        wait (100);
}
} // namespace ksm
