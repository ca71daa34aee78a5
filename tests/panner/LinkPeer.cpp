// A process holding several panner instances on a message loop, driven line by
// line on its standard input by the multi-process network test. Arguments: the
// link port, the number of instances and, optionally, a lower limit on the
// process's open descriptors. Commands:
//   dump                      one "I" line per instance, one "R" line per record, then "END"
//   set <i> <az> <el> <w>     sets instance i's parameters
//   drag <i> <uuid> <az> <el> instance i moves that source as an overlay drag does
//   claim <i>                 instance i claims the overlay as an open editor does
//   exhaust                   opens descriptors until the process has none left
//   release                   closes them again
//   stall <ms>                holds the message thread, as a host loading a session does
//   automate <ms> <step>      from a thread of its own, as host automation does, moves
//                             every instance's azimuth by the step each period; 0 stops
//   backlog                   "B <frames> <bytes> <strangers' frames>" waiting for the message thread
//   overlay <i> <ms>          instance i claims the overlay and moves it every period, as a drag of its window does; 0 stops
//   losses                    "L <n>": how often the instances' connections to their hub were lost
//   accepted                  "A <n>": how many connections this process's hub has accepted
//   add | remove <i> | ping | quit
#include "panner/InterPluginConnection.h"
#include "panner/PannerStateKeys.h"
#include "panner/PluginProcessor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::unique_ptr<SelkarAudioProcessor>> instances;
std::vector<int> heldDescriptors;

// Moves the azimuths from a thread of its own while it lives.
class Automation
{
public:
    Automation (int periodMilliseconds, float step)
        : thread ([this, periodMilliseconds, step]
          {
              std::vector<juce::RangedAudioParameter*> azimuths;
              for (auto& p : instances)
                  if (p != nullptr)
                      azimuths.push_back (p->getValueTreeState().getParameter (PannerParameterIDs::azimuth));

              for (float azimuth = 0; ! stopped; std::this_thread::sleep_for (std::chrono::milliseconds (periodMilliseconds)))
              {
                  azimuth = std::fmod (azimuth + step + 180.0f, 360.0f) - 180.0f;
                  for (auto* parameter : azimuths)
                      parameter->setValueNotifyingHost (parameter->convertTo0to1 (azimuth));
              }
          })
    {
    }

    ~Automation()
    {
        stopped = true;
        thread.join();
    }

private:
    std::atomic<bool> stopped { false };
    std::thread thread;
};

std::unique_ptr<Automation> automation;

// Moves the overlay on the message thread, as its owner's window does while dragged.
class OverlayMover : private juce::Timer
{
public:
    OverlayMover (SelkarAudioProcessor& p, int periodMilliseconds) : processor (p) { startTimer (periodMilliseconds); }
    ~OverlayMover() override { stopTimer(); }

private:
    void timerCallback() override
    {
        step = (step + 1) % 500;
        processor.updateOverlayPosition ({ 100 + step, 200 + step / 2 }, true);
    }

    SelkarAudioProcessor& processor;
    int step = 0;
};

std::unique_ptr<OverlayMover> overlayMover;

