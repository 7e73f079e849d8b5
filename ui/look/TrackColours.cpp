/*
 * Chooses display colours for tracks so that linked tracks share one and the rest stay
 * distinguishable. assignGroupColours turns the list into units in track order, assignUnitColours
 * gives each unit a colour, and the result is written back to every track. Fixed colours are
 * gathered first, then contrasting ones; the remaining units fall through the palette, two
 * generated hue stages and a widest-gap search. These steps share a growing list of used colours,
 * and 0 stands for "no colour" throughout. contrastColourForUnlink is a separate entry that picks
 * one new colour against those now shown.
 */
#include "ui/look/TrackColours.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

namespace ksm::colours
{
namespace
{
    // Squared RGB difference weighted 2:4:3, so green counts most; alpha is ignored. The largest
    // result, black against white, is 9 * 255 * 255 = 585225, well within int.
    int distance (juce::uint32 a, juce::uint32 b)
    {
        const int dr = (int) ((a >> 16) & 0xff) - (int) ((b >> 16) & 0xff);
        const int dg = (int) ((a >> 8) & 0xff) - (int) ((b >> 8) & 0xff);
        const int db = (int) (a & 0xff) - (int) (b & 0xff);
        return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    }

    bool nearAny (juce::uint32 c, const std::vector<juce::uint32>& used)
    {
        return std::any_of (used.begin(), used.end(), [c] (juce::uint32 u) { return near (c, u); });
    }

    double frac (double v) { return v - std::floor (v); }

    // Returns the first palette entry from the cursor on, wrapping round, that is near no used
    // colour. The cursor then moves just past it, so successive units walk along the palette; when
    // every entry is taken the cursor stays put and 0 is returned.
    juce::uint32 paletteStage (size_t& cursor, const std::vector<juce::uint32>& used)
    {
        const auto& pal = defaultPalette();
        for (size_t k = 0; k < pal.size(); ++k)
        {
            const size_t i = (cursor + k) % pal.size();
            if (! nearAny (pal[i], used))
            {
                cursor = (i + 1) % pal.size();
                return pal[i];
            }
        }
        return 0;
    }

    /** The generated hues of one stage for every unit of a call. The used
        list only grows during a call, so a candidate once found near a used
        colour stays rejected, and one found clear of the first m used colours
        needs checking only against the later ones. */
    class HueStage
    {
    public:
        // Colours already in the memo are not recomputed, so one memo must be used with the same
        // offset, saturations and values on every call. The slots are fresh for each object,
        // because their verdicts hold for one used list. The last unit reaches hue number 11 *
        // (units - 1) + 179, which the slot count covers.
        HueStage (std::vector<juce::uint32>& colourMemo, size_t units, double offset, bool skipGreens,
                  std::vector<double> sats, std::vector<double> vals)
            : offset (offset), skip (skipGreens), sats (std::move (sats)), vals (std::move (vals)),
              variants (this->sats.size() * this->vals.size()), colours (colourMemo), slots ((11 * units + 180) * variants)
        {
            // The candidates' colours depend on nothing but their index: made once per process.
            for (size_t i = colours.size(); i < slots.size(); ++i)
            {
                const size_t n = i / variants, v = i % variants;
                // Values vary fastest: with four of them, variant 5 takes saturation 1 and value
                // 1.
                colours.push_back (fromHsv (frac ((double) n * 0.381966 + offset), this->sats[v / this->vals.size()],
                                            this->vals[v % this->vals.size()]));
            }
        }

