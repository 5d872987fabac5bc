#pragma once
// A task result that must fit in one message of the service's size: a command that printed
// more than the service accepts would otherwise have its result refused on every attempt,
// and the service would never hear how the task ended. The output already went out whole as
// progress chunks, so the result keeps the end of its output texts and says how much of the
// start it left out.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace hx::runner {

// The compact JSON text of `result` ("{}" if it cannot be written), at most `max_bytes` long
// when the starts of its "stdout" and "stderr" texts can be cut to get there (the longer one
// first); each cut text begins with "[{n} bytes of earlier output left out]\n". A result that
// fits, or one without such texts to cut, is written unchanged.
std::string result_text_within(const nlohmann::json& result, std::size_t max_bytes);

}  // namespace hx::runner
