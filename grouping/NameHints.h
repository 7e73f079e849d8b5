#pragma once

#include <string>

namespace ksm
{
/** Instrument classes read from names; two tracks of the same class other than
    kOther are related. */
namespace instrumentClasses
{
    inline constexpr int kOther = 0; // room, ambience or none of the others
    inline constexpr int kDrums = 1;
    inline constexpr int kBass = 2;
    inline constexpr int kKeys = 3;
    inline constexpr int kHarmonica = 4;
    inline constexpr int kGuitar = 5;
    inline constexpr int kVocals = 6;
    inline constexpr int kSynth = 7;
    inline constexpr int kStrings = 8;
    inline constexpr int kWinds = 9;
} // namespace instrumentClasses

/** The instrument class 0..9 that a UTF-8 track or file name suggests (English
    words in any case, Russian stems with a small or capital first letter); room
    words win over everything else. Any thread. */
int instrumentClassOfName (std::string name);

/** How much a name suggests an overhead (2, or 1 for a right-hand overhead) or a
    room microphone (-1); 0 for neither. Any thread. */
int overheadNameRank (std::string name);

namespace groups
{
    /** The side a file name marks: 'L', 'R', '1', '2', or 0 for none. Any thread. */
    char stereoNameSide (std::string name);
} // namespace groups
} // namespace ksm
