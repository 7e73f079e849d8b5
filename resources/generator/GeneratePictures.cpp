// Paints the embedded pictures into a folder:
//   ksm_picture_generator <output folder> <Inter-SemiBold.otf>
// The build target ksm_pictures writes them into resources/pictures/.

#include "resources/generator/PictureGenerator.h"

#include <iostream>

// Returns 2 for a wrong argument count, 1 when a file or folder fails, and 0 once the pictures are
// written.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: ksm_picture_generator <output folder> <Inter-SemiBold.otf>\n";
        return 2;
    }

    // getChildFile returns an absolute path as it is, so both arguments may be absolute or
    // relative to the working directory.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File fontFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    juce::MemoryBlock font;
    if (! fontFile.loadFileAsData (font) || font.getSize() == 0)
    {
        std::cerr << "cannot read the font " << fontFile.getFullPathName() << "\n";
        return 1;
    }
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // The pictures are generated and encoded in memory before the first is written. A failed write
    // stops the loop and leaves the earlier files in place.
    for (const auto& p : ksm::pictures::generateAll (font))
    {
        const auto f = folder.getChildFile (p.fileName);
        if (! f.replaceWithData (p.bytes.getData(), p.bytes.getSize()))
        {
            std::cerr << "cannot write " << f.getFullPathName() << "\n";
            return 1;
        }
        std::cout << p.fileName << " " << p.bytes.getSize() << " bytes\n";
    }
    return 0;
}
