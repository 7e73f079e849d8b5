/*
 * Lets the host drive an Audio Unit instance through the PlugInSlot interface. kestrane() returns
 * two callbacks: one fetches the ARA factory from a short-lived instance, the other creates an
 * instance and hands it to a slot that owns it. From then on the slot passes each call to that
 * instance, adding checks only for channel layouts, uninitialising and opening the editor.
 */
#include "platform/au/AUWrapper.h"
#include "platform/host/PlugInSlot.h"

namespace kplat::host
{
namespace
{
    /** Kestrane's Audio Unit, as the host drives it. */
    class AUSlot : public PlugInSlot
    {
    public:
        explicit AUSlot (std::unique_ptr<au::Instance> i) : inst (std::move (i)) {}

        bool bindToDocument (ara::DocumentControllerBase* dc, ara::Roles known, ara::Roles assigned) override
        {
            return inst->bindToDocument (dc, known, assigned);
        }
        ara::ProcessorExtension* extension() override { return inst->getProcessorExtension(); }

        bool setChannels (int channels) override
        {
            const auto set = channels == 1 ? juce::AudioChannelSet::mono()
                                           : channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet();
            // Counts other than 1 and 2 leave the set empty: 3 channels give size 0 and are
            // refused before the layout is touched.
            if (set.size() == 0)
                return false;
            auto layout = inst->getProcessor().getBusesLayout();
            if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
                return false;
            // Only the first input and output bus change, both to the same set; further buses keep
            // their layout. The emptiness check above must come first, as there may be no element
            // 0.
            layout.inputBuses.getReference (0) = set;
            layout.outputBuses.getReference (0) = set;
            return inst->supportsLayout (layout) && inst->setLayout (layout);
        }

        void initialize (double sampleRate, int maxBlock) override { inst->initialize (sampleRate, maxBlock); }
        void uninitialize() override
        {
            if (inst->isInitialized())
                inst->uninitialize();
        }
        void render (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool offline) override
        {
            inst->render (buffer, playHead, offline);
        }
        juce::MemoryBlock saveClassInfo() override { return inst->saveClassInfo(); }
        void restoreClassInfo (const juce::MemoryBlock& state) override { inst->restoreClassInfo (state); }
        void setContextName (const juce::String& name) override { inst->setContextName (name); }
        // An editor that already exists counts as open, so a repeated call creates no second one.
        bool openEditor() override { return inst->getEditor() != nullptr || inst->createEditor() != nullptr; }
        void closeEditor() override { inst->closeEditor(); }
        juce::AudioProcessorEditor* editor() override { return inst->getEditor(); }

    private:
        std::unique_ptr<au::Instance> inst;
    };
} // namespace

PlugIn PlugIn::kestrane()
{
    PlugIn p;
    p.factory = [] {
        // An Audio Unit host asks a loaded instance for the ARA factory property.
        std::unique_ptr<au::Instance> probe (KestraneAUFactory());
        // The probe is destroyed on return, so the factory pointer must stay valid without the
        // instance it came from.
        return probe != nullptr ? probe->getARAFactory() : nullptr;
    };
    p.makeInstance = []() -> std::unique_ptr<PlugInSlot> {
        std::unique_ptr<au::Instance> inst (KestraneAUFactory());
        if (inst == nullptr)
            return nullptr;
        return std::make_unique<AUSlot> (std::move (inst));
    };
    return p;
}
} // namespace kplat::host
