/*
 * Pairs a map from window key to samples with a list of the same keys in order of use. Each map
 * entry keeps its key's place in that list, so a hit moves to the front without a search. Storing
 * adds to the map, the list and the byte count together, and eviction takes keys from the back of
 * the list until the count fits the budget.
 */
#include "measure/ObjectWindowCache.h"

namespace ksm
{
std::shared_ptr<const std::vector<float>> WindowReadCache::find (const Key& key)
{
    auto it = entries.find (key);
    if (it == entries.end())
        return nullptr;
    // Splicing relinks the existing node, so the iterator kept in the entry stays valid.
    lru.splice (lru.begin(), lru, it->second.age);
    return it->second.samples;
}

bool WindowReadCache::find (const Key& key, std::vector<float>& out)
{
    const auto samples = find (key);
    if (samples == nullptr)
        return false;
    out = *samples;
    return true;
}

void WindowReadCache::store (const Key& key, std::shared_ptr<const std::vector<float>> samples)
{
    // The old entry goes before the new samples are judged, so storing null or an oversized window
    // leaves the key absent.
    if (auto it = entries.find (key); it != entries.end())
        erase (it);

    const size_t bytes = samples != nullptr ? samples->size() * sizeof (float) : 0;
    if (samples == nullptr || bytes > budget)
        return;

    lru.push_front (key);
    entries.emplace (key, Entry { std::move (samples), lru.begin() });
    held += bytes;
    evict();
}

void WindowReadCache::store (const Key& key, const std::vector<float>& samples)
{
    store (key, std::make_shared<const std::vector<float>> (samples));
}

void WindowReadCache::clear()
{
    entries.clear();
    lru.clear();
    held = 0;
}

void WindowReadCache::setBudget (size_t budgetBytes)
{
    budget = budgetBytes;
    evict();
}

void WindowReadCache::evict()
{
    while (held > budget && ! lru.empty())
        erase (entries.find (lru.back()));
}

void WindowReadCache::erase (std::map<Key, Entry>::iterator it)
{
    // The size must be taken while the entry still exists; this keeps `held` equal to the bytes in
    // the map.
    held -= it->second.samples->size() * sizeof (float);
    lru.erase (it->second.age);
    entries.erase (it);
}
} // namespace ksm
