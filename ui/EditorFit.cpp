// The window's size: fitted to what the list needs within the screen, growth
// at once, a shrink held back a moment, height-only fits after row
// animations, no following of a resize loop, the height buttons, and the size
// kept in window.txt.
#include "ui/KestraneEditor.h"

#include "base/Log.h"
#include "base/SettingsFiles.h"
#include "platform/sys/Seams.h"

#include <algorithm>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ksm
{
KestraneEditor::FitLoop KestraneEditor::fitLoop;

namespace
{
    /** The largest side a saved size keeps, px: wider than any screen, and small enough that
        the fit's margins never overflow. */
    constexpr juce::int64 kMaxSavedSide = 16384;
    /** A larger window.txt was not written by the window; it is not read. */
    constexpr int kMaxSizeFileBytes = 1 << 20;

    /** The text of `file` when it is a regular file of at most `limit` bytes. Nothing else is
        opened for reading (a FIFO would hold the window until someone writes to it), and the
        read stops past the limit, so a file that grows while it is read is refused too. */
    std::optional<juce::String> smallRegularFileText (const juce::File& file, int limit)
    {
        // Looked at before it is opened, and the opened file once more: it may be replaced in between.
        const auto path = file.getFullPathName().toStdString();
        struct stat named {};
        if (::stat (path.c_str(), &named) != 0 || ! S_ISREG (named.st_mode) || named.st_size > limit)
            return std::nullopt;
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::optional<juce::String> text;
        struct stat info {};
        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= limit)
        {
            juce::MemoryBlock bytes ((size_t) limit + 1);
            size_t got = 0;
            for (ssize_t n = 1; n > 0 && got < bytes.getSize();)
            {
                n = ::read (fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);
                if (n > 0)
                    got += (size_t) n;
                else if (n < 0 && errno == EINTR)
                    n = 1;
                else if (n < 0)
                    got = bytes.getSize(); // unreadable: refused as too long
            }
            if (got <= (size_t) limit)
                text = juce::String::createStringFromData (bytes.getData(), (int) got);
        }
        ::close (fd);
        return text;
    }

    void dropOldFits (std::vector<double>& times, double now)
    {
        times.erase (std::remove_if (times.begin(), times.end(), [now] (double t) { return now - t > 5000.0; }), times.end());
    }
} // namespace

juce::Rectangle<int> KestraneEditor::screenArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (getPeer() == nullptr)
    {
        if (const auto* primary = displays.getPrimaryDisplay())
            return primary->userArea;
        return { 0, 0, 1920, 1080 };
    }
    const auto onScreen = getScreenBounds();
    const juce::Displays::Display* best = nullptr;
    juce::int64 bestOverlap = -1;
    for (const auto& d : displays.displays)
    {
        const auto overlap = d.totalArea.getIntersection (onScreen);
        const auto area = (juce::int64) overlap.getWidth() * overlap.getHeight();
        if (area >= bestOverlap)
        {
            bestOverlap = area;
            best = &d;
        }
    }
    return best != nullptr ? best->userArea : juce::Rectangle<int> (0, 0, 1920, 1080);
}

std::optional<juce::Point<int>> KestraneEditor::sizeInText (const juce::String& text)
{
    // One walk over the text: the number at the start of each blank-separated piece (an
    // optional sign, then digits; 0 when there is none), exactly two pieces.
    auto p = text.getCharPointer();
    const auto piece = [&p]
    {
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        juce::int64 v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = std::min (v * 10 + (*p - '0'), kMaxSavedSide + 1);
        while (*p != 0 && *p != ' ')
            ++p;
        return negative ? -v : v;
    };
    const auto w = piece();
    if (*p != ' ')
        return std::nullopt;
    ++p;
    const auto h = piece();
    if (*p != 0 || w < 600 || h < 200)
        return std::nullopt;
    return juce::Point<int> ((int) std::min (w, kMaxSavedSide), (int) std::min (h, kMaxSavedSide));
}

juce::Point<int> KestraneEditor::savedSize()
{
    if (const auto text = smallRegularFileText (winSizeFile(), kMaxSizeFileBytes))
        if (const auto size = sizeInText (*text))
        {
            userHeight = size->y;
            return *size;
        }
    return { 720, 320 };
}

