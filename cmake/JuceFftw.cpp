#include <fftw3.h>

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>

// JUCE's dsp::FFT on FFTW (JUCE_DSP_USE_STATIC_FFTW) plans every transform in
// place on arrays of any alignment (FFTW_UNALIGNED | FFTW_ESTIMATE). FFTW serves
// such real transforms through buffered algorithms that allocate a buffer on
// every execution: on the audio thread, for every convolution block. In-place
// real transforms on aligned arrays allocate as well, whatever the planner's
// effort. The linker sends JUCE's seven FFTW calls here instead (--wrap,
// cmake/LumoJuce.cmake).
//
// Every transform runs out of place, which never allocates and uses FFTW's
// vector code, with aligned scratch arrays that belong to one of JUCE's
// transform objects (a transform object serves one thread at a time, which is
// how JUCE's convolution and the suite's analysers use one).
//
// The real transforms, the ones the convolutions run, take the caller's arrays
// wherever their alignment allows (JUCE's buffers are 16-byte aligned, all that
// FFTW asks for here): in place, as JUCE calls them, FFTW transforms from the
// caller's array into the scratch and the result is copied back once; out of
// place nothing is copied; only a misaligned array is copied in and out. FFTW
// runs a plan on new arrays through its split-array execute functions (the
// interleaved ones are the names wrapped here; with the imaginary parts one
// float after the real parts, the two run the same). Those plans are made once
// per kind and size and shared by every transform object of this module (FFTW
// runs one plan on several threads at once when each passes arrays of its
// own), freed with the last object that uses them, and measured (FFTW_MEASURE:
// a quarter faster at the decoder's sizes than estimated ones). Measuring the
// first plan of a size in a process takes a fraction of a second, longer for
// larger sizes, so above measuredLimit the planner estimates: no plan holds up
// a preparation for long. A thread that must notice a stop request sooner (a
// SOFA conversion) asks for quick planning (FftPlanning.h): it takes a
// measured plan already made, or makes an estimated one in microseconds, kept
// apart so that no transform asking for a measured plan gets it.
//
// The complex transforms, which nothing here runs in a loop, are estimated
// plans of each transform object's own, run on its scratch: copied in and out.
//
// JUCE makes its transform objects in a convolution's prepare or on its loader
// thread, never on the audio thread. FFTW's planner is not thread-safe and is
// shared by every user of the library in the process: JUCE serialises its own
// plans, other plug-ins (other bundles of this suite among them) plan beside
// that lock. FFTW's own planner lock, installed before the first plan, covers
// them all.

// The library's own function behind a wrapped name (the linker's --wrap).
extern "C" void __real_fftwf_destroy_plan (fftwf_plan);

