#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

class LinkConnection;

// What the link's I/O thread has read and the message thread has not yet
// handled, for every connection of the process: each connection's
// connectionMade, frames and connectionLost, in the one order in which they
// happened. One queue for the process, because the hub relays what reaches
// it in that order: a record that waited behind another connection's record
// of the same source must not be handed over before it. It is emptied by one
// pending delivery for the whole process, never one message per frame (JUCE 7's
// queue costs time that grows with the square of what piles up), a batch at a
// time so that the host's own messages get their turn.
//
// Merging: a frame that carries a whole state ("SourceProperties" of one
// sender and source, "Overlay" of one sender) makes the same connection's
// older one of that sender and source unnecessary, which is then dropped; the
// newer one stays at its own, later place, so records of one source from
// different senders still apply in the order they came. An event that may
// change what applying the older one does keeps it: the connection's
// connectionMade or connectionLost, its "NewConnection" or "RemoveInstance"
// of that source (a record applies only to a source that is there), and for
// "Overlay" (whose owner decides whether it applies) any such event or
// "OverlayOwner" of any connection. An unreadable frame merges with nothing.
// Whatever the interleaving, every instance ends where it would have ended
// had nothing been merged; so what a connection of a well-behaved session
// holds is bounded by its session: an announcement or a removal per instance
// that came or went, and a record per source and sender.
//
// Shedding: what waits is bounded per connection and for the process (where a
// payload that several connections received alike counts once). A
// connection beyond its own bound goes. The process's bound on frames grows
// with the connections whose peers announced themselves, by what a session
// as large as the link takes sends each (its welcome and the records that
// follow), up to a ceiling; its bound on bytes is fixed. When the process's
// bound is reached, the connection with the most waiting goes (its frames
// discarded), the arriving frame's sender only when that is itself. Peers
// that have not announced themselves share a smaller pool; when it is full, a
// stranger with more than an allowance waiting goes, so a stranger's flood
// never costs an announced instance a frame.
class LinkInbox
{
public:
    enum class Kind
    {
        made,
        frame,
        lost
    };

    struct Limits
    {
        int connectionFrames;
        size_t connectionBytes;
        int processFrames;        // for the process: this many frames,
        int framesPerAnnounced;   // or this many for each announced connection when that is more,
        int processFramesCeiling; // but never more than this many;
        size_t processBytes;      // and this many bytes
        int strangerFrames;
        size_t strangerBytes;
        int allowanceFrames;
        size_t allowanceBytes;
    };

    // The most instances a session of the link holds (the hub takes no more).
    static constexpr int maxSessionInstances = 1024;

    // Received frames waiting, at most: a peer that sends faster than they are
    // handled goes. A connection of a session as large as the link takes is
    // sent a welcome of two frames per instance, and then a record per
    // instance that moves, merged while they wait: a process whose instances
    // all join at once holds that for each of them until its message thread
    // gets to them (a process of 256 some 130,000 frames). The ceiling is
    // some tens of megabytes of frames waiting.
    static constexpr Limits defaultLimits {
        8192, 4 * 1024 * 1024,                // per connection
        32768, 2 * maxSessionInstances + 256, // all connections of the process
        512 * 1024, 16 * 1024 * 1024,
        4096, 4 * 1024 * 1024,                // strangers together
        16, 16 * 1024                         // a stranger's allowance beyond their pool: a real newcomer's first frames
    };

    static constexpr int maxEventsPerDelivery = 64;
    static constexpr double maxDeliveryMilliseconds = 2.0;

    // One connection's share of the inbox, for as long as it has one socket.
    class Box : public std::enable_shared_from_this<Box>
    {
    public:
        Box (LinkConnection* connection, bool isAdmitted) : owner (connection), reader (connection), admitted (isAdmitted) {}

        juce::CriticalSection callbackLock;   // held while a callback of the connection runs
        std::atomic<LinkConnection*> owner;   // null once closed: nothing more is handed to it
        std::atomic<int> running { 0 };       // callbacks under way, all on runningOn
        std::atomic<juce::Thread::ThreadID> runningOn { nullptr };

    private:
        friend class LinkInbox;

        // Under the inbox's lock.
        LinkConnection* reader; // the connection to drop when it is shed; null once it is closing
        bool admitted;
        bool counted = false;   // among the announced connections that widen the process's bound
        bool open = true;       // false after connectionLost: nothing may follow it
        int frames = 0;
        size_t bytes = 0;
        int events = 0;                             // frames, connectionMade and connectionLost waiting
        juce::uint64 barrier = 0;                   // a waiting frame before this sequence may not be merged
        std::map<std::string, juce::uint64> latest; // the newest waiting frame of each whole-state key
    };

