#pragma once

#include "bmp/palette.h"
#include "platform/dos/console.h"

namespace torvex::library {

// Prints what the colour remapping of one picture could not match, as ADD reports it: two lines
// for a colour of the table that a pixel uses (its best fit), one for an unused one (made black),
// and for a true-colour picture one line of the sums.
void WriteRemapReport(dos::Console& out, const bmp::RemapReport& report);

}  // namespace torvex::library
