#pragma once

// The plug-in's window opened through the stand-in host on a small document,
// with the clock seam held still, and the tools the window's tests share.
#include "base/Language.h"
#include "platform/host/Host.h"
#include "platform/sys/Seams.h"
#include "shell/DocumentController.h"
#include "tests/support/LogReader.h"
#include "ui/KestraneEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksmtest::window
{
/** A document of `tracks` tracks of `channels` channels (one object each
    unless said) with Kestrane bound on every track in every role; windows
    open through the host. The clock stands still unless a test moves it, so
    no analysis starts by itself. */
struct HostWindow
{
    explicit HostWindow (int tracks = 3, int objectsPerTrack = 1, double objectSeconds = 0.25, int channels = 1,
                         kplat::host::HostOptions options = {});
    ~HostWindow();

    /** Opens the window of an instance (its own timer stopped, so only the
        test ticks it) and waits until the engine has a snapshot to give. */
    ksm::KestraneEditor& open (int instance = 0);
    void close (int instance = 0) { host.closeEditor (instance); }

    ksm::DocumentController& controller();
    ksm::AlignmentEngine& engine() { return controller().engine; }
    /** Takes back the analysis the window's opening requested, so snapshots report an idle engine. */
    void cancelRequest();

    kplat::sys::ScopedManualClock clock;
    kplat::host::Host host;
    std::vector<ksm::ARARegionSequence*> tracks;
};

/** Ticks a window `n` times. */
void tick (ksm::KestraneEditor& w, int n = 1);

/** Ticks with a snapshot now; true when the window accepted one, which may be the copy
    the engine kept when its thread held the state. */
bool snapshotTick (ksm::KestraneEditor& w);

/** A snapshot tick that took the engine's state itself, never the kept copy: ticks until
    one finds the state free (within a generous cap); false when none did. */
bool freshTick (ksm::KestraneEditor& w);

/** The engine's list taken under its state lock, waiting (within a generous cap) while its
    thread holds it. It becomes the copy the engine keeps, so menus, the colour popup and
    ticks that find the state busy see the state as the test left it. */
ksm::TrackList currentList (ksm::AlignmentEngine& e);

/** Runs what the window's actions queued while the engine thread held its state, as the
    next ticks that find the lock free do (within a generous cap). */
void drain (ksm::KestraneEditor& w);

/** A press on `c` at (x, y) in its coordinates, as the framework hands it over. */
juce::MouseEvent pressAt (juce::Component& c, int x, int y, juce::ModifierKeys mods = {});

/** A snapshot entry with a made-up key. */
ksm::TrackList::value_type entry (std::uintptr_t key, int index, const char* name);
/** The key of a made-up entry. */
inline ksm::ARARegionSequence* key (std::uintptr_t k) { return reinterpret_cast<ksm::ARARegionSequence*> (k * 16); }

/** The log records since the last clearLog() that contain `part`. */
std::vector<std::string> records (const std::string& part);

/** Sets the language for a scope. */
struct ScopedLanguage
{
    explicit ScopedLanguage (bool english) : was (ksm::gEnglish.load()) { ksm::gEnglish = english; }
    ~ScopedLanguage() { ksm::gEnglish = was; }
    bool was;
};
} // namespace ksmtest::window
