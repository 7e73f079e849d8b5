/*
 * Loads WAV and AIFF files whole into float buffers and writes WAV files, with failures reported
 * as false plus a one-line reason. Both probe and load start in openReader, which tests what the
 * header claims against the real file before sample memory is allocated; load then asks canHold
 * about the size, allocates and reads. The byte stream under the format reader is wrapped in a
 * watch, because the reader's own result does not tell when bytes were missing. Writing goes to a
 * neighbouring temporary file that is moved over the target at the end.
 */
#include "platform/host/AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace kplat::host
{
namespace
{
    /** Passes reads through and remembers a short one: the format readers fill
        what a file lacks with zeros and report success. */
    class ShortReadWatch : public juce::InputStream
    {
    public:
        // The stream must not be null, since the calls below are forwarded to it unchecked.
        explicit ShortReadWatch (std::unique_ptr<juce::InputStream> s) : inner (std::move (s)) {}

        juce::int64 getTotalLength() override { return inner->getTotalLength(); }
        bool isExhausted() override { return inner->isExhausted(); }
        juce::int64 getPosition() override { return inner->getPosition(); }
        bool setPosition (juce::int64 p) override { return inner->setPosition (p); }

        int read (void* dest, int n) override
        {
            const int got = inner->read (dest, n);
            // Sticky: one short read, or an error returned as a negative count, keeps the flag set
            // through later good reads. Whoever wants to judge a particular read clears it first.
            cameShort = cameShort || got < n;
            return got;
        }

        bool cameShort = false;

    private:
        std::unique_ptr<juce::InputStream> inner;
    };

    // A default-made OpenFile, with a null reader, is how openReader reports failure, so callers
    // test the reader before they touch the watch. The watch lives on the heap, so its pointer
    // stays valid when this struct is moved, but not once the reader is gone.
    struct OpenFile
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        ShortReadWatch* watch = nullptr; // owned by the reader
    };

    juce::String damaged (const juce::File& file, const juce::String& why)
    {
        return "cannot read '" + file.getFullPathName() + "': the audio data is damaged (" + why + ")";
    }

    juce::String cutShort (const juce::File& file, juce::int64 frames)
    {
        return damaged (file, "the file ends before the " + juce::String (frames) + " frames its header claims");
    }

    // Opens the file and checks everything its header claims, the length
    // against where the file really ends included, before anything is held.
    OpenFile openReader (const juce::File& file, juce::String& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot open '" + file.getFullPathName() + "': no such file";
            return {};
        }
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
        {
            error = "cannot open '" + file.getFullPathName() + "': " + stream->getStatus().getErrorMessage();
            return {};
        }
        // Asked for now because the stream is moved into the watch a few lines down.
        const juce::int64 fileSize = stream->getTotalLength();

        juce::AudioFormatManager formats;
        // The manager takes ownership of the two format objects and deletes them at the end of
        // this function; the reader does not need them afterwards.
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);

        OpenFile f;
        f.watch = new ShortReadWatch (std::move (stream));
        // The stream belongs to this call from here on. When no format accepts it, it is destroyed
        // and the watch pointer dangles, which is why the failure branch returns a fresh empty
        // OpenFile instead of f.
        f.reader.reset (formats.createReaderFor (std::unique_ptr<juce::InputStream> (f.watch)));
        if (f.reader == nullptr)
        {
            error = "cannot read '" + file.getFullPathName() + "': not a readable WAV or AIFF file";
            return {};
        }
        auto& reader = *f.reader;

        const double rate = reader.sampleRate;
        // The finiteness test has to be there: a NaN rate compares false with both limits and
        // would pass the range check alone.
        if (! std::isfinite (rate) || rate < AudioFiles::kMinRate || rate > AudioFiles::kMaxRate)
        {
            error = "cannot use '" + file.getFullPathName() + "': unsupported sample rate " + juce::String (rate);
            return {};
        }
        // Refusing zero channels here also keeps the frame size below from being zero, which would
        // make the later division fail.
        if (reader.numChannels < 1 || reader.numChannels > 64)
        {
            error = "cannot use '" + file.getFullPathName() + "': unsupported channel count "
                    + juce::String ((int) reader.numChannels);
            return {};
        }
        // The readers convert only these; another width would read as noise,
        // and a very wide one never gets through a read.
        const int bits = (int) reader.bitsPerSample;
        // With at least one channel and at least 8 bits, a frame is at least one byte, as the
        // length check below needs for its divisor.
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        {
            error = "cannot use '" + file.getFullPathName() + "': unsupported sample format (" + juce::String (bits)
                    + "-bit)";
            return {};
        }

        const juce::int64 frames = reader.lengthInSamples;
        if (frames < 0)
        {
            error = damaged (file, "its header claims a negative length");
            return {};
        }
        // A length of zero is let through: load refuses it later through canHold, while probe
        // hands it on as a length of 0.
        if (frames > 0)
        {
            // Past the file's size for certain; otherwise the last frame must be there.
            const juce::int64 bytesPerFrame = (juce::int64) reader.numChannels * bits / 8;
            // Dividing the file size avoids multiplying a claimed length that could overflow. With
            // 2 channels of 24 bits a frame takes 6 bytes, so a file of 6000044 bytes can hold at
            // most 1000007 frames and a claim of 1000008 is refused. The header's bytes count as
            // room too, so a file missing just a few frames can pass this test.
            if (frames > fileSize / bytesPerFrame)
            {
                error = cutShort (file, frames);
                return {};
            }
            // One frame is enough to prove the end is there, so the cost does not grow with the
            // length of the file.
            juce::AudioBuffer<float> last ((int) reader.numChannels, 1);
            // Cleared because parsing the header may already have run into the end of the file;
            // just the read of the last frame should count.
            f.watch->cameShort = false;
            if (! reader.read (&last, 0, 1, frames - 1, true, true) || f.watch->cameShort)
            {
                error = cutShort (file, frames);
                return {};
            }
        }
        return f;
    }

    // The file's format and shape, with room for `length` samples per channel.
    void describe (const juce::File& file, const juce::AudioFormatReader& reader, int length, LoadedAudio& out)
    {
        out.file = file;
        out.formatName = reader.getFormatName();
        out.sampleRate = reader.sampleRate;
        out.bitsPerSample = (int) reader.bitsPerSample;
        out.floatingPoint = reader.usesFloatingPointData;
        // The one large allocation, and it comes last: if it throws, the fields above are already
        // filled in. The new samples are not zeroed.
        out.samples.setSize ((int) reader.numChannels, length);
    }
} // namespace

