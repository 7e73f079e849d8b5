/*
 * Keeps rendered row pictures in one shared list and returns the stored one for an equal key, or
 * renders and stores a new one. Each lookup advances a counter that stamps the entry used, and the
 * entry with the smallest stamp is evicted first. The store is a function static without a lock,
 * so calls must stay on one thread.
 */
#include "ui/rows/RowFaceCache.h"

#include <tuple>
#include <vector>

namespace ksm
{
namespace rowface
{
    namespace
    {
        // Equality rests on this list, so a field added to Key must be added here too; otherwise
        // two different looks would share one picture.
        auto tied (const Key& k)
        {
            return std::tie (k.pixelW, k.pixelH, k.scale100, k.hover, k.selected, k.withPanels, k.panels, k.blurPixels, k.blurW, k.blurH,
                             k.rowX, k.rowY, k.editorH, k.switchX, k.switchY, k.switchW, k.switchH, k.switchStep, k.bowStyle);
        }

        std::size_t bytesOf (const juce::Image& img) { return (std::size_t) img.getWidth() * (std::size_t) img.getHeight() * 4; }

        struct Entry
        {
            Key key;
            // `kept` holds a reference to the background's pixels, so its address cannot be reused
            // by another image while a key still names it.
            juce::Image image, kept;
            std::uint64_t used = 0;
        };

        struct Store
        {
            std::vector<Entry> entries;
            std::uint64_t clock = 0;
            std::size_t renders = 0;
        };

        Store& store()
        {
            static Store s;
            return s;
        }
    } // namespace

    bool Key::operator== (const Key& o) const { return tied (*this) == tied (o); }

    juce::Image picture (const Key& key, const std::function<void (juce::Graphics&)>& render, const juce::Image& keep)
    {
        auto& s = store();
        ++s.clock;
        for (auto& e : s.entries)
            if (e.key == key)
            {
                e.used = s.clock;
                // juce::Image shares its pixels on copy, so a caller that draws into the result
                // changes the cached picture.
                return e.image;
            }

        juce::Image img (juce::Image::ARGB, std::max (key.pixelW, 1), std::max (key.pixelH, 1), true);
        const std::size_t need = bytesOf (img);
        // Room is made before the new entry is added. A picture larger than maxBytes empties the
        // list and is then stored all the same.
        while (! s.entries.empty() && (s.entries.size() >= maxEntries || bytes() + need > maxBytes))
        {
            auto oldest = s.entries.begin();
            for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
                if (it->used < oldest->used)
                    oldest = it;
            s.entries.erase (oldest);
        }

        {
            // The inner block ends the context before the image is stored. A scale100 of 150 lets
            // `render` draw in logical units at 1.5 pixels each.
            juce::Graphics g (img);
            g.addTransform (juce::AffineTransform::scale ((float) key.scale100 / 100.0f));
            render (g);
        }
        ++s.renders;
        s.entries.push_back ({ key, img, keep, s.clock });
        return img;
    }

    std::size_t entries() { return store().entries.size(); }

    std::size_t bytes()
    {
        std::size_t n = 0;
        for (const auto& e : store().entries)
            n += bytesOf (e.image);
        return n;
    }

    std::size_t renders() { return store().renders; }

    // Leaves the clock and the render count running.
    void reset() { store().entries.clear(); }
} // namespace rowface
} // namespace ksm
