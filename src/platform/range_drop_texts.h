// The log texts of a range the pipeline removes without an image. The lumora command reads
// them back from the log file to say why a plate gave no image.
#pragma once

// Followed by the side ratio ("%5.2f").
constexpr char kBadRatioText[] = "remove range with bad X/Y ratio, ratio: ";
// Preceded by the number of ranges ("%i").
constexpr char kTooSmallText[] = " range(s) removed (too small)";
