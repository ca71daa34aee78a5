/*
 * Builds panner state blocks from a PannerSetting, checks that setting against what an instance
 * saves and sends over the link, and runs a host-like thread that repeats a turn until it is
 * stopped. block writes the root element with each extra property in savedOrder, followed by three
 * PARAM children. isSavedIn reads a saved block back and checks the attribute names, their order
 * and their values. wasLastSentBy scans link payloads for the instance's last record of its own
 * source and its last overlay. HostRestoreLoop's thread and stop share atomic flags: stopping asks
 * the loop to end, and done tells stop that it has.
 */
#include "RestoreScenario.h"

#include "panner/LinkMessages.h"
#include "panner/PannerStateKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <optional>

namespace panner_test
{
namespace
{
namespace Keys = PannerStateKeys;

// isSavedIn compares attribute names against this list index by index, so its order is the order a
// saved block must have.
const juce::Identifier savedOrder[] = { Keys::topDownView, Keys::isFirstLoad, Keys::overlayScreenPosX, Keys::overlayScreenPosY,
                                        Keys::overlayWidth, Keys::overlayHeight, Keys::overlayOpen, Keys::hasCustomColour,
                                        Keys::customOverlayColour };

// This order matches the values arrays in block and isSavedIn, which are read by the same index.
const char* const parameterIds[] = { PannerParameterIDs::azimuth, PannerParameterIDs::elevation, PannerParameterIDs::width };
} // namespace

juce::MemoryBlock PannerSetting::block() const
{
    juce::XmlElement root ("LumoPannerParams");
    root.setAttribute (Keys::topDownView, false);
    // The block is written as a fresh instance's state would be, with isFirstLoad true; isSavedIn
    // then expects "0", because a restored instance saves it cleared.
    root.setAttribute (Keys::isFirstLoad, true);
    root.setAttribute (Keys::overlayScreenPosX, x);
    root.setAttribute (Keys::overlayScreenPosY, y);
    root.setAttribute (Keys::overlayWidth, overlayWidth);
    root.setAttribute (Keys::overlayHeight, overlayHeight);
    root.setAttribute (Keys::overlayOpen, open);
    root.setAttribute (Keys::hasCustomColour, customColour.isNotEmpty());
    // "0" stands in the colour attribute when no custom colour is set, as in a fresh instance's
    // saved state.
    root.setAttribute (Keys::customOverlayColour, customColour.isNotEmpty() ? customColour : "0");

    const float values[] = { azimuth, elevation, width };
    for (int i = 0; i < 3; ++i)
    {
        auto* parameter = root.createNewChildElement ("PARAM");
        parameter->setAttribute ("id", parameterIds[i]);
        parameter->setAttribute ("value", values[i]);
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

::testing::AssertionResult PannerSetting::isSavedIn (const juce::MemoryBlock& saved) const
{
    // getXmlFromBinary gives null for a block without a valid header or without parseable XML.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (xml == nullptr)
        return ::testing::AssertionFailure() << "no state block";

    // The whole element on one line serves as every failure message, so any mismatch shows what
    // was actually saved.
    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    const auto failure = [&text] { return ::testing::AssertionFailure() << text; };

    // An extra or a missing attribute fails here, before the order is checked.
    if (xml->getNumAttributes() != (int) std::size (savedOrder))
        return failure();
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        if (xml->getAttributeName (i) != savedOrder[i].toString())
            return failure();

    const float values[] = { azimuth, elevation, width };
    for (int i = 0; i < 3; ++i)
    {
        const auto* parameter = xml->getChildByAttribute ("id", parameterIds[i]);
        // A missing PARAM fails, and so does a value that differs from the setting's float once it
        // is narrowed back to float.
        if (parameter == nullptr || (float) parameter->getDoubleAttribute ("value") != values[i])
            return failure();
    }

    const auto attribute = [&xml] (const juce::Identifier& key) { return xml->getStringAttribute (key.toString()); };
    // The colour text is compared only when a custom colour is set; otherwise only the flag must
    // read false.
    if (attribute (Keys::isFirstLoad) != "0" || attribute (Keys::overlayScreenPosX).getIntValue() != x
        || attribute (Keys::overlayScreenPosY).getIntValue() != y || attribute (Keys::overlayWidth).getIntValue() != overlayWidth
        || attribute (Keys::overlayHeight).getIntValue() != overlayHeight || xml->getBoolAttribute (Keys::overlayOpen.toString()) != open
        || xml->getBoolAttribute (Keys::hasCustomColour.toString()) != customColour.isNotEmpty()
        || (customColour.isNotEmpty() && attribute (Keys::customOverlayColour) != customColour))
        return failure();

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PannerSetting::wasLastSentBy (const juce::String& id, const std::vector<std::string>& payloads) const
{
    // Later messages overwrite earlier ones, so each ends up as the last of its kind.
    std::optional<LinkMessages::Message> record, overlay;

    for (const auto& payload : payloads)
    {
        const auto message = LinkMessages::parse (juce::String::fromUTF8 (payload.data(), (int) payload.size()));
        // Payloads that do not parse, and messages from other senders, are skipped.
        if (! message || message->sender != id)
            continue;

        // A sourceProperties message counts only when it describes the sender's own source;
        // records it relays about other sources do not.
        if (message->kind == LinkMessages::Kind::sourceProperties && message->uuid == id)
            record = message;
        else if (message->kind == LinkMessages::Kind::overlay)
            overlay = message;
    }

    if (! record || ! overlay)
        return ::testing::AssertionFailure() << "heard " << (record ? "" : "no record ") << (overlay ? "" : "no overlay ")
                                             << "from " << id << " in " << payloads.size() << " frames";

    const auto& r = *record;
    const auto& o = *overlay;
    // Values are compared exactly, and the track colour only when the setting has a custom colour.
    if (r.azimuth != azimuth || r.elevation != elevation || r.width != width
        || (customColour.isNotEmpty() && r.trackColour != customColour))
        return ::testing::AssertionFailure() << "last record " << r.azimuth << " " << r.elevation << " " << r.width << " " << r.trackColour;

    if (o.open != open || o.x != x || o.y != y || o.overlayWidth != overlayWidth || o.overlayHeight != overlayHeight)
        return ::testing::AssertionFailure() << "last overlay " << (int) o.open << " " << o.x << " " << o.y << " " << o.overlayWidth
                                             << " " << o.overlayHeight;

    return ::testing::AssertionSuccess();
}

// stopping is checked before each turn, so a turn already under way runs to its end, and done is
// set only after the loop has left.
HostRestoreLoop::HostRestoreLoop (std::function<void (int)> turn)
    : thread ([this, turn = std::move (turn)]
      {
          for (int i = 0; ! stopping; ++i)
          {
              turn (i);
              ++count;
              std::this_thread::sleep_for (std::chrono::milliseconds (1));
          }
          done = true;
      })
{
}

HostRestoreLoop::~HostRestoreLoop()
{
    // A failed stop detaches the thread, which leaves it unjoinable, so the destructor does not
    // call stop a second time.
    if (thread.joinable())
        stop();
}

bool HostRestoreLoop::stop (int timeoutMilliseconds)
{
    stopping = true;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    // The message loop keeps running while this waits, because a turn may itself wait for the
    // message thread.
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    if (! done)
    {
        thread.detach();
        return false;
    }

    thread.join();
    return true;
}

} // namespace panner_test