    // A payload that several connections of the process received alike (the
    // hub's relays to each instance) is kept once, and counts once towards the
    // process's bound.
    using Payload = std::shared_ptr<const juce::MemoryBlock>;

    struct Entry
    {
        std::shared_ptr<Box> box; // none for a frame merged away or discarded
        Kind kind = Kind::frame;
        Payload payload;
        std::string key;
        juce::uint64 sequence = 0;
    };

    // What became of an offered frame: taken or not (its sender must then be
    // dropped), whether it was a readable announcement, and another connection
    // shed to make room (its frames are already discarded; its connection must
    // be dropped).
    struct Offer
    {
        bool accepted = false;
        bool announces = false;
        std::shared_ptr<Box> shed;
        LinkConnection* shedConnection = nullptr;
    };

    explicit LinkInbox (Limits limitsToUse = defaultLimits, bool postsDeliveries = false);

    // The process's, whose deliveries run on the message thread.
    static LinkInbox& process();

    // Frees the process's inbox unless a delivery of it is on its way; true
    // when there is none left. Only once nothing of the link is left to use it.
    static bool releaseProcessInbox();

    std::shared_ptr<Box> open (LinkConnection* connection, bool admitted);

    // Queues connectionMade or connectionLost (after which the box takes nothing more).
    void push (Box& box, Kind kind);

    // The link's I/O thread only: queues, merges or refuses a frame.
    Offer offer (Box& box, juce::MemoryBlock frame);

    // The box's connection is closing: nothing of it is shed from now on, and
    // what of it waits is discarded. Events already taken may still be running.
    void detach (Box& box);

    // The box's frames go; connectionMade and connectionLost stay.
    void discardFrames (Box& box);

    // Its peer announced itself: its frames no longer count among strangers'.
    void admit (Box& box);

    bool hasFramesWaiting (Box& box);

    // The number of the last event queued: a mark of what has arrived so far.
    juce::uint64 getLastSequence() const;

    // True while an event numbered at or below the mark still waits to be
    // handed over. Events go in the order they came, so this ends once what
    // had arrived by the mark is through, whatever arrives meanwhile; a whole
    // state merged into a later frame waits at the later place.
    bool waitsUpTo (juce::uint64 mark) const;

    // The next event to hand over, in the order they came.
    std::optional<Entry> take();

    // Makes sure a delivery is on its way to the message thread (the process's
    // inbox only). A delivery that JUCE destroys unrun (its message thread
    // shut down with it still queued) gives its place up, so that the next
    // event posts one again.
    void requestDelivery();

    int getNumFramesWaiting() const noexcept { return frames.load(); }
    size_t getNumBytesWaiting() const noexcept { return bytes.load(); }
    int getNumStrangerFramesWaiting() const noexcept { return strangerFrames.load(); }

private:
    // What a frame means to merging: a whole state under its key, an event
    // that may change how an older whole state applies (a barrier), or neither
    // (a frame its receiver cannot read and ignores).
    struct Meaning
    {
        std::string key;
        bool overlay = false;
        bool barrier = false;
        std::string identifier; // of the instance an announcement or a removal names
        bool announces = false; // a "NewConnection"
    };

    class Delivery;

    static Meaning meaningOf (const juce::MemoryBlock& frame);

    std::optional<Entry> takeLocked();
    void count (Box& box, int frameDelta, std::ptrdiff_t byteDelta);
    void append (Entry entry);
    Entry* findBySequence (juce::uint64 sequence);
    void forget (Entry& entry);
    Payload share (juce::MemoryBlock frame, const Meaning& meaning);
    void unshare (const Payload& payload);
    void discardLocked (Box& box);
    Box* largest (bool byFrames) const;
    int processFrameBound() const;
    void forgetRecordsOf (Box& box, const std::string& identifier);
    bool deliver();
    bool endDelivery();

    const Limits limits;
    const bool postsDeliveries;

    mutable std::mutex lock; // a leaf: held only to move events in or out
    std::deque<Entry> events;
    size_t forgotten = 0;            // entries merged away or discarded, still in events
    juce::uint64 nextSequence = 1;
    juce::uint64 overlayBarrier = 0; // an "Overlay" before this may not be merged
    std::set<Box*> boxesWithFrames;

    struct Stored
    {
        Payload payload;
        int users = 0;
        Meaning meaning; // read once, however many connections received it
    };

    std::unordered_map<std::string_view, Stored> stored; // each viewing the payload it holds
    bool deliveryPosted = false;
    bool abandoned = false; // released while a delivery was posted: the delivery frees it as it goes
    int announcedBoxes = 0;

    std::atomic<int> frames { 0 };
    std::atomic<size_t> bytes { 0 };
    std::atomic<int> strangerFrames { 0 };
    std::atomic<size_t> strangerBytes { 0 };

    JUCE_DECLARE_NON_COPYABLE (LinkInbox)
};
