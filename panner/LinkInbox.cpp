#include "LinkInbox.h"

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "ProcessWide.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
std::string_view viewOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

std::string recordKeyPrefix (const std::string& source) { return "S " + source + " "; }

} // namespace

LinkInbox::Meaning LinkInbox::meaningOf (const juce::MemoryBlock& frame)
{
    const auto* data = static_cast<const char*> (frame.getData());
    const auto size = frame.getSize();
    const auto startsWith = [&] (std::string_view word) { return size >= word.size() && std::memcmp (data, word.data(), word.size()) == 0; };

    // Only what begins with a keyword can be read: the rest is not parsed here.
    if (! (startsWith ("SourceProperties") || startsWith ("Overlay") || startsWith ("NewConnection") || startsWith ("RemoveInstance")))
        return {};

    const auto message = LinkMessages::parse (frame);

    if (! message)
        return {};

    switch (message->kind)
    {
        // By source first, so that an announcement or removal finds every sender's record of its source.
        case LinkMessages::Kind::sourceProperties:
            return { recordKeyPrefix (message->uuid.toStdString()) + message->sender.toStdString(), false, false, {}, false };

        case LinkMessages::Kind::overlay:
            return { "O " + message->sender.toStdString(), true, false, {}, false };

        case LinkMessages::Kind::newConnection:
        case LinkMessages::Kind::removeInstance:
            return { {}, false, true, message->uuid.toStdString(), message->kind == LinkMessages::Kind::newConnection };

        case LinkMessages::Kind::overlayOwner:
            break;
    }

    return { {}, false, true, {}, false };
}

LinkInbox::LinkInbox (Limits limitsToUse, bool posts) : limits (limitsToUse), postsDeliveries (posts) {}

namespace
{
// Not destroyed with static storage: a delivery still queued when the process ends may refer to it.
ProcessWide<LinkInbox> processInbox;
} // namespace

LinkInbox& LinkInbox::process()
{
    return processInbox.get (defaultLimits, true);
}

bool LinkInbox::releaseProcessInbox()
{
    bool freed = true;

    processInbox.release ([&freed] (LinkInbox* inbox)
    {
        {
            const std::lock_guard<std::mutex> sl (inbox->lock);

            if (inbox->deliveryPosted)
            {
                inbox->abandoned = true;
                freed = false;
                return;
            }
        }

        delete inbox;
    });

    return freed;
}

// The one delivery of the process's inbox on its way to the message thread.
// JUCE destroys a message unrun when its message thread shuts down with it
// still queued (a host releasing the last component before the instances go):
// its place is then given up, or no later event would ever be delivered.
class LinkInbox::Delivery : public juce::MessageManager::MessageBase
{
public:
    explicit Delivery (LinkInbox& owner) : inbox (owner) {}

    ~Delivery() override
    {
        if (! ran && inbox.endDelivery())
            delete &inbox;
    }

    void messageCallback() override
    {
        ran = true;

        if (inbox.deliver())
            delete &inbox;
    }

private:
    LinkInbox& inbox;
    bool ran = false;
};

std::shared_ptr<LinkInbox::Box> LinkInbox::open (LinkConnection* connection, bool admitted)
{
    auto box = std::make_shared<Box> (connection, admitted);

    if (admitted)
    {
        const std::lock_guard<std::mutex> sl (lock);
        box->counted = true;
        ++announcedBoxes;
    }

    return box;
}

void LinkInbox::push (Box& box, Kind kind)
{
    jassert (kind != Kind::frame);
    const std::lock_guard<std::mutex> sl (lock);

    if (! box.open)
        return;

    Entry entry { box.shared_from_this(), kind, {}, {}, nextSequence++ };
    box.barrier = overlayBarrier = entry.sequence + 1;

    if (kind == Kind::lost)
        box.open = false;

    append (std::move (entry));
}

