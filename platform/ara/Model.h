#pragma once

// The ARA model as the plug-in sees it: document, region sequences (tracks),
// audio sources, audio modifications and playback regions. The host creates,
// changes and destroys these objects through DocumentControllerBase; the
// plug-in reads them and listens to them.

#include "platform/ara/Forward.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kplat::ara
{
struct ReaderRegistry;

//==============================================================================
/** A colour of the host's model: red, green and blue from 0 to 1. */
struct Color
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
    bool operator== (const Color&) const = default;
};

//==============================================================================
/** Which aspects of an object's content stay the same. Each set bit says
    "unchanged": bit 0 the signal (samples), bits 1..4 notes, timing, tuning
    and harmonics. */
class ContentUpdateScopes
{
public:
    static constexpr juce::int32 kSamplesUnchanged   = 1 << 0;
    static constexpr juce::int32 kNotesUnchanged     = 1 << 1;
    static constexpr juce::int32 kTimingUnchanged    = 1 << 2;
    static constexpr juce::int32 kTuningUnchanged    = 1 << 3;
    static constexpr juce::int32 kHarmonicsUnchanged = 1 << 4;

    /** Everything may have changed (flags 0). */
    constexpr ContentUpdateScopes() noexcept = default;
    /** Scopes from the raw flag word. */
    constexpr explicit ContentUpdateScopes (juce::int32 rawFlags) noexcept : flags (rawFlags) {}

    /** Everything may have changed. */
    static constexpr ContentUpdateScopes everything() noexcept { return ContentUpdateScopes (0); }
    /** Only the samples changed (flags 30). */
    static constexpr ContentUpdateScopes samplesOnly() noexcept
    {
        return ContentUpdateScopes (kNotesUnchanged | kTimingUnchanged | kTuningUnchanged | kHarmonicsUnchanged);
    }
    /** Nothing changed (flags 31). */
    static constexpr ContentUpdateScopes nothing() noexcept { return ContentUpdateScopes (31); }

    /** True when the samples may have changed. */
    constexpr bool affectSamples() const noexcept   { return (flags & kSamplesUnchanged) == 0; }
    constexpr bool affectNotes() const noexcept     { return (flags & kNotesUnchanged) == 0; }
    constexpr bool affectTiming() const noexcept    { return (flags & kTimingUnchanged) == 0; }
    constexpr bool affectTuning() const noexcept    { return (flags & kTuningUnchanged) == 0; }
    constexpr bool affectHarmonics() const noexcept { return (flags & kHarmonicsUnchanged) == 0; }

    /** The raw flag word. */
    constexpr juce::int32 getFlags() const noexcept { return flags; }

    constexpr bool operator== (const ContentUpdateScopes&) const = default;

private:
    juce::int32 flags = 0;
};

//==============================================================================
// Properties the host passes when it creates or updates an object. A name or
// colour that is std::nullopt is "not given", which is not the same as "".

/** Properties of the document. */
struct DocumentProperties
{
    std::optional<std::string> name;
};

/** Properties of a region sequence (a track). */
struct RegionSequenceProperties
{
    std::optional<std::string> name;
    std::optional<Color> color;
    juce::int32 orderIndex = 0;
};

/** Properties of an audio source. */
struct AudioSourceProperties
{
    std::string persistentID;                      ///< may be ""
    std::optional<std::string> name;
    double sampleRate = 48000.0;
    int channelCount = 1;
    juce::int64 sampleCount = 0;
    juce::int32 channelArrangementDataType = 0;    ///< 1 = a speaker mask in channelArrangement
    std::optional<juce::uint64> channelArrangement;
};

/** Properties of an audio modification. */
struct AudioModificationProperties
{
    std::string persistentID;
    std::optional<std::string> name;
};

/** Properties of a playback region. Times are seconds; there is no time-stretch,
    so the two durations are normally equal. */
struct PlaybackRegionProperties
{
    RegionSequence* regionSequence = nullptr;
    std::optional<std::string> name;
    std::optional<Color> color;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
};

//==============================================================================
/** Listener registration kept in registration order; a listener removed during
    a notification is not called afterwards. */
template <typename ListenerType>
class OrderedListeners
{
public:
    void add (ListenerType* l)
    {
        if (l != nullptr && std::find (items.begin(), items.end(), l) == items.end())
            items.push_back (l);
    }

    void remove (ListenerType* l)
    {
        items.erase (std::remove (items.begin(), items.end(), l), items.end());
    }

    /** Calls `fn (listener)` for every listener in registration order. */
    template <typename Fn>
    void call (Fn&& fn)
    {
        const auto snapshot = items;
        for (auto* l : snapshot)
            if (std::find (items.begin(), items.end(), l) != items.end())
                fn (*l);
    }

    bool isEmpty() const noexcept { return items.empty(); }
    size_t size() const noexcept { return items.size(); }

private:
    std::vector<ListenerType*> items;
};