        /** The first candidate of unit u near none of `used`, or 0. */
        juce::uint32 find (size_t u, const std::vector<juce::uint32>& used)
        {
            for (int k = 0; k < 180; ++k)
            {
                // Units start 11 hues apart but search 180, so their ranges overlap: unit 0 tries
                // 0..179 and unit 1 tries 11..190. That overlap is what makes the remembered
                // verdicts pay off.
                const size_t n = 11 * u + (size_t) k;
                const double h = frac ((double) n * 0.381966 + offset);
                // Hues between 0.2 and 0.47 are passed over in the first 60 steps and allowed from
                // step 60 on, so they serve as a reserve. The slot is left untouched, as another
                // unit may reach the same hue at a later step.
                if (skip && k <= 59 && h > 0.2 && h < 0.47)
                    continue;
                for (size_t v = 0; v < variants; ++v)
                {
                    const size_t i = n * variants + v;
                    auto& slot = slots[i];
                    if (slot.rejected)
                        continue;
                    // Resumes where the last check ended: a candidate clear of 5 colours is tested
                    // against just 2 more when the list holds 7. This relies on the list being
                    // appended to, not reordered.
                    for (; slot.clearOf < (juce::uint32) used.size(); ++slot.clearOf)
                        if (near (colours[i], used[slot.clearOf]))
                        {
                            slot.rejected = true;
                            break;
                        }
                    // The caller adds the returned colour to the used list, so the next visit
                    // finds this slot near itself and rejects it.
                    if (! slot.rejected)
                        return colours[i];
                }
            }
            return 0;
        }

    private:
        struct Slot
        {
            juce::uint32 clearOf = 0;
            bool rejected = false;
        };

        double offset;
        bool skip;
        std::vector<double> sats, vals;
        // Computed from sats and vals and then used to size slots, so it must stay declared after
        // the former and before the latter. The constructor reads the members through this->
        // because its parameters of the same names have been moved from.
        size_t variants;
        std::vector<juce::uint32>& colours;
        std::vector<Slot> slots;
    };

    /** The hue of the whole circle farthest from every used colour, with the
        smallest distances kept up to date as the used list grows. */
    class WidestGap
    {
    public:
        juce::uint32 find (const std::vector<juce::uint32>& used)
        {
            if (colours.empty())
                for (int d = 0; d < 360; ++d)
                {
                    // Neighbouring degrees alternate in saturation and value, so the 360
                    // candidates differ in more than hue.
                    colours.push_back (fromHsv (d / 360.0, d % 3 == 0 ? 0.40 : 0.58, d % 2 == 0 ? 0.55 : 0.80));
                    // Larger than any distance, so the first used colour replaces it.
                    scores.push_back (1LL << 30);
                }
            // Folds in just the colours added since the previous call; the same growing list must
            // be passed each time.
            for (; seen < used.size(); ++seen)
                for (size_t d = 0; d < colours.size(); ++d)
                    scores[d] = std::min (scores[d], (long long) distance (colours[d], used[seen]));
            size_t best = 0;
            // Ties keep the lowest degree. The winner may still be near a used colour, but there
            // is always one, which ends the chain of stages.
            for (size_t d = 1; d < colours.size(); ++d)
                if (scores[d] > scores[best])
                    best = d;
            return colours[best];
        }