LinkInbox::Offer LinkInbox::offer (Box& box, juce::MemoryBlock frame)
{
    const auto size = frame.getSize();
    Offer result;

    // A payload that waits already (a relay that reached another connection of
    // this process) is not read again; only this thread adds to what is stored.
    std::optional<Meaning> known;

    {
        const std::lock_guard<std::mutex> sl (lock);
        if (const auto it = stored.find (viewOf (frame)); it != stored.end())
            known = it->second.meaning;
    }

    const auto meaning = known ? *known : meaningOf (frame);
    const std::lock_guard<std::mutex> sl (lock);

    // Lost meanwhile on another thread: nothing may follow connectionLost.
    if (! box.open)
    {
        result.accepted = true;
        return result;
    }

    // The older frame of the same whole state, if nothing that may change how it applies came after it.
    Entry* stale = nullptr;

    if (! meaning.key.empty())
        if (const auto it = box.latest.find (meaning.key);
            it != box.latest.end() && it->second >= box.barrier && (! meaning.overlay || it->second >= overlayBarrier))
            stale = findBySequence (it->second);

    const auto frameDelta = stale != nullptr ? 0 : 1;
    const auto byteDelta = (std::ptrdiff_t) size - (stale != nullptr ? (std::ptrdiff_t) stale->payload->getSize() : 0);

    const auto beyond = [&] (int waitingFrames, size_t waitingBytes, int frameBound, size_t byteBound)
    {
        return waitingFrames + frameDelta > frameBound || (std::ptrdiff_t) waitingBytes + byteDelta > (std::ptrdiff_t) byteBound;
    };

    // For the process, a payload already waiting adds no bytes, and the stale one frees its own only if nobody shares it.
    const auto processByteDelta = [&]
    {
        const auto existing = stored.find (viewOf (frame));
        const auto added = existing != stored.end() ? (std::ptrdiff_t) 0 : (std::ptrdiff_t) size;

        if (stale == nullptr)
            return added;

        if (existing != stored.end() && existing->second.payload == stale->payload)
            return (std::ptrdiff_t) 0;

        const auto staleStored = stored.find (viewOf (*stale->payload));
        const auto freed = staleStored != stored.end() && staleStored->second.users == 1 ? (std::ptrdiff_t) stale->payload->getSize() : 0;
        return added - freed;
    };

    const auto frameBound = processFrameBound();
    const auto beyondProcess = [&]
    {
        return frames.load() + frameDelta > frameBound
               || (std::ptrdiff_t) bytes.load() + processByteDelta() > (std::ptrdiff_t) limits.processBytes;
    };

    if (! box.admitted && beyond (strangerFrames.load(), strangerBytes.load(), limits.strangerFrames, limits.strangerBytes)
        && beyond (box.frames, box.bytes, limits.allowanceFrames, limits.allowanceBytes))
        return result;

    if (beyond (box.frames, box.bytes, limits.connectionFrames, limits.connectionBytes))
        return result;

    // The process is full: whoever holds the most goes, the sender only when that is itself.
    if (beyondProcess())
    {
        auto* victim = largest (frames.load() + frameDelta > frameBound);

        if (victim == nullptr || victim == &box)
            return result;

        result.shed = victim->shared_from_this();
        result.shedConnection = victim->reader;
        discardLocked (*victim);

        if (beyondProcess())
            return result;
    }

    // Shared before the stale one goes: they may be the same bytes.
    Entry entry { box.shared_from_this(), Kind::frame, share (std::move (frame), meaning), meaning.key, nextSequence++ };

    if (stale != nullptr)
        forget (*stale);

    count (box, 1, (std::ptrdiff_t) size);

    if (! meaning.key.empty())
        box.latest[meaning.key] = entry.sequence;

    // An announcement or removal of a source keeps what came before it of
    // that source; whatever the message, no older "Overlay" merges past it.
    if (meaning.barrier)
    {
        overlayBarrier = entry.sequence + 1;

        if (! meaning.identifier.empty())
            forgetRecordsOf (box, meaning.identifier);
    }

    append (std::move (entry));
    result.accepted = true;
    result.announces = meaning.announces;
    return result;
}

