#include "ControlAttachment.h"

#include "ThreadRules.h"

#include <algorithm>
#include <cmath>
#include <vector>

// One message-thread timer for every attachment of the plug-in, alive while
// any attachment is: it shows the changes that other threads flagged.
class ControlAttachment::Poller : private juce::Timer
{
public:
    ~Poller() override { stopTimer(); }

    void add (ControlAttachment& attachment)
    {
        attachments.push_back (&attachment);
        if (! isTimerRunning())
            startTimerHz (pollingHz);
    }

    void remove (ControlAttachment& attachment)
    {
        attachments.erase (std::remove (attachments.begin(), attachments.end(), &attachment), attachments.end());
        if (attachments.empty())
            stopTimer();
    }

private:
    void timerCallback() override
    {
        // A control's listeners may add or destroy other attachments: one that
        // the list moved past keeps its flag for the next round.
        for (std::size_t i = 0; i < attachments.size(); ++i)
            attachments[i]->followChangeFromAnotherThread();
    }

    std::vector<ControlAttachment*> attachments;
};

namespace
{
// The slider's range in doubles, mapped through the parameter's own range
// (a custom mapping included) over whatever start and end the slider has.
juce::NormalisableRange<double> sliderRange (const juce::NormalisableRange<float>& parameterRange)
{
    const auto over = [&parameterRange] (auto map)
    {
        return [range = parameterRange, map] (double start, double end, double value) mutable
        {
            range.start = (float) start;
            range.end = (float) end;
            return (double) map (range, (float) value);
        };
    };

    juce::NormalisableRange<double> range ((double) parameterRange.start, (double) parameterRange.end,
                                           over ([] (const juce::NormalisableRange<float>& r, float v) { return r.convertFrom0to1 (v); }),
                                           over ([] (const juce::NormalisableRange<float>& r, float v) { return r.convertTo0to1 (v); }),
                                           over ([] (const juce::NormalisableRange<float>& r, float v) { return r.snapToLegalValue (v); }));
    range.interval = (double) parameterRange.interval;
    range.skew = (double) parameterRange.skew;
    range.symmetricSkew = parameterRange.symmetricSkew;
    return range;
}
} // namespace

ControlAttachment::ControlAttachment (juce::RangedAudioParameter& p, std::function<void (float)> onChange)
    : parameter (p), onParameterChange (std::move (onChange))
{
    LUMO_MESSAGE_THREAD_ONLY;

    parameter.addListener (this);
    poller->add (*this);
}

ControlAttachment::ControlAttachment (juce::RangedAudioParameter& p, juce::Slider& s)
    : ControlAttachment (p, nullptr)
{
    slider = &s;
    slider->valueFromTextFunction = [&p, &s] (const juce::String& text)
    {
        // A parameter may read typed text as NaN (the framework's float does
        // for "nan"): the slider would never settle on it, since NaN equals
        // nothing, and would keep the message thread busy for ever.
        const auto normalised = p.getValueForText (text);
        return std::isfinite (normalised) ? (double) p.convertFrom0to1 (normalised) : s.getValue();
    };
    slider->textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider->setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));
    slider->setNormalisableRange (sliderRange (p.getNormalisableRange()));

    sendInitialUpdate();
    slider->valueChanged(); // the text box shows the parameter's text even when the value was already there
    slider->addListener (this);
}

ControlAttachment::ControlAttachment (juce::RangedAudioParameter& p, juce::ComboBox& c)
    : ControlAttachment (p, nullptr)
{
    comboBox = &c;
    sendInitialUpdate();
    comboBox->addListener (this);
}

ControlAttachment::ControlAttachment (juce::RangedAudioParameter& p, juce::Button& b)
    : ControlAttachment (p, nullptr)
{
    button = &b;
    sendInitialUpdate();
    button->addListener (this);
}

ControlAttachment::~ControlAttachment()
{
    LUMO_MESSAGE_THREAD_ONLY;

    // The parameter calls its listeners under its own lock: once this returns,
    // no thread is inside parameterValueChanged or will enter it.
    parameter.removeListener (this);
    poller->remove (*this);

    if (slider != nullptr)
        slider->removeListener (this);
    if (comboBox != nullptr)
        comboBox->removeListener (this);
    if (button != nullptr)
        button->removeListener (this);
}

juce::RangedAudioParameter& ControlAttachment::parameterOf (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    auto* found = state.getParameter (parameterID);
    jassert (found != nullptr); // an editor attaching to an ID its processor lacks
    return *found;
}

void ControlAttachment::sendInitialUpdate()
{
    LUMO_MESSAGE_THREAD_ONLY;
    parameterValueChanged (parameter.getParameterIndex(), parameter.getValue());
}

void ControlAttachment::parameterValueChanged (int, float newValue)
{
    // Nothing here may lock, allocate or post off the message thread: a
    // host's automation arrives on its audio thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        show (parameter.convertFrom0to1 (newValue));
    else
        changedElsewhere.store (true, std::memory_order_release);
}

void ControlAttachment::followChangeFromAnotherThread()
{
    // The value of now, not of the flagged change: later ones may have followed it.
    if (changedElsewhere.exchange (false, std::memory_order_acquire))
        show (parameter.convertFrom0to1 (parameter.getValue()));
}

void ControlAttachment::show (float plainValue)
{
    if (onParameterChange != nullptr)
    {
        onParameterChange (plainValue);
        return;
    }

    const juce::ScopedValueSetter<bool> quiet (showingParameter, true);

    if (slider != nullptr)
    {
        slider->setValue (plainValue, juce::sendNotificationSync);
    }
    else if (comboBox != nullptr)
    {
        const auto index = juce::roundToInt (parameter.convertTo0to1 (plainValue) * (float) (comboBox->getNumItems() - 1));
        if (index != comboBox->getSelectedItemIndex())
            comboBox->setSelectedItemIndex (index, juce::sendNotificationSync);
    }
    else if (button != nullptr)
    {
        button->setToggleState (plainValue >= 0.5f, juce::sendNotificationSync);
    }
}

void ControlAttachment::sliderValueChanged (juce::Slider*)
{
    if (! showingParameter)
        setValueAsPartOfGesture ((float) slider->getValue());
}

void ControlAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (showingParameter)
        return;

    const auto items = comboBox->getNumItems();
    const auto normalised = items > 1 ? (float) comboBox->getSelectedItemIndex() / (float) (items - 1) : 0.0f;
    setValueAsCompleteGesture (parameter.convertFrom0to1 (normalised));
}

void ControlAttachment::buttonClicked (juce::Button*)
{
    if (! showingParameter)
        setValueAsCompleteGesture (button->getToggleState() ? 1.0f : 0.0f);
}

void ControlAttachment::setValueAsCompleteGesture (float plainValue)
{
    LUMO_MESSAGE_THREAD_ONLY;

    const auto normalised = parameter.convertTo0to1 (plainValue);
    if (parameter.getValue() == normalised)
        return;

    beginGesture();
    parameter.setValueNotifyingHost (normalised);
    endGesture();
}

void ControlAttachment::beginGesture()
{
    LUMO_MESSAGE_THREAD_ONLY;
    parameter.beginChangeGesture();
}

void ControlAttachment::setValueAsPartOfGesture (float plainValue)
{
    LUMO_MESSAGE_THREAD_ONLY;

    const auto normalised = parameter.convertTo0to1 (plainValue);
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost (normalised);
}

void ControlAttachment::endGesture()
{
    LUMO_MESSAGE_THREAD_ONLY;
    parameter.endChangeGesture();
}