    private:
        std::vector<juce::uint32> colours;
        std::vector<long long> scores;
        size_t seen = 0;
    };
} // namespace

const std::array<juce::uint32, 12>& defaultPalette()
{
    static constexpr std::array<juce::uint32, 12> palette { 0xff525e9e, 0xffb0935e, 0xffb89796, 0xff768898,
                                                            0xff925ab0, 0xffb4c686, 0xff84bead, 0xff975274,
                                                            0xffae81c7, 0xff8d6f48, 0xff659b5a, 0xff69c477 };
    return palette;
}

// Two greys 31 steps apart score 9 * 961 = 8649 and are near; at 32 steps they score 9216 and are
// not.
bool near (juce::uint32 a, juce::uint32 b) { return distance (a, b) < 9075; }

// Expects h in 0..1. For h 0.5, s 0.5, v 0.8: c is 0.4, the sector is 3, x is 0.4 and m is 0.4,
// giving 0xff66cccc. The alpha is always 0xff, so a real colour cannot be mistaken for the 0 that
// means none.
juce::uint32 fromHsv (double h, double s, double v)
{
    const double c = s * v;
    const int sector = ((int) std::floor (6.0 * h) % 6 + 6) % 6;
    const double x = c * (1.0 - std::abs (std::fmod (6.0 * h, 2.0) - 1.0));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    switch (sector)
    {
        case 0: r = c; g = x; break;
        case 1: r = x; g = c; break;
        case 2: g = c; b = x; break;
        case 3: g = x; b = c; break;
        case 4: r = x; b = c; break;
        default: r = c; b = x; break;
    }
    auto channel = [m] (double k) { return (juce::uint32) std::round (std::clamp (k + m, 0.0, 1.0) * 255.0); };
    return 0xff000000u | channel (r) << 16 | channel (g) << 8 | channel (b);
}

void toHsv (juce::uint32 c, double& h, double& s, double& v)
{
    const double r = ((c >> 16) & 0xff) / 255.0, g = ((c >> 8) & 0xff) / 255.0, b = (c & 0xff) / 255.0;
    const double mx = std::max ({ r, g, b }), mn = std::min ({ r, g, b }), d = mx - mn;
    v = mx;
    s = mx <= 1e-6 ? 0.0 : d / mx;
    // Greys have no hue and get 0, which also avoids dividing by a zero spread.
    if (d < 1e-6)
        h = 0.0;
    else if (mx == r)
        h = std::fmod ((g - b) / d + 6.0, 6.0) / 6.0;
    else if (mx == g)
        h = ((b - r) / d + 2.0) / 6.0;
    else
        h = ((r - g) / d + 4.0) / 6.0;
}

juce::uint32 contrastAgainst (juce::uint32 base, const std::vector<juce::uint32>& used)
{
    double H, S, V;
    toHsv (base, H, S, V);
    // A dull, dark or very bright base is pulled towards the middle, so that its opposite is a
    // visible colour: a grey base gets saturation 0.55.
    const double S0 = S < 0.35 ? 0.55 : S;
    const double V0 = V < 0.5 ? 0.72 : (V > 0.92 ? 0.86 : V);
    const double variants[3][2] = { { 1.0, 1.0 }, { 0.85, 1.08 }, { 1.12, 0.9 } };

    juce::uint32 best = 0;
    double bestScore = 0.0;
    for (int n = 0; n < 48; ++n)
    {
        // Offsets 0, -1, +1, -2, +2, ... -23, +23, -24 around the opposite hue.
        const int o = n == 0 ? 0 : (n % 2 == 1 ? -(n + 1) / 2 : n / 2);
        const double h = frac (H + 0.5 + o / 48.0);
        for (const auto& k : variants)
        {
            const auto c = fromHsv (h, std::clamp (S0 * k[0], 0.3, 1.0), std::clamp (V0 * k[1], 0.45, 0.92));
            if (nearAny (c, used))
                continue;
            double hc, sc, vc;
            toHsv (c, hc, sc, vc);
            // Distance round the hue circle, at most 0.5: hues 0.95 and 0.05 are 0.1 apart, not
            // 0.9.
            const double dh = std::min (std::abs (hc - H), 1.0 - std::abs (hc - H));
            // The exact opposite scores about 4000, and each step of 1/48 away costs about 250, so
            // the nearest free hue to the opposite tends to win.
            const double score = 8000.0 * dh - 4000.0 * std::abs (o) / 48.0;
            if (best == 0 || score > bestScore)
            {
                best = c;
                bestScore = score;
            }
        }
    }
    // When all 144 candidates are near a used colour, the opposite hue is returned although it is
    // near one too.
    return best != 0 ? best : fromHsv (frac (H + 0.5), std::min (S0, 1.0), std::min (V0, 1.0));
}

std::vector<juce::uint32> assignUnitColours (const std::vector<UnitColour>& units)
{
    std::vector<juce::uint32> out (units.size(), 0);
    std::vector<juce::uint32> used;
    // Fixed colours are taken as they are, even when two are alike, and before any choice is made
    // so that every chosen colour can avoid them.
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u].fixedColour != 0)
            used.push_back (out[u] = units[u].fixedColour);
    for (size_t u = 0; u < units.size(); ++u)
        if (out[u] == 0 && units[u].contrastWith != 0)
            used.push_back (out[u] = contrastAgainst (units[u].contrastWith, used));

    size_t cursor = 0;
    static std::vector<juce::uint32> goldenColours, softerColours;
    HueStage golden (goldenColours, units.size(), 0.61, true, { 0.36, 0.46, 0.28, 0.52 }, { 0.70, 0.62, 0.56, 0.76 });
    HueStage softer (softerColours, units.size(), 0.07, false, { 0.40, 0.55, 0.62 }, { 0.80, 0.58, 0.50, 0.70 });
    WidestGap widest;
    for (size_t u = 0; u < units.size(); ++u)
    {
        if (out[u] != 0)
            continue;
        auto c = paletteStage (cursor, used);
        if (c == 0)
            c = golden.find (u, used);
        if (c == 0)
            c = softer.find (u, used);
        if (c == 0)
            c = widest.find (used);
        used.push_back (out[u] = c);
    }
    return out;
}

