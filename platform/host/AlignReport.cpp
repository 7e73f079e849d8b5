/*
 * Turns the collected rows into JSON for programs and a text table for people. Both read the same
 * fields and change nothing, so they can be called in either order; writeJson saves what toJson
 * builds. A value that was not measured becomes null in the JSON and a dash in the table, so it
 * cannot be mistaken for a measured zero.
 */
#include "platform/host/AlignReport.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    // JSON has no NaN or infinity, so these become null just like a missing value. Others are
    // rounded: 12.34567 with 3 decimals gives 12346 / 1000 = 12.346.
    juce::var optNumber (const std::optional<double>& v, int decimals)
    {
        if (! v || ! std::isfinite (*v))
            return {};
        const double scale = std::pow (10.0, decimals);
        return std::round (*v * scale) / scale;
    }

    // Text that is too long is not cut; it pushes the later columns of its row to the right.
    juce::String pad (const juce::String& s, int width)
    {
        return s.length() >= width ? s : s + juce::String::repeatedString (" ", width - s.length());
    }
} // namespace

juce::String AlignReport::groupLetter (int groupIndex)
{
    if (groupIndex < 0)
        return {};
    // 0 gives A and 7 gives H. From 8 on the name is a number counted from one, so 8 gives G9,
    // which cannot be confused with the plain G of index 6.
    if (groupIndex < 8)
        return juce::String::charToString ((juce::juce_wchar) ('A' + groupIndex));
    return "G" + juce::String (groupIndex + 1);
}

juce::var AlignReport::toJson() const
{
    // The object is reference-counted, and the var made from it on return takes it over, so there
    // is no delete. The same holds for the object of each track.
    auto* root = new juce::DynamicObject();
    root->setProperty ("tool", "kestrane-host");
    root->setProperty ("version", version);
    root->setProperty ("build", build);
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("complete", complete);
    root->setProperty ("elapsedSeconds", std::round (elapsedSeconds * 1000.0) / 1000.0);

    juce::Array<juce::var> tracks;
    for (const auto& r : rows)
    {
        auto* t = new juce::DynamicObject();
        t->setProperty ("index", r.index);
        t->setProperty ("track", r.track);
        t->setProperty ("file", r.file);
        t->setProperty ("channels", r.channels);
        // An empty var keeps the key in the output with the value null, so each track has the same
        // set of keys.
        t->setProperty ("group", r.groupIndex ? juce::var (groupLetter (*r.groupIndex)) : juce::var());
        t->setProperty ("groupIndex", r.groupIndex ? juce::var (*r.groupIndex) : juce::var());
        t->setProperty ("reference", r.reference);
        t->setProperty ("referenceTrack", r.referenceTrack.isEmpty() ? juce::var() : juce::var (r.referenceTrack));
        t->setProperty ("delaySamples", optNumber (r.delaySamples, 3));
        t->setProperty ("polarity", r.polarity ? juce::var (*r.polarity) : juce::var());
        t->setProperty ("lrShiftSamples", optNumber (r.lrShiftSamples, 3));
        t->setProperty ("referenceChannel", r.referenceChannel ? juce::var (*r.referenceChannel) : juce::var());
        t->setProperty ("similarity", optNumber (r.similarity, 3));
        // Derived from the reason text: an empty reason means that the track can be aligned.
        t->setProperty ("alignable", r.notAlignable.isEmpty());
        t->setProperty ("notAlignableWhy", r.notAlignable.isEmpty() ? juce::var() : juce::var (r.notAlignable));
        t->setProperty ("status", r.status);
        tracks.add (juce::var (t));
    }
    root->setProperty ("tracks", tracks);
    return juce::var (root);
}

juce::String AlignReport::toTable() const
{
    struct Col { const char* title; int width; };
    // The cells below must follow this order and number, because they are matched by index. Width
    // 0 marks the last column, which gets no padding and no space after it.
    const Col cols[] = { { "#", 3 }, { "track", 20 }, { "ch", 3 }, { "group", 6 }, { "role", 10 },
                         { "delay", 22 }, { "polarity", 9 }, { "L/R", 9 }, { "similarity", 11 }, { "status", 0 } };

    juce::String text;
    for (const auto& c : cols)
        text << pad (c.title, c.width) << (c.width > 0 ? " " : "");
    text = text.trimEnd() + "\n";

    for (const auto& r : rows)
    {
        // The rate is tested because it is the divisor. A delay of 480 samples at 48000 Hz gives
        // "480.00 smp (10.000 ms)", which just fills the 22 columns.
        const juce::String delay = r.delaySamples && sampleRate > 0.0
                                       ? juce::String (*r.delaySamples, 2) + " smp ("
                                             + juce::String (*r.delaySamples * 1000.0 / sampleRate, 3) + " ms)"
                                       : juce::String ("-");
        // A role is shown only for a track that has a group and can be aligned; the others get a
        // dash.
        const juce::String role = r.groupIndex && r.notAlignable.isEmpty() ? (r.reference ? "reference" : "aligned") : "-";
        const juce::String cells[] = {
            juce::String (r.index),
            r.track,
            juce::String (r.channels),
            r.groupIndex ? groupLetter (*r.groupIndex) : juce::String ("-"),
            role,
            delay,
            r.polarity ? (*r.polarity < 0 ? juce::String ("-1") : juce::String ("+1")) : juce::String ("-"),
            r.lrShiftSamples ? juce::String (*r.lrShiftSamples, 2) : juce::String ("-"),
            r.similarity ? juce::String (*r.similarity, 3) : juce::String ("-"),
            r.status,
        };
        juce::String line;
        for (size_t i = 0; i < std::size (cols); ++i)
            line << pad (cells[i], cols[i].width) << (cols[i].width > 0 ? " " : "");
        // Trimming removes the padding left at the end of the line when the status is empty.
        text << line.trimEnd() << "\n";
    }
    return text;
}

bool AlignReport::writeJson (const juce::File& file, juce::String& error) const
{
    // Missing parent folders are created; a folder that already exists counts as success.
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create the folder of '" + file.getFullPathName() + "'";
        return false;
    }
    // JUCE writes to a temporary file and then swaps it in, so a failed write does not leave half
    // a report in place of an earlier one.
    if (! file.replaceWithText (juce::JSON::toString (toJson()) + "\n"))
    {
        error = "cannot write '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}
} // namespace kplat::host
