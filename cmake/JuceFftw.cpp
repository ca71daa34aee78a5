#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// JUCE's dsp::FFT on FFTW (JUCE_DSP_USE_STATIC_FFTW) plans every transform in
// place on arrays of any alignment (FFTW_UNALIGNED | FFTW_ESTIMATE). FFTW serves
// such real transforms through buffered algorithms that allocate a buffer on
// every execution: on the audio thread, for every convolution block. In-place
// real transforms on aligned arrays allocate as well, whatever the planner's
// effort. The linker sends JUCE's seven FFTW calls here instead (--wrap,
// cmake/LumoJuce.cmake).
//
// Every transform runs out of place, which never allocates and uses FFTW's
// vector code. Each of JUCE's transform objects gets aligned scratch arrays of
// its own, and an execution hands FFTW the caller's arrays wherever their
// alignment allows (JUCE's buffers are 16-byte aligned, all that FFTW asks for
// here): an out-of-place call copies nothing, an in-place one (how JUCE calls)
// transforms from the caller's array into the scratch and copies the result
// back once, and only a misaligned array is copied in and out. The scratch
// makes a transform object usable by one thread at a time, which is how JUCE's
// convolution and the suite's analysers use one.
//
// The FFTW plans themselves are made once per kind and size and shared by every
// transform object of this module (FFTW runs one plan on several threads at
// once when each passes arrays of its own), and freed with the last object
// that uses them. JUCE makes its transform objects in a convolution's prepare
// or on its loader thread, never on the audio thread. The real transforms, the
// ones the convolutions run, are measured (FFTW_MEASURE: a quarter faster at
// the decoder's sizes than estimated ones). Measuring the first plan of a size
// in a process takes a fraction of a second, longer for larger sizes: above
// measuredLimit, and for the complex transforms that nothing here runs in a
// loop, the planner estimates, so that no plan holds up a preparation or a
// SOFA conversion's stop for long.
//
// FFTW's planner is not thread-safe and is shared by every user of the library
// in the process: JUCE serialises its own plans, other plug-ins (other bundles
// of this suite among them) plan beside that lock. FFTW's own planner lock,
// installed before the first plan, covers them all.

// The library's own functions behind the wrapped names (the linker's --wrap).
extern "C"
{
void __real_fftwf_destroy_plan (fftwf_plan);
void __real_fftwf_execute_dft (fftwf_plan, fftwf_complex*, fftwf_complex*);
void __real_fftwf_execute_dft_r2c (fftwf_plan, float*, fftwf_complex*);
void __real_fftwf_execute_dft_c2r (fftwf_plan, fftwf_complex*, float*);
}

