/*
 * Turns the callbacks of a document controller into an ordered list of strings that a test can
 * compare with the sequence it expects. The framework calls the protected overrides, each of which
 * builds one line with nameOf and appends it with add. A test then fetches and empties the list
 * with take, so that repeated calls split the trace by test step. Controllers of this kind are
 * made through the entry that traceEntry returns. The list has no lock, so callbacks and reads
 * must not overlap on different threads.
 */
#pragma once

// A document controller that writes every callback it gets into one trace.
// Each entry reads the object's name, so a pointer that is no longer valid
// shows up under the sanitizers and as a wrong name.

#include "tests/platform/AraTestDoubles.h"

#include <string>
#include <vector>

namespace ksmtest
{
// None of the overrides calls its Base version, so a callback leaves its trace entry and does
// nothing else. Tests compare the entries as text, so changing a wording here means changing the
// expected strings too.
class TraceController : public kplat::ara::DocumentControllerBase
{
public:
    using Base = kplat::ara::DocumentControllerBase;

    TraceController (const kplat::ara::PlugInEntry* e, const kplat::ara::HostInstance* h) : Base (e, h) {}

    // Entries stand in the order of the calls. The list is public, so it can also be looked at
    // without being emptied, unlike with take().
    std::vector<std::string> trace;

    // Works for any model object with a getName() that yields a C string. The name is copied at
    // the moment of the callback, so the entry stays readable after the object is gone.
    template <typename T>
    static std::string nameOf (T* obj)
    {
        if (obj == nullptr)
            return "null";
        const char* n = obj->getName();
        // An object without a name is told apart from a null pointer, which gives "null"; building
        // a std::string from a null char pointer would be undefined.
        return n != nullptr ? n : "(unnamed)";
    }

    void add (std::string s) { trace.push_back (std::move (s)); }

    /** The trace since the last call. */
    std::vector<std::string> take()
    {
        auto t = std::move (trace);
        // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
        // before the next entries arrive.
        trace.clear();
        return t;
    }

    using Base::doStoreObjectsToStream;

protected:
    // Entries for document-wide events carry no name; the document pointer is not read.
    void willBeginEditing (kplat::ara::Document*) override { add ("willBeginEditing"); }
    void didEndEditing (kplat::ara::Document*) override { add ("didEndEditing"); }
    void didAddRegionSequenceToDocument (kplat::ara::Document*, kplat::ara::RegionSequence* rs) override
    {
        add ("didAddRegionSequenceToDocument " + nameOf (rs));
    }
    void willRemoveRegionSequenceFromDocument (kplat::ara::Document*, kplat::ara::RegionSequence* rs) override
    {
        add ("willRemoveRegionSequenceFromDocument " + nameOf (rs));
    }
    void didAddAudioSourceToDocument (kplat::ara::Document*, kplat::ara::AudioSource* s) override
    {
        add ("didAddAudioSourceToDocument " + nameOf (s));
    }
    void willRemoveAudioSourceFromDocument (kplat::ara::Document*, kplat::ara::AudioSource* s) override
    {
        add ("willRemoveAudioSourceFromDocument " + nameOf (s));
    }
    void didAddPlaybackRegionToRegionSequence (kplat::ara::RegionSequence* rs, kplat::ara::PlaybackRegion* r) override
    {
        // The sequence comes first and the region second, as in the parameters: sequence "S" and
        // region "R" end the entry with "S R". The removal entry keeps the same order.
        add ("didAddPlaybackRegionToRegionSequence " + nameOf (rs) + " " + nameOf (r));
    }
    void willRemovePlaybackRegionFromRegionSequence (kplat::ara::RegionSequence* rs, kplat::ara::PlaybackRegion* r) override
    {
        add ("willRemovePlaybackRegionFromRegionSequence " + nameOf (rs) + " " + nameOf (r));
    }
    void didUpdatePlaybackRegionProperties (kplat::ara::PlaybackRegion* r) override
    {
        // The sequence is reached through the region, so this also checks the region's link to it.
        // A region without a sequence gives "on null".
        add ("didUpdatePlaybackRegionProperties " + nameOf (r) + " on " + nameOf (r->getRegionSequence()));
    }
    void didUpdateAudioSourceProperties (kplat::ara::AudioSource* s) override { add ("didUpdateAudioSourceProperties " + nameOf (s)); }
    void doUpdateAudioSourceContent (kplat::ara::AudioSource* s, kplat::ara::ContentUpdateScopes sc) override
    {
        // The scopes are written as the plain number from getFlags(), so expected strings must
        // hold that number and not scope names.
        add ("doUpdateAudioSourceContent " + nameOf (s) + " " + std::to_string (sc.getFlags()));
    }
    void didEnableAudioSourceSamplesAccess (kplat::ara::AudioSource* s, bool on) override
    {
        // The new state is part of the text, so switching access on and off gives two different
        // entries.
        add ("didEnableAudioSourceSamplesAccess " + nameOf (s) + (on ? " on" : " off"));
    }
    // The name is read inside the callback, so the region must still be alive when its destruction
    // is announced.
    void willDestroyPlaybackRegion (kplat::ara::PlaybackRegion* r) override { add ("willDestroyPlaybackRegion " + nameOf (r)); }
    void willDestroyAudioSource (kplat::ara::AudioSource* s) override { add ("willDestroyAudioSource " + nameOf (s)); }
    void willDestroyRegionSequence (kplat::ara::RegionSequence* rs) override { add ("willDestroyRegionSequence " + nameOf (rs)); }

