#include "platform/host/AudioFiles.h"

#include <cmath>
#include <memory>

namespace kplat::host
{
namespace
{
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, juce::String& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot open '" + file.getFullPathName() + "': no such file";
            return {};
        }

        juce::AudioFormatManager formats;
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
        {
            error = "cannot read '" + file.getFullPathName() + "': not a readable WAV or AIFF file";
            return {};
        }

        const double rate = reader->sampleRate;
        if (! std::isfinite (rate) || rate < 1000.0 || rate > 768000.0)
        {
            error = "cannot use '" + file.getFullPathName() + "': unsupported sample rate "
                    + juce::String (rate);
            return {};
        }
        if (reader->numChannels < 1 || reader->numChannels > 64)
        {
            error = "cannot use '" + file.getFullPathName() + "': unsupported channel count "
                    + juce::String ((int) reader->numChannels);
            return {};
        }
        return reader;
    }

    // The file's format and shape, with room for `length` samples per channel.
    void describe (const juce::File& file, const juce::AudioFormatReader& reader, int length, LoadedAudio& out)
    {
        out.file = file;
        out.formatName = reader.getFormatName();
        out.sampleRate = reader.sampleRate;
        out.bitsPerSample = (int) reader.bitsPerSample;
        out.floatingPoint = reader.usesFloatingPointData;
        out.samples.setSize ((int) reader.numChannels, length);
    }
} // namespace

bool AudioFiles::probe (const juce::File& file, LoadedAudio& out, juce::int64& lengthInSamples,
                        juce::String& error)
{
    auto reader = openReader (file, error);
    if (reader == nullptr)
        return false;

    describe (file, *reader, 0, out);
    lengthInSamples = reader->lengthInSamples;
    return true;
}

bool AudioFiles::load (const juce::File& file, LoadedAudio& out, juce::String& error)
{
    auto reader = openReader (file, error);
    if (reader == nullptr)
        return false;

    const juce::int64 length = reader->lengthInSamples;
    if (length <= 0)
    {
        error = "cannot use '" + file.getFullPathName() + "': the file holds no samples";
        return false;
    }
    if (length > kMaxSamples)
    {
        error = "cannot use '" + file.getFullPathName() + "': longer than the host loads ("
                + juce::String (length) + " samples)";
        return false;
    }

    describe (file, *reader, (int) length, out);
    out.samples.clear();
    if (! reader->read (&out.samples, 0, (int) length, 0, true, true))
    {
        error = "cannot read '" + file.getFullPathName() + "': the audio data is damaged";
        return false;
    }
    return true;
}

bool AudioFiles::writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer,
                           double sampleRate, bool float32, juce::String& error)
{
    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create the folder of '" + file.getFullPathName() + "'";
        return false;
    }

    // Written beside the target and moved over it, so a failed write never
    // leaves half a file under the final name.
    const juce::File temp = file.getSiblingFile (file.getFileName() + ".part");
    temp.deleteFile();
    {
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
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        {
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
