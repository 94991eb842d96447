// Allocation failure on request, for programs that link FailingAllocation.cpp: it
// replaces the nothrow forms of operator new and operator new[]. Each replacement takes
// its memory from the ordinary form, so the ordinary deletes free it.
#pragma once

#include <cstddef>

// A nothrow allocation of exactly this many bytes fails, once, and the value goes back
// to 0; 0 arms nothing.
extern std::size_t gFailArrayBytes;   // operator new[]
extern std::size_t gFailObjectBytes;  // operator new
