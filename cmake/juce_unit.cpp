// Anchor source so that the JUCE module sources have a library to live in.
