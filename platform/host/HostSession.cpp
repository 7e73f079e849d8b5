#include "platform/host/HostSession.h"

#include <cmath>

namespace kplat::host
{
namespace
{
    constexpr int kFormat = 1;

    juce::var optString (const std::optional<juce::String>& s) { return s ? juce::var (*s) : juce::var(); }

    std::optional<juce::String> readOptString (const juce::var& v)
    {
        if (v.isString())
            return v.toString();
        return std::nullopt;
    }

    juce::String toBase64 (const juce::MemoryBlock& b) { return juce::Base64::toBase64 (b.getData(), b.getSize()); }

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

    bool number (const juce::var& v, double& out)
    {
        if (! (v.isDouble() || v.isInt() || v.isInt64()))
            return false;
        out = (double) v;
        return std::isfinite (out);
    }

    bool integer (const juce::var& v, juce::int64 low, juce::int64 high, int& out)
    {
        if (! (v.isInt() || v.isInt64()))
            return false;
        const auto i = (juce::int64) v;
        if (i < low || i > high)
            return false;
        out = (int) i;
        return true;
    }
} // namespace

bool HostSession::save (const juce::File& file, juce::String& error) const
{
    auto* root = new juce::DynamicObject();
    juce::var keep (root);
    root->setProperty ("format", kFormat);
    root->setProperty ("tool", "kestrane-host");
    root->setProperty ("sampleRate", sampleRate);

    juce::Array<juce::var> src;
    for (const auto& s : sources)
    {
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
    out = HostSession();
    auto damaged = [&] (const juce::String& what) {
        error = "cannot restore the session '" + file.getFullPathName() + "': " + what;
        return false;
    };

    if (! file.existsAsFile())
        return damaged ("no such file");
    if (file.getSize() > 256 * 1024 * 1024)
        return damaged ("too large");

    juce::var root;
    const auto parsed = juce::JSON::parse (file.loadFileAsString(), root);
    if (parsed.failed() || ! root.isObject())
        return damaged ("not a session file");
    if ((int) root.getProperty ("format", 0) != kFormat)
        return damaged ("unknown format");

    if (! number (root.getProperty ("sampleRate", {}), out.sampleRate))
        return damaged ("bad sample rate");

    const auto* src = root.getProperty ("sources", {}).getArray();
    const auto* trk = root.getProperty ("tracks", {}).getArray();
    const auto* reg = root.getProperty ("regions", {}).getArray();
    const auto* ins = root.getProperty ("instances", {}).getArray();
    if (src == nullptr || trk == nullptr || reg == nullptr || ins == nullptr)
        return damaged ("missing lists");

    for (const auto& v : *src)
    {
        Source s;
        s.persistentId = v.getProperty ("id", {}).toString();
        s.name = readOptString (v.getProperty ("name", {}));
        s.file = v.getProperty ("file", {}).toString();
        double len = 0.0;
        if (s.file.isEmpty() || ! number (v.getProperty ("sampleRate", {}), s.sampleRate)
            || ! integer (v.getProperty ("channels", {}), 1, 64, s.channels)
            || ! number (v.getProperty ("length", {}), len) || len < 0)
            return damaged ("bad source entry");
        s.length = (juce::int64) len;
        out.sources.push_back (std::move (s));
    }

    for (const auto& v : *trk)
    {
        Track t;
        t.name = readOptString (v.getProperty ("name", {}));
        if (const auto* c = v.getProperty ("colour", {}).getArray(); c != nullptr)
        {
            if (c->size() != 3)
                return damaged ("bad track colour");
            t.colour = ara::Color { (float) (double) (*c)[0], (float) (double) (*c)[1], (float) (double) (*c)[2] };
        }
        if (! integer (v.getProperty ("order", {}), -1000000, 1000000, t.orderIndex))
            return damaged ("bad track order");
        out.tracks.push_back (std::move (t));
    }

    const int nTracks = (int) out.tracks.size();
    const int nSources = (int) out.sources.size();
    for (const auto& v : *reg)
    {
        Region r;
        if (! integer (v.getProperty ("track", {}), 0, nTracks - 1, r.track)
            || ! integer (v.getProperty ("source", {}), 0, nSources - 1, r.source)
            || ! number (v.getProperty ("start", {}), r.startInPlayback)
            || ! number (v.getProperty ("startInSource", {}), r.startInSource)
            || ! number (v.getProperty ("duration", {}), r.duration))
            return damaged ("bad region entry");
        r.name = readOptString (v.getProperty ("name", {}));
        out.regions.push_back (std::move (r));
    }

    for (const auto& v : *ins)
    {
        InstanceState i;
        int roles = 0;
        if (! integer (v.getProperty ("track", {}), -1, nTracks - 1, i.track)
            || ! integer (v.getProperty ("roles", {}), 0, (int) ara::roles::all, roles)
            || ! fromBase64 (v.getProperty ("classInfo", {}), i.classInfo))
            return damaged ("bad instance entry");
        i.roles = (ara::Roles) roles;
        out.instances.push_back (std::move (i));
    }

    out.archiveId = root.getProperty ("archiveId", {}).toString();
    out.archiveOk = (bool) root.getProperty ("archiveOk", false);
    if (! fromBase64 (root.getProperty ("archive", {}), out.archive))
        return damaged ("bad archive data");
    return true;
}
} // namespace kplat::host
