#pragma once
// Test builds only: faults the proxy's tests cause on purpose where nothing else can cause them.
#ifdef HALVANTH_TEST_HOOKS
#include <cstddef>
#include <optional>

namespace hx::auth_proxy::test_hooks {

// The next forward throws on the forwarding thread instead of sending anything.
void throw_in_next_forward();
// Called by the forwarding thread before each forward; throws once after the call above.
void before_forward();

// Request bodies cannot get storage beyond `bytes` (nullopt: as much as the process can).
void cap_body_storage(std::optional<std::size_t> bytes);
// Called before body storage grows to `bytes`; throws std::bad_alloc beyond the cap.
void before_body_storage(std::size_t bytes);

}  // namespace hx::auth_proxy::test_hooks
#endif
