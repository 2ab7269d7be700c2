// What the descriptor tells the host of the module.
#ifndef POLAR_ABOUT_H
#define POLAR_ABOUT_H

namespace polar {

inline constexpr char kIdentifier[] = "Quorvel_GUI-Amb";
inline constexpr char kDisplayName[] = "Quorvel_GUI-Ambrith";
// Eight lines joined by a line feed, none after the last.
inline constexpr char kAboutText[] =
    "Quorvel_GUI-Ambrith 1.1 : Quorvel-modules (c) Quorvel-modules, all rights reserved\n"
    "\n"
    "Converts cartesian to polar\n"
    "\n"
    "Distance = Sqrt(x2+y2);\n"
    "Angle = ArcTan(Y/X);\n"
    "\n"
    "Mode : 180 degrees or 360 degrees";

}  // namespace polar

#endif  // POLAR_ABOUT_H
