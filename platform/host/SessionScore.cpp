/*
 * Finds the reference in an align report, then walks microphones and report rows side by side and
 * turns each pair into a Mic entry with the expected and the measured delay, polarity and group.
 * The entries feed running flags and a list of errors, from which the maximum, the median and the
 * final verdict come. The reporting methods only read the finished score, two as text and one as
 * JSON. They index the entries by the reference, so they test it for -1 first.
 */
#include "platform/host/SessionScore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kplat::host
{
double SessionScore::Mic::error() const
{
    // Infinity exceeds any finite tolerance, so a judged microphone without a measured delay
    // fails, and it sorts behind the finite errors.
    return measured ? std::abs (*measured - expected) : std::numeric_limits<double>::infinity();
}

SessionScore SessionScore::of (const DemoSession& session, const AlignReport& report, Tolerance tolerance)
{
    SessionScore s;
    s.tolerance = tolerance;
    const auto& mics = session.mics();
    // The first row marked as reference wins. The bound on both lists keeps the index valid for
    // microphones as well as rows.
    for (size_t i = 0; i < report.rows.size() && i < mics.size(); ++i)
        if (report.rows[i].reference)
        {
            s.reference = (int) i;
            break;
        }
    // Without a reference there is nothing to compare with: the score goes back with its defaults,
    // so ok stays false and mics stays empty.
    if (s.reference < 0)
        return s;

    const auto ref = (size_t) s.reference;
    const auto group = report.rows[ref].groupIndex;
    s.referenceOk = ! mics[ref].isClose();
    s.referenceKind = mics[ref].isClose() ? "close" : (mics[ref].capsules.size() >= 2 ? "overheads" : "room");
    // A channel counts only when it names a capsule of a reference that has at least two;
    // otherwise 0 stays. With two capsules, 1 and 2 are taken and 3 is not.
    if (const auto channel = report.rows[ref].referenceChannel;
        channel && *channel >= 1 && *channel <= (int) mics[ref].capsules.size() && mics[ref].capsules.size() >= 2)
        s.referenceChannel = *channel;
    // Both flags are false by default, so they are raised here and each microphone can only lower
    // them.
    s.polaritiesOk = s.oneGroup = true;
    std::vector<double> errors;
    bool eachOk = true;
    for (size_t i = 0; i < mics.size() && i < report.rows.size(); ++i)
    {
        const auto& row = report.rows[i];
        Mic m;
        m.name = mics[i].name;
        m.drum = session.drums()[session.loudestDrum (i)].name;
        m.judged = mics[i].isClose();
        m.expected = session.expectedDelay (i, ref, s.referenceChannel);
        // Polarity is relative to the reference: two inverted microphones, -1 times -1, are
        // expected at +1.
        m.expectedPolarity = mics[i].polarity * mics[ref].polarity;
        // The reference is its own zero: delay 0 and polarity +1 are set whatever its row holds.
        m.measured = i == ref ? std::optional<double> (0.0) : row.delaySamples;
        m.measuredPolarity = i == ref ? 1 : row.polarity.value_or (0);
        m.grouped = row.groupIndex == group;
        // A microphone that is not judged passes on delay, yet its polarity and group still count.
        const bool delayOk = ! m.judged || m.error() <= tolerance.each;
        m.ok = delayOk && m.measuredPolarity == m.expectedPolarity && m.grouped;
        s.polaritiesOk = s.polaritiesOk && m.measuredPolarity == m.expectedPolarity;
        s.oneGroup = s.oneGroup && m.grouped;
        eachOk = eachOk && delayOk;
        if (m.judged)
            errors.push_back (m.error());
        s.mics.push_back (m);
    }
    // Sorting puts the worst error last. Errors 0.1, 0.2, 0.3 and 0.6 give k = 2, a median of 0.5
    // * (0.2 + 0.3) = 0.25 and a maximum of 0.6. With no judged microphone both stay 0.
    if (! errors.empty())
    {
        std::sort (errors.begin(), errors.end());
        const auto k = errors.size() / 2;
        s.maxError = errors.back();
        s.medianError = errors.size() % 2 == 1 ? errors[k] : 0.5 * (errors[k - 1] + errors[k]);
    }
    // maxError is not tested here, since eachOk already holds every judged error to
    // tolerance.each.
    s.ok = s.referenceOk && eachOk && s.medianError <= tolerance.median && s.polaritiesOk && s.oneGroup;
    return s;
}

void SessionScore::print (std::ostream& out) const
{
    if (reference < 0)
    {
        out << "no reference track was chosen\n";
        return;
    }
    const auto& ref = mics[(size_t) reference];
    out << "expected against measured, relative to '" << ref.name << "'"
        << (referenceChannel == 1 ? " channel L" : (referenceChannel == 2 ? " channel R" : ""))
        << " (a close microphone by its own drum, within " << juce::String (tolerance.each, 2) << " smp):\n";
    for (const auto& m : mics)
        out << "  " << m.name.paddedRight (' ', 12) << " delay " << juce::String (m.expected, 2).paddedLeft (' ', 7) << " -> "
            << (m.measured ? juce::String (*m.measured, 2) : juce::String ("-")).paddedLeft (' ', 7) << " smp ("
            << (m.judged ? "its " : "loudest ") << m.drum.toLowerCase() << "), polarity " << (m.expectedPolarity < 0 ? "-1" : "+1")
            << " -> " << (m.measuredPolarity == 0 ? "-" : (m.measuredPolarity < 0 ? "-1" : "+1")) << (m.grouped ? "" : ", another group")
            << (m.ok ? "  ok" : "  OFF") << (m.judged ? "" : " (delay not judged)") << "\n";
}

juce::var SessionScore::toJson() const
{
    // JSON has no infinity, so a non-finite value becomes null. Others are rounded to three
    // decimals: 0.12345 becomes 123 / 1000 = 0.123.
    const auto number = [] (double v) { return std::isfinite (v) ? juce::var (std::round (v * 1000.0) / 1000.0) : juce::var(); };
    auto* root = new juce::DynamicObject();
    root->setProperty ("reference", reference >= 0 ? juce::var (mics[(size_t) reference].name) : juce::var());
    root->setProperty ("referenceKind", reference >= 0 ? juce::var (referenceKind) : juce::var());
    root->setProperty ("referenceChannel", referenceChannel > 0 ? juce::var (referenceChannel) : juce::var());
    root->setProperty ("referenceOk", referenceOk);
    root->setProperty ("maxError", number (maxError));
    root->setProperty ("medianError", number (medianError));
    root->setProperty ("polaritiesOk", polaritiesOk);
    root->setProperty ("oneGroup", oneGroup);
    root->setProperty ("toleranceEach", tolerance.each);
    root->setProperty ("toleranceMedian", tolerance.median);
    root->setProperty ("ok", ok);
    juce::Array<juce::var> list;
    for (const auto& m : mics)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", m.name);
        o->setProperty ("drum", m.drum);
        o->setProperty ("judged", m.judged);
        o->setProperty ("expected", number (m.expected));
        o->setProperty ("measured", m.measured ? number (*m.measured) : juce::var());
        o->setProperty ("error", number (m.error()));
        o->setProperty ("expectedPolarity", m.expectedPolarity);
        o->setProperty ("measuredPolarity", m.measuredPolarity != 0 ? juce::var (m.measuredPolarity) : juce::var());
        o->setProperty ("grouped", m.grouped);
        o->setProperty ("ok", m.ok);
        list.add (juce::var (o));
    }
    root->setProperty ("mics", list);
    return juce::var (root);
}

juce::String SessionScore::summary() const
{
    if (reference < 0)
        return "no reference -> OFF";
    return "reference '" + mics[(size_t) reference].name + "'" + (referenceOk ? "" : " (a close microphone)") + ", worst "
           + juce::String (maxError, 2) + " smp, median " + juce::String (medianError, 2) + " smp, polarities "
           + (polaritiesOk ? "right" : "WRONG") + ", " + (oneGroup ? "one group" : "SPLIT") + " -> " + (ok ? "ok" : "OFF");
}
} // namespace kplat::host
