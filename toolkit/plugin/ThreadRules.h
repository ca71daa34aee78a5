#pragma once

#include <juce_events/juce_events.h>

// Which thread may call what, said one way everywhere. The first line of the
// comment of every method that a thread rule binds names the rule:
//
//     // Message thread: ...   the message thread, or a thread holding the MessageManagerLock
//     // Audio thread: ...     the host's audio thread (processBlock and what it calls)
//     // Any thread: ...       safe from any thread, including while the audio thread runs
//     // Not while processing: ...  any one thread, while the host is not processing
//                                   (prepareToPlay, reset, releaseResources)
//
// Entry points for the message thread alone check it in debug builds:
//
//     void Editor::refresh()
//     {
//         LUMO_MESSAGE_THREAD_ONLY;
//         ...
//
// State calls (getStateInformation, setStateInformation) come from whatever
// thread a host uses and are "Any thread".
#define LUMO_MESSAGE_THREAD_ONLY JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
