#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A VST3 host with nothing but the SDK, doing what a host built on the SDK's
// hosting code does: the module is opened with dlopen and closed again with
// ModuleExit and dlclose; an instance is created from the factory, initialised
// with the SDK's own host context, connected, and torn down as the SDK asks:
// disconnected, both parts terminated, then both released. JUCE's hosting
// keeps every module it opened loaded: tests of unloading, or of the order of
// teardown, use this. It includes no JUCE. A program of its own links the
// SDK's definitions (lumo_vst3_sdk); one that links JUCE's hosting already
// has them from JUCE.
namespace lumo::test
{
class RawVst3Module
{
public:
    // Opens <bundle>/Contents/x86_64-linux/<bundle name>.so and calls its ModuleEntry.
    explicit RawVst3Module (const std::string& bundlePath);

    // Releases the factory, calls ModuleExit and closes the module. Instances go first.
    ~RawVst3Module();

    bool isOpen() const noexcept { return factory != nullptr; }
    const std::string& error() const noexcept { return failure; }
    const std::string& modulePath() const noexcept { return path; }
    Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }

    RawVst3Module (const RawVst3Module&) = delete;
    RawVst3Module& operator= (const RawVst3Module&) = delete;

private:
    std::string path, failure;
    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
};

// The order in which an instance's two parts are terminated (both after they
// are disconnected, both before either is released): hosts differ (JUCE's
// terminates the controller first, Ardour the component).
enum class TeardownOrder
{
    controllerFirst,
    componentFirst
};

// What the host's side of an instance hears of its parameters: the edits
// (beginEdit, performEdit, endEdit) its controller reports, from any thread,
// and those among them that came once the host had deactivated the instance.
struct ReportedEdits
{
    std::atomic<int> total { 0 };
    std::atomic<int> whileDeactivated { 0 };
    std::atomic<bool> deactivated { false }; // between stop() and the next start()
};

// The module's first audio effect, its component and its controller, which
// reports its edits to a component handler of the host's.
class RawVst3Instance
{
public:
    explicit RawVst3Instance (const RawVst3Module& module, TeardownOrder order = TeardownOrder::controllerFirst);

    // Stops processing if needed, disconnects the parts, terminates them in the
    // order given and releases them.
    ~RawVst3Instance();

    bool isReady() const noexcept { return failure.empty(); }
    const std::string& error() const noexcept { return failure; }

    // Channels of the main audio buses, as the plug-in declares them.
    int inputChannels() const noexcept { return inputs.mainChannels(); }
    int outputChannels() const noexcept { return outputs.mainChannels(); }

    // Activates every audio bus and sets up processing, without activating
    // the component; false, with the reason in error(), when refused.
    bool setUp (double sampleRate, int maxBlockSize);

    // Sets up (as setUp), activates the component and starts processing;
    // false, with the reason in error(), when the plug-in refuses a step.
    bool start (double sampleRate, int maxBlockSize);

    // The latency the processor reports now, as a host may ask at any time.
    int latencySamples() const;

    // Restores a state block of the plug-in's own into the component, then
    // tells the controller, as the SDK's hosting code restores a preset;
    // false when the component refuses it.
    bool setState (const void* data, int size);

    // Sets the parameter of this title on the controller, as a host's generic
    // editor does (before activation no block carries it to the processor).
    bool setParameter (const std::u16string& title, double normalised);

    // One block of at most the started block size: in[channel] feeds the main
    // input bus (the SDK hands inputs over writable; plug-ins only read them),
    // out[channel] takes the main output bus; other buses get silence and
    // scratch. Allocates nothing. False when the plug-in refuses the block.
    bool process (const std::vector<float*>& in, const std::vector<float*>& out, int numSamples);

    // Stops processing and deactivates, as a host does before teardown.
    void stop();

    // The component's state, as a host saves it.
    std::vector<char> getState();

    // The edits reported to the host; they outlive the instance, so that
    // what its teardown reported can be read afterwards.
    std::shared_ptr<const ReportedEdits> reportedEdits() const noexcept { return edits; }

    RawVst3Instance (const RawVst3Instance&) = delete;
    RawVst3Instance& operator= (const RawVst3Instance&) = delete;

private:
    // The audio buses of one direction, as ProcessData hands them over.
    struct Buses
    {
        std::vector<std::vector<float*>> channels;
        std::vector<Steinberg::Vst::AudioBusBuffers> buffers;

        int mainChannels() const noexcept { return channels.empty() ? 0 : (int) channels[0].size(); }
        void read (Steinberg::Vst::IComponent& component, Steinberg::Vst::BusDirection direction);
        // Points the main bus at the given channels and every other channel at spare.
        void point (const std::vector<float*>& main, float* spare);
    };

    void create (Steinberg::IPluginFactory& factory);
    bool fail (std::string reason);

    TeardownOrder teardownOrder;
    std::string failure;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    std::shared_ptr<ReportedEdits> edits = std::make_shared<ReportedEdits>();
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> handler;
    bool componentInitialised = false, controllerInitialised = false, active = false, processing = false;
    Buses inputs, outputs;
    std::vector<float> silence, scratch;
};
} // namespace lumo::test
