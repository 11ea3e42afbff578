#pragma once
// Windows side of the host lookup, for the DLL's own use.

namespace zelvani::platform::win32 {

// Called when the process is terminating: host objects still held (the last
// one looked up outlives the passes) are then dropped without Release,
// because COM may already be gone.
void abandonHostReferences() noexcept;

}  // namespace zelvani::platform::win32
