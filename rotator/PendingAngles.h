#pragma once

#include "PackedAngles.h"

#include <array>
#include <atomic>
#include <cstdint>

// Angles that a thread of the plug-in's own (the OSC receiver) sets. That
// thread never touches the parameters: setting one calls the host, whose side
// of the plug-in may already be torn down. The audio thread takes each new
// angle at its next block; the message thread writes it into its parameter,
// and from then on the parameter counts again, so that automation or a knob
// that moves it later is followed.
//
// One lock-free word holds the three angles in the parameters' steps, which
// of them wait for their parameters, and a count that tells one setting from
// the next.
class PendingAngles
{
public:
    // One writer thread at a time: the axis (0 yaw, 1 pitch, 2 roll) is at
    // these degrees from now on.
    void set (int axis, float degrees) noexcept
    {
        auto old = word.load();
        for (;;)
        {
            auto angles = PackedAngles::angles (old);
            angles[(size_t) axis] = degrees;
            const auto waiting = waitingOf (old) | (1u << axis);
            const auto count = (countOf (old) + 1) & countMask;
            const auto next = PackedAngles::pack (angles, 0) | (Word) waiting << waitingShift | (Word) count << countShift;
            if (word.compare_exchange_weak (old, next))
                return;
        }
    }

    // Audio thread, wait-free: each angle that was set and that its parameter
    // does not hold yet takes the place of the parameter's.
    void applyTo (std::array<float, 3>& degrees) const noexcept
    {
        const auto now = word.load();
        const auto angles = PackedAngles::angles (now);
        for (size_t axis = 0; axis < 3; ++axis)
            if ((waitingOf (now) & (1u << axis)) != 0)
                degrees[axis] = angles[axis];
    }

    // Message thread: write (axis, degrees) for every angle that waits for its
    // parameter; the parameters hold them once it returns. A write that
    // returns false was refused: the angles wait on for the next call.
    template <typename Write>
    void writeWaiting (Write&& write)
    {
        auto now = word.load();
        const auto waiting = waitingOf (now);
        if (waiting == 0)
            return;

        const auto angles = PackedAngles::angles (now);
        for (int axis = 0; axis < 3; ++axis)
            if ((waiting & (1u << axis)) != 0)
                if (! write (axis, angles[(size_t) axis]))
                    return;

        // Unless another came meanwhile, to be written at the next call.
        word.compare_exchange_strong (now, now & ~((Word) 7 << waitingShift));
    }

private:
    using Word = PackedAngles::Word;

    // Above the angles of PackedAngles::pack: three waiting bits, then the count.
    static constexpr int waitingShift = 36;
    static constexpr int countShift = 39;
    static constexpr Word countMask = ((Word) 1 << (64 - countShift)) - 1;

    static std::uint32_t waitingOf (Word w) noexcept { return (std::uint32_t) (w >> waitingShift) & 7u; }
    static Word countOf (Word w) noexcept { return w >> countShift; }

    std::atomic<Word> word { PackedAngles::pack ({}, 0) };
};