int trackCount (const TrackList& list)
{
    return (int) std::count_if (list.begin(), list.end(), [] (const auto& e) { return ! e.second.settings.removedFromWindow; });
}

bool isLinked (const TrackState& t, int tracks)
{
    const int setting = t.settings.groupSetting;
    const bool inGroup = t.alignment.grouped;
    if (! t.araResult || tracks < 2 || ! (setting >= 0 || inGroup))
        return false;
    // With lrState 2 or 3 and a positive stereoCount, a track counts as linked only if it is
    // grouped and its setting is not -2.
    const bool lrOnly = t.stereoCount > 0 && (t.lrState == 2 || t.lrState == 3) && (setting == -2 || ! inGroup);
    return ! lrOnly;
}
} // namespace ksm::colours

namespace ksm
{
void assignGroupColours (TrackList& list)
{
    std::vector<size_t> order (list.size());
    std::iota (order.begin(), order.end(), 0);
    // Units are numbered by track index rather than list position, so the list's order affects
    // colours only between equal indices.
    std::stable_sort (order.begin(), order.end(),
                      [&] (size_t a, size_t b) { return list[a].second.index < list[b].second.index; });

    const int tracks = colours::trackCount (list);
    std::vector<colours::UnitColour> units;
    std::vector<size_t> unitOf (list.size());
    std::map<int, size_t> groupUnit;
    for (auto pos : order)
    {
        const auto& t = list[pos].second;
        size_t u;
        if (colours::isLinked (t, tracks))
        {
            auto [it, fresh] = groupUnit.try_emplace (t.alignment.group, units.size());
            if (fresh)
                units.emplace_back();
            u = it->second;
        }
        else
        {
            u = units.size();
            units.emplace_back();
        }
        unitOf[pos] = u;
        // The first non-zero colour in track order becomes the whole group's; colours set on later
        // members are not used.
        if (units[u].fixedColour == 0)
            units[u].fixedColour = t.settings.colour;
    }

    // Tracks removed from the window are coloured as well; they are left out of the count alone.
    const auto assigned = colours::assignUnitColours (units);
    for (size_t pos = 0; pos < list.size(); ++pos)
        list[pos].second.assignedColour = assigned[unitOf[pos]];
}

juce::uint32 contrastColourForUnlink (const TrackList& list, const ARARegionSequence* seq)
{
    auto current = [] (const TrackState& t) { return t.assignedColour != 0 ? t.assignedColour : t.settings.colour; };
    const int tracks = colours::trackCount (list);

    juce::uint32 base = 0;
    std::vector<juce::uint32> used;
    std::set<int> groupsMet;
    for (const auto& [s, t] : list)
    {
        // The track's own group is not marked as met here, so a remaining member still adds the
        // group colour to the used list and the new colour avoids it.
        if (s == seq)
        {
            base = current (t);
            continue;
        }
        // A group counts once, by the first of its tracks met.
        if (colours::isLinked (t, tracks) && ! groupsMet.insert (t.alignment.group).second)
            continue;
        const auto c = current (t);
        if (c != 0 && std::find (used.begin(), used.end(), c) == used.end())
            used.push_back (c);
    }
    // The first palette colour stands in as base when the sequence is not in the list or has no
    // colour yet.
    return colours::contrastAgainst (base != 0 ? base : colours::defaultPalette()[0], used);
}
} // namespace ksm