int LinkInbox::processFrameBound() const
{
    const auto widened = (std::int64_t) announcedBoxes * limits.framesPerAnnounced;
    return (int) std::max<std::int64_t> (limits.processFrames, std::min<std::int64_t> (widened, limits.processFramesCeiling));
}

void LinkInbox::forgetRecordsOf (Box& box, const std::string& identifier)
{
    const auto prefix = recordKeyPrefix (identifier);
    auto it = box.latest.lower_bound (prefix);

    while (it != box.latest.end() && it->first.compare (0, prefix.size(), prefix) == 0)
        it = box.latest.erase (it);
}

void LinkInbox::detach (Box& box)
{
    const std::lock_guard<std::mutex> sl (lock);
    box.reader = nullptr;
    box.open = false;

    if (std::exchange (box.counted, false))
        --announcedBoxes;

    // Nothing of it is handed over any more, connectionMade and connectionLost neither.
    if (box.events > 0)
        for (auto& entry : events)
            if (entry.box.get() == &box)
                forget (entry);

    discardLocked (box);
}

void LinkInbox::discardFrames (Box& box)
{
    const std::lock_guard<std::mutex> sl (lock);
    discardLocked (box);
}

void LinkInbox::admit (Box& box)
{
    const std::lock_guard<std::mutex> sl (lock);

    if (box.admitted)
        return;

    strangerFrames -= box.frames;
    strangerBytes -= box.bytes;
    box.admitted = true;

    if (box.open)
    {
        box.counted = true;
        ++announcedBoxes;
    }
}

bool LinkInbox::hasFramesWaiting (Box& box)
{
    const std::lock_guard<std::mutex> sl (lock);
    return box.frames > 0;
}

juce::uint64 LinkInbox::getLastSequence() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return nextSequence - 1;
}

bool LinkInbox::waitsUpTo (juce::uint64 mark) const
{
    const std::lock_guard<std::mutex> sl (lock);

    // The first live event is the oldest: what merging or discarding left behind waits for nothing.
    const auto first = std::find_if (events.begin(), events.end(), [] (const Entry& e) { return e.box != nullptr; });
    return first != events.end() && first->sequence <= mark;
}

std::optional<LinkInbox::Entry> LinkInbox::take()
{
    const std::lock_guard<std::mutex> sl (lock);
    return takeLocked();
}

std::optional<LinkInbox::Entry> LinkInbox::takeLocked()
{
    while (! events.empty())
    {
        auto entry = std::move (events.front());
        events.pop_front();

        if (entry.box == nullptr)
        {
            --forgotten;
            continue;
        }

        --entry.box->events;

        if (entry.kind == Kind::frame)
        {
            auto& box = *entry.box;
            count (box, -1, -(std::ptrdiff_t) entry.payload->getSize());
            unshare (entry.payload);

            if (! entry.key.empty())
                if (const auto it = box.latest.find (entry.key); it != box.latest.end() && it->second == entry.sequence)
                    box.latest.erase (it);
        }

        return entry;
    }

    return std::nullopt;
}

void LinkInbox::requestDelivery()
{
    if (! postsDeliveries)
        return;

    {
        const std::lock_guard<std::mutex> sl (lock);

        if (deliveryPosted || abandoned || events.size() == forgotten)
            return;

        deliveryPosted = true;
    }

    // Not posted (no message thread, or it is quitting): destroyed at once, which gives the place up.
    (new Delivery (*this))->post();
}

bool LinkInbox::endDelivery()
{
    const std::lock_guard<std::mutex> sl (lock);
    deliveryPosted = false;
    return abandoned;
}

