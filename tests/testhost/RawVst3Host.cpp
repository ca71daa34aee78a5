/*
 * Hosts a VST3 plug-in with the SDK alone. RawVst3Module loads the bundle's shared library, calls
 * its entry point and holds its factory; RawVst3Instance takes the first audio effect from that
 * factory as a component and a controller. An instance is built in its constructor, driven through
 * setUp or start, process and stop, and undone by its destructor, which stops, disconnects,
 * terminates and releases. The first failure at any step is kept in error(), and isReady, which is
 * true only while there is none, gates setUp, setState, setParameter and getState. EditCounter
 * passes the controller's edits to a shared ReportedEdits and notes whether the instance was
 * deactivated when each came.
 */
#include "RawVst3Host.h"

#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lumo::test
{
namespace
{
// One host context for the process, as the SDK's hosts keep theirs for the
// life of the application.
FUnknown* hostContext()
{
    // Built on first use and kept until exit; owned takes over the reference new gives, so the
    // context is never released while a plug-in may still hold it.
    static const IPtr<HostApplication> context = owned (new HostApplication());
    return context;
}

// An object of the factory's class as interface I, holding the reference the factory gave.
template <typename I>
IPtr<I> createFrom (IPluginFactory& factory, const TUID classId)
{
    // On any result but kResultOk the pointer is dropped and an empty IPtr returned, which callers
    // test against nullptr.
    I* object = nullptr;
    if (factory.createInstance (classId, I::iid, reinterpret_cast<void**> (&object)) != kResultOk)
        return {};
    // createInstance hands back an object that already carries one reference for the caller, so
    // owned wraps it without adding another.
    return owned (object);
}

// The host's ear for a controller's edits: counts them, and those that come
// while the host has the instance deactivated.
class EditCounter : public IComponentHandler
{
public:
    // The counts are shared with the instance, so they stay readable after the controller releases
    // this handler during teardown.
    explicit EditCounter (std::shared_ptr<ReportedEdits> counts) : edits (std::move (counts)) {}
    virtual ~EditCounter() = default;

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        // Only the handler interface and FUnknown are offered; every other query gets kNoInterface
        // and a null object.
        if (FUnknownPrivate::iidEqual (wanted, IComponentHandler::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
        {
            // The caller gets its own reference, released through release() like any other.
            addRef();
            *object = static_cast<IComponentHandler*> (this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    // The count starts at one for the creator; the release that brings it to zero deletes the
    // handler.
    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    // The three edit calls are counted alike, so one begin, perform and end gesture adds three to
    // total.
    tresult PLUGIN_API beginEdit (ParamID) override { return count(); }
    tresult PLUGIN_API performEdit (ParamID, ParamValue) override { return count(); }
    tresult PLUGIN_API endEdit (ParamID) override { return count(); }
    // Restart requests are accepted but not counted as edits.
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

private:
    tresult count()
    {
        // whileDeactivated grows only while stop() has left the flag set, i.e. between stop() and
        // the next start().
        ++edits->total;
        if (edits->deactivated)
            ++edits->whileDeactivated;
        return kResultOk;
    }

    std::atomic<uint32> references { 1 };
    std::shared_ptr<ReportedEdits> edits;
};
} // namespace

// Builds the library path from the bundle path. For "/a/Foo.vst3/" the trailing slash is dropped,
// the file name is "Foo.vst3", and the path becomes "/a/Foo.vst3/Contents/x86_64-linux/Foo.so".
RawVst3Module::RawVst3Module (const std::string& bundlePath)
{
    auto bundle = bundlePath;
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    const auto fileName = bundle.substr (bundle.find_last_of ('/') + 1);
    path = bundle + "/Contents/x86_64-linux/" + fileName.substr (0, fileName.rfind (".vst3")) + ".so";

    // Local binding keeps the plug-in's symbols out of the global namespace; each failure below
    // returns with the reason in failure, leaving isOpen false.
    handle = ::dlopen (path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
    {
        failure = ::dlerror();
        return;
    }

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory* (*) ();
    const auto entry = reinterpret_cast<EntryFunction> (::dlsym (handle, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<FactoryFunction> (::dlsym (handle, "GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr)
    {
        failure = path + " lacks ModuleEntry or GetPluginFactory";
        return;
    }
    // ModuleExit is called in the destructor only if this succeeded.
    entered = entry (handle);
    if (! entered)
    {
        failure = path + ": ModuleEntry failed";
        return;
    }
    // The factory returned carries a reference for the caller, which owned takes over.
    factory = owned (getFactory());
    if (factory == nullptr)
        failure = path + ": GetPluginFactory gave no factory";
}

RawVst3Module::~RawVst3Module()
{
    // The factory is released first, because its code lives in the library that ModuleExit and
    // dlclose then unload.
    factory = nullptr;
    if (entered)
        if (const auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
            exit();
    if (handle != nullptr)
        ::dlclose (handle);
}

RawVst3Instance::RawVst3Instance (const RawVst3Module& module, TeardownOrder order) : teardownOrder (order)
{
    if (! module.isOpen())
        fail ("the module is not open: " + module.error());
    else
        create (*module.getFactory());
}

// Picks the first class whose category is the audio effect class; a class whose info cannot be
// read is skipped. With no match index reaches classes.
void RawVst3Instance::create (IPluginFactory& factory)
{
    PClassInfo effect {};
    const auto classes = factory.countClasses();
    auto index = 0;
    while (index < classes && (factory.getClassInfo (index, &effect) != kResultOk || std::strcmp (effect.category, kVstAudioEffectClass) != 0))
        ++index;
    if (index == classes)
    {
        fail ("the factory has no audio effect");
        return;
    }

    component = createFrom<IComponent> (factory, effect.cid);
    if (component == nullptr)
    {
        fail ("the factory made no component");
        return;
    }
    // The result is kept so the destructor terminates only what was initialised.
    componentInitialised = component->initialize (hostContext()) == kResultOk;
    TUID controllerId {};
    if (! componentInitialised || component->getControllerClassId (controllerId) != kResultOk)
    {
        fail ("the component did not initialise or names no controller");
        return;
    }

    controller = createFrom<IEditController> (factory, controllerId);
    controllerInitialised = controller != nullptr && controller->initialize (hostContext()) == kResultOk;
    if (! controllerInitialised)
    {
        fail ("the controller could not be made or initialised");
        return;
    }

    // The handler starts with one reference, which owned takes over; the controller takes its own.
    handler = owned (new EditCounter (edits));
    controller->setComponentHandler (handler);

    componentPoint = FUnknownPtr<IConnectionPoint> (component);
    controllerPoint = FUnknownPtr<IConnectionPoint> (controller);
    // Connection is made both ways only when both parts offer a connection point; otherwise the
    // parts stay unconnected without failing.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // The controller learns the component's state, as the SDK's hosting code tells it.
    MemoryStream state;
    if (component->getState (&state) == kResultOk)
    {
        // getState leaves the stream at its end, so it is rewound for the controller to read from
        // the start.
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&state);
    }

    processor = FUnknownPtr<IAudioProcessor> (component);
    if (processor == nullptr)
    {
        fail ("the component is no audio processor");
        return;
    }
    // Bus shapes are read once here; process only repoints them, so it allocates nothing.
    inputs.read (*component, kInput);
    outputs.read (*component, kOutput);
}

RawVst3Instance::~RawVst3Instance()
{
    // Processing and activation are undone before the parts are disconnected and terminated.
    stop();
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    componentPoint = nullptr;
    controllerPoint = nullptr;
    processor = nullptr;

    // Each part is terminated only if its initialize succeeded, so a half-built instance tears
    // down only what it built.
    const auto terminateComponent = [this] { if (componentInitialised) component->terminate(); };
    const auto terminateController = [this] { if (controllerInitialised) controller->terminate(); };
    if (teardownOrder == TeardownOrder::controllerFirst)
    {
        terminateController();
        terminateComponent();
    }
    else
    {
        terminateComponent();
        terminateController();
    }
    component = nullptr;
    controller = nullptr;
}

// Only the first reason is kept, so later failures caused by it do not hide it; returning false
// lets callers write return fail(...).
bool RawVst3Instance::fail (std::string reason)
{
    if (failure.empty())
        failure = std::move (reason);
    return false;
}

void RawVst3Instance::Buses::read (IComponent& owner, BusDirection direction)
{
    const auto count = owner.getBusCount (kAudio, direction);
    // A negative bus count gives no buses; each bus starts with no channels until its info is
    // read.
    channels.assign ((size_t) std::max (count, 0), {});
    buffers.assign (channels.size(), {});
    for (int32 bus = 0; bus < count; ++bus)
    {
        BusInfo info {};
        // A bus whose info cannot be read keeps zero channels.
        if (owner.getBusInfo (kAudio, direction, bus, info) == kResultOk)
            channels[(size_t) bus].resize ((size_t) std::max (info.channelCount, 0));
    }
}

// With four main pointers and a four-channel bus 0, each channel gets its own; channels beyond
// main's size and all channels of other buses share spare.
void RawVst3Instance::Buses::point (const std::vector<float*>& main, float* spare)
{
    for (size_t bus = 0; bus < channels.size(); ++bus)
    {
        auto& pointers = channels[bus];
        for (size_t channel = 0; channel < pointers.size(); ++channel)
            pointers[channel] = bus == 0 && channel < main.size() ? main[channel] : spare;
        buffers[bus].numChannels = (int32) pointers.size();
        buffers[bus].silenceFlags = 0;
        buffers[bus].channelBuffers32 = pointers.data();
    }
}

bool RawVst3Instance::setUp (double sampleRate, int maxBlockSize)
{
    if (! isReady())
        return false;

    // Every audio bus in both directions is activated; the first refusal stops the loop and fails
    // the instance.
    for (const auto direction : { kInput, kOutput })
        for (int32 bus = 0; bus < component->getBusCount (kAudio, direction); ++bus)
            if (component->activateBus (kAudio, direction, bus, true) != kResultOk)
                return fail ("an audio bus could not be activated");

    ProcessSetup setup { kRealtime, kSample32, maxBlockSize, sampleRate };
    if (processor->setupProcessing (setup) != kResultOk)
        return fail ("setupProcessing was refused");
    return true;
}

bool RawVst3Instance::start (double sampleRate, int maxBlockSize)
{
    if (! setUp (sampleRate, maxBlockSize))
        return false;

    // Cleared before activation, so edits during setActive and after are not counted as coming
    // while deactivated.
    edits->deactivated = false;
    // active and processing record what succeeded, so stop undoes only those steps.
    active = component->setActive (true) == kResultOk;
    if (! active)
        return fail ("setActive was refused");
    processing = processor->setProcessing (true) == kResultOk;
    if (! processing)
        return fail ("setProcessing was refused");

    // Both buffers hold one started block; process refuses longer blocks, so spare channels never
    // run past them.
    silence.assign ((size_t) maxBlockSize, 0.0f);
    scratch.assign ((size_t) maxBlockSize, 0.0f);
    return true;
}

bool RawVst3Instance::process (const std::vector<float*>& in, const std::vector<float*>& out, int numSamples)
{
    if (! processing || numSamples > (int) silence.size())
        return fail ("process called before start, or with a block longer than started");

    inputs.point (in, silence.data());
    outputs.point (out, scratch.data());

    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = numSamples;
    data.numInputs = (int32) inputs.buffers.size();
    data.numOutputs = (int32) outputs.buffers.size();
    data.inputs = inputs.buffers.data();
    data.outputs = outputs.buffers.data();
    // Only audio is handed over: no events and no parameter changes go with the block.
    return processor->process (data) == kResultOk;
}

int RawVst3Instance::latencySamples() const
{
    // -1 stands for no processor, as when creation failed before the processor was found.
    return processor != nullptr ? (int) processor->getLatencySamples() : -1;
}

bool RawVst3Instance::setState (const void* data, int size)
{
    if (! isReady())
        return false;

    // The stream reads the caller's block in place; size is its length in bytes.
    MemoryStream state (const_cast<void*> (data), size);
    if (component->setState (&state) != kResultOk)
        return false;
    // Controllers that keep nothing of the component's state may answer kNotImplemented.
    state.seek (0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState (&state);
    return true;
}

bool RawVst3Instance::setParameter (const std::u16string& title, double normalised)
{
    if (! isReady())
        return false;

    // The first parameter whose title matches is set; titles are compared as null-terminated
    // UTF-16 strings, and no match gives false.
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        ParameterInfo info {};
        if (controller->getParameterInfo (i, info) == kResultOk && title == reinterpret_cast<const char16_t*> (info.title))
            return controller->setParamNormalized (info.id, normalised) == kResultOk;
    }
    return false;
}

void RawVst3Instance::stop()
{
    if (processing)
        processor->setProcessing (false);
    if (active)
    {
        component->setActive (false);
        // The flag is raised only if the instance was active, so edits from teardown of a
        // never-started instance are not counted as while deactivated.
        edits->deactivated = true;
    }
    processing = active = false;
}

// Returns an empty vector when the instance failed or the component gives no state.
std::vector<char> RawVst3Instance::getState()
{
    MemoryStream stream;
    if (! isReady() || component->getState (&stream) != kResultOk)
        return {};
    return { stream.getData(), stream.getData() + stream.getSize() };
}
} // namespace lumo::test