bool AudioFiles::canHold (const juce::File& file, int channels, juce::int64 frames, juce::String& error)
{
    // Passing both tests also keeps the frame count within an int, which load relies on when it
    // casts: even with one channel, 2 GiB at 4 bytes a sample is 536870912 frames. A size of
    // exactly the limit is accepted.
    if (frames <= 0)
    {
        error = "cannot use '" + file.getFullPathName() + "': the file holds no samples";
        return false;
    }
    const juce::int64 bytes = bytesInMemory (channels, frames);
    if (bytes > kMaxFileBytes)
    {
        error = "cannot use '" + file.getFullPathName() + "': " + juce::String (channels) + " channel(s) of "
                + juce::String (frames) + " frames need " + sizeText (bytes) + " in memory, more than the "
                + sizeText (kMaxFileBytes) + " the host holds of one file";
        return false;
    }
    return true;
}

namespace
{
    // Shared by hasAudioName and inFolder, so that both agree on what counts as an audio file.
    constexpr const char* kAudioPatterns = "*.wav;*.aif;*.aiff";
}

bool AudioFiles::hasAudioName (const juce::File& file)
{
    // Case follows the platform: "TAKE.WAV" matches where file names ignore case, and does not
    // where they are case sensitive.
    for (const auto& pattern : juce::StringArray::fromTokens (kAudioPatterns, ";", ""))
        if (file.getFileName().matchesWildcard (pattern, ! juce::File::areFileNamesCaseSensitive()))
            return true;
    return false;
}

juce::Array<juce::File> AudioFiles::inFolder (const juce::File& folder)
{
    // The false keeps the search out of subfolders.
    auto found = folder.findChildFiles (juce::File::findFiles, false, kAudioPatterns);
    // The directory listing has no dependable order, so it is sorted here. Names compare character
    // by character, not by number: "mic10.wav" comes before "mic2.wav".
    std::sort (found.begin(), found.end(),
               [] (const juce::File& x, const juce::File& y) { return x.getFileName() < y.getFileName(); });
    return found;
}

juce::String AudioFiles::rateText (double rate)
{
    const double whole = std::round (rate);
    // Rates within a billionth of a whole number print without decimals, which hides rounding
    // noise from the file's header.
    return std::abs (rate - whole) < 1.0e-9 ? juce::String ((juce::int64) whole) : juce::String (rate, 3);
}

