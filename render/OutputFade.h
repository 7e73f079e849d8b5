#pragma once

namespace ksm
{
/** The renderer's output fade: a quick fade to silence when a read miss tears
    a gap into the render, and a smooth way back once reads succeed. Holds the
    gain reached at the end of the last block. Audio thread. */
struct OutputFade
{
    /** 1 at construction and after preparing; 0 after a fade-out. */
    float gain = 1.0f;

    /** Fades the first `count` channels of an n-sample block in place: out
        over `outLength` samples from the current gain (the rest of the block
        silent), or in by 1 / `inLength` per sample up to 1 (continuing from the
        stored gain in the next block). A null channel is skipped. */
    void process (float* const* channels, int count, int n, bool fadeOut, int outLength, int inLength) noexcept;
};
} // namespace ksm
