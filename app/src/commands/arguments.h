// Reading a command's arguments: by key, each converted to the width its command takes; the
// first missing or ill-typed key refuses the call.
#pragma once

#include <cstdint>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora {

// Why a call was refused: the rejection text ("invalid args `key` for command `name`: …").
struct ArgumentRefusal {
  explicit ArgumentRefusal(std::string text);
  std::string text;
};

// A call's arguments, read by key and converted to the width the command takes: integers
// refuse fractions and values out of range, floats take any number, text takes a string; a
// missing key, a value of another type (null included) or a raw-bytes payload throws
// ArgumentRefusal.
class CommandArguments {
 public:
  explicit CommandArguments(const velmora_shell::CommandCall& call) : call_(call) {}
  int32_t i32(const char* key) const;
  uint64_t u64(const char* key) const;
  double f64(const char* key) const;
  std::string text(const char* key) const;
  // The keys x, y, width and height, read in that order as i32: a rectangle of a page's.
  struct Rectangle {
    int32_t x, y, width, height;
  };
  Rectangle rectangle() const;

 private:
  const nlohmann::json& value(const char* key) const;
  [[noreturn]] void refuse(const char* key, const std::string& reason) const;
  const velmora_shell::CommandCall& call_;
};

}  // namespace velmora
