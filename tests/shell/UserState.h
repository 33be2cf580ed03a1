#pragma once
// The per-user store as the tests of the window see it: each test starts
// with none (see the user-state fixture of each platform).

namespace ostrel {

// Stores an "Enabled" value that cannot be read as a 32-bit integer.
void StoreUnreadableEnabled();

}  // namespace ostrel
