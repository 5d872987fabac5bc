#pragma once
// JSON text for event frames, with fast paths for long strings (results and uploads carry
// tens of megabytes of base64, which nlohmann's per-character lexer and serializer take
// most of a second for). Output matches nlohmann::json's compact dump (keys in the object's
// order, invalid UTF-8 replaced); input is read as nlohmann reads it, except that a leading
// byte order mark and anything after a NUL byte are refused where nlohmann skips or stops.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hx::sio {

// Appends the compact JSON text of `value` to `out`.
void append_json(std::string& out, const nlohmann::json& value);
// Appends `text` as a JSON string, as append_json writes a string value.
void append_json_string(std::string& out, std::string_view text);

// Parses one JSON text (surrounding whitespace allowed); nesting deeper than a fixed
// bound is refused rather than risking the stack, and a text of more than `max_values`
// values (every array element, member value and the top value count) rather than the memory.
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_values = SIZE_MAX);

// An event's array, `["name", arg, ...]`, read in one pass without a JSON value for the name:
// true exactly when parse_json would accept the text as an array whose first element is a
// string, with `args` the elements after it. False says nothing of why.
bool parse_event_json(std::string_view text, std::string& name, nlohmann::json& args,
                      std::size_t max_values = SIZE_MAX);

}  // namespace hx::sio
