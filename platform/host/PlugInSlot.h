#pragma once

#include "platform/ara/Roles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kplat::host
{
/** One plug-in instance as the host drives it: bound once to a document,
    initialised, fed blocks, saved and restored. The stand-in host talks to
    the Audio Unit through this, and tests to their doubles. */
class PlugInSlot
{
public:
    virtual ~PlugInSlot() = default;

    /** Binds the instance to `controller` in the `assigned` roles; once, before
        `initialize`. */
    virtual bool bindToDocument (ara::DocumentControllerBase* controller, ara::Roles known, ara::Roles assigned) = 0;
    /** The instance's ARA side (its roles); null when it has none. */
    virtual ara::ProcessorExtension* extension() = 0;

    /** Sets the bus layout to `channels` in and out; false when refused. */
    virtual bool setChannels (int channels) = 0;
    /** Prepares for rendering. */
    virtual void initialize (double sampleRate, int maxBlock) = 0;
    virtual void uninitialize() = 0;
    /** Renders one block in place. */
    virtual void render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline) = 0;

    /** The instance's own state (the plug-in state of the format). */
    virtual juce::MemoryBlock saveClassInfo() = 0;
    virtual void restoreClassInfo (const juce::MemoryBlock& state) = 0;

    /** Tells the instance the name of its track (no colour, as the format does). */
    virtual void setContextName (const juce::String& name) = 0;

    /** Opens the instance's window; false when it has none. */
    virtual bool openEditor() = 0;
    virtual void closeEditor() = 0;
    /** The open window; null while none is open. */
    virtual juce::AudioProcessorEditor* editor() { return nullptr; }
};

/** A plug-in the host can load: its ARA factory and a way to make instances. */
struct PlugIn
{
    /** The factory; asked for once per load. */
    std::function<const ara::PlugInEntry*()> factory;
    /** A new instance. */
    std::function<std::unique_ptr<PlugInSlot>()> makeInstance;

    /** Kestrane itself, through its exported Audio Unit entry. */
    static PlugIn kestrane();
};

/** An instance without a processor: the roles are driven directly, the way the
    processor hands each block to them. For tests of controllers and roles
    that do not need the plug-in's processor. */
class DirectSlot : public PlugInSlot
{
public:
    DirectSlot() = default;

    bool bindToDocument (ara::DocumentControllerBase* controller, ara::Roles known, ara::Roles assigned) override;
    ara::ProcessorExtension* extension() override { return &ext; }
    bool setChannels (int channels) override;
    void initialize (double sampleRate, int maxBlock) override;
    void uninitialize() override;
    void render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline) override;
    juce::MemoryBlock saveClassInfo() override { return state; }
    void restoreClassInfo (const juce::MemoryBlock& s) override { state = s; }
    void setContextName (const juce::String& name) override { contextName = name; }
    bool openEditor() override;
    void closeEditor() override;

    /** What the host last told it. */
    juce::String contextName;
    juce::MemoryBlock state;

private:
    ara::ProcessorExtension ext;
    int numChannels = 2;
    bool editorOpen = false;
};
} // namespace kplat::host
