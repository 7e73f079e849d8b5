#include "measure/ObjectWindowCache.h"

namespace ksm
{
bool WindowReadCache::find (const Key& key, std::vector<float>& out)
{
    auto it = entries.find (key);
    if (it == entries.end())
        return false;
    out = it->second.samples;
    lru.splice (lru.begin(), lru, it->second.age);
    return true;
}

void WindowReadCache::store (const Key& key, const std::vector<float>& samples)
{
    if (auto it = entries.find (key); it != entries.end())
        erase (it);

    const size_t bytes = samples.size() * sizeof (float);
    if (bytes > budget)
        return;

    lru.push_front (key);
    entries.emplace (key, Entry { samples, lru.begin() });
    held += bytes;
    evict();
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
    held -= it->second.samples.size() * sizeof (float);
    lru.erase (it->second.age);
    entries.erase (it);
}
} // namespace ksm
