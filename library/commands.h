#pragma once

#include <string_view>

#include "library/index.h"

namespace torvex::library {

// LIST: the index of the open library as a table, with totals and the compression ratio.
void ListLibrary(LibraryState& library);

}  // namespace torvex::library