juce::int64 AudioFiles::bytesInMemory (int channels, juce::int64 frames) noexcept
{
    constexpr juce::int64 most = std::numeric_limits<juce::int64>::max();
    if (channels <= 0 || frames <= 0)
        return 0;
    const juce::int64 perFrame = (juce::int64) channels * (juce::int64) sizeof (float);
    // The limit is tested by division before the product is formed. Two channels take 8 bytes a
    // frame, so 48000 frames give 384000 bytes. A saturated result is far above kMaxFileBytes, so
    // canHold still refuses the file.
    return frames > most / perFrame ? most : frames * perFrame;
}

juce::String AudioFiles::sizeText (juce::int64 bytes)
{
    constexpr double mib = 1024.0 * 1024.0;
    const double b = (double) bytes;
    // MiB are rounded up, so one byte reads "1 MiB" and not "0 MiB"; from 1024 MiB on the text
    // changes to GiB with one decimal.
    return b >= 1024.0 * mib ? juce::String (b / (1024.0 * mib), 1) + " GiB" : juce::String ((juce::int64) std::ceil (b / mib)) + " MiB";
}

bool AudioFiles::probe (const juce::File& file, LoadedAudio& out, juce::int64& lengthInSamples,
                        juce::String& error)
{
    auto f = openReader (file, error);
    if (f.reader == nullptr)
        return false;

    // A length of 0 still sets the number of channels on the buffer, which is how the caller
    // learns the channel count without any samples being held.
    describe (file, *f.reader, 0, out);
    lengthInSamples = f.reader->lengthInSamples;
    return true;
}

bool AudioFiles::load (const juce::File& file, LoadedAudio& out, juce::String& error)
{
    auto f = openReader (file, error);
    if (f.reader == nullptr)
        return false;
    auto& reader = *f.reader;

    const juce::int64 length = reader.lengthInSamples;
    // Must come before the allocation and the casts to int below, which depend on the limit it
    // enforces.
    if (! canHold (file, (int) reader.numChannels, length, error))
        return false;
    const juce::int64 bytes = bytesInMemory ((int) reader.numChannels, length);

    try
    {
        describe (file, reader, (int) length, out);
    }
    catch (const std::bad_alloc&)
    {
        // Gives back whatever the buffer held. The descriptive fields of out may already be
        // filled, so callers go by the return value.
        out.samples = {};
        error = "cannot load '" + file.getFullPathName() + "': not enough memory for its " + sizeText (bytes)
                + " of samples";
        return false;
    }
    out.samples.clear();
    f.watch->cameShort = false;
    // The reader returns true even when it padded missing data with zeros, so the watch has to be
    // asked as well. This catches gaps the last-frame check in openReader cannot see.
    if (! reader.read (&out.samples, 0, (int) length, 0, true, true) || f.watch->cameShort)
    {
        out.samples = {};
        error = damaged (file, "a read came back short");
        return false;
    }
    return true;
}

bool AudioFiles::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                           double sampleRate, bool float32, juce::String& error)
{
    // Creates missing parent folders too, and succeeds when the folder already exists.
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create the folder of '" + file.getFullPathName() + "'";
        return false;
    }

    // Written beside the target and moved over it, so a failed write never
    // leaves half a file under the final name.
    const juce::File temp = file.getSiblingFile (file.getFileName() + ".part");
    // A FileOutputStream appends to an existing file, so a leftover from an interrupted run has to
    // go first.
    temp.deleteFile();
    {
        // The inner block ends the writer's life before the move: its destructor completes the WAV
        // header and closes the file.
        auto stream = std::make_unique<juce::FileOutputStream> (temp);
        if (! stream->openedOk())
        {
            error = "cannot write '" + file.getFullPathName() + "': " + stream->getStatus().getErrorMessage();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(),
                                 float32 ? 32 : 24, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot write '" + file.getFullPathName() + "': no WAV writer for this layout";
            temp.deleteFile();
            return false;
        }
        // Released after the null check, not before: a failed createWriterFor leaves the stream
        // with the caller, while after a successful one both owners would delete it.
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        {
            // The file has to be closed before it is deleted, since some platforms refuse to
            // delete an open file.
            writer.reset();
            temp.deleteFile();
            error = "cannot write '" + file.getFullPathName() + "': the disk refused the data";
            return false;
        }
    }

    if (! temp.moveFileTo (file))
    {
        temp.deleteFile();
        error = "cannot write '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}
} // namespace kplat::host
