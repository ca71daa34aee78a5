#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>

// JUCE's dsp::FFT on FFTW (JUCE_DSP_USE_STATIC_FFTW) plans every transform in
// place on arrays of any alignment (FFTW_UNALIGNED | FFTW_ESTIMATE). FFTW serves
// such real transforms through buffered algorithms that allocate a buffer on
// every execution: on the audio thread, for every convolution block. The
// linker sends JUCE's seven FFTW calls here instead (--wrap, cmake/LumoJuce.cmake).
// Each plan is made out of place on aligned scratch arrays of its own, and each
// execution copies in, transforms and copies out: it never allocates, uses
// FFTW's vector code, and asks nothing of the alignment of JUCE's arrays. The
// scratch makes a plan usable by one thread at a time, which is how JUCE's
// convolution and the suite's analysers use a transform.
//
// FFTW's planner is not thread-safe and is shared by every user of the library
// in the process: JUCE serialises its own plans, other plug-ins (other bundles
// of this suite among them) plan beside that lock. FFTW's own planner lock,
// installed before the first plan, covers them all.

namespace
{
enum class Kind
{
    complexForward,
    complexInverse,
    realForward,
    realInverse
};

struct Plan
{
    fftwf_plan plan = nullptr;
    Kind kind;
    int size = 0;
    float* in = nullptr;
    float* out = nullptr;
};

// Floats that the input and the output of a transform of this kind take.
int inputFloats (Kind kind, int n) noexcept { return kind == Kind::realForward ? n : (kind == Kind::realInverse ? n + 2 : 2 * n); }
int outputFloats (Kind kind, int n) noexcept { return kind == Kind::realForward ? n + 2 : (kind == Kind::realInverse ? n : 2 * n); }

void* makePlan (Kind kind, int n)
{
    static std::once_flag plannerLock;
    std::call_once (plannerLock, [] { fftwf_make_planner_thread_safe(); });

    auto* p = new (std::nothrow) Plan { nullptr, kind, n, fftwf_alloc_real ((size_t) inputFloats (kind, n)),
                                        fftwf_alloc_real ((size_t) outputFloats (kind, n)) };
    if (p == nullptr || p->in == nullptr || p->out == nullptr)
    {
        if (p != nullptr)
        {
            fftwf_free (p->in);
            fftwf_free (p->out);
        }
        delete p;
        return nullptr;
    }

    auto* complexIn = reinterpret_cast<fftwf_complex*> (p->in);
    auto* complexOut = reinterpret_cast<fftwf_complex*> (p->out);
    switch (kind)
    {
        case Kind::complexForward: p->plan = fftwf_plan_many_dft (1, &n, 1, complexIn, nullptr, 1, 0, complexOut, nullptr, 1, 0, FFTW_FORWARD, FFTW_ESTIMATE); break;
        case Kind::complexInverse: p->plan = fftwf_plan_many_dft (1, &n, 1, complexIn, nullptr, 1, 0, complexOut, nullptr, 1, 0, FFTW_BACKWARD, FFTW_ESTIMATE); break;
        case Kind::realForward: p->plan = fftwf_plan_many_dft_r2c (1, &n, 1, p->in, nullptr, 1, 0, complexOut, nullptr, 1, 0, FFTW_ESTIMATE); break;
        case Kind::realInverse: p->plan = fftwf_plan_many_dft_c2r (1, &n, 1, complexIn, nullptr, 1, 0, p->out, nullptr, 1, 0, FFTW_ESTIMATE); break;
    }
    return p;
}

void execute (void* plan, const void* in, void* out) noexcept
{
    auto* p = static_cast<Plan*> (plan);
    if (p == nullptr || p->plan == nullptr)
        return;

    std::memcpy (p->in, in, sizeof (float) * (size_t) inputFloats (p->kind, p->size));
    fftwf_execute (p->plan);
    std::memcpy (out, p->out, sizeof (float) * (size_t) outputFloats (p->kind, p->size));
}
} // namespace

extern "C"
{
void __real_fftwf_destroy_plan (fftwf_plan);

// The signatures are those JUCE declares for these functions.
void* __wrap_fftwf_plan_dft_1d (int n, void*, void*, int sign, int)
{
    return makePlan (sign == FFTW_FORWARD ? Kind::complexForward : Kind::complexInverse, n);
}

void* __wrap_fftwf_plan_dft_r2c_1d (int n, void*, void*, int) { return makePlan (Kind::realForward, n); }
void* __wrap_fftwf_plan_dft_c2r_1d (int n, void*, void*, int) { return makePlan (Kind::realInverse, n); }

void __wrap_fftwf_destroy_plan (void* plan)
{
    auto* p = static_cast<Plan*> (plan);
    if (p == nullptr)
        return;
    if (p->plan != nullptr)
        __real_fftwf_destroy_plan (p->plan);
    fftwf_free (p->in);
    fftwf_free (p->out);
    delete p;
}

void __wrap_fftwf_execute_dft (void* plan, void* in, void* out) { execute (plan, in, out); }
void __wrap_fftwf_execute_dft_r2c (void* plan, void* in, void* out) { execute (plan, in, out); }
void __wrap_fftwf_execute_dft_c2r (void* plan, void* in, void* out) { execute (plan, in, out); }
}