namespace
{
enum class Kind
{
    complexForward,
    complexInverse,
    realForward,
    realInverse
};

bool isReal (Kind kind) noexcept { return kind == Kind::realForward || kind == Kind::realInverse; }

// Largest real transform that is measured rather than estimated: measuring
// one of this size takes about half a second.
constexpr int measuredLimit = 1 << 13;

// Set on a thread while it asks for quick planning.
thread_local int quickPlanning = 0;

// Whether a plan of this kind and size, made now on this thread, is measured.
bool measuredPlan (Kind kind, int n) noexcept { return isReal (kind) && n <= measuredLimit && quickPlanning == 0; }

// An FFTW plan, out of place, made on arrays that fftwf_alloc_real aligns.
struct Plan
{
    fftwf_plan plan = nullptr;
    Kind kind;
    int size = 0;
    bool measured = false;
    int users = 0;
    Plan* next = nullptr; // in the list of shared plans
};

// What JUCE holds as a plan: an FFTW plan (shared for a real transform, its
// own for a complex one) and this object's scratch.
struct Transform
{
    Plan* plan = nullptr;
    float* in = nullptr;
    float* out = nullptr;
};

// Floats that the input and the output of a transform of this kind take.
int inputFloats (Kind kind, int n) noexcept { return kind == Kind::realForward ? n : (kind == Kind::realInverse ? n + 2 : 2 * n); }
int outputFloats (Kind kind, int n) noexcept { return kind == Kind::realForward ? n + 2 : (kind == Kind::realInverse ? n : 2 * n); }

// The shared plans, a list guarded by planLock. Both are constant-initialised
// and need no destruction, so that JUCE objects in static storage may still
// free their transforms while this module's statics are being destroyed.
std::mutex planLock;
Plan* sharedPlans = nullptr;

// Keeps the library that holds this function loaded for the rest of the
// process, unless it is this module itself.
void keepLoaded (void* function)
{
    Dl_info library {}, self {};
    if (dladdr (function, &library) != 0 && dladdr (reinterpret_cast<void*> (&keepLoaded), &self) != 0
        && library.dli_fbase != self.dli_fbase)
        dlopen (library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Before this module's first plan. FFTW keeps its planner, and the wisdom of
// every plan it measured, in libfftw3f's own storage; a host that unloads this
// module would unload the library too, where nothing else holds it, and lose
// the planner (over 100 KB) with every unload. Once this module plans, the
// library stays for the rest of the process, as in any host that uses FFTW
// itself, and so does libfftw3f_threads, whose planner lock libfftw3f calls
// from then on, for every user in the process. (fftwf_cleanup is no way out:
// it would free the plans of every other user of the library.)
void readyFftw()
{
    static std::once_flag ready;
    std::call_once (ready, []
    {
        keepLoaded (reinterpret_cast<void*> (&fftwf_plan_many_dft));
        keepLoaded (reinterpret_cast<void*> (&fftwf_make_planner_thread_safe));
        fftwf_make_planner_thread_safe();
    });
}

// Measuring overwrites the arrays.
fftwf_plan makeFftwPlan (Kind kind, int n, float* in, float* out, bool measured)
{
    const auto effort = measured ? FFTW_MEASURE : FFTW_ESTIMATE;
    auto* complexIn = reinterpret_cast<fftwf_complex*> (in);
    auto* complexOut = reinterpret_cast<fftwf_complex*> (out);
    switch (kind)
    {
        case Kind::complexForward: return fftwf_plan_many_dft (1, &n, 1, complexIn, nullptr, 1, 0, complexOut, nullptr, 1, 0, FFTW_FORWARD, effort);
        case Kind::complexInverse: return fftwf_plan_many_dft (1, &n, 1, complexIn, nullptr, 1, 0, complexOut, nullptr, 1, 0, FFTW_BACKWARD, effort);
        case Kind::realForward: return fftwf_plan_many_dft_r2c (1, &n, 1, in, nullptr, 1, 0, complexOut, nullptr, 1, 0, effort);
        case Kind::realInverse: return fftwf_plan_many_dft_c2r (1, &n, 1, complexIn, nullptr, 1, 0, out, nullptr, 1, 0, effort);
    }
    return nullptr;
}

Plan* makePlan (Kind kind, int n, float* in, float* out)
{
    const auto measured = measuredPlan (kind, n);
    auto* p = new (std::nothrow) Plan { makeFftwPlan (kind, n, in, out, measured), kind, n, measured, 1, nullptr };
    if (p != nullptr && p->plan == nullptr)
    {
        delete p;
        return nullptr;
    }
    return p;
}

void destroyPlan (Plan* p)
{
    __real_fftwf_destroy_plan (p->plan);
    delete p;
}

// The shared plan of a real transform of this size, made on the given
// scratch when there is none yet. An estimated plan serves only those that
// would have estimated too.
Plan* acquireSharedPlan (Kind kind, int n, float* in, float* out)
{
    const auto measured = measuredPlan (kind, n);
    const std::lock_guard<std::mutex> lock (planLock);
    for (auto* p = sharedPlans; p != nullptr; p = p->next)
    {
        if (p->kind == kind && p->size == n && (p->measured || ! measured))
        {
            ++p->users;
            return p;
        }
    }

    auto* p = makePlan (kind, n, in, out);
    if (p != nullptr)
    {
        p->next = sharedPlans;
        sharedPlans = p;
    }
    return p;
}

void releaseSharedPlan (Plan* p)
{
    const std::lock_guard<std::mutex> lock (planLock);
    if (--p->users > 0)
        return;

    for (auto** link = &sharedPlans; *link != nullptr; link = &(*link)->next)
    {
        if (*link == p)
        {
            *link = p->next;
            break;
        }
    }
    destroyPlan (p);
}

void* makeTransform (Kind kind, int n)
{
    readyFftw();
    auto* t = new (std::nothrow) Transform { nullptr, fftwf_alloc_real ((size_t) inputFloats (kind, n)),
                                             fftwf_alloc_real ((size_t) outputFloats (kind, n)) };
    if (t != nullptr && t->in != nullptr && t->out != nullptr)
        t->plan = isReal (kind) ? acquireSharedPlan (kind, n, t->in, t->out) : makePlan (kind, n, t->in, t->out);

    if (t == nullptr || t->plan == nullptr)
    {
        if (t != nullptr)
        {
            fftwf_free (t->in);
            fftwf_free (t->out);
        }
        delete t;
        return nullptr;
    }
    return t;
}

// A real plan on arrays other than those it was made on: FFTW requires the
// same alignment, and out of place as planned.
void runReal (const Plan& p, float* in, float* out) noexcept
{
    if (p.kind == Kind::realForward)
        fftwf_execute_split_dft_r2c (p.plan, in, out, out + 1);
    else
        fftwf_execute_split_dft_c2r (p.plan, in, in + 1, out);
}

void execute (void* transform, void* input, void* output) noexcept
{
    auto* t = static_cast<Transform*> (transform);
    if (t == nullptr)
        return;

    const auto& p = *t->plan;
    auto* in = static_cast<float*> (input);
    auto* out = static_cast<float*> (output);
    const auto inBytes = sizeof (float) * (size_t) inputFloats (p.kind, p.size);
    const auto outBytes = sizeof (float) * (size_t) outputFloats (p.kind, p.size);

    if (! isReal (p.kind))
    {
        std::memcpy (t->in, in, inBytes);
        fftwf_execute (p.plan);
        std::memcpy (out, t->out, outBytes);
        return;
    }

    // Alignment 0 in FFTW's terms: that of the arrays the plan was made on.
    const auto inAligned = fftwf_alignment_of (in) == 0;
    const auto outAligned = fftwf_alignment_of (out) == 0;

    if (in != out && inAligned && outAligned)
    {
        runReal (p, in, out);
        return;
    }

    if (inAligned)
    {
        // An inverse real transform out of place may overwrite its input:
        // harmless in place, where the output replaces it anyway.
        runReal (p, in, t->out);
    }
    else
    {
        std::memcpy (t->in, in, inBytes);
        if (in != out && outAligned)
        {
            runReal (p, t->in, out);
            return;
        }
        runReal (p, t->in, t->out);
    }
    std::memcpy (out, t->out, outBytes);
}
} // namespace

extern "C"
{
// Declared in FftPlanning.h.
void lumoFftQuickPlanningBegin() noexcept { ++quickPlanning; }
void lumoFftQuickPlanningEnd() noexcept { --quickPlanning; }

// The signatures are those JUCE declares for these functions.
void* __wrap_fftwf_plan_dft_1d (int n, void*, void*, int sign, int)
{
    return makeTransform (sign == FFTW_FORWARD ? Kind::complexForward : Kind::complexInverse, n);
}

void* __wrap_fftwf_plan_dft_r2c_1d (int n, void*, void*, int) { return makeTransform (Kind::realForward, n); }
void* __wrap_fftwf_plan_dft_c2r_1d (int n, void*, void*, int) { return makeTransform (Kind::realInverse, n); }

void __wrap_fftwf_destroy_plan (void* transform)
{
    auto* t = static_cast<Transform*> (transform);
    if (t == nullptr)
        return;
    if (isReal (t->plan->kind))
        releaseSharedPlan (t->plan);
    else
        destroyPlan (t->plan);
    fftwf_free (t->in);
    fftwf_free (t->out);
    delete t;
}

void __wrap_fftwf_execute_dft (void* transform, void* in, void* out) { execute (transform, in, out); }
void __wrap_fftwf_execute_dft_r2c (void* transform, void* in, void* out) { execute (transform, in, out); }
void __wrap_fftwf_execute_dft_c2r (void* transform, void* in, void* out) { execute (transform, in, out); }
}