namespace
{
enum class Kind
{
    complexForward,
    complexInverse,
    realForward,
    realInverse
};

// Largest real transform that is measured rather than estimated: measuring
// one of this size takes about half a second.
constexpr int measuredLimit = 1 << 13;

// An FFTW plan, out of place, made on arrays that fftwf_alloc_real aligns.
struct SharedPlan
{
    fftwf_plan plan = nullptr;
    Kind kind;
    int size = 0;
    int users = 0;
};

// What JUCE holds as a plan: the shared plan and this object's scratch.
struct Transform
{
    SharedPlan* shared = nullptr;
    float* in = nullptr;
    float* out = nullptr;
};

// Floats that the input and the output of a transform of this kind take.
int inputFloats (Kind kind, int n) noexcept { return kind == Kind::realForward ? n : (kind == Kind::realInverse ? n + 2 : 2 * n); }
int outputFloats (Kind kind, int n) noexcept { return kind == Kind::realForward ? n + 2 : (kind == Kind::realInverse ? n : 2 * n); }

// The shared plans, guarded by planLock. Never destroyed: JUCE objects in
// static storage may free their transforms after this module's statics are gone.
std::mutex& planLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::vector<SharedPlan*>& sharedPlans()
{
    static auto* plans = new std::vector<SharedPlan*>();
    return *plans;
}

fftwf_plan makeFftwPlan (Kind kind, int n, float* in, float* out)
{
    const auto real = kind == Kind::realForward || kind == Kind::realInverse;
    const auto effort = real && n <= measuredLimit ? FFTW_MEASURE : FFTW_ESTIMATE;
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

// The shared plan of this kind and size, made on the given scratch (measuring
// overwrites it) when there is none yet.
SharedPlan* acquirePlan (Kind kind, int n, float* in, float* out)
{
    static std::once_flag plannerLock;
    std::call_once (plannerLock, [] { fftwf_make_planner_thread_safe(); });

    const std::lock_guard<std::mutex> lock (planLock());
    auto& plans = sharedPlans();
    for (auto* p : plans)
    {
        if (p->kind == kind && p->size == n)
        {
            ++p->users;
            return p;
        }
    }

    auto* p = new (std::nothrow) SharedPlan { makeFftwPlan (kind, n, in, out), kind, n, 1 };
    if (p == nullptr || p->plan == nullptr)
    {
        if (p != nullptr)
            __real_fftwf_destroy_plan (p->plan);
        delete p;
        return nullptr;
    }
    plans.push_back (p);
    return p;
}

void releasePlan (SharedPlan* p)
{
    if (p == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (planLock());
    if (--p->users > 0)
        return;

    auto& plans = sharedPlans();
    for (auto it = plans.begin(); it != plans.end(); ++it)
    {
        if (*it == p)
        {
            plans.erase (it);
            break;
        }
    }
    __real_fftwf_destroy_plan (p->plan);
    delete p;
}

void* makeTransform (Kind kind, int n)
{
    auto* t = new (std::nothrow) Transform { nullptr, fftwf_alloc_real ((size_t) inputFloats (kind, n)),
                                             fftwf_alloc_real ((size_t) outputFloats (kind, n)) };
    if (t != nullptr && t->in != nullptr && t->out != nullptr)
        t->shared = acquirePlan (kind, n, t->in, t->out);

    if (t == nullptr || t->shared == nullptr)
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

// The plan on arrays other than those it was made on: FFTW requires the same
// alignment, and out of place as planned.
void run (const SharedPlan& p, float* in, float* out) noexcept
{
    switch (p.kind)
    {
        case Kind::complexForward:
        case Kind::complexInverse:
            __real_fftwf_execute_dft (p.plan, reinterpret_cast<fftwf_complex*> (in), reinterpret_cast<fftwf_complex*> (out));
            break;
        case Kind::realForward: __real_fftwf_execute_dft_r2c (p.plan, in, reinterpret_cast<fftwf_complex*> (out)); break;
        case Kind::realInverse: __real_fftwf_execute_dft_c2r (p.plan, reinterpret_cast<fftwf_complex*> (in), out); break;
    }
}

void execute (void* transform, void* input, void* output) noexcept
{
    auto* t = static_cast<Transform*> (transform);
    if (t == nullptr)
        return;

    const auto& p = *t->shared;
    auto* in = static_cast<float*> (input);
    auto* out = static_cast<float*> (output);
    // Alignment 0 in FFTW's terms: that of the arrays the plan was made on.
    const auto inAligned = fftwf_alignment_of (in) == 0;
    const auto outAligned = fftwf_alignment_of (out) == 0;

    if (in != out && inAligned && outAligned)
    {
        run (p, in, out);
        return;
    }

    if (inAligned)
    {
        // An inverse real transform out of place may overwrite its input:
        // harmless in place, where the output replaces it anyway.
        run (p, in, t->out);
    }
    else
    {
        std::memcpy (t->in, in, sizeof (float) * (size_t) inputFloats (p.kind, p.size));
        if (in != out && outAligned)
        {
            run (p, t->in, out);
            return;
        }
        run (p, t->in, t->out);
    }
    std::memcpy (out, t->out, sizeof (float) * (size_t) outputFloats (p.kind, p.size));
}
} // namespace

extern "C"
{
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
    releasePlan (t->shared);
    fftwf_free (t->in);
    fftwf_free (t->out);
    delete t;
}

void __wrap_fftwf_execute_dft (void* transform, void* in, void* out) { execute (transform, in, out); }
void __wrap_fftwf_execute_dft_r2c (void* transform, void* in, void* out) { execute (transform, in, out); }
void __wrap_fftwf_execute_dft_c2r (void* transform, void* in, void* out) { execute (transform, in, out); }
}
