#pragma once
// The symbol table at the end of the listing, sorted, in two columns.

namespace zq {

struct Assembly;

/// Appends the table of entries first .. last to the listing.
void WriteSymbolListing(Assembly& assembly, int first, int last);

}  // namespace zq