//==============================================================================
/** The ARA document: the whole model of one host project. Owned by its
    document controller. */
class Document
{
public:
    /** Hears document-wide events. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void willBeginEditing (Document*) {}
        virtual void didEndEditing (Document*) {}
        /** The host polls for model updates; runs before the queued
            notifications are handed to it. */
        virtual void willNotifyModelUpdates (Document*) {}
        virtual void didNotifyModelUpdates (Document*) {}
        virtual void willUpdateDocumentProperties (Document*, const DocumentProperties&) {}
        virtual void didUpdateDocumentProperties (Document*) {}
        virtual void didAddRegionSequenceToDocument (Document*, RegionSequence*) {}
        virtual void willRemoveRegionSequenceFromDocument (Document*, RegionSequence*) {}
        virtual void didAddAudioSourceToDocument (Document*, AudioSource*) {}
        virtual void willRemoveAudioSourceFromDocument (Document*, AudioSource*) {}
        virtual void willDestroyDocument (Document*) {}
    };

    /** The document's name; null when the host gave none. */
    const char* getName() const noexcept;
    /** Region sequences in creation order. */
    const std::vector<RegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }
    /** Audio sources in creation order. */
    const std::vector<AudioSource*>& getAudioSources() const noexcept { return audioSources; }
    /** The controller that owns this document. */
    DocumentControllerBase* getDocumentController() const noexcept { return controller; }

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class DocumentControllerBase;
    Document (DocumentControllerBase* dc, const DocumentProperties& p) : controller (dc), props (p) {}

    DocumentControllerBase* controller;
    DocumentProperties props;
    std::vector<RegionSequence*> regionSequences;
    std::vector<AudioSource*> audioSources;
    OrderedListeners<Listener> listeners;
};

//==============================================================================
/** A region sequence: what the user sees as a track. */
class RegionSequence
{
public:
    /** Hears changes of one region sequence. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void willUpdateRegionSequenceProperties (RegionSequence*, const RegionSequenceProperties&) {}
        virtual void didUpdateRegionSequenceProperties (RegionSequence*) {}
        virtual void didAddPlaybackRegionToRegionSequence (RegionSequence*, PlaybackRegion*) {}
        virtual void willRemovePlaybackRegionFromRegionSequence (RegionSequence*, PlaybackRegion*) {}
        virtual void willDestroyRegionSequence (RegionSequence*) {}
    };

    /** The track's name; null when the host gave none. */
    const char* getName() const noexcept;
    /** The track's colour; null when the host gave none. */
    const Color* getColor() const noexcept;
    /** The host's order index of the track. */
    juce::int32 getOrderIndex() const noexcept { return props.orderIndex; }
    /** The regions on this track, in the order they were added. */
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }
    Document* getDocument() const noexcept { return document; }
    DocumentControllerBase* getDocumentController() const noexcept;

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class DocumentControllerBase;
    RegionSequence (Document* d, const RegionSequenceProperties& p) : document (d), props (p) {}

    Document* document;
    RegionSequenceProperties props;
    std::vector<PlaybackRegion*> playbackRegions;
    OrderedListeners<Listener> listeners;
};

//==============================================================================
/** An audio source: one recorded file (or part of one) whose samples the host
    delivers through readers. */
class AudioSource
{
public:
    /** Hears changes of one audio source. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void willUpdateAudioSourceProperties (AudioSource*, const AudioSourceProperties&) {}
        virtual void didUpdateAudioSourceProperties (AudioSource*) {}
        /** The source's content changed (host change or plug-in notification). */
        virtual void doUpdateAudioSourceContent (AudioSource*, ContentUpdateScopes) {}
        virtual void willEnableAudioSourceSamplesAccess (AudioSource*, bool) {}
        virtual void didEnableAudioSourceSamplesAccess (AudioSource*, bool) {}
        virtual void didAddAudioModificationToAudioSource (AudioSource*, AudioModification*) {}
        virtual void willRemoveAudioModificationFromAudioSource (AudioSource*, AudioModification*) {}
        virtual void willDestroyAudioSource (AudioSource*) {}
    };

    ~AudioSource();

    /** The host's persistent ID; never null, may be "". */
    const char* getPersistentID() const noexcept { return props.persistentID.c_str(); }
    /** The source's name; null when the host gave none. */
    const char* getName() const noexcept;
    double getSampleRate() const noexcept { return props.sampleRate; }
    int getChannelCount() const noexcept { return props.channelCount; }
    juce::int64 getSampleCount() const noexcept { return props.sampleCount; }
    /** Whether the host currently lets the plug-in read the samples. */
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled; }
    /** The channel arrangement's data type (1 = speaker mask). */
    juce::int32 getChannelArrangementDataType() const noexcept { return props.channelArrangementDataType; }
    /** The speaker mask, when the host gave one. */
    std::optional<juce::uint64> getChannelArrangement() const noexcept { return props.channelArrangement; }
    /** The modifications of this source, in creation order. */
    const std::vector<AudioModification*>& getAudioModifications() const noexcept { return audioModifications; }
    Document* getDocument() const noexcept { return document; }
    DocumentControllerBase* getDocumentController() const noexcept;

    /** The plug-in says the source's content changed. Reaches the controller's
        doUpdateAudioSourceContent and the listeners at once; with notifyHost
        the change is queued for the host's next poll. Message thread. */
    void notifyContentChanged (ContentUpdateScopes scopes, bool notifyHost);

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class DocumentControllerBase;
    friend class AudioSourceReader;
    AudioSource (Document* d, const AudioSourceProperties& p, bool accessEnabled);

    Document* document;
    AudioSourceProperties props;
    bool sampleAccessEnabled;
    std::vector<AudioModification*> audioModifications;
    OrderedListeners<Listener> listeners;
    std::shared_ptr<ReaderRegistry> readers;
};