bool LinkInbox::deliver()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int handled = 0;; ++handled)
    {
        // A batch at a time: the rest waits behind what the host posted meanwhile.
        if (handled == maxEventsPerDelivery || juce::Time::getMillisecondCounterHiRes() - start > maxDeliveryMilliseconds)
        {
            if (endDelivery())
                return true;

            requestDelivery();
            return false;
        }

        std::optional<Entry> entry;

        {
            const std::lock_guard<std::mutex> sl (lock);
            entry = takeLocked();

            if (! entry)
            {
                deliveryPosted = false;
                return abandoned;
            }
        }

        // The box outlives the callback, which may close or delete its connection.
        const auto box = entry->box;
        const juce::ScopedLock sl (box->callbackLock);
        box->runningOn = juce::Thread::getCurrentThreadId();
        ++box->running;

        // Closed or deleted: what waited goes with it.
        if (auto* connection = box->owner.load())
            LinkConnection::handOver (*connection, entry->kind, entry->payload != nullptr ? *entry->payload : juce::MemoryBlock());

        --box->running;
    }
}

void LinkInbox::count (Box& box, int frameDelta, std::ptrdiff_t byteDelta)
{
    box.frames += frameDelta;
    box.bytes = (size_t) ((std::ptrdiff_t) box.bytes + byteDelta);
    frames += frameDelta;

    if (! box.admitted)
    {
        strangerFrames += frameDelta;
        strangerBytes += (size_t) byteDelta;
    }

    if (box.frames > 0)
        boxesWithFrames.insert (&box);
    else
        boxesWithFrames.erase (&box);
}

void LinkInbox::append (Entry entry)
{
    ++entry.box->events;
    events.push_back (std::move (entry));

    // What merging left behind goes once it outweighs what waits.
    if (forgotten > 4096 && forgotten * 2 > events.size())
    {
        events.erase (std::remove_if (events.begin(), events.end(), [] (const Entry& e) { return e.box == nullptr; }), events.end());
        forgotten = 0;
    }
}

LinkInbox::Entry* LinkInbox::findBySequence (juce::uint64 sequence)
{
    const auto it = std::lower_bound (events.begin(), events.end(), sequence,
                                      [] (const Entry& e, juce::uint64 s) { return e.sequence < s; });

    return it != events.end() && it->sequence == sequence && it->box != nullptr ? &*it : nullptr;
}

void LinkInbox::forget (Entry& entry)
{
    if (entry.kind == Kind::frame)
    {
        count (*entry.box, -1, -(std::ptrdiff_t) entry.payload->getSize());
        unshare (entry.payload);
    }

    --entry.box->events;
    entry.box.reset();
    entry.payload.reset();
    entry.key.clear();
    ++forgotten;
}

void LinkInbox::discardLocked (Box& box)
{
    if (box.frames > 0)
        for (auto& entry : events)
            if (entry.box.get() == &box && entry.kind == Kind::frame)
                forget (entry);

    // What stays is numbered as it was, up to the next event to come.
    box.latest.clear();
    box.barrier = nextSequence;
}

LinkInbox::Box* LinkInbox::largest (bool byFrames) const
{
    Box* found = nullptr;

    for (auto* box : boxesWithFrames)
        if (found == nullptr || (byFrames ? box->frames > found->frames : box->bytes > found->bytes))
            found = box;

    return found;
}

LinkInbox::Payload LinkInbox::share (juce::MemoryBlock frame, const Meaning& meaning)
{
    if (const auto it = stored.find (viewOf (frame)); it != stored.end())
    {
        ++it->second.users;
        return it->second.payload;
    }

    Payload payload = std::make_shared<const juce::MemoryBlock> (std::move (frame));
    stored.emplace (viewOf (*payload), Stored { payload, 1, meaning });
    bytes += payload->getSize();
    return payload;
}

void LinkInbox::unshare (const Payload& payload)
{
    const auto it = stored.find (viewOf (*payload));

    if (it == stored.end() || it->second.payload != payload || --it->second.users > 0)
        return;

    bytes -= payload->getSize();
    stored.erase (it);
}