void KestraneEditor::writeWindowSize (int w, int h)
{
    const auto file = winSizeFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::String (w) + " " + juce::String (h), false, false, nullptr);
}

void KestraneEditor::ownSetBounds (int x, int y, int w, int h)
{
    ownResize = true;
    lastFitMs = kplat::sys::nowMsHiRes();
    setBounds (x, y, w, h);
    ownResize = false;
}

void KestraneEditor::resizeNow (int W, int H, bool initial)
{
    fittedW = hostW = W;
    fittedH = hostH = H;
    fitRetry = false;
    ownResize = true;
    log ("editor: fit -> " + juce::String (W) + "x" + juce::String (H) + " (needed " + juce::String (neededW) + "x"
         + juce::String (neededH) + ", scale " + juce::String (juce::Component::getApproximateScaleFactorForComponent (this), 2)
         + (initial ? ", initial" : "") + ")");
    const double now = kplat::sys::nowMsHiRes();
    fitLoop.times.push_back (now);
    lastFitMs = now;
    setBounds (getX(), getY(), W, H);
    if (docController != nullptr && ! initial)
        writeWindowSize (W, H);
    repaint();
    ownResize = false;
    fittedOnce = true;
}

void KestraneEditor::fitToContent (bool initial)
{
    if (fitLoop.inFit)
        return;
    const juce::ScopedValueSetter<bool> fitting (fitLoop.inFit, true);

    const auto screen = screenArea();
    const int maxW = juce::jmax (screen.getWidth(), 1080) - 40, maxH = juce::jmax (screen.getHeight(), 230) - 80;
    const int wantW = neededH > maxH ? neededW + 16 : neededW;
    const int targetW = wantW < 1040 ? 1040 : juce::jmin (wantW, maxW);
    const int targetH = neededH < 150 ? 150 : juce::jmin (neededH, maxH);
    const double now = kplat::sys::nowMsHiRes();

    if (initial)
    {
        dropOldFits (fitLoop.times, now);
        resizeNow (targetW, targetH, true);
        return;
    }

    const int W = fittedW > 0 ? juce::jmax (targetW, fittedW) : targetW, H = targetH;
    if (fitPending)
    {
        if (analysisShown)
            return;
        fitPending = false;
        fitRetry = false;
        if (H < getHeight() && (rowsAnimating || now * 0.001 - animEndSec < 0.25))
        {
            fitPending = true;
            return;
        }
        if (H != getHeight())
        {
            ownSetBounds (getX(), getY(), getWidth(), H);
            fittedOnce = true;
            fittedW = hostW = getWidth();
            fittedH = hostH = H;
            log ("editor: resized once to " + juce::String (getWidth()) + "x" + juce::String (H));
        }
        return;
    }

    if (W == fittedW && H == fittedH)
    {
        fittedOnce = true;
        fitRetry = false;
        return;
    }
    if (fittedOnce && W == getWidth() && getHeight() - H >= 0 && getHeight() - H <= 48)
    {
        fittedW = W;
        fittedH = H;
        fitRetry = false;
        return;
    }

    dropOldFits (fitLoop.times, now);
    if (fitLoop.times.size() >= 4)
    {
        if (now - fitLoop.lastLog > 5000.0)
        {
            fitLoop.lastLog = now;
            log ("editor: resize loop stopped (4 resizes in 5 s) - keeping " + juce::String (getWidth()) + "x"
                 + juce::String (getHeight()));
        }
        fittedW = W;
        fittedH = H;
        fitRetry = false;
        return;
    }

    if (fitFromRetry || (fittedH > 0 && H > fittedH))
    {
        resizeNow (W, H, false);
        return;
    }
    if (fitRetry && fitRetryW == W && fitRetryH == H)
        return;
    fitRetryW = W;
    fitRetryH = H;
    fitRetryMs = now;
    fitRetry = true;
}

void KestraneEditor::heightStep (int asked)
{
    const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const int maxH = juce::jmax (150, primary != nullptr ? primary->userArea.getHeight() - 80 : 1000);
    const int f = asked < 150 ? 150 : juce::jmin (asked, maxH);
    if (f == getHeight())
        return;
    userHeight = neededH = f;
    fittedH = hostH = f;
    ownSetBounds (getX(), getY(), getWidth(), f);
    writeWindowSize (getWidth(), f);
    log ("user: window height " + juce::String (f));
}
} // namespace ksm
