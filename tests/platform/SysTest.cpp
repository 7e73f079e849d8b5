// The system seams: locale, settings folder, host type, thread count, the
// manual clock across threads and buffer clearing.

#include "platform/sys/Accel.h"
#include "platform/sys/HostType.h"
#include "platform/sys/Locale.h"
#include "platform/sys/Seams.h"
#include "base/SettingsFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace
{
/** Sets environment variables for a scope and puts the old values back. */
struct ScopedEnv
{
    // Each name's old value is read before its new one is written, since afterwards it could no
    // longer be put back. A name paired with nullopt is removed for the scope, which differs from
    // setting it to an empty string.
    explicit ScopedEnv (const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv (name.c_str());
            // The text is copied into a std::string because the pointer from getenv may go stale
            // once setenv or unsetenv runs. Nullopt records that the variable did not exist, so
            // the destructor removes it again.
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
            set (name, value);
        }
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved)
            set (name, value);
    }
    // The last argument of setenv is the overwrite flag; with 0 a value already present in the
    // environment would win over the one asked for.
    static void set (const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved;
};

// An empty optional, used in the tables for "remove this variable". It is a different case from
// "", which leaves the variable present but empty.
const std::optional<std::string> unset;
} // namespace

TEST (Locale, LanguageCodeAndPreferredLanguageComeFromTheEnvironment)
{
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty LC_ALL is passed over. The code
    // ends at "_", "@" or ".", so "de_DE@euro" gives "de", while "C" and "POSIX" give none.
    // LANGUAGE feeds only the preferred language: "ru_UA:en" yields its first entry with a dash,
    // "ru-UA".
    const struct { std::optional<std::string> all, messages, lang, language; const char* code; const char* preferred; } cases[] = {
        { unset, unset, "ru_RU.UTF-8", unset, "ru", "" },
        { "en_GB.UTF-8", unset, "ru_RU.UTF-8", unset, "en", "" },
        { unset, "de_DE@euro", "ru_RU", unset, "de", "" },
        { "", unset, "fr.UTF-8", unset, "fr", "" },
        { unset, unset, "C", unset, "", "" },
        { unset, unset, "POSIX", unset, "", "" },
        { unset, unset, unset, "ru_UA:en", "", "ru-UA" },
        { unset, unset, unset, "en", "", "en" },
        { unset, unset, unset, unset, "", "" },
    };
    for (const auto& c : cases)
    {
        // All four variables are set or removed in each row, so the locale of the machine running
        // the tests cannot leak in.
        ScopedEnv env ({ { "LC_ALL", c.all }, { "LC_MESSAGES", c.messages }, { "LANG", c.lang }, { "LANGUAGE", c.language } });
        EXPECT_EQ (kplat::cf::localeLanguageCode(), c.code) << c.lang.value_or ("-") << " / " << c.all.value_or ("-");
        EXPECT_EQ (kplat::cf::firstPreferredLanguage(), c.preferred) << c.language.value_or ("-");
    }
}

TEST (Locale, OverrideReplacesTheEnvironmentUntilCleared)
{
    ScopedEnv env ({ { "LC_ALL", unset }, { "LC_MESSAGES", unset }, { "LANG", "ru_RU.UTF-8" }, { "LANGUAGE", unset } });
    // LANG says Russian, so an English answer can only come from the override.
    kplat::cf::setLocaleOverride ("en", "en-US");
    EXPECT_EQ (kplat::cf::localeLanguageCode(), "en");
    EXPECT_EQ (kplat::cf::firstPreferredLanguage(), "en-US");
    // ScopedEnv does not undo the override. Clearing it here brings the environment back into view
    // and keeps the override out of later tests.
    kplat::cf::setLocaleOverride (std::nullopt, std::nullopt);
    EXPECT_EQ (kplat::cf::localeLanguageCode(), "ru");
    EXPECT_EQ (kplat::cf::firstPreferredLanguage(), "");
}

TEST (SettingsFolder, FollowsHomeAndAnAbsoluteXdgConfigHome)
{
    // Only an absolute XDG_CONFIG_HOME is followed: "/x" gives "/x/kestrane", while a relative or
    // an empty one falls back to ".config" under HOME.
    const struct { std::optional<std::string> home, xdg; const char* folder; } cases[] = {
        { "/t", unset, "/t/.config/kestrane" },
        { "/t", "/x", "/x/kestrane" },
        { "/t", "relative/x", "/t/.config/kestrane" },
        { "/t", "", "/t/.config/kestrane" },
    };
    for (const auto& c : cases)
    {
        ScopedEnv env ({ { "HOME", c.home }, { "XDG_CONFIG_HOME", c.xdg } });
        EXPECT_EQ (ksm::settingsFolder().getFullPathName(), c.folder) << c.xdg.value_or ("-");
    }
}

