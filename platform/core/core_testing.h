#pragma once
// Test seams of platform/core, for test programs only.

namespace qv {

// Forgets the cached data folder (tests change XDG_DATA_HOME between cases).
void ResetPathCacheForTests();

// Makes WriteFileAtomic fail after writing this many bytes of the temporary
// file (negative: off), as a full disk or a crash would.
void SetWriteFailureForTests(long long afterBytes);

}  // namespace qv
