#include "commands/dispatcher.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capture/capture_workers.h"
#include "commands/commands.h"
#include "engine/engine_loading.h"
#include "monitoring/monitoring.h"
#include "placement/placement.h"
#include "recognition/payloads.h"
#include "selection/selection_task.h"
#include "signin/login_flow.h"

namespace velmora {

namespace {

using nlohmann::json;
using velmora_shell::CommandCall;
using velmora_shell::CommandReply;
using velmora_shell::JsonText;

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

CommandReply null_reply() {
  return JsonText{"null"};
}

CommandReply reply_of(const CommandError& error) {
  if (error) return CommandReply::failure(*error);
  return null_reply();
}

// Runs the command; nothing when the name is not one of ours.
std::optional<CommandReply> run_command(CommandCall& call) {
  const CommandArguments args(call);
  velmora_shell::AppHandle& app = call.app;
  const std::string& name = call.name;

  if (name == "on_snipped") {
    int32_t x = args.i32("x"), y = args.i32("y"), w = args.i32("width"), h = args.i32("height");
    on_snipped(app, x, y, w, h);
    return null_reply();
  }
  if (name == "on_monitor_region_selected") {
    int32_t x = args.i32("x"), y = args.i32("y"), w = args.i32("width"), h = args.i32("height");
    on_monitor_region_selected(app, x, y, w, h);
    return null_reply();
  }
  if (name == "hide_window") {
    hide_window(app, args.text("label"));
    return null_reply();
  }
  if (name == "get_api_url") return JsonText{json_string(get_api_url())};
  if (name == "change_ocr_model") return reply_of(change_ocr_model(app, args.text("modelType")));
  if (name == "minimize_window") {
    minimize_window(app, args.text("label"));
    return null_reply();
  }
  if (name == "start_monitoring") {
    int32_t x = args.i32("x"), y = args.i32("y"), w = args.i32("width"), h = args.i32("height");
    uint64_t interval = args.u64("intervalMs");
    start_monitoring(app, x, y, w, h, interval);
    return null_reply();
  }
  if (name == "stop_monitoring") {
    stop_monitoring(app);
    return null_reply();
  }
  if (name == "resize_popup") {
    double w = args.f64("width"), h = args.f64("height");
    resize_popup(app, call.window_label, w, h);
    return null_reply();
  }
  if (name == "show_translation_panel") {
    int32_t x = args.i32("x"), y = args.i32("y"), w = args.i32("width"), h = args.i32("height");
    show_translation_panel(app, x, y, w, h);
    return null_reply();
  }
  if (name == "show_snipper") {
    show_snipper(app, args.text("mode"));
    return null_reply();
  }
  if (name == "start_login_flow") return start_login_flow(app, args.text("loginUrl"));
  if (name == "open_login_url") return reply_of(open_login_url(app, args.text("url")));
  return std::nullopt;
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

bool dispatch_command(CommandCall& call) {
  std::optional<CommandReply> reply;
  try {
    reply = run_command(call);
  } catch (const ArgumentRefusal& refusal) {
    reply = CommandReply::failure(refusal.text);
  }
  if (!reply) return false;
  call.resolve(std::move(*reply));
  return true;
}

std::string get_api_url() {
  return VELMORA_API_URL;
}

}  // namespace velmora
