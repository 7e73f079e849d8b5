/*
 * Writes a session to a JSON file, reads one back with every number checked, and tells whether an
 * audio file still has the shape a session recorded. Saving builds the whole tree in memory and
 * touches the disk only at the end. Loading goes through the lists in a fixed order, sources and
 * tracks first, because regions and instances refer to them by index and are checked against their
 * counts. It stops at the first bad value, and the output may then be partly filled, so callers
 * should use it only after a true result.
 */
#include "platform/host/HostSession.h"

#include "platform/host/AudioFiles.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    // Both written and required: load accepts this number alone, so raising it makes files saved
    // earlier unreadable unless load is changed too.
    constexpr int kFormat = 1;

    // An absent name becomes JSON null, which keeps it distinct from a name that is the empty
    // string.
    juce::var optString (const std::optional<juce::String>& s) { return s ? juce::var (*s) : juce::var(); }

    std::optional<juce::String> readOptString (const juce::var& v)
    {
        if (v.isString())
            return v.toString();
        return std::nullopt;
    }

    juce::String toBase64 (const juce::MemoryBlock& b) { return juce::Base64::toBase64 (b.getData(), b.getSize()); }

    // A missing or empty value is a valid empty block; false means text that does not decode or a
    // value of another type. The stream trims the block to the decoded length when it is destroyed
    // on return.
    bool fromBase64 (const juce::var& v, juce::MemoryBlock& out)
    {
        out.reset();
        if (v.isVoid() || v.toString().isEmpty())
            return true;
        if (! v.isString())
            return false;
        juce::MemoryOutputStream decoded (out, false);
        return juce::Base64::convertFromBase64 (decoded, v.toString());
    }

    // Strings and booleans are refused here, because a plain conversion would quietly turn text
    // such as "abc" into 0.
    bool number (const juce::var& v, double& out)
    {
        if (! (v.isDouble() || v.isInt() || v.isInt64()))
            return false;
        out = (double) v;
        return std::isfinite (out);
    }

    // Checked as a double before any cast, so 1e300 is refused, not converted.
    bool integer (const juce::var& v, juce::int64 low, juce::int64 high, juce::int64& out)
    {
        // A whole double such as 48000.0 passes and 2.5 does not. If high is below low, as with an
        // index into an empty list, nothing passes.
        double d = 0.0;
        if (! number (v, d) || d != std::floor (d) || d < (double) low || d > (double) high)
            return false;
        // An integer is read directly, since a double cannot hold every value above 2^53. The
        // range is then tested again on the exact number, as the first test may have compared a
        // rounded one.
        out = v.isDouble() ? (juce::int64) d : (juce::int64) v;
        return out >= low && out <= high;
    }

    // Callers must pass limits that fit an int, or the cast would lose bits.
    bool integer (const juce::var& v, juce::int64 low, juce::int64 high, int& out)
    {
        juce::int64 i = 0;
        if (! integer (v, low, high, i))
            return false;
        out = (int) i;
        return true;
    }

    bool rate (const juce::var& v, double& out)
    {
        return number (v, out) && out >= AudioFiles::kMinRate && out <= AudioFiles::kMaxRate;
    }

    bool time (const juce::var& v, double& out)
    {
        return number (v, out) && std::abs (out) <= HostSession::kMaxSeconds;
    }

    juce::String valueText (const juce::var& v) { return v.isVoid() ? juce::String ("missing") : v.toString(); }
} // namespace

// Rates are compared exactly and one frame of difference is enough. The samples are not compared,
// so another recording of the same shape passes.
juce::String HostSession::mismatch (const Source& saved, double sampleRate, int channels, juce::int64 length)
{
    if (sampleRate == saved.sampleRate && channels == saved.channels && length == saved.length)
        return {};
    auto shape = [] (double r, int c, juce::int64 n) {
        return AudioFiles::rateText (r) + " Hz, " + juce::String (c) + " channel(s), " + juce::String (n) + " frames";
    };
    return "'" + saved.file + "' is not the file the session was saved with (saved: " + shape (saved.sampleRate, saved.channels, saved.length)
           + "; now: " + shape (sampleRate, channels, length) + ")";
}