    // Events that only listeners have in the framework; marked "L".
    void willNotifyModelUpdates (kplat::ara::Document*) override { add ("L willNotifyModelUpdates"); }
    // The "L" prefix stays at the front of the text, so a test can pick out or drop these entries
    // by their first characters.
    void didAddAudioModificationToAudioSource (kplat::ara::AudioSource* s, kplat::ara::AudioModification* m) override
    {
        add ("L didAddAudioModificationToAudioSource " + nameOf (s) + " " + nameOf (m));
    }
    void willRemoveAudioModificationFromAudioSource (kplat::ara::AudioSource* s, kplat::ara::AudioModification* m) override
    {
        add ("L willRemoveAudioModificationFromAudioSource " + nameOf (s) + " " + nameOf (m));
    }
    void willEnableAudioSourceSamplesAccess (kplat::ara::AudioSource* s, bool on) override
    {
        // Together with the entry from didEnableAudioSourceSamplesAccess this brackets a change of
        // access, and the trace shows what happened in between.
        add ("L willEnableAudioSourceSamplesAccess " + nameOf (s) + (on ? " on" : " off"));
    }
    void willDestroyAudioModification (kplat::ara::AudioModification* m) override { add ("L willDestroyAudioModification " + nameOf (m)); }
    // The properties to come are ignored; the entry has the name the region bears at the time of
    // the call.
    void willUpdatePlaybackRegionProperties (kplat::ara::PlaybackRegion* r, const kplat::ara::PlaybackRegionProperties&) override
    {
        add ("L willUpdatePlaybackRegionProperties " + nameOf (r));
    }
    void didUpdatePlaybackRegionContent (kplat::ara::PlaybackRegion* r, kplat::ara::ContentUpdateScopes sc) override
    {
        add ("L didUpdatePlaybackRegionContent " + nameOf (r) + " " + std::to_string (sc.getFlags()));
    }
    void didUpdateAudioModificationContent (kplat::ara::AudioModification* m, kplat::ara::ContentUpdateScopes sc) override
    {
        add ("L didUpdateAudioModificationContent " + nameOf (m) + " " + std::to_string (sc.getFlags()));
    }
    void willUpdateRegionSequenceProperties (kplat::ara::RegionSequence* rs, const kplat::ara::RegionSequenceProperties&) override
    {
        // If the sequence is renamed between this callback and didUpdateRegionSequenceProperties,
        // this entry has the old name and the later one the new.
        add ("L willUpdateRegionSequenceProperties " + nameOf (rs));
    }
    void didUpdateRegionSequenceProperties (kplat::ara::RegionSequence* rs) override
    {
        add ("L didUpdateRegionSequenceProperties " + nameOf (rs));
    }
};

/** The entry that makes TraceControllers. */
inline const kplat::ara::PlugInEntry& traceEntry()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. As the function is inline, all sources that include it share this one entry.
    static const auto entry = kplat::ara::makePlugInEntry<TraceController> ({ "test.factory", "Test", "Tests", "", "1", "test.archive", {} });
    return entry;
}
} // namespace ksmtest
