#pragma once

// JSON text that is safe to splice into a script evaluated in the page. It
// keeps integers and floating values apart (a whole double is written with a
// ".0"), and escapes everything that could end a script element or a script
// line early ("<", ">", "&", U+2028, U+2029); invalid UTF-8 becomes U+FFFD.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/context.hpp"

namespace shell {

void appendScriptString(std::string& out, std::string_view text);
void appendScriptValue(std::string& out, const Value& value);
void appendScriptPayload(std::string& out, const Payload& payload);
void appendScriptJson(std::string& out, const nlohmann::json& value);

std::string scriptString(std::string_view text);
std::string scriptPayload(const Payload& payload);
std::string scriptJson(const nlohmann::json& value);

// The same payload as a JSON value, for back-end listeners.
nlohmann::json payloadToJson(const Payload& payload);

}  // namespace shell
