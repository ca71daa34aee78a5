#pragma once

#include <juce_core/juce_core.h>

// JUCE's transforms run on FFTW through the build's bridge (cmake/JuceFftw.cpp),
// which measures the plans of the real transforms the first time a size is
// made in a process: faster transforms, but planning that takes a fraction of
// a second and cannot be interrupted. These are the bridge's own functions.
extern "C" void lumoFftQuickPlanningBegin() noexcept;
extern "C" void lumoFftQuickPlanningEnd() noexcept;

// While one lives, the transforms that its thread makes are planned at once
// (a measured plan already made, or an estimated one): for work that checks a
// stop request between its steps, so that none of them lasts long.
class ScopedQuickFftPlanning
{
public:
    ScopedQuickFftPlanning() noexcept { lumoFftQuickPlanningBegin(); }
    ~ScopedQuickFftPlanning() { lumoFftQuickPlanningEnd(); }

private:
    JUCE_DECLARE_NON_COPYABLE (ScopedQuickFftPlanning)
};
