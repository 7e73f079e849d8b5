#include "base/Log.h"

#include "base/SettingsFiles.h"

#include <juce_events/juce_events.h>

namespace ksm
{
namespace
{
    juce::CriticalSection& logLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    // Every LF becomes CR LF; an existing CR LF stays one pair.
    juce::MemoryBlock toCrLf (const juce::String& record)
    {
        const char* s = record.toRawUTF8();
        const auto n = record.getNumBytesAsUTF8();
        juce::MemoryOutputStream out (n + 16);
        for (size_t i = 0; i < n; ++i)
        {
            if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
                out.writeByte ('\r');
            out.writeByte (s[i]);
        }
        return out.getMemoryBlock();
    }
} // namespace

void log (const juce::String& text)
{
    const juce::ScopedLock sl (logLock());

    const auto folder = settingsFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile ("log.txt");

    if (file.existsAsFile() && file.getSize() > kLogRotateBytes)
    {
        const auto old = folder.getChildFile ("log.old.txt");
        old.deleteFile();
        if (! file.moveFileTo (old))
            file.deleteFile();
    }

    if (! file.existsAsFile())
    {
        juce::FileOutputStream bomOut (file);
        if (bomOut.openedOk())
        {
            static const unsigned char bom[] = { 0xEF, 0xBB, 0xBF };
            bomOut.write (bom, sizeof (bom));
        }
    }

    const auto stamp = juce::Time (juce::Time::currentTimeMillis()).formatted ("%Y-%m-%d %H:%M:%S ");
    const auto bytes = toCrLf (stamp + text + "\n");

    juce::FileOutputStream out (file, 16384);
    if (out.openedOk())
        out.write (bytes.getData(), bytes.getSize());
}

void logAsync (const juce::String& text)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([line = text] { log (line); });
}
} // namespace ksm