// Built and prepared as a host does, so that drags from other instances move them.
std::unique_ptr<SelkarAudioProcessor> makeInstance()
{
    auto p = std::make_unique<SelkarAudioProcessor>();
    p->setPlayConfigDetails (2, 4, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    return p;
}

void setParameter (SelkarAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::string text (const juce::Value& v) { return v.toString().toStdString(); }

void dump()
{
    for (size_t i = 0; i < instances.size(); ++i)
    {
        auto* p = instances[i].get();
        if (p == nullptr)
            continue;

        auto& state = p->getValueTreeState();
        auto& communication = p->getCommunication();

        p->withRecords ([&] (const SelkarAudioProcessor::Records& records)
        {
            std::cout << "I " << i << " " << communication.uuid << " " << (communication.isServer ? 1 : 0) << " "
                      << (communication.client.isConnected() ? 1 : 0) << " " << text (records.overlayProperties.owner) << " "
                      << state.getRawParameterValue (PannerParameterIDs::azimuth)->load() << " "
                      << state.getRawParameterValue (PannerParameterIDs::elevation)->load() << " "
                      << state.getRawParameterValue (PannerParameterIDs::width)->load() << "\n";

            for (auto* r : records.sources)
                std::cout << "R " << i << " " << text (r->uuid) << " " << (double) r->azimuth.getValue() << " "
                          << (double) r->elevation.getValue() << " " << (double) r->width.getValue() << "\n";
        });
    }

    std::cout << "END" << std::endl;
}

void handle (const std::string& line)
{
    std::istringstream in (line);
    std::string command;
    in >> command;

    if (command == "dump")
        return dump();

    if (command == "set")
    {
        size_t i;
        float az, el, w;
        in >> i >> az >> el >> w;
        setParameter (*instances.at (i), PannerParameterIDs::azimuth, az);
        setParameter (*instances.at (i), PannerParameterIDs::elevation, el);
        setParameter (*instances.at (i), PannerParameterIDs::width, w);
    }
    else if (command == "drag")
    {
        size_t i;
        std::string uuid;
        double az, el;
        in >> i >> uuid >> az >> el;
        auto& p = *instances.at (i);
        auto* record = p.changeRecords ([&] (SelkarAudioProcessor::Records& records) -> SourceProperties*
        {
            const auto index = p.findSource (uuid);
            if (index < 0)
                return nullptr;

            records.sources[index]->azimuth = az;
            records.sources[index]->elevation = el;
            return records.sources[index];
        });

        // Sent on this, the message thread, where only the network changes the list.
        if (record != nullptr)
            p.getCommunication().broadcastSourceProperties (*record);
    }
    else if (command == "claim")
    {
        size_t i;
        in >> i;
        instances.at (i)->attemptOverlayOwnership();
    }
    else if (command == "exhaust")
    {
        for (int handle; (handle = ::open ("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            heldDescriptors.push_back (handle);
    }
    else if (command == "release")
    {
        for (auto handle : heldDescriptors)
            ::close (handle);
        heldDescriptors.clear();
    }
    else if (command == "stall")
    {
        int milliseconds;
        in >> milliseconds;
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    }
    else if (command == "automate")
    {
        int milliseconds;
        float step;
        in >> milliseconds >> step;
        automation.reset();
        if (milliseconds > 0)
            automation = std::make_unique<Automation> (milliseconds, step);
    }
    else if (command == "backlog")
    {
        std::cout << "B " << LinkInbox::process().getNumFramesWaiting() << " " << LinkInbox::process().getNumBytesWaiting() << " "
                  << LinkInbox::process().getNumStrangerFramesWaiting() << "\n";
    }
    else if (command == "overlay")
    {
        size_t i;
        int milliseconds;
        in >> i >> milliseconds;
        overlayMover.reset();
        if (milliseconds > 0)
        {
            instances.at (i)->attemptOverlayOwnership();
            overlayMover = std::make_unique<OverlayMover> (*instances.at (i), milliseconds);
        }
    }
    else if (command == "losses")
    {
        int lost = 0;
        for (auto& p : instances)
            if (p != nullptr)
                lost += p->getCommunication().getNumLinksLost();
        std::cout << "L " << lost << "\n";
    }
    else if (command == "accepted")
    {
        int accepted = 0;
        for (auto& p : instances)
            if (p != nullptr && p->getCommunication().isServer)
                accepted += p->getCommunication().server.getNumAccepted();
        std::cout << "A " << accepted << "\n";
    }
    else if (command == "add")
    {
        automation.reset();
        instances.push_back (makeInstance());
    }
    else if (command == "remove")
    {
        size_t i;
        in >> i;
        automation.reset();
        if (overlayMover != nullptr)
            overlayMover.reset();
        instances.at (i).reset();
    }
    else if (command == "quit")
    {
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    std::cout << "OK" << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    if (argc > 3)
    {
        rlimit limit {};
        ::getrlimit (RLIMIT_NOFILE, &limit);
        limit.rlim_cur = (rlim_t) std::atoi (argv[3]);
        if (::setrlimit (RLIMIT_NOFILE, &limit) != 0)
            return 3;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    InterPluginCommunication::setPort (std::atoi (argv[1]));

    for (int i = 0; i < std::atoi (argv[2]); ++i)
        instances.push_back (makeInstance());

    // The reader posts only while the message manager lives: after "quit" it
    // may still be waiting in getline when main tears JUCE down.
    static std::mutex postLock;
    static bool loopEnded = false;
    const auto post = [] (std::function<void()> f)
    {
        const std::lock_guard<std::mutex> lock (postLock);
        if (! loopEnded)
            juce::MessageManager::callAsync (std::move (f));
    };

    std::thread input ([post]
    {
        std::string line;
        while (std::getline (std::cin, line))
            post ([line] { handle (line); });

        post ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    input.detach();

    std::cout << "READY" << std::endl;
    juce::MessageManager::getInstance()->runDispatchLoop();
    {
        const std::lock_guard<std::mutex> lock (postLock);
        loopEnded = true;
    }
    overlayMover.reset();
    automation.reset();
    instances.clear();
    return 0;
}
