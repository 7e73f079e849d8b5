#include "base/Log.h"

#include "base/BoundedQueue.h"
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

    //==============================================================================
    struct AsyncLine
    {
        size_t length = 0;
        char text[kAsyncLogLineBytes] = {};
    };

    // Static and all zero at the start: the audio thread's first line finds it ready.
    constinit BoundedQueue<AsyncLine, kAsyncLogLines> asyncLines;
    constinit std::atomic<int> asyncDrops { 0 };

    /** The message thread's writer of the lines logAsync holds. */
    class AsyncLogWriter : private juce::Timer,
                           public juce::DeletedAtShutdown
    {
    public:
        /** Starts the writer unless it runs. Message thread. */
        static void ensureRunning()
        {
            if (instance == nullptr)
                instance = new AsyncLogWriter();
        }

        ~AsyncLogWriter() override
        {
            stopTimer();
            writeAsyncLogLines();
            instance = nullptr;
        }

    private:
        AsyncLogWriter() { startTimer (20); }
        void timerCallback() override { writeAsyncLogLines(); }

        static inline AsyncLogWriter* instance = nullptr;
    };

    /** The message manager that will write the line, or null when there is none (any more). */
    juce::MessageManager* acceptingManager() noexcept
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && ! mm->hasStopMessageBeenSent() ? mm : nullptr;
    }

    void handOver (const char* utf8, size_t n) noexcept
    {
        auto* mm = acceptingManager();
        if (mm == nullptr)
            return;

        if (n >= kAsyncLogLineBytes)
        {
            // Cut before a continuation byte, so that no character is split.
            n = kAsyncLogLineBytes - 1;
            while (n > 0 && (static_cast<unsigned char> (utf8[n]) & 0xC0) == 0x80)
                --n;
        }
        const bool queued = asyncLines.tryPush ([&] (AsyncLine& line)
                                                {
                                                    std::memcpy (line.text, utf8, n);
                                                    line.text[n] = 0;
                                                    line.length = n;
                                                });
        if (! queued)
            asyncDrops.fetch_add (1, std::memory_order_relaxed);

        // The framework's isThisTheMessageThread takes a mutex; the thread id itself is a plain read.
        if (mm->getCurrentMessageThread() == juce::Thread::getCurrentThreadId())
            AsyncLogWriter::ensureRunning();
    }
} // namespace

void log (const juce::String& text)
{
    if (auto* mm = acceptingManager(); mm != nullptr && mm->isThisTheMessageThread())
        AsyncLogWriter::ensureRunning();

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

void logAsync (const juce::String& text) noexcept
{
    // A juce::String keeps UTF-8: its bytes are read in place, not converted.
    handOver (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void logAsync (const char* utf8) noexcept
{
    if (utf8 != nullptr)
        handOver (utf8, std::strlen (utf8));
}

void writeAsyncLogLines()
{
    juce::String text;
    while (asyncLines.tryPop ([&] (AsyncLine& line) { text = juce::String::fromUTF8 (line.text, (int) line.length); }))
        log (text);
}

int droppedAsyncLogLines() noexcept { return asyncDrops.load (std::memory_order_relaxed); }
} // namespace ksm
