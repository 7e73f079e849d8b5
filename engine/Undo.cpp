// Undo and redo of the user's settings: each step holds the settings of every
// track from before a change, and a replay goes through setSettings itself.
#include "engine/AlignmentEngine.h"

#include "platform/sys/Seams.h"
#include "base/Log.h"

namespace ksm
{
namespace
{
    // Pushes closer together than this fall into one step: one action over several tracks.
    constexpr double kMergeMs = 400.0;
    constexpr size_t kMaxSteps = 60;
} // namespace

UndoStep AlignmentEngine::snapSettingsLocked() const
{
    jassert (stateLock.isHeldByCurrentThread());
    UndoStep step;
    for (const auto& [track, state] : tracks)
        step.emplace_hint (step.end(), (const void*) track, UndoEntry { state.serial, state.settings });
    return step;
}

void AlignmentEngine::pushUndoLocked()
{
    jassert (stateLock.isHeldByCurrentThread());
    if (applyingUndo)
        return;

    const double now = kplat::sys::nowMsHiRes();
    // 0 after an undo or redo: the next change is a step of its own, whatever the clock reads.
    if (lastUndoPush > 0.0 && now - lastUndoPush < kMergeMs && ! undoStack.empty())
    {
        // The newest step keeps the state from before the first of the merged changes.
        lastUndoPush = now;
        return;
    }

    lastUndoPush = now;
    undoStack.push_back (snapSettingsLocked());
    if (undoStack.size() > kMaxSteps)
        undoStack.erase (undoStack.begin());
    redoStack.clear();
}

bool AlignmentEngine::undoRedo (bool redo)
{
    const EngineScopedLock sl (stateLock);
    auto& from = redo ? redoStack : undoStack;
    auto& to = redo ? undoStack : redoStack;
    if (from.empty())
        return false;

    // No limit here: every opening push clears redo, so both stacks together stay within it.
    to.push_back (snapSettingsLocked());
    const auto step = std::move (from.back());
    from.pop_back();

    // Nothing is recorded during the replay; the flag falls again however the replay ends.
    struct Replaying
    {
        explicit Replaying (bool& f) : flag (f) { flag = true; }
        ~Replaying() { flag = false; }
        bool& flag;
    };

    int changedBack = 0;
    {
        const Replaying replaying (applyingUndo);
        for (const auto& [key, entry] : step)
        {
            auto* const track = static_cast<ARARegionSequence*> (const_cast<void*> (key));
            const auto it = tracks.find (track);
            // A track the host removed, or another one it made at the same address.
            if (it == tracks.end() || it->second.serial != entry.trackSerial)
                continue;

            const auto& now = it->second.settings;
            const auto& then = entry.settings;
            if (now.groupSetting != then.groupSetting || now.manualReference != then.manualReference
                || now.removedFromWindow != then.removedFromWindow || now.trackOff != then.trackOff
                || now.spectralOff != then.spectralOff || now.groupName != then.groupName || now.colour != then.colour)
                ++changedBack;

            setSettings (track, then);
            // setSettings keeps these two from the track; a replay sets them.
            if (const auto again = tracks.find (track); again != tracks.end())
            {
                again->second.settings.colour = then.colour;
                again->second.settings.groupName = then.groupName;
            }
        }
    }
    // The next push opens a step of its own, however soon it comes.
    lastUndoPush = 0.0;

    log ("user: " + juce::String (redo ? "redo" : "undo") + " (" + juce::String (changedBack) + " track(s) changed back)");
    return true;
}
} // namespace ksm