bool HostSession::save (const juce::File& file, juce::String& error) const
{
    auto* root = new juce::DynamicObject();
    // Owns the tree by reference count, so an early return frees it while root stays usable as a
    // plain pointer until then.
    juce::var keep (root);
    root->setProperty ("format", kFormat);
    root->setProperty ("tool", "kestrane-host");
    root->setProperty ("sampleRate", sampleRate);

    juce::Array<juce::var> src;
    for (const auto& s : sources)
    {
        // Checked before the disk is touched, so a refused save leaves an existing session file as
        // it was.
        if (s.file.isEmpty())
        {
            error = "cannot save the session: source '" + s.persistentId + "' has no file";
            return false;
        }
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", s.persistentId);
        o->setProperty ("name", optString (s.name));
        o->setProperty ("file", s.file);
        o->setProperty ("sampleRate", s.sampleRate);
        o->setProperty ("channels", s.channels);
        o->setProperty ("length", s.length);
        src.add (juce::var (o));
    }
    root->setProperty ("sources", src);

    juce::Array<juce::var> trk;
    for (const auto& t : tracks)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", optString (t.name));
        if (t.colour)
            o->setProperty ("colour", juce::Array<juce::var> { t.colour->r, t.colour->g, t.colour->b });
        o->setProperty ("order", t.orderIndex);
        trk.add (juce::var (o));
    }
    root->setProperty ("tracks", trk);

    juce::Array<juce::var> reg;
    for (const auto& r : regions)
    {
        auto* o = new juce::DynamicObject();
        // Track and source are positions in the lists written above, so those lists must keep the
        // order they have in memory.
        o->setProperty ("track", r.track);
        o->setProperty ("source", r.source);
        o->setProperty ("start", r.startInPlayback);
        o->setProperty ("startInSource", r.startInSource);
        o->setProperty ("duration", r.duration);
        o->setProperty ("name", optString (r.name));
        reg.add (juce::var (o));
    }
    root->setProperty ("regions", reg);

    juce::Array<juce::var> ins;
    for (const auto& i : instances)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("track", i.track);
        o->setProperty ("roles", (int) i.roles);
        o->setProperty ("classInfo", toBase64 (i.classInfo));
        ins.add (juce::var (o));
    }
    root->setProperty ("instances", ins);

    root->setProperty ("archiveId", archiveId);
    root->setProperty ("archiveOk", archiveOk);
    root->setProperty ("archive", toBase64 (archive));

    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithText (juce::JSON::toString (keep) + "\n"))
    {
        error = "cannot write the session '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}

bool HostSession::load (const juce::File& file, HostSession& out, juce::String& error)
{
    // Cleared first so that nothing from an earlier session survives, even when the load fails.
    out = HostSession();
    // Always returns false, so a check can report its reason and leave load in one statement.
    auto damaged = [&] (const juce::String& what) {
        error = "cannot restore the session '" + file.getFullPathName() + "': " + what;
        return false;
    };

    if (! file.existsAsFile())
        return damaged ("no such file");
    // Tested before the text is read into memory; a file of exactly 256 MiB is still accepted.
    if (file.getSize() > 256 * 1024 * 1024)
        return damaged ("too large");

    juce::var root;
    const auto parsed = juce::JSON::parse (file.loadFileAsString(), root);
    if (parsed.failed() || ! root.isObject())
        return damaged ("not a session file");
    int format = 0;
    if (! integer (root.getProperty ("format", {}), kFormat, kFormat, format))
        return damaged ("unknown format");

    // 0: saved before the host was prepared.
    const auto projectRate = root.getProperty ("sampleRate", {});
    // The first call only asks for a finite number. Exactly 0 then skips the range test, which it
    // might otherwise fail.
    if (! number (projectRate, out.sampleRate) || (out.sampleRate != 0.0 && ! rate (projectRate, out.sampleRate)))
        return damaged ("bad sample rate " + valueText (projectRate));

    // getArray gives null for a missing or differently typed value. The arrays belong to root, so
    // it must stay alive and unchanged while the loops below walk them.
    const auto* src = root.getProperty ("sources", {}).getArray();
    const auto* trk = root.getProperty ("tracks", {}).getArray();
    const auto* reg = root.getProperty ("regions", {}).getArray();
    const auto* ins = root.getProperty ("instances", {}).getArray();
    if (src == nullptr || trk == nullptr || reg == nullptr || ins == nullptr)
        return damaged ("missing lists");

    // An upper bound in frames, counting one float of 4 bytes for each: a limit of 1000000 bytes
    // would allow 250000 frames.
    const juce::int64 longest = AudioFiles::kMaxFileBytes / (juce::int64) sizeof (float);
    for (const auto& v : *src)
    {
        const juce::String entry = "source " + juce::String ((int) out.sources.size() + 1) + ": ";
        Source s;
        s.persistentId = v.getProperty ("id", {}).toString();
        s.name = readOptString (v.getProperty ("name", {}));
        s.file = v.getProperty ("file", {}).toString();
        if (s.file.isEmpty())
            return damaged (entry + "no file");
        if (! rate (v.getProperty ("sampleRate", {}), s.sampleRate))
            return damaged (entry + "bad sample rate " + valueText (v.getProperty ("sampleRate", {})));
        if (! integer (v.getProperty ("channels", {}), 1, 64, s.channels))
            return damaged (entry + "bad channel count " + valueText (v.getProperty ("channels", {})));
        if (! integer (v.getProperty ("length", {}), 0, longest, s.length))
            return damaged (entry + "bad length " + valueText (v.getProperty ("length", {})));
        out.sources.push_back (std::move (s));
    }

    for (const auto& v : *trk)
    {
        Track t;
        t.name = readOptString (v.getProperty ("name", {}));
        // A colour that is missing or is not a list means no colour. A list must hold exactly
        // three numbers from 0 to 1, so { 255, 0, 0 } is refused.
        if (const auto* c = v.getProperty ("colour", {}).getArray(); c != nullptr)
        {
            double rgb[3] {};
            bool ok = c->size() == 3;
            for (int i = 0; ok && i < 3; ++i)
                ok = number ((*c)[i], rgb[i]) && rgb[i] >= 0.0 && rgb[i] <= 1.0;
            if (! ok)
                return damaged ("bad track colour");
            t.colour = ara::Color { (float) rgb[0], (float) rgb[1], (float) rgb[2] };
        }
        if (! integer (v.getProperty ("order", {}), -1000000, 1000000, t.orderIndex))
            return damaged ("bad track order");
        out.tracks.push_back (std::move (t));
    }

    // Taken only once both lists are complete. With no tracks the highest allowed index is -1, so
    // any region is refused while an instance without a track still loads.
    const int nTracks = (int) out.tracks.size();
    const int nSources = (int) out.sources.size();
    for (const auto& v : *reg)
    {
        const juce::String entry = "region " + juce::String ((int) out.regions.size() + 1) + ": ";
        Region r;
        if (! integer (v.getProperty ("track", {}), 0, nTracks - 1, r.track)
            || ! integer (v.getProperty ("source", {}), 0, nSources - 1, r.source))
            return damaged (entry + "no such track or source");
        // Pairs each key with the field it fills, so one check and one message serve both. Either
        // time may be negative, down to -kMaxSeconds.
        for (auto [key, value] : { std::pair { "start", &r.startInPlayback }, std::pair { "startInSource", &r.startInSource } })
            if (! time (v.getProperty (key, {}), *value))
                return damaged (entry + "bad " + key + " " + valueText (v.getProperty (key, {})));
        if (! time (v.getProperty ("duration", {}), r.duration) || ! (r.duration > 0.0))
            return damaged (entry + "bad duration " + valueText (v.getProperty ("duration", {})));
        r.name = readOptString (v.getProperty ("name", {}));
        out.regions.push_back (std::move (r));
    }

    for (const auto& v : *ins)
    {
        InstanceState i;
        int roles = 0;
        // Track -1 stands for an instance on no track. Roles may be any number from 0 to the full
        // mask, and absent class info loads as an empty block.
        if (! integer (v.getProperty ("track", {}), -1, nTracks - 1, i.track)
            || ! integer (v.getProperty ("roles", {}), 0, (int) ara::roles::all, roles)
            || ! fromBase64 (v.getProperty ("classInfo", {}), i.classInfo))
            return damaged ("bad instance entry");
        i.roles = (ara::Roles) roles;
        out.instances.push_back (std::move (i));
    }

    out.archiveId = root.getProperty ("archiveId", {}).toString();
    // Read independently of the archive data, and false when missing. A successful load therefore
    // does not mean that the plug-in's archive was stored, and callers have to look at this flag.
    out.archiveOk = (bool) root.getProperty ("archiveOk", false);
    if (! fromBase64 (root.getProperty ("archive", {}), out.archive))
        return damaged ("bad archive data");
    return true;
}
} // namespace kplat::host
