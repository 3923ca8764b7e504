#include "commands/arguments.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

namespace {

using nlohmann::json;

std::string number_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// What the reader found, for the reason of a refusal.
std::string found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + number_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

ArgumentRefusal::ArgumentRefusal(std::string text) : text(std::move(text)) {}

int32_t CommandArguments::i32(const char* key) const {
  const json& v = value(key);
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u <= uint64_t(std::numeric_limits<int32_t>::max())) return int32_t(u);
    } else {
      int64_t i = v.get<int64_t>();
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
        return int32_t(i);
      }
    }
    refuse(key, "invalid value: " + found(v) + ", expected i32");
  }
  refuse(key, "invalid type: " + found(v) + ", expected i32");
}

uint64_t CommandArguments::u64(const char* key) const {
  const json& v = value(key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return uint64_t(i);
    refuse(key, "invalid value: " + found(v) + ", expected u64");
  }
  refuse(key, "invalid type: " + found(v) + ", expected u64");
}

double CommandArguments::f64(const char* key) const {
  const json& v = value(key);
  if (v.is_number()) return v.get<double>();
  refuse(key, "invalid type: " + found(v) + ", expected f64");
}

std::string CommandArguments::text(const char* key) const {
  const json& v = value(key);
  if (v.is_string()) return v.get<std::string>();
  refuse(key, "invalid type: " + found(v) + ", expected a string");
}

CommandArguments::Rectangle CommandArguments::rectangle() const {
  Rectangle r{};
  r.x = i32("x");
  r.y = i32("y");
  r.width = i32("width");
  r.height = i32("height");
  return r;
}

const json& CommandArguments::value(const char* key) const {
  if (std::holds_alternative<std::vector<uint8_t>>(call_.args)) {
    refuse(key, "command " + call_.name + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
  }
  const json& args = std::get<json>(call_.args);
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return *it;
  }
  refuse(key, "command " + call_.name + " missing required key " + key);
}

void CommandArguments::refuse(const char* key, const std::string& reason) const {
  throw ArgumentRefusal("invalid args `" + std::string(key) + "` for command `" + call_.name +
                        "`: " + reason);
}

}  // namespace velmora