//==============================================================================
/** An audio modification: the plug-in's edit of an audio source; every
    playback region plays one. */
class AudioModification
{
public:
    /** Hears changes of one audio modification. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void willUpdateAudioModificationProperties (AudioModification*, const AudioModificationProperties&) {}
        virtual void didUpdateAudioModificationProperties (AudioModification*) {}
        virtual void didUpdateAudioModificationContent (AudioModification*, ContentUpdateScopes) {}
        virtual void didAddPlaybackRegionToAudioModification (AudioModification*, PlaybackRegion*) {}
        virtual void willRemovePlaybackRegionFromAudioModification (AudioModification*, PlaybackRegion*) {}
        virtual void willDestroyAudioModification (AudioModification*) {}
    };

    AudioSource* getAudioSource() const noexcept { return audioSource; }
    /** The regions that play this modification, in creation order. */
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }
    /** The host's persistent ID; never null, may be "". */
    const char* getPersistentID() const noexcept { return props.persistentID.c_str(); }
    /** The modification's name; null when the host gave none. */
    const char* getName() const noexcept;
    DocumentControllerBase* getDocumentController() const noexcept;

    /** The plug-in says this modification's content changed: listeners hear it
        at once; with notifyHost it is queued for the host's next poll. */
    void notifyContentChanged (ContentUpdateScopes scopes, bool notifyHost);

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class DocumentControllerBase;
    AudioModification (AudioSource* s, const AudioModificationProperties& p) : audioSource (s), props (p) {}

    AudioSource* audioSource;
    AudioModificationProperties props;
    std::vector<PlaybackRegion*> playbackRegions;
    OrderedListeners<Listener> listeners;
};

//==============================================================================
/** A playback region: a span of an audio modification placed on a track's
    timeline (an "object" in the window). */
class PlaybackRegion
{
public:
    /** Hears changes of one playback region. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void willUpdatePlaybackRegionProperties (PlaybackRegion*, const PlaybackRegionProperties&) {}
        virtual void didUpdatePlaybackRegionProperties (PlaybackRegion*) {}
        virtual void didUpdatePlaybackRegionContent (PlaybackRegion*, ContentUpdateScopes) {}
        virtual void willDestroyPlaybackRegion (PlaybackRegion*) {}
    };

    AudioModification* getAudioModification() const noexcept { return audioModification; }
    /** Shortcut to the modification's audio source. */
    AudioSource* getAudioSource() const noexcept;
    RegionSequence* getRegionSequence() const noexcept { return props.regionSequence; }
    /** The region's name; null when the host gave none. */
    const char* getName() const noexcept;
    /** The region's colour; null when the host gave none. */
    const Color* getColor() const noexcept;

    double getStartInAudioModificationTime() const noexcept    { return props.startInModificationTime; }
    double getDurationInAudioModificationTime() const noexcept { return props.durationInModificationTime; }
    double getEndInAudioModificationTime() const noexcept      { return props.startInModificationTime + props.durationInModificationTime; }
    double getStartInPlaybackTime() const noexcept             { return props.startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept          { return props.durationInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept               { return props.startInPlaybackTime + props.durationInPlaybackTime; }
    /** Head and tail the plug-in adds around the region, as its document controller reports them. */
    double getHeadTime() const noexcept;
    double getTailTime() const noexcept;

    DocumentControllerBase* getDocumentController() const noexcept;

    /** The plug-in says this region's content changed: listeners hear it at
        once; with notifyHost it is queued for the host's next poll. */
    void notifyContentChanged (ContentUpdateScopes scopes, bool notifyHost);

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class DocumentControllerBase;
    PlaybackRegion (AudioModification* m, const PlaybackRegionProperties& p) : audioModification (m), props (p) {}

    AudioModification* audioModification;
    PlaybackRegionProperties props;
    OrderedListeners<Listener> listeners;
};
} // namespace kplat::ara