TEST (HostType, OverrideThenEnvironmentThenDetection)
{
    using HT = juce::PluginHostType;
    {
        // With neither variable nor override the answer comes from detection, which does not know
        // the test program as a host.
        ScopedEnv env ({ { "KESTRANE_HOST_TYPE", unset } });
        EXPECT_EQ (kplat::sys::hostType(), HT::UnknownHost);
        EXPECT_EQ (kplat::sys::hostDescription(), "Unknown");
    }

    // Names match whatever their case, and "samplitude" is enough for "Magix Samplitude". The
    // description is the host's full name, not the text that was typed in.
    const struct { const char* env; HT::HostType type; const char* description; } cases[] = {
        { "Reaper", HT::Reaper, "Reaper" },
        { "samplitude", HT::MagixSamplitude, "Magix Samplitude" },
        { "Magix Samplitude", HT::MagixSamplitude, "Magix Samplitude" },
        { "studio one", HT::StudioOne, "Studio One" },
        { "Steinberg Cubase 10.5", HT::SteinbergCubase10_5, "Steinberg Cubase 10.5" },
        { "no such host", HT::UnknownHost, "Unknown" },
    };
    for (const auto& c : cases)
    {
        ScopedEnv env ({ { "KESTRANE_HOST_TYPE", std::string (c.env) } });
        EXPECT_EQ (kplat::sys::hostType(), c.type) << c.env;
        EXPECT_EQ (kplat::sys::hostDescription(), c.description) << c.env;
    }

    ScopedEnv env ({ { "KESTRANE_HOST_TYPE", std::string ("Reaper") } });
    EXPECT_TRUE (kplat::sys::isReaper());
    EXPECT_FALSE (kplat::sys::isSamplitude());
    // The variable still says Reaper here, so this shows the override winning; clearing it below
    // must bring Reaper back.
    kplat::sys::setHostTypeOverride (HT::MagixSamplitude);
    EXPECT_TRUE (kplat::sys::isSamplitude());
    EXPECT_FALSE (kplat::sys::isReaper());
    kplat::sys::setHostTypeOverride (std::nullopt);
    EXPECT_TRUE (kplat::sys::isReaper());
}

TEST (HardwareThreads, OverrideThenEnvironmentThenTheMachine)
{
    {
        ScopedEnv env ({ { "KESTRANE_THREADS", std::string ("3") } });
        EXPECT_EQ (kplat::sys::hardwareThreads(), 3);
        kplat::sys::setHardwareThreads (5);
        EXPECT_EQ (kplat::sys::hardwareThreads(), 5);
        // Zero clears the override instead of asking for no threads, so the 3 from the environment
        // counts again.
        kplat::sys::setHardwareThreads (0);
        EXPECT_EQ (kplat::sys::hardwareThreads(), 3);
    }
    ScopedEnv env ({ { "KESTRANE_THREADS", std::string ("junk") } });
    // Text that is no number is ignored. The machine's own count varies, so only its lower bound
    // can be checked.
    EXPECT_GE (kplat::sys::hardwareThreads(), 1);
}

TEST (ManualClock, IsSeenAcrossThreads)
{
    kplat::sys::ScopedManualClock manual;
    manual.clock.advance (250);
    const auto wall = kplat::sys::wallNow();

    // The handshake between the threads: 1 means the other thread has its first readings, 2 means
    // the clock has moved. The plain variables below need no atomics, because this thread reads
    // them only after join().
    std::atomic<int> step { 0 };
    juce::uint32 seenFirst = 0, seenSecond = 0;
    juce::int64 seenWall = 0;
    std::thread other ([&]
    {
        seenFirst = kplat::sys::nowMs32();
        seenWall = kplat::sys::wallNow();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        seenSecond = kplat::sys::nowMs32();
    });
    // Advancing before step 1 could let the first reading already contain the 30000 ms.
    while (step.load() != 1)
        std::this_thread::yield();
    manual.clock.advance (30000);
    step = 2;
    other.join();

    // The manual clock starts at 1000: 1000 + 250 = 1250, and 30000 more make 31250.
    EXPECT_EQ (seenFirst, 1250u);
    EXPECT_EQ (seenWall, wall);
    EXPECT_EQ (seenSecond, 31250u);
    // Exactly 30000 ms lie between the readings, so a span equal to the limit counts as elapsed.
    EXPECT_TRUE (kplat::sys::msElapsed (seenSecond, seenFirst, 30000));
}

TEST (Accel, ClearZeroesSamplesAndBuffers)
{
    float samples[5] = { 1, 2, 3, 4, 5 };
    kplat::accel::clear (samples, 3);
    // The count is 3, so 4 and 5 behind it must stay untouched.
    EXPECT_EQ (std::vector<float> (samples, samples + 5), (std::vector<float> { 0, 0, 0, 4, 5 }));

    juce::AudioBuffer<float> b (2, 8);
    // A new AudioBuffer does not initialise its samples; zero gain gives them a known value first.
    b.applyGain (0.0f);
    // The last sample of the last channel is the one a clear that stops short would leave behind.
    b.setSample (1, 7, 0.5f);
    kplat::accel::clear (b);
    EXPECT_EQ (b.findMinMax (1, 0, 8), juce::Range<float>());
    kplat::accel::clear (nullptr, 4);   // nothing to do, no crash
}
