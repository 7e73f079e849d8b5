#pragma once

#include <juce_core/juce_core.h>

#include <list>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace ksm
{
/** The engine's window read cache: the mono samples of object windows keyed
    by (content hash, first sample in the audio source, length). It holds at
    most a byte budget of samples; the least recently used windows go first.
    Not locked itself: the engine guards it with its window-cache lock. */
class WindowReadCache
{
public:
    using Key = std::tuple<juce::uint64, juce::int64, juce::int32>;

    /** Default budget: 256 MiB of samples, about 23 minutes of mono audio at 48 kHz. The pairs
        measured at once share the windows they read in step; a larger store mostly keeps windows
        no pair reads again, and adds its size to the peak of an analysis. */
    static constexpr size_t kDefaultBudgetBytes = size_t (256) << 20;

    explicit WindowReadCache (size_t budgetBytes = kDefaultBudgetBytes) : budget (budgetBytes) {}

    /** The samples shared read-only, so that a caller copies them after letting go
        of the lock; marks the window recently used. Null when absent. Any thread,
        under the engine's window-cache lock. */
    std::shared_ptr<const std::vector<float>> find (const Key& key);

    /** Copies the window into `out` and marks it recently used; false when absent. */
    bool find (const Key& key, std::vector<float>& out);

    /** Stores the samples under the key, replacing what was there, then drops
        least recently used windows until the budget holds. A window larger than
        the whole budget is not kept. */
    void store (const Key& key, std::shared_ptr<const std::vector<float>> samples);

    /** Stores a copy of the samples (see the shared form). */
    void store (const Key& key, const std::vector<float>& samples);

    /** Drops every window. */
    void clear();

    /** Changes the budget and drops windows until it holds. */
    void setBudget (size_t budgetBytes);

    size_t budgetBytes() const noexcept { return budget; }
    size_t bytesHeld() const noexcept { return held; }
    size_t size() const noexcept { return entries.size(); }
    bool contains (const Key& key) const { return entries.count (key) != 0; }

private:
    struct Entry
    {
        std::shared_ptr<const std::vector<float>> samples;
        std::list<Key>::iterator age;
    };

    void evict();
    void erase (std::map<Key, Entry>::iterator it);

    std::map<Key, Entry> entries;
    std::list<Key> lru; // front = most recently used
    size_t budget;
    size_t held = 0;
};
} // namespace ksm
